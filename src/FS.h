// The script file-system table `fs`: listing records, their Lua iterator and
// the path functions. The Lua functions return file-system failures as
// results and raise Lua errors only for wrong arguments and for stepping a
// listing that is not valid.
#pragma once

#include <cstddef>
#include <cstdint>

#include <string>

#ifndef _WIN32
#include <dirent.h>
#else
#include <windows.h>
#endif

struct lua_State;

// Registry name of the listing userdata's metatable.
#define FS_LUA_DIRMETATABLE "Zelvix FS Directory Iter"

// Kinds of a listed entry (curFileFlags).
constexpr uint8_t FS_ENTRY_OTHER = 0;
constexpr uint8_t FS_ENTRY_DIRECTORY = 2;

// The path buffer of a listing step and the limit of what is formatted into it.
constexpr size_t FS_PATHBUFFER_SIZE = 4096;
constexpr size_t FS_PATHLIMIT = 4000;

// One directory listing.
struct fs_searchdir {
#ifndef _WIN32
  DIR* hDir;         // the open stream; null when the directory cannot be opened
  char* directory;   // owned copy of the directory text; null when not opened
#else
  wchar_t searchPattern[FS_PATHBUFFER_SIZE];  // directory, separator, pattern
  HANDLE hFind;                               // INVALID_HANDLE_VALUE while no search is open
  WIN32_FIND_DATAW findData;                  // the entry read last
#endif
  uint8_t done;                // 1: the listing is unusable, no step may read
  uint8_t includeDirectories;  // created with flags 1 (Linux lists directories anyway)
  uint8_t curFileFlags;        // kind of the entry returned last
};
typedef fs_searchdir* fs_searchdirptr;

// Listing primitives. create returns null only when the record cannot be
// allocated; next returns a heap name the caller frees, or null at the end.
fs_searchdirptr fs_searchdir_create(const char* directory, const char* pattern, int flags);
char* fs_searchdir_next(fs_searchdirptr sd);
void fs_searchdir_free(fs_searchdirptr sd);

// Canonical absolute form of an existing path as a heap text, or null.
char* fs_realpath(const char* path);
// Rename through the system call: null on success, else a heap error text.
char* fs_rename(const char* path, const char* path2);
// The system's error text for errnum in a 2048-byte heap buffer, or null.
char* GetFSSysError(int errnum);
#ifdef _WIN32
// A file (UTF-8 names) renamed to another volume, which the system's move
// refuses without copying: written whole beside the target there, renamed
// over it, then the source removed. 0, or the system's error code of the
// refusal; a rename that fails leaves the target as it was.
unsigned long fs_movefile_tovolume(const char* from, const char* to);
#endif


// Path texts of the Windows build, pure so that they can be checked
// anywhere. A full path the system would refuse for its length (248 and more
// units) in its long form ("\\?\C:\..." or "\\?\UNC\server\share\..."),
// separators as backslashes; any other text unchanged.
std::string fsLongPathForm(const std::string& fullPath);
// The long form's prefix taken off again: "\\?\UNC\s\x" -> "\\s\x",
// "\\?\C:\x" -> "C:\x"; any other text unchanged.
std::string fsStripLongPathPrefix(const std::string& path);

// Lua functions of the table and of the listing userdata.
int FS_LUA_dir_iter_create(lua_State* L);
int FS_LUA_dir_iter(lua_State* L);
int FS_LUA_dir_iter_close(lua_State* L);
int FS_LUA_dir_iter_createmeta(lua_State* L);
int FS_LUA_realpath(lua_State* L);
int FS_LUA_mkdir(lua_State* L);
int FS_LUA_rename(lua_State* L);
int FS_LUA_move(lua_State* L);
int FS_LUA_copy(lua_State* L);
int FS_LUA_stat(lua_State* L);
