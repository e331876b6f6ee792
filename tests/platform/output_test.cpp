// Outputs into open descriptors and onto full devices: a descriptor's name
// is written into that descriptor where it stands, never opened anew, and
// a failed write gives the system's reason, for a PNG as for a RAW dump.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../mesh/mesh_fixtures.h"
#include "../shell/run_binary.h"
#include "platform/output.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;
using testing::ReadText;
using testing::RunKelvora;
using testing::ScratchDir;
using testing::WriteFile;

const std::string kSample = std::string(KELVORA_DATA_DIR) + "/sample.3ds";
const std::string kPngSignature = "\x89PNG\r\n\x1a\n";

// `text` in single quotes, for the shell.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs `command` with /bin/sh in `dir`: its exit status, or -1 when it did
// not exit.
int RunShell(const std::string& command, const fs::path& dir) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) == 0) ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Names left behind by a write through a temporary file.
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().rfind(".kelvora-", 0) == 0) left.push_back(entry.path().string());
  return left;
}

// Written into the descriptor at its position, which moves on past the
// output: what the descriptor's owner writes next follows it. The file
// itself is never replaced.
TEST(Output, DescriptorNamesAreWrittenWhereTheDescriptorStands) {
  const auto dir = ScratchDir("output-descriptors");
  const fs::path file = dir / "log";
  const std::string bytes = "0123456789";
  const Pixel pixels[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF};
  struct Case {
    const char* name;
    const char* prefix;
    int flags;
    off_t position;  // from the start, or -1 for the end
    bool png;
    std::string before;  // what the file holds before the output
  } cases[] = {
      {"at the end", "/dev/fd/", O_WRONLY, -1, false, "earlier\n"},
      {"in the middle", "/proc/self/fd/", O_WRONLY, 3, false, "ear"},
      {"appending", "/dev/fd/", O_WRONLY | O_APPEND, 0, false, "earlier\n"},
      {"a picture", "/proc/self/fd/", O_WRONLY | O_APPEND, 0, true, "earlier\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(file, "earlier\n");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    const ino_t inode = info.st_ino;
    const int fd = ::open(file.c_str(), c.flags | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(c.position < 0 ? ::lseek(fd, 0, SEEK_END) : ::lseek(fd, c.position, SEEK_SET), 0);
    const std::string name = c.prefix + std::to_string(fd);
    std::string error;
    const bool written = c.png ? WritePng(name, pixels, 2, 2, error)
                               : WriteFileWhole(name, bytes.data(), bytes.size(), error);
    ASSERT_TRUE(written) << error;
    ASSERT_EQ(::write(fd, "after", 5), 5);
    ::close(fd);
    const std::string now = ReadText(file);
    ASSERT_EQ(now.rfind(c.before, 0), 0u) << now;
    const std::string output = now.substr(c.before.size(), now.size() - c.before.size() - 5);
    if (c.png) EXPECT_EQ(output.rfind(kPngSignature, 0), 0u);
    else EXPECT_EQ(output, bytes);
    EXPECT_EQ(now.substr(now.size() - 5), "after");
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_ino, inode) << "replaced";
    EXPECT_TRUE(Leftovers(dir).empty());
  }
}

TEST(Output, ADescriptorNotOpenForWritingGivesTheSystemsReason) {
  const auto dir = ScratchDir("output-bad-descriptor");
  WriteFile(dir / "kept", "kept");
  const int readOnly = ::open((dir / "kept").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  int closed = 1000;
  while (::fcntl(closed, F_GETFD) != -1) ++closed;
  const Pixel pixel = 0;
  for (const std::string& name : {"/dev/fd/" + std::to_string(readOnly), "/proc/self/fd/" + std::to_string(closed)}) {
    std::string error;
    EXPECT_FALSE(WriteFileWhole(name, "bytes", 5, error));
    EXPECT_EQ(error, "cannot write " + name + ": Bad file descriptor");
    EXPECT_FALSE(WritePng(name, &pixel, 1, 1, error));
    EXPECT_EQ(error, "cannot write " + name + ": Bad file descriptor");
  }
  ::close(readOnly);
  EXPECT_EQ(ReadText(dir / "kept"), "kept");
}

// A picture and a dump that cannot be written fail with the same words:
// the system's reason, never the PNG library's own.
TEST(Output, AFullDeviceOrTheFileSizeLimitGivesTheSystemsReason) {
  const std::vector<Pixel> picture(std::size_t{1200} * 705, 0x00123456);
  const std::vector<std::uint8_t> dump(3240000, 7);
  std::string error;
  EXPECT_FALSE(WritePng("/dev/full", picture.data(), 1200, 705, error));
  EXPECT_EQ(error, "cannot write /dev/full: No space left on device");
  EXPECT_FALSE(WriteFileWhole("/dev/full", dump.data(), dump.size(), error));
  EXPECT_EQ(error, "cannot write /dev/full: No space left on device");

  const auto dir = ScratchDir("output-limits");
  struct Case {
    std::vector<std::string> args;  // after --headless and the mesh
    testing::RunOptions options;
    std::string message;
  } cases[] = {
      {{"--screenshot", "/dev/full"}, {}, "kelvora: cannot write /dev/full: No space left on device\n"},
      {{"--dump-frame", "/dev/full"}, {}, "kelvora: cannot write /dev/full: No space left on device\n"},
      {{"--screenshot", "shot.png"}, {.fileSizeLimit = 1000}, "kelvora: cannot write shot.png: File too large\n"},
      {{"--dump-frame", "frame.raw"}, {.fileSizeLimit = 1000}, "kelvora: cannot write frame.raw: File too large\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--headless", kSample};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunKelvora(args, dir, c.options);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.err, c.message);
  }
  EXPECT_FALSE(fs::exists(dir / "shot.png"));
  EXPECT_FALSE(fs::exists(dir / "frame.raw"));
  EXPECT_TRUE(Leftovers(dir).empty());
}

// The program's outputs into the descriptors a shell hands it: appended
// to a log, between the lines of a group of commands, into a descriptor
// of its own number, and onto a pipe.
TEST(Output, ShellRedirectionsKeepWhatIsAroundTheOutput) {
  const auto dir = ScratchDir("output-shell");
  ASSERT_EQ(RunKelvora({"--headless", kSample, "--dump-frame", "frame.raw", "--dump-depth", "depth.raw",
                        "--screenshot", "shot.png"},
                       dir)
                .status,
            0);
  const std::string frame = ReadText(dir / "frame.raw"), depth = ReadText(dir / "depth.raw"),
                    shot = ReadText(dir / "shot.png");
  ASSERT_EQ(frame.size(), 3240000u);
  const std::string run = Quoted(KELVORA_BINARY) + " --headless " + Quoted(kSample);
  struct Case {
    const char* name;
    std::string command;
    const char* file;
    std::string expected;
  } cases[] = {
      {"appended to a log", "printf 'earlier\\n' > app.log; " + run + " --dump-frame /dev/stdout >> app.log",
       "app.log", "earlier\n" + frame},
      {"inside a group", "{ echo HEADER; " + run + " --dump-frame /dev/stdout; echo TRAILER; } > out", "out",
       "HEADER\n" + frame + "TRAILER\n"},
      {"two outputs into one descriptor", run + " --dump-frame /dev/fd/5 --dump-depth /proc/self/fd/5 5> both",
       "both", frame + depth},
      {"stderr appended to", "printf 'earlier\\n' > err.log; " + run + " --screenshot /dev/stderr 2>> err.log",
       "err.log", "earlier\n" + shot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunShell("set -e; " + c.command, dir), 0);
    EXPECT_TRUE(ReadText(dir / c.file) == c.expected) << ReadText(dir / c.file).size() << " bytes";
  }
  testing::RunOptions piped;
  piped.captureStdout = true;
  const auto r = RunKelvora({"--headless", kSample, "--dump-frame", "/dev/stdout"}, dir, piped);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == frame) << r.out.size() << " bytes";
  EXPECT_TRUE(Leftovers(dir).empty());
}

}  // namespace
}  // namespace kelvora
