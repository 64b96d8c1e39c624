// Files written beside the file they replace: the new content goes to a
// temporary name in the same folder and takes the target's name only once
// it is complete (written, flushed, its mode set), so that a write that
// fails part-way (a full disk, an error of the device, a failure to set the
// mode) leaves what the target held whole. The rename that puts the file in
// place replaces the target's name, never writes through it: a link there is
// replaced, not followed. Whole files are read here too, with the same
// care about what a name may turn out to be (a folder, a pipe, a file too
// large for its reader).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// A path as the system calls take it: the UTF-8 text itself on Linux; on
// Windows a full UTF-16 path (in the long form "\\?\" where it needs it).
#if defined(_WIN32)
using AsidePath = std::wstring;
#else
using AsidePath = std::string;
#endif

// Empty when a step succeeded, else the reason in the words Linux uses for it
// ("No space left on device", "Permission denied", ...).
using AsideResult = std::optional<std::string>;

// How the written file is finished before it takes the target's place.
struct AsideFinish {
  bool flush = true;  // data on the device before the rename
  // Linux: the permission bits to give the file; -1 keeps those of the
  // target when there is one, else the default the process gives new files.
  int mode = -1;
  // Windows: the attributes to give the file (0: none) and, when set, its
  // last-write time (a FILETIME as one 64-bit number).
  unsigned long attributes = 0;
  bool hasLastWrite = false;
  unsigned long long lastWrite = 0;
};

// A name beside target (same folder, a hidden name of its own, short enough
// for any file system); each call gives another. Whoever takes it makes it
// only where nothing is yet. The name says whose it is, so that a later write
// can tell what a write that was killed left behind:
//   .~NAME.PPPPPPPP.SSSSSSSS.TTTTTTTT.tmp
// NAME the target's name (one of more than 120 bytes in UTF-8 cut to at
// most 100, with "~" and a digest of the whole: the temporary's name takes
// at most 153 bytes and units whatever the target's length), P the
// writing process, S a digest of that process's start (a process that
// reuses the number is another writer), T a tag of its own; eight lower-case
// hex digits each.
AsidePath asideNameFor(const AsidePath& target);

// Whether name (one name in a folder, not a path) has that form.
bool isAsideName(const AsidePath& name);

// Removes, of the temporaries in folder dir, those whose writer has ended
// (another process that is gone; never one of this process, whose writes
// may still be running): the ones of the target named targetName, or all of
// them when it is null. A file or link goes only where its target's name
// still holds something: where that name is empty it may be what the target
// held, set aside by a move that was killed. A folder (a tree a move staged)
// goes through removeFolder, and stays where that is null. Nothing is
// reported: what cannot be removed or read stays.
void clearAsideLeftovers(const AsidePath& dir, const AsidePath* targetName,
                         void (*removeFolder)(const AsidePath& path) = nullptr);

#if !defined(_WIN32)
// A link holding text put at target as a rename puts it: made beside it
// under a temporary name, then renamed over what target names (a file or a
// link there is replaced, never followed).
AsideResult replaceWithLink(const std::string& text, const AsidePath& target);
#endif

// The words Linux uses for the refusal a Windows system error code names
// ("No such file or directory" for a missing file or folder, "Directory not
// empty", "File exists", "Permission denied" ...), or null where none fits.
const char* fsErrorTextOfSystemCode(unsigned long code);

#if defined(_WIN32)
// A system error code in the words Linux uses for it, else the system's own.
std::string asideSystemText(unsigned long code);
// The code behind the last text asideSystemText gave on this thread: where
// a refusal came back as text, the system's reason for it (a caller that
// reports errno numbers maps it).
unsigned long asideLastSystemCode();
#endif

class AsideFile {
 public:
  AsideFile() = default;
  AsideFile(const AsideFile&) = delete;
  AsideFile& operator=(const AsideFile&) = delete;
  // A temporary that was not put in place (nor kept) is removed.
  ~AsideFile();

  // Creates the temporary beside target; on Linux with the permission bits
  // createMode less the process's umask (0600 keeps a copy of a private
  // file private until its own mode is set).
  AsideResult open(const AsidePath& target, int createMode = 0666);
  AsideResult write(const void* data, size_t size);
  // Flushes, sets the mode and closes; the temporary is complete.
  AsideResult finish(const AsideFinish& how);
  // Renames the finished temporary over the target (replacing what is there).
  AsideResult replaceTarget();
  // The temporary's path, handed over: the destructor no longer removes it.
  AsidePath keep();
  // Removes the temporary (nothing once it was put in place or kept).
  void discard();

  const AsidePath& temporary() const { return temp_; }

 private:
  AsidePath target_, temp_;
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
  // The folder of target and temporary, open: they are reached by their
  // names in it, so that a temporary whose full path would pass the
  // system's limit is written wherever the target's path fits.
  int dir_ = -1;
  std::string targetName_, tempName_;
#endif
  bool live_ = false;  // temp_ exists and is ours to remove
};

// The names in the folder dir put on the disk, so that an entry renamed or
// made there is found under its name after a power cut. On Windows the
// renames that put files in place are written through instead, and this
// does nothing. A file system that cannot flush a folder is no failure.
AsideResult flushFolder(const AsidePath& dir);

// The whole content of the file at utf8Path replaced by data: written beside
// it, flushed, then renamed over it (with the old file's mode on Linux; a
// link there is followed, on Linux, to the file it names, and stays). When
// anything fails the file keeps what it held and the temporary is gone; its
// folder is flushed after the rename.
AsideResult replaceFileContents(const char* utf8Path, const void* data, size_t size);

// A whole regular file of at most maxSize bytes read into *out. Otherwise
// false and the reason in *why ("Is a directory", "not a regular file",
// "File too large", the system's reason); a pipe or device is refused
// without waiting on it.
bool readWholeFile(const char* utf8Path, size_t maxSize, std::string* out, std::string* why);
