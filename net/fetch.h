// SPDX-License-Identifier: GPL-3.0-or-later
// Fetching a small file from the web site in a short-lived helper process (glidewisp-fetch),
// so that the HTTP client and everything it loads never stay in the long-running program.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace glidewisp {

class EFetchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the helper lies: beside the running program (a build tree), else in the installed
// libexec folder relative to it.
std::string DefaultFetchHelper();

// Runs `helper URL` and returns what it wrote, when it ended with status 0. The helper bounds its
// own request; `deadline` is the last resort after which it is killed. Throws EFetchError.
std::vector<std::uint8_t> FetchUrl(const std::string& url,
                                   const std::string& helper = DefaultFetchHelper(),
                                   std::chrono::milliseconds deadline = std::chrono::seconds(7));

}  // namespace glidewisp
