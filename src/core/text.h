// Text from outside the program (a file's bytes in a library's message, a
// file name) made safe to show on a terminal or in a message box: one
// line, no control character, valid UTF-8, bounded in length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvora {

// The most characters of a reason that are shown.
inline constexpr std::size_t kReasonChars = 300;

// `text` with every C0 control byte (0x00-0x1F), DEL, C1 control (U+0080
// to U+009F, in UTF-8) and byte outside a well-formed UTF-8 sequence as
// '?'; cut to at most maxChars characters, never inside a character, the
// last of them then being "…".
std::string CleanText(std::string_view text, std::size_t maxChars);

}  // namespace kelvora
