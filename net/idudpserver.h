// SPDX-License-Identifier: GPL-3.0-or-later
// The UDP server component: one IPv4 datagram socket and one listener thread that hands every
// received datagram to the GUI thread and waits until its handler has run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/idstack.h"
#include "net/senderrule.h"
#include "toolkit/guicallqueue.h"
#include "toolkit/scopedfd.h"

namespace glidewisp {

class EIdException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// "Socket Error # <errno>\r\n<description>"
class EIdSocketError : public EIdException {
 public:
  explicit EIdSocketError(int error);
  int LastError;
};
// "Could not bind socket. Address and port are already in use."
class EIdCouldNotBindSocket : public EIdException {
 public:
  EIdCouldNotBindSocket();
};

enum TIdReuseSocket { rsOSDependent, rsTrue, rsFalse };
enum TIdIPVersion { Id_IPv4, Id_IPv6 };

// One bound socket. PEERIP / PEERPORT describe the sender of the datagram being delivered.
class TIdSocketHandle {
 public:
  int Handle() const { return socket_.get(); }
  std::uint16_t Port = 0;
  std::string IP;  // empty: the any-address
  TIdIPVersion IPVersion = Id_IPv4;
  TIdReuseSocket ReuseSocket = rsOSDependent;
  std::string PEERIP;
  std::uint16_t PEERPORT = 0;

 private:
  friend class TIdUDPServer;
  friend class TIdUDPListenerThread;
  ScopedFd socket_;
};

class TIdUDPServer;
class TIdUDPListenerThread;

using TUDPReadEvent = std::function<void(
    TIdUDPListenerThread& AThread, std::span<const std::uint8_t> AData, TIdSocketHandle& ABinding)>;
using TUDPExceptionEvent =
    std::function<void(TIdUDPListenerThread& AThread, TIdSocketHandle& ABinding,
                       const std::string& AMessage, const std::string& AExceptionClass)>;

class TIdUDPServer {
 public:
  // `queue` carries deliveries to the GUI thread. The server must be created, activated,
  // deactivated and destroyed on the GUI thread.
  explicit TIdUDPServer(TGuiCallQueue& queue);
  ~TIdUDPServer();  // deactivates
  TIdUDPServer(const TIdUDPServer&) = delete;
  TIdUDPServer& operator=(const TIdUDPServer&) = delete;

  // Settings (design values and defaults).
  std::uint16_t DefaultPort = 0;
  std::size_t BufferSize = 8192;
  TIdIPVersion IPVersion = Id_IPv4;
  TIdReuseSocket ReuseSocket = rsOSDependent;
  bool ThreadedEvent = false;
  TUDPReadEvent OnUDPRead;
  TUDPExceptionEvent OnUDPException;

  // While loading, SetActive only records the value; Loaded applies it.
  void BeginLoading();
  void Loaded();
  bool Active() const { return active_; }
  void SetActive(bool value);

  // From now on no datagram reaches OnUDPRead (the owner is being destroyed). GUI thread.
  void StopDelivery();

  // Decides, on the listener thread, whether a sender (IPv4, host byte order) may be heard at
  // all; others are dropped before delivery. Defaults to the live sender rule. Set it before
  // activation only.
  std::function<bool(std::uint32_t sender)> AcceptSender;

  // The current binding (the first), or nullptr while inactive.
  TIdSocketHandle* Binding() const { return active_ ? bindings_.front().get() : nullptr; }

 private:
  friend class TIdUDPListenerThread;
  void Activate();
  void Deactivate();
  // Runs on the listener thread: hands the handler call to the GUI thread and waits.
  void Deliver(TIdUDPListenerThread& thread, std::span<const std::uint8_t> data,
               TIdSocketHandle& binding);

  TIdStackUsage stack_usage_;
  TGuiCallQueue& queue_;
  bool loading_ = false;
  bool recorded_active_ = false;
  bool active_ = false;
  std::atomic<bool> delivering_{true};
  std::vector<std::unique_ptr<TIdSocketHandle>> bindings_;
  std::mutex threads_lock_;
  std::vector<std::unique_ptr<TIdUDPListenerThread>> threads_;
  TSenderRule sender_rule_;
};

// Receives on one binding and hands each datagram to its server's GUI thread, one at a time.
class TIdUDPListenerThread {
 public:
  // Longest wait for the socket in one cycle, in milliseconds; the stop request is looked at
  // after each wait.
  static constexpr int ACCEPTWAIT = 1000;

  TIdUDPListenerThread(TIdUDPServer& server, TIdSocketHandle& binding);
  ~TIdUDPListenerThread();  // stops and joins
  TIdUDPListenerThread(const TIdUDPListenerThread&) = delete;
  TIdUDPListenerThread& operator=(const TIdUDPListenerThread&) = delete;

  TIdUDPServer& Server;
  TIdSocketHandle& Binding;

  // The last error caught in the receive step (listener thread only).
  std::string LastErrorMessage;
  std::string LastErrorClass;

  void Start();
  // Marks the thread stopped; it ends after its current cycle.
  void Stop();
  bool Stopped();
  // True once the thread's loop has ended.
  bool Finished() const { return finished_.load(); }
  void Join();

 private:
  void Execute();
  void ReceiveStep();

  std::mutex lock_;
  bool stopped_ = false;
  std::atomic<bool> finished_{false};
  std::vector<std::uint8_t> buffer_;
  std::thread thread_;
};

}  // namespace glidewisp
