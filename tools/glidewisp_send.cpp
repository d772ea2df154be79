// SPDX-License-Identifier: GPL-3.0-or-later
// glidewisp-send: sends touch-event datagrams to Glidewisp the way the phone app does, from the
// command line, a file or standard input, optionally paced, with named gestures expanded into
// their datagrams. See --help.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/scopedfd.h"
#include "tools/sendgestures.h"

namespace glidewisp::send {
namespace {

// A failure that ends the run with status 1; the message is complete.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Deleter for std::unique_ptr, so the list that getaddrinfo returns is released on every path out
// of Resolve, the throw included.
struct AddrInfoFree {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// Looks the host up as IPv4 only and takes the first address found; the host may be a name or a
// dotted address. No service is passed to getaddrinfo, so the port is filled in afterwards, in
// network byte order.
sockaddr_in Resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // Ownership is taken before the check below, so the list is freed whether the function returns
  // or throws.
  std::unique_ptr<addrinfo, AddrInfoFree> owner(found);
  if (rc != 0 || !found)
    throw Failure("cannot find an IPv4 address for '" + host + "': " + gai_strerror(rc));
  sockaddr_in address{};
  // With AF_INET requested, ai_addr holds a sockaddr_in, so copying exactly that many bytes is
  // enough.
  std::memcpy(&address, found->ai_addr, sizeof address);
  address.sin_port = htons(port);
  return address;
}

// Spaces datagrams at most `rate` per second. After a stall (a slow standard input) it goes on
// from the current time instead of catching up with a burst.
class Pacer {
 public:
  // The period is whole nanoseconds, truncated: rate 500 gives 2,000,000 ns (2 ms) and rate 3
  // gives 333,333,333 ns. Rate 0 gives a zero period, which turns Wait into a no-op.
  explicit Pacer(int rate)
      : period_(rate > 0 ? std::chrono::nanoseconds(1'000'000'000LL / rate)
                         : std::chrono::nanoseconds(0)) {}
  void Wait() {
    if (period_.count() == 0) return;
    const auto now = Clock::now();
    // The first datagram goes out at once and only starts the schedule.
    if (!started_) {
      started_ = true;
      next_ = now;
      return;
    }
    // Each slot follows the previous slot, not the previous send, so the time spent sending does
    // not lower the rate. At 2 ms, a 50 ms stall would leave next_ 48 ms in the past; it is moved
    // to now, and the datagram after that waits the full 2 ms.
    next_ += period_;
    if (next_ <= now) {
      next_ = now;
    } else {
      std::this_thread::sleep_until(next_);
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::chrono::nanoseconds period_;
  bool started_ = false;
  Clock::time_point next_;
};

// Handles each datagram of one run in order: it prints the datagram for --dry-run, judges it for
// --check, and otherwise paces it and sends it over one UDP socket. The --check counters decide
// the exit status in Main.
class Run {
 public:
  // Only a real send resolves the host and opens a socket, so --dry-run and --check work with an
  // unresolvable host. options_ is a reference: the Options must outlive the Run, as they do in
  // Main.
  explicit Run(const Options& options) : options_(options), pacer_(options.rate) {
    if (!options.dryRun && !options.check) {
      to_ = Resolve(options.host, options.port);
      socket_.reset(::socket(AF_INET, SOCK_DGRAM, 0));
      if (!socket_) throw Failure(std::string("cannot create a UDP socket: ") + strerror(errno));
    }
  }

  // `where` names the datagram's file and line for --check ("" for arguments).
  void Datagram(const std::string& datagram, const std::string& where) {
    // Dry-run output comes first and --check does not skip it, so the two together print every
    // datagram and report the bad ones. fwrite keeps bytes such as NUL that fputs would stop at.
    if (options_.dryRun) {
      std::fwrite(datagram.data(), 1, datagram.size(), stdout);
      std::fputc('\n', stdout);
    }
    if (options_.check) {
      Check(datagram, where);
      return;
    }
    // Neither --dry-run nor --check waits on the pacer.
    if (options_.dryRun) return;
    pacer_.Wait();
    const ssize_t sent = ::sendto(socket_.get(), datagram.data(), datagram.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
    // A datagram may hold any bytes, so the message quotes it through Printable.
    if (sent < 0) {
      char address[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &to_.sin_addr, address, sizeof address);
      throw Failure("cannot send \"" + Printable(datagram) + "\" to " + address + ":" +
                    std::to_string(options_.port) + ": " + strerror(errno));
    }
  }

  // Counts kept by --check; Main reads them after the last datagram.
  int rejected = 0;
  int ignored = 0;

 private:
  void Check(const std::string& datagram, const std::string& where) {
    const Verdict verdict = CheckDatagram(datagram);
    if (verdict.kind == Verdict::accepted) return;
    // Bumps whichever counter the verdict names; accepted datagrams have already returned above.
    ++(verdict.kind == Verdict::rejected ? rejected : ignored);
    std::fprintf(stderr, "%s%s \"%s\": %s\n", where.c_str(),
                 verdict.kind == Verdict::rejected ? "rejected" : "ignored",
                 Printable(datagram).c_str(), verdict.reason.c_str());
  }

  const Options& options_;
  Pacer pacer_;
  sockaddr_in to_{};
  ScopedFd socket_;
};

// Exit status: 2 for a wrong command line and 0 for --help or --version (help wins when both are
// given). Any other run ends with 0, or with 1 through a Failure caught in main.
int Main(std::span<const std::string> args) {
  Options options;
  try {
    options = ParseCommandLine(args);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "glidewisp-send: %s\nTry 'glidewisp-send --help'.\n", e.what());
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::puts("glidewisp-send " GLIDEWISP_VERSION);
    return 0;
  }

  // Every file opens before anything is sent, so a mistyped name sends nothing.
  std::vector<std::unique_ptr<std::ifstream>> files;
  for (const Source& source : options.sources) {
    if (!source.file || *source.file == "-") continue;
    // Binary mode hands the bytes over unchanged; DatagramOfLine drops a trailing carriage return
    // itself.
    auto file = std::make_unique<std::ifstream>(*source.file, std::ios::binary);
    if (!*file) throw Failure("cannot read " + *source.file + ": " + strerror(errno));
    files.push_back(std::move(file));
  }

  Run run(options);
  // files holds only the named files, in the order of options.sources, so walking the sources
  // again with the same '-' test takes them one by one.
  size_t nextFile = 0;
  for (const Source& source : options.sources) {
    for (const std::string& datagram : source.datagrams) run.Datagram(datagram, "");
    if (!source.file) continue;
    const bool standardInput = *source.file == "-";
    std::istream& in = standardInput ? std::cin : *files[nextFile++];
    const std::string name = standardInput ? "<stdin>" : *source.file;
    std::string line;
    // The count includes skipped lines, so the places that --check reports match the file's own
    // line numbers.
    for (long number = 1; std::getline(in, line); ++number)
      if (auto datagram = DatagramOfLine(std::move(line)))
        run.Datagram(*datagram, name + ":" + std::to_string(number) + ": ");
    // Reaching the end of input sets only eofbit and failbit; bad() is left for a real read error.
    if (in.bad()) throw Failure("cannot read " + name);
  }
  // Catches a failed write of the --dry-run output, such as a closed pipe, before the run reports
  // success.
  if (std::fflush(stdout) != 0) throw Failure("cannot write the datagrams");
  // Only --check raises these counters.
  if (run.rejected + run.ignored > 0) {
    std::fprintf(stderr, "glidewisp-send: %d rejected and %d ignored\n", run.rejected, run.ignored);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace glidewisp::send

int main(int argc, char** argv) {
  // The program name is left out; ParseCommandLine puts its own in front for getopt_long.
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return glidewisp::send::Main(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "glidewisp-send: %s\n", e.what());
    return 1;
  }
}
