// Golden suites through the real binary: recording and checking with one
// build, a one-pixel change caught and shown, and suites refused whose
// manifest or meshes cannot be trusted.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../mesh/mesh_fixtures.h"
#include "../shell/run_binary.h"
#include "core/state.h"
#include "shell/shell.h"
#include "suite/digest.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ReadText;
using testing::RunKelvora;
using testing::ScratchDir;

// The tests compare a suite's copy of this mesh with it byte for byte, and copy it back after
// damaging the suite's own.
const std::string kSample = std::string(KELVORA_DATA_DIR) + "/sample.3ds";

// The tetrahedron in modes 1 and 13: six scenarios (two poses and a zoom
// each), frame and depth dumped.
const std::vector<std::string> kNarrow = {"--modes", "1,13", "--objects", "2"};
// A set, so comparisons with it ignore order. Two tests also rely on the order of the recording
// itself: o2-m1-p31 is scenario 0 of the manifest and o2-m1-p85 is scenario 1.
const std::set<std::string> kNarrowNames = {"o2-m1-p31",  "o2-m1-p85",        "o2-m13-p31",
                                            "o2-m13-p169", "zoom-near-o2-m1", "zoom-near-o2-m13"};

// The first list is taken by value, so the extra arguments are appended to a copy and the caller's
// list stays as it was.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Each run gets two minutes (120000 ms). Relative file names in the arguments end up in dir, which
// is where the tests look for the dumps.
testing::RunResult Kelvora(const std::vector<std::string>& args, const fs::path& dir) {
  return RunKelvora(args, dir, {.captureStdout = true, .timeoutMs = 120000});
}

// Malformed JSON makes parse throw, which fails the calling test, so this is for intact manifests;
// the broken ones are written as plain text.
json ReadManifest(const fs::path& suite) { return json::parse(ReadText(suite / "manifest.json")); }

// The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
// closed before the next run of the program opens it.
void WriteManifest(const fs::path& suite, const json& manifest) {
  std::ofstream(suite / "manifest.json") << manifest.dump(2);
}

// The scenarios a check names as differing: the words before ": " that
// open its lines.
std::set<std::string> Named(const std::string& out) {
  // A scenario that differs in both frame and depth would open two lines but is counted once here.
  std::set<std::string> names;
  std::istringstream lines(out);
  // "o2-m13-p31: frame differs" gives o2-m13-p31. Indented detail lines can hold ": " too and are
  // skipped by their leading space, and the closing total has no ": ". An empty line fails the
  // search first, so line[0] is read only when there is a character.
  for (std::string line; std::getline(lines, line);)
    if (const auto colon = line.find(": "); colon != std::string::npos && line[0] != ' ')
      names.insert(line.substr(0, colon));
  return names;
}

// Sets an environment variable for one scope.
struct ScopedVariable {
  // The program runs as a child process and takes its environment from this one, so the object
  // must be alive when Kelvora() is called. The final 1 replaces a value already set.
  ScopedVariable(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedVariable() { ::unsetenv(name_); }
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
};

// Each case is hashed from memory and again from a file, and both must give the same fixed digest.
// A path that does not exist must fail with an error that names it.
TEST(GoldenDigest, IsTheSha256OfTheBytes) {
  // As large as a frame dump: 810000 words of 4 bytes are 3240000 bytes, exactly 50625 SHA-256
  // blocks of 64, so the padding falls in a block of its own.
  const std::vector<std::uint32_t> zeros(kFramePixels);
  const struct {
    const void* bytes;
    std::size_t size;
    const char* digest;  // as sha256sum prints it
  } cases[] = {
      {"abc", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {zeros.data(), zeros.size() * 4, "511111f5b3df352367ad9e4b8bf8e2e5c2715657d30433cabae9771a7d3fd5fb"},
  };
  const fs::path dir = ScratchDir("golden-digest");
  for (const auto& c : cases) {
    EXPECT_EQ(Sha256Hex(c.bytes, c.size), c.digest);
    // The temporary stream closes at the end of the statement, so Sha256File sees the whole
    // content. Opening truncates, so no bytes of the case before remain.
    std::ofstream(dir / "bytes", std::ios::binary).write(static_cast<const char*>(c.bytes), static_cast<long>(c.size));
    std::string hex, error;
    ASSERT_TRUE(Sha256File((dir / "bytes").string(), hex, error)) << error;
    EXPECT_EQ(hex, c.digest);
  }
  std::string hex, error;
  EXPECT_FALSE(Sha256File((dir / "none").string(), hex, error));
  EXPECT_NE(error.find("none"), std::string::npos) << error;
}

// Recorded and checked by one build: every scenario matches, the manifest
// holds the digests a plain headless run's dumps have, and the scenarios
// checked are the manifest's own, not the build's list.
TEST(GoldenSuite, RecordedAndCheckedByOneBuildMatches) {
  const fs::path dir = ScratchDir("golden-same");
  const fs::path suite = dir / "suite";
  const auto record = Kelvora(With({"--record-golden", suite.string()}, kNarrow), dir);
  ASSERT_EQ(record.status, 0) << record.err;
  // Two buffers, frame and depth, for each of six scenarios make twelve. Standard output is
  // compared whole, so progress messages must stay on standard error.
  EXPECT_EQ(record.out, "recorded 6 scenarios (12 buffers) in " + suite.string() + "\n");
  EXPECT_NE(record.err.find("recording 6 scenarios"), std::string::npos) << record.err;
  // Dumps are kept in the suite only when --keep-images is given.
  EXPECT_FALSE(fs::exists(suite / "images"));

  const json manifest = ReadManifest(suite);
  EXPECT_EQ(manifest["format"], 1);
  EXPECT_EQ(manifest["program"], std::string("kelvora ") + KELVORA_VERSION);
  // The manifest lists four meshes although the scenarios recorded here are all of object 2. Their
  // paths are relative to the suite's directory.
  ASSERT_EQ(manifest["meshes"].size(), 4u);
  for (const auto& [path, digest] : manifest["meshes"].items()) {
    std::string hex, error;
    ASSERT_TRUE(Sha256File((suite / path).string(), hex, error)) << error;
    EXPECT_EQ(hex, digest) << path;
  }
  EXPECT_EQ(ReadText(suite / "meshes/sample.3ds"), ReadText(kSample));
  std::set<std::string> names;
  // The set would hide a name that occurs twice; the count of six in the recording's output guards
  // against that.
  for (const json& s : manifest["scenarios"]) {
    names.insert(s["name"]);
    EXPECT_EQ(s["object"], 2);
    EXPECT_TRUE(s["mode"] == 1 || s["mode"] == 13) << s.dump();
    EXPECT_EQ(s["buffers"].size(), 2u) << s.dump();
  }
  EXPECT_EQ(names, kNarrowNames);

  // The recorded digests are those of the dumps `kelvora --headless` writes.
  const json& first = manifest["scenarios"][0];
  // The run is rebuilt from the manifest alone: the suite's own mesh copy, the frame count and the
  // script.
  const auto headless = Kelvora({"--headless", (suite / first["mesh"].get<std::string>()).string(), "--frames",
                             std::to_string(first["frames"].get<int>()), "--script", first["script"], "--dump-frame",
                             "frame.raw", "--dump-depth", "depth.raw"},
                            dir);
  ASSERT_EQ(headless.status, 0) << headless.err;
  // The two words serve both as the stems of the dump files and as the keys under "buffers".
  for (const char* buffer : {"frame", "depth"}) {
    std::string hex, error;
    ASSERT_TRUE(Sha256File((dir / (std::string(buffer) + ".raw")).string(), hex, error)) << error;
    EXPECT_EQ(hex, first["buffers"][buffer]) << buffer;
  }

  const auto check = Kelvora({"--check-golden", suite.string()}, dir);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "6 of 6 scenarios match\n");
  EXPECT_FALSE(fs::exists(suite / "differences"));

  // A scenario this build does not list is checked all the same.
  json renamed = manifest;
  // One scenario is kept and only its name changes, so its digests still hold and the total
  // becomes 1 of 1.
  renamed["scenarios"] = json::array({manifest["scenarios"][0]});
  renamed["scenarios"][0]["name"] = "from-an-older-build";
  WriteManifest(suite, renamed);
  const auto older = Kelvora({"--check-golden", suite.string()}, dir);
  EXPECT_EQ(older.status, 0) << older.out << older.err;
  EXPECT_EQ(older.out, "1 of 1 scenarios match\n");
}

// The test hook flips one pixel's low bit in the dumps of this build's
// check: exactly the altered scenarios are named, with the --diff summary
// against the recorded dump and a difference picture; without recorded
// dumps, the digests and this build's dump.
TEST(GoldenSuite, OneAlteredPixelFailsTheCheck) {
  const fs::path dir = ScratchDir("golden-altered");
  const fs::path suite = dir / "suite";
  const auto record = Kelvora(With({"--record-golden", suite.string(), "--keep-images"}, kNarrow), dir);
  ASSERT_EQ(record.status, 0) << record.err;
  for (const std::string& name : kNarrowNames) {
    EXPECT_EQ(fs::file_size(suite / "images" / name / "frame.raw"), std::uintmax_t{kFramePixels} * 4) << name;
    EXPECT_TRUE(fs::exists(suite / "images" / name / "depth.raw")) << name;
  }
  const std::string shown = suite.string();
  {
    // The value is column, row and scenario name; without a name the change applies to every
    // scenario checked.
    ScopedVariable alter("KELVORA_TEST_ALTER_PIXEL", "10,5,o2-m13-p31");
    const auto check = Kelvora({"--check-golden", shown}, dir);
    // Status 1 means the pictures differ, while a refused suite gives 2.
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    EXPECT_EQ(Named(check.out), std::set<std::string>{"o2-m13-p31"}) << check.out;
    // The expected text is built from the recorded dump, so the test holds no fixed colour. The
    // size is asserted first because the word is then read by index.
    const auto words = testing::ReadWords(suite / "images/o2-m13-p31/frame.raw");
    ASSERT_EQ(words.size(), std::size_t{kFramePixels});
    const auto hex = [](std::uint32_t w) {
      char text[16];
      std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(w));
      return std::string(text);
    };
    // Rows follow one another, so with 1200 columns the pixel at column 10, row 5 is word 5 * 1200
    // + 10 = 6010.
    const std::uint32_t word = words[5 * kFrameWidth + 10];
    // Blue is the lowest byte of a word, so flipping bit 0 changes blue by 1 and leaves the other
    // three bytes equal.
    EXPECT_EQ(check.out,
              "o2-m13-p31: frame differs\n"
              "  1 of 810000 pixels differ\n"
              "  bounding box: columns 10 to 10, rows 5 to 5 (1 x 1)\n"
              "  largest difference: blue 1, green 0, red 0, byte 3 0\n"
              "  first difference at (10, 5): " + shown + "/images/o2-m13-p31/frame.raw " + hex(word) + ", " +
                  shown + "/differences/o2-m13-p31-frame.raw " + hex(word ^ 1u) + "\n"
              "  difference picture: " + shown + "/differences/o2-m13-p31-frame.png\n"
              "5 of 6 scenarios match\n");
    const std::string png = ReadText(suite / "differences/o2-m13-p31-frame.png");
    // A PNG file starts with one non-text byte, and the letters follow it, hence the offset of 1.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(fs::file_size(suite / "differences/o2-m13-p31-frame.raw"), std::uintmax_t{kFramePixels} * 4);
  }
  {
    // Every scenario altered; the check before left nothing behind.
    ScopedVariable alter("KELVORA_TEST_ALTER_PIXEL", "1199,674");
    // The hook now alters the last pixel, word 674 * 1200 + 1199 = 809999, which catches a
    // comparison that stops short. --modes 13 narrows the check to three of the six recorded
    // scenarios.
    const auto check = Kelvora({"--check-golden", shown, "--modes", "13"}, dir);
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    EXPECT_EQ(Named(check.out), (std::set<std::string>{"o2-m13-p31", "o2-m13-p169", "zoom-near-o2-m13"}))
        << check.out;
    EXPECT_NE(check.out.find("bounding box: columns 1199 to 1199, rows 674 to 674 (1 x 1)"), std::string::npos);
    EXPECT_NE(check.out.find("\n0 of 3 scenarios match\n"), std::string::npos) << check.out;
    // This scenario is in the suite, but --modes 13 leaves it out, so no picture of it may appear.
    EXPECT_FALSE(fs::exists(suite / "differences/o2-m1-p31-frame.png"));
  }
  {
    // With the dumps gone only the manifest's digests remain, so the check can tell that the frame
    // differs but not where.
    fs::remove_all(suite / "images");
    ScopedVariable alter("KELVORA_TEST_ALTER_PIXEL", "10,5,o2-m1-p85");
    const auto check = Kelvora({"--check-golden", shown}, dir);
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    const std::string recorded = ReadManifest(suite)["scenarios"][1]["buffers"]["frame"];
    std::string drawn, error;
    // The digest is taken from the dump the check left behind, so the message and the file must
    // agree.
    ASSERT_TRUE(Sha256File((suite / "differences/o2-m1-p85-frame.raw").string(), drawn, error)) << error;
    EXPECT_EQ(check.out, "o2-m1-p85: frame differs (SHA-256 recorded " + recorded + ", this build " + drawn +
                             ")\n  this build's frame: " + shown +
                             "/differences/o2-m1-p85-frame.raw\n5 of 6 scenarios match\n");
  }
}

// A suite whose meshes changed, whose manifest is missing or broken, or
// whose scenario fails, is refused with exit status 2 and a reason.
TEST(GoldenSuite, UntrustworthySuitesAreRefused) {
  const fs::path dir = ScratchDir("golden-refused");
  const fs::path suite = dir / "suite";
  const auto record = Kelvora({"--record-golden", suite.string(), "--modes", "1", "--objects", "2"}, dir);
  ASSERT_EQ(record.status, 0) << record.err;
  // The intact manifest is kept in memory as the base of the altered ones below.
  const json manifest = ReadManifest(suite);

  {
    // A mesh the program cannot load is refused once, before any scenario.
    testing::WriteFile(dir / "junk.3ds", "junk");
    // The junk mesh gets a suite directory of its own, so the good suite stays usable for the
    // cases that follow.
    const auto junk = Kelvora({"--record-golden", (dir / "junk-suite").string(), (dir / "junk.3ds").string()}, dir);
    EXPECT_EQ(junk.status, 2);
    EXPECT_NE(junk.err.find("junk.3ds cannot be drawn (exit status 1):\n" + std::string(kLoadErrorText)),
              std::string::npos)
        << junk.err;
    // The word opens the progress message of a recording, so its absence shows that no scenario
    // was started.
    EXPECT_EQ(junk.err.find("recording"), std::string::npos) << junk.err;
    EXPECT_FALSE(fs::exists(dir / "junk-suite/manifest.json"));
  }

  // Runs a check on the suite as it stands, expects status 2 and the reason on standard error, and
  // returns the result for further tests. Each caller repairs what it damaged, so that the next
  // case has one thing wrong.
  const auto refused = [&](const std::string& because) {
    const auto check = Kelvora({"--check-golden", suite.string()}, dir);
    EXPECT_EQ(check.status, 2) << because << "\n" << check.out << check.err;
    EXPECT_NE(check.err.find(because), std::string::npos) << check.err;
    return check;
  };
  {
    // One appended byte is enough to change the digest.
    std::ofstream(suite / "meshes/sample.3ds", std::ios::app) << '\0';
    const auto check = refused("mesh " + suite.string() + "/meshes/sample.3ds has changed since the suite was recorded");
    // Meshes are verified before anything is drawn, so the progress message must not appear.
    EXPECT_EQ(check.err.find("checking"), std::string::npos) << "drawn all the same";
    fs::copy_file(kSample, suite / "meshes/sample.3ds", fs::copy_options::overwrite_existing);
  }
  fs::rename(suite / "meshes/small-torus.obj", dir / "small-torus.obj");
  refused("mesh " + suite.string() + "/meshes/small-torus.obj cannot be read");
  fs::rename(dir / "small-torus.obj", suite / "meshes/small-torus.obj");
  fs::remove(suite / "manifest.json");
  refused("manifest.json: no manifest to read");

  // This helper and the next change one key in a copy of the intact manifest, so each text differs
  // from a good one in a single place.
  const auto scenario = [&](const char* key, const json& value) {
    json m = manifest;
    m["scenarios"][0][key] = value;
    return m.dump();
  };
  const auto top = [&](const char* key, const json& value) {
    json m = manifest;
    m[key] = value;
    return m.dump();
  };
  // The outside mesh carries a valid digest, so only its path can be the reason. "threads" is the
  // string "4", refused for its type although 4 is in range. A scenario without a usable name is
  // reported by its position, counted from 1.
  const struct {
    std::string text;
    const char* because;
  } broken[] = {
      {"{\"format\": 1,", "not valid JSON"},
      {"[1, 2]", "not a golden manifest"},
      {"{}", "not a golden manifest (no \"format\")"},
      {top("format", 2), "format 2, which this build does not read (it reads 1)"},
      {top("scenarios", json::array()), "no \"scenarios\" list"},
      {top("meshes", {{"../outside.3ds", manifest["meshes"]["meshes/sample.3ds"]}}),
       "mesh \"../outside.3ds\" is not a path inside the suite's directory"},
      {top("meshes", {{"meshes/sample.3ds", "not a digest"}}), "the digest of mesh meshes/sample.3ds is not a SHA-256"},
      {scenario("name", "../../elsewhere"), "scenario 1 has no \"name\""},
      {scenario("mesh", "meshes/none.obj"), "scenario o2-m1-p31: \"mesh\" is not one of the manifest's meshes"},
      {scenario("frames", 0), "scenario o2-m1-p31: \"frames\" is not 1 to 100000000"},
      {scenario("threads", "4"), "scenario o2-m1-p31: \"threads\" is not 1 to 64"},
      {scenario("mode", 14), "scenario o2-m1-p31: \"mode\" is not a render mode"},
      {scenario("buffers", {{"frame", "00"}}), "scenario o2-m1-p31: the digest of frame is not a SHA-256"},
      {scenario("buffers", {{"frame.raw", manifest["scenarios"][0]["buffers"]["frame"]}}),
       "scenario o2-m1-p31: \"frame.raw\" is not a buffer a scenario dumps"},
  };
  for (const auto& b : broken) {
    std::ofstream(suite / "manifest.json") << b.text;
    refused(std::string("manifest.json: ") + b.because);
  }

  // A scenario the program cannot run: its status and output are shown.
  WriteManifest(suite, json::parse(scenario("script", "NoSuchKey")));
  // The manifest is well formed here, so the failure comes only when the scenario is run, and the
  // check still prints its summary with the failed scenario counted.
  const auto check = refused("kelvora: o2-m1-p31 failed (exit status 2):\n");
  EXPECT_NE(check.err.find("NoSuchKey"), std::string::npos) << check.err;
  EXPECT_NE(check.out.find("; 1 could not be drawn"), std::string::npos) << check.out;
}

}  // namespace
}  // namespace kelvora
