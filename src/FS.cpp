// The script file-system table `fs`.
//
// The Lua-facing part (argument checks, the listing userdata and its
// metatable, the table itself) is shared by both builds; the bodies that talk
// to the operating system sit in the platform section below.

#include "FS.h"

#include <cctype>
#include <cerrno>
#include <iostream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "ModuleParts.h"
#include "VXRLua.h"
#include "platform.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

namespace stdfs = std::filesystem;

namespace {

struct FreeDeleter {
  void operator()(char* p) const { free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

// Empty when a file-system step succeeded, else the text returned to the script.
using FsResult = std::optional<std::string>;

constexpr stdfs::copy_options kCopyOptions =
    stdfs::copy_options::overwrite_existing | stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks;

const char* const kCopyIntoItself = "cannot copy a directory into itself";

FsResult resultOf(const std::error_code& ec) {
  if (!ec) return std::nullopt;
  return ec.message();
}

// Runs a file-system step; an exception (paths, allocation) becomes its result.
template <class Step>
FsResult guarded(Step&& step) {
  try {
    return step();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

// One result when the step failed, none when it succeeded.
int pushResult(lua_State* L, const FsResult& r) {
  if (!r) return 0;
  lua_pushlstring(L, r->data(), r->size());
  return 1;
}

// A path argument. A string with a zero byte inside would reach the system
// cut at that byte and name another file: it is refused.
const char* checkPath(lua_State* L, int arg) {
  size_t len = 0;
  const char* path = luaL_checklstring(L, arg, &len);
  if (memchr(path, '\0', len) != nullptr) luaL_argerror(L, arg, "path contains a zero byte");
  return path;
}

// The listing userdata at argument 1; null for a foreign userdata that only
// carries the metatable.
// What fs.stat gives for a path that could be read: {size, mtime, dev}.
int pushStat(lua_State* L, long long size, long long mtime, long long dev) {
  lua_createtable(L, 0, 3);
  lua_pushinteger(L, static_cast<lua_Integer>(size));
  lua_setfield(L, -2, "size");
  lua_pushinteger(L, static_cast<lua_Integer>(mtime));
  lua_setfield(L, -2, "mtime");
  lua_pushinteger(L, static_cast<lua_Integer>(dev));
  lua_setfield(L, -2, "dev");
  return 1;
}

fs_searchdirptr* listingSlot(lua_State* L) {
  void* ud = luaL_checkudata(L, 1, FS_LUA_DIRMETATABLE);
  if (lua_rawlen(L, 1) != sizeof(fs_searchdirptr)) return nullptr;
  return static_cast<fs_searchdirptr*>(ud);
}

// The path the system calls get for a UTF-8 text from Lua.
stdfs::path fsPath(const char* utf8);

// Whether copying from to to would put the copy inside the tree being read
// (to is from itself or lies below it, also through links or another name
// of the same directory). A directory copied into itself grows until its
// paths are too long.
bool targetInsideSource(const stdfs::path& from, const stdfs::path& to);

FsResult copyTree(const stdfs::path& from, const stdfs::path& to) {
  if (targetInsideSource(from, to)) return std::string(kCopyIntoItself);
  std::error_code ec;
  stdfs::copy(from, to, kCopyOptions, ec);
  return resultOf(ec);
}

}  // namespace

// ---- the listing userdata ------------------------------------------------------

int FS_LUA_dir_iter_create(lua_State* L) {
  const char* path = checkPath(L, 1);
  luaL_checkstack(L, 3, "fs.dir");
  lua_pushcfunction(L, VXRLUA_UnwindSafe<FS_LUA_dir_iter>);  // the listing's own next
  auto* slot = static_cast<fs_searchdirptr*>(lua_newuserdata(L, sizeof(fs_searchdirptr)));
  *slot = nullptr;
  // The metatable first, so that the record is released by __gc whatever happens next.
  luaL_getmetatable(L, FS_LUA_DIRMETATABLE);
  lua_setmetatable(L, -2);
  *slot = fs_searchdir_create(path, "*", 1);
  return 2;
}

int FS_LUA_dir_iter(lua_State* L) {
  fs_searchdirptr* slot = listingSlot(L);
  if (slot == nullptr || *slot == nullptr) luaL_argerror(L, 1, "Iterator invalid, Null?");
  fs_searchdirptr sd = *slot;
  if (sd->done) luaL_argerror(L, 1, "Iterator invalid");
  luaL_checkstack(L, 2, "fs.dir");
  HeapText name(fs_searchdir_next(sd));
  if (!name) {
    lua_pushnil(L);
    return 1;
  }
  // Read before the push: a finalizer run by it may close this listing.
  const int flags = sd->curFileFlags;
  lua_pushstring(L, name.get());
  lua_pushinteger(L, flags);
  return 2;
}

int FS_LUA_dir_iter_close(lua_State* L) {
  fs_searchdirptr* slot = listingSlot(L);
  if (slot != nullptr && *slot != nullptr) {
    fs_searchdir_free(*slot);
    *slot = nullptr;
  }
  return 0;
}

// The functions that hold texts, paths or results while they push run
// through VXRLUA_UnwindSafe (see VXRLua.h).
static const luaL_Reg dirmeta[] = {
    {"next", VXRLUA_UnwindSafe<FS_LUA_dir_iter>},
    {"close", FS_LUA_dir_iter_close},
    {"__gc", FS_LUA_dir_iter_close},
    {nullptr, nullptr},
};

// Creates the listing metatable or refills the existing one; leaves it on the stack.
int FS_LUA_dir_iter_createmeta(lua_State* L) {
  luaL_checkstack(L, 3, "fs");
  luaL_newmetatable(L, FS_LUA_DIRMETATABLE);
  luaL_setfuncs(L, dirmeta, 0);
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, "__index");
  return 1;
}

// ---- functions shared by both builds ---------------------------------------------

int FS_LUA_realpath(lua_State* L) {
  const char* path = checkPath(L, 1);
  luaL_checkstack(L, 1, "fs.realpath");
  HeapText resolved(fs_realpath(path));
  if (resolved)
    lua_pushstring(L, resolved.get());
  else
    lua_pushnil(L);
  return 1;
}

int FS_LUA_mkdir(lua_State* L) {
  const char* path = checkPath(L, 1);
  luaL_checkstack(L, 1, "fs.mkdir");
  FsResult r = guarded([&]() -> FsResult {
    std::error_code ec;
    if (stdfs::create_directory(fsPath(path), ec)) return std::nullopt;
    // Not created: the error code's message, also when none was set (an
    // existing directory).
    return ec.message();
  });
  return pushResult(L, r);
}

int FS_LUA_copy(lua_State* L) {
  const char* from = checkPath(L, 1);
  const char* to = checkPath(L, 2);
  luaL_optinteger(L, 3, 0);
  luaL_checkstack(L, 1, "fs.copy");
  FsResult r = guarded([&] { return copyTree(fsPath(from), fsPath(to)); });
  return pushResult(L, r);
}

static const luaL_Reg fstable[] = {
    {"dir", FS_LUA_dir_iter_create},
    {"realpath", VXRLUA_UnwindSafe<FS_LUA_realpath>},
    {"mkdir", VXRLUA_UnwindSafe<FS_LUA_mkdir>},
    {"rename", VXRLUA_UnwindSafe<FS_LUA_rename>},
    {"move", VXRLUA_UnwindSafe<FS_LUA_move>},
    {"copy", VXRLUA_UnwindSafe<FS_LUA_copy>},
    {"stat", VXRLUA_UnwindSafe<FS_LUA_stat>},
    {nullptr, nullptr},
};

int FS_LUA_init(lua_State* L) {
  FS_LUA_dir_iter_createmeta(L);
  return 0;
}

int FS_LUA_createfstable(lua_State* L) {
  luaL_checkstack(L, 2, "fs");
  lua_createtable(L, 0, sizeof(fstable) / sizeof(fstable[0]) - 1);
  luaL_setfuncs(L, fstable, 0);
  return 0;
}

// ---- path texts of the Windows build ---------------------------------------------------

std::string fsLongPathForm(const std::string& fullPath) {
  constexpr size_t kShortLimit = 248;  // below this the classic calls take any path
  if (fullPath.size() < kShortLimit) return fullPath;
  auto isSep = [](char c) { return c == '\\' || c == '/'; };
  std::string out;
  if (fullPath.size() >= 3 && isalpha(static_cast<unsigned char>(fullPath[0])) && fullPath[1] == ':' &&
      isSep(fullPath[2])) {
    out = "\\\\?\\" + fullPath;
  } else if (fullPath.size() >= 3 && isSep(fullPath[0]) && isSep(fullPath[1]) && fullPath[2] != '?' &&
             fullPath[2] != '.' && !isSep(fullPath[2])) {
    out = "\\\\?\\UNC\\" + fullPath.substr(2);
  } else {
    return fullPath;
  }
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

std::string fsStripLongPathPrefix(const std::string& path) {
  if (path.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\\\" + path.substr(8);
  if (path.compare(0, 4, "\\\\?\\") == 0) return path.substr(4);
  return path;
}

// ---- platform bodies: Linux ------------------------------------------------------------

#ifndef _WIN32

namespace {
// The system's error text for errnum, whichever strerror_r the C library has.
[[maybe_unused]] const char* pickErrorText(int rc, const char* buf) { return rc == 0 ? buf : "Unknown error"; }
[[maybe_unused]] const char* pickErrorText(const char* text, const char*) { return text; }
const char* errorText(int errnum, char* buf, size_t size) {
  buf[0] = '\0';
  return pickErrorText(strerror_r(errnum, buf, size), buf);
}


bool targetInsideSource(const stdfs::path& from, const stdfs::path& to) {
  struct stat source;
  if (lstat(from.c_str(), &source) != 0 || !S_ISDIR(source.st_mode)) return false;
  std::error_code ec;
  stdfs::path target = stdfs::weakly_canonical(to, ec);
  if (ec) {
    ec.clear();
    target = stdfs::absolute(to, ec).lexically_normal();
    if (ec) target = to.lexically_normal();
  }
  for (stdfs::path p = target;; p = p.parent_path()) {
    struct stat st;
    if (!p.empty() && stat(p.c_str(), &st) == 0 && st.st_dev == source.st_dev && st.st_ino == source.st_ino)
      return true;
    if (p.empty() || p == p.parent_path()) return false;
  }
}


stdfs::path fsPath(const char* utf8) { return stdfs::path(utf8); }

}  // namespace

int FS_LUA_stat(lua_State* L) {
  const char* path = checkPath(L, 1);
  luaL_checkstack(L, 3, "fs.stat");
  struct stat st;
  if (lstat(path, &st) != 0) {
    int err = errno;
    char buf[256];
    lua_pushnil(L);
    lua_pushstring(L, errorText(err, buf, sizeof buf));
    return 2;
  }
  return pushStat(L, st.st_size, st.st_mtime, st.st_dev);
}

int FS_LUA_rename(lua_State* L) {
  const char* from = checkPath(L, 1);
  const char* to = checkPath(L, 2);
  luaL_optinteger(L, 3, 0);
  luaL_checkstack(L, 1, "fs.rename");
  FsResult r = guarded([&] {
    std::error_code ec;
    stdfs::rename(from, to, ec);
    return resultOf(ec);
  });
  return pushResult(L, r);
}

int FS_LUA_move(lua_State* L) {
  const char* from = checkPath(L, 1);
  const char* to = checkPath(L, 2);
  luaL_optinteger(L, 3, 0);
  luaL_checkstack(L, 1, "fs.move");
  FsResult r = guarded([&]() -> FsResult {
    std::error_code ec;
    stdfs::rename(from, to, ec);
    if (ec != std::errc::cross_device_link) return resultOf(ec);
    // Another file system: copy the tree, then remove the source. A source
    // with a mount point inside can take the target below itself.
    FsResult copied = copyTree(from, to);
    if (copied) return copied;
    stdfs::remove_all(from, ec);
    return resultOf(ec);
  });
  return pushResult(L, r);
}

char* fs_realpath(const char* path) { return realpath(path, nullptr); }

char* GetFSSysError(int errnum) {
  constexpr size_t size = 2048;
  char* buf = static_cast<char*>(calloc(1, size));
  if (buf == nullptr) return nullptr;
  const char* text = errorText(errnum, buf, size);
  if (text != buf) strncpy(buf, text, size - 1);
  return buf;
}

char* fs_rename(const char* path, const char* path2) {
  if (rename(path, path2) == 0) return nullptr;
  return GetFSSysError(errno);
}

fs_searchdirptr fs_searchdir_create(const char* directory, const char* /*pattern*/, int flags) {
  auto* sd = static_cast<fs_searchdirptr>(calloc(1, sizeof(fs_searchdir)));
  if (sd == nullptr) return nullptr;
  sd->done = 0;
  sd->curFileFlags = FS_ENTRY_OTHER;
  sd->includeDirectories = flags == 1 ? 1 : 0;
  sd->hDir = opendir(directory);
  if (sd->hDir != nullptr) {
    sd->directory = strdup(directory);
    if (sd->directory == nullptr) {
      closedir(sd->hDir);
      sd->hDir = nullptr;
    }
  }
  if (sd->hDir == nullptr) {
    msglog(10, "fs_searchdir_create: failed %s", directory);
    sd->done = 1;
  }
  return sd;
}

char* fs_searchdir_next(fs_searchdirptr sd) {
  if (sd == nullptr || sd->done || sd->hDir == nullptr) return nullptr;
  for (;;) {
    struct dirent* entry = readdir(sd->hDir);
    if (entry == nullptr) return nullptr;
    // Relative to the open directory: no path to cut, and the entry read is
    // the one described.
    struct stat st;
    if (fstatat(dirfd(sd->hDir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int err = errno;
      char path[FS_PATHBUFFER_SIZE];
      char buf[256];
      snprintf(path, FS_PATHLIMIT, "%s/%s", sd->directory, entry->d_name);
      msglog(10, "fs_searchdir_next: can't stat %s, %s", path, errorText(err, buf, sizeof buf));
      continue;  // gone since it was read: the listing goes on
    }
    if (S_ISDIR(st.st_mode)) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      sd->curFileFlags = FS_ENTRY_DIRECTORY;
    } else {
      sd->curFileFlags = FS_ENTRY_OTHER;
    }
    return strdup(entry->d_name);
  }
}

void fs_searchdir_free(fs_searchdirptr sd) {
  if (sd == nullptr) return;
  if (sd->hDir != nullptr) closedir(sd->hDir);
  free(sd->directory);
  free(sd);
}

#else  // _WIN32

#include <sys/stat.h>
#include <wchar.h>

namespace {

struct FreeWide {
  void operator()(wchar_t* p) const { free(p); }
};
using WideText = std::unique_ptr<wchar_t, FreeWide>;

// The wide path the system calls get: converted from UTF-8, in the long form
// when it is too long for the classic calls. Empty when it cannot be converted.
std::wstring widePath(const char* utf8) {
  WideText wide(UTF8toNT(utf8, 0));
  if (!wide) return std::wstring();
  std::wstring path(wide.get());
  if (path.size() < 248 || path.compare(0, 4, L"\\\\?\\") == 0) return path;
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  HeapText fullUtf8(NTtoUTF8(full.c_str(), full.size()));
  if (!fullUtf8) return path;
  WideText longForm(UTF8toNT(fsLongPathForm(fullUtf8.get()).c_str(), 0));
  return longForm ? std::wstring(longForm.get()) : path;
}

// The run-time library's stat, with trailing separators taken off: it
// refuses "C:\dir\" although it takes "C:\dir" and "C:\".
int statWide(std::wstring path, struct _stat64* st) {
  while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) {
    const size_t n = path.size();
    if (n == 3 && path[1] == L':') break;  // "C:\" is a root
    if (path.compare(0, 4, L"\\\\?\\") == 0 && n <= 7) break;
    path.pop_back();
  }
  return _wstat64(path.c_str(), st);
}

bool targetInsideSource(const stdfs::path& from, const stdfs::path& to) {
  std::error_code ec;
  if (!stdfs::is_directory(stdfs::symlink_status(from, ec))) return false;
  stdfs::path target = stdfs::weakly_canonical(to, ec);
  if (ec) {
    ec.clear();
    target = stdfs::absolute(to, ec).lexically_normal();
    if (ec) target = to.lexically_normal();
  }
  for (stdfs::path p = target;; p = p.parent_path()) {
    std::error_code eq;
    if (!p.empty() && stdfs::equivalent(p, from, eq) && !eq) return true;
    if (p.empty() || p == p.parent_path()) return false;
  }
}

stdfs::path fsPath(const char* utf8) { return stdfs::path(widePath(utf8)); }

// Whether from and the folder that would hold to lie on different drives.
// Known only when both can be asked; otherwise nothing is assumed.
bool onOtherDevices(const char* from, const char* to, bool* known) {
  *known = false;
  struct _stat64 a{}, b{};
  std::wstring wfrom = widePath(from);
  stdfs::path parent = fsPath(to).parent_path();
  if (parent.empty()) parent = L".";
  if (wfrom.empty() || statWide(wfrom, &a) != 0 || statWide(parent.wstring(), &b) != 0) return false;
  *known = true;
  return a.st_dev != b.st_dev;
}

// Rename with the drive check: the system refuses a directory moved to
// another drive with "access denied", which is a cross-device link.
std::error_code renameChecked(const char* from, const char* to) {
  std::error_code ec;
  stdfs::rename(fsPath(from), fsPath(to), ec);
  return ec;
}

std::error_code mapCrossDevice(std::error_code ec, const char* from, const char* to) {
  if (ec != std::errc::permission_denied) return ec;
  bool known = false;
  if (onOtherDevices(from, to, &known) && known) return std::make_error_code(std::errc::cross_device_link);
  return ec;
}

}  // namespace

int FS_LUA_stat(lua_State* L) {
  const char* path = checkPath(L, 1);
  luaL_checkstack(L, 3, "fs.stat");
  std::wstring wide = widePath(path);
  if (wide.empty()) {
    lua_pushnil(L);
    lua_pushstring(L, "UTF8toNT failed");
    return 2;
  }
  struct _stat64 st;
  if (statWide(wide, &st) != 0) {
    int err = errno;
    lua_pushnil(L);
    lua_pushstring(L, strerror(err));
    return 2;
  }
  return pushStat(L, st.st_size, st.st_mtime, st.st_dev);
}

int FS_LUA_rename(lua_State* L) {
  const char* from = checkPath(L, 1);
  const char* to = checkPath(L, 2);
  luaL_optinteger(L, 3, 0);
  luaL_checkstack(L, 1, "fs.rename");
  FsResult r = guarded([&] { return resultOf(mapCrossDevice(renameChecked(from, to), from, to)); });
  return pushResult(L, r);
}

int FS_LUA_move(lua_State* L) {
  const char* from = checkPath(L, 1);
  const char* to = checkPath(L, 2);
  luaL_optinteger(L, 3, 0);
  luaL_checkstack(L, 1, "fs.move");
  FsResult r = guarded([&]() -> FsResult {
    std::error_code ec = renameChecked(from, to);
    if (ec) std::cout << ec.value() << std::flush;
    ec = mapCrossDevice(ec, from, to);
    if (ec != std::errc::cross_device_link) return resultOf(ec);
    FsResult copied = copyTree(fsPath(from), fsPath(to));
    if (copied) return copied;
    ec.clear();
    stdfs::remove_all(fsPath(from), ec);
    return resultOf(ec);
  });
  return pushResult(L, r);
}

char* fs_realpath(const char* path) {
  std::wstring wide = widePath(path);
  if (wide.empty()) return nullptr;
  HANDLE h = CreateFileW(wide.c_str(), 0, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  std::vector<wchar_t> buffer(FS_PATHBUFFER_SIZE);
  DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size() - 1), VOLUME_NAME_DOS);
  if (n >= buffer.size()) {
    // A long path: ask again with the room the system asked for.
    buffer.resize(static_cast<size_t>(n) + 1);
    n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size() - 1), VOLUME_NAME_DOS);
    if (n >= buffer.size()) n = 0;
  }
  CloseHandle(h);
  if (n == 0) {
    // The object exists but its final name cannot be had (wine asks with a
    // classic-size buffer): its full path, normalised, without links resolved.
    n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return nullptr;
    buffer.assign(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, buffer.data(), nullptr);
    if (n == 0 || n >= buffer.size()) return nullptr;
  }
  HeapText utf8(NTtoUTF8(buffer.data(), n));
  if (!utf8) return nullptr;
  return strdup(fsStripLongPathPrefix(utf8.get()).c_str());
}

char* GetFSSysError(int code) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&text),
                 0, nullptr);
  if (!text) return nullptr;
  char* utf8 = NTtoUTF8(text, 0);
  LocalFree(text);
  return utf8;
}

char* fs_rename(const char* path, const char* path2) {
  std::wstring from = widePath(path), to = widePath(path2);
  if (from.empty() || to.empty()) return strdup("UTF8toNT failed");
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) return nullptr;
  return GetFSSysError(static_cast<int>(GetLastError()));
}

fs_searchdirptr fs_searchdir_create(const char* directory, const char* pattern, int flags) {
  auto* sd = static_cast<fs_searchdirptr>(calloc(1, sizeof(fs_searchdir)));
  if (sd == nullptr) return nullptr;
  sd->hFind = INVALID_HANDLE_VALUE;
  sd->done = 0;
  sd->includeDirectories = flags == 1 ? 1 : 0;
  sd->curFileFlags = FS_ENTRY_OTHER;
  WideText wpattern(UTF8toNT(pattern ? pattern : "*", 0));
  std::wstring wdir = widePath(directory);
  if (!wpattern || wdir.empty()) {
    sd->done = 1;
    return sd;
  }
  // A long-form path takes no '/' separators.
  const wchar_t* sep = wdir.compare(0, 4, L"\\\\?\\") == 0 ? L"\\" : L"/";
  int n = _snwprintf(sd->searchPattern, FS_PATHBUFFER_SIZE - 1, L"%ls%ls%ls", wdir.c_str(), sep, wpattern.get());
  if (n < 0 || static_cast<size_t>(n) >= FS_PATHBUFFER_SIZE - 1) sd->done = 1;  // would be cut: another folder
  sd->searchPattern[FS_PATHBUFFER_SIZE - 1] = 0;
  return sd;
}

char* fs_searchdir_next(fs_searchdirptr sd) {
  if (sd == nullptr || sd->done) return nullptr;
  for (;;) {
    if (sd->hFind == INVALID_HANDLE_VALUE) {
      sd->hFind = FindFirstFileW(sd->searchPattern, &sd->findData);
      if (sd->hFind == INVALID_HANDLE_VALUE) {
        sd->done = 1;
        return nullptr;
      }
    } else if (!FindNextFileW(sd->hFind, &sd->findData)) {
      FindClose(sd->hFind);
      sd->hFind = INVALID_HANDLE_VALUE;
      sd->done = 1;
      return nullptr;
    }
    const wchar_t* name = sd->findData.cFileName;
    if (sd->findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!sd->includeDirectories || wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) continue;
      sd->curFileFlags = FS_ENTRY_DIRECTORY;
    } else {
      sd->curFileFlags = FS_ENTRY_OTHER;
    }
    char* utf8 = NTtoUTF8(name, 0);
    if (utf8) return utf8;
    // A name that cannot be converted is skipped, not taken for the end.
  }
}

void fs_searchdir_free(fs_searchdirptr sd) {
  if (sd == nullptr) return;
  if (sd->hFind != INVALID_HANDLE_VALUE) FindClose(sd->hFind);
  memset(sd, 0, 8);
  free(sd);
}

#endif  // _WIN32
