// SPDX-License-Identifier: GPL-3.0-or-later
// The opt-in diagnostic log: with GLIDEWISP_DEBUG=1 every datagram's sender and fate appear on
// standard error, without its contents; without it (or with another value) nothing is written.
// Ignored senders need a foreign network: tests/scripts/netns_test.sh checks those lines.
#include <gtest/gtest.h>
// Xlib after GoogleTest: its macros (None, Bool…) clash with GoogleTest's names.
#include <X11/Xlib.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>

#include "tests/support/program.h"
#include "tests/support/xobserver.h"
#include "tests/support/xserver.h"

namespace glidewisp::test {
namespace {

using namespace std::chrono_literals;

// Runs the program with GLIDEWISP_DEBUG set to `value` (unset for nullopt), sends a drag, a
// datagram whose x cannot be read and a final tap, and returns its standard error once the tap
// has clicked.
std::string StderrAfterDatagrams(const std::optional<std::string>& value) {
  XvfbServer server;
  XClient client(server.DisplayName());
  Program::Options options;
  options.env["GLIDEWISP_DEBUG"] = value;
  Program program(server.DisplayName(), options);
  EXPECT_TRUE(WaitForWindow(client.get(), "Glidewisp", 20s)) << program.Stderr();
  XWarpPointer(client.get(), 0, DefaultRootWindow(client.get()), 0, 0, 0, 0, 300, 300);
  XSync(client.get(), False);
  SendDatagrams({"B1:0,0", "M1:7,0", "E1:7,0", "M1:secret,0"});
  EXPECT_TRUE(WaitForPointer(client, 307, 300, 5s));
  // One more datagram: once it is logged, so are the ones before it.
  SendDatagrams({"C2:0,0"});
  WaitUntil(
      [&] {
        const std::string log = program.Stderr();
        return std::count(log.begin(), log.end(), '\n') >= 5;
      },
      2s);
  EXPECT_TRUE(program.Running());
  // The sender's port is the sending socket's own: any.
  return std::regex_replace(program.Stderr(), std::regex(":[0-9]+ \\("), ":PORT (");
}

TEST(DebugLog, NamesEachSenderAndFateWhenAskedFor) {
  const std::string handled = "glidewisp: datagram from 127.0.0.1:PORT (6 bytes): handled\n";
  EXPECT_EQ(StderrAfterDatagrams("1"),
            handled + handled + handled +
                "glidewisp: datagram from 127.0.0.1:PORT (11 bytes): rejected (a number cannot "
                "be read)\n" +
                handled);
}

TEST(DebugLog, WritesNothingUnlessAskedFor) {
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("0"),
        std::optional<std::string>("")}) {
    SCOPED_TRACE(value.value_or("(unset)"));
    EXPECT_EQ(StderrAfterDatagrams(value), "");
  }
}

}  // namespace
}  // namespace glidewisp::test
