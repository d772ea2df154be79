// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/dbus.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "tests/support/xserver.h"

namespace glidewisp::test {

namespace {

// Anyone may own any name and talk to anyone: the bus is the test's alone.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Opening with std::ofstream truncates or creates the file. Checking the stream only after writing
// catches both a failed open and a failed write. With an empty text this creates the record files,
// so they exist before any service writes to them.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A missing or unreadable file gives an empty list rather than an error; each line comes without
// its newline.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

PrivateSessionBus::PrivateSessionBus(std::chrono::milliseconds timeout) {
  // mkdtemp replaces the six X's in place, which is why the name is a writable std::string. The
  // folder holds the socket, the config and the services' files, and the destructor removes it.
  std::string name = (std::filesystem::temp_directory_path() / "glidewisp-bus-XXXXXX").string();
  if (!mkdtemp(name.data()))
    throw std::runtime_error(std::string("PrivateSessionBus: mkdtemp: ") + std::strerror(errno));
  folder_ = name;
  const std::string socket = folder_ + "/bus";
  std::string config = kBusConfig;
  // 8 is the length of "@SOCKET@", the placeholder in kBusConfig's listen line.
  config.replace(config.find("@SOCKET@"), 8, socket);
  WriteFile(folder_ + "/bus.conf", config);
  // The same socket path as the listen line, so clients given Address() reach the socket
  // dbus-daemon creates.
  address_ = "unix:path=" + socket;
  // --nofork keeps dbus-daemon as the started process itself rather than a forked descendant.
  daemon_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + folder_ + "/bus.conf"},
      "");
  // Readiness is polled every 20 ms by calling GetId on the bus daemon itself. A zero gdbus status
  // means the daemon is listening and answering.
  if (!WaitUntil(
          [&] {
            return BusCall(address_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.GetId")
                       .status == 0;
          },
          timeout, std::chrono::milliseconds(20)))
    throw std::runtime_error("PrivateSessionBus: dbus-daemon did not come up");
}

PrivateSessionBus::~PrivateSessionBus() {
  // The daemon goes first, before its socket folder is removed. The error_code overload of
  // remove_all keeps the destructor from throwing.
  daemon_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

CommandResult BusCall(const std::string& address, const std::string& destination,
                      const std::string& path, const std::string& method,
                      const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"gdbus",     "call",          "--address", address,    "--dest",
                                   destination, "--object-path", path,        "--method", method,
                                   "--"};  // arguments such as -1 are not options
  argv.insert(argv.end(), args.begin(), args.end());
  // Each call is limited to 10 seconds; the empty display name sets DISPLAY to an empty value for
  // gdbus.
  return RunCommand(argv, "", std::chrono::seconds(10));
}

bool WaitForBusName(const std::string& address, const std::string& name,
                    std::chrono::milliseconds timeout) {
  return WaitUntil(
      [&] {
        // NameHasOwner answers with a GVariant tuple such as "(true,)", so a successful call whose
        // output contains "true" means the name is owned. Polled every 20 ms until the timeout.
        const CommandResult r = BusCall(address, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus.NameHasOwner", {name});
        return r.status == 0 && r.output.find("true") != std::string::npos;
      },
      timeout, std::chrono::milliseconds(20));
}

PortalDesktop::PortalDesktop(const PrivateSessionBus& bus, Mode mode,
                             std::chrono::milliseconds timeout) {
  // The .portal files live in the bus's own folder, and the frontend is pointed there through
  // XDG_DESKTOP_PORTAL_DIR below.
  const std::string portals = bus.Folder() + "/portals";
  std::filesystem::create_directories(portals);
  record_ = bus.Folder() + "/portal-calls";
  // Created empty before the backend starts, so Calls() reads an existing file even before the
  // first call.
  WriteFile(record_, "");
  // These variables are set while the backend and frontend are started below. XDG_CURRENT_DESKTOP
  // matches the UseIn line of the .portal file that StartBackend writes.
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.Address());
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", "glidewisptest");
  ScopedEnv portalDir("XDG_DESKTOP_PORTAL_DIR", portals);
  // The backend is started and waited for before the frontend. With NoRemoteDesktop no .portal
  // file is written, so the frontend finds no RemoteDesktop backend.
  if (mode != Mode::NoRemoteDesktop) StartBackend(bus, mode, portals, timeout);
  frontend_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{"/usr/libexec/xdg-desktop-portal"}, "");
  // Ready only once the frontend owns its well-known name on the private bus.
  if (!WaitForBusName(bus.Address(), "org.freedesktop.portal.Desktop", timeout))
    throw std::runtime_error("PortalDesktop: xdg-desktop-portal did not come up");
}

void PortalDesktop::StartBackend(const PrivateSessionBus& bus, Mode mode,
                                 const std::string& portals, std::chrono::milliseconds timeout) {
  const std::string backendName = "org.freedesktop.impl.portal.desktop.glidewisptest";
  // DBusName tells the frontend which bus name implements the listed interface, and UseIn ties it
  // to the desktop named in XDG_CURRENT_DESKTOP.
  WriteFile(portals + "/glidewisptest.portal",
            "[portal]\nDBusName=" + backendName +
                "\nInterfaces=org.freedesktop.impl.portal.RemoteDesktop\nUseIn=glidewisptest\n");
  // Every mode that is neither Allow nor Decline maps to "silent"; the constructor calls this only
  // for Allow, Decline and Silent.
  const char* modeName = mode == Mode::Allow     ? "allow"
                         : mode == Mode::Decline ? "decline"
                                                 : "silent";
  // The script gets its bus name, the record file and the mode as arguments.
  backend_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{
          "/usr/bin/python3",
          std::string(GLIDEWISP_SOURCE_DIR) + "/tests/support/portal_backend.py", backendName,
          record_, modeName},
      "");
  if (!WaitForBusName(bus.Address(), backendName, timeout))
    throw std::runtime_error("PortalDesktop: the test backend did not come up");
}

// The file is read anew on each call, giving the lines written so far.
std::vector<std::string> PortalDesktop::Calls() const {
  return ReadLines(record_);
}

StatusNotifierHost::StatusNotifierHost(const PrivateSessionBus& bus,
                                       std::chrono::milliseconds timeout) {
  // An empty record file exists before the watcher starts, so Records() has a file to read from
  // the start.
  record_ = bus.Folder() + "/items";
  WriteFile(record_, "");
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.Address());
  watcher_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{"/usr/bin/python3",
                               std::string(GLIDEWISP_SOURCE_DIR) + "/tests/support/sni_watcher.py",
                               record_},
      "");
  // Ready once the watcher owns the watcher name that items register with.
  if (!WaitForBusName(bus.Address(), "org.kde.StatusNotifierWatcher", timeout))
    throw std::runtime_error("StatusNotifierHost: the watcher did not come up");
}

std::vector<std::string> StatusNotifierHost::Records() const {
  return ReadLines(record_);
}

}  // namespace glidewisp::test
