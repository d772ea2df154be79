// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the desktop's browser: an `xdg-open` script in a private folder that records
// every argument it is started with, one per line. Put SearchPath() into the program's PATH so
// that it is found before any real one.
//
//   glidewisp::test::BrowserStandIn browser;
//   options.env["PATH"] = browser.SearchPath();
//   ...
//   browser.WaitForOpened(std::chrono::seconds(5));   // "http://…/\n"
//
// Nothing here depends on GoogleTest; failures are thrown as std::runtime_error.
#pragma once

#include <chrono>
#include <string>

namespace glidewisp::test {

class BrowserStandIn {
 public:
  BrowserStandIn();
  ~BrowserStandIn();
  BrowserStandIn(const BrowserStandIn&) = delete;
  BrowserStandIn& operator=(const BrowserStandIn&) = delete;

  // The folder of the stand-in, then the test's own PATH.
  std::string SearchPath() const;
  // Everything recorded so far ("" when it was never started).
  std::string Opened() const;
  // Waits until something complete was recorded and returns it ("" after the time-out).
  std::string WaitForOpened(std::chrono::milliseconds timeout) const;

 private:
  std::string folder_;
};

}  // namespace glidewisp::test
