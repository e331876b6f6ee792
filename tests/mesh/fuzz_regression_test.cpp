// Replays the fuzzers' seed corpus and every crash case they ever found
// through both mesh readers, each from a buffer of exactly the file's size.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/mesh_check.h"
#include "mesh/asc.h"
#include "mesh/mesh.h"

namespace kelvora {
namespace {

// The fuzz directory is a sibling of the data directory, hence the step up through "..".
const std::filesystem::path kFuzzDir = std::filesystem::path(KELVORA_DATA_DIR) / ".." / "fuzz";

// A missing directory gives an empty list and no error. Subdirectories are not entered, and the
// order is whatever the file system yields.
std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

// Each reader, plain and of any size, as the fuzz targets run them.
void ExpectBothReadersHold(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // The vector has no terminator or padding after the last byte, so a reader running past the end
  // leaves the allocation, where a memory checker can see it. The extra parentheses keep this from
  // parsing as a function declaration.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TriangleMesh whole;
  std::string why;
  bool ok = Read3ds(bytes.data(), bytes.size());
  // A null result means the check held; otherwise it is the text of the fault. Whether the file
  // loaded is not asserted, so a rejected file can pass.
  const char* fault = fuzz::CheckReadResult(ok);
  EXPECT_EQ(fault, nullptr) << "Read3ds on " << file << ": " << fault;
  fault = fuzz::CheckWholeReadResult(ok, Read3dsAnySize(bytes.data(), bytes.size(), whole, why), whole);
  EXPECT_EQ(fault, nullptr) << "Read3dsAnySize on " << file << ": " << fault;
  ok = ReadAscMesh(bytes.data(), bytes.size());
  fault = fuzz::CheckReadResult(ok);
  EXPECT_EQ(fault, nullptr) << "ReadAscMesh on " << file << ": " << fault;
  // The mesh and message still hold what Read3dsAnySize left in them, so this reader starts from
  // used objects.
  fault = fuzz::CheckWholeReadResult(ok, ReadAscMeshAnySize(bytes.data(), bytes.size(), whole, why), whole);
  EXPECT_EQ(fault, nullptr) << "ReadAscMeshAnySize on " << file << ": " << fault;
}

TEST(FuzzRegression, SeedCorpusHoldsBothReaders) {
  for (const char* reader : {"3ds", "asc"}) {
    const auto files = FilesIn(kFuzzDir / "corpus" / reader);
    // Without a minimum, a missing corpus would give an empty list and the loop would pass having
    // read nothing.
    EXPECT_GE(files.size(), 3u) << "seed corpus of " << reader;
    for (const auto& file : files) ExpectBothReadersHold(file);
  }
}

TEST(FuzzRegression, CrashCasesHoldBothReaders) {
  for (const char* reader : {"3ds", "asc"}) {
    // No minimum here: an empty or absent directory passes.
    for (const auto& file : FilesIn(kFuzzDir / "regressions" / reader)) ExpectBothReadersHold(file);
  }
}

// The seeds that are whole meshes load; the fuzzers start from them.
TEST(FuzzRegression, ValidSeedsLoad) {
  // The flag picks the reader; the file's extension is not looked at.
  const auto read = [](const std::filesystem::path& file, bool asc) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return asc ? ReadAscMesh(bytes.data(), bytes.size()) : Read3ds(bytes.data(), bytes.size());
  };
  EXPECT_TRUE(read(kFuzzDir / "corpus" / "3ds" / "triangle.3ds", false));
  EXPECT_TRUE(read(kFuzzDir / "corpus" / "3ds" / "two_objects.3ds", false));
  EXPECT_TRUE(read(kFuzzDir / "corpus" / "asc" / "tetrahedron.asc", true));
  EXPECT_TRUE(read(kFuzzDir / "corpus" / "asc" / "tool_written.asc", true));
  EXPECT_TRUE(read(kFuzzDir / "corpus" / "asc" / "compact.asc", true));
}

}  // namespace
}  // namespace kelvora
