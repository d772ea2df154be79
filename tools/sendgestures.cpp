// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/sendgestures.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "unit1_datagram.h"

namespace glidewisp::send {

namespace {

// Formats one datagram as the letter, the finger, ':', x, ',' and y: Datagram('B', 1, 100, 200) is
// "B1:100,200".
std::string Datagram(char letter, int finger, std::int64_t x, std::int64_t y) {
  return letter + std::to_string(finger) + ":" + std::to_string(x) + "," + std::to_string(y);
}

// Fingers 1 to `count` touching down at their places, in order.
void TouchDown(std::vector<std::string>& out, int count) {
  // Fingers sit at kFingerX[f - 1], so count must stay within that table; the callers here ask for
  // 1 to 3.
  for (int f = 1; f <= count; ++f) out.push_back(Datagram('B', f, kFingerX[f - 1], kFingerY));
}

// Lifts fingers 1 to count in order, at height y; Scroll passes the height where the fingers
// ended, and the others lift where they touched down.
void LiftUp(std::vector<std::string>& out, int count, std::int64_t y = kFingerY) {
  for (int f = 1; f <= count; ++f) out.push_back(Datagram('E', f, kFingerX[f - 1], y));
}

// A whole decimal number with an optional sign, within [min, max].
std::optional<std::int64_t> Whole(std::string_view text, std::int64_t min, std::int64_t max) {
  // std::from_chars accepts a leading '-' but not '+', so a '+' is dropped first. "+42" gives 42
  // and "-7" gives -7, while "", "+", "4 2", "0x10" and anything outside min to max give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  if (value < min || value > max) return {};
  return value;
}

// Command-line limits: a drag of up to 100000 either way per axis, 10000 scroll notches, and a
// rate of 1000000 a second, which the Pacer turns into a 1000 ns period.
constexpr std::int64_t kMaxDrag = 100000;
constexpr int kMaxNotches = 10000;
constexpr int kMaxRate = 1000000;

// These are exactly the names that ExpandGesture handles; a word that passes here is never read as
// a datagram.
bool IsGesture(std::string_view word) {
  return word == "tap" || word == "right-tap" || word == "drag" || word == "scroll" ||
         word == "three-finger-tap";
}

// Expands the gesture named by args[i], taking its arguments; leaves i on the last word used.
std::vector<std::string> ExpandGesture(std::span<const std::string> args, size_t& i) {
  // Only names that IsGesture accepts reach here, so anything that is not tap, right-tap,
  // three-finger-tap or drag is handled as scroll below.
  const std::string& name = args[i];
  if (name == "tap") return Tap();
  if (name == "right-tap") return RightTap();
  if (name == "three-finger-tap") return ThreeFingerTap();
  if (name == "drag") {
    if (i + 1 >= args.size()) throw UsageError("drag needs its displacement: drag DX,DY");
    // The next word is taken as the displacement whatever it looks like, so getopt_long never sees
    // a negative one such as -30,10 as an option.
    const std::string& offset = args[++i];
    const auto comma = offset.find(',');
    const auto limit = std::to_string(kMaxDrag);
    if (comma == std::string::npos)
      throw UsageError("drag DX,DY: '" + offset + "' is not two numbers joined by a comma");
    // The split is at the first comma, and a second comma stays in DY and makes it fail. '120,-40'
    // gives 120 and -40, while '120,' and ',5' fail because an empty number is refused.
    const auto dx = Whole(std::string_view(offset).substr(0, comma), -kMaxDrag, kMaxDrag);
    const auto dy = Whole(std::string_view(offset).substr(comma + 1), -kMaxDrag, kMaxDrag);
    if (!dx || !dy)
      throw UsageError("drag DX,DY: '" + offset + "' needs two whole numbers from -" + limit +
                       " to " + limit);
    // The range check above makes both casts to int32 lossless.
    return Drag(static_cast<std::int32_t>(*dx), static_cast<std::int32_t>(*dy));
  }
  // scroll up|down [N]
  if (i + 1 >= args.size() || (args[i + 1] != "up" && args[i + 1] != "down"))
    throw UsageError("scroll needs a direction: scroll up|down [N]");
  const auto direction = args[++i] == "up" ? ScrollDirection::up : ScrollDirection::down;
  int notches = 1;
  // N is taken only when the next word starts with a digit, so 'scroll down tap' leaves tap to be
  // read as a gesture, while 'scroll down 0' is taken as N and refused.
  if (i + 1 < args.size() && !args[i + 1].empty() &&
      std::isdigit(static_cast<unsigned char>(args[i + 1].front()))) {
    const auto n = Whole(args[++i], 1, kMaxNotches);
    if (!n)
      throw UsageError("scroll " + args[i - 1] + " N: '" + args[i] +
                       "' is not a whole number from 1 to " + std::to_string(kMaxNotches));
    notches = static_cast<int>(*n);
  }
  return Scroll(direction, notches);
}

}  // namespace

// One finger: B1 and then E1 at the same place, with no move between them.
std::vector<std::string> Tap() {
  std::vector<std::string> out;
  TouchDown(out, 1);
  LiftUp(out, 1);
  return out;
}

// Two fingers go down, then finger 1 is lifted before finger 2.
std::vector<std::string> RightTap() {
  std::vector<std::string> out;
  TouchDown(out, 2);
  LiftUp(out, 2);
  return out;
}

std::vector<std::string> Drag(std::int32_t dx, std::int32_t dy) {
  // Widening to 64 bits before std::abs keeps the negation from overflowing for any int32.
  const std::int64_t absX = std::abs(static_cast<std::int64_t>(dx));
  const std::int64_t absY = std::abs(static_cast<std::int64_t>(dy));
  // At least one move: a touch lifted without a move in between would be a tap.
  const std::int64_t steps = std::max<std::int64_t>(
      {1, (absX + kDragStep - 1) / kDragStep, (absY + kDragStep - 1) / kDragStep});
  std::vector<std::string> out;
  TouchDown(out, 1);
  std::int64_t x = kFingerX[0], y = kFingerY;
  // Each position is computed from the start rather than added to the last one, so truncation
  // never accumulates and the last move lands exactly on start plus dx,dy. With a step of 4 and dx
  // 10, dy -3: steps is max(1, 3, 1) = 3, the x offsets are 3, 6, 10 and the y offsets are -1, -2,
  // -3.
  for (std::int64_t i = 1; i <= steps; ++i) {
    // dx * i is computed in 64 bits because i is, so 100000 times any step count fits.
    x = kFingerX[0] + dx * i / steps;
    y = kFingerY + dy * i / steps;
    out.push_back(Datagram('M', 1, x, y));
  }
  // The finger lifts at the place of the last move.
  out.push_back(Datagram('E', 1, x, y));
  return out;
}

std::vector<std::string> Scroll(ScrollDirection direction, int notches) {
  // Up is a negative step, so y gets smaller.
  const std::int64_t step = direction == ScrollDirection::up ? -kScrollStep : kScrollStep;
  std::vector<std::string> out;
  TouchDown(out, 2);
  std::int64_t y = kFingerY;
  // Each move of finger 1 is one notch while finger 2 is on the surface; finger 2 moves along
  // as a real hand's would.
  for (int i = 1; i <= notches; ++i) {
    // Both fingers share the height, so with a step S, three notches down put them at kFingerY +
    // S, + 2S and + 3S.
    y = kFingerY + step * i;
    out.push_back(Datagram('M', 1, kFingerX[0], y));
    out.push_back(Datagram('M', 2, kFingerX[1], y));
  }
  // Both fingers lift where the last notch left them.
  LiftUp(out, 2, y);
  return out;
}

// Three fingers go down and are lifted in the order 1, 2, 3.
std::vector<std::string> ThreeFingerTap() {
  std::vector<std::string> out;
  TouchDown(out, 3);
  LiftUp(out, 3);
  return out;
}

namespace {

// A letter, the finger field, ':', x, ',' and y: the fields the receiver splits a datagram into.
// Datagrams without them can still be sent from a file.
bool HasDatagramForm(std::string_view word) {
  // Needs a ':' with at least one byte before it and a ',' somewhere after it; the numbers are not
  // checked. 'B1:100,200' and 'x:a,b' pass, while ':1,2' and 'B1:100' do not.
  const auto colon = word.find(':');
  return colon != std::string_view::npos && colon >= 1 &&
         word.find(',', colon + 1) != std::string_view::npos;
}

}  // namespace

// Reads options and words with getopt_long into one ordered list of sources, holding literal
// datagrams, expanded gestures and -f files; Main sends the sources in that order.
Options ParseCommandLine(std::span<const std::string> args) {
  Options options;
  auto literal = [&](std::string datagram) {
    // Consecutive datagrams share one source, and a file source ends that run. 'tap -f a.txt tap'
    // makes three sources: the first tap's datagrams, the file, then the second tap's datagrams.
    if (options.sources.empty() || options.sources.back().file) options.sources.emplace_back();
    options.sources.back().datagrams.push_back(std::move(datagram));
  };
  // A word that is not an option: a gesture (taking its own words after it) or a datagram.
  auto word = [&](size_t& i) {
    // Gestures are tested first, so a gesture name is never taken for a datagram; ExpandGesture
    // moves i past the words it uses.
    if (IsGesture(args[i])) {
      for (auto& datagram : ExpandGesture(args, i)) literal(std::move(datagram));
    } else if (HasDatagramForm(args[i])) {
      literal(args[i]);
    } else {
      throw UsageError("'" + Printable(args[i]) +
                       "' is neither a gesture nor a datagram (LETTER FINGER:X,Y)");
    }
  };

  // getopt_long wants a C argument vector; its "-" mode hands over the other words in order,
  // so that datagrams, gestures and files are sent in the order given.
  std::vector<char*> argv{const_cast<char*>("glidewisp-send")};
  // Each pointer refers into args, so args must stay alive while getopt_long runs.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size() - 1);
  // A value above any char, so --check has no short letter; longName still finds its long name.
  enum { kCheck = 256 };
  static const option kLongOptions[] = {{"file", required_argument, nullptr, 'f'},
                                        {"host", required_argument, nullptr, 'H'},
                                        {"port", required_argument, nullptr, 'p'},
                                        {"rate", required_argument, nullptr, 'r'},
                                        {"dry-run", no_argument, nullptr, 'n'},
                                        {"check", no_argument, nullptr, kCheck},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, 'V'},
                                        {nullptr, 0, nullptr, 0}};
  // Names an option for messages: the long form when there is one, otherwise '-' and the letter.
  // longName('f') is "--file" and longName(kCheck) is "--check".
  const auto longName = [](int code) -> std::string {
    for (const option& o : kLongOptions)
      if (o.name && o.val == code) return std::string("--") + o.name;
    return std::string("-") + static_cast<char>(code);
  };
  // getopt_long prints nothing itself; each error comes back as ':' or '?' and becomes a
  // UsageError here.
  opterr = 0;
  optind = 0;  // a fresh scan (GNU): ParseCommandLine may run more than once
  for (int code;
       (code = getopt_long(argc, argv.data(), "-:f:H:p:r:nhV", kLongOptions, nullptr)) != -1;) {
    switch (code) {
      // argv has the program name in front, so argv index optind - 1 is args index optind - 2. For
      // 'drag 10,5 tap', getopt returns 1 with optind 2, so i is 0; ExpandGesture leaves i at 1,
      // and optind becomes 3, which is tap in argv.
      case 1: {
        size_t i = static_cast<size_t>(optind) - 2;  // optind is past this word
        word(i);
        optind = static_cast<int>(i) + 2;  // past the gesture's own words
        break;
      }
      case 'f':
        // A file starts a source of its own, with no datagrams in it.
        options.sources.push_back({{}, optarg});
        break;
      case 'H':
        options.host = optarg;
        if (options.host.empty()) throw UsageError("--host needs a host name or IPv4 address");
        break;
      case 'p': {
        // Port 0 is refused, and the range is checked before the cast to 16 bits.
        const auto n = Whole(optarg, 1, 65535);
        if (!n)
          throw UsageError("--port: '" + std::string(optarg) +
                           "' is not a port number from 1 to 65535");
        options.port = static_cast<std::uint16_t>(*n);
        break;
      }
      case 'r': {
        // A rate of 0 is allowed and means no pacing, as in Pacer.
        const auto n = Whole(optarg, 0, kMaxRate);
        if (!n)
          throw UsageError("--rate: '" + std::string(optarg) +
                           "' is not a whole number of datagrams per second from 0 to " +
                           std::to_string(kMaxRate));
        options.rate = static_cast<int>(*n);
        break;
      }
      case 'n':
        options.dryRun = true;
        break;
      case kCheck:
        options.check = true;
        break;
      case 'h':
        options.help = true;
        break;
      case 'V':
        options.version = true;
        break;
      case ':':
        // optopt holds the option's code, so a missing value for -f and for --file both report as
        // '--file needs a value'.
        throw UsageError(longName(optopt) + " needs a value");
      default: {
        // getopt_long leaves optopt 0 for an unknown long option (always the word just read),
        // the option's code for a long option given a value it does not take, and the letter
        // for an unknown short one (which may sit inside a group such as -nx).
        const auto index = static_cast<size_t>(optind) - 2;
        // The bound check leaves the word empty when optind - 2 falls beyond args.
        const std::string word = index < args.size() ? Printable(args[index]) : "";
        if (optopt == 0) throw UsageError("unknown option '" + word + "'");
        const std::string name = word.substr(0, word.find('='));
        // Only the part before '=' is compared. For '--hel=x', an abbreviation getopt_long
        // accepts, optopt is 'h' and '--help' starts with '--hel', giving '--help takes no value'.
        // The size test keeps a short word such as '-x' from matching its own name.
        if (name.size() > 2 && longName(optopt).starts_with(name))
          throw UsageError(longName(optopt) + " takes no value");
        throw UsageError(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
      }
    }
  }
  // After "--": datagrams and gestures only, even when they start with '-'.
  for (size_t i = static_cast<size_t>(optind) - 1; i < args.size(); ++i) word(i);

  // --help and --version need nothing to send; any other run without a source is a usage error.
  if (!options.help && !options.version && options.sources.empty())
    throw UsageError("nothing to send: give datagrams, a gesture or -f FILE");
  return options;
}

// Runs ParseTouchDatagram on the bytes, then two checks: a parse error rejects the datagram, and a
// finger outside 1 to 5 or a letter other than B, M, E or C makes it ignored.
Verdict CheckDatagram(const std::string& datagram) {
  const std::vector<std::uint8_t> bytes(datagram.begin(), datagram.end());
  TTouchEvent event;
  try {
    event = ParseTouchDatagram(bytes);
  } catch (const EConvertError& e) {
    // The message quotes the field, which may hold control bytes: keep them off the terminal.
    return {Verdict::rejected, Printable(e.what())};
  }
  if (event.PARMAK < 1 || event.PARMAK > 5)
    return {Verdict::ignored, "finger " + std::to_string(event.PARMAK) +
                                  " (the low 8 bits of the finger number) is outside 1-5"};
  if (std::string_view("BMEC").find(event.OLAY) == std::string_view::npos)
    return {Verdict::ignored,
            "the letter " + Printable(std::string(1, event.OLAY)) + " is none of B, M, E, C"};
  // A value-initialized Verdict is returned for a datagram that passes both checks.
  return {};
}

// Removes one trailing '\r', so files with CRLF line ends send the same bytes as LF files. Blank
// lines and lines whose first non-blank byte is '#' give nothing; other lines come back whole, so
// '  B1:1,2' keeps its spaces and '  # note' is skipped.
std::optional<std::string> DatagramOfLine(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const auto first = line.find_first_not_of(" \t");
  if (first == std::string::npos || line[first] == '#') return std::nullopt;
  return line;
}

// Collects every kept line at once, until input ends or fails, by the same rules as
// DatagramOfLine; Main reads line by line instead, so it can send while standard input is still
// arriving.
std::vector<std::string> ReadDatagramLines(std::istream& in) {
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line))
    if (auto datagram = DatagramOfLine(std::move(line))) out.push_back(std::move(*datagram));
  return out;
}

// Keeps printable ASCII and writes every other byte as \xHH in capital hex; the backslash is
// escaped too, so each shown string maps back to one byte string. A tab shows as \x09 and a
// backslash as \x5C.
std::string Printable(const std::string& datagram) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : datagram) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The --help text; its option letters and long names match the getopt_long table in
// ParseCommandLine.
const char* const kUsage = R"(Usage: glidewisp-send [OPTION]... DATAGRAM|GESTURE...
       glidewisp-send [OPTION]... -f FILE

Sends touch-event datagrams to Glidewisp (UDP port 8228), as the phone app does, so that the
desktop side can be tried without a phone. Glidewisp never answers: watch the pointer.

Datagrams are sent in the order given. Each DATAGRAM argument is sent as it is, for example
B1:100,200; it needs the form LETTER FINGER:X,Y (other bytes can be sent from a file). A GESTURE
is expanded into the datagrams that make it:
  tap                 one finger down and up: a left click
  right-tap           two fingers down, finger 1 lifted first: a right click
  drag DX,DY          one finger moving by DX,DY (in moves of at most 4 units):
                      the pointer moves by DX,DY pixels
  scroll up|down [N]  two fingers moving up or down together: N wheel notches (default 1)
  three-finger-tap    three fingers down, lifted in the order 1, 2, 3: the left button
                      is pressed and stays pressed (the next tap releases it)

Options:
  -f, --file FILE   send the lines of FILE, one datagram per line ("-" reads standard input);
                    empty lines and lines starting with # are skipped, line ends are not sent
  -H, --host HOST   IPv4 address or host name to send to (default 127.0.0.1)
  -p, --port PORT   UDP port (default 8228)
  -r, --rate N      at most N datagrams per second (default 500; 0: no pause)
  -n, --dry-run     print the datagrams, one per line, instead of sending them
      --check       send nothing; report the datagrams Glidewisp would reject or ignore
  -h, --help        show this text
  -V, --version     show the version
  --                what follows is datagrams and gestures, even if it starts with -

Examples:
  glidewisp-send tap
  glidewisp-send drag 120,-40 scroll down 3
  glidewisp-send -H 192.168.1.20 B1:100,200 M1:130,200 E1:130,200
  glidewisp-send --rate 120 -f docs/examples/drag.txt

Exit status: 0 when everything was sent, 1 when sending or reading failed or --check found a
datagram that would be rejected or ignored, 2 for a wrong command line (also a word that is
neither an option, a gesture nor a datagram).
)";

}  // namespace glidewisp::send
