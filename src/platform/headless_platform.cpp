/*
 * Turns a comma-separated script into messages and pauses, then plays them back in place of a
 * user. ParseScript cuts the text at the commas and ParseItem turns each piece into a message or a
 * pass count; one bad piece rejects the whole script. PeekMessage then walks the parsed list,
 * moving messages onto the queue that GetMessage empties. Once the list is used up and enough
 * passes have gone by, it posts the quit message itself.
 */
#include "platform/headless_platform.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace kelvora::platform {
namespace {

struct NamedKey {
  std::string_view name;
  std::uint32_t code;
};

// Names match exactly, including case. Comma is spelled out because a bare "," would split the
// script.
constexpr NamedKey kNamedKeys[] = {
    {"Space", key::kSpace}, {"Tab", key::kTab},       {"F1", key::kF1},
    {"F2", key::kF2},       {"F3", key::kF3},         {"F4", key::kF4},
    {"F5", key::kF5},       {"F6", key::kF6},         {"F7", key::kF7},
    {"F8", key::kF8},       {"F9", key::kF9},         {"F11", key::kF11},
    {"F12", key::kF12},     {"H", key::kH},           {"P", key::kP},
    {"G", key::kG},
    {"Z", key::kZ},         {"R", key::kR},           {"V", key::kV},
    {"C", key::kC},         {"O", key::kO},           {"[", key::kBracketLeft},
    {"]", key::kBracketRight}, {"Comma", key::kComma}, {"Period", key::kPeriod},
    {"0", key::kDigit0},     {"1", key::kDigit0 + 1}, {"2", key::kDigit0 + 2},
    {"3", key::kDigit0 + 3}, {"4", key::kDigit0 + 4}, {"5", key::kDigit0 + 5},
    {"6", key::kDigit0 + 6}, {"7", key::kDigit0 + 7}, {"8", key::kDigit0 + 8},
    {"9", key::kDigit0 + 9},
    {"KP_Add", key::kKeypadAdd}, {"KP_Subtract", key::kKeypadSubtract},
    {"Escape", key::kEscape},
};

// A key name after this holds Shift down with it: Shift+Space.
constexpr std::string_view kShiftPrefix = "Shift+";

// Parses a whole decimal (or, with `hex`, 0x-prefixed) number.
bool ParseInt(std::string_view text, long& value, bool hex = false) {
  int base = 10;
  if (hex) {
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  // Both tests are needed: overflow sets ec, while "12a" parses as 12 and only leaves ptr short of
  // the end.
  return ec == std::errc() && ptr == end;
}

// Key names are tried first, so a bare "5" is a key press. On failure `out` is left untouched and
// `why` holds the reason.
bool ParseItem(std::string_view item, ScriptItem& out, std::string& why) {
  const bool shift = item.starts_with(kShiftPrefix);
  const std::string_view keyName = shift ? item.substr(kShiftPrefix.size()) : item;
  for (const NamedKey& k : kNamedKeys) {
    if (keyName == k.name) {
      out.message = Message{kMsgKeyDown, k.code, shift ? key::kShiftHeld : 0};
      return true;
    }
  }
  if (shift) {
    // A left press with Shift held: Shift+down:X:Y.
    if (keyName.starts_with("down:") && ParseItem(keyName, out, why)) {
      // A press already uses lParam for its position, so Shift goes into wParam: Shift+down:10:20
      // gives wParam 1 and lParam 0x0014000A.
      out.message->wParam = key::kShiftHeld;
      return true;
    }
    // Keeps the more exact reason that a malformed down:X:Y has already set.
    if (why.empty()) why = "Shift+ needs a key name or down:X:Y";
    return false;
  }
  if (item == "close") {
    out.message = Message{kMsgDestroy, 0, 0};
    return true;
  }
  if (item == "wait") {
    out.waitPasses = 1;
    return true;
  }
  // Splits at the first colon only, so a path after open: may hold further colons.
  const std::size_t colon = item.find(':');
  if (colon == std::string_view::npos) {
    why = "unknown item";
    return false;
  }
  const std::string_view head = item.substr(0, colon);
  const std::string_view rest = item.substr(colon + 1);
  if (head == "open") {
    if (rest.empty()) {
      why = "open needs a file path";
      return false;
    }
    out.message = Message{kMsgDropFile, 0, 0, std::string(rest)};
    return true;
  }
  long value = 0;
  if (head == "wait") {
    if (!ParseInt(rest, value) || value < 1 || value > 100000000) {
      why = "wait needs a pass count from 1 to 100000000";
      return false;
    }
    out.waitPasses = static_cast<int>(value);
    return true;
  }
  if (head == "key") {
    // The lower bound matters: a minus sign is accepted after the prefix, so 0x-1 arrives here as
    // -1.
    if (!ParseInt(rest, value, true) || value < 0 || value > 0xFF) {
      why = "key needs a code 0x00 to 0xFF";
      return false;
    }
    out.message = Message{kMsgKeyDown, static_cast<std::uint32_t>(value), 0};
    return true;
  }
  if (head == "wheel") {
    if (!ParseInt(rest, value) || value < -100 || value > 100 || value == 0) {
      why = "wheel needs notches from -100 to 100, not 0";
      return false;
    }
    // Negative notches travel as two's complement: -3 becomes 0xFFFFFFFD.
    out.message = Message{kMsgMouseWheel, static_cast<std::uint32_t>(static_cast<std::int32_t>(value)), 0};
    return true;
  }
  std::uint32_t message = 0;
  if (head == "down") message = kMsgLeftButtonDown;
  else if (head == "move") message = kMsgMouseMove;
  else if (head == "up") message = kMsgLeftButtonUp;
  else {
    why = "unknown item";
    return false;
  }
  const std::size_t colon2 = rest.find(':');
  long x = 0, y = 0;
  // The limits are those of a signed 16-bit value, so MouseX and MouseY give back the same
  // numbers. A third part, as in 1:2:3, fails because "2:3" is not a whole number.
  if (colon2 == std::string_view::npos || !ParseInt(rest.substr(0, colon2), x) ||
      !ParseInt(rest.substr(colon2 + 1), y) || x < -32768 || x > 32767 || y < -32768 || y > 32767) {
    why = "mouse items need X:Y, each -32768 to 32767";
    return false;
  }
  out.message = Message{message, 0, MakeMouseParam(static_cast<int>(x), static_cast<int>(y))};
  return true;
}

}  // namespace

std::optional<std::vector<ScriptItem>> ParseScript(std::string_view text, std::string& error) {
  std::vector<ScriptItem> items;
  // Empty text is a valid script with no items, but an empty item, as in "Tab,,F1" or after a
  // trailing comma, is an error.
  if (text.empty()) return items;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    ScriptItem parsed;
    std::string why;
    if (!ParseItem(item, parsed, why)) {
      error = "bad script item \"" + std::string(item) + "\": " + why;
      return std::nullopt;
    }
    items.push_back(parsed);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

HeadlessPlatform::HeadlessPlatform(std::vector<ScriptItem> script, int frames, bool sleep)
    : script_(std::move(script)), frames_(frames), sleep_(sleep) {}

// Called once per loop pass, after that pass's frame is drawn: frame k sees
// the effect of the first k script items.
bool HeadlessPlatform::PeekMessage() {
  ++passes_;
  // A message still queued holds the script back, though the pass is counted.
  if (!queue_.empty()) return true;
  if (waitLeft_ > 0) {
    --waitLeft_;
    return false;
  }
  if (next_ < script_.size()) {
    const ScriptItem& item = script_[next_++];
    if (item.message) {
      queue_.push_back(*item.message);
      return true;
    }
    // This pass is the first of the wait: wait:3 leaves 2, so three passes in a row bring no
    // message.
    waitLeft_ = item.waitPasses - 1;
    return false;
  }
  // Reached only with the script used up, so a long script outlasts `frames_`. With no script and
  // 5 frames, the fifth call posts the quit.
  if (passes_ >= frames_) {
    PostQuitMessage(0);
    return true;
  }
  return false;
}

void HeadlessPlatform::Sleep(int milliseconds) {
  if (sleep_) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void HeadlessPlatform::ShowMessageBox(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
}

std::optional<std::string> HeadlessPlatform::ChooseObjectFile(const std::vector<std::string>&) {
  // Throws because nullopt would mean that the user cancelled.
  throw std::runtime_error("a headless run needs the mesh file on the command line");
}

}  // namespace kelvora::platform
