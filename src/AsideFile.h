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
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Temporaries are named after their target, hidden, short enough for any
// file system:
//   .~NAME.K.tmp                                 (K one of the slots 0-7)
//   .~NAME.PPPPPPPP.SSSSSSSS.TTTTTTTT.tmp        (where no slot can be had)
// NAME the target's name (one of more than 120 bytes in UTF-8 cut to at
// most 100, with "~" and a digest of the whole: the temporary's name takes
// at most 153 bytes and units whatever the target's length). A
// file under a slot name is locked by its writer for its whole life (on
// Linux an open-file-description lock, on Windows a handle that shares no
// deletion), taken before anything is written to it; so the clean-up of a
// name (clearAsideLeftovers) needs no listing of the folder, and proves that
// a writer has ended by taking that lock itself. The second form, also what
// earlier versions of the module wrote (P the writing process, S a digest of
// its start, T a tag of its own, eight lower-case hex digits each), carries
// no lock: nothing proves its writer ended, and it is never removed here.

// A name of the second form beside target (same folder); each call gives
// another. Whoever takes it makes it only where nothing is yet.
AsidePath asideNameFor(const AsidePath& target);

// Whether name (one name in a folder, not a path) has either form.
bool isAsideName(const AsidePath& name);

// Whether the entry at path is a temporary being written now: a file under
// such a name whose writer holds its lock.
bool isAsideInUse(const AsidePath& path);

// Removes, beside the target named targetName in folder dir, the files
// under its slot names whose writers have ended: each is opened, locked as
// its writer locks it (a writer that runs, in this process or any other,
// keeps it), checked to be a regular file still under that name, and only
// then removed. Folders, links and anything else under those names stay,
// and so does every name of the second form. Called once the target's name
// holds a whole entry again: what is left then is of no use. Nothing is
// reported: what cannot be removed stays.
void clearAsideLeftovers(const AsidePath& dir, const AsidePath& targetName);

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

// The lock of a temporary handed over by AsideFile::keep: while it is held
// no clean-up removes the temporary.
class AsideLock {
 public:
  AsideLock() = default;
  AsideLock(AsideLock&& other) noexcept { *this = std::move(other); }
  AsideLock& operator=(AsideLock&& other) noexcept;
  AsideLock(const AsideLock&) = delete;
  AsideLock& operator=(const AsideLock&) = delete;
  ~AsideLock() { release(); }
  // Gives the lock up (on Windows: before the temporary is renamed or
  // removed by its path).
  void release();

 private:
  friend class AsideFile;
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

class AsideFile {
 public:
  // held: the temporary takes a slot name and its lock (see above), given
  // up once it is put in place or removed, or handed over by keep. unheld:
  // a name of the second form, for a temporary kept without its lock.
  enum Hold { held, unheld };
  explicit AsideFile(Hold hold = held) : hold_(hold) {}
  AsideFile(const AsideFile&) = delete;
  AsideFile& operator=(const AsideFile&) = delete;
  // A temporary that was not put in place (nor kept) is removed.
  ~AsideFile();

  // Creates the temporary beside target; on Linux with the permission bits
  // createMode less the process's umask (0600 keeps a copy of a private
  // file private until its own mode is set).
  AsideResult open(const AsidePath& target, int createMode = 0666);
  AsideResult write(const void* data, size_t size);
  // Flushes and sets the mode; the temporary is complete (and still locked).
  AsideResult finish(const AsideFinish& how);
  // Renames the finished temporary over the target (replacing what is
  // there), then gives its lock up.
  AsideResult replaceTarget();
  // The temporary's path, handed over: the destructor no longer removes it.
  // Its lock goes to *lock, or is given up where lock is null.
  AsidePath keep(AsideLock* lock = nullptr);
  // Removes the temporary (nothing once it was put in place or kept).
  void discard();

  const AsidePath& temporary() const { return temp_; }
  const AsidePath& target() const { return target_; }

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
  Hold hold_;
  bool live_ = false;      // temp_ exists and is ours to remove
  bool finished_ = false;  // finish succeeded: nothing more is written
};

// The names in the folder dir put on the disk, so that an entry renamed or
// made there is found under its name after a power cut. On Windows the
// renames that put files in place are written through instead, and this
// does nothing. A file system that cannot flush a folder is no failure.
AsideResult flushFolder(const AsidePath& dir);

// The flushes of many files written beside their targets and put in place
// together (a copy or a move of a tree): the data of the files on the disk
// before any of them takes its name, then the names made, each folder once.
// A file system whose own flush writes every file's data and reports a
// failure of any of them (Linux 5.8 on; ext4, XFS, Btrfs, F2FS, tmpfs) is
// flushed whole, in one call for everything that waits on it; only its
// first file, and a folder named alone, are flushed on their own, so that
// one file does not wait for all that other programs have written there.
// Elsewhere (another file system, another kernel, Windows) each file is
// flushed as it is finished and each folder on its own.
class AsideFlush {
 public:
  AsideFlush() = default;
  AsideFlush(const AsideFlush&) = delete;
  AsideFlush& operator=(const AsideFlush&) = delete;
  ~AsideFlush();

  // Asked before a file is written in folder dir: whether the file flushes
  // its own data as it is finished (AsideFinish::flush); if not, flushData
  // puts it on the disk.
  bool fileFlushesItself(const AsidePath& dir);
  // The data of every file written since the last call that does not flush
  // itself, on the disk.
  AsideResult flushData();
  // A name was made or replaced in folder dir (or will be, before flushNames).
  void named(const AsidePath& dir);
  // The names in every folder passed to named since the last call, on the disk.
  AsideResult flushNames();

 private:
#if !defined(_WIN32)
  struct FileSystem {
    unsigned long long device = 0;
    int fd = -1;  // open since before its first file was written; -1: flushed file by file
    bool firstFileSeen = false;
    bool dataWaits = false;
  };
  static constexpr size_t kUnknown = static_cast<size_t>(-1);
  // The index of the file system of folder dir; kUnknown when dir cannot be read.
  size_t systemOf(const AsidePath& dir);
  std::vector<FileSystem> systems_;
  std::map<AsidePath, size_t> folders_;  // named since the last flushNames, with their file system
#endif
};

// The whole content of the file at utf8Path replaced by data: written beside
// it, flushed, then renamed over it (with the old file's mode on Linux; a
// link there is followed, on Linux, to the file it names, and stays). When
// anything fails the file keeps what it held and the temporary is gone. Its
// folder is not flushed after the rename: after a power cut the file holds
// the old content or the new one, whole.
AsideResult replaceFileContents(const char* utf8Path, const void* data, size_t size);

// A whole regular file of at most maxSize bytes read into *out. Otherwise
// false and the reason in *why ("Is a directory", "not a regular file",
// "File too large", the system's reason); a pipe or device is refused
// without waiting on it.
bool readWholeFile(const char* utf8Path, size_t maxSize, std::string* out, std::string* why);
