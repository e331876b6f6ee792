#include "core/text.h"

#include <cstdint>

namespace kelvora {

namespace {

constexpr char kEllipsis[] = "\xE2\x80\xA6";

// The length of the well-formed UTF-8 sequence at the start of `text` (no
// overlong forms, surrogates or code points above U+10FFFF), or 0.
std::size_t SequenceLength(std::string_view text) {
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = at(0);
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  return length;
}

}  // namespace

std::string CleanText(std::string_view text, std::size_t maxChars) {
  std::string out;
  out.reserve(text.size());
  std::size_t chars = 0;
  std::size_t keep = 0;  // the bytes of the first maxChars - 1 characters
  for (std::size_t i = 0; i < text.size();) {
    if (chars + 1 == maxChars) keep = out.size();
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte < 0x80) {
      out += byte < 0x20 || byte == 0x7F ? '?' : text[i];
      ++i;
    } else if (const std::size_t length = SequenceLength(text.substr(i)); length == 0) {
      out += '?';
      ++i;
    } else {
      // U+0080 to U+009F are C2 80 to C2 9F.
      const bool c1 = byte == 0xC2 && static_cast<std::uint8_t>(text[i + 1]) <= 0x9F;
      if (c1) out += '?';
      else out.append(text.substr(i, length));
      i += length;
    }
    ++chars;
  }
  if (chars <= maxChars) return out;
  if (maxChars == 0) return {};
  out.resize(keep);
  return out + kEllipsis;
}

}  // namespace kelvora
