// SPDX-License-Identifier: GPL-3.0-or-later
// The update check's fetch through the helper process, against a real local HTTP server.
#include "net/fetch.h"

#include <gtest/gtest.h>

#include "tests/support/httpserver.h"

namespace glidewisp {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;

std::string Url(const HttpServer& server) {
  return "http://" + server.HostPort() + "/version.txt";
}

std::string Text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(FetchUrl, ReturnsTheBodyTheHelperRead) {
  HttpServer server(HttpServer::Serving(std::string("1.1\0\xff\n", 6)));
  EXPECT_EQ(Text(FetchUrl(Url(server), GLIDEWISP_FETCH_BINARY)), std::string("1.1\0\xff\n", 6));
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0], "GET /version.txt HTTP/1.1\r\nHost: " + server.HostPort() +
                                      "\r\nConnection: close\r\n\r\n");
}

TEST(FetchUrl, FailsWhenTheHelperFails) {
  HttpServer server(HttpServer::Answering(404, "Not Found", {}, "1.1"));
  EXPECT_THROW(FetchUrl(Url(server), GLIDEWISP_FETCH_BINARY), EFetchError);
  EXPECT_THROW(FetchUrl(Url(server), "/nonexistent/glidewisp-fetch"), EFetchError);
}

TEST(FetchUrl, KillsAHelperThatOutlivesTheDeadline) {
  HttpServer server(HttpServer::InMode(HttpServer::Mode::silent));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(FetchUrl(Url(server), GLIDEWISP_FETCH_BINARY, 300ms), EFetchError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(FetchUrl, TheProgramFindsTheHelperBesideItself) {
  // A test program lies in tests/, beside no helper: the installed place is tried instead.
  EXPECT_NE(DefaultFetchHelper().find("libexec/glidewisp/glidewisp-fetch"), std::string::npos);
}

}  // namespace
}  // namespace glidewisp
