// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/idudpserver.h"

#include <arpa/inet.h>
#include <cxxabi.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <typeinfo>

#include "net/debuglog.h"
#include "toolkit/stagetrace.h"
#include "unit1_datagram.h"

namespace glidewisp {

namespace {

std::string SocketErrorText(int error) {
  return "Socket Error # " + std::to_string(error) + "\r\n" + std::system_category().message(error);
}

// The class name of an exception as the exception handler reports it.
std::string ClassName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  const std::string prefix = "glidewisp::";
  if (name.rfind(prefix, 0) == 0) name.erase(0, prefix.size());
  return name;
}

}  // namespace

EIdSocketError::EIdSocketError(int error)
    : EIdException(SocketErrorText(error)), LastError(error) {}

EIdCouldNotBindSocket::EIdCouldNotBindSocket()
    : EIdException("Could not bind socket. Address and port are already in use.") {}

// ---------------------------------------------------------------------------------------------
// Server

TIdUDPServer::TIdUDPServer(TGuiCallQueue& queue) : queue_(queue) {
  AcceptSender = [this](std::uint32_t sender) { return sender_rule_.Accept(sender); };
}

TIdUDPServer::~TIdUDPServer() {
  if (active_) Deactivate();
}

void TIdUDPServer::BeginLoading() {
  loading_ = true;
}

void TIdUDPServer::Loaded() {
  loading_ = false;
  if (recorded_active_) SetActive(true);
}

void TIdUDPServer::SetActive(bool value) {
  if (loading_) {
    recorded_active_ = value;
    return;
  }
  if (value == active_) return;
  if (value)
    Activate();
  else
    Deactivate();
}

void TIdUDPServer::StopDelivery() {
  delivering_ = false;
}

void TIdUDPServer::Activate() {
  if (bindings_.empty()) {
    auto binding = std::make_unique<TIdSocketHandle>();
    binding->Port = DefaultPort;
    binding->IPVersion = IPVersion;
    bindings_.push_back(std::move(binding));
  }

  try {
    for (auto& binding : bindings_) {
      const int family = binding->IPVersion == Id_IPv6 ? AF_INET6 : AF_INET;
      ScopedFd socket(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      if (!socket) throw EIdSocketError(errno);
      if (ReuseSocket != rsOSDependent) binding->ReuseSocket = ReuseSocket;
      const int reuse = binding->ReuseSocket == rsFalse ? 0 : 1;
      if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
        throw EIdSocketError(errno);

      int bound;
      if (family == AF_INET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(binding->Port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (!binding->IP.empty() &&
            ::inet_pton(AF_INET, binding->IP.c_str(), &address.sin_addr) != 1)
          throw EIdCouldNotBindSocket();
        bound = ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
      } else {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(binding->Port);
        address.sin6_addr = in6addr_any;
        if (!binding->IP.empty() &&
            ::inet_pton(AF_INET6, binding->IP.c_str(), &address.sin6_addr) != 1)
          throw EIdCouldNotBindSocket();
        bound = ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
      }
      // Whatever made the bind fail, the caller hears the same message.
      if (bound != 0) throw EIdCouldNotBindSocket();
      binding->socket_ = std::move(socket);
    }
  } catch (...) {
    for (auto& binding : bindings_) binding->socket_.reset();
    throw;
  }

  try {
    std::lock_guard lock(threads_lock_);
    for (auto& binding : bindings_) {
      threads_.push_back(std::make_unique<TIdUDPListenerThread>(*this, *binding));
      threads_.back()->Start();
    }
  } catch (...) {
    Deactivate();
    throw;
  }
  active_ = true;
}

void TIdUDPServer::Deactivate() {
  {
    std::lock_guard lock(threads_lock_);
    for (auto& thread : threads_) {
      thread->Stop();
      // Ends a wait on the socket at once. The descriptor itself is closed only after the
      // join, so its number cannot be reused under the listener's feet.
      ::shutdown(thread->Binding.Handle(), SHUT_RDWR);
      // The listener may be waiting for this thread to run its delivery: keep running them.
      queue_.RunUntil([&] { return thread->Finished(); });
      thread->Join();
      thread->Binding.socket_.reset();
    }
    threads_.clear();
  }
  for (auto& binding : bindings_) binding->socket_.reset();
  active_ = false;
}

void TIdUDPServer::Deliver(TIdUDPListenerThread& thread, std::span<const std::uint8_t> data,
                           TIdSocketHandle& binding) {
  auto call = [&] {
    // Looked at on the GUI thread, where StopDelivery runs too.
    if (!delivering_ || !OnUDPRead) return;
    stagetrace::Mark(stagetrace::HandlerStarted);
    OnUDPRead(thread, data, binding);
    stagetrace::Mark(stagetrace::HandlerReturned);
  };
  if (ThreadedEvent)
    call();
  else
    queue_.Synchronize(call);
  stagetrace::Commit(data);
}

// ---------------------------------------------------------------------------------------------
// Listener thread

TIdUDPListenerThread::TIdUDPListenerThread(TIdUDPServer& server, TIdSocketHandle& binding)
    : Server(server), Binding(binding) {}

TIdUDPListenerThread::~TIdUDPListenerThread() {
  Stop();
  Join();
}

void TIdUDPListenerThread::Start() {
  // The buffer is sized once; every datagram is received into it.
  buffer_.resize(Server.BufferSize);
  thread_ = std::thread([this] { Execute(); });
  pthread_setname_np(thread_.native_handle(), "glidewisp-udp");  // shows in ps, top, gdb
}

void TIdUDPListenerThread::Stop() {
  std::lock_guard lock(lock_);
  stopped_ = true;
}

bool TIdUDPListenerThread::Stopped() {
  std::lock_guard lock(lock_);
  return stopped_;
}

void TIdUDPListenerThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void TIdUDPListenerThread::Execute() {
  try {
    while (!Stopped()) {
      pollfd wait{Binding.Handle(), POLLIN, 0};
      // A timeout or a failed wait ends the cycle with nothing read.
      if (::poll(&wait, 1, ACCEPTWAIT) > 0) {
        stagetrace::Begin();
        ReceiveStep();
      }
    }
  } catch (...) {
    // An error outside the receive step ends the loop silently.
  }
  finished_ = true;
  Server.queue_.Interrupt();
}

void TIdUDPListenerThread::ReceiveStep() {
  bool caught = true;
  std::optional<std::size_t> delivered;  // the size of a datagram handed to the handler
  try {
    if (Stopped()) return;
    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    const ssize_t received =
        ::recvfrom(Binding.Handle(), buffer_.data(), buffer_.size(), MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr*>(&from), &from_length);
    if (received < 0) throw EIdSocketError(errno);
    stagetrace::Mark(stagetrace::Received);
    const std::span<const std::uint8_t> data(buffer_.data(), static_cast<std::size_t>(received));

    char text[INET6_ADDRSTRLEN] = "";
    std::uint32_t sender = 0;
    bool ipv4_sender = false;
    if (from.ss_family == AF_INET) {
      const auto& peer = reinterpret_cast<const sockaddr_in&>(from);
      ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
      Binding.PEERPORT = ntohs(peer.sin_port);
      sender = ntohl(peer.sin_addr.s_addr);
      ipv4_sender = true;
    } else if (from.ss_family == AF_INET6) {
      const auto& peer = reinterpret_cast<const sockaddr_in6&>(from);
      ::inet_ntop(AF_INET6, &peer.sin6_addr, text, sizeof text);
      Binding.PEERPORT = ntohs(peer.sin6_port);
      if (IN6_IS_ADDR_V4MAPPED(&peer.sin6_addr)) {
        std::uint32_t mapped;
        std::memcpy(&mapped, &peer.sin6_addr.s6_addr[12], sizeof mapped);
        sender = ntohl(mapped);
        ipv4_sender = true;
      }
    }
    Binding.PEERIP = text;

    // Only a host that can be the user's phone may drive the pointer; the rule knows IPv4 only.
    if (ipv4_sender && Server.AcceptSender && Server.AcceptSender(sender)) {
      delivered = data.size();
      Server.Deliver(*this, data, Binding);
      DebugLogDatagram(Binding.PEERIP, Binding.PEERPORT, data.size(), "handled");
    } else {
      DebugLogDatagram(Binding.PEERIP, Binding.PEERPORT, data.size(), "ignored sender");
    }
    caught = false;
  } catch (const std::exception& error) {
    LastErrorMessage = error.what();
    LastErrorClass = ClassName(typeid(error));
    // The handler's error, named by its kind only: its message may quote the datagram.
    if (delivered && DebugLogEnabled())
      DebugLogDatagram(Binding.PEERIP, Binding.PEERPORT, *delivered,
                       dynamic_cast<const EConvertError*>(&error)
                           ? "rejected (a number cannot be read)"
                           : "rejected (" + LastErrorClass + ")");
  } catch (...) {
    LastErrorMessage.clear();
    LastErrorClass = "unknown";
  }
  if (!caught) return;
  // Offer the error to OnUDPException on the GUI thread, then drop it.
  try {
    auto offer = [&] {
      if (Server.delivering_ && Server.OnUDPException)
        Server.OnUDPException(*this, Binding, LastErrorMessage, LastErrorClass);
    };
    if (Server.ThreadedEvent)
      offer();
    else
      Server.queue_.Synchronize(offer);
  } catch (...) {
  }
}

}  // namespace glidewisp
