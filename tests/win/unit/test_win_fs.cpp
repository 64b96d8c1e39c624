// fs.copy, fs.move and renames to another drive on Windows when the disk
// fills part-way: this program's own import slot of WriteFile is rewritten
// to refuse with a full disk once a budget of bytes is spent (the module's
// code is linked into the program, so its writes go through that slot; the
// system's own copy inside a move is not). A move goes from C: to D:, which
// lies on another file system. The slots of the calls that name, remove and
// flush entries are rewritten the same way to fail one of them, or every
// one from one on.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "AsideFile.h"
#include "ModuleParts.h"
#include "import_slots.h"
#include "win_fs_drives.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

namespace stdfs = std::filesystem;

namespace {

using WriteFileFn = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
WriteFileFn realWriteFile = nullptr;
long long writeBudget = -1;  // bytes still written before the disk is full; -1: no limit

BOOL WINAPI budgetedWriteFile(HANDLE h, LPCVOID data, DWORD n, LPDWORD written, LPOVERLAPPED overlapped) {
  if (writeBudget >= 0) {
    if (static_cast<long long>(n) > writeBudget) {
      if (written) *written = 0;
      SetLastError(ERROR_DISK_FULL);
      return FALSE;
    }
    writeBudget -= n;
  }
  return realWriteFile(h, data, n, written, overlapped);
}

// The calls that name, remove and flush entries, counted while armed; the
// one numbered failAt fails (and, when lasting, every one after it).
struct Steps {
  bool armed = false, lasting = false;
  size_t count = 0, failAt = 0;
  bool fail() {
    if (!armed) return false;
    ++count;
    if (count == failAt || (lasting && failAt != 0 && count > failAt)) {
      SetLastError(ERROR_WRITE_FAULT);
      return true;
    }
    return false;
  }
} steps;

#define STEP_HOOK(ret, name, params, args)                                                                    \
  using name##Fn = ret(WINAPI*) params;                                                                       \
  name##Fn real##name = nullptr;                                                                              \
  ret WINAPI stepped##name params { return steps.fail() ? 0 : real##name args; }
STEP_HOOK(BOOL, MoveFileExW, (LPCWSTR a, LPCWSTR b, DWORD f), (a, b, f))
STEP_HOOK(BOOL, CreateHardLinkW, (LPCWSTR a, LPCWSTR b, LPSECURITY_ATTRIBUTES s), (a, b, s))
STEP_HOOK(BOOL, DeleteFileW, (LPCWSTR a), (a))
STEP_HOOK(BOOL, RemoveDirectoryW, (LPCWSTR a), (a))
STEP_HOOK(BOOL, CreateDirectoryW, (LPCWSTR a, LPSECURITY_ATTRIBUTES s), (a, s))
STEP_HOOK(BOOL, FlushFileBuffers, (HANDLE h), (h))
STEP_HOOK(BOOL, SetFileInformationByHandle, (HANDLE h, FILE_INFO_BY_HANDLE_CLASS k, LPVOID i, DWORD n), (h, k, i, n))
#undef STEP_HOOK

void writeFile(const stdfs::path& p, const std::string& content) {
  FILE* f = _wfopen(p.c_str(), L"wb");
  ASSERT_NE(f, nullptr) << p.string();
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
}

std::string readFile(const stdfs::path& p) {
  std::string out;
  if (FILE* f = _wfopen(p.c_str(), L"rb")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    fclose(f);
  }
  return out;
}

// Every entry below dir as relative path -> "dir", the file's content, or
// the size of a big one.
std::map<std::string, std::string> snapshot(const stdfs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir))
    {
    const std::string content = e.is_directory() ? "dir" : readFile(e.path());
    out[e.path().lexically_relative(dir).string()] =
        content.size() < 100 ? content : "size " + std::to_string(content.size());
  }
  return out;
}

class WinFsDiskFull : public ::testing::Test {
 protected:
  void SetUp() override {
    realWriteFile = reinterpret_cast<WriteFileFn>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WriteFile"));
    ASSERT_NE(realWriteFile, nullptr);
    ASSERT_TRUE(rewriteImport(GetModuleHandleW(nullptr), "KERNEL32.dll", "WriteFile",
                              reinterpret_cast<void*>(&budgetedWriteFile)));
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
#define STEP_SLOT(name)                                                                                 \
  real##name = reinterpret_cast<name##Fn>(GetProcAddress(kernel, #name));                               \
  ASSERT_NE(real##name, nullptr);                                                                       \
  ASSERT_TRUE(rewriteImport(GetModuleHandleW(nullptr), "KERNEL32.dll", #name, reinterpret_cast<void*>(&stepped##name)))
    STEP_SLOT(MoveFileExW);
    STEP_SLOT(CreateHardLinkW);
    STEP_SLOT(DeleteFileW);
    STEP_SLOT(RemoveDirectoryW);
    STEP_SLOT(CreateDirectoryW);
    STEP_SLOT(FlushFileBuffers);
    STEP_SLOT(SetFileInformationByHandle);
#undef STEP_SLOT
    ASSERT_NO_FATAL_FAILURE(openFsDrives("zelvix-fs-full", &c, &d, &L));
  }
  void TearDown() override {
    writeBudget = -1;
    steps = Steps();
    closeFsDrives(c, d, L);
  }
  // The results of code as texts joined by ";", run with budget bytes to write.
  std::string run(const std::string& code, long long budget) {
    writeBudget = budget;
    std::string out;
    if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) out = "<error> ";
    writeBudget = -1;
    for (int i = 1, top = lua_gettop(L); i <= top; ++i) {
      out += std::string(luaL_tolstring(L, i, nullptr)) + ";";
      lua_pop(L, 1);
    }
    lua_settop(L, 0);
    return out;
  }
  lua_State* L = nullptr;
  stdfs::path c, d;
};

constexpr long long kBudget = 200000;  // one 128 KiB block of the big file, not two
const std::string kBig(300000, 'z');

TEST_F(WinFsDiskFull, CopyLeavesWhatItWouldReplace) {
  writeFile(c / "big", kBig);
  writeFile(c / "old", "old");
  writeFile(d / "old", "old on D:");
  const auto beforeC = snapshot(c), beforeD = snapshot(d);
  for (const char* copy : {"return fs.copy(C .. '/big', C .. '/old')", "return fs.copy(C .. '/big', D .. '/old')",
                           "return fs.copy(C .. '/big', D .. '/new')"}) {
    EXPECT_EQ(run(copy, kBudget), "No space left on device;") << copy;
    EXPECT_EQ(snapshot(c), beforeC) << copy;
    EXPECT_EQ(snapshot(d), beforeD) << copy;
  }
  EXPECT_EQ(run("return fs.copy(C .. '/big', C .. '/old')", -1), "");
  EXPECT_EQ(readFile(c / "old").size(), kBig.size());
}

TEST_F(WinFsDiskFull, MoveToAnotherDriveLeavesBothSides) {
  stdfs::create_directories(c / "src" / "sub");
  writeFile(c / "src" / "a", "new a");
  writeFile(c / "src" / "sub" / "b", "new b");
  writeFile(c / "src" / "sub" / "big", kBig);
  stdfs::create_directories(d / "dst" / "sub");
  writeFile(d / "dst" / "a", "old a");
  writeFile(d / "dst" / "keep", "kept");
  writeFile(d / "dst" / "sub" / "b", "old b");
  const auto source = snapshot(c), target = snapshot(d);
  for (const char* to : {"dst", "new"}) {
    const std::string move = std::string("return fs.move(C .. '/src', D .. '/") + to + "')";
    EXPECT_EQ(run(move, kBudget), "No space left on device;") << to;
    EXPECT_EQ(snapshot(c), source) << to;
    EXPECT_EQ(snapshot(d), target) << to;
  }
  EXPECT_EQ(run("return fs.move(C .. '/src', D .. '/dst')", -1), "");
  EXPECT_FALSE(stdfs::exists(c / "src"));
  const std::map<std::string, std::string> moved = {
      {"dst", "dir"},        {"dst\\a", "new a"},     {"dst\\keep", "kept"},
      {"dst\\sub", "dir"},   {"dst\\sub\\b", "new b"}, {"dst\\sub\\big", "size 300000"}};
  EXPECT_EQ(snapshot(d), moved);
}

// A file renamed to another drive, by fs.rename and by the interpreter's
// own os.rename: written beside the target there, so that a full disk
// leaves the target as it was, no file under a new name, and the source.
TEST_F(WinFsDiskFull, RenameToAnotherDriveLeavesTheTarget) {
  writeFile(c / "big", kBig);
  writeFile(c / "old", "old");
  writeFile(d / "old", "old on D:");
  const auto beforeC = snapshot(c), beforeD = snapshot(d);
  const std::string full = "No space left on device;", fullErrno = "nil;No space left on device;28;";
  const struct {
    const char* code;
    const std::string& result;
  } cases[] = {
      {"return fs.rename(C .. '/big', D .. '/old')", full},
      {"return fs.rename(C .. '/big', D .. '/new')", full},
      {"return os.rename(C .. '/big', D .. '/old')", fullErrno},
      {"return os.rename(C .. '/big', D .. '/new')", fullErrno},
  };
  for (const auto& rename : cases) {
    EXPECT_EQ(run(rename.code, kBudget), rename.result) << rename.code;
    EXPECT_EQ(snapshot(c), beforeC) << rename.code;
    EXPECT_EQ(snapshot(d), beforeD) << rename.code;
  }
  // A source that another program holds open against removal is refused
  // before anything is written.
  writeFile(c / "held", "held");
  HANDLE held = CreateFileW((c / "held").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(run("return fs.rename(C .. '/held', D .. '/held')", -1), "Device or resource busy;");
  EXPECT_EQ(run("return os.rename(C .. '/held', D .. '/held')", -1), "nil;Permission denied;13;");
  CloseHandle(held);
  EXPECT_EQ(readFile(c / "held"), "held");
  EXPECT_EQ(snapshot(d), beforeD);
  // With room, both move the file: onto a file of the other drive, which
  // it replaces, and back.
  EXPECT_EQ(run("return fs.rename(C .. '/big', D .. '/old')", -1), "");
  EXPECT_FALSE(stdfs::exists(c / "big"));
  EXPECT_EQ(readFile(d / "old"), kBig);
  EXPECT_EQ(run("return os.rename(D .. '/old', C .. '/old')", -1), "true;");
  EXPECT_FALSE(stdfs::exists(d / "old"));
  EXPECT_EQ(readFile(c / "old"), kBig);
  EXPECT_EQ(snapshot(d), (std::map<std::string, std::string>{}));
}

// What a write that was killed left beside its target (a file under a slot
// name that no handle holds) is cleared once the target's name holds a whole
// file again, by the write that filled it; a copy of the folder takes all
// but what a running writer holds. A temporary a writer holds (a handle
// that shares no deletion: this process's own), a folder under a slot name
// and a name of the form that carries no lock stay.
TEST_F(WinFsDiskFull, LaterWritesClearWhatKilledWritesLeft) {
  stdfs::create_directories(c / "dst");
  writeFile(c / "save.dat", "new save");
  writeFile(c / "dst" / "save.dat", "old save");
  const std::string killed = ".~save.dat.0.tmp", oldForm = ".~save.dat.7ffffff0.00000001.00000000.tmp",
                    folder = ".~save.dat.5.tmp";
  writeFile(c / "dst" / killed, "part");
  writeFile(c / "dst" / oldForm, "part");
  stdfs::create_directory(c / "dst" / folder);
  writeFile(c / "dst" / folder / "p1.png", "png");
  AsideFile running;
  ASSERT_EQ(running.open((c / "dst" / "save.dat").wstring()), std::nullopt);
  ASSERT_EQ(running.write("live", 4), std::nullopt);
  const std::string live = stdfs::path(running.temporary()).filename().string();
  EXPECT_EQ(live, ".~save.dat.1.tmp");
  EXPECT_EQ(run("return fs.copy(C .. '/dst', C .. '/copy')", -1), "");
  std::map<std::string, std::string> copied = snapshot(c / "copy");
  copied.erase(killed);  // beside a name the copy wrote: it may have gone
  EXPECT_EQ(copied, (std::map<std::string, std::string>{{"save.dat", "old save"}, {oldForm, "part"}, {folder, "dir"},
                                                         {folder + "\\p1.png", "png"}}));
  EXPECT_EQ(run("return fs.copy(C .. '/save.dat', C .. '/dst/save.dat')", -1), "");
  std::map<std::string, std::string> kept = snapshot(c / "dst");
  EXPECT_EQ(kept.erase(live), 1u);  // not read: its writer holds it
  EXPECT_EQ(kept, (std::map<std::string, std::string>{
                      {"save.dat", "new save"}, {oldForm, "part"}, {folder, "dir"}, {folder + "\\p1.png", "png"}}));
  // The writer ends well beside it.
  ASSERT_EQ(running.finish(AsideFinish()), std::nullopt);
  ASSERT_EQ(running.replaceTarget(), std::nullopt);
  kept["save.dat"] = "live";
  EXPECT_EQ(snapshot(c / "dst"), kept);
}

// A move from C: to D: whose calls fail in turn, once (the move is taken
// back whole, or done, or only the source's removal fell short) or from one
// on (the take-back's own calls fail too): each name of the target holds its
// old file or its new one, a new name the new one or nothing, and each file
// of the source is whole there or at the target.
TEST_F(WinFsDiskFull, MoveFailingAtEachCallKeepsEveryName) {
  using Snapshot = std::map<std::string, std::string>;
  const Snapshot source = {{"a", "dir"}, {"a\\one", "new one"}, {"fresh", "dir"}, {"fresh\\deep", "new deep"},
                           {"save.dat", "new save"}};
  const Snapshot before = {{"a", "dir"}, {"a\\keep", "kept"}, {"a\\one", "old one"}, {"save.dat", "old save"}};
  Snapshot after = before;
  for (const auto& [k, v] : source) after[k] = v;
  auto isTemporary = [](const std::string& rel) {
    for (const auto& part : stdfs::path(rel))
      if (part.string().rfind(".~", 0) == 0) return true;
    return false;
  };
  int n = 0;
  stdfs::path src, dst;
  auto fresh = [&] {
    const std::string tag = "run" + std::to_string(++n);
    src = c / tag;
    dst = d / tag;
    stdfs::create_directories(src / "a");
    stdfs::create_directories(src / "fresh");
    writeFile(src / "save.dat", "new save");
    writeFile(src / "a" / "one", "new one");
    writeFile(src / "fresh" / "deep", "new deep");
    stdfs::create_directories(dst / "a");
    writeFile(dst / "save.dat", "old save");
    writeFile(dst / "a" / "one", "old one");
    writeFile(dst / "a" / "keep", "kept");
    lua_pushstring(L, src.string().c_str());
    lua_setglobal(L, "F");
    lua_pushstring(L, dst.string().c_str());
    lua_setglobal(L, "P");
  };
  const char* const move = "return fs.move(F, P)";
  fresh();
  steps.armed = true;
  EXPECT_EQ(run(move, -1), "");
  steps.armed = false;
  const size_t total = steps.count;
  EXPECT_FALSE(stdfs::exists(src));
  EXPECT_EQ(snapshot(dst), after);
  for (bool lasting : {false, true}) {
    for (size_t step = 1; step <= total; ++step) {
      const std::string what = std::string(lasting ? "failing from " : "failing once at ") + std::to_string(step);
      fresh();
      steps = Steps();
      steps.lasting = lasting;
      steps.failAt = step;
      steps.armed = true;
      const std::string result = run(move, -1);
      steps = Steps();
      const Snapshot s = stdfs::exists(src) ? snapshot(src) : Snapshot(), all = snapshot(dst);
      Snapshot t;
      for (const auto& [k, v] : all)
        if (!isTemporary(k)) t[k] = v;
      for (const auto& [k, v] : before)
        EXPECT_TRUE(t.count(k) && (t[k] == v || t[k] == after[k])) << what << ": " << k << " holds " << t[k];
      for (const auto& [k, v] : t) EXPECT_TRUE(before.count(k) || after[k] == v) << what << ": " << k;
      for (const auto& [k, v] : source)
        EXPECT_TRUE(s.count(k) ? s.at(k) == v : t.count(k) && t[k] == v) << what << ": the source's " << k << " is lost";
      if (lasting) continue;
      if (result.empty()) {
        EXPECT_EQ(t, after) << what;
      } else if (s == source && t == after) {
        // Placed, but a file it replaced could not be removed: reported, that
        // one file stays beside under its hidden name, the source is kept.
        EXPECT_EQ(all.size(), after.size() + 1) << what << ": " << result;
      } else if (s == source) {
        EXPECT_EQ(all, before) << what << ": " << result;
      } else {
        EXPECT_EQ(all, after) << what << ": " << result;
      }
    }
  }
}

}  // namespace
