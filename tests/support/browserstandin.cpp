// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/browserstandin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tests/support/xserver.h"

namespace glidewisp::test {

namespace {

// Wraps text in single quotes for /bin/sh, turning each embedded quote into '\'' (close, escaped
// quote, reopen); for example, a'b becomes 'a'\''b'.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

constexpr const char* kEntry = "glidewisp-browser-standin.desktop";

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // Checking the stream after the write catches a file that could not be created as well as a
  // failed write.
  if (!out) throw std::runtime_error("BrowserStandIn: cannot write " + path);
}

}  // namespace

BrowserStandIn::BrowserStandIn() {
  std::string pattern = "/tmp/glidewisp-browser-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
  // pattern.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data()))
    throw std::runtime_error(std::string("BrowserStandIn: mkdtemp: ") + std::strerror(errno));
  folder_ = name.data();
  if (mkdir((folder_ + "/applications").c_str(), 0755) != 0)
    throw std::runtime_error("BrowserStandIn: mkdir: " + std::string(std::strerror(errno)));

  const std::string script = folder_ + "/record";
  // One write per argument line, appended: the record of each start stays whole.
  WriteFile(script,
            "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + ShellQuoted(folder_ + "/opened") + "\n");
  if (chmod(script.c_str(), 0755) != 0)
    throw std::runtime_error("BrowserStandIn: chmod: " + std::string(std::strerror(errno)));
  // Exec's %u is replaced by the URL being opened, so the script records each address it is asked
  // to open.
  WriteFile(folder_ + "/applications/" + kEntry,
            "[Desktop Entry]\nType=Application\nName=Browser stand-in\nExec=" + script +
                " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  // The mimeapps.list names the entry as the default for both schemes, so a lookup chooses it.
  WriteFile(folder_ + "/mimeapps.list", std::string("[Default Applications]\n") +
                                            "x-scheme-handler/http=" + kEntry + "\n" +
                                            "x-scheme-handler/https=" + kEntry + "\n");
}

BrowserStandIn::~BrowserStandIn() {
  for (const char* file : {"opened", "record", "mimeapps.list"})
    unlink((folder_ + "/" + file).c_str());
  unlink((folder_ + "/applications/" + kEntry).c_str());
  rmdir((folder_ + "/applications").c_str());
  rmdir(folder_.c_str());
}

std::map<std::string, std::string> BrowserStandIn::Environment() const {
  // Both the user's and the system's folders lead here; nothing else is searched.
  return {{"XDG_CONFIG_HOME", folder_},
          {"XDG_CONFIG_DIRS", folder_},
          {"XDG_DATA_HOME", folder_},
          {"XDG_DATA_DIRS", folder_}};
}

std::string BrowserStandIn::Opened() const {
  std::ifstream in(folder_ + "/opened");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string BrowserStandIn::WaitForOpened(std::chrono::milliseconds timeout) const {
  std::string opened;
  WaitUntil(
      [&] {
        opened = Opened();
        // The script ends each argument with a newline, so a trailing newline marks a complete
        // record; a file that is only partly written is read again on the next poll.
        return !opened.empty() && opened.back() == '\n';
      },
      timeout, std::chrono::milliseconds(10));
  return opened;
}

}  // namespace glidewisp::test
