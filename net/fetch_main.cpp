// SPDX-License-Identifier: GPL-3.0-or-later
// glidewisp-fetch URL: writes the body of an HTTP GET of URL to standard output and exits 0, or
// names the failure on standard error and exits 1. Glidewisp runs it for its update check.
#include <cstdio>

#include "net/fetch.h"
#include "net/httpget.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: glidewisp-fetch URL\n");
    return 2;
  }
  try {
    glidewisp::THttpGetLimits limits;
    limits.totalTimeout = glidewisp::kFetchHelperTimeout;
    const auto body = glidewisp::HttpGet(argv[1], limits);
    if (std::fwrite(body.data(), 1, body.size(), stdout) != body.size() || std::fflush(stdout))
      return 1;
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "glidewisp-fetch: %s\n", error.what());
    return 1;
  }
}
