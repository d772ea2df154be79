// SPDX-License-Identifier: GPL-3.0-or-later
// glidewisp-send: each named gesture, fed through the datagram parser and the gesture rules with
// a recording pointer backend, yields exactly the pointer actions it is named for; the command
// line; the datagram files, and the example files of the protocol documentation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "input/mouseinputintf.h"
#include "tests/support/program.h"
#include "tools/sendgestures.h"
#include "unit1_datagram.h"
#include "unit1_gestures.h"

namespace glidewisp::send {
namespace {

using Actions = std::vector<std::string>;

// The pointer as the backend leaves it, so that a relative move reads where the last one ended.
class TrackingEnvironment : public TMouseInputEnvironment {
 public:
  TPoint pointer{400, 300};
  TPoint CursorPos() override { return pointer; }
  void ProcessMessages() override {}
  std::int64_t NowMs() override { return 0; }
};

// Records button actions by name and motions as offsets; consecutive motions are summed into one
// entry, and the largest single step is kept.
class RecordingMouse : public TMouseInput {
 public:
  explicit RecordingMouse(TrackingEnvironment& environment) : environment_(environment) {}
  Actions actions;
  std::int32_t largestStep = 0;
  int motions = 0;

 protected:
  void DoDown(TMouseButton Button) override { Record("down " + Name(Button)); }
  void DoUp(TMouseButton Button) override { Record("up " + Name(Button)); }
  void DoScrollUp() override { Record("wheel up"); }
  void DoScrollDown() override { Record("wheel down"); }
  void DoMove(std::int32_t ScreenX, std::int32_t ScreenY) override {
    const std::int32_t dx = ScreenX - environment_.pointer.X, dy = ScreenY - environment_.pointer.Y;
    environment_.pointer = {ScreenX, ScreenY};
    largestStep = std::max({largestStep, std::abs(dx), std::abs(dy)});
    ++motions;
    if (!actions.empty() && actions.back().starts_with("move ")) {
      std::istringstream last(actions.back().substr(5));
      std::int32_t x = 0, y = 0;
      char comma;
      last >> x >> comma >> y;
      actions.pop_back();
      Record("move " + std::to_string(x + dx) + "," + std::to_string(y + dy));
    } else {
      Record("move " + std::to_string(dx) + "," + std::to_string(dy));
    }
  }

 private:
  static std::string Name(TMouseButton b) { return b == mbLeft ? "left" : "right"; }
  void Record(std::string action) { actions.push_back(std::move(action)); }
  TrackingEnvironment& environment_;
};

// Runs datagrams as the program's handler does, from the state the program starts in.
class Receiver {
 public:
  Receiver() { SetMouseInputEnvironment(&environment); }
  ~Receiver() { SetMouseInputEnvironment(nullptr); }

  // Throws EConvertError for a datagram the program would reject.
  void Handle(const std::string& datagram) {
    const std::vector<std::uint8_t> bytes(datagram.begin(), datagram.end());
    RunGestureRules(state, ParseTouchDatagram(bytes), mouse, [](TIndicator) {});
  }

  TrackingEnvironment environment;
  RecordingMouse mouse{environment};
  TGestureState state;
};

std::vector<std::string> Datagrams(const Options& options) {
  std::vector<std::string> out;
  for (const Source& source : options.sources)
    out.insert(out.end(), source.datagrams.begin(), source.datagrams.end());
  return out;
}

const Actions kLeftClick = {"down left", "up left"};

struct GestureCase {
  std::vector<std::string> args;
  Actions expected;
};

const std::vector<GestureCase> kGestures = {
    {{"tap"}, kLeftClick},
    {{"right-tap"}, {"down right", "up right"}},
    {{"drag", "10,0"}, {"move 10,0"}},
    {{"drag", "-123,45"}, {"move -123,45"}},
    {{"drag", "+3,-1000"}, {"move 3,-1000"}},
    // No move at all would make it a tap: a zero drag still sends one move, and clicks nothing.
    {{"drag", "0,0"}, {"move 0,0"}},
    {{"scroll", "up"}, {"wheel up"}},
    {{"scroll", "down", "3"}, {"wheel down", "wheel down", "wheel down"}},
    {{"three-finger-tap"}, {"down left"}},
    // Every gesture ends with all fingers lifted, so they can follow one another in any order.
    {{"three-finger-tap", "tap", "drag", "5,5", "scroll", "up", "2", "right-tap", "scroll", "down",
      "tap", "drag", "-5,0"},
     {"down left", "down left", "up left", "move 5,5", "wheel up", "wheel up", "down right",
      "up right", "wheel down", "down left", "up left", "move -5,0"}},
    // Datagrams given as they are go out in their place among the gestures.
    {{"B1:0,0", "M1:3,4", "E1:3,4", "tap"}, {"move 3,4", "down left", "up left"}},
};

TEST(SendGestures, YieldExactlyTheNamedPointerActions) {
  for (const GestureCase& c : kGestures) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Options options = ParseCommandLine(c.args);
    Receiver receiver;
    for (const std::string& datagram : Datagrams(options)) receiver.Handle(datagram);
    EXPECT_EQ(receiver.mouse.actions, c.expected);
    EXPECT_LE(receiver.mouse.largestStep, kDragStep);
    // The fingers are off the surface again and finger-1 moves move the pointer.
    for (char letter : {receiver.state.OLAY1, receiver.state.OLAY2, receiver.state.OLAY3})
      EXPECT_TRUE(letter == 'E' || letter == 'C') << "a finger left on the surface: " << letter;
    EXPECT_TRUE(receiver.state.HAREKETET);
  }
}

TEST(SendGestures, DragMovesInSmallStepsAndEndsExactly) {
  Receiver receiver;
  for (const std::string& datagram : Drag(-1001, 250)) receiver.Handle(datagram);
  EXPECT_EQ(receiver.mouse.actions, Actions{"move -1001,250"});
  EXPECT_EQ(receiver.mouse.motions, (1001 + kDragStep - 1) / kDragStep);
  EXPECT_LE(receiver.mouse.largestStep, kDragStep);
}

TEST(SendCommandLine, ReadsOptionsAndKeepsTheOrderOfWhatToSend) {
  const std::vector<std::string> args = {"-H",     "10.0.0.2", "--port=9000", "--rate",
                                         "120",    "B1:1,2",   "-f",          "a.txt",
                                         "E1:1,2", "--",       "-x:1,2",      "-f:,"};
  const Options options = ParseCommandLine(args);
  EXPECT_EQ(options.host, "10.0.0.2");
  EXPECT_EQ(options.port, 9000);
  EXPECT_EQ(options.rate, 120);
  EXPECT_FALSE(options.dryRun || options.check || options.help);
  const std::vector<Source> expected = {
      {{"B1:1,2"}, std::nullopt}, {{}, "a.txt"}, {{"E1:1,2", "-x:1,2", "-f:,"}, std::nullopt}};
  EXPECT_EQ(options.sources, expected);

  const Options defaults = ParseCommandLine(std::vector<std::string>{"-f", "-"});
  EXPECT_EQ(defaults.host, "127.0.0.1");
  EXPECT_EQ(defaults.port, 8228);
  EXPECT_EQ(defaults.rate, 500);
  EXPECT_TRUE(ParseCommandLine(std::vector<std::string>{"--help"}).help);
  EXPECT_TRUE(ParseCommandLine(std::vector<std::string>{"-V"}).version);
  // A datagram whose fields cannot be read is still a datagram: --check reports it.
  EXPECT_EQ(ParseCommandLine(std::vector<std::string>{"B1:,", "tap"}).sources.front().datagrams,
            (std::vector<std::string>{"B1:,", "B1:500,500", "E1:500,500"}));
}

TEST(SendCheck, SaysWhichDatagramsWouldBeRejectedOrIgnored) {
  const struct {
    std::string datagram;
    Verdict::Kind kind;
    std::string reason;
  } cases[] = {
      {"B1:100,200", Verdict::accepted, ""},
      {"C5:0,0", Verdict::accepted, ""},
      {"M257:1,2", Verdict::accepted, ""},  // finger 1 in the low 8 bits
      {"B1:1.5,2", Verdict::rejected, "\"1.5\" is an invalid integer"},
      {"B1:1,\x01", Verdict::rejected, "\"\\x01\" is an invalid integer"},
      {"X1:1,2", Verdict::ignored, "the letter X is none of B, M, E, C"},
      {"b1:1,2", Verdict::ignored, "the letter b is"},
      {"B0:1,2", Verdict::ignored, "finger 0 "},
      {"B6:1,2", Verdict::ignored, "finger 6 "},
      {"E-1:1,2", Verdict::ignored, "finger -1 "},
      {"B300:1,2", Verdict::ignored, "finger 44 (the low 8 bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Printable(c.datagram));
    const Verdict verdict = CheckDatagram(c.datagram);
    EXPECT_EQ(verdict.kind, c.kind);
    EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << verdict.reason;
  }
}

// The built tool: its exit status and messages for a word it cannot send, --check and --version.
TEST(SendTool, ExitStatusAndMessages) {
  const auto run = [](std::vector<std::string> args) {
    args.insert(args.begin(), GLIDEWISP_SEND_BINARY);
    return test::RunCommand(args, "");
  };
  const auto typo = run({"tap", "tapp"});
  EXPECT_EQ(typo.status, 2);
  EXPECT_NE(typo.output.find("'tapp' is neither a gesture nor a datagram"), std::string::npos)
      << typo.output;

  const auto check = run({"--check", "B1:1,2", "Q1:1,2", "B9:1,2", "B1:x,2"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.output,
            "ignored \"Q1:1,2\": the letter Q is none of B, M, E, C\n"
            "ignored \"B9:1,2\": finger 9 (the low 8 bits of the finger number) is outside 1-5\n"
            "rejected \"B1:x,2\": \"x\" is an invalid integer\n"
            "glidewisp-send: 1 rejected and 2 ignored\n");
  const auto clean = run({"--check", "tap", "drag", "10,0"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.output, "");

  const auto version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "glidewisp-send " GLIDEWISP_VERSION "\n");
}

TEST(SendCommandLine, RejectsWhatItCannotFollowWithAMessage) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "nothing to send"},
      {{"--rate", "100"}, "nothing to send"},
      {{"drag"}, "drag needs its displacement"},
      {{"drag", "10"}, "'10' is not two numbers joined by a comma"},
      {{"drag", "10,x"}, "'10,x' needs two whole numbers"},
      {{"drag", "10, 5"}, "needs two whole numbers"},
      {{"drag", "100001,0"}, "from -100000 to 100000"},
      {{"scroll"}, "scroll needs a direction"},
      {{"scroll", "left"}, "scroll needs a direction"},
      {{"scroll", "up", "0"}, "'0' is not a whole number from 1"},
      {{"scroll", "up", "2x"}, "'2x' is not a whole number"},
      {{"--port", "0", "tap"}, "'0' is not a port number"},
      {{"--port", "65536", "tap"}, "'65536' is not a port number"},
      {{"--rate", "-5", "tap"}, "'-5' is not a whole number of datagrams per second"},
      {{"tap", "--rate"}, "--rate needs a value"},
      {{"-f"}, "--file needs a value"},
      {{"--host=", "tap"}, "--host needs a host name"},
      {{"--bogus", "tap"}, "unknown option '--bogus'"},
      {{"-nx", "tap"}, "unknown option '-x'"},
      {{"--check=yes", "tap"}, "--check takes no value"},
      // Words that are neither a gesture nor a datagram are named, not sent.
      {{"tap", "tapp"}, "'tapp' is neither a gesture nor a datagram"},
      {{"scroll", "up", "3", "B1"}, "'B1' is neither"},
      {{":1,2"}, "':1,2' is neither"},
      {{"B1,2:3"}, "'B1,2:3' is neither"},
      {{"-"}, "'-' is neither"},
      {{"--", "-x"}, "'-x' is neither"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    try {
      ParseCommandLine(args);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

TEST(SendFiles, OneDatagramPerLineWithoutLineEndsCommentsOrBlankLines) {
  std::istringstream in(
      "B1:1,2\r\n# a comment\n\n   \n\t# indented comment\nM1:2,3 \n M1:3,4\nE1:3,4");
  EXPECT_EQ(ReadDatagramLines(in),
            (std::vector<std::string>{"B1:1,2", "M1:2,3 ", " M1:3,4", "E1:3,4"}));
}

// Each example of docs/examples/, with what it does on the desktop. Every file there must be
// listed, every line of it must be accepted, and it must do what the documentation says.
const std::map<std::string, Actions> kExamples = {
    {"tap.txt", kLeftClick},
    {"drag.txt", {"move 30,15"}},
    {"right-tap.txt", {"down right", "up right"}},
    {"right-tap-finger-2-first.txt", {"down right", "up right", "down left", "up left"}},
    {"scroll-up.txt", {"wheel up", "wheel up"}},
    {"scroll-down.txt", {"wheel down", "wheel down", "wheel down"}},
    {"three-finger-tap.txt", {"down left"}},
    {"three-finger-tap-reversed.txt",
     {"down left", "down right", "up right", "down left", "up left"}},
    {"drag-while-pressed.txt", {"down left", "move 40,0", "down left", "up left"}},
    {"number-forms.txt", {"move 31,-15", "down left", "up left"}},
};

TEST(ProtocolExamples, EveryExampleIsAcceptedAndDoesWhatItSays) {
  const std::filesystem::path dir = std::filesystem::path(GLIDEWISP_SOURCE_DIR) / "docs/examples";
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    found.push_back(entry.path().filename());
  std::sort(found.begin(), found.end());
  std::vector<std::string> listed;
  for (const auto& [name, actions] : kExamples) listed.push_back(name);
  EXPECT_EQ(found, listed);

  for (const auto& [name, expected] : kExamples) {
    SCOPED_TRACE(name);
    std::ifstream in(dir / name, std::ios::binary);
    ASSERT_TRUE(in) << "missing";
    const std::vector<std::string> datagrams = ReadDatagramLines(in);
    ASSERT_FALSE(datagrams.empty());
    Receiver receiver;
    for (const std::string& datagram : datagrams) {
      try {
        receiver.Handle(datagram);
      } catch (const EConvertError& e) {
        ADD_FAILURE() << "rejected \"" << Printable(datagram) << "\": " << e.what();
      }
    }
    EXPECT_EQ(receiver.mouse.actions, expected);
  }
}

}  // namespace
}  // namespace glidewisp::send
