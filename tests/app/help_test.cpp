// The command line's help, through the real binary.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <utility>

#include "platform/headless_platform.h"
#include "shell/run_binary.h"

namespace kelvora {
namespace {

using testing::RunKelvora;
using testing::ScratchDir;

// The help names every script item the parser takes and none of the
// parser's own notes; each option sits under the heading of its run.
TEST(Help, NamesEveryScriptItemInPlainWords) {
  const auto dir = ScratchDir("help-plain");
  const auto help = RunKelvora({"--help"}, dir, {.captureStdout = true});
  ASSERT_EQ(help.status, 0);
  // Relies on --script being described before --screenshot, with neither named earlier in the
  // help. A missing --script gives npos and fails the check below.
  const std::size_t begin = help.out.find("--script"), end = help.out.find("--screenshot");
  ASSERT_LT(begin, end);
  const std::string script = help.out.substr(begin, end - begin);
  const char* const items[] = {"Space", "Tab", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F11", "F12",
                               "H", "P", "R", "V", "Z", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "KP_Add",
                               "KP_Subtract", "Escape", "Shift+KEY", "key:0xNN", "down:X:Y", "move:X:Y", "up:X:Y",
                               "wheel:N", "open:PATH", "close", "wait", "wait:N"};
  for (const char* item : items) {
    // Whole words of the --script text, each one the parser takes.
    const std::string word = item;
    bool found = false;
    // Keeps searching past partial hits: F1 is also found inside F11, where the next character is
    // no edge, so the search resumes one character further on.
    for (std::size_t at = script.find(word); at != std::string::npos && !found; at = script.find(word, at + 1)) {
      const auto edge = [](char c) { return c == ' ' || c == '\n' || c == ',' || c == '('; };
      // Reading at - 1 stays in range because the text starts with "--script" and no item starts
      // with a dash. A full stop or closing bracket is no edge, so an item followed by one does
      // not count.
      found = edge(script[at - 1]) && (at + word.size() == script.size() || edge(script[at + word.size()]));
    }
    EXPECT_TRUE(found) << item;
    std::string sample = word;
    // Turns the help's placeholders into values the parser can read: down:X:Y becomes down:5:6 and
    // wheel:N becomes wheel:2. The match is case-sensitive, so KEY changes Shift+KEY but leaves
    // key:0xNN to the next pair.
    for (const auto& [from, to] : {std::pair{"KEY", "Space"}, {"0xNN", "0x41"}, {"X:Y", "5:6"}, {":N", ":2"},
                                   {"PATH", "a.asc"}}) {
      if (const auto at = sample.find(from); at != std::string::npos) sample.replace(at, std::strlen(from), to);
    }
    std::string error;
    EXPECT_TRUE(platform::ParseScript(sample, error)) << sample << ": " << error;
  }
  // These are plain substring searches over the whole help, so even a capitalised word containing
  // INT would fail.
  for (const char* note : {"Excludes:", "Needs:", "in [", "TEXT", "INT"})
    EXPECT_EQ(help.out.find(note), std::string::npos) << note;
  for (const char* heading : {"\nGeneral:\n", "\nMesh:\n", "\nHeadless run (kelvora --headless MESH):\n",
                              "\nBench (kelvora --bench [MESH]; --frames and --threads too):\n",
                              "\nWindow (kelvora [MESH]) and every run:\n",
                              "\nContact sheet (kelvora --contact-sheet PNG [MESH]):\n",
                              "\nImage diff (kelvora --diff A B):\n"})
    EXPECT_NE(help.out.find(heading), std::string::npos) << heading;
  std::istringstream lines(help.out);
  // The limit counts bytes, so a character outside ASCII takes up more than one of the 100.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 100u) << line;
}

}  // namespace
}  // namespace kelvora
