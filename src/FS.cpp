// The script file-system table `fs`.
//
// The Lua-facing part (argument checks, the listing userdata and its
// metatable, the table itself) is shared by both builds; the bodies that talk
// to the operating system sit in the platform section below.

#include "FS.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "ModuleParts.h"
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
fs_searchdirptr* listingSlot(lua_State* L) {
  void* ud = luaL_checkudata(L, 1, FS_LUA_DIRMETATABLE);
  if (lua_rawlen(L, 1) != sizeof(fs_searchdirptr)) return nullptr;
  return static_cast<fs_searchdirptr*>(ud);
}

// The system's error text for errnum, whichever strerror_r the C library has.
[[maybe_unused]] const char* pickErrorText(int rc, const char* buf) { return rc == 0 ? buf : "Unknown error"; }
[[maybe_unused]] const char* pickErrorText(const char* text, const char*) { return text; }
const char* errorText(int errnum, char* buf, size_t size) {
  buf[0] = '\0';
  return pickErrorText(strerror_r(errnum, buf, size), buf);
}

#ifndef _WIN32
// Whether copying from to to would put the copy inside the tree being read
// (to is from itself or lies below it, also through links or another name
// of the same directory). A directory copied into itself grows until its
// paths are too long.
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
#endif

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
  lua_pushcfunction(L, FS_LUA_dir_iter);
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
  lua_pushstring(L, name.get());
  lua_pushinteger(L, sd->curFileFlags);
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

static const luaL_Reg dirmeta[] = {
    {"next", FS_LUA_dir_iter},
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
    if (stdfs::create_directory(path, ec)) return std::nullopt;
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
  FsResult r = guarded([&] { return copyTree(from, to); });
  return pushResult(L, r);
}

static const luaL_Reg fstable[] = {
    {"dir", FS_LUA_dir_iter_create},
    {"realpath", FS_LUA_realpath},
    {"mkdir", FS_LUA_mkdir},
    {"rename", FS_LUA_rename},
    {"move", FS_LUA_move},
    {"copy", FS_LUA_copy},
    {"stat", FS_LUA_stat},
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

// ---- platform bodies: Linux ------------------------------------------------------------

#ifndef _WIN32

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
  lua_createtable(L, 0, 3);
  lua_pushinteger(L, static_cast<lua_Integer>(st.st_size));
  lua_setfield(L, -2, "size");
  lua_pushinteger(L, static_cast<lua_Integer>(st.st_mtime));
  lua_setfield(L, -2, "mtime");
  lua_pushinteger(L, static_cast<lua_Integer>(st.st_dev));
  lua_setfield(L, -2, "dev");
  return 1;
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

#endif  // !_WIN32
