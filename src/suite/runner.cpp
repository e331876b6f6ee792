/*
 * Runs a list of scenarios as child processes and gathers each one's file hashes or its reason for
 * failing. RunScenarios forks the children and waits for them in one loop; a child redirects its
 * streams, enters its directory, calls the supplied function and leaves the hashes there as text.
 * Finish reads that text back in the parent, so results cross between the processes only as files
 * and an exit status. A directory must therefore outlive both Finish and the caller's callback
 * before it is removed.
 */
#include "suite/runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/state.h"
#include "pipeline/processors.h"
#include "suite/digest.h"

namespace kelvora {

namespace {

// A child's status when the run could not be started or its dumps hashed.
constexpr int kChildTrouble = 125;

// A file that cannot be opened gives an empty string, not an error.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Flips the low bit of the pixel KELVORA_TEST_ALTER_PIXEL names in
// frame.raw, when it names this scenario or none.
bool AlterPixelForTest(const std::string& scenario, std::string& error) {
  const char* value = std::getenv(kAlterPixelVariable);
  if (!value) return true;
  // %n is not counted in the result, so 2 means that both numbers were read, and used is then the
  // offset just past Y. For "3,5,asc-m0" it is 3: value[3] is the comma and the scenario's name
  // starts at value + 4.
  int x = -1, y = -1, used = 0;
  if (std::sscanf(value, "%d,%d%n", &x, &y, &used) != 2 || x < 0 || x >= kFrameWidth || y < 0 ||
      y >= kFrameHeight || (value[used] != '\0' && value[used] != ',')) {
    error = std::string(kAlterPixelVariable) + "=" + value + ": not X,Y of a pixel in the frame";
    return false;
  }
  if (value[used] == ',' && scenario != value + used + 1) return true;
  std::FILE* file = std::fopen("frame.raw", "r+b");
  if (!file) return true;  // no frame dumped
  // Rows follow one another at four bytes a pixel; this is the offset of the pixel's first byte.
  const long at = (static_cast<long>(y) * kFrameWidth + x) * 4;
  unsigned char low = 0;
  // The second seek goes back to the byte just read; C also requires one between reading and
  // writing the same stream.
  const bool ok = std::fseek(file, at, SEEK_SET) == 0 && std::fread(&low, 1, 1, file) == 1 &&
                  std::fseek(file, at, SEEK_SET) == 0 && std::fputc(low ^ 1, file) != EOF;
  // fclose comes first in the test so that the file is closed even when a step above failed, and
  // so that a write failing only at the final flush is noticed.
  if (std::fclose(file) != 0 || !ok) {
    error = std::string(kAlterPixelVariable) + ": frame.raw could not be changed";
    return false;
  }
  return true;
}

// Hashes every file of the working directory but the run's output into
// the digests file, a "NAME SHA256" line each.
bool WriteDigests(std::string& error) {
  std::string lines;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name == kRunOutputFile || name == kRunDigestsFile || !entry.is_regular_file()) continue;
    std::string hex;
    if (!Sha256File(name, hex, error)) return false;
    lines += name + " " + hex + "\n";
  }
  std::ofstream out(kRunDigestsFile, std::ios::binary);
  out << lines;
  // Closed before the test below, so that an error in the last flush still shows in the stream's
  // state.
  out.close();
  if (!out) error = std::string(kRunDigestsFile) + " could not be written";
  return static_cast<bool>(out);
}

[[noreturn]] void RunChild(const ScenarioRun& job, const HeadlessRun& run) {
  const int output = ::open((job.dir + "/" + kRunOutputFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int nothing = ::open("/dev/null", O_RDONLY);
  if (output < 0 || nothing < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0 || ::dup2(nothing, 0) < 0 ||
      ::chdir(job.dir.c_str()) != 0)
    ::_exit(kChildTrouble);
  ::close(output);
  ::close(nothing);
  int code = kChildTrouble;
  try {
    code = run(job.args);
    std::string error;
    // The pixel must change before the hashing, or the digest would not show it. A run that failed
    // is not hashed at all; its own status is passed on.
    if (code == 0 && !(AlterPixelForTest(job.name, error) && WriteDigests(error))) {
      std::fprintf(stderr, "kelvora: %s\n", error.c_str());
      code = kChildTrouble;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvora: %s\n", e.what());
    code = kChildTrouble;
  }
  // _exit writes out no buffers, so they are emptied by hand. It also skips the exit handlers and
  // static destructors the child inherited from the parent.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(code);
}

void Finish(const ScenarioRun& job, int status, RunOutcome& outcome) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    std::istringstream lines(ReadWhole(job.dir + "/" + kRunDigestsFile));
    std::string name, hex;
    while (lines >> name >> hex) outcome.digests[name] = hex;
    // With both helper files gone, a kept directory is left with the run's own files.
    std::filesystem::remove(job.dir + "/" + kRunDigestsFile);
    std::filesystem::remove(job.dir + "/" + kRunOutputFile);
    outcome.ok = true;
    return;
  }
  if (WIFEXITED(status)) {
    outcome.failure = "exit status " + std::to_string(WEXITSTATUS(status));
  } else {
    const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    outcome.failure = "killed by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
  }
  outcome.output = ReadWhole(job.dir + "/" + kRunOutputFile);
}

}  // namespace

int DefaultJobs() { return AllowedProcessors(); }

std::vector<RunOutcome> RunScenarios(const std::vector<ScenarioRun>& runs, int parallel, const HeadlessRun& run,
                                     const RunDone& done) {
  std::vector<RunOutcome> outcomes(runs.size());
  std::vector<std::size_t> order(runs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Only indices are sorted, so outcomes keep the caller's order. Costs 1, 5, 5 start as runs 1,
  // 2, 0: equal costs stay in sequence.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return runs[a].cost > runs[b].cost; });
  std::map<pid_t, std::size_t> running;
  std::size_t started = 0;
  while (started < runs.size() || !running.empty()) {
    while (started < runs.size() && static_cast<int>(running.size()) < std::max(parallel, 1)) {
      const std::size_t next = order[started++];
      const ScenarioRun& job = runs[next];
      std::error_code ec;
      std::filesystem::create_directories(job.dir, ec);
      // Whatever this process has buffered is written once, not again by
      // every child.
      std::cout.flush();
      std::cerr.flush();
      std::fflush(nullptr);
      const pid_t pid = ec ? -1 : ::fork();
      if (pid == 0) RunChild(job, run);
      if (pid < 0) {
        outcomes[next].failure = ec ? job.dir + ": " + ec.message() : std::string("fork: ") + std::strerror(errno);
      } else {
        running[pid] = next;
      }
    }
    // The loop above stops with nothing running only when every remaining start has failed; the
    // outer condition then ends the work.
    if (running.empty()) continue;
    int status = 0;
    // Takes whichever child ends first. A pid that is not in the map belongs to some other child
    // of this process and is passed over below.
    const pid_t ended = ::waitpid(-1, &status, 0);
    if (ended < 0) {
      if (errno == EINTR) continue;
      // No child left to wait for: those still listed are lost.
      for (const auto& [pid, index] : running) outcomes[index].failure = std::string("wait: ") + std::strerror(errno);
      running.clear();
      continue;
    }
    const auto it = running.find(ended);
    if (it == running.end()) continue;
    const std::size_t index = it->second;
    running.erase(it);
    Finish(runs[index], status, outcomes[index]);
    if (done) done(index, outcomes[index]);
    if (!runs[index].keep) {
      std::error_code ec;
      std::filesystem::remove_all(runs[index].dir, ec);
    }
  }
  return outcomes;
}

}  // namespace kelvora
