// The module's interpreter naming files on Windows: a file renamed onto an
// existing file replaces it, as on other systems (also onto the file that
// os.tmpname made), and names past the classic length limit reach the
// system in their long form. The names the interpreter hands to MoveFileExW
// and LoadLibraryExW are recorded through this program's own import slots,
// those the C library hands to CreateFileW and GetFileAttributesExW
// through the C library's.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "ModuleParts.h"
#include "import_slots.h"
#include "lauxlib.h"
#include "platform.h"

namespace {

std::vector<std::wstring> moveNames, loadNames, createNames, attributeNames;
decltype(&MoveFileExW) systemMove;
decltype(&LoadLibraryExW) systemLoad;
decltype(&CreateFileW) systemCreate;
decltype(&GetFileAttributesExW) systemAttributes;

BOOL WINAPI recordMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
  moveNames.push_back(from);
  moveNames.push_back(to);
  return systemMove(from, to, flags);
}

HMODULE WINAPI recordLoad(LPCWSTR name, HANDLE file, DWORD flags) {
  loadNames.push_back(name);
  return systemLoad(name, file, flags);
}

HANDLE WINAPI recordCreate(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                           DWORD flags, HANDLE model) {
  createNames.push_back(name);
  return systemCreate(name, access, share, security, disposition, flags, model);
}

BOOL WINAPI recordAttributes(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  attributeNames.push_back(name);
  return systemAttributes(name, level, info);
}

class Recorded : public ::testing::Environment {
 public:
  void SetUp() override {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    systemMove = reinterpret_cast<decltype(&MoveFileExW)>(GetProcAddress(kernel, "MoveFileExW"));
    systemLoad = reinterpret_cast<decltype(&LoadLibraryExW)>(GetProcAddress(kernel, "LoadLibraryExW"));
    systemCreate = reinterpret_cast<decltype(&CreateFileW)>(GetProcAddress(kernel, "CreateFileW"));
    systemAttributes = reinterpret_cast<decltype(&GetFileAttributesExW)>(GetProcAddress(kernel, "GetFileAttributesExW"));
    ASSERT_TRUE(systemMove && systemLoad && systemCreate && systemAttributes);
    ASSERT_TRUE(rewriteImport(GetModuleHandleW(nullptr), "KERNEL32.dll", "MoveFileExW",
                              reinterpret_cast<void*>(&recordMove)));
    ASSERT_TRUE(rewriteImport(GetModuleHandleW(nullptr), "KERNEL32.dll", "LoadLibraryExW",
                              reinterpret_cast<void*>(&recordLoad)));
    HMODULE crt = GetModuleHandleW(L"msvcrt.dll");
    ASSERT_TRUE(rewriteImport(crt, "kernel32.dll", "CreateFileW", reinterpret_cast<void*>(&recordCreate)));
    ASSERT_TRUE(rewriteImport(crt, "kernel32.dll", "GetFileAttributesExW", reinterpret_cast<void*>(&recordAttributes)));
  }
};
const auto* const recorded = ::testing::AddGlobalTestEnvironment(new Recorded);

std::string utf8(const std::wstring& w) {
  char* text = NTtoUTF8(w.c_str(), 0);
  std::string out = text ? text : "";
  free(text);
  return out;
}

std::string readAll(const std::string& name) {
  std::string out;
  if (FILE* f = xlua_fopen(name.c_str(), "rb")) {
    char buf[64];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
  }
  return out;
}

bool writeAll(const std::string& name, const std::string& text) {
  FILE* f = xlua_fopen(name.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

// A fresh folder in the temporary folder, without the long-form prefix.
std::wstring freshFolder(const wchar_t* name) {
  wchar_t temp[MAX_PATH];
  EXPECT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  std::wstring dir = std::wstring(temp) + name + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}

}  // namespace

TEST(WinLuaNames, RenameOntoAnExistingFileReplacesIt) {
  const std::string dir = utf8(freshFolder(L"zelvix-rename-"));
  const std::string first = dir + "\\first.txt", second = dir + "\\second.txt";
  ASSERT_TRUE(writeAll(first, "first"));
  ASSERT_TRUE(writeAll(second, "second"));
  EXPECT_EQ(xlua_rename(first.c_str(), second.c_str()), 0) << strerror(errno);
  EXPECT_EQ(readAll(second), "first");
  EXPECT_EQ(GetFileAttributesA(first.c_str()), INVALID_FILE_ATTRIBUTES);

  // The Lua suite's case: onto the file that os.tmpname made.
  char tmp[LUA_TMPNAMBUFSIZE];
  ASSERT_EQ(xlua_tmpname(tmp, sizeof tmp), 0);
  EXPECT_EQ(xlua_rename(second.c_str(), tmp), 0) << strerror(errno);
  EXPECT_EQ(readAll(tmp), "first");
  EXPECT_EQ(xlua_remove(tmp), 0);

  // Refusals keep the C library's errno.
  errno = 0;
  EXPECT_EQ(xlua_rename((dir + "\\missing").c_str(), second.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  // A folder is renamed as the C library does it: not onto an existing one.
  const std::string a = dir + "\\a", b = dir + "\\b";
  ASSERT_TRUE(CreateDirectoryA(a.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(b.c_str(), nullptr));
  EXPECT_EQ(xlua_rename(a.c_str(), b.c_str()), -1);
  EXPECT_EQ(xlua_rename(a.c_str(), (dir + "\\c").c_str()), 0);
  RemoveDirectoryA(b.c_str());
  RemoveDirectoryA((dir + "\\c").c_str());
  RemoveDirectoryA(dir.c_str());
}

TEST(WinLuaNames, LongNamesReachTheSystemInTheLongForm) {
  const std::wstring base = freshFolder(L"zelvix-longlua-");
  std::wstring dir = base;
  std::vector<std::wstring> made;
  while (dir.size() < 300) {
    dir += L"\\" + std::wstring(60, L'l');
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + dir).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    made.push_back(dir);
  }
  const std::string longDir = utf8(dir);
  const std::string file = longDir + "\\file.txt", moved = longDir + "\\moved.txt";
  ASSERT_TRUE(writeAll(file, "long"));
  moveNames.clear();
  EXPECT_EQ(xlua_rename(file.c_str(), moved.c_str()), 0) << strerror(errno);
  ASSERT_EQ(moveNames.size(), 2u);
  EXPECT_EQ(moveNames[0], L"\\\\?\\" + dir + L"\\file.txt");
  EXPECT_EQ(moveNames[1], L"\\\\?\\" + dir + L"\\moved.txt");
  EXPECT_EQ(readAll(moved), "long");
  EXPECT_EQ(xlua_remove(moved.c_str()), 0);

  // A library: the system's version.dll copied there.
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const std::wstring copy = dir + L"\\version-copy.dll";
  ASSERT_TRUE(CopyFileW((std::wstring(system) + L"\\version.dll").c_str(), (L"\\\\?\\" + copy).c_str(), FALSE));
  loadNames.clear();
  void* lib = xlua_loadlibrary(utf8(copy).c_str(), 0);
  EXPECT_NE(lib, nullptr) << GetLastError();
  ASSERT_EQ(loadNames.size(), 1u);
  EXPECT_EQ(loadNames[0], L"\\\\?\\" + copy);
  if (lib) FreeLibrary(static_cast<HMODULE>(lib));
  DeleteFileW((L"\\\\?\\" + copy).c_str());

  // Short names stay as they are.
  const std::string shortFile = utf8(base) + "\\short.txt", shortMoved = utf8(base) + "\\short-moved.txt";
  ASSERT_TRUE(writeAll(shortFile, "short"));
  moveNames.clear();
  EXPECT_EQ(xlua_rename(shortFile.c_str(), shortMoved.c_str()), 0);
  ASSERT_EQ(moveNames.size(), 2u);
  EXPECT_EQ(moveNames[0], base + L"\\short.txt");
  EXPECT_EQ(xlua_remove(shortMoved.c_str()), 0);

  for (auto it = made.rbegin(); it != made.rend(); ++it) RemoveDirectoryW((L"\\\\?\\" + *it).c_str());
  RemoveDirectoryW(base.c_str());
}

// A relative name is as long as the working folder and itself together: a
// 61-unit name in a 205-unit folder (267 units) reaches the system in the
// long form, through io.open's CreateFileW, fs.stat's GetFileAttributesExW
// and os.rename's MoveFileExW; a library's bare name stays a bare name.
TEST(WinLuaNames, RelativeNamesInADeepFolderReachTheSystemInTheLongForm) {
  const std::wstring base = freshFolder(L"zelvix-deepcwd-");
  ASSERT_LT(base.size(), 200u);
  const std::wstring dir = base + L"\\" + std::wstring(204 - base.size(), L'w');
  ASSERT_EQ(dir.size(), 205u);
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
  wchar_t previous[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(dir.c_str()));
  const std::string name = std::string(57, 'n') + ".txt", moved = std::string(57, 'm') + ".txt";
  auto longForm = [&](const std::string& relative) {
    return L"\\\\?\\" + dir + L"\\" + std::wstring(relative.begin(), relative.end());
  };

  createNames.clear();
  EXPECT_TRUE(writeAll(name, "deep"));
  EXPECT_EQ(createNames, std::vector<std::wstring>{longForm(name)});

  lua_State* L = luaL_newstate();
  ASSERT_NE(L, nullptr);
  FS_LUA_init(L);
  lua_pop(L, 1);
  FS_LUA_createfstable(L);
  lua_getfield(L, -1, "stat");
  lua_pushstring(L, name.c_str());
  attributeNames.clear();
  ASSERT_EQ(lua_pcall(L, 1, 2, 0), LUA_OK);
  EXPECT_EQ(attributeNames, std::vector<std::wstring>{longForm(name)});
  ASSERT_TRUE(lua_istable(L, -2)) << lua_tostring(L, -1);
  lua_getfield(L, -2, "size");
  EXPECT_EQ(lua_tointeger(L, -1), 4);
  lua_close(L);

  moveNames.clear();
  EXPECT_EQ(xlua_rename(name.c_str(), moved.c_str()), 0) << strerror(errno);
  EXPECT_EQ(moveNames, (std::vector<std::wstring>{longForm(name), longForm(moved)}));
  EXPECT_EQ(readAll(moved), "deep");
  EXPECT_EQ(xlua_remove(moved.c_str()), 0);

  // A library's bare name is looked for along the system's search path,
  // not in the working folder: it stays as written, also where the working
  // folder and it together are 268 units.
  const std::wstring deeper = dir + L"\\" + std::wstring(50, L'd');
  ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deeper).c_str(), nullptr));
  ASSERT_TRUE(SetCurrentDirectoryW(deeper.c_str()));
  loadNames.clear();
  void* lib = xlua_loadlibrary("version.dll", 0);
  EXPECT_NE(lib, nullptr) << GetLastError();
  EXPECT_EQ(loadNames, std::vector<std::wstring>{L"version.dll"});
  if (lib) FreeLibrary(static_cast<HMODULE>(lib));

  ASSERT_TRUE(SetCurrentDirectoryW(previous));
  EXPECT_TRUE(RemoveDirectoryW((L"\\\\?\\" + deeper).c_str()));
  EXPECT_TRUE(RemoveDirectoryW(dir.c_str()));
  RemoveDirectoryW(base.c_str());
}
