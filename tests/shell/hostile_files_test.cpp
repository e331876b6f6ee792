// Files made to hurt, handed to the real program at start-up: each must end
// as a load error (or a load) within its limits, with its reason on one
// line, no process of ours left behind and none grown beyond its memory
// bound. Every file is written here; none is more than about a megabyte.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../mesh/mesh_fixtures.h"
#include "../platform/sandbox_probe.h"
#include "run_binary.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;
using testing::RunKelvora;
using testing::ScratchDir;
using testing::WriteFile;

constexpr bool kSanitized = testing::kAddressSanitizer;

std::string U16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
std::string U32(std::uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }

// A zip archive of small entries and one of `hugeSize` bytes: `head` and
// then spaces, deflated to about a thousandth of that. Its 1 MiB blocks are
// flushed to byte boundaries, so the second one can stand for all the rest.
std::string ZipBomb(const std::vector<std::pair<std::string, std::string>>& small, const std::string& hugeName,
                    const std::string& head, std::uint32_t hugeSize) {
  struct Entry {
    std::string name, data;
    std::uint32_t crc, size;
  };
  const auto deflated = [](const std::string& text, int flush, z_stream& z) {
    std::string out(text.size() + 1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    ::deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  const auto crcOf = [](const std::string& text) {
    return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  };
  std::vector<Entry> entries;
  for (const auto& [name, text] : small) {
    z_stream z{};
    ::deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    entries.push_back({name, deflated(text, Z_FINISH, z), crcOf(text), static_cast<std::uint32_t>(text.size())});
    ::deflateEnd(&z);
  }
  constexpr std::uint32_t kBlock = 1 << 20;
  z_stream z{};
  ::deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  const std::string first = head + std::string(kBlock - head.size(), ' ');
  const std::string spaces(kBlock, ' ');
  std::string data = deflated(first, Z_SYNC_FLUSH, z);
  const std::string repeat = deflated(spaces, Z_SYNC_FLUSH, z);
  std::uint32_t crc = crcOf(first);
  const std::uint32_t spacesCrc = crcOf(spaces);
  for (std::uint32_t at = kBlock; at < hugeSize; at += kBlock) {
    data += repeat;
    crc = static_cast<std::uint32_t>(::crc32_combine(crc, spacesCrc, kBlock));
  }
  data += deflated("", Z_FINISH, z);
  ::deflateEnd(&z);
  entries.push_back({hugeName, data, crc, hugeSize});

  std::string zip, directory;
  for (const Entry& e : entries) {
    const std::string fields = U16(20) + U16(0) + U16(8) + U16(0) + U16(0x21) + U32(e.crc) +
                               U32(static_cast<std::uint32_t>(e.data.size())) + U32(e.size) +
                               U16(static_cast<unsigned>(e.name.size())) + U16(0);
    directory += U32(0x02014b50) + U16(20) + fields + U16(0) + U16(0) + U16(0) + U32(0) +
                 U32(static_cast<std::uint32_t>(zip.size())) + e.name;
    zip += U32(0x04034b50) + fields + e.name + e.data;
  }
  const auto count = static_cast<unsigned>(entries.size());
  return zip + directory + U32(0x06054b50) + U16(0) + U16(0) + U16(count) + U16(count) +
         U32(static_cast<std::uint32_t>(directory.size())) + U32(static_cast<std::uint32_t>(zip.size())) + U16(0);
}

// An OBJ of `copies` copies of one triangle.
std::string CopiesOfOneTriangle(int copies) {
  std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  for (int i = 0; i < copies; ++i) obj += "f 1 2 3\n";
  return obj;
}

struct Hostile {
  const char* name;
  const char* file;
  std::function<void(const fs::path& path)> write;
  int status;
  const char* line;       // stderr must hold this line
  bool memoryBound;       // the child's address-space limit is what stops it
};

TEST(HostileFiles, EachEndsWithinItsLimits) {
  constexpr std::uint32_t kGiB = 1u << 30;
  const std::string contentTypes =
      "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>"
      "</Types>";
  const std::string rels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
      "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>";
  const std::string modelHead =
      "<?xml version=\"1.0\"?><model unit=\"millimeter\" "
      "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"><resources><object id=\"1\" "
      "type=\"model\"><mesh><vertices>";
  const char* const kNeededMore = "the importer needed more than 256 MiB";
  const Hostile cases[] = {
      {"a 54-byte OFF claiming a billion vertices and faces", "claim.off",
       [](const fs::path& p) { WriteFile(p, "OFF\n1000000000 1000000000 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"); }, 1,
       kNeededMore, true},
      {"a 22-byte binary glTF with lying lengths", "lying.glb",
       [](const fs::path& p) { WriteFile(p, "glTF" + U32(2) + U32(0x7FFFFFF0) + U32(0x7FFFFFF0) + "JSON{}"); }, 1,
       kNeededMore, true},
      {"a 3MF zip bomb, 1 GiB inside", "bomb.3mf",
       [&](const fs::path& p) {
         WriteFile(p, ZipBomb({{"[Content_Types].xml", contentTypes}, {"_rels/.rels", rels}}, "3D/3dmodel.model",
                              modelHead, kGiB));
       },
       1, kNeededMore, true},
      {"a zipped Collada bomb, 1 GiB inside", "bomb.zae",
       [](const fs::path& p) {
         WriteFile(p, ZipBomb({}, "model.dae", "<?xml version=\"1.0\"?><COLLADA version=\"1.4.1\">", kGiB));
       },
       1, kNeededMore, true},
      {"a glTF whose buffer is /etc/passwd", "passwd.gltf",
       [](const fs::path& p) {
         WriteFile(p, R"({"asset":{"version":"2.0"},"buffers":[{"uri":"../../../../etc/passwd","byteLength":36}],
"bufferViews":[{"buffer":0,"byteLength":36}],
"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,1]}],
"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}],"scene":0})");
       },
       1, "passwd.gltf: it refers to a file outside its own directory: ../../../../etc/passwd", false},
      {"a named pipe", "pipe.obj",
       [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, 1,
       "pipe.obj: cannot open it: not a regular file", false},
      {"a 100 GiB sparse file", "huge.asc",
       [](const fs::path& p) {
         WriteFile(p, "");
         fs::resize_file(p, std::uintmax_t{100} << 30);
       },
       1, "huge.asc: too large: 107374182400 bytes, a mesh file may hold at most 256 MiB", false},
      {"160 000 copies of one triangle", "copies.obj",
       [](const fs::path& p) { WriteFile(p, CopiesOfOneTriangle(160000)); }, 0,
       "copies.obj: 159999 duplicate faces dropped to fit the mesh store", false},
  };

  // Orphans of the program's children come to this process, so a child
  // left running shows as one of ours (the emulator of the cross build
  // cannot do that, and the check is left out there).
  const bool orphansComeHere = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  const bool limitHolds = testing::AddressLimitHolds();
  const auto dir = ScratchDir("hostile");
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.memoryBound && !limitHolds) {
      std::printf("skipped (no address-space limit holds on this platform): %s\n", c.name);
      continue;
    }
    const fs::path path = dir / c.file;
    c.write(path);
    testing::RunOptions options;
    options.timeoutMs = 60000;
    const auto r = RunKelvora({"--headless", path.string()}, dir, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string line = std::string(c.line) + "\n";
    // The sanitizer's allocator reports running out of memory its own way,
    // and the child ends as a crash.
    if (c.memoryBound && kSanitized && r.err.find(line) == std::string::npos) {
      EXPECT_NE(r.err.find(": the importer crashed on this file\n"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    }
    if (c.status != 0) {
      EXPECT_EQ(r.err.rfind("Not an 3d object file or read error.\n", 0), 0u) << r.err;
    }
    // Today's fault drove the child past 3 GB; 256 MiB beyond the program's
    // own map is what it may take (the sanitizer's shadow pages count too).
    EXPECT_LT(r.peakKb, kSanitized ? 1600L << 10 : 800L << 10);
    int status = 0;
    if (orphansComeHere) {
      EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a process of ours is left behind";
    }
    fs::remove(path);
  }
}

}  // namespace
}  // namespace kelvora
