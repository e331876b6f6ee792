// The front page and its pages stay true to the program: every link leads
// to a file of the checkout, every key the front page offers is one the
// help panel lists, and the picture of the window is what the program
// draws today (scripts/docs-screenshot.sh draws it again).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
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

TEST(Docs, EveryLinkLeadsToAFileOfTheCheckout) {
  const std::regex link(R"(\]\(([^)#\s]+)(#[^)]*)?\))");
  int links = 0;
  for (const fs::path& page : Pages()) {
    const std::string text = testing::ReadText(page);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it) {
      const std::string target = (*it)[1];
      if (target.find("://") != std::string::npos) continue;
      ++links;
      EXPECT_TRUE(fs::exists(page.parent_path() / target)) << page.filename() << " links to " << target;
    }
  }
  EXPECT_GE(links, 6);
}

TEST(Docs, TheFrontPagesKeysAreTheHelpPanels) {
  const std::string readme = testing::ReadText(kRoot / "README.md");
  const std::regex row(R"(\n\| ([^|]+?) \| [^|\n]+ \|)");
  int keys = 0;
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), row); it != std::sregex_iterator(); ++it) {
    const std::string key = (*it)[1];
    if (key == "key" || key.find("---") != std::string::npos) continue;
    ++keys;
    bool listed = false;
    for (const char* line : kKeyHelp) listed = listed || std::string(line).rfind(key + " ", 0) == 0;
    EXPECT_TRUE(listed) << "the front page offers " << key << ", which the help panel does not list";
  }
  EXPECT_EQ(keys, 5);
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
