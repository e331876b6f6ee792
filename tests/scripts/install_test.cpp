// make install: the program, its data and a desktop entry under
// DESTDIR/PREFIX, and the installed program finds the installed sample mesh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/run_binary.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = fs::path(KELVORA_DATA_DIR).parent_path();

std::string Quoted(const fs::path& path) {
  std::string quoted = "'";
  quoted += path.string();
  quoted += "'";
  return quoted;
}

int Shell(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(Install, PutsTheProgramItsDataAndADesktopEntryUnderDestdirAndPrefix) {
  const fs::path dir = testing::ScratchDir("install");
  const fs::path root = dir / "root";
  const fs::path build = fs::path(KELVORA_BINARY).parent_path();
  // The build is this test's own (-o program: not built again here).
  ASSERT_EQ(Shell("env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -C " + Quoted(kRoot) +
                  " -o program install BUILD=" + Quoted(build) + " DESTDIR=" + Quoted(root) + " PREFIX=/usr >" +
                  Quoted(dir / "make.txt") + " 2>&1"),
            0)
      << testing::ReadText(dir / "make.txt");
  const fs::path program = root / "usr/bin/kelvora";
  const fs::path sample = root / "usr/share/kelvora/sample.3ds";
  const fs::path entry = root / "usr/share/applications/kelvora.desktop";
  ASSERT_TRUE(fs::is_regular_file(program));
  EXPECT_TRUE((fs::status(program).permissions() & fs::perms::owner_exec) != fs::perms::none);
  ASSERT_TRUE(fs::is_regular_file(sample));
  EXPECT_EQ(testing::ReadText(sample), testing::ReadText(kRoot / "data/sample.3ds"));
  ASSERT_TRUE(fs::is_regular_file(entry));
  const std::string desktop = testing::ReadText(entry);
  EXPECT_EQ(desktop.rfind("[Desktop Entry]\n", 0), 0u) << desktop;
  for (const char* line : {"\nType=Application\n", "\nName=Kelvora\n", "\nExec=kelvora %f\n", "\nTerminal=false\n",
                           "\nCategories=Graphics;Development;\n"})
    EXPECT_NE(desktop.find(line), std::string::npos) << line;

  for (const char* mesh : {"torus8000.asc", "sphere8064.asc"}) {
    const fs::path installed = root / "usr/share/kelvora/bench-meshes" / mesh;
    ASSERT_TRUE(fs::is_regular_file(installed)) << mesh;
    EXPECT_EQ(testing::ReadText(installed), testing::ReadText(fs::path(KELVORA_BENCH_MESH_DIR) / mesh)) << mesh;
  }

  // The installed program, with no mesh named, draws the installed sample;
  // once that is not a mesh, it says so, naming the installed file.
  const std::string emulator = KELVORA_EMULATOR;
  std::string run = emulator.empty() ? std::string() : emulator + " ";
  run += Quoted(program);
  run += " --contact-sheet " + Quoted(dir / "sheet.png") + " 2>" + Quoted(dir / "err.txt");
  ASSERT_EQ(Shell(run), 0) << testing::ReadText(dir / "err.txt");
  EXPECT_TRUE(fs::is_regular_file(dir / "sheet.png"));
  std::ofstream(sample, std::ios::binary | std::ios::trunc) << "not a mesh";
  EXPECT_NE(Shell(run), 0);
  const std::string err = testing::ReadText(dir / "err.txt");
  EXPECT_NE(err.find((root / "usr/share/kelvora/sample.3ds").string() + ": not a 3DS file"), std::string::npos)
      << err;

  // Its micro-benchmarks read the installed bench meshes: once the torus is
  // not a mesh, the failure names the installed file.
  std::ofstream(root / "usr/share/kelvora/bench-meshes/torus8000.asc", std::ios::trunc) << "not a mesh";
  std::string micro = "env -u KELVORA_BENCH_MESHES ";
  if (!emulator.empty()) micro += emulator + " ";
  micro += Quoted(program) +
           " --bench --micro --micro-filter 'BM_LineFrame/torus8000.asc/mode12/TextureLine/iterations' >/dev/null 2>" +
           Quoted(dir / "micro.txt");
  EXPECT_EQ(Shell(micro), 1) << testing::ReadText(dir / "micro.txt");
  const std::string microErr = testing::ReadText(dir / "micro.txt");
  EXPECT_NE(microErr.find((root / "usr/share/kelvora/bench-meshes/torus8000.asc").string()), std::string::npos)
      << microErr;
}

}  // namespace
}  // namespace kelvora
