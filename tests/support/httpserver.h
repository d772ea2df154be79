// SPDX-License-Identifier: GPL-3.0-or-later
// A small real HTTP server on 127.0.0.1 for tests, serving one scripted answer to every request.
//
//   glidewisp::test::HttpServer server(HttpServer::Serving("1.1"));   // 200 with that body
//   HttpGet("http://127.0.0.1:" + std::to_string(server.Port()) + "/version.txt");
//   server.Requests();   // the exact bytes of each request received, in order
//
// It runs in a thread of its own and handles one connection at a time. Modes besides answering:
// `silent` accepts and reads the request but never answers (the connection stays open until the
// server is destroyed); `endlessBody` sends the status line and headers, then body bytes until
// the client goes away. The destructor stops the thread and closes every connection. Nothing
// here depends on GoogleTest: failures are thrown as std::runtime_error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace glidewisp::test {

class HttpServer {
 public:
  enum class Mode { respond, silent, endlessBody };

  struct Response {
    int status = 200;
    std::string reason = "OK";
    // Sent after the status line as given; Content-Length and Connection: close follow.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };

  struct Options {
    std::uint16_t port = 0;  // 0: an ephemeral port, see Port()
    Mode mode = Mode::respond;
    Response response;
    // endlessBody: bytes per write, and the pause between writes (0: as fast as possible).
    std::size_t chunkBytes = 16384;
    std::chrono::milliseconds chunkInterval{0};
  };

  // Shorthands for the usual options.
  static Options Serving(std::string body);
  static Options Answering(int status, std::string reason,
                           std::vector<std::pair<std::string, std::string>> headers,
                           std::string body);
  static Options InMode(Mode mode);

  explicit HttpServer(Options options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t Port() const { return port_; }
  // "127.0.0.1:PORT", the value of a Host header for this server.
  std::string HostPort() const;

  // Requests received so far, each the bytes up to and including the blank line that ends
  // its headers (or what came before the client closed).
  std::vector<std::string> Requests() const;
  // Connections accepted so far.
  int Connections() const;
  // Waits until at least `count` requests were received.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void Serve();
  void Handle(int client);
  // Waits up to `timeout`; true when the server is being stopped.
  bool Woken(std::chrono::milliseconds timeout) const;

  Options options_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // written to by the destructor to stop the thread
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> requests_;
  int connections_ = 0;
  std::vector<int> held_;  // silent connections, closed by the destructor
  std::thread thread_;
};

}  // namespace glidewisp::test
