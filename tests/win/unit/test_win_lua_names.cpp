// The module's interpreter naming files on Windows: a file renamed onto an
// existing file replaces it, as on other systems (also onto the file that
// os.tmpname made), and names past the classic length limit reach the
// system in their long form. The names the interpreter hands to MoveFileExW
// and LoadLibraryExW are recorded through this program's own import slots.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "import_slots.h"
#include "lauxlib.h"
#include "platform.h"

namespace {

std::vector<std::wstring> moveNames, loadNames;
decltype(&MoveFileExW) systemMove;
decltype(&LoadLibraryExW) systemLoad;

BOOL WINAPI recordMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
  moveNames.push_back(from);
  moveNames.push_back(to);
  return systemMove(from, to, flags);
}

HMODULE WINAPI recordLoad(LPCWSTR name, HANDLE file, DWORD flags) {
  loadNames.push_back(name);
  return systemLoad(name, file, flags);
}

class Recorded : public ::testing::Environment {
 public:
  void SetUp() override {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    systemMove = reinterpret_cast<decltype(&MoveFileExW)>(GetProcAddress(kernel, "MoveFileExW"));
    systemLoad = reinterpret_cast<decltype(&LoadLibraryExW)>(GetProcAddress(kernel, "LoadLibraryExW"));
    ASSERT_TRUE(systemMove && systemLoad);
    ASSERT_TRUE(rewriteImport(GetModuleHandleW(nullptr), "KERNEL32.dll", "MoveFileExW",
                              reinterpret_cast<void*>(&recordMove)));
    ASSERT_TRUE(rewriteImport(GetModuleHandleW(nullptr), "KERNEL32.dll", "LoadLibraryExW",
                              reinterpret_cast<void*>(&recordLoad)));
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
