// SPDX-License-Identifier: GPL-3.0-or-later
// The update check's fetch through the helper process, against a real local HTTP server.
#include "net/fetch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/httpserver.h"
#include "tests/support/namespaces.h"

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

// A folder of its own with executable shell scripts in it, removed at the end of the test.
class ScriptFolder {
 public:
  ScriptFolder() {
    char name[] = "/tmp/glidewisp-fetch-test-XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
  }
  ~ScriptFolder() { std::filesystem::remove_all(path_); }
  std::string Add(const std::string& name, const std::string& body) const {
    const std::string script = path_ + "/" + name;
    std::ofstream(script) << "#!/bin/sh\n" << body;
    chmod(script.c_str(), 0755);
    return script;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST(FetchUrl, TheHelperInheritsNoDescriptorBeyondTheStandardThree) {
  // Descriptors this process holds without close-on-exec, as a program inherits them.
  const int low = open("/dev/null", O_RDONLY);
  ASSERT_GE(low, 3);
  const int high = fcntl(low, F_DUPFD, 300);
  ASSERT_GE(high, 300);
  ScriptFolder folder;
  // The URL argument carries the descriptor numbers to look for.
  const std::string helper =
      folder.Add("list-descriptors",
                 "for fd in $1; do [ -e /proc/$$/fd/$fd ] && echo \"open $fd\"; done\n"
                 "echo checked\n");
  const std::string output =
      Text(FetchUrl(std::to_string(low) + " " + std::to_string(high), helper));
  close(low);
  close(high);
  EXPECT_EQ(output, "checked\n");
}

TEST(FetchUrl, NeverRunsARelativeName) {
  ScriptFolder folder;
  const std::string marker = folder.Path() + "/ran";
  folder.Add("glidewisp-fetch", "touch '" + marker + "'\n");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.Path());
  for (const char* helper : {"glidewisp-fetch", "./glidewisp-fetch", ""}) {
    EXPECT_THROW(FetchUrl("http://127.0.0.1:1/version.txt", helper), EFetchError) << helper;
  }
  std::filesystem::current_path(previous);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "a helper was found in the current folder";
}

TEST(FetchUrl, WithoutItsOwnPathTheProgramUsesTheInstalledHelper) {
  // With /proc hidden the program cannot read its own path.
  const auto result = test::InNewNamespaces(CLONE_NEWNS, {"mount -t tmpfs none /proc"}, [] {
    char self[16];
    const bool hidden = readlink("/proc/self/exe", self, sizeof self) < 0;
    return std::string(hidden ? "hidden " : "visible ") + DefaultFetchHelper();
  });
  if (!result.ran) GTEST_SKIP() << result.skipReason;
  EXPECT_EQ(result.output, std::string("hidden ") + GLIDEWISP_FETCH_INSTALLED);
  EXPECT_EQ(std::string(GLIDEWISP_FETCH_INSTALLED).front(), '/');
}

// A name server that takes the query and never answers: the resolver's own time-outs run far
// past the fetch's bound, which must hold all the same, the helper killed and reaped.
TEST(FetchUrl, ANameServerThatNeverAnswersDoesNotOutlastTheDeadline) {
  const auto result =
      test::InNewNamespaces(CLONE_NEWNET | CLONE_NEWNS, {"ip link set lo up"}, []() -> std::string {
        const int dns = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(dns, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
          return "bind to 127.0.0.1:53 failed";
        const std::string resolv = "/tmp/glidewisp-resolv-" + std::to_string(getpid());
        std::ofstream(resolv) << "nameserver 127.0.0.1\n";
        const bool mounted =
            mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
        std::remove(resolv.c_str());
        if (!mounted) return "cannot mount over /etc/resolv.conf";

        const auto start = std::chrono::steady_clock::now();
        std::string outcome = "returned";
        try {
          FetchUrl("http://update.glidewisp.test/version.txt", GLIDEWISP_FETCH_BINARY);
        } catch (const EFetchError&) {
          outcome = "failed";
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        char query[512];
        const bool asked = recv(dns, query, sizeof query, MSG_DONTWAIT) > 0;
        const bool reaped = waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
        return outcome + (asked ? " asked" : " never asked") + (reaped ? " reaped " : " left ") +
               std::to_string(ms);
      });
  if (!result.ran) GTEST_SKIP() << result.skipReason;
  std::printf("name server never answers: %s ms\n", result.output.c_str());
  const auto last = result.output.rfind(' ');
  ASSERT_NE(last, std::string::npos) << result.output;
  EXPECT_EQ(result.output.substr(0, last), "failed asked reaped");
  // Start-up waits for the check, and the window must be up within about 5 s.
  EXPECT_LT(std::stol(result.output.substr(last + 1)), 5300);
}

}  // namespace
}  // namespace glidewisp
