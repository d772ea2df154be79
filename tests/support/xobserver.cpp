// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/xobserver.h"

#include <X11/extensions/XInput2.h>

#include <stdexcept>
#include <utility>

#include "tests/support/xserver.h"

namespace glidewisp::test {

// unique_ptr never calls this deleter with null, so XCloseDisplay always gets an open display.
void XDisplayCloser::operator()(_XDisplay* display) const {
  XCloseDisplay(display);
}

namespace {

// Throws when the display cannot be opened, so every XClient and observer holds a live connection.
std::unique_ptr<_XDisplay, XDisplayCloser> Connect(const std::string& displayName) {
  std::unique_ptr<_XDisplay, XDisplayCloser> display(XOpenDisplay(displayName.c_str()));
  if (!display) throw std::runtime_error("XOpenDisplay(" + displayName + ") failed");
  return display;
}

}  // namespace

XClient::XClient(const std::string& displayName) : display_(Connect(displayName)) {}

// The position is relative to the root of screen 0. `mask` carries the button and modifier state;
// XQueryPointer's return value is ignored.
PointerState XClient::QueryPointer() const {
  Window root, child;
  int rootX = 0, rootY = 0, winX, winY;
  unsigned mask = 0;
  XQueryPointer(get(), RootWindow(get(), 0), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
  return {rootX, rootY, mask};
}

// The keymap has 256 bits, one per keycode. Keycode 38, for example, is bit 6 of byte 4. A keysym
// with no keycode reads as not pressed.
bool XClient::IsKeyDown(unsigned long keySymbol) const {
  const KeyCode code = XKeysymToKeycode(get(), keySymbol);
  if (code == 0) return false;
  const std::array<char, 32> keys = QueryKeymap();
  return (keys[code / 8] >> (code % 8)) & 1;
}

std::array<char, 32> XClient::QueryKeymap() const {
  std::array<char, 32> keys{};
  XQueryKeymap(get(), keys.data());
  return keys;
}

// Polls until the pointer is exactly at (x, y) in root coordinates.
bool WaitForPointer(const XClient& client, int x, int y, std::chrono::milliseconds timeout) {
  return WaitUntil(
      [&] {
        const PointerState p = client.QueryPointer();
        return p.x == x && p.y == y;
      },
      timeout);
}

// Prints, for example, "press 1", "release 3" or "motion 10,20".
std::ostream& operator<<(std::ostream& out, const RawInputEvent& event) {
  switch (event.kind) {
    case RawInputEvent::Kind::Press:
      return out << "press " << event.button;
    case RawInputEvent::Kind::Release:
      return out << "release " << event.button;
    case RawInputEvent::Kind::Motion:
      return out << "motion " << event.x << "," << event.y;
  }
  return out;
}

// The extension opcode is kept so that Read can tell XInput events apart. Raw events are selected
// on the root for all master devices. The final XSync makes the selection active before the
// constructor returns, so later input is seen.
RawInputObserver::RawInputObserver(const std::string& displayName, bool withMotion)
    : display_(Connect(displayName)) {
  Display* d = display_.get();
  int event, error;
  if (!XQueryExtension(d, "XInputExtension", &xiOpcode_, &event, &error))
    throw std::runtime_error("the server has no XInputExtension");
  int major = 2, minor = 0;
  if (XIQueryVersion(d, &major, &minor) != Success || major < 2)
    throw std::runtime_error("the server does not speak XInput 2");

  // The mask holds one bit per event type, sized to cover XI_LASTEVENT.
  unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(mask, XI_RawButtonPress);
  XISetMask(mask, XI_RawButtonRelease);
  if (withMotion) XISetMask(mask, XI_RawMotion);
  XIEventMask selection{XIAllMasterDevices, sizeof mask, mask};
  XISelectEvents(d, DefaultRootWindow(d), &selection, 1);
  XSync(d, False);
}

// Handles only events already queued. Events from other extensions, or with no data, are skipped;
// the data of each handled cookie is freed after use.
void RawInputObserver::Read() {
  Display* d = display_.get();
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != xiOpcode_) continue;
    if (!XGetEventData(d, cookie)) continue;
    const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
    switch (cookie->evtype) {
      case XI_RawButtonPress:
        events_.push_back(RawInputEvent::Press(raw->detail));
        break;
      case XI_RawButtonRelease:
        events_.push_back(RawInputEvent::Release(raw->detail));
        break;
      case XI_RawMotion: {
        // raw_values holds one value per axis set in the mask, in axis order.
        double axis[2] = {0, 0};
        const double* value = raw->raw_values;
        // raw_values is packed, so only axes whose mask bit is set have a value. With bits 0 and 2
        // set, the first value is x and the second (axis 2) is skipped, so y stays 0.
        for (int i = 0; i < raw->valuators.mask_len * 8; ++i) {
          if (!XIMaskIsSet(raw->valuators.mask, i)) continue;
          if (i < 2) axis[i] = *value;
          ++value;
        }
        events_.push_back(RawInputEvent::Motion(axis[0], axis[1]));
        break;
      }
    }
    XFreeEventData(d, cookie);
  }
}

// The XSync round trip first brings in events the server has already sent. The queue is then read,
// and the events are returned and cleared.
std::vector<RawInputEvent> RawInputObserver::Take() {
  XSync(display_.get(), False);
  Read();
  return std::exchange(events_, {});
}

// Returns everything collected when the wait ends. After a timeout that can be fewer than `count`
// events, or none.
std::vector<RawInputEvent> RawInputObserver::WaitFor(size_t count,
                                                     std::chrono::milliseconds timeout) {
  WaitUntil(
      [&] {
        XSync(display_.get(), False);
        Read();
        return events_.size() >= count;
      },
      timeout);
  return Take();
}

}  // namespace glidewisp::test
