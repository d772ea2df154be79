// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the desktop's browser, found the way the desktop finds its default handlers: a
// private folder holds a desktop entry for http and https, named the default in a mimeapps.list,
// whose command records every argument it is started with, one per line. Environment() points
// the XDG data and configuration folders there, so no handler of this machine is found.
//
//   glidewisp::test::BrowserStandIn browser;
//   for (const auto& [name, value] : browser.Environment()) options.env[name] = value;
//   ...
//   browser.WaitForOpened(std::chrono::seconds(5));   // "http://…/\n"
//
// Nothing here depends on GoogleTest; failures are thrown as std::runtime_error.
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace glidewisp::test {

class BrowserStandIn {
 public:
  BrowserStandIn();
  ~BrowserStandIn();
  BrowserStandIn(const BrowserStandIn&) = delete;
  BrowserStandIn& operator=(const BrowserStandIn&) = delete;

  // The XDG_* variables that make the stand-in the default web browser.
  std::map<std::string, std::string> Environment() const;
  // Everything recorded so far ("" when it was never started).
  std::string Opened() const;
  // Waits until something complete was recorded and returns it ("" after the time-out).
  std::string WaitForOpened(std::chrono::milliseconds timeout) const;

 private:
  std::string folder_;
};

}  // namespace glidewisp::test
