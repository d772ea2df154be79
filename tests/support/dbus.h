// SPDX-License-Identifier: GPL-3.0-or-later
// A private D-Bus session bus for tests, and the desktop services tests put on it.
//
//   glidewisp::test::PrivateSessionBus bus;                  // dbus-daemon, ready
//   glidewisp::test::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.Address());
//   glidewisp::test::BusCall(bus.Address(), "org.example", "/", "org.example.Method", {"1"});
//
// The bus starts no services: everything on it is started by the test. Declare it after the X
// server and before what uses it. Nothing here depends on GoogleTest; failures are thrown as
// std::runtime_error.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/tray.h"

namespace glidewisp::test {

class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  const std::string& Address() const { return address_; }
  // A folder of the bus's own, removed with it, for files of the services around it.
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
  std::string address_;
  std::unique_ptr<BackgroundProcess> daemon_;
};

// `gdbus call` of `method` (interface.member) with arguments in GVariant text form; the status
// and what it printed.
CommandResult BusCall(const std::string& address, const std::string& destination,
                      const std::string& path, const std::string& method,
                      const std::vector<std::string>& args = {});

// Whether `name` has an owner on the bus by the end of `timeout`.
bool WaitForBusName(const std::string& address, const std::string& name,
                    std::chrono::milliseconds timeout);

// The test's side of the remote desktop portal (tests/support/portal_backend.py), behind the
// real xdg-desktop-portal frontend, which selects it through a .portal file for a desktop of
// its own name. Ready when constructed: the frontend owns org.freedesktop.portal.Desktop.
// What the frontend forwards is recorded one call a line (see the script).
class PortalDesktop {
 public:
  // Allow, Decline and Silent: what the backend answers (see the script). NoRemoteDesktop: the
  // frontend runs with no backend for the remote desktop portal, as on wlroots compositors.
  enum class Mode { Allow, Decline, Silent, NoRemoteDesktop };
  PortalDesktop(const PrivateSessionBus& bus, Mode mode,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::vector<std::string> Calls() const;

 private:
  void StartBackend(const PrivateSessionBus& bus, Mode mode, const std::string& portals,
                    std::chrono::milliseconds timeout);

  std::string record_;
  std::unique_ptr<BackgroundProcess> backend_;
  std::unique_ptr<BackgroundProcess> frontend_;
};

// A notification area that speaks the StatusNotifierItem protocol
// (tests/support/sni_watcher.py): it owns org.kde.StatusNotifierWatcher and records which
// items register. Ready when constructed.
class StatusNotifierHost {
 public:
  explicit StatusNotifierHost(const PrivateSessionBus& bus,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // "SENDER SERVICE" for each registration, "gone SERVICE" when a registered item left.
  std::vector<std::string> Records() const;

 private:
  std::string record_;
  std::unique_ptr<BackgroundProcess> watcher_;
};

}  // namespace glidewisp::test
