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

// The bound on a whole fetch, helper included: start-up waits no longer for the update check.
inline constexpr std::chrono::milliseconds kFetchDeadline{5000};
// The helper's own bound on its request, a little shorter, so that a slow site ends in the
// helper's own failure and only a helper stuck past it (in a name lookup that never returns,
// say) has to be killed.
inline constexpr std::chrono::milliseconds kFetchHelperTimeout{4500};

// Where the helper lies, always an absolute path: beside the running program (a build tree),
// else in the libexec folder relative to it, or, when the program's own path cannot be read,
// in the libexec folder of the configured installation prefix.
std::string DefaultFetchHelper();

// Runs `helper URL` and returns what it wrote, when it ended with status 0. The helper must be
// an absolute path: a bare name would be looked up in the current directory. It inherits
// standard input and error on /dev/null, its output on a pipe, and no other descriptor. It is
// killed when it has not finished by `deadline`. Throws EFetchError.
std::vector<std::uint8_t> FetchUrl(const std::string& url,
                                   const std::string& helper = DefaultFetchHelper(),
                                   std::chrono::milliseconds deadline = kFetchDeadline);

}  // namespace glidewisp
