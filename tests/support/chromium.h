// SPDX-License-Identifier: GPL-3.0-or-later
// A real browser for tests: headless Chromium from Debian, driven through its DevTools protocol
// by chromium_driver.py, as a phone with touch emulation.
//
//   glidewisp::test::Chromium browser;                       // starts Chromium
//   browser.Open("http://127.0.0.1:8229/#…", 390, 844, 3);   // phone metrics, then load
//   browser.Eval("document.body.dataset.state");             // "\"connected\"" (JSON)
//   browser.Touch("touchStart", {{1, 100, 200}});            // the points down after the event
//   browser.Screenshot("page.png");
//
// Every page records what it sends on its WebSockets in window.sentMessages. Nothing here
// depends on GoogleTest; failures are thrown as std::runtime_error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace glidewisp::test {

struct TouchPoint {
  int id = 0;
  double x = 0, y = 0;  // CSS pixels
};

class Chromium {
 public:
  Chromium();
  ~Chromium();  // ends the driver, which ends Chromium
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  void Open(const std::string& url, int width, int height, double deviceScaleFactor);
  // The value of a JavaScript expression (promises awaited), as JSON text.
  std::string Eval(const std::string& expression);
  // Polls `expression` until it gives `json` or the time-out passes; returns whether it did.
  bool WaitForValue(const std::string& expression, const std::string& json,
                    std::chrono::milliseconds timeout);
  void Touch(const std::string& type, const std::vector<TouchPoint>& points);
  void Screenshot(const std::string& path);

 private:
  std::string Command(const std::string& line);
  std::string ReadLine(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int to_driver_ = -1;
  int from_driver_ = -1;
  std::string buffered_;
};

// Opens the program's "Connect a phone's browser" window the way a user does (a click on the
// address list of the main window), decodes its QR codes from a screenshot (zbarimg) and returns
// the links, in the order zbarimg reports them; then closes the window again.
std::vector<std::string> ReadPairingLinks(const std::string& displayName);

}  // namespace glidewisp::test
