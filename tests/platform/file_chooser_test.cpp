/*
 * Puts small shell scripts in place of the desktop's file choosers and checks what RunFileChooser
 * asks them and how it reads their output, exit status and warnings. The fixture points PATH at a
 * scratch directory, so a chooser exists for a test once Program has written its script there.
 * Scripts either echo their arguments back, which turns the command line into the answer to
 * compare, or play out a choice, a cancellation or a crash. PATH is process-wide state, changed
 * before each test and put back after it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/platform.h"

namespace kelvora::platform {
namespace {

namespace fs = std::filesystem;

// Runs RunFileChooser with PATH holding only a directory of stand-in
// chooser programs.
class FileChooser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* p = std::getenv("PATH")) savedPath_ = p;
    // The process id keeps test processes running at the same time apart; clearing the directory
    // first drops scripts left under a reused id.
    dir_ = fs::temp_directory_path() / ("kelvora-chooser-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // With no system directories in PATH, an installed chooser can't be picked up, and script
    // bodies must keep to commands built into the shell, such as printf, echo and kill.
    setenv("PATH", dir_.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // A program `name` that runs the shell commands `body`.
  void Program(const std::string& name, const std::string& body) {
    const fs::path path = dir_ / name;
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it is run. Writing a name again replaces the earlier script.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }

  std::string savedPath_;
  fs::path dir_;
};

// Prints every argument on a line of its own.
constexpr const char* kEchoArguments = "printf '%s\\n' \"$@\"";

TEST_F(FileChooser, AsksZenityWithTheThreeFilters) {
  Program("zenity", kEchoArguments);
  // Were kdialog preferred, the answer would be "kdialog" instead of the argument list.
  Program("kdialog", "echo kdialog");
  EXPECT_EQ(RunFileChooser(),
            "--file-selection\n--title\nOpen object\n"
            "--file-filter\n3ds objects (*.3ds) | *.3ds\n"
            "--file-filter\nasc objects (*.asc) | *.asc\n"
            "--file-filter\nAll files (*.*) | *");
}

TEST_F(FileChooser, AsksKdialogWhenThereIsNoZenity) {
  Program("kdialog", kEchoArguments);
  EXPECT_EQ(RunFileChooser(),
            "--getopenfilename\n.\n*.3ds|3ds objects (*.3ds)\n*.asc|asc objects (*.asc)\n*|All files (*.*)");
}

TEST_F(FileChooser, OffersTheMeshExtensionsFirst) {
  Program("zenity", kEchoArguments);
  // Each extension yields a lower-case and an upper-case pattern, so "mesh.xml" gives "*.mesh.xml
  // *.MESH.XML".
  EXPECT_EQ(RunFileChooser({"3ds", "mesh.xml", "obj"}),
            "--file-selection\n--title\nOpen object\n"
            "--file-filter\nmesh files | *.3ds *.3DS *.mesh.xml *.MESH.XML *.obj *.OBJ\n"
            "--file-filter\n3ds objects (*.3ds) | *.3ds\n"
            "--file-filter\nasc objects (*.asc) | *.asc\n"
            "--file-filter\nAll files (*.*) | *");
  // Without zenity the same request falls to kdialog, whose filters put the patterns before the
  // label.
  fs::remove(dir_ / "zenity");
  Program("kdialog", kEchoArguments);
  EXPECT_EQ(RunFileChooser({"ply"}),
            "--getopenfilename\n.\n*.ply *.PLY|mesh files\n*.3ds|3ds objects (*.3ds)\n*.asc|asc objects (*.asc)\n"
            "*|All files (*.*)");
}

TEST_F(FileChooser, AnswerIsThePathWithoutItsNewline) {
  struct Case {
    const char* body;
    std::optional<std::string> answer;
  };
  // Output counts only with exit status 0 and something left once the newline is gone: a path
  // followed by exit 1 is no answer, nor is a lone newline.
  const Case cases[] = {
      {"printf '/data/my mesh.3ds\\n'", "/data/my mesh.3ds"},
      {"printf '/data/a.asc'", "/data/a.asc"},
      {"printf '/data/a.asc\\n'; exit 1", std::nullopt},  // cancelled
      {"exit 1", std::nullopt},                           // cancelled
      {"exit 0", std::nullopt},                           // nothing chosen
      {"printf '\\n'", std::nullopt},
      {"kill -9 $$", std::nullopt},
  };
  for (const Case& c : cases) {
    Program("zenity", c.body);
    EXPECT_EQ(RunFileChooser(), c.answer) << c.body;
  }
}

TEST_F(FileChooser, NoChooserIsAnError) {
  Program("zenity.sh", "exit 0");  // not the program's name
  try {
    RunFileChooser();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no file chooser found (zenity or kdialog); pass the mesh file on the command line");
  }
}

// What RunFileChooser wrote to our standard error, which goes to a file
// meanwhile.
std::string OurStderrDuring(const std::function<void()>& run) {
  std::fflush(stderr);
  std::FILE* capture = std::tmpfile();
  // Redirecting the descriptor rather than the stream also catches what a child process writes to
  // an inherited standard error.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fileno(capture), STDERR_FILENO);
  run();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // The duplicated descriptor shares its file offset with the capture, which therefore stands at
  // the end of the written text.
  std::rewind(capture);
  std::string text;
  char buffer[256];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, capture)) > 0) text.append(buffer, got);
  std::fclose(capture);
  return text;
}

TEST_F(FileChooser, ItsWarningsReachUsOnlyWhenItFails) {
  constexpr const char* kNoise = "echo 'Gtk-WARNING: no bus' >&2; echo 'dbus: failed' >&2; ";
  struct Case {
    std::string body;
    std::optional<std::string> answer;
    std::string passedOn;
  };
  // Exit 1 means cancelled and stays quiet, while exit 5 or death by a signal passes on both
  // warning lines; none of the three gives an answer.
  const Case cases[] = {
      {std::string(kNoise) + "printf '/data/a.3ds\\n'", "/data/a.3ds", ""},  // answered
      {std::string(kNoise) + "exit 1", std::nullopt, ""},                     // cancelled
      {std::string(kNoise) + "exit 5", std::nullopt, "Gtk-WARNING: no bus\ndbus: failed\n"},
      {std::string(kNoise) + "kill -9 $$", std::nullopt, "Gtk-WARNING: no bus\ndbus: failed\n"},
  };
  for (const Case& c : cases) {
    Program("zenity", c.body);
    std::optional<std::string> answer;
    EXPECT_EQ(OurStderrDuring([&] { answer = RunFileChooser(); }), c.passedOn) << c.body;
    EXPECT_EQ(answer, c.answer) << c.body;
  }
}

}  // namespace
}  // namespace kelvora::platform
