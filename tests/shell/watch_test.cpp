#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/watch.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kelvora-watch-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / "model.obj";
    Write(1);
    WatchFile(file_.string(), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A new content of a new size, so that the change shows whatever the
  // file system's clock.
  void Write(int size) { std::ofstream(file_, std::ios::binary) << std::string(static_cast<std::size_t>(size), 'v'); }

  fs::path dir_, file_;
};

TEST_F(WatchTest, ReadAgainOnlyOnceTheFileHasStoppedChanging) {
  EXPECT_FALSE(WatchedFileSettled(999));  // no look before a second has passed
  EXPECT_FALSE(WatchedFileSettled(1000));  // unchanged
  Write(2);
  EXPECT_FALSE(WatchedFileSettled(1500));  // not yet due
  EXPECT_FALSE(WatchedFileSettled(2000));  // changed: wait for it to settle
  EXPECT_TRUE(WatchedFileSettled(3000));   // as the last look found it
  EXPECT_FALSE(WatchedFileSettled(4000));  // counts as read
  EXPECT_FALSE(WatchedFileSettled(5000));
}

TEST_F(WatchTest, AFileStillBeingWrittenIsLeftAlone) {
  std::int64_t now = 1000;
  for (int size = 2; size < 8; ++size, now += 1000) {
    Write(size);
    EXPECT_FALSE(WatchedFileSettled(now)) << size;
  }
  EXPECT_TRUE(WatchedFileSettled(now));
}

TEST_F(WatchTest, AFileThatGoesAwayIsReportedOnce) {
  fs::remove(file_);
  EXPECT_FALSE(WatchedFileSettled(1000));
  EXPECT_TRUE(WatchedFileSettled(2000));
  EXPECT_FALSE(WatchedFileSettled(3000));
  Write(3);
  EXPECT_FALSE(WatchedFileSettled(4000));
  EXPECT_TRUE(WatchedFileSettled(5000));
}

TEST_F(WatchTest, LookAtFileSeesSizeAndPresence) {
  const FileSignature one = LookAtFile(file_.c_str());
  EXPECT_TRUE(one.present);
  EXPECT_EQ(one.size, 1);
  EXPECT_FALSE(LookAtFile((dir_ / "none").c_str()).present);
  EXPECT_EQ(WatchedPath(), file_.string());
}

}  // namespace
}  // namespace kelvora
