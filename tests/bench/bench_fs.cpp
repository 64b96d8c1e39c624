// What one write costs beside many names: a settings save and a copy of one
// file, each into a folder that is empty or holds 20,000 other entries, on
// a tmpfs (/dev/shm) and on the disk /tmp lies on. The cost of a write
// should not grow with what lies beside it: the figures to compare are the
// full folder's against the empty one's, per file system.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "AsideFile.h"
#include "FS.h"
#include "ModuleParts.h"
#include "fs_state.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

namespace {

namespace stdfs = std::filesystem;

const char* const kBases[] = {"/dev/shm", "/tmp"};

// A folder of its own below base holding entries other files, removed at the end.
struct Folder {
  stdfs::path path;
  Folder(const char* base, long entries) {
    std::string tmpl = std::string(base) + "/zelvix-bench-fs-XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) std::abort();
    path = tmpl;
    stdfs::create_directory(path / "target");
    for (long i = 0; i < entries; ++i) std::ofstream(path / "target" / ("entry" + std::to_string(i))) << "x";
    std::ofstream(path / "source") << std::string(256, 's');
  }
  ~Folder() {
    std::error_code ec;
    stdfs::remove_all(path, ec);
  }
};

void BM_SettingsSave(benchmark::State& state) {
  Folder folder(kBases[state.range(1)], state.range(0));
  const std::string target = (folder.path / "target" / "settings.cfg").string();
  const std::string content(512, 'c');
  for (auto _ : state)
    if (replaceFileContents(target.c_str(), content.data(), content.size())) state.SkipWithError("save failed");
}

void BM_CopyOneFile(benchmark::State& state) {
  Folder folder(kBases[state.range(1)], state.range(0));
  lua_State* L = newFsState();
  lua_pushstring(L, (folder.path / "source").c_str());
  lua_setglobal(L, "F");
  lua_pushstring(L, (folder.path / "target" / "copied").c_str());
  lua_setglobal(L, "P");
  if (luaL_loadstring(L, "return fs.copy(F, P)") != LUA_OK) std::abort();
  for (auto _ : state) {
    lua_pushvalue(L, 1);
    if (lua_pcall(L, 0, 1, 0) != LUA_OK || !lua_isnil(L, -1)) state.SkipWithError("copy failed");
    lua_pop(L, 1);
  }
  lua_close(L);
}

// {entries beside, file system (0 tmpfs, 1 the disk)}
BENCHMARK(BM_SettingsSave)->ArgsProduct({{0, 20000}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyOneFile)->ArgsProduct({{0, 20000}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
