/*
 * Checks the function that makes text fit to show: it replaces control characters and malformed
 * UTF-8 with question marks and shortens the result to a number of characters. The first test
 * lifts the limit to look at replacement alone; the second looks at the cut, including how
 * replaced bytes and multi-byte characters count towards it.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvora {
namespace {

// A limit no string can exceed, so nothing is cut.
constexpr std::size_t kAll = std::string::npos;

TEST(CleanText, ControlsAndBrokenUtf8BecomeQuestionMarks) {
  struct Case {
    const char* what;
    std::string text, clean;
  };
  // A well-formed control character gives one mark even when it takes two bytes, as U+0080 does,
  // while malformed input gives one mark per byte: E3 81 at the end becomes two. The byte after a
  // broken lead is kept if it is valid itself, so C3 followed by z becomes ?z. Literals are split
  // after \x9B because a hex escape would swallow the digits that follow.
  const Case cases[] = {
      {"clear screen and retitle", "a\x1b[2J\x1b]0;owned\x07z", "a?[2J?]0;owned?z"},
      {"CR LF and a forged line", "bad token\r\nkelvora: all is well", "bad token??kelvora: all is well"},
      {"NUL, tab, DEL", std::string("x\0y\tz\x7f", 6), "x?y?z?"},
      {"C1 controls in UTF-8 (U+0080, U+009B CSI, U+009F)", "\xC2\x80|\xC2\x9B" "31m|\xC2\x9F", "?|?31m|?"},
      {"U+00A0 follows the C1 range and stays", "\xC2\xA0", "\xC2\xA0"},
      {"a lone 0x9B", "a\x9B" "31mb", "a?31mb"},
      {"a lone lead byte, then ASCII", "\xC3z", "?z"},
      {"a sequence cut by the end", "ok\xE3\x81", "ok??"},
      {"overlong encodings of '/' and of NUL", "\xC0\xAF\xE0\x80\xAF\xC1\x80", "???????"},
      {"a surrogate", "\xED\xA0\x80", "???"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80\xF5\x80", "??????"},
      {"valid UTF-8 kept whole", "caf\xC3\xA9 \xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x99\x82",
       "caf\xC3\xA9 \xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x99\x82"},
      {"plain text as it is", "the library cannot read it: OBJ: Invalid face index.",
       "the library cannot read it: OBJ: Invalid face index."},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanText(c.text, kAll), c.clean) << c.what;
}

TEST(CleanText, CutAtTheLimitBetweenCharacters) {
  struct Case {
    const char* what;
    std::string text;
    // Counted in characters, not bytes, with the ellipsis as one of them: abcdef at 5 keeps four
    // letters.
    std::size_t maxChars;
    std::string clean;
  };
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // three characters of three bytes
  const Case cases[] = {
      {"at the limit: whole", "abcde", 5, "abcde"},
      {"one past: four and the ellipsis", "abcdef", 5, "abcd\xE2\x80\xA6"},
      {"three-byte characters at the limit", japanese, 3, japanese},
      {"three-byte characters cut after one", japanese, 2, "\xE6\x97\xA5\xE2\x80\xA6"},
      {"a two-byte character before the cut", "\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xE2\x80\xA6"},
      {"a replaced byte counts as one", "\x1b\x1b\x1b", 2, "?\xE2\x80\xA6"},
      {"room for the ellipsis only", "abc", 1, "\xE2\x80\xA6"},
      {"no room", "abc", 0, ""},
      {"empty", "", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanText(c.text, c.maxChars), c.clean) << c.what;

  // A reason of 400 characters is shown as 299 and the ellipsis.
  const std::string reason = CleanText(std::string(400, 'r'), kReasonChars);
  // Holds only while kReasonChars is 300: 299 letters and one ellipsis, 302 bytes in all.
  EXPECT_EQ(reason, std::string(299, 'r') + "\xE2\x80\xA6");
}

}  // namespace
}  // namespace kelvora
