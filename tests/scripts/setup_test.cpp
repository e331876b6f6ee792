// scripts/setup.sh: what each make target installs, that a dry run and the
// run and test setups leave the machine as it is, and the deb-src entry
// derived from a machine's own apt sources. apt-get, dpkg and sudo are
// replaced by fakes on PATH, so nothing here touches the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "shell/run_binary.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;

// Runs scripts/setup.sh in a child shell and checks its exit status, its output and the commands
// it tries to issue. RunSetup makes one run and collects the results. FailingFakes serves the dry
// runs, where a call to a fake is a failure; PlanningFakes serves the real setups, where apt must
// appear to answer. Both append to a log inside the test's scratch directory, which is read once
// the script has ended. The source entry test needs no fakes, because it writes a small etc tree
// for each case and hands its path to the script.
const fs::path kRoot = fs::path(KELVORA_DATA_DIR).parent_path();

// Creates the parent directories first, since an ofstream does not. The stream is a temporary, so
// the file is closed before the function returns and a script started next sees the whole text.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The outcome of one script run. A status of -1 means the shell did not exit normally, for example
// because a signal ended it; otherwise it is the exit code.
struct ShellResult {
  int status;
  std::string out, err;
};

// Runs the setup script with `args`, `fakeBin` (if given) first on PATH.
ShellResult RunSetup(const std::string& args, const fs::path& dir, const fs::path& fakeBin = {}) {
  // The PATH prefix applies to this one bash process. The old PATH stays behind the fakes so that
  // bash and the tools without a fake are still found. `args` goes into the command unquoted, so
  // that it can hold several words; a caller passing a path has to quote it.
  std::string command;
  if (!fakeBin.empty()) command = "PATH='" + fakeBin.string() + "':\"$PATH\" ";
  command += "bash '" + (kRoot / "scripts" / "setup.sh").string() + "' " + args + " >'" + (dir / "out").string() +
             "' 2>'" + (dir / "err").string() + "'";
  const int raw = std::system(command.c_str());
  // The redirections empty both files at the start of a run, so two runs in one directory do not
  // mix their output, but the second replaces the files of the first.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, testing::ReadText(dir / "out"), testing::ReadText(dir / "err")};
}

// Splits at newlines and drops whatever follows the last one: "a\nb\n" gives a and b, "a\nb" gives
// only a, and empty text gives an empty list.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Every command that could change the machine (or ask apt anything)
// records its arguments in `log` and fails.
fs::path FailingFakes(const fs::path& dir, const fs::path& log) {
  const fs::path bin = dir / "bin";
  for (const char* name : {"apt-get", "apt-cache", "apt", "dpkg", "dpkg-query", "dpkg-source", "sudo", "tee", "mkdir",
                           "mv", "rm", "cp"}) {
    // The name is fixed when the fake is written, while $* is expanded when it runs. The exit
    // status of 1 keeps the script from taking a fake's call for a success.
    WriteText(bin / name, "#!/bin/sh\necho \"" + std::string(name) + " $*\" >>'" + log.string() + "'\nexit 1\n");
    // A file made by ofstream is not executable, and the shell's PATH search would pass over it to
    // the real command.
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  return bin;
}

// Returns the printed package names by target. The five runs share one log, so a single check at
// the end covers them all, and a run that fails is reported without stopping the others.
std::map<std::string, std::vector<std::string>> DryRuns(const fs::path& dir) {
  const fs::path log = dir / "log";
  const fs::path bin = FailingFakes(dir, log);
  std::map<std::string, std::vector<std::string>> lists;
  for (const char* target : {"run", "test", "arm-test", "fuzz", "ci"}) {
    const ShellResult r = RunSetup(std::string("--dry-run ") + target, dir, bin);
    EXPECT_EQ(r.status, 0) << target << ": " << r.err;
    lists[target] = Lines(r.out);
  }
  // A fake creates the log with its first call, so a missing file shows that none was called.
  EXPECT_FALSE(fs::exists(log)) << "a dry run called " << testing::ReadText(log);
  return lists;
}

// Compares whole names, so libgtest-dev:arm64 does not count as libgtest-dev.
bool Has(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// What only the ARM build, the fuzzers and CI may bring: a foreign
// architecture's package, a cross compiler, an emulator, a second compiler.
bool ChangesTheHost(const std::string& package) {
  // The first two tests match anywhere in the name, as in libc6:arm64 or g++-aarch64-linux-gnu.
  // rfind with position 0 can match only at the start, so qemu-user matches but a name with qemu
  // further in does not.
  return package.find(":arm64") != std::string::npos || package.find("aarch64-linux-gnu") != std::string::npos ||
         package.rfind("qemu", 0) == 0 || package.rfind("clang", 0) == 0 || package.rfind("libclang", 0) == 0;
}

TEST(Setup, EachTargetListsWhatItNeedsAndTheRunAndTestSetupsNothingElse) {
  const fs::path dir = testing::ScratchDir("setup-lists");
  // Not const, because operator[] on a map may insert and so needs a mutable map.
  auto lists = DryRuns(dir);
  for (const char* target : {"run", "test"})
    for (const std::string& p : lists[target]) EXPECT_FALSE(ChangesTheHost(p)) << target << " installs " << p;
  for (const char* target : {"run", "test", "arm-test", "ci"})
    for (const char* p : {"build-essential", "cmake", "pkg-config", "dpkg-dev", "libpng-dev", "libcli11-dev",
                          "libbenchmark-dev", "libassimp-dev", "libseccomp-dev"})
      EXPECT_TRUE(Has(lists[target], p)) << target << " lacks " << p;
  for (const char* p : {"libsdl2-dev", "libsdl2-ttf-dev", "libfontconfig-dev", "fonts-dejavu-core", "zenity"})
    EXPECT_TRUE(Has(lists["run"], p)) << "run lacks " << p;
  EXPECT_FALSE(Has(lists["run"], "libgtest-dev"));
  for (const char* p : {"libgtest-dev", "zlib1g-dev", "xvfb", "xdotool", "x11-apps", "x11-utils", "imagemagick"})
    EXPECT_TRUE(Has(lists["test"], p)) << "test lacks " << p;
  for (const char* p : {"g++-aarch64-linux-gnu", "libsimde-dev", "qemu-user", "libc6:arm64", "libgtest-dev:arm64",
                        "libassimp-dev:arm64", "libseccomp-dev:arm64", "zlib1g-dev:arm64"})
    EXPECT_TRUE(Has(lists["arm-test"], p)) << "arm-test lacks " << p;
  // Compares the entire list, so an extra package or another order fails too, unlike the checks
  // above, which only look for members.
  EXPECT_EQ(lists["fuzz"], (std::vector<std::string>{"clang-14", "libclang-rt-14-dev"}));
  // CI has to cover the other four targets, so a package added to one of them must also reach the
  // ci list.
  for (const char* target : {"run", "test", "arm-test", "fuzz"})
    for (const std::string& p : lists[target]) EXPECT_TRUE(Has(lists["ci"], p)) << "ci lacks " << target << "'s " << p;
  // A target may be written as an option or as a plain word, with the same output; an unknown one
  // exits with 2.
  EXPECT_EQ(RunSetup("--dry-run --test", dir).out, RunSetup("--dry-run test", dir).out);
  EXPECT_EQ(RunSetup("--dry-run nothing", dir).status, 2);
}

// apt as a fake: nothing is installed, and installing would upgrade libc6
// and remove one package; every call is logged.
fs::path PlanningFakes(const fs::path& dir, const fs::path& log) {
  const fs::path bin = dir / "bin";
  // Takes the name from $0, so the same text serves dpkg and apt-get.
  const std::string record = "echo \"$(basename \"$0\") $*\" >>'" + log.string() + "'\n";
  // sudo runs its arguments, so the wrapped command reaches its own fake and is logged under its
  // own name; sudo and dpkg-query write no line themselves. apt-get prints a plan only when its
  // arguments begin with -s. In that plan libc6 has an old version in square brackets, which marks
  // an upgrade, while xvfb has none and is a new install.
  const std::map<std::string, std::string> fakes = {
      {"dpkg-query", "exit 1\n"},
      {"dpkg", record + "exit 0\n"},
      {"sudo", "exec \"$@\"\n"},
      {"apt-get", record +
                      "case \"$*\" in -s*) printf '%s\\n' 'NOTE: This is only a simulation!' "
                      "'Inst libc6 [2.36-9+deb12u9] (2.36-9+deb12u10 Debian-Security:12/stable-security [amd64])' "
                      "'Inst xvfb (2:21.1.7-3+deb12u10 Debian:12.11/stable [amd64])' "
                      "'Remv libfoo1 [1.2-3]' 'Conf xvfb (2:21.1.7-3+deb12u10 Debian:12.11/stable [amd64])';; "
                      "esac\nexit 0\n"},
  };
  for (const auto& [name, body] : fakes) {
    WriteText(bin / name, "#!/bin/sh\n" + body);
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  return bin;
}

TEST(Setup, RunAndTestRefuseToUpgradeOrRemoveAnInstalledPackage) {
  if (!fs::exists(kRoot / "third_party" / "meshoptimizer" / ".unpacked"))
    GTEST_SKIP() << "the simplifier's source was not unpacked by scripts/setup.sh";
  for (const char* target : {"run", "test"}) {
    SCOPED_TRACE(target);
    const fs::path dir = testing::ScratchDir(std::string("setup-refuses-") + target);
    // Each target has its own directory and log, so the calls of one cannot satisfy or break the
    // checks of the other.
    const fs::path log = dir / "log";
    const ShellResult r = RunSetup(target, dir, PlanningFakes(dir, log));
    EXPECT_EQ(r.status, 1);
    // The text runs straight from libc6 to the removal and ends after libfoo1, so it also shows
    // that the newly installed xvfb is not listed as an upgrade.
    EXPECT_NE(r.err.find("would upgrade installed packages: libc6 and remove installed packages: libfoo1\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("scripts/setup.sh ci"), std::string::npos) << r.err;
    const std::string calls = testing::ReadText(log);
    // The simulation must have been asked for and no real install may follow. The two searches do
    // not collide, since "apt-get -s install" does not contain "apt-get install".
    EXPECT_NE(calls.find("apt-get -s install --no-install-recommends build-essential"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("apt-get install"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("--add-architecture"), std::string::npos) << calls;
  }
  // CI's setup may change the machine: it adds the architecture and installs.
  const fs::path dir = testing::ScratchDir("setup-ci-installs");
  const fs::path log = dir / "log";
  const ShellResult r = RunSetup("ci", dir, PlanningFakes(dir, log));
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string calls = testing::ReadText(log);
  EXPECT_NE(calls.find("dpkg --add-architecture arm64"), std::string::npos) << calls;
  EXPECT_NE(calls.find("apt-get install -y -qq --no-install-recommends build-essential"), std::string::npos) << calls;
  // The fakes offer the same upgrade and removal here, but ci installs without asking for a
  // simulation.
  EXPECT_EQ(calls.find("apt-get -s"), std::string::npos) << calls;
}

TEST(Setup, TheSourceEntryComesFromTheMachinesOwnMainSuite) {
  const std::string bookworm = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_CODENAME=bookworm\n";
  // One etc tree and the exact result expected from it. An empty entry goes with status 0 when
  // nothing needs adding and with 1 when no suite fits, so the status tells the two apart.
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // under etc/
    int status;
    std::string entry;
  };
  // In the first case the suites "bookworm bookworm-updates" shrink to bookworm, while the
  // components and the key are kept. In the second, tools has a main component but its suite is
  // stable, not bookworm, so the mirror is chosen; its arch option and trailing comment are
  // dropped. In the third, the deb line and the deb-src stanza differ by a final slash in the URI
  // and still count as the same source.
  const std::vector<Case> cases = {
      {"deb822, the main suite beside -updates, a disabled stanza and -security",
       {{"os-release", bookworm},
        {"apt/sources.list.d/debian.sources",
         "Types: deb\nURIs: file:/srv/old\nSuites: bookworm\nComponents: main\nEnabled: no\n\n"
         "Types: deb\n# a comment inside the stanza\nURIs: file:/srv/mirror/debian\n"
         "Suites: bookworm bookworm-updates\nComponents: main non-free-firmware\n"
         "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n"
         "Types: deb\nURIs: file:/srv/mirror/debian-security\nSuites: bookworm-security\nComponents: main\n"}},
       0,
       "Types: deb-src\nURIs: file:/srv/mirror/debian\nSuites: bookworm\nComponents: main non-free-firmware\n"
       "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n"},
      {"one-line, a mirror with options, another repository's main listed first",
       {{"os-release", bookworm},
        {"apt/sources.list",
         "# tools\ndeb [signed-by=/usr/share/keyrings/tools.gpg] http://192.0.2.20/tools stable main\n"
         "deb [ arch=amd64 signed-by=/etc/apt/keyrings/mirror.gpg ] http://192.0.2.10/debian/ bookworm main contrib "
         "# the mirror\n"
         "deb http://192.0.2.10/debian bookworm-updates main\n"}},
       0,
       "Types: deb-src\nURIs: http://192.0.2.10/debian/\nSuites: bookworm\nComponents: main contrib\n"
       "Signed-By: /etc/apt/keyrings/mirror.gpg\n"},
      {"a deb-src for it exists already: nothing to add",
       {{"os-release", bookworm},
        {"apt/sources.list", "deb http://192.0.2.10/debian bookworm main\n"},
        {"apt/sources.list.d/src.sources",
         "Types: deb-src\nURIs: http://192.0.2.10/debian/\nSuites: bookworm\nComponents: main\n"}},
       0,
       ""},
      {"only -security has main: no entry",
       {{"apt/sources.list", "deb http://192.0.2.10/debian-security bookworm-security main\n"}},
       1,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = testing::ScratchDir("setup-src-entry");
    for (const auto& [name, text] : c.files) WriteText(dir / "etc" / name, text);
    // The path is quoted here because RunSetup pastes its arguments into the command as they are.
    const ShellResult r = RunSetup("--print-src-entry '" + (dir / "etc").string() + "'", dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.entry);
  }
}

}  // namespace
}  // namespace kelvora
