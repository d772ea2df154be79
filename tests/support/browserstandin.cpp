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

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

BrowserStandIn::BrowserStandIn() {
  std::string pattern = "/tmp/glidewisp-browser-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data()))
    throw std::runtime_error(std::string("BrowserStandIn: mkdtemp: ") + std::strerror(errno));
  folder_ = name.data();

  const std::string script = folder_ + "/xdg-open";
  {
    std::ofstream out(script);
    // One write per argument line, appended: the record of each start stays whole.
    out << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " << ShellQuoted(folder_ + "/opened") << "\n";
    if (!out) throw std::runtime_error("BrowserStandIn: cannot write " + script);
  }
  if (chmod(script.c_str(), 0755) != 0)
    throw std::runtime_error("BrowserStandIn: chmod: " + std::string(std::strerror(errno)));
}

BrowserStandIn::~BrowserStandIn() {
  unlink((folder_ + "/opened").c_str());
  unlink((folder_ + "/xdg-open").c_str());
  rmdir(folder_.c_str());
}

std::string BrowserStandIn::SearchPath() const {
  const char* path = std::getenv("PATH");
  return folder_ + ":" + (path ? path : "/usr/bin:/bin");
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
        return !opened.empty() && opened.back() == '\n';
      },
      timeout, std::chrono::milliseconds(10));
  return opened;
}

}  // namespace glidewisp::test
