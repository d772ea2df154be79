// SPDX-License-Identifier: GPL-3.0-or-later
// The one HTTP request the program makes: a plain GET of a small file from the product web site.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace glidewisp {

// Raised by HttpGet; the message names the libcurl call that failed and its code, or the
// status that was not 200.
class EHttpGetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct THttpGetLimits {
  std::chrono::milliseconds connectTimeout{3000};
  // Everything together: name lookup, connecting, sending, and reading the whole response.
  std::chrono::milliseconds totalTimeout{5000};
  // A body larger than this is a failure: the files fetched are a few bytes long.
  std::size_t maxBodyBytes = 1 << 20;
};

// GETs `url` (http only) over IPv4 with HTTP/1.1 on a fresh connection that is closed
// afterwards. The request is the request line, `Host` and `Connection: close`, nothing more. No
// proxy is used and no redirect followed. Returns the whole body of a 200 response; any other
// status, a body cut short, and every network failure or time-out throw EHttpGetError.
std::vector<std::uint8_t> HttpGet(const std::string& url, const THttpGetLimits& limits = {});

}  // namespace glidewisp
