// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTP client against a real server on 127.0.0.1: the exact request it sends, and every way a
// fetch must fail rather than hang or return something that is not the file.
#include "net/httpget.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/httpserver.h"
#include "tests/support/xserver.h"

namespace glidewisp {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;

// Builds a plain-http address from the server's host and port; without a path it asks for
// /version.txt, the file the tests below serve.
std::string Url(const HttpServer& server, const std::string& path = "/version.txt") {
  return "http://" + server.HostPort() + path;
}

// Copies the fetched bytes unchanged into a string, so EXPECT_EQ can compare and print the body as
// text.
std::string Text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// How long `fetch` ran before it threw; fails the test when it returned instead.
template <typename F>
std::chrono::milliseconds TimeToFailure(F fetch, std::string* message = nullptr) {
  // The clock starts before the call, so connecting, waiting and reading all count towards the
  // time returned.
  const auto start = std::chrono::steady_clock::now();
  try {
    fetch();
    // Reaching this line means the fetch returned; the test is marked failed, but the elapsed time
    // is still returned.
    ADD_FAILURE() << "the fetch succeeded";
  } catch (const EHttpGetError& error) {
    // Only EHttpGetError is caught here; any other exception leaves this function and fails the
    // test on its own.
    if (message) *message = error.what();
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

// Generous: the total bound is 5 s; this only tells "bounded" from "hangs".
constexpr auto kBounded = 8s;

// The whole request is compared byte for byte, so any extra header or a different line ending
// fails this test.
TEST(HttpGet, SendsOnlyTheRequestLineHostAndConnectionClose) {
  HttpServer server(HttpServer::Serving("1.1\n"));
  EXPECT_EQ(Text(HttpGet(Url(server))), "1.1\n");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0], "GET /version.txt HTTP/1.1\r\nHost: " + server.HostPort() +
                                      "\r\nConnection: close\r\n\r\n");
}

TEST(HttpGet, ReadsTheWholeBody) {
  std::string body;
  // Numbers joined by newlines up to at least 300000 bytes: any byte lost, repeated or reordered
  // in reading changes the text.
  for (int i = 0; body.size() < 300000; ++i) body += std::to_string(i) + "\n";
  HttpServer server(HttpServer::Serving(body));
  EXPECT_EQ(Text(HttpGet(Url(server))), body);
}

TEST(HttpGet, IgnoresProxySettings) {
  HttpServer proxy(HttpServer::Serving("from the proxy"));
  HttpServer site(HttpServer::Serving("1.1"));
  // Both proxy variables point at a second server; a fetch that honoured either would connect
  // there instead of to the site.
  test::ScopedEnv httpProxy("http_proxy", "http://" + proxy.HostPort());
  test::ScopedEnv allProxy("ALL_PROXY", "http://" + proxy.HostPort());
  EXPECT_EQ(Text(HttpGet(Url(site))), "1.1");
  EXPECT_EQ(proxy.Connections(), 0);
}

// Every status but 200 fails; a redirect is never followed.
TEST(HttpGet, FailsOnEveryStatusButOk) {
  struct Case {
    int status;
    const char* reason;
  };
  // Each case offers a Location header pointing at a live target, so a followed redirect would
  // show up as a connection to it.
  for (const Case c : {Case{404, "Not Found"},
                       {500, "Internal Server Error"},
                       {204, "No Content"},
                       {301, "Moved Permanently"},
                       {302, "Found"},
                       {303, "See Other"},
                       {307, "Temporary Redirect"},
                       {308, "Permanent Redirect"}}) {
    SCOPED_TRACE(c.status);
    HttpServer target(HttpServer::Serving("9.9"));
    HttpServer server(HttpServer::Answering(
        c.status, c.reason, {{"Location", Url(target, "/moved")}}, c.status == 204 ? "" : "9.9"));
    std::string message;
    TimeToFailure([&] { HttpGet(Url(server)); }, &message);
    EXPECT_NE(message.find(std::to_string(c.status)), std::string::npos) << message;
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(target.Connections(), 0) << "the redirect was followed";
  }
}

TEST(HttpGet, FailsFastWhenTheConnectionIsRefused) {
  // A socket bound to a port but not listening: connecting to it is refused, and no other
  // program can take the port meanwhile.
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back;
  // without listen, a connect there is refused.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

  std::string message;
  // Under two seconds shows that the refusal is reported at once instead of being waited out until
  // the time bound.
  EXPECT_LT(TimeToFailure([&] { HttpGet(url); }, &message), 2s);
  EXPECT_NE(message.find("curl_easy_perform"), std::string::npos) << message;
  close(sock);
}

TEST(HttpGet, GivesUpOnAServerThatNeverAnswers) {
  // In silent mode the server takes the request but never replies, so only the client's time bound
  // can end the fetch.
  HttpServer server(HttpServer::InMode(HttpServer::Mode::silent));
  std::string message;
  EXPECT_LT(TimeToFailure([&] { HttpGet(Url(server)); }, &message), kBounded);
  EXPECT_EQ(server.Requests().size(), 1u) << "the request reached the server";
  EXPECT_NE(message.find("CURLcode 28"), std::string::npos) << message;  // timed out
}

TEST(HttpGet, GivesUpOnAnEndlessBody) {
  {
    SCOPED_TRACE("as fast as the connection goes");
    HttpServer server(HttpServer::InMode(HttpServer::Mode::endlessBody));
    EXPECT_LT(TimeToFailure([&] { HttpGet(Url(server)); }), kBounded);
  }
  {
    SCOPED_TRACE("a trickle that never ends");
    // One byte every 100 ms keeps data arriving without end, so only the overall time bound can
    // stop this fetch.
    auto trickle = HttpServer::InMode(HttpServer::Mode::endlessBody);
    trickle.chunkBytes = 1;
    trickle.chunkInterval = 100ms;
    HttpServer server(trickle);
    std::string message;
    EXPECT_LT(TimeToFailure([&] { HttpGet(Url(server)); }, &message), kBounded);
    EXPECT_NE(message.find("CURLcode 28"), std::string::npos) << message;
  }
}

TEST(HttpGet, RefusesEverySchemeButHttp) {
  for (const char* url : {"file:///etc/hostname", "https://127.0.0.1:1/", "ftp://127.0.0.1:1/",
                          "gopher://127.0.0.1:1/"}) {
    SCOPED_TRACE(url);
    std::string message;
    TimeToFailure([&] { HttpGet(url); }, &message);
    EXPECT_NE(message.find("CURLcode 1)"), std::string::npos) << message;  // unsupported protocol
  }
}

}  // namespace
}  // namespace glidewisp
