// SPDX-License-Identifier: GPL-3.0-or-later
// The UDP server with real datagrams on loopback, delivered through the call queue to a real
// GLib main loop on this thread. Every test listens on a free port of its own.
#include <arpa/inet.h>
#include <dirent.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/idudpserver.h"
#include "toolkit/callqueuesource.h"

namespace glidewisp {
namespace {

// Lists the names in a directory, skipping every name that starts with a dot, which drops "." and
// ".." along with hidden entries; a directory that cannot be opened gives an empty list rather
// than an error.
std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
  }
  return names;
}
int CountEntries(const char* directory) {
  return static_cast<int>(Entries(directory).size());
}
// Listener threads of this process (they carry their name).
int ListenerThreads() {
  int count = 0;
  for (const auto& task : Entries("/proc/self/task")) {
    // Each thread of this process has a task folder whose comm file holds its name; if the file
    // cannot be read, getline fails and that thread is not counted.
    std::ifstream comm("/proc/self/task/" + task + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "glidewisp-udp") ++count;
  }
  return count;
}
// The directory stream opened for the listing itself appears in /proc/self/fd, so each count
// includes one extra descriptor; since every call counts the same way, comparing two counts still
// shows descriptors left open in between.
int OpenFdCount() {
  return CountEntries("/proc/self/fd");
}

sockaddr_in Loopback(const char* ip, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, ip, &address.sin_addr);
  return address;
}

// An IPv4 UDP socket bound to 0.0.0.0:port (port 0: any), with or without address reuse.
ScopedFd BoundSocket(std::uint16_t port, bool reuse) {
  ScopedFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int on = reuse ? 1 : 0;
  // The option is set even when reuse is off, so the socket's reuse state is always the one asked
  // for; a socket without reuse is what makes a held port refuse the server, and what makes this a
  // probe for whether the port is free.
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in any = Loopback("0.0.0.0", port);
  // A failed bind returns an empty handle, which converts to false; the tests use that to tell
  // that the port is taken.
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return {};
  return fd;
}

// Binding port 0 lets the system choose an unused port; getsockname reads the choice back, and it
// is returned in host order.
std::uint16_t FreePort() {
  ScopedFd fd = BoundSocket(0, false);
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Sends `data` from `from_ip` (a loopback address) to 127.0.0.1:port; returns the source port.
std::uint16_t Send(std::uint16_t port, const std::string& data, const char* from_ip = "127.0.0.1") {
  ScopedFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in source = Loopback(from_ip, 0);
  EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
  sockaddr_in target = Loopback("127.0.0.1", port);
  EXPECT_EQ(sendto(fd.get(), data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&target),
                   sizeof target),
            static_cast<ssize_t>(data.size()));
  // getsockname reports the source port the system chose at bind time, which the server should
  // report as PEERPORT.
  socklen_t length = sizeof source;
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&source), &length);
  return ntohs(source.sin_port);
}

// One delivery as the OnUDPRead handler saw it: a copy of the payload, the thread it ran on, the
// sender, and the addresses of the binding passed in and of the listener thread's own Binding, so
// tests can compare them with server.Binding().
struct Received {
  std::string data;
  std::thread::id thread;
  std::string peer_ip;
  std::uint16_t peer_port;
  const TIdSocketHandle* binding;
  const TIdSocketHandle* thread_binding;
};

class UdpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The call queue is attached as a GLib source whose id is kept in watch_, so that
    // g_main_context_iteration in IterateUntil runs the calls the listener queues, and TearDown
    // can remove the source.
    watch_ = AttachGuiCallQueue(queue_);
    port_ = FreePort();
  }
  void TearDown() override { g_source_remove(watch_); }

  // Runs the main loop until `done` holds; fails after ten seconds.
  template <typename Done>
  bool IterateUntil(Done done) {
    const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    // This 10 ms timeout does nothing but wake the blocking iteration, so that done() and the
    // deadline are checked again at least that often when no other event arrives.
    const guint tick = g_timeout_add(
        10, [](gpointer) { return gboolean{G_SOURCE_CONTINUE}; }, nullptr);
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    EXPECT_TRUE(done()) << "timed out";
    // done() is asked once more instead of being cached, so the result reflects the state after
    // the last iteration.
    return done();
  }

  // True once the listener has queued a call and waits for this thread (without running it).
  bool WaitForQueuedCall() {
    // Only the queue's wake descriptor is polled and nothing is dispatched, so the queued call
    // stays pending; the limit of 10000 ms matches the ten seconds of IterateUntil.
    pollfd wake{queue_.WakeFd(), POLLIN, 0};
    return poll(&wake, 1, 10000) == 1;
  }

  void Record(TIdUDPServer& server) {
    server.OnUDPRead = [this](TIdUDPListenerThread& AThread, std::span<const std::uint8_t> AData,
                              TIdSocketHandle& ABinding) {
      // Only the addresses of the bindings are stored, to be compared with server.Binding() and
      // never dereferenced later; because IterateUntil runs queued calls on this thread, the
      // vector is appended to on the test's thread.
      received_.push_back({std::string(AData.begin(), AData.end()), std::this_thread::get_id(),
                           ABinding.PEERIP, ABinding.PEERPORT, &ABinding, &AThread.Binding});
    };
  }

  // Every server a test creates shares this queue; the servers are locals of the test body, so
  // they are destroyed before the fixture's queue_.
  TGuiCallQueue queue_;
  guint watch_ = 0;
  std::uint16_t port_ = 0;
  std::vector<Received> received_;
};

TEST_F(UdpServer, DeliversEachDatagramOnTheGuiThread) {
  TIdUDPServer server(queue_);
  server.DefaultPort = port_;
  Record(server);
  server.SetActive(true);
  ASSERT_TRUE(server.Active());
  // Activation starts exactly one listener thread, recognised by its name glidewisp-udp.
  EXPECT_EQ(ListenerThreads(), 1);
  EXPECT_NE(GStack(), nullptr);

  const std::uint16_t from = Send(port_, "B1:120,455");
  ASSERT_TRUE(IterateUntil([&] { return received_.size() == 1; }));
  const Received& r = received_[0];
  EXPECT_EQ(r.data, "B1:120,455");
  // The handler ran on the test's thread rather than the listener's, because delivery goes through
  // queue_ and the main loop.
  EXPECT_EQ(r.thread, std::this_thread::get_id());
  EXPECT_EQ(r.peer_ip, "127.0.0.1");
  EXPECT_EQ(r.peer_port, from);
  EXPECT_EQ(r.binding, server.Binding());
  EXPECT_EQ(r.thread_binding, server.Binding());
  EXPECT_EQ(server.Binding()->Port, port_);
}

TEST_F(UdpServer, DatagramIsCutToTheBufferSize) {
  TIdUDPServer server(queue_);
  server.DefaultPort = port_;
  Record(server);
  server.SetActive(true);
  // The expected buffer size is 8192. The sizes around it check the boundary: 8191 and 8192 arrive
  // whole and 8193 is cut by one byte. Size 0 checks that an empty datagram is still delivered,
  // and 65507 is the largest IPv4 UDP payload.
  const std::size_t sizes[] = {0, 1, 8191, 8192, 8193, 9000, 65507};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string data(size, '\0');
    // The pattern changes from byte to byte and repeats every 251 bytes, so a cut or a shift shows
    // in the comparison; for example, byte 40 holds 280 % 251 = 29.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 % 251);
    received_.clear();
    Send(port_, data);
    ASSERT_TRUE(IterateUntil([&] { return received_.size() == 1; }));
    // substr clips to the string's length, so every size up to 8192 is compared with the whole
    // payload.
    EXPECT_EQ(received_[0].data, data.substr(0, 8192));
  }
}

TEST_F(UdpServer, HandlerErrorsAreDroppedAndTheNextDatagramIsHandled) {
  // The same scenario runs twice, without and then with an exception handler, each time with a
  // fresh server on the same port.
  for (const bool with_exception_handler : {false, true}) {
    SCOPED_TRACE(with_exception_handler ? "OnUDPException set" : "OnUDPException not set");
    TIdUDPServer server(queue_);
    server.DefaultPort = port_;
    int handled = 0;
    std::string valid;
    server.OnUDPRead = [&](TIdUDPListenerThread&, std::span<const std::uint8_t> AData,
                           TIdSocketHandle&) {
      ++handled;
      const std::string text(AData.begin(), AData.end());
      if (text == "garbage") throw std::invalid_argument("\"garbage\" is an invalid integer");
      valid = text;
    };
    std::vector<std::string> offered;
    const auto gui_thread = std::this_thread::get_id();
    if (with_exception_handler) {
      server.OnUDPException = [&](TIdUDPListenerThread& AThread, TIdSocketHandle& ABinding,
                                  const std::string& AMessage, const std::string& AClass) {
        EXPECT_EQ(std::this_thread::get_id(), gui_thread);
        EXPECT_EQ(&ABinding, &AThread.Binding);
        // The message offered is the same text the listener thread keeps in LastErrorMessage.
        EXPECT_EQ(AThread.LastErrorMessage, AMessage);
        // AClass carries the exception's type name, here std::invalid_argument.
        offered.push_back(AClass + ": " + AMessage);
      };
    }
    server.SetActive(true);
    // Ten failing datagrams come before a valid one. Reaching the valid one proves that each
    // exception was caught and the listener went on, and handled == 11 shows that none was
    // skipped.
    for (int i = 0; i < 10; ++i) Send(port_, "garbage");
    Send(port_, "M1:5,6");
    ASSERT_TRUE(IterateUntil([&] { return !valid.empty(); }));
    EXPECT_EQ(valid, "M1:5,6");
    EXPECT_EQ(handled, 11);
    if (with_exception_handler) {
      EXPECT_EQ(offered, std::vector<std::string>(
                             10, "std::invalid_argument: \"garbage\" is an invalid integer"));
    }
  }
}

TEST_F(UdpServer, ListensOnIPv4Only) {
  TIdUDPServer server(queue_);
  server.DefaultPort = port_;
  Record(server);
  server.SetActive(true);

  ScopedFd v6(socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 target{};
  target.sin6_family = AF_INET6;
  target.sin6_port = htons(port_);
  target.sin6_addr = in6addr_loopback;
  // When this system has no IPv6 socket or cannot send to ::1, the test is skipped rather than
  // failed.
  if (!v6 || sendto(v6.get(), "v6", 2, 0, reinterpret_cast<sockaddr*>(&target), sizeof target) != 2)
    GTEST_SKIP() << "no IPv6 loopback here";
  Send(port_, "v4");  // queued behind the IPv6 one, had it reached the same socket
  ASSERT_TRUE(IterateUntil([&] { return !received_.empty(); }));
  // The IPv6 datagram to ::1 on the same port must not reach the server, so the later IPv4 one is
  // the first delivery and the only one.
  EXPECT_EQ(received_[0].data, "v4");
  EXPECT_EQ(received_.size(), 1u);
}

TEST_F(UdpServer, BindFailureWhenThePortIsHeldWithoutReuse) {
  // The holder is bound without reuse, so the server cannot bind the same port while the holder
  // stays open.
  ScopedFd holder = BoundSocket(port_, false);
  ASSERT_TRUE(holder);
  // The count is taken after the holder is open, so the comparison below shows only descriptors
  // that the server leaves behind.
  const int fds = OpenFdCount();
  TIdUDPServer server(queue_);
  server.DefaultPort = port_;
  Record(server);
  // Between BeginLoading and Loaded, SetActive only records the wish; the bind, and therefore the
  // exception, happens inside Loaded.
  server.BeginLoading();
  server.SetActive(true);
  try {
    server.Loaded();
    FAIL() << "the bind succeeded";
  } catch (const EIdCouldNotBindSocket& error) {
    EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
  }
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(server.Binding(), nullptr);
  EXPECT_EQ(ListenerThreads(), 0);  // no listener started
  EXPECT_EQ(OpenFdCount(), fds);    // the failed socket is closed

  // Once the port is free, activation works.
  holder.reset();
  // After the failure the server is inactive, so SetActive(true) is a real change and binds again.
  server.SetActive(true);
  EXPECT_TRUE(server.Active());
  Send(port_, "after");
  EXPECT_TRUE(IterateUntil([&] { return received_.size() == 1; }));
}

TEST(EIdSocketError, NamesTheSystemError) {
  // The message holds the error number and the system's text for it, separated by CR LF; 24 and 97
  // are the values of these codes on Linux.
  EXPECT_STREQ(EIdSocketError(EMFILE).what(), "Socket Error # 24\r\nToo many open files");
  EXPECT_STREQ(EIdSocketError(EAFNOSUPPORT).what(),
               "Socket Error # 97\r\nAddress family not supported by protocol");
  EXPECT_EQ(EIdSocketError(EACCES).LastError, EACCES);
}

TEST_F(UdpServer, TwoServersWithReuseShareThePort) {
  TIdUDPServer first(queue_), second(queue_);
  // Both servers bind the same port before anything is sent, so the second activation must not
  // fail with a bind error.
  first.DefaultPort = second.DefaultPort = port_;
  Record(first);
  Record(second);
  first.SetActive(true);
  second.SetActive(true);
  EXPECT_TRUE(first.Active());
  EXPECT_TRUE(second.Active());
  // One of them gets the datagram; the system decides which.
  Send(port_, "x");
  // Both servers record into the same received_, so exactly one entry means the datagram was
  // delivered once and not to both.
  EXPECT_TRUE(IterateUntil([&] { return received_.size() == 1; }));
}

TEST_F(UdpServer, WhileLoadingActiveIsOnlyRecorded) {
  TIdUDPServer server(queue_);
  server.DefaultPort = port_;
  Record(server);
  server.BeginLoading();
  server.SetActive(true);
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(ListenerThreads(), 0);
  // Nothing is bound yet, so a probe socket without reuse can still bind the port; the probe is
  // closed again at once.
  EXPECT_TRUE(BoundSocket(port_, false)) << "the port is bound before loading ended";

  // Loaded applies the recorded value: the port is taken, so the probe below fails.
  server.Loaded();
  EXPECT_TRUE(server.Active());
  EXPECT_FALSE(BoundSocket(port_, false));
  Send(port_, "loaded");
  EXPECT_TRUE(IterateUntil([&] { return received_.size() == 1; }));
  server.SetActive(true);  // the same value again: nothing happens
  // There is still one listener: setting the same value again did not start another.
  EXPECT_EQ(ListenerThreads(), 1);
}

TEST_F(UdpServer, DeactivationWithoutTrafficEndsPromptly) {
  TIdUDPServer server(queue_);
  server.DefaultPort = port_;
  Record(server);
  server.SetActive(true);
  ASSERT_EQ(ListenerThreads(), 1);
  const auto start = std::chrono::steady_clock::now();
  server.SetActive(false);
  // The listener ends at the latest about one wait cycle (a second) after the request.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(ListenerThreads(), 0);
  // Deactivation releases the port, so a probe without reuse can bind it; the failure message
  // names what would be wrong otherwise.
  EXPECT_TRUE(BoundSocket(port_, false)) << "the socket is still open";
  // A second SetActive(false) on a server that is already inactive must change nothing.
  server.SetActive(false);
}

TEST_F(UdpServer, DeactivationWhileTheListenerWaitsForTheGuiThread) {
  TIdUDPServer server(queue_);
  server.DefaultPort = port_;
  Record(server);
  server.SetActive(true);
  Send(port_, "pending");
  // The listener has received the datagram and queued its delivery, and now waits for this thread,
  // which is not running the loop.
  ASSERT_TRUE(WaitForQueuedCall());
  server.SetActive(false);  // must not wait for ever on a listener that waits for us
  EXPECT_EQ(ListenerThreads(), 0);
  // The pending call ran while SetActive(false) was deactivating the server, so the handler saw
  // the datagram before that call returned.
  ASSERT_EQ(received_.size(), 1u);  // still delivered: nobody stopped the delivery
  EXPECT_EQ(received_[0].data, "pending");
}

TEST_F(UdpServer, NothingReachesTheHandlerAfterStopDelivery) {
  {
    // A datagram already waiting for the GUI thread when the owner starts to go away.
    TIdUDPServer server(queue_);
    server.DefaultPort = port_;
    Record(server);
    server.SetActive(true);
    Send(port_, "late");
    ASSERT_TRUE(WaitForQueuedCall());
    // Delivery is stopped while the call is still queued; destruction then deactivates the server,
    // and the queued call must not reach the handler.
    server.StopDelivery();
  }  // destroyed: deactivates
  EXPECT_TRUE(received_.empty());
  EXPECT_EQ(ListenerThreads(), 0);

  // Datagrams that arrive afterwards are still received but not handed over.
  TIdUDPServer server(queue_);
  server.DefaultPort = port_;
  Record(server);
  server.SetActive(true);
  server.StopDelivery();
  for (int i = 0; i < 3; ++i) {
    // HandleWakeUp clears the wake descriptor, so WaitForQueuedCall reacts only to the wake-up for
    // the next datagram.
    queue_.HandleWakeUp();  // drop the wake-ups seen so far
    Send(port_, "after");
    ASSERT_TRUE(WaitForQueuedCall());
    // RunPending runs the one call queued for the datagram on this thread, but after StopDelivery
    // that call no longer reaches OnUDPRead.
    EXPECT_EQ(queue_.RunPending(), 1);
  }
  EXPECT_TRUE(received_.empty());
}

TEST_F(UdpServer, SendersTheRuleRejectsAreDroppedSilently) {
  TIdUDPServer server(queue_);
  server.DefaultPort = port_;
  Record(server);
  std::vector<std::uint32_t> asked;  // listener thread only, read after the delivery below
  server.AcceptSender = [&](std::uint32_t sender) {
    asked.push_back(sender);
    return sender != 0x7F000002;  // 127.0.0.2 stands in for a stranger
  };
  int offered = 0;
  // Every exception report is counted, because a rejected sender must not be reported as an error.
  server.OnUDPException = [&](auto&&...) { ++offered; };
  server.SetActive(true);
  Send(port_, "stranger", "127.0.0.2");
  Send(port_, "phone", "127.0.0.1");
  ASSERT_TRUE(IterateUntil([&] { return received_.size() == 1; }));
  EXPECT_EQ(received_[0].data, "phone");
  // Both senders were asked, in order of arrival, and only the accepted one reached the handler,
  // so the rule is applied before delivery.
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{0x7F000002, 0x7F000001}));
  EXPECT_EQ(offered, 0);
}

}  // namespace
}  // namespace glidewisp
