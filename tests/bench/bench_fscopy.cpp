// fs.copy against `cp -r` followed by `sync -f` on the same trees, in the
// same run: many small files in a few folders, and one large file. Every
// copy goes to a new target, and the file system is flushed before each
// timed copy, so that both start with nothing of an earlier one to write.
// Also the settings' writer against a bare write, flush and rename.
//
// The trees lie in ZELVIX_BENCH_DIR, else in a folder beside this program;
// it must be on a disk (tmpfs is refused: it has nothing to flush).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AsideFile.h"
#include "FS.h"
#include "ModuleParts.h"
#include "fs_state.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

extern char** environ;

namespace {

namespace stdfs = std::filesystem;

constexpr int kFolders = 20, kFilesPerFolder = 100;
constexpr size_t kSmallSize = 1024, kLargeSize = size_t(200) << 20;

stdfs::path benchFolder() {
  if (const char* dir = getenv("ZELVIX_BENCH_DIR")) return stdfs::path(dir) / "zelvix-fscopy";
  return stdfs::read_symlink("/proc/self/exe").parent_path() / "fscopy-data";
}

void writeFile(const stdfs::path& p, size_t size) {
  std::vector<char> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

void flushFileSystem(const stdfs::path& p) {
  const int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    syncfs(fd);
    close(fd);
  }
}

// The sources, made once, and the folder where the copies go.
struct Trees {
  stdfs::path root, many, large, settings, error;
  Trees() {
    root = benchFolder();
    std::error_code ec;
    stdfs::remove_all(root, ec);
    stdfs::create_directories(root / "copies", ec);
    struct statfs st;
    if (ec || statfs(root.c_str(), &st) != 0) {
      error = "cannot make " + root.string();
      return;
    }
    if (st.f_type == TMPFS_MAGIC) {
      error = root.string() + " is on tmpfs: set ZELVIX_BENCH_DIR to a folder on a disk";
      return;
    }
    many = root / "many";
    for (int d = 0; d < kFolders; ++d) {
      const stdfs::path folder = many / ("folder" + std::to_string(d));
      stdfs::create_directories(folder);
      for (int f = 0; f < kFilesPerFolder; ++f) writeFile(folder / ("file" + std::to_string(f) + ".dat"), kSmallSize);
    }
    large = root / "large.dat";
    writeFile(large, kLargeSize);
    settings = root / "settings.ini";
    writeFile(settings, 4096);
    flushFileSystem(root);
  }
  ~Trees() {
    std::error_code ec;
    stdfs::remove_all(root, ec);
  }
  // A new target for one copy; what earlier copies left is removed and the
  // file system flushed first.
  stdfs::path freshTarget() {
    std::error_code ec;
    stdfs::remove_all(root / "copies", ec);
    stdfs::create_directories(root / "copies", ec);
    flushFileSystem(root);
    return root / "copies" / "target";
  }
};

Trees& trees() {
  static Trees t;
  return t;
}

bool runProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// fs.copy as a script calls it.
void fsCopy(benchmark::State& state, const stdfs::path& from) {
  Trees& t = trees();
  if (!t.error.empty()) return state.SkipWithError(t.error.c_str());
  lua_State* L = newFsState();
  for (auto _ : state) {
    state.PauseTiming();
    const stdfs::path to = t.freshTarget();
    lua_pushstring(L, from.c_str());
    lua_setglobal(L, "F");
    lua_pushstring(L, to.c_str());
    lua_setglobal(L, "P");
    state.ResumeTiming();
    if (luaL_dostring(L, "return fs.copy(F, P)") != LUA_OK || lua_gettop(L) != 0) {
      state.SkipWithError(lua_tostring(L, -1) ? lua_tostring(L, -1) : "fs.copy failed");
      break;
    }
  }
  lua_close(L);
}

// cp -r, then sync -f of the copy.
void cpSync(benchmark::State& state, const stdfs::path& from) {
  Trees& t = trees();
  if (!t.error.empty()) return state.SkipWithError(t.error.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    const stdfs::path to = t.freshTarget();
    state.ResumeTiming();
    if (!runProgram({"cp", "-r", from.string(), to.string()}) || !runProgram({"sync", "-f", to.string()})) {
      state.SkipWithError("cp or sync failed");
      break;
    }
  }
}

void BM_FsCopyManySmall(benchmark::State& state) { fsCopy(state, trees().many); }
void BM_CpSyncManySmall(benchmark::State& state) { cpSync(state, trees().many); }
void BM_FsCopyOneLarge(benchmark::State& state) { fsCopy(state, trees().large); }
void BM_CpSyncOneLarge(benchmark::State& state) { cpSync(state, trees().large); }
BENCHMARK(BM_FsCopyManySmall)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CpSyncManySmall)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FsCopyOneLarge)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CpSyncOneLarge)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The settings' writer: 4 KiB written beside the file and renamed over it.
void BM_SettingsSave(benchmark::State& state) {
  Trees& t = trees();
  if (!t.error.empty()) return state.SkipWithError(t.error.c_str());
  const std::string text(4096, 's');
  for (auto _ : state) {
    if (replaceFileContents(t.settings.c_str(), text.data(), text.size())) {
      state.SkipWithError("replaceFileContents failed");
      break;
    }
  }
}
BENCHMARK(BM_SettingsSave)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// The least a save that keeps the old file or the new one whole takes: a
// new file written, flushed, and renamed over the old one.
void BM_WriteFlushRename(benchmark::State& state) {
  Trees& t = trees();
  if (!t.error.empty()) return state.SkipWithError(t.error.c_str());
  const std::string text(4096, 's');
  const std::string temp = t.settings.string() + ".new";
  for (auto _ : state) {
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || fsync(fd) != 0 ||
        close(fd) != 0 || rename(temp.c_str(), t.settings.c_str()) != 0) {
      state.SkipWithError("write, flush or rename failed");
      break;
    }
  }
}
BENCHMARK(BM_WriteFlushRename)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
