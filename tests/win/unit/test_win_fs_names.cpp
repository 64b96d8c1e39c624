// Names and paths at the system's limits on Windows, under wine: targets
// with long names beyond ASCII (wine stores a name in UTF-8 on the Unix side,
// where a file system takes 255 bytes), the search for a free name beside a
// target where every name is taken, and paths whose long form passes what
// the system holds, which would name another file.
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
#include "platform.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

namespace stdfs = std::filesystem;

namespace {

// While set, every temporary's name is reported as taken by a file.
bool temporariesTaken = false;
using GetFileAttributesWFn = DWORD(WINAPI*)(LPCWSTR);
GetFileAttributesWFn realGetFileAttributesW = nullptr;

DWORD WINAPI claimingGetFileAttributesW(LPCWSTR path) {
  if (temporariesTaken) {
    const wchar_t* sep = wcsrchr(path, L'\\');
    if (wcsncmp(sep ? sep + 1 : path, L".~", 2) == 0) return FILE_ATTRIBUTE_NORMAL;
  }
  return realGetFileAttributesW(path);
}

// Every entry below dir (names in UTF-8) with its content or "dir".
std::map<std::string, std::string> snapshot(const stdfs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    std::string content = "dir";
    if (!e.is_directory()) {
      content.clear();
      if (FILE* f = _wfopen(e.path().c_str(), L"rb")) {
        char buf[256];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) content.append(buf, n);
        fclose(f);
      }
    }
    out[e.path().lexically_relative(dir).u8string()] = content;
  }
  return out;
}

void writeFile(const stdfs::path& p, const std::string& content) {
  FILE* f = _wfopen(p.c_str(), L"wb");
  ASSERT_NE(f, nullptr) << p.u8string();
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
}

class WinFsNames : public ::testing::Test {
 protected:
  void SetUp() override {
    realGetFileAttributesW = reinterpret_cast<GetFileAttributesWFn>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFileAttributesW"));
    ASSERT_NE(realGetFileAttributesW, nullptr);
    ASSERT_TRUE(rewriteImport(GetModuleHandleW(nullptr), "KERNEL32.dll", "GetFileAttributesW",
                              reinterpret_cast<void*>(&claimingGetFileAttributesW)));
    ASSERT_NO_FATAL_FAILURE(openFsDrives("zelvix-fs-names", &c, &d, &L));
  }
  void TearDown() override {
    temporariesTaken = false;
    closeFsDrives(c, d, L);
  }
  // The results of code as texts joined by ";".
  std::string run(const std::string& code) {
    std::string out;
    if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) out = "<error> ";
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

// A temporary's name fits the 255 bytes (UTF-8, as wine stores it on the
// Unix side) and 255 units of any file system whatever its target's name,
// begins with that name's first letters (a pair of units never split) and
// is told from every other.
TEST(WinAsideNames, FitWhateverTheTarget) {
  const std::wstring cjk = L"\u65e5", turtle = L"\U0001F422";
  auto repeat = [](const std::wstring& s, int n) {
    std::wstring out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  for (const std::wstring& name : {std::wstring(254, L'a'), repeat(cjk, 40), repeat(cjk, 75), repeat(cjk, 120),
                                   repeat(turtle, 127), L"a" + repeat(turtle, 60), repeat(L"\u00e9" + cjk, 50)}) {
    const std::wstring leaf = asideNameFor(L"D:\\dir\\" + name).substr(7);
    const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, leaf.c_str(), static_cast<int>(leaf.size()),
                                          nullptr, 0, nullptr, nullptr);
    const std::string what = std::to_string(name.size()) + " units";
    EXPECT_GT(bytes, 0) << what;  // no pair split
    EXPECT_LE(bytes, 255) << what;
    EXPECT_LE(leaf.size(), 255u) << what;
    EXPECT_TRUE(isAsideName(leaf)) << what;
    EXPECT_EQ(leaf.compare(0, 2, L".~"), 0) << what;
    EXPECT_EQ(leaf.compare(2, 2, name.substr(0, 2)), 0) << what;
    EXPECT_NE(asideNameFor(L"D:\\dir\\" + name).substr(7), leaf) << what;
  }
}

// A target on another drive whose name takes 225 bytes in UTF-8 (75 letters
// of three bytes), one of 255 (the most the Unix side stores), and one of
// 360 (120 letters, which wine cuts to 255 bytes there, the same for every
// name that shares those bytes): each call writes beside it under a name
// that fits, and the target holds the source's content under its name,
// with nothing left beside it.
TEST_F(WinFsNames, LongNamesBeyondAsciiOnAnotherDrive) {
  const char* const calls[] = {
      "return fs.copy(C .. '/src', T)",  // onto a missing name
      "return fs.copy(C .. '/src', T)",  // onto the file now there
      "return fs.move(C .. '/src', T)",
      "return fs.rename(C .. '/src', T)",
      "return os.rename(C .. '/src', T)",
  };
  for (int letters : {75, 85, 120}) {
    run("T = D .. '/' .. string.rep('\xe6\x97\xa5', " + std::to_string(letters) + ")");
    for (const char* call : calls) {
      const std::string what = std::to_string(letters) + " letters: " + call;
      writeFile(c / "src", what);
      const std::string result = run(call);
      EXPECT_TRUE(result.empty() || result == "true;") << what << ": " << result;
      EXPECT_EQ(run("local f = io.open(T, 'rb') local s = f and f:read('*a') if f then f:close() end return s"),
                what + ";")
          << what;
      EXPECT_EQ(snapshot(d).size(), 1u) << what;
    }
    run("os.remove(T)");
    EXPECT_TRUE(snapshot(d).empty()) << letters << " letters";
  }
}

// Where every name the search for a free name beside a target tries is
// taken, a move that must keep the target's old file by a second name ends,
// refused as the writer's own search is, and changes nothing.
TEST_F(WinFsNames, SearchForAFreeNameEnds) {
  writeFile(c / "save.dat", "new save");
  writeFile(d / "save.dat", "old save");
  const auto beforeC = snapshot(c), beforeD = snapshot(d);
  temporariesTaken = true;
  EXPECT_EQ(run("return fs.move(C .. '/save.dat', D .. '/save.dat')"), "File exists;");
  temporariesTaken = false;
  EXPECT_EQ(snapshot(c), beforeC);
  EXPECT_EQ(snapshot(d), beforeD);
}

// The system keeps a name's length in 16 bits: the long form of a path of
// 32,768 + k units would act on its first k units, here an unrelated file.
// Every call that takes a path refuses it, and the file keeps its content.
TEST_F(WinFsNames, PathsPastTheLongestAreRefused) {
  const stdfs::path victim = c / "victim";
  writeFile(victim, "8 bytes!");
  // "\\?\" and the victim's full path are k units; a separator and 32,767
  // more make 32,768 + k.
  const std::string v = victim.u8string();
  const std::string past = v + "\\" + std::string(32767, 'a');
  lua_pushstring(L, v.c_str());
  lua_setglobal(L, "V");
  lua_pushstring(L, past.c_str());
  lua_setglobal(L, "P");
  // The longest path the system takes: its long form is 32,767 units.
  const std::string longest = v + "\\" + std::string(32767 - 4 - stdfs::path(v).wstring().size() - 1, 'a');
  lua_pushstring(L, longest.c_str());
  lua_setglobal(L, "E");
  const auto before = snapshot(c);
  // Results with the paths named, so that a failure prints no 32 K path.
  auto named = [&](std::string text) {
    for (size_t at; (at = text.find(past)) != std::string::npos;) text.replace(at, past.size(), "P");
    for (size_t at; (at = text.find(longest)) != std::string::npos;) text.replace(at, longest.size(), "E");
    return text;
  };
  const std::string tooLong = "File name too long";
  const struct {
    std::string code, result;
  } cases[] = {
      {"return fs.stat(P)", "nil;" + tooLong + ";"},
      {"return fs.mkdir(P)", tooLong + ";"},
      {"return fs.copy(V, P)", tooLong + ";"},
      {"return fs.copy(P, D .. '/x')", tooLong + ";"},
      {"return fs.move(V, P)", tooLong + ";"},
      {"return fs.move(P, D .. '/x')", tooLong + ";"},
      {"return fs.rename(V, P)", tooLong + ";"},
      {"return fs.rename(P, D .. '/x')", tooLong + ";"},
      {"return fs.realpath(P)", "nil;"},
      {"local n = 0 for _ in fs.dir(P) do n = n + 1 end return n", "0;"},
      {"return io.open(P, 'wb')", "nil;P: " + tooLong + ";38;"},
      {"return io.open(P, 'rb')", "nil;P: " + tooLong + ";38;"},
      {"return pcall(io.lines, P)", "false;cannot open file 'P' (" + tooLong + ");"},
      {"return os.remove(P)", "nil;P: " + tooLong + ";38;"},
      {"return os.rename(V, P)", "nil;" + tooLong + ";38;"},
      {"return os.rename(P, D .. '/x')", "nil;" + tooLong + ";38;"},
      {"return loadfile(P)", "nil;cannot open P: " + tooLong + ";"},
      {"return fs.stat(E)", "nil;No such file or directory;"},
      {"return io.open(E, 'rb')", "nil;E: No such file or directory;2;"},
      {"local f, m, w = package.loadlib(P, 'f') return f, w, m:find('too long', 1, true) ~= nil", "nil;open;true;"},
  };
  for (const auto& call : cases) {
    EXPECT_EQ(named(run(call.code)), call.result) << call.code;
    EXPECT_EQ(snapshot(c), before) << call.code;
  }
  std::string data, why;
  EXPECT_FALSE(readWholeFile(past.c_str(), 100, &data, &why));
  EXPECT_EQ(why, tooLong);
  EXPECT_EQ(replaceFileContents(past.c_str(), "x", 1), tooLong);
  // The folder itself, were the path cut.
  std::string message;
  EXPECT_FALSE(platform_isdirectory((c.u8string() + "\\" + std::string(32767, 'a')).c_str(), &message));
  EXPECT_NE(message.find("too long"), std::string::npos) << message;
  EXPECT_EQ(snapshot(c), before);
}

}  // namespace
