// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/debuglog.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace glidewisp {

// Caches whether GLIDEWISP_DEBUG is exactly "1". The function-local static is initialised once,
// thread-safely, so later changes to the environment are not seen, and values such as "true" or
// "01" leave the log off.
bool DebugLogEnabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("GLIDEWISP_DEBUG");
    return value && std::strcmp(value, "1") == 0;
  }();
  return enabled;
}

void DebugLogDatagram(const std::string& sender, std::uint16_t port, std::size_t size,
                      std::string_view fate) {
  if (!DebugLogEnabled()) return;
  // Size 1 reads "(1 byte): " and any other size "(N bytes): ". The whole line is assembled first
  // so that the write below can emit it in one call.
  std::string line = "glidewisp: datagram from " + sender + ":" + std::to_string(port) + " (" +
                     std::to_string(size) + (size == 1 ? " byte): " : " bytes): ");
  line.append(fate);
  line += '\n';
  // One write, so that lines from two threads never mix.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace glidewisp
