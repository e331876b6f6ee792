// Golden-image suites: kelvora --record-golden DIR [MESH] draws every
// scenario and writes DIR/manifest.json (each dump's SHA-256) beside the
// meshes it drew; kelvora --check-golden DIR draws the manifest's
// scenarios with this build and names every buffer that differs.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "suite/runner.h"

namespace kelvora {

inline constexpr int kGoldenMatch = 0;
inline constexpr int kGoldenDiffer = 1;
inline constexpr int kGoldenTrouble = 2;  // a bad directory, manifest or mesh, or a failed scenario

inline constexpr int kManifestFormat = 1;

struct GoldenOptions {
  std::string dir;
  std::string mesh;                // record: the file object's mesh
  std::uint32_t modes = ~0u;       // bit m: scenarios in render mode m
  std::uint32_t objects = ~0u;     // bit o: scenarios of object o
  bool keepImages = false;         // record: the dumps stay in DIR/images/SCENARIO/
  int jobs = 0;                    // scenarios at once; 0: one a processor
  std::vector<std::string> names;  // only the scenarios of these names; empty: all
};

// Both return one of the statuses above (record: match on success);
// findings on `out`, progress and reasons on `err`.
int RecordGolden(const GoldenOptions& options, const HeadlessRun& run, std::ostream& out, std::ostream& err);
int CheckGolden(const GoldenOptions& options, const HeadlessRun& run, std::ostream& out, std::ostream& err);

// Reads an --objects list (0 to 3, separated by commas) into a mask;
// false with a reason when an item is not an object.
bool ParseObjectList(const std::string& text, std::uint32_t& mask, std::string& error);

}  // namespace kelvora
