// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/sendgestures.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace glidewisp::send {

namespace {

std::string Datagram(char letter, int finger, std::int64_t x, std::int64_t y) {
  return letter + std::to_string(finger) + ":" + std::to_string(x) + "," + std::to_string(y);
}

// Fingers 1 to `count` touching down at their places, in order.
void TouchDown(std::vector<std::string>& out, int count) {
  for (int f = 1; f <= count; ++f) out.push_back(Datagram('B', f, kFingerX[f - 1], kFingerY));
}

void LiftUp(std::vector<std::string>& out, int count, std::int64_t y = kFingerY) {
  for (int f = 1; f <= count; ++f) out.push_back(Datagram('E', f, kFingerX[f - 1], y));
}

// A whole decimal number with an optional sign, within [min, max].
std::optional<std::int64_t> Whole(std::string_view text, std::int64_t min, std::int64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  if (value < min || value > max) return {};
  return value;
}

constexpr std::int64_t kMaxDrag = 100000;
constexpr int kMaxNotches = 10000;
constexpr int kMaxRate = 1000000;

bool IsGesture(std::string_view word) {
  return word == "tap" || word == "right-tap" || word == "drag" || word == "scroll" ||
         word == "three-finger-tap";
}

// Expands the gesture named by args[i], taking its arguments; leaves i on the last word used.
std::vector<std::string> ExpandGesture(std::span<const std::string> args, size_t& i) {
  const std::string& name = args[i];
  if (name == "tap") return Tap();
  if (name == "right-tap") return RightTap();
  if (name == "three-finger-tap") return ThreeFingerTap();
  if (name == "drag") {
    if (i + 1 >= args.size()) throw UsageError("drag needs its displacement: drag DX,DY");
    const std::string& offset = args[++i];
    const auto comma = offset.find(',');
    const auto limit = std::to_string(kMaxDrag);
    if (comma == std::string::npos)
      throw UsageError("drag DX,DY: '" + offset + "' is not two numbers joined by a comma");
    const auto dx = Whole(std::string_view(offset).substr(0, comma), -kMaxDrag, kMaxDrag);
    const auto dy = Whole(std::string_view(offset).substr(comma + 1), -kMaxDrag, kMaxDrag);
    if (!dx || !dy)
      throw UsageError("drag DX,DY: '" + offset + "' needs two whole numbers from -" + limit +
                       " to " + limit);
    return Drag(static_cast<std::int32_t>(*dx), static_cast<std::int32_t>(*dy));
  }
  // scroll up|down [N]
  if (i + 1 >= args.size() || (args[i + 1] != "up" && args[i + 1] != "down"))
    throw UsageError("scroll needs a direction: scroll up|down [N]");
  const auto direction = args[++i] == "up" ? ScrollDirection::up : ScrollDirection::down;
  int notches = 1;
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

std::vector<std::string> Tap() {
  std::vector<std::string> out;
  TouchDown(out, 1);
  LiftUp(out, 1);
  return out;
}

std::vector<std::string> RightTap() {
  std::vector<std::string> out;
  TouchDown(out, 2);
  LiftUp(out, 2);
  return out;
}

std::vector<std::string> Drag(std::int32_t dx, std::int32_t dy) {
  const std::int64_t absX = std::abs(static_cast<std::int64_t>(dx));
  const std::int64_t absY = std::abs(static_cast<std::int64_t>(dy));
  // At least one move: a touch lifted without a move in between would be a tap.
  const std::int64_t steps = std::max<std::int64_t>(
      {1, (absX + kDragStep - 1) / kDragStep, (absY + kDragStep - 1) / kDragStep});
  std::vector<std::string> out;
  TouchDown(out, 1);
  std::int64_t x = kFingerX[0], y = kFingerY;
  for (std::int64_t i = 1; i <= steps; ++i) {
    x = kFingerX[0] + dx * i / steps;
    y = kFingerY + dy * i / steps;
    out.push_back(Datagram('M', 1, x, y));
  }
  out.push_back(Datagram('E', 1, x, y));
  return out;
}

std::vector<std::string> Scroll(ScrollDirection direction, int notches) {
  const std::int64_t step = direction == ScrollDirection::up ? -kScrollStep : kScrollStep;
  std::vector<std::string> out;
  TouchDown(out, 2);
  std::int64_t y = kFingerY;
  // Each move of finger 1 is one notch while finger 2 is on the surface; finger 2 moves along
  // as a real hand's would.
  for (int i = 1; i <= notches; ++i) {
    y = kFingerY + step * i;
    out.push_back(Datagram('M', 1, kFingerX[0], y));
    out.push_back(Datagram('M', 2, kFingerX[1], y));
  }
  LiftUp(out, 2, y);
  return out;
}

std::vector<std::string> ThreeFingerTap() {
  std::vector<std::string> out;
  TouchDown(out, 3);
  LiftUp(out, 3);
  return out;
}

Options ParseCommandLine(std::span<const std::string> args) {
  Options options;
  bool optionsEnded = false;
  // The value of an option given as "--name value" or "--name=value".
  auto value = [&](size_t& i, std::string_view name) -> std::string {
    const std::string& arg = args[i];
    if (arg.size() > name.size() && arg[name.size()] == '=') return arg.substr(name.size() + 1);
    if (i + 1 >= args.size()) throw UsageError(std::string(name) + " needs a value");
    return args[++i];
  };
  auto is = [](const std::string& arg, std::string_view shortName, std::string_view longName) {
    return arg == shortName || arg == longName ||
           (arg.size() > longName.size() && arg.starts_with(longName) &&
            arg[longName.size()] == '=');
  };
  auto literal = [&](std::string datagram) {
    if (options.sources.empty() || options.sources.back().file) options.sources.emplace_back();
    options.sources.back().datagrams.push_back(std::move(datagram));
  };

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      if (IsGesture(arg)) {
        for (auto& datagram : ExpandGesture(args, i)) literal(std::move(datagram));
      } else {
        literal(arg);
      }
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "-n" || arg == "--dry-run") {
      options.dryRun = true;
    } else if (arg == "--check") {
      options.check = true;
    } else if (is(arg, "-f", "--file")) {
      options.sources.push_back({{}, value(i, "--file")});
    } else if (is(arg, "-H", "--host")) {
      options.host = value(i, "--host");
      if (options.host.empty()) throw UsageError("--host needs a host name or IPv4 address");
    } else if (is(arg, "-p", "--port")) {
      const std::string port = value(i, "--port");
      const auto n = Whole(port, 1, 65535);
      if (!n) throw UsageError("--port: '" + port + "' is not a port number from 1 to 65535");
      options.port = static_cast<std::uint16_t>(*n);
    } else if (is(arg, "-r", "--rate")) {
      const std::string rate = value(i, "--rate");
      const auto n = Whole(rate, 0, kMaxRate);
      if (!n)
        throw UsageError("--rate: '" + rate +
                         "' is not a whole number of datagrams per second from 0 to " +
                         std::to_string(kMaxRate));
      options.rate = static_cast<int>(*n);
    } else {
      throw UsageError("unknown option '" + arg + "'");
    }
  }
  if (!options.help && options.sources.empty())
    throw UsageError("nothing to send: give datagrams, a gesture or -f FILE");
  return options;
}

std::optional<std::string> DatagramOfLine(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const auto first = line.find_first_not_of(" \t");
  if (first == std::string::npos || line[first] == '#') return std::nullopt;
  return line;
}

std::vector<std::string> ReadDatagramLines(std::istream& in) {
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line))
    if (auto datagram = DatagramOfLine(std::move(line))) out.push_back(std::move(*datagram));
  return out;
}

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

const char* const kUsage = R"(Usage: glidewisp-send [OPTION]... DATAGRAM|GESTURE...
       glidewisp-send [OPTION]... -f FILE

Sends touch-event datagrams to Glidewisp (UDP port 8228), as the phone app does, so that the
desktop side can be tried without a phone. Glidewisp never answers: watch the pointer.

Datagrams are sent in the order given. Each DATAGRAM argument is sent as it is, for example
B1:100,200. A GESTURE is expanded into the datagrams that make it:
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
      --check       send nothing; report the datagrams Glidewisp would reject
  -h, --help        show this text
  --                what follows is datagrams and gestures, even if it starts with -

Examples:
  glidewisp-send tap
  glidewisp-send drag 120,-40 scroll down 3
  glidewisp-send -H 192.168.1.20 B1:100,200 M1:130,200 E1:130,200
  glidewisp-send --rate 120 -f docs/examples/drag.txt

Exit status: 0 when everything was sent, 1 when sending or reading failed or --check found a
rejected datagram, 2 for a wrong command line.
)";

}  // namespace glidewisp::send
