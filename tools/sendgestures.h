// SPDX-License-Identifier: GPL-3.0-or-later
// What glidewisp-send sends: named gestures expanded into the touch-event datagrams that produce
// them, datagrams read from a file, and the tool's command line.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace glidewisp::send {

// Where the generated gestures put their fingers down, in the phone's units. The receiver only
// looks at differences between two events of finger 1, so any origin would do.
constexpr std::int32_t kFingerX[] = {500, 600, 700};  // fingers 1, 2, 3
constexpr std::int32_t kFingerY = 500;
// A drag is cut into moves of at most this many units along each axis.
constexpr std::int32_t kDragStep = 4;
// The vertical distance between two moves of a scroll.
constexpr std::int32_t kScrollStep = 10;

enum class ScrollDirection { up, down };

// One finger touching and lifting: a left click.
std::vector<std::string> Tap();
// Two fingers touching, finger 1 lifted first: exactly one right click.
std::vector<std::string> RightTap();
// One finger moving by (dx, dy) in steps of at most kDragStep: the pointer moves by (dx, dy) and
// nothing is clicked, also for (0, 0).
std::vector<std::string> Drag(std::int32_t dx, std::int32_t dy);
// Two fingers moving up (y decreasing) or down together: `notches` wheel notches, no motion.
std::vector<std::string> Scroll(ScrollDirection direction, int notches);
// Three fingers touching, lifted in the order 1, 2, 3: the left button pressed and left pressed.
std::vector<std::string> ThreeFingerTap();

// A command line that cannot be followed. The message says what is wrong.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Something to send, in command-line order: datagrams given directly (raw or from a gesture) or
// the lines of a file ("-" for standard input).
struct Source {
  std::vector<std::string> datagrams;
  std::optional<std::string> file;
  bool operator==(const Source&) const = default;
};

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8228;
  int rate = 500;  // datagrams per second; 0 sends as fast as the socket takes them
  bool dryRun = false;
  bool check = false;
  bool help = false;
  bool version = false;
  std::vector<Source> sources;
};

// Reads the arguments after the program name (getopt_long: options and the words to send may
// be mixed; "--" ends the options). Every word that is not an option must be a gesture or have
// a datagram's form (LETTER FINGER:X,Y, whatever the fields hold). Throws UsageError.
Options ParseCommandLine(std::span<const std::string> args);

// The datagrams of a text stream: one per line, without its line end (LF or CR LF). Empty lines,
// lines of blanks and lines whose first non-blank character is # are skipped.
std::vector<std::string> ReadDatagramLines(std::istream& in);
// One line as ReadDatagramLines takes it: the datagram, or nothing for a skipped line.
std::optional<std::string> DatagramOfLine(std::string line);

// What Glidewisp would make of a datagram, for --check: rejected (a number cannot be read),
// ignored (a finger outside 1-5 or a letter other than B, M, E, C: the datagram has no action
// of its own), or none of these.
struct Verdict {
  enum Kind { accepted, ignored, rejected } kind = accepted;
  std::string reason;  // for ignored and rejected, printable
};
Verdict CheckDatagram(const std::string& datagram);

// The bytes of a datagram with control and non-ASCII bytes written as \xNN, for messages.
std::string Printable(const std::string& datagram);

extern const char* const kUsage;

}  // namespace glidewisp::send
