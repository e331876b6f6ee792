/*
 * Records what the program draws for a set of scenarios as SHA-256 digests in a JSON manifest, and
 * later draws them again to see whether the digests still agree. RecordGolden writes the meshes,
 * runs the scenarios and then writes the manifest; CheckGolden reads that manifest back, verifies
 * the meshes and hands successful runs to Checker::Compare. Both take their command lines from
 * ScenarioArgs and run them through RunScenarios, with a WorkDir for temporary dumps. What passes
 * from a recording to a check is the suite's directory on disk, so its layout and the manifest's
 * keys must stay the same on both sides.
 */
#include "suite/golden.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "inspect/diff_command.h"
#include "platform/data_dir.h"
#include "platform/output.h"
#include "suite/digest.h"
#include "suite/scenarios.h"

namespace kelvora {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr char kManifestName[] = "manifest.json";
constexpr char kPrefix[] = "kelvora: ";
const char* const kMapNames[] = {"lightmap", "envmap", "texture", "bumpmap"};
const char* const kBufferNames[] = {"frame", "depth", "lightmap", "envmap", "texture", "bumpmap", "object.asc"};

// The file a buffer is dumped to in a run's directory.
std::string FileOf(const std::string& buffer) { return buffer == "object.asc" ? buffer : buffer + ".raw"; }

// Undoes FileOf: "frame.raw" gives "frame", while "object.asc" has no such ending and stays as it
// is. A file named just ".raw" is also left alone, so the result is not empty for it.
std::string BufferOf(const std::string& file) {
  const std::string raw = ".raw";
  return file.size() > raw.size() && file.ends_with(raw) ? file.substr(0, file.size() - raw.size()) : file;
}

bool IsBufferName(const std::string& name) {
  return std::find(std::begin(kBufferNames), std::end(kBufferNames), name) != std::end(kBufferNames);
}

// Buffers of 32-bit words in the shapes --diff compares.
bool IsWordBuffer(const std::string& name) { return name != "bumpmap" && name != "object.asc"; }

// A scenario and the digest of each buffer it dumped.
struct Entry {
  Scenario scenario;
  std::map<std::string, std::string> buffers;
};

// `modes` and `objects` hold one bit per number: modes of 5 (binary 101) selects modes 0 and 2.
// The shift binds tighter than the `&`, so the bit is moved down first and then tested. An empty
// list of names lets any name through.
bool Selected(const Scenario& s, const GoldenOptions& options) {
  return (options.modes >> s.mode & 1u) != 0 && (options.objects >> s.object & 1u) != 0 &&
         (options.names.empty() ||
          std::find(options.names.begin(), options.names.end(), s.name) != options.names.end());
}

// A name --scenarios gives that is none of the scenarios; empty when all are.
template <typename List, typename NameOf>
std::string UnknownName(const GoldenOptions& options, const List& list, NameOf name) {
  for (const std::string& wanted : options.names)
    if (std::none_of(list.begin(), list.end(), [&](const auto& item) { return name(item) == wanted; }))
      return wanted;
  return "";
}

// The command line of one scenario's run: its mesh in `dir`, its dumps
// into the run's working directory (F8's export goes there by itself).
std::vector<std::string> ScenarioArgs(const Scenario& s, const fs::path& dir, const std::vector<std::string>& dumps) {
  std::vector<std::string> args = {"--headless", (dir / s.mesh).string(), "--frames", std::to_string(s.frames)};
  if (!s.script.empty()) args.insert(args.end(), {"--script", s.script});
  // One thread is taken as the program's default, so the option is left out for it, as --script is
  // for an empty script.
  if (s.threads != 1) args.insert(args.end(), {"--threads", std::to_string(s.threads)});
  // The last test keeps object.asc from being passed to --dump-map: it is listed among a
  // scenario's buffers but has no dump option of its own.
  for (const std::string& buffer : dumps) {
    if (buffer == "frame") args.insert(args.end(), {"--dump-frame", FileOf(buffer)});
    else if (buffer == "depth") args.insert(args.end(), {"--dump-depth", FileOf(buffer)});
    else if (buffer != "object.asc") args.insert(args.end(), {"--dump-map", buffer, FileOf(buffer)});
  }
  return args;
}

// About how long a scenario runs: its frames.
int Cost(const Scenario& s) { return s.frames; }

// Gives false for a file that could not be opened. An empty file gives true with empty bytes:
// inserting nothing sets the fail bit of `text`, not that of `in`, which is the stream tested.
bool ReadWhole(const fs::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  bytes = text.str();
  return static_cast<bool>(in) || in.eof();
}

// A directory of its own under the system's temporary directory, removed
// with everything in it.
class WorkDir {
 public:
  bool Make(std::string& error) {
    // mkdtemp writes the name it chose over the X's, so the template has to be a string of its own
    // that can be changed.
    std::string name = (fs::temp_directory_path() / "kelvora-golden-XXXXXX").string();
    if (!::mkdtemp(name.data())) {
      error = "cannot make a temporary directory: " + std::string(std::strerror(errno));
      return false;
    }
    path_ = name;
    return true;
  }
  // `path_` is set only after the directory was made, so a WorkDir whose Make failed or was not
  // called removes nothing. With the error code, a removal that fails is passed over and does not
  // throw from the destructor.
  ~WorkDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// The first few failed runs are shown with their output; the others, often
// failing for the same reason, by name alone.
constexpr std::size_t kFailuresShown = 5;

// `earlier` counts the failures reported before this one: with five shown, those with `earlier` 0
// to 4 bring their output, and the sixth has its name and reason alone.
void ReportFailure(const std::string& name, const RunOutcome& outcome, std::size_t earlier, std::ostream& err) {
  err << kPrefix << name << " failed (" << outcome.failure << ")";
  if (earlier >= kFailuresShown || outcome.output.empty()) {
    err << "\n";
    return;
  }
  err << ":\n" << outcome.output;
  if (outcome.output.back() != '\n') err << "\n";
}

// Removes what an earlier recording left in `dir`.
bool ClearSuite(const fs::path& dir, std::string& error) {
  std::error_code ec;
  // The manifest goes first. If a later part cannot be removed, what remains has no manifest, so a
  // check refuses it instead of comparing against half a suite. A part that is not there is no
  // error to remove_all.
  for (const char* part : {kManifestName, "meshes", "images", "differences"}) {
    fs::remove_all(dir / part, ec);
    if (ec) {
      error = (dir / part).string() + ": " + ec.message();
      return false;
    }
  }
  return true;
}

// ---- Reading a manifest ----------------------------------------------------

// A path inside the suite's directory: relative, without . or .. parts.
bool IsInside(const std::string& path) {
  const fs::path p(path);
  if (path.empty() || p.is_absolute()) return false;
  // Goes through the path part by part, so "meshes/../x" is refused for its middle part. "meshes/"
  // is refused too, since a trailing slash ends the path with an empty part.
  for (const fs::path& part : p) {
    const std::string s = part.string();
    if (s.empty() || s == "." || s == "..") return false;
  }
  return true;
}

// A missing key, a number written with a fraction such as 1.0 and a value out of range all give
// false and leave `value` as it was. The bounds the callers pass fit an int, so the cast loses
// nothing.
bool Integer(const json& object, const char* key, std::int64_t low, std::int64_t high, int& value) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return false;
  const std::int64_t v = it->get<std::int64_t>();
  if (v < low || v > high) return false;
  value = static_cast<int>(v);
  return true;
}

bool Text(const json& object, const char* key, std::string& value) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  value = it->get<std::string>();
  return true;
}

// Reads scenario `number` (from 1) of the manifest.
bool ReadEntry(const json& item, std::size_t number, const std::map<std::string, std::string>& meshes, Entry& entry,
               std::string& why) {
  Scenario& s = entry.scenario;
  // Failures below complete `why` and return false by way of the comma operator. The scenario goes
  // by its number until its name has been read and accepted, and by its name from then on.
  why = "scenario " + std::to_string(number);
  if (!item.is_object()) return why += " is not an object", false;
  if (!Text(item, "name", s.name) || !IsScenarioName(s.name))
    return why += " has no \"name\" of letters, digits, '-', '_' and '.'", false;
  why = "scenario " + s.name + ": ";
  if (!Text(item, "mesh", s.mesh) || !meshes.contains(s.mesh))
    return why += "\"mesh\" is not one of the manifest's meshes", false;
  if (!Integer(item, "frames", 1, 100000000, s.frames)) return why += "\"frames\" is not 1 to 100000000", false;
  if (!Text(item, "script", s.script)) return why += "\"script\" is not a text", false;
  if (!Integer(item, "threads", 1, 64, s.threads)) return why += "\"threads\" is not 1 to 64", false;
  if (!Integer(item, "mode", 0, 13, s.mode)) return why += "\"mode\" is not a render mode (0 to 13)", false;
  if (!Integer(item, "object", 0, kSuiteObjectCount - 1, s.object))
    return why += "\"object\" is not an object (0 to 3)", false;
  const auto buffers = item.find("buffers");
  if (buffers == item.end() || !buffers->is_object() || buffers->empty())
    return why += "\"buffers\" is not an object naming the dumps", false;
  // Digests must be in the lowercase form that Hex writes, since Compare matches them as strings.
  // An uppercase digest would otherwise read well and then never match.
  for (const auto& [name, digest] : buffers->items()) {
    if (!IsBufferName(name)) return why += "\"" + name + "\" is not a buffer a scenario dumps", false;
    if (!digest.is_string() || !IsSha256Hex(digest.get<std::string>()))
      return why += "the digest of " + name + " is not a SHA-256 in hex", false;
    entry.buffers[name] = digest.get<std::string>();
  }
  // The manifest has no entry for `maps`; it is worked out from the recorded buffers, the lightmap
  // standing for all four maps, which RecordGolden asks for together.
  s.maps = entry.buffers.contains("lightmap");
  return true;
}

bool ReadManifest(const std::string& text, std::string& program, std::map<std::string, std::string>& meshes,
                  std::vector<Entry>& entries, std::string& why) {
  json manifest;
  try {
    manifest = json::parse(text);
  } catch (const json::exception& e) {
    // The library's message without its "[json.exception...]" tag.
    const std::string message = e.what();
    // Skips the two characters of "] " as well, so the text kept starts with the message itself. A
    // message without the tag is used whole.
    const std::size_t tag = message.find("] ");
    why = "not valid JSON: " + (tag == std::string::npos ? message : message.substr(tag + 2));
    return false;
  }
  if (!manifest.is_object()) return why = "not a golden manifest (no object)", false;
  int format = 0;
  if (!Integer(manifest, "format", 1, 1000000, format))
    return why = "not a golden manifest (no \"format\")", false;
  if (format != kManifestFormat)
    return why = "format " + std::to_string(format) + ", which this build does not read (it reads " +
                 std::to_string(kManifestFormat) + ")",
           false;
  // The result is ignored on purpose: a manifest without "program" is still read, and CheckGolden
  // then leaves the recording program out of its opening line.
  Text(manifest, "program", program);
  const auto meshList = manifest.find("meshes");
  if (meshList == manifest.end() || !meshList->is_object()) return why = "no \"meshes\" object", false;
  // The meshes must be read before the scenarios, because ReadEntry looks each scenario's mesh up
  // in this map.
  for (const auto& [path, digest] : meshList->items()) {
    if (!IsInside(path)) return why = "mesh \"" + path + "\" is not a path inside the suite's directory", false;
    if (!digest.is_string() || !IsSha256Hex(digest.get<std::string>()))
      return why = "the digest of mesh " + path + " is not a SHA-256 in hex", false;
    meshes[path] = digest.get<std::string>();
  }
  const auto list = manifest.find("scenarios");
  if (list == manifest.end() || !list->is_array() || list->empty()) return why = "no \"scenarios\" list", false;
  std::set<std::string> names;
  for (std::size_t i = 0; i < list->size(); ++i) {
    Entry entry;
    if (!ReadEntry((*list)[i], i + 1, meshes, entry, why)) return false;
    // Names have to be unique because they name the run directories and the files kept for
    // differing buffers; two scenarios of one name would write over each other.
    if (!names.insert(entry.scenario.name).second)
      return why = "scenario " + entry.scenario.name + " is listed twice", false;
    entries.push_back(std::move(entry));
  }
  return true;
}

// ---- Comparing a run with its record ----------------------------------------

std::string Indented(const std::string& lines) {
  std::string out;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) out += "  " + line + "\n";
  return out;
}

// The first differing byte of two byte buffers, and how many differ.
std::string CompareBytes(const std::string& a, const std::string& b) {
  std::int64_t differing = 0, first = -1;
  const std::size_t common = std::min(a.size(), b.size());
  // The count goes up at each differing byte, and its old value of 0 marks the first. "abcd"
  // against "abXY" gives 2 of 4 bytes differing, the first at byte 2 (0x63 against 0x58). Bytes
  // beyond the shorter buffer are not counted; the line on the sizes tells of them.
  for (std::size_t i = 0; i < common; ++i)
    if (a[i] != b[i] && differing++ == 0) first = static_cast<std::int64_t>(i);
  std::ostringstream out;
  if (a.size() != b.size()) out << "recorded " << a.size() << " bytes, this build " << b.size() << "\n";
  out << differing << " of " << common << " bytes differ";
  if (first >= 0) {
    char values[64];
    // The casts to unsigned char keep a byte of 0x80 or more from being widened as a negative
    // number and printed with leading F's.
    std::snprintf(values, sizeof values, " (recorded 0x%02X, this build 0x%02X)",
                  static_cast<unsigned char>(a[static_cast<std::size_t>(first)]),
                  static_cast<unsigned char>(b[static_cast<std::size_t>(first)]));
    out << ", the first at byte " << first << values;
  }
  out << "\n";
  return out.str();
}

struct Checker {
  fs::path dir;        // absolute
  std::string shown;   // the directory as given, for messages

  std::string Shown(const std::string& relative) const { return (fs::path(shown) / relative).string(); }

  // Compares one finished run with its record; the lines to print for
  // every buffer that differs (none when all agree). This build's dump of
  // a differing buffer is kept in DIR/differences/.
  std::string Compare(const Entry& entry, const RunOutcome& outcome, const fs::path& runDir) const {
    const std::string& name = entry.scenario.name;
    std::map<std::string, std::string> produced;
    for (const auto& [file, digest] : outcome.digests) produced[BufferOf(file)] = digest;
    // The union of both sides, so that a buffer found in just one of them is reported too. The set
    // also puts the report's lines in the order of the buffer names.
    std::set<std::string> buffers;
    for (const auto& [buffer, digest] : entry.buffers) buffers.insert(buffer);
    for (const auto& [buffer, digest] : produced) buffers.insert(buffer);
    std::string report;
    for (const std::string& buffer : buffers) {
      const auto recorded = entry.buffers.find(buffer);
      const auto drawn = produced.find(buffer);
      if (recorded != entry.buffers.end() && drawn != produced.end() && recorded->second == drawn->second) continue;
      if (drawn == produced.end()) {
        report += name + ": " + buffer + " was recorded; this build wrote none\n";
        continue;
      }
      const std::string keptName = name + "-" + FileOf(buffer);
      // The copy is made before the cases below part, as both a buffer that was not recorded and
      // one that differs point the reader to it.
      const std::string kept = Keep(runDir / FileOf(buffer), keptName);
      if (recorded == entry.buffers.end()) {
        report += name + ": this build wrote " + buffer + ", which was not recorded\n";
        report += "  this build's " + buffer + ": " + kept + "\n";
        continue;
      }
      const fs::path image = dir / "images" / name / FileOf(buffer);
      std::string digest, error;
      // Recorded dumps are there only if the suite was recorded with `keepImages`. The file is
      // hashed again so that a picture left over or altered since is not compared as if it were
      // the recorded one.
      if (!Sha256File(image.string(), digest, error) || digest != recorded->second) {
        // No recorded dump (or not the one recorded): the digests alone.
        report += name + ": " + buffer + " differs (SHA-256 recorded " + recorded->second + ", this build " +
                  drawn->second + ")\n";
        report += "  this build's " + buffer + ": " + kept + "\n";
        continue;
      }
      report += name + ": " + buffer + " differs\n";
      const std::string recordedShown = Shown("images/" + name + "/" + FileOf(buffer));
      // Word buffers go to RunDiff, which is given a path for a picture; the bump map and
      // object.asc are compared byte by byte.
      if (IsWordBuffer(buffer)) {
        const std::string picture = Shown("differences/" + name + "-" + buffer + ".png");
        std::ostringstream out, err;
        RunDiff(recordedShown, kept, picture, out, err);
        report += Indented(out.str() + err.str());
        if (err.str().empty()) report += "  difference picture: " + picture + "\n";
      } else {
        std::string a, b;
        ReadWhole(image, a);
        ReadWhole(runDir / FileOf(buffer), b);
        report += Indented(CompareBytes(a, b));
        report += "  this build's " + buffer + ": " + kept + "\n";
      }
    }
    return report;
  }

  // Copies a run's dump into DIR/differences/; the name shown for it.
  std::string Keep(const fs::path& file, const std::string& keptName) const {
    // The copy sets `ec` anew, so a directory that could not be made shows up as the copy's error.
    // A failure does not stop the check: its reason takes the place of the path in the report.
    std::error_code ec;
    fs::create_directories(dir / "differences", ec);
    fs::copy_file(file, dir / "differences" / keptName, fs::copy_options::overwrite_existing, ec);
    if (ec) return "(not kept: " + ec.message() + ")";
    return Shown("differences/" + keptName);
  }
};

// Zero or less means that no number was asked for.
int Jobs(const GoldenOptions& options) { return options.jobs > 0 ? options.jobs : DefaultJobs(); }

}  // namespace

bool ParseObjectList(const std::string& text, std::uint32_t& mask, std::string& error) {
  // "0,2" sets bit 0, then bit 2, and ends with a mask of 5. A repeated number sets the same bit
  // again. An empty text, "1," and "1,,2" each produce an empty item and are refused; the mask may
  // then hold the numbers before it, so it is of use only when the result is true.
  mask = 0;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = text.find(',', at);
    const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (item.size() != 1 || item[0] < '0' || item[0] >= '0' + kSuiteObjectCount) {
      error = "\"" + item + "\" is not an object (0 the file, 1 the built-in object, 2 the tetrahedron, 3 the lathe)";
      return false;
    }
    mask |= std::uint32_t{1} << (item[0] - '0');
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

int RecordGolden(const GoldenOptions& options, const HeadlessRun& run, std::ostream& out, std::ostream& err) {
  const std::string source = options.mesh.empty() ? DataDir() + "/sample.3ds" : options.mesh;
  std::error_code ec;
  std::string meshBytes, error;
  // The source is read into memory before ClearSuite deletes anything, so a suite can be recorded
  // again from a mesh in its own meshes directory. A source that cannot be read also leaves the
  // earlier recording as it was.
  if (!fs::is_regular_file(source, ec) || !ReadWhole(source, meshBytes)) {
    err << kPrefix << source << ": not a file that can be read\n";
    return kGoldenTrouble;
  }
  // Made absolute because the runs work in directories of their own, and the mesh path on their
  // command lines must still lead here.
  const fs::path dir = fs::absolute(options.dir, ec);
  if (!ec) fs::create_directories(dir, ec);
  if (ec) {
    err << kPrefix << options.dir << ": " << ec.message() << "\n";
    return kGoldenTrouble;
  }
  // The meshes are written first: every scenario reads its mesh there.
  std::vector<SuiteMesh> meshes = GeneratedMeshes();
  const std::string fileMesh = FileMeshPath(fs::path(source).filename().string());
  meshes.push_back({fileMesh, std::move(meshBytes)});
  // create_directories gives false for a directory that is already there, so this relies on
  // ClearSuite having just removed "meshes". An empty `error` means that ClearSuite succeeded and
  // the reason is in `ec`.
  if (!ClearSuite(dir, error) || !fs::create_directories(dir / "meshes", ec) || ec) {
    err << kPrefix << (error.empty() ? (dir / "meshes").string() + ": " + ec.message() : error) << "\n";
    return kGoldenTrouble;
  }
  json meshDigests = json::object();
  for (const SuiteMesh& mesh : meshes) {
    if (!WriteFileWhole((dir / mesh.path).string(), mesh.text.data(), mesh.text.size(), error)) {
      err << kPrefix << error << "\n";
      return kGoldenTrouble;
    }
    meshDigests[mesh.path] = Sha256Hex(mesh.text.data(), mesh.text.size());
  }

  std::vector<Scenario> scenarios = SuiteScenarios(fileMesh);
  if (const std::string unknown = UnknownName(options, scenarios, [](const Scenario& s) { return s.name; });
      !unknown.empty()) {
    err << kPrefix << "no scenario is named " << unknown << "\n";
    return kGoldenTrouble;
  }
  // Filtering comes after the check for unknown names, so that a real scenario ruled out by its
  // mode or object is not reported as a name that does not exist.
  std::erase_if(scenarios, [&](const Scenario& s) { return !Selected(s, options); });
  if (scenarios.empty()) {
    err << kPrefix << "no scenario is of the modes and objects asked for\n";
    return kGoldenTrouble;
  }
  WorkDir work;
  if (!work.Make(error)) {
    err << kPrefix << error << "\n";
    return kGoldenTrouble;
  }
  // A mesh the program cannot load would fail every scenario of the file:
  // one run says why.
  const std::vector<RunOutcome> loaded = RunScenarios(
      {{"load", {"--headless", (dir / fileMesh).string()}, (work.Path() / "load").string(), false}}, 1, run, nullptr);
  if (!loaded[0].ok) {
    err << kPrefix << source << " cannot be drawn (" << loaded[0].failure << "):\n" << loaded[0].output;
    return kGoldenTrouble;
  }
  // Filled in the order of `scenarios`, because the loop over the outcomes pairs the two by index.
  std::vector<ScenarioRun> runs;
  for (const Scenario& s : scenarios) {
    std::vector<std::string> dumps = {"frame", "depth"};
    if (s.maps) dumps.insert(dumps.end(), std::begin(kMapNames), std::end(kMapNames));
    // Kept dumps go to images/NAME, the place where Checker::Compare later looks for them; the
    // others go to the temporary directory and vanish with it.
    const fs::path runDir = options.keepImages ? dir / "images" / s.name : work.Path() / s.name;
    runs.push_back({s.name, ScenarioArgs(s, dir, dumps), runDir.string(), options.keepImages, Cost(s)});
  }
  const int jobs = Jobs(options);
  err << "recording " << runs.size() << " scenarios (" << jobs << " at once)...\n" << std::flush;
  const std::vector<RunOutcome> outcomes = RunScenarios(runs, jobs, run, nullptr);

  std::size_t failed = 0, buffers = 0;
  json list = json::array();
  for (std::size_t i = 0; i < scenarios.size(); ++i) {
    const Scenario& s = scenarios[i];
    if (!outcomes[i].ok) {
      // `failed++` passes the number of failures before this one, as ReportFailure expects, and
      // counts this one afterwards.
      ReportFailure(s.name, outcomes[i], failed++, err);
      continue;
    }
    json digests = json::object();
    // Digests are stored under buffer names, not file names, so "frame.raw" becomes "frame", the
    // form ReadEntry accepts.
    for (const auto& [file, digest] : outcomes[i].digests) digests[BufferOf(file)] = digest;
    buffers += digests.size();
    list.push_back({{"name", s.name}, {"mesh", s.mesh}, {"frames", s.frames}, {"script", s.script},
                    {"threads", s.threads}, {"mode", s.mode}, {"object", s.object}, {"buffers", digests}});
  }
  // One failed run is enough to withhold the manifest. ClearSuite has removed the old one by now,
  // so the directory cannot be checked until a recording succeeds.
  if (failed > 0) {
    err << kPrefix << failed << " of " << scenarios.size() << " scenarios failed; no manifest written\n";
    return kGoldenTrouble;
  }
  const json manifest = {{"format", kManifestFormat},
                         {"program", std::string("kelvora ") + KELVORA_VERSION},
                         {"meshes", meshDigests},
                         {"scenarios", list}};
  // The JSON library keeps an object's keys sorted, so recording the same results again gives the
  // same text, which suits a file kept under version control.
  const std::string text = manifest.dump(2) + "\n";
  if (!WriteFileWhole((dir / kManifestName).string(), text.data(), text.size(), error)) {
    err << kPrefix << error << "\n";
    return kGoldenTrouble;
  }
  out << "recorded " << scenarios.size() << " scenarios (" << buffers << " buffers) in " << options.dir << "\n";
  return kGoldenMatch;
}

// Returns kGoldenMatch when all selected scenarios agree, kGoldenDiffer when some buffer differs,
// and kGoldenTrouble when the question could not be answered in full.
int CheckGolden(const GoldenOptions& options, const HeadlessRun& run, std::ostream& out, std::ostream& err) {
  std::error_code ec;
  const fs::path dir = fs::absolute(options.dir, ec);
  const std::string manifestShown = (fs::path(options.dir) / kManifestName).string();
  std::string text, why, program;
  if (ec || !fs::is_regular_file(dir / kManifestName, ec) || !ReadWhole(dir / kManifestName, text)) {
    err << kPrefix << manifestShown << ": no manifest to read (record one with --record-golden)\n";
    return kGoldenTrouble;
  }
  std::map<std::string, std::string> meshes;
  std::vector<Entry> all;
  if (!ReadManifest(text, program, meshes, all, why)) {
    err << kPrefix << manifestShown << ": " << why << "\n";
    return kGoldenTrouble;
  }
  Checker checker{dir, options.dir};
  // A changed mesh would make pictures differ although the program draws as before, so it ends the
  // check before anything is run. All the manifest's meshes are tested, even those that no
  // selected scenario uses.
  for (const auto& [path, recorded] : meshes) {
    std::string digest, error;
    if (!Sha256File((dir / path).string(), digest, error)) {
      err << kPrefix << "mesh " << checker.Shown(path) << " cannot be read: " << error << "\n";
      return kGoldenTrouble;
    }
    if (digest != recorded) {
      err << kPrefix << "mesh " << checker.Shown(path) << " has changed since the suite was recorded (SHA-256 "
          << digest << ", recorded " << recorded << ")\n";
      return kGoldenTrouble;
    }
  }
  if (const std::string unknown = UnknownName(options, all, [](const Entry& e) { return e.scenario.name; });
      !unknown.empty()) {
    err << kPrefix << manifestShown << " has no scenario named " << unknown << "\n";
    return kGoldenTrouble;
  }
  std::vector<Entry> entries;
  // Entries are moved out of `all`, which must not be read for them after this.
  for (Entry& e : all)
    if (Selected(e.scenario, options)) entries.push_back(std::move(e));
  if (entries.empty()) {
    err << kPrefix << "no scenario of " << manifestShown << " is of the modes and objects asked for\n";
    return kGoldenTrouble;
  }
  WorkDir work;
  if (!work.Make(why)) {
    err << kPrefix << why << "\n";
    return kGoldenTrouble;
  }
  // Clears the pictures of an earlier check, so that what is in the directory afterwards belongs
  // to this one. It waits until the manifest, the meshes and the selection have passed, and a
  // refused check leaves the old pictures alone.
  fs::remove_all(dir / "differences", ec);
  std::vector<ScenarioRun> runs;
  for (const Entry& e : entries) {
    std::vector<std::string> dumps;
    // Asks for the buffers that were recorded and no others, so a scenario recorded without maps
    // is run without them again.
    for (const auto& [buffer, digest] : e.buffers) dumps.push_back(buffer);
    runs.push_back({e.scenario.name, ScenarioArgs(e.scenario, dir, dumps), (work.Path() / e.scenario.name).string(),
                    false, Cost(e.scenario)});
  }
  const int jobs = Jobs(options);
  err << "checking " << runs.size() << " scenarios" << (program.empty() ? "" : " recorded by " + program) << " ("
      << jobs << " at once)...\n"
      << std::flush;
  // Sized before the runs start, so that the callback writes to an element of its own by index.
  // The reports are printed later in the manifest's order, whatever order the runs finish in.
  std::vector<std::string> reports(entries.size());
  const std::vector<RunOutcome> outcomes = RunScenarios(runs, jobs, run, [&](std::size_t i, const RunOutcome& o) {
    if (o.ok) reports[i] = checker.Compare(entries[i], o, runs[i].dir);
  });
  std::size_t matching = 0, failed = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // This test must come first: a failed run is not compared, so its report is empty and would
    // otherwise be counted as a match.
    if (!outcomes[i].ok) {
      ReportFailure(entries[i].scenario.name, outcomes[i], failed++, err);
    } else if (reports[i].empty()) {
      ++matching;
    } else {
      out << reports[i];
    }
  }
  out << matching << " of " << entries.size() << " scenarios match";
  if (failed > 0) out << "; " << failed << " could not be drawn";
  out << "\n";
  // Failure outranks difference: with 10 scenarios of which 7 match, 2 differ and 1 fails, the
  // differences are printed but the result is kGoldenTrouble.
  if (failed > 0) return kGoldenTrouble;
  return matching == entries.size() ? kGoldenMatch : kGoldenDiffer;
}

}  // namespace kelvora
