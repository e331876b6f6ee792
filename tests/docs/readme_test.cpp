// The front page and its pages stay true to the program: every link leads
// to a file of the checkout, every key the front page offers is one the
// help panel lists, and the picture of the window is what the program
// draws today (scripts/docs-screenshot.sh draws it again).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/overlay.h"
#include "shell/run_binary.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = fs::path(KELVORA_DATA_DIR).parent_path();

std::vector<fs::path> Pages() {
  std::vector<fs::path> pages = {kRoot / "README.md"};
  for (const auto& entry : fs::directory_iterator(kRoot / "docs"))
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  return pages;
}

// The targets of the page's Markdown links, "[text](target)", without
// any "#anchor".
std::vector<std::string> LinkTargets(const std::string& text) {
  std::vector<std::string> targets;
  for (std::size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
    const std::size_t end = text.find_first_of(")# \n", at + 2);
    if (end != std::string::npos && end > at + 2) targets.push_back(text.substr(at + 2, end - at - 2));
  }
  return targets;
}

TEST(Docs, EveryLinkLeadsToAFileOfTheCheckout) {
  int links = 0;
  for (const fs::path& page : Pages()) {
    for (const std::string& target : LinkTargets(testing::ReadText(page))) {
      if (target.find("://") != std::string::npos) continue;
      ++links;
      EXPECT_TRUE(fs::exists(page.parent_path() / target)) << page.filename() << " links to " << target;
    }
  }
  EXPECT_GE(links, 6);
}

TEST(Docs, TheFrontPagesKeysAreTheHelpPanels) {
  const std::string readme = testing::ReadText(kRoot / "README.md");
  // The first cell of each row of the front page's key table.
  const std::size_t table = readme.find("| key |");
  ASSERT_NE(table, std::string::npos);
  int keys = 0;
  for (std::size_t line = readme.find('\n', table) + 1; readme.compare(line, 2, "| ") == 0 || readme.compare(line, 2, "|-") == 0;
       line = readme.find('\n', line) + 1) {
    if (readme.compare(line, 2, "|-") == 0) continue;
    const std::string key = readme.substr(line + 2, readme.find(" |", line + 2) - line - 2);
    ++keys;
    bool listed = false;
    for (const char* help : kKeyHelp) listed = listed || std::string(help).rfind(key + " ", 0) == 0;
    EXPECT_TRUE(listed) << "the front page offers " << key << ", which the help panel does not list";
  }
  EXPECT_EQ(keys, 7);
}

TEST(Docs, ThePictureOfTheWindowIsTodays) {
  if (!KELVORA_DESKTOP) GTEST_SKIP() << "this build draws no text into the window";
  const fs::path dir = testing::ScratchDir("docs-picture");
  const std::string command = "bash " + (kRoot / "scripts" / "docs-screenshot.sh").string() + " " + KELVORA_BINARY +
                              " " + (dir / "window.png").string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_TRUE(testing::ReadText(dir / "window.png") == testing::ReadText(kRoot / "docs" / "window.png"))
      << "docs/window.png is out of date: scripts/docs-screenshot.sh draws it again";
}

}  // namespace
}  // namespace kelvora
