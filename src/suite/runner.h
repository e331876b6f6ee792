// Runs scenarios as forked children of this process, several at once: each
// in its own directory, its output in a file there, the headless program
// run through a function the caller supplies. The children hash their own
// dumps. Forking, not starting the program anew, works where the program
// itself runs under an emulator; the caller must not have started any
// thread (render threads included) before.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kelvora {

// Runs one headless program for a command line (the arguments after the
// program's name) and returns its exit status.
using HeadlessRun = std::function<int(const std::vector<std::string>& args)>;

struct ScenarioRun {
  std::string name;
  std::vector<std::string> args;
  std::string dir;  // created; the run's working directory
  bool keep = false;  // its dumps stay there; else the directory is removed once it is done
  int cost = 0;       // the longer runs start first, so that none is left alone at the end
};

inline constexpr char kRunOutputFile[] = "out.txt";
inline constexpr char kRunDigestsFile[] = "digests.txt";

struct RunOutcome {
  bool ok = false;
  std::string failure;  // when not ok: "exit status 1", "killed by signal 11 (Segmentation fault)"
  std::string output;   // when not ok: what the run printed
  // Every file the run left in its directory (but its output) and its
  // SHA-256.
  std::map<std::string, std::string> digests;
};

// Called in this process as each run ends, before its directory is
// removed: the index of the run and its outcome.
using RunDone = std::function<void(std::size_t index, const RunOutcome& outcome)>;

// Runs every scenario, `parallel` at once; outcomes in the order of `runs`.
std::vector<RunOutcome> RunScenarios(const std::vector<ScenarioRun>& runs, int parallel, const HeadlessRun& run,
                                     const RunDone& done);

// The processors this process may run on.
int DefaultJobs();

// Test hook, for proving that a check catches a one-pixel change:
// KELVORA_TEST_ALTER_PIXEL=X,Y (or X,Y,SCENARIO for that scenario alone)
// flips the low bit of pixel X, Y in a run's FrameBuffer dump, after the
// program wrote it and before it is hashed. The drawing is untouched.
inline constexpr char kAlterPixelVariable[] = "KELVORA_TEST_ALTER_PIXEL";

}  // namespace kelvora
