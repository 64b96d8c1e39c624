// The script file-system table `fs`.
//
// The platform primitives are declared once below and given one body per
// system at the end of the file; everything above them (argument checks, the
// listing userdata, stat, rename, move, copy and the table) is written once
// in their terms. Copies and moves walk trees themselves, so that every path
// of a deep tree reaches the system in a form it takes at any length.

#include "FS.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <sys/stat.h>
#include <wchar.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "AsideFile.h"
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

// ---- platform primitives (bodies at the end of the file) --------------------------

// A path as the system calls take it (AsideFile.h): the UTF-8 text itself
// on Linux; on Windows UTF-16, made full and in the long form ("\\?\"), so
// that a child joined to it is still taken at any length.
using NativePath = AsidePath;

// What a path names, the entry itself (a link is not followed).
enum class Kind { missing, file, directory, link, other };

// The refusal of a rename: its text, the system's own code (the Windows
// move prints it), and whether it was a link across devices (a move then
// copies).
struct Refusal {
  FsResult text;
  long code = 0;
  bool crossDevice = false;
};

// The UTF-8 text as a native path, else the reason it cannot be one (not
// UTF-8, too long for the system).
FsResult toNative(const char* utf8, NativePath* out);
// dir joined with one name.
NativePath childOf(const NativePath& dir, const NativePath& name);
// The last name of a path.
NativePath lastName(const NativePath& path);
// What path names; a missing entry is no failure.
FsResult kindOf(const NativePath& path, Kind* kind);
// The names in a directory, "." and ".." left out.
FsResult namesIn(const NativePath& dir, std::vector<NativePath>* names);
// Whether two existing paths are one entry (links not followed).
bool sameFile(const NativePath& a, const NativePath& b);
// Whether copying the directory from to to would put the copy inside the
// tree being read (to is from itself or lies below it, also through links or
// another name of the same directory). Such a copy grows until its paths
// are too long.
bool targetInsideSource(const NativePath& from, const NativePath& to);
// A new directory, with from's attributes where the system keeps them.
FsResult makeDirectory(const NativePath& to, const NativePath& from);
// A new directory for a copy to fill: open to its owner until
// finishDirectory gives it from's mode, once its contents are in (a
// read-only folder is copied as cp copies it).
FsResult makeDirectoryToFill(const NativePath& to, const NativePath& from);
FsResult finishDirectory(const NativePath& to, const NativePath& from);
// The content of the file from written beside to (see AsideFile.h) and
// finished with from's mode (Windows: attributes and last-write time); out
// holds the temporary, to be put in place or kept by the caller.
FsResult copyIntoAside(const NativePath& from, const NativePath& to, bool flush, AsideFile* out);
// A copy of the link itself, where the system can make one; to is missing.
FsResult copyLink(const NativePath& from, const NativePath& to);
// The same put at to as a rename puts it: a file or link there is replaced
// at once, never followed.
FsResult copyLinkOver(const NativePath& from, const NativePath& to);
// Removes one entry of the kind given (a directory must be empty).
FsResult removeEntry(const NativePath& path, Kind kind);
// A rename; refused between file systems. fileToOtherVolume lets a file
// go to another volume on Windows (written beside its target there, then
// renamed over it, then the source removed).
Refusal renameEntry(const NativePath& from, const NativePath& to, bool fileToOtherVolume);
// A rename onto a name where nothing is.
FsResult putInPlace(const NativePath& from, const NativePath& to);
// A rename that replaces the file or link at to in one step: the name holds
// the old entry or the new one at every instant.
FsResult replaceEntry(const NativePath& from, const NativePath& to);
// Two existing entries swap their names in one step; *unsupported when the
// system or the file system cannot (nothing is changed then).
FsResult exchangeEntries(const NativePath& a, const NativePath& b, bool* unsupported);
// A second name (a hard link) for the file or link at existing.
FsResult linkEntry(const NativePath& existing, const NativePath& name);
// The folder a path lies in.
NativePath parentOf(const NativePath& path);
// The path a link leads to in the end, through every link on the way; it
// may name nothing.
FsResult linkTarget(const NativePath& link, NativePath* out);
// Why an existing file may not be replaced by a copy (cp's rule on Linux:
// the player must be able to write it) or by a move (a rename's rule), if it
// may not.
FsResult replaceRefused(const NativePath& existing, bool byMove);
// Why the entries of a directory could not be removed, if they could not
// (a move checks its source before it writes anything).
FsResult entriesNotRemovable(const NativePath& dir);
// The status fs.stat gives: {size, mtime, dev}, else the reason.
struct StatInfo {
  long long size = 0, mtime = 0, dev = 0;
};
FsResult statEntry(const char* utf8, StatInfo* st);

// ---- trees, written once --------------------------------------------------------------

// The texts the module gives for refusals it decides itself, as Linux words them.
const char* const kCopyIntoItself = "cannot copy a directory into itself";
const char* const kNoConversion = "UTF8toNT failed";
const char* const kTextExists = "File exists";
const char* const kTextMissing = "No such file or directory";
const char* const kTextInvalid = "Invalid argument";
const char* const kTextIsDirectory = "Is a directory";
const char* const kTextNotDirectory = "Not a directory";
const char* const kTextBusy = "Device or resource busy";

// Removes a tree; a link is removed itself, never what it points to. An
// entry that cannot be removed stays with the folders above it, everything
// else goes; the first failure is given. A temporary that a running write
// holds is not removed ("Device or resource busy").
FsResult removeTree(const NativePath& path) {
  if (isAsideInUse(path)) return std::string(kTextBusy);
  Kind kind = Kind::missing;
  if (FsResult r = kindOf(path, &kind)) return r;
  if (kind == Kind::missing) return std::nullopt;
  if (kind == Kind::directory) {
    std::vector<NativePath> names;
    if (FsResult r = namesIn(path, &names)) return r;
    FsResult failed;
    for (const NativePath& name : names) {
      FsResult r = removeTree(childOf(path, name));
      if (r && !failed) failed = std::move(r);
    }
    if (failed) return failed;
  }
  return removeEntry(path, kind);
}

// What killed writes left beside target, once target holds a whole entry
// again: see clearAsideLeftovers.
void clearLeftovers(const NativePath& target) { clearAsideLeftovers(parentOf(target), lastName(target)); }

// A name beside target where nothing is yet. As the writer's, the search
// ends: a folder where every name it tries is taken (a file system that
// cuts long names makes them all one) refuses the step.
FsResult freeNameBeside(const NativePath& target, NativePath* out) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    NativePath name = asideNameFor(target);
    Kind kind = Kind::missing;
    if (kindOf(name, &kind) || kind == Kind::missing) {
      *out = std::move(name);
      return std::nullopt;
    }
  }
  return std::string(kTextExists);
}

// A second name beside target for the file or link there: a hard link, or
// where the file system has none, a copy (on the disk) of it.
FsResult secondNameOf(const NativePath& target, NativePath* out) {
  NativePath name;
  if (FsResult r = freeNameBeside(target, &name)) return r;
  if (!linkEntry(target, name)) {
    *out = std::move(name);
    return std::nullopt;
  }
  Kind kind = Kind::missing;
  if (FsResult r = kindOf(target, &kind)) return r;
  if (kind == Kind::link) {
    if (FsResult r = copyLink(target, name)) return r;
    *out = std::move(name);
    return std::nullopt;
  }
  AsideFile copy(AsideFile::unheld);
  if (FsResult r = copyIntoAside(target, target, true, &copy)) return r;
  *out = copy.keep();
  return std::nullopt;
}

// The files written beside their targets that wait to be renamed over them,
// at most this many at a time: their data goes on the disk in one flush
// before any takes its name (see AsideFlush), and each holds what it needs
// of the system until then.
constexpr size_t kFilesPerBatch = 128;

// What a move has written beside its targets, put in place all at once when
// the whole tree is there and on the disk: until then the destination holds
// what it held. The files inside folders the walk made take their names
// there a batch at a time, once their data is on the disk. An entry that
// replaces another takes its name in one step while the old one is kept
// under a name of its own (the two swapped, or the old one given a second
// name first), so that the name never stands empty and everything can be
// taken back. Once all is placed the folders that took the names are
// flushed: the destination is on the disk before anything of the source
// goes.
struct Staging {
  struct Entry {
    NativePath temp, target, old;
    bool replaces = false;  // something is at target
    bool placed = false;    // temp has taken target's name
    bool setAside = false;  // what was at target is (also) at old
    AsideLock lock;         // of a file at temp, held until it is placed
  };
  std::vector<Entry> entries;
  std::vector<NativePath> made;  // every folder the walk made, flushed before anything is placed
  std::vector<std::unique_ptr<AsideFile>> inMade;  // files in made folders, not yet under their names
  AsideFlush flush;

  void add(NativePath temp, const NativePath& target, bool replaces, AsideLock lock = AsideLock()) {
    Entry e;
    e.temp = std::move(temp);
    e.target = target;
    e.replaces = replaces;
    e.lock = std::move(lock);
    entries.push_back(std::move(e));
  }

  // The files written in made folders under their names there, their data
  // on the disk first.
  FsResult nameFilesInMade() {
    if (FsResult r = flush.flushData()) return r;
    for (auto& file : inMade)
      if (FsResult r = file->replaceTarget()) return r;
    inMade.clear();
    return std::nullopt;
  }

  // Whether an entry's target is the name another entry waits under (a
  // player's file named as a temporary beside the file of that name):
  // placing one would overwrite the other.
  bool targetsCollide() const {
    std::set<NativePath> temps;
    for (const Entry& e : entries) temps.insert(e.temp);
    for (const Entry& e : entries)
      if (temps.count(e.target)) return true;
    return false;
  }

  // Every entry in place and on the disk, or (when one cannot be) none.
  FsResult place() {
    if (targetsCollide()) return takeBack(std::string(kTextExists));
    if (FsResult r = nameFilesInMade()) return takeBack(r);
    for (const NativePath& folder : made) flush.named(folder);
    if (FsResult r = flush.flushNames()) return takeBack(r);
    for (Entry& e : entries) {
      e.lock.release();  // renamed by its path now
      if (e.replaces) {
        bool unsupported = false;
        FsResult r = exchangeEntries(e.temp, e.target, &unsupported);
        if (!r) {
          e.old = e.temp;
          e.setAside = e.placed = true;
          continue;
        }
        if (!unsupported) return takeBack(r);
        if (FsResult r2 = secondNameOf(e.target, &e.old)) return takeBack(r2);
        e.setAside = true;
        if (FsResult r2 = replaceEntry(e.temp, e.target)) return takeBack(r2);
      } else if (FsResult r = putInPlace(e.temp, e.target)) {
        return takeBack(r);
      }
      e.placed = true;
    }
    for (const Entry& e : entries) flush.named(parentOf(e.target));
    if (FsResult r = flush.flushNames()) return takeBack(r);
    return std::nullopt;
  }

  // The destination as it was: what was placed or written removed, what was
  // kept of the old entries back under their names (each in one step). Gives
  // reason back.
  FsResult takeBack(FsResult reason = std::nullopt) {
    inMade.clear();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      it->lock.release();
      if (it->placed && it->setAside) {
        replaceEntry(it->old, it->target);
      } else {
        removeTree(it->placed ? it->target : it->temp);
        if (it->setAside) removeTree(it->old);
      }
    }
    entries.clear();
    return reason;
  }

  // After a move: what the moved entries replaced is removed, and so is
  // what killed writes left beside each placed name.
  // Gives the reason one of the replaced entries could not be removed (it
  // stays, and so does what is beside it).
  FsResult dropReplaced() {
    FsResult failed;
    for (Entry& e : entries) {
      FsResult r = e.setAside ? removeTree(e.old) : std::nullopt;
      if (!r)
        clearLeftovers(e.target);
      else if (!failed)
        failed = r;
    }
    entries.clear();
    return failed;
  }
};

// One entry of a walk: from and the path it goes to. fresh: to lies in a
// directory the walk made, where nothing can be in its way. finish: the
// directory to, made by the walk, has its contents and gets from's mode.
struct Step {
  NativePath from, to;
  bool fresh;
  bool finish = false;
};

// The names of directory from, queued below to (in the listing's order).
// A temporary that a write running now holds is no content yet: it is left
// out (and a move's source keeps it). Every other entry goes, whatever its
// name.
FsResult queueChildren(const NativePath& from, const NativePath& to, bool fresh, std::vector<Step>* pending) {
  std::vector<NativePath> names;
  if (FsResult r = namesIn(from, &names)) return r;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    NativePath child = childOf(from, *it);
    if (!isAsideInUse(child)) pending->push_back(Step{std::move(child), childOf(to, *it), fresh});
  }
  return std::nullopt;
}

// What a copy has written beside its targets, renamed over them a batch at
// a time once the batch's data is on the disk, so that a copy that fails
// leaves what each target held and no name holds data not yet written. A
// folder the copy made gets its mode once the files of the batch are in it.
// The folders where names were made are flushed once, before the copy
// returns.
struct CopyBatch {
  std::vector<std::unique_ptr<AsideFile>> files;
  // Folders whose contents are written, each with the number of files
  // queued before it: those are all it waits for.
  std::vector<std::pair<size_t, Step>> finishes;
  AsideFlush flush;

  // The batch's files in place, then the modes of the folders they
  // completed; from a failure on, the rest of the batch is removed.
  FsResult place() {
    size_t placed = 0;
    FsResult failed = flush.flushData();
    for (; !failed && placed < files.size(); ++placed) {
      failed = files[placed]->replaceTarget();
      if (!failed) clearLeftovers(files[placed]->target());
    }
    if (failed && placed > 0) --placed;  // the one that failed is not in place
    for (const auto& finish : finishes) {
      if (finish.first > placed) break;
      if (FsResult r = finishDirectory(finish.second.to, finish.second.from); r && !failed) failed = r;
    }
    files.clear();
    finishes.clear();
    return failed;
  }
};

// A file copied over to: written beside it, renamed over it with its batch.
// A file named as a temporary may have the very name that another file of
// the batch is written under: the batch goes in place before it is written,
// and it right after, so that no name is both.
FsResult copyFileReplacing(const NativePath& from, const NativePath& to, bool replaces, CopyBatch* batch) {
  if (replaces)
    if (FsResult r = replaceRefused(to, false)) return r;
  const bool namedAsTemporary = isAsideName(lastName(to));
  if (namedAsTemporary)
    if (FsResult r = batch->place()) return r;
  const NativePath folder = parentOf(to);
  auto file = std::make_unique<AsideFile>();
  if (FsResult r = copyIntoAside(from, to, batch->flush.fileFlushesItself(folder), file.get())) return r;
  batch->files.push_back(std::move(file));
  batch->flush.named(folder);
  return namedAsTemporary ? batch->place() : std::nullopt;
}

// One entry of fs.copy, with the rules of a recursive copy that overwrites
// files and copies links as links: a file or link over a file or link
// replaces it, a file or link onto a directory goes inside it, a directory
// merges into a directory, and a link at the target is followed as cp
// follows it when a file is copied onto it (a link replaces it).
FsResult copyStep(const Step& s, std::vector<Step>* pending, CopyBatch* batch) {
  if (s.finish) {
    batch->finishes.emplace_back(batch->files.size(), s);
    return std::nullopt;
  }
  Kind fk = Kind::missing, tk = Kind::missing;
  if (FsResult r = kindOf(s.from, &fk)) return r;
  if (fk == Kind::missing) return std::string(kTextMissing);
  NativePath to = s.to;
  if (!s.fresh)
    if (FsResult r = kindOf(to, &tk)) return r;
  if (fk != Kind::link && tk == Kind::link) {
    if (FsResult r = linkTarget(s.to, &to)) return r;
    if (FsResult r = kindOf(to, &tk)) return r;
  }
  if (tk != Kind::missing && sameFile(s.from, to)) return std::string(kTextExists);
  if (fk == Kind::other || tk == Kind::other) return std::string(kTextInvalid);
  if (fk == Kind::directory && tk == Kind::file) return std::string(kTextIsDirectory);
  switch (fk) {
    case Kind::link:
    case Kind::file: {
      if (tk != Kind::directory) {
        if (fk == Kind::file) return copyFileReplacing(s.from, to, tk != Kind::missing, batch);
        if (FsResult r = s.fresh ? copyLink(s.from, to) : copyLinkOver(s.from, to)) return r;
        batch->flush.named(parentOf(to));
        return std::nullopt;
      }
      const NativePath name = lastName(s.from);
      NativePath into = childOf(to, name);
      Kind ik = Kind::missing;
      if (FsResult r = kindOf(into, &ik)) return r;
      if (ik == Kind::link && fk == Kind::file) {
        if (FsResult r = linkTarget(childOf(to, name), &into)) return r;
        if (FsResult r = kindOf(into, &ik)) return r;
      }
      if (ik == Kind::directory) return std::string(kTextIsDirectory);
      if (ik == Kind::other) return std::string(kTextInvalid);
      if (ik != Kind::missing && sameFile(s.from, into)) return std::string(kTextExists);
      if (fk == Kind::link) {
        if (FsResult r = copyLinkOver(s.from, into)) return r;
        batch->flush.named(to);
        return std::nullopt;
      }
      return copyFileReplacing(s.from, into, ik != Kind::missing, batch);
    }
    case Kind::directory: {
      // Listed before the target is made: a target inside it is never copied.
      std::vector<Step> children;
      if (FsResult r = queueChildren(s.from, to, tk == Kind::missing, &children)) return r;
      if (tk == Kind::missing) {
        if (FsResult r = makeDirectoryToFill(to, s.from)) return r;
        batch->flush.named(parentOf(to));
        // Taken after the children: the mode once the contents are in.
        pending->push_back(Step{s.from, to, true, true});
      }
      pending->insert(pending->end(), children.begin(), children.end());
      return std::nullopt;
    }
    default:
      return std::string(kTextInvalid);
  }
}

// One entry of a move between file systems, with the rules of a rename: a
// file or link replaces a file or link (a link at the target is replaced,
// never followed), a directory merges into a directory; a file onto a
// directory or a directory onto a file is refused. Nothing outside
// directories the walk made is written but under names of its own, staged.
FsResult moveStep(const Step& s, std::vector<Step>* pending, Staging* staging) {
  Kind fk = Kind::missing, tk = Kind::missing;
  if (FsResult r = kindOf(s.from, &fk)) return r;
  if (fk == Kind::missing) return std::string(kTextMissing);
  if (!s.fresh)
    if (FsResult r = kindOf(s.to, &tk)) return r;
  if (tk != Kind::missing && sameFile(s.from, s.to)) return std::string(kTextExists);
  if (fk == Kind::other) return std::string(kTextInvalid);
  if (fk == Kind::directory) {
    if (tk == Kind::file || tk == Kind::other) return std::string(kTextIsDirectory);
    if (tk == Kind::link) return std::string(kTextNotDirectory);
    if (FsResult r = entriesNotRemovable(s.from)) return r;
    if (tk == Kind::directory) return queueChildren(s.from, s.to, false, pending);
    NativePath made = s.to;
    if (!s.fresh)
      if (FsResult r = freeNameBeside(s.to, &made)) return r;
    if (FsResult r = makeDirectory(made, s.from)) return r;
    staging->made.push_back(made);
    if (!s.fresh) staging->add(made, s.to, false);
    return queueChildren(s.from, made, true, pending);
  }
  if (tk == Kind::directory) return std::string(kTextIsDirectory);
  if (tk != Kind::missing)
    if (FsResult r = replaceRefused(s.to, true)) return r;
  if (fk == Kind::link) {
    NativePath made = s.to;
    if (!s.fresh)
      if (FsResult r = freeNameBeside(s.to, &made)) return r;
    if (FsResult r = copyLink(s.from, made)) return r;
    if (!s.fresh) staging->add(made, s.to, tk != Kind::missing);
    return std::nullopt;
  }
  // In a folder the move made, a file named as a temporary takes its name
  // apart from the others' (see copyFileReplacing).
  const bool apart = s.fresh && isAsideName(lastName(s.to));
  if (apart)
    if (FsResult r = staging->nameFilesInMade()) return r;
  auto file = std::make_unique<AsideFile>();
  if (FsResult r = copyIntoAside(s.from, s.to, staging->flush.fileFlushesItself(parentOf(s.to)), file.get()))
    return r;
  if (s.fresh) {
    staging->inMade.push_back(std::move(file));
    return apart ? staging->nameFilesInMade() : std::nullopt;
  }
  AsideLock lock;
  NativePath temp = file->keep(&lock);
  staging->add(std::move(temp), s.to, tk != Kind::missing, std::move(lock));
  return std::nullopt;
}

// fs.copy of a tree. A copy that fails part-way leaves what it had copied;
// each file it replaced holds either what it held or its new content.
FsResult copyTree(const NativePath& from, const NativePath& to) {
  if (targetInsideSource(from, to)) return std::string(kCopyIntoItself);
  CopyBatch batch;
  std::vector<Step> pending{Step{from, to, false}};
  FsResult failed;
  while (!pending.empty() && !failed) {
    Step s = std::move(pending.back());
    pending.pop_back();
    failed = copyStep(s, &pending, &batch);
    if (!failed && batch.files.size() >= kFilesPerBatch) failed = batch.place();
  }
  // What was written before a failure is put in place too.
  FsResult placed = batch.place();
  FsResult named = batch.flush.flushNames();
  return failed ? failed : placed ? placed : named;
}

// A move between file systems: the tree written beside the destination,
// flushed, put in place at once and flushed again, then the source removed.
// A move that fails before the source is touched leaves the source whole and
// the destination as it was.
FsResult moveTree(const NativePath& from, const NativePath& to) {
  if (targetInsideSource(from, to)) return std::string(kCopyIntoItself);
  if (FsResult r = entriesNotRemovable(parentOf(from))) return r;
  Staging staging;
  std::vector<Step> pending{Step{from, to, false}};
  while (!pending.empty()) {
    Step s = std::move(pending.back());
    pending.pop_back();
    if (FsResult r = moveStep(s, &pending, &staging)) return staging.takeBack(r);
    if (staging.inMade.size() >= kFilesPerBatch)
      if (FsResult r = staging.nameFilesInMade()) return staging.takeBack(r);
  }
  if (FsResult r = staging.place()) return r;
  // The tree is in place; a file it replaced that stays beside it is
  // reported, and the source is kept.
  if (FsResult r = staging.dropReplaced()) return r;
  // The tree is whole at its new place and on the disk: what cannot be
  // removed of the source after all stays there (each file whole on both
  // sides), everything else goes, and the first reason is given.
  return removeTree(from);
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

// Both paths converted, or the reason they cannot be.
FsResult toNativePair(const char* a, const char* b, NativePath* na, NativePath* nb) {
  if (FsResult r = toNative(a, na)) return r;
  return toNative(b, nb);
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

// ---- the table's functions ------------------------------------------------------------

int FS_LUA_stat(lua_State* L) {
  const char* path = checkPath(L, 1);
  luaL_checkstack(L, 3, "fs.stat");
  StatInfo st;
  FsResult r = guarded([&] { return statEntry(path, &st); });
  if (r) {
    lua_pushnil(L);
    lua_pushlstring(L, r->data(), r->size());
    return 2;
  }
  lua_createtable(L, 0, 3);
  lua_pushinteger(L, static_cast<lua_Integer>(st.size));
  lua_setfield(L, -2, "size");
  lua_pushinteger(L, static_cast<lua_Integer>(st.mtime));
  lua_setfield(L, -2, "mtime");
  lua_pushinteger(L, static_cast<lua_Integer>(st.dev));
  lua_setfield(L, -2, "dev");
  return 1;
}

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
    NativePath p;
    if (FsResult bad = toNative(path, &p)) return bad;
    std::error_code ec;
    if (stdfs::create_directory(stdfs::path(p), ec)) return std::nullopt;
    // Not created: the error code's message, also when none was set (an
    // existing directory).
    return ec.message();
  });
  return pushResult(L, r);
}

// The calls of two paths and an unused flags argument: both paths made
// native, then the operation, its result pushed.
template <class Operation>
static int pathPairCall(lua_State* L, const char* name, Operation operation) {
  const char* from = checkPath(L, 1);
  const char* to = checkPath(L, 2);
  luaL_optinteger(L, 3, 0);
  luaL_checkstack(L, 1, name);
  FsResult r = guarded([&]() -> FsResult {
    NativePath f, t;
    if (FsResult bad = toNativePair(from, to, &f, &t)) return bad;
    return operation(f, t);
  });
  return pushResult(L, r);
}

int FS_LUA_rename(lua_State* L) {
  return pathPairCall(L, "fs.rename", [](const NativePath& f, const NativePath& t) -> FsResult {
    return renameEntry(f, t, true).text;
  });
}

// A rename; between file systems the tree is moved by moveTree.
int FS_LUA_move(lua_State* L) {
  return pathPairCall(L, "fs.move", [](const NativePath& f, const NativePath& t) -> FsResult {
    Refusal refused = renameEntry(f, t, false);
    if (!refused.text) return std::nullopt;
#if defined(_WIN32)
    std::cout << refused.code << std::flush;  // the system's code of the refused rename
#endif
    if (!refused.crossDevice) return refused.text;
    return moveTree(f, t);
  });
}

int FS_LUA_copy(lua_State* L) {
  return pathPairCall(L, "fs.copy", [](const NativePath& f, const NativePath& t) -> FsResult {
    return copyTree(f, t);
  });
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

// ---- texts of the Windows build, pure so that they can be checked anywhere -----------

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

// ---- platform primitives: Linux ---------------------------------------------------

#if !defined(_WIN32)

namespace {

// The system's error text for errnum, whichever strerror_r the C library has.
[[maybe_unused]] const char* pickErrorText(int rc, const char* buf) { return rc == 0 ? buf : "Unknown error"; }
[[maybe_unused]] const char* pickErrorText(const char* text, const char*) { return text; }
const char* errorText(int errnum, char* buf, size_t size) {
  buf[0] = '\0';
  return pickErrorText(strerror_r(errnum, buf, size), buf);
}

FsResult errnoText(int errnum) {
  char buf[256];
  return std::string(errorText(errnum, buf, sizeof buf));
}

FsResult resultOf(const std::error_code& ec) {
  if (!ec) return std::nullopt;
  return ec.message();
}

FsResult toNative(const char* utf8, NativePath* out) {
  *out = utf8;
  return std::nullopt;
}

NativePath childOf(const NativePath& dir, const NativePath& name) { return (stdfs::path(dir) / name).string(); }

NativePath lastName(const NativePath& path) { return stdfs::path(path).filename().string(); }

FsResult kindOf(const NativePath& path, Kind* kind) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    *kind = Kind::missing;
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return errnoText(errno);
  }
  if (S_ISREG(st.st_mode))
    *kind = Kind::file;
  else if (S_ISDIR(st.st_mode))
    *kind = Kind::directory;
  else if (S_ISLNK(st.st_mode))
    *kind = Kind::link;
  else
    *kind = Kind::other;
  return std::nullopt;
}

FsResult namesIn(const NativePath& dir, std::vector<NativePath>* names) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return errnoText(errno);
  errno = 0;
  while (struct dirent* entry = readdir(d)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names->emplace_back(entry->d_name);
    errno = 0;
  }
  int err = errno;
  closedir(d);
  return err ? errnoText(err) : std::nullopt;
}

bool sameFile(const NativePath& a, const NativePath& b) {
  struct stat sa, sb;
  return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool targetInsideSource(const NativePath& from, const NativePath& to) {
  struct stat source;
  if (lstat(from.c_str(), &source) != 0 || !S_ISDIR(source.st_mode)) return false;
  // The target as the system will find it: made absolute first (a relative
  // one has no parents to compare), then its links and ".." resolved as far
  // as it exists.
  std::error_code ec;
  stdfs::path absolute = stdfs::absolute(to, ec);
  if (ec) return false;
  stdfs::path target = stdfs::weakly_canonical(absolute, ec);
  if (ec) target = absolute.lexically_normal();
  for (stdfs::path p = target;; p = p.parent_path()) {
    struct stat st;
    if (!p.empty() && stat(p.c_str(), &st) == 0 && st.st_dev == source.st_dev && st.st_ino == source.st_ino)
      return true;
    if (p.empty() || p == p.parent_path()) return false;
  }
}

FsResult makeDirectory(const NativePath& to, const NativePath& from) {
  std::error_code ec;
  stdfs::create_directory(to, from, ec);
  return resultOf(ec);
}

FsResult makeDirectoryToFill(const NativePath& to, const NativePath& from) {
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return errnoText(errno);
  if (mkdir(to.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0) return errnoText(errno);
  return std::nullopt;
}

FsResult finishDirectory(const NativePath& to, const NativePath& from) {
  struct stat source, made;
  if (lstat(from.c_str(), &source) != 0) return errnoText(errno);
  const mode_t added = S_IRWXU & ~source.st_mode;  // what makeDirectoryToFill gave beyond from's mode
  if (added == 0) return std::nullopt;
  if (lstat(to.c_str(), &made) != 0) return errnoText(errno);
  if (chmod(to.c_str(), (made.st_mode & 07777) & ~added) != 0) return errnoText(errno);
  return std::nullopt;
}

FsResult copyIntoAside(const NativePath& from, const NativePath& to, bool flush, AsideFile* out) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errnoText(errno);
  FsResult failed;
  struct stat st;
  if (fstat(in, &st) != 0) failed = errnoText(errno);
  if (!failed) failed = out->open(to, 0600);
  std::vector<char> buffer;
  if (!failed) buffer.resize(size_t(1) << 17);
  while (!failed) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = errnoText(errno);
    if (n <= 0) break;
    failed = out->write(buffer.data(), static_cast<size_t>(n));
  }
  close(in);
  if (!failed) {
    AsideFinish how;
    how.flush = flush;
    how.mode = static_cast<int>(st.st_mode & 07777);
    failed = out->finish(how);
  }
  if (failed) out->discard();
  return failed;
}

FsResult putInPlace(const NativePath& from, const NativePath& to) {
  if (rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
  return errnoText(errno);
}

FsResult replaceEntry(const NativePath& from, const NativePath& to) { return putInPlace(from, to); }

FsResult exchangeEntries(const NativePath& a, const NativePath& b, bool* unsupported) {
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return std::nullopt;
  *unsupported = errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
  return errnoText(errno);
}

FsResult linkEntry(const NativePath& existing, const NativePath& name) {
  if (link(existing.c_str(), name.c_str()) == 0) return std::nullopt;
  return errnoText(errno);
}

NativePath parentOf(const NativePath& path) {
  stdfs::path parent = stdfs::path(path).parent_path();
  return parent.empty() ? NativePath(".") : parent.string();
}

FsResult linkTarget(const NativePath& link, NativePath* out) {
  NativePath at = link;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *out = at;
      return std::nullopt;
    }
    std::vector<char> text(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = readlink(at.c_str(), text.data(), text.size());
    if (n < 0) return errnoText(errno);
    if (static_cast<size_t>(n) >= text.size()) return errnoText(ENAMETOOLONG);
    stdfs::path target(std::string(text.data(), static_cast<size_t>(n)));
    at = target.is_absolute() ? target.string() : (stdfs::path(parentOf(at)) / target).string();
  }
  return errnoText(ELOOP);
}

FsResult replaceRefused(const NativePath& existing, bool byMove) {
  // A rename replaces what the player may not write; cp does not.
  if (byMove || access(existing.c_str(), W_OK) == 0) return std::nullopt;
  return errnoText(errno);
}

FsResult entriesNotRemovable(const NativePath& dir) {
  if (access(dir.c_str(), W_OK | X_OK) == 0) return std::nullopt;
  return errnoText(errno);
}

FsResult copyLink(const NativePath& from, const NativePath& to) {
  std::error_code ec;
  stdfs::copy_symlink(from, to, ec);
  return resultOf(ec);
}

FsResult copyLinkOver(const NativePath& from, const NativePath& to) {
  std::error_code ec;
  const stdfs::path text = stdfs::read_symlink(from, ec);
  if (ec) return resultOf(ec);
  return replaceWithLink(text.string(), to);
}

FsResult removeEntry(const NativePath& path, Kind kind) {
  if ((kind == Kind::directory ? rmdir(path.c_str()) : unlink(path.c_str())) == 0) return std::nullopt;
  return errnoText(errno);
}

Refusal renameEntry(const NativePath& from, const NativePath& to, bool /*fileToOtherVolume*/) {
  Refusal out;
  if (rename(from.c_str(), to.c_str()) == 0) return out;
  out.code = errno;
  out.crossDevice = out.code == EXDEV;
  out.text = errnoText(errno);
  return out;
}

FsResult statEntry(const char* path, StatInfo* out) {
  struct stat st;
  if (lstat(path, &st) != 0) return errnoText(errno);
  out->size = st.st_size;
  out->mtime = st.st_mtime;
  out->dev = static_cast<long long>(st.st_dev);
  return std::nullopt;
}

}  // namespace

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

// ---- platform primitives: Windows -------------------------------------------------

#else  // _WIN32

namespace {

struct FreeWide {
  void operator()(wchar_t* p) const { free(p); }
};
using WideText = std::unique_ptr<wchar_t, FreeWide>;

std::string systemText(DWORD code) { return asideSystemText(code); }

FsResult lastError() { return systemText(GetLastError()); }

bool isSep(wchar_t c) { return c == L'\\' || c == L'/'; }

bool hasLongPrefix(const std::wstring& path) { return path.compare(0, 4, L"\\\\?\\") == 0; }

// The wide path stat, realpath and the listing get: converted from UTF-8,
// in the long form only when its full path is too long for the classic
// calls (platform_widepath). Empty when it cannot be converted; *why then
// says why.
std::wstring widePath(const char* utf8, FsResult* why = nullptr) {
  WideText wide(UTF8toNT(utf8, 0));
  unsigned long code = ERROR_NO_UNICODE_TRANSLATION;
  if (wide) wide.reset(platform_widepath(wide.get(), false, &code));
  if (wide) return std::wstring(wide.get());
  if (why) *why = code == ERROR_NO_UNICODE_TRANSLATION ? std::string(kNoConversion) : systemText(code);
  return std::wstring();
}

// The run-time library's stat, with trailing separators taken off: it
// refuses "C:\dir\" although it takes "C:\dir" and "C:\".
int statWide(std::wstring path, struct _stat64* st) {
  while (path.size() > 1 && isSep(path.back())) {
    const size_t n = path.size();
    if (n == 3 && path[1] == L':') break;  // "C:\" is a root
    if (hasLongPrefix(path) && n <= 7) break;
    path.pop_back();
  }
  return _wstat64(path.c_str(), st);
}

// Where a full path's volume begins: "\\?\C:" or "\\?\UNC\server\share".
std::wstring volumeOf(const std::wstring& path) {
  size_t at = hasLongPrefix(path) ? 4 : 0;
  if (path.compare(at, 4, L"UNC\\") == 0) {
    size_t server = path.find(L'\\', at + 4);
    size_t share = server == std::wstring::npos ? server : path.find(L'\\', server + 1);
    std::wstring v = path.substr(0, share);
    for (wchar_t& c : v) c = towlower(c);
    return v;
  }
  std::wstring v = path.substr(0, at + 2);
  for (wchar_t& c : v) c = towlower(c);
  return v;
}

// Identity of a file: volume serial and file index. A file system that
// gives no index (0) cannot tell, and then nothing is taken for the same.
struct FileId {
  DWORD volume = 0, high = 0, low = 0;
  bool known = false;
  bool operator==(const FileId& o) const {
    return known && o.known && volume == o.volume && high == o.high && low == o.low;
  }
};

FileId fileIdOf(const NativePath& path, bool followLinks) {
  FileId id;
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return id;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) && (info.nFileIndexHigh != 0 || info.nFileIndexLow != 0)) {
    id.volume = info.dwVolumeSerialNumber;
    id.high = info.nFileIndexHigh;
    id.low = info.nFileIndexLow;
    id.known = true;
  }
  CloseHandle(h);
  return id;
}

FsResult toNative(const char* utf8, NativePath* out) {
  WideText wide(UTF8toNT(utf8, 0));
  if (!wide) return std::string(kNoConversion);
  unsigned long code = 0;
  wide.reset(platform_widepath(wide.get(), true, &code));
  if (!wide) return code == ERROR_FILENAME_EXCED_RANGE ? systemText(code) : std::string(kNoConversion);
  std::wstring path(wide.get());
  // A trailing separator would double at the next join; a drive's root keeps its own.
  while (path.size() > 7 && isSep(path.back())) path.pop_back();
  *out = path;
  return std::nullopt;
}

NativePath childOf(const NativePath& dir, const NativePath& name) {
  if (!dir.empty() && isSep(dir.back())) return dir + name;
  return dir + L"\\" + name;
}

NativePath lastName(const NativePath& path) {
  size_t sep = path.find_last_of(L"\\/");
  return sep == NativePath::npos ? path : path.substr(sep + 1);
}

FsResult kindOf(const NativePath& path, Kind* kind) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *kind = Kind::missing;
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return systemText(code);
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    *kind = Kind::link;
  else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    *kind = Kind::directory;
  else
    *kind = Kind::file;
  return std::nullopt;
}

FsResult namesIn(const NativePath& dir, std::vector<NativePath>* names) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(childOf(dir, L"*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  do {
    if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) names->emplace_back(found.cFileName);
  } while (FindNextFileW(h, &found));
  DWORD code = GetLastError();
  FindClose(h);
  if (code != ERROR_NO_MORE_FILES) return systemText(code);
  return std::nullopt;
}

bool sameFile(const NativePath& a, const NativePath& b) { return fileIdOf(a, false) == fileIdOf(b, false); }

bool targetInsideSource(const NativePath& from, const NativePath& to) {
  Kind kind = Kind::missing;
  if (kindOf(from, &kind) || kind != Kind::directory) return false;
  FileId source = fileIdOf(from, true);
  if (!source.known) return false;
  // to is a full path: its parents are its prefixes, down to the volume.
  const size_t volumeEnd = volumeOf(to).size();
  for (NativePath p = to; p.size() > volumeEnd;) {
    if (fileIdOf(p, true) == source) return true;
    size_t sep = p.find_last_of(L'\\');
    if (sep == NativePath::npos || sep < volumeEnd) break;
    p.resize(sep);
  }
  return false;
}

FsResult makeDirectory(const NativePath& to, const NativePath& /*from*/) {
  if (CreateDirectoryW(to.c_str(), nullptr)) return std::nullopt;
  return lastError();
}

// A folder's read-only attribute does not keep files out of it: nothing waits.
FsResult makeDirectoryToFill(const NativePath& to, const NativePath& from) { return makeDirectory(to, from); }

FsResult finishDirectory(const NativePath& /*to*/, const NativePath& /*from*/) { return std::nullopt; }

FsResult copyIntoAside(const NativePath& from, const NativePath& to, bool flush, AsideFile* out) {
  HANDLE in = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) return lastError();
  FsResult failed;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(in, &info)) failed = lastError();
  if (!failed) failed = out->open(to);
  std::vector<char> buffer;
  if (!failed) buffer.resize(size_t(1) << 17);
  while (!failed) {
    DWORD n = 0;
    if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) failed = lastError();
    if (failed || n == 0) break;
    failed = out->write(buffer.data(), n);
  }
  CloseHandle(in);
  if (!failed) {
    // As the system's own copy: the attributes and the last-write time go with the data.
    AsideFinish how;
    how.flush = flush;
    how.attributes = info.dwFileAttributes &
                     (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    how.hasLastWrite = true;
    how.lastWrite = (static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                    info.ftLastWriteTime.dwLowDateTime;
    failed = out->finish(how);
  }
  if (failed) out->discard();
  return failed;
}

// A link to a file is copied as the file it names; one to a directory, which
// would need the right to make links, is refused.
FsResult linkCopiedAside(const NativePath& from, const NativePath& to, AsideFile* file) {
  DWORD attributes = GetFileAttributesW(from.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return systemText(ERROR_NOT_SUPPORTED);
  return copyIntoAside(from, to, false, file);
}

FsResult copyLink(const NativePath& from, const NativePath& to) {
  AsideFile file(AsideFile::unheld);
  if (FsResult r = linkCopiedAside(from, to, &file)) return r;
  return putInPlace(file.keep(), to);
}

FsResult copyLinkOver(const NativePath& from, const NativePath& to) {
  AsideFile file;
  if (FsResult r = linkCopiedAside(from, to, &file)) return r;
  return file.replaceTarget();
}

FsResult removeEntry(const NativePath& path, Kind kind) {
  bool directory = kind == Kind::directory;
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (kind == Kind::link) directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (directory ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) return std::nullopt;
  DWORD code = GetLastError();
  // A read-only entry is removed as a rename on one volume would move it.
  if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
      SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    if (directory ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) return std::nullopt;
    code = GetLastError();
    SetFileAttributesW(path.c_str(), attributes);
  }
  return systemText(code);
}

FsResult putInPlace(const NativePath& from, const NativePath& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return std::nullopt;
  return lastError();
}

// The system's rename with replacing, which takes the name over in one step.
FsResult replaceEntry(const NativePath& from, const NativePath& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return std::nullopt;
  return lastError();
}

FsResult exchangeEntries(const NativePath& /*a*/, const NativePath& /*b*/, bool* unsupported) {
  *unsupported = true;
  return systemText(ERROR_NOT_SUPPORTED);
}

FsResult linkEntry(const NativePath& existing, const NativePath& name) {
  if (CreateHardLinkW(name.c_str(), existing.c_str(), nullptr)) return std::nullopt;
  return lastError();
}

NativePath parentOf(const NativePath& path) {
  size_t sep = path.find_last_of(L"\\/");
  const size_t volumeEnd = volumeOf(path).size();
  if (sep == NativePath::npos || sep < volumeEnd) return path.substr(0, volumeEnd) + L"\\";
  return path.substr(0, sep);
}

FsResult linkTarget(const NativePath& link, NativePath* out) {
  HANDLE h = CreateFileW(link.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  std::vector<wchar_t> buffer(FS_PATHBUFFER_SIZE);
  DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
  if (n >= buffer.size()) {
    buffer.resize(static_cast<size_t>(n) + 1);
    n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
    if (n >= buffer.size()) n = 0;
  }
  DWORD code = GetLastError();
  CloseHandle(h);
  if (n == 0) return systemText(code);
  *out = NativePath(buffer.data(), n);
  return std::nullopt;
}

FsResult replaceRefused(const NativePath& existing, bool /*byMove*/) {
  // The system's copy and its rename both refuse a read-only target.
  DWORD attributes = GetFileAttributesW(existing.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    return systemText(ERROR_ACCESS_DENIED);
  return std::nullopt;
}

FsResult entriesNotRemovable(const NativePath& /*dir*/) { return std::nullopt; }

bool isEmptyDirectory(const NativePath& dir) {
  std::vector<NativePath> names;
  return !namesIn(dir, &names) && names.empty();
}

Refusal refusal(DWORD code) {
  Refusal out;
  out.code = static_cast<long>(code);
  out.crossDevice = code == ERROR_NOT_SAME_DEVICE;
  out.text = systemText(code);
  return out;
}

// A file renamed to another volume. The system's own move would copy it
// over the target in place, which a full disk cuts part-way; here the copy
// is written whole beside the target on its volume, flushed and renamed
// over it, and only then is the source removed, so that a rename that fails
// leaves the target as it was and nothing cut under its name. A source that
// another program holds open against removal is refused before anything is
// written; one that still cannot be removed once the file is in place stays
// beside it, as the system's move leaves it.
Refusal moveFileToVolume(const NativePath& from, const NativePath& to, bool replaces) {
  auto refused = [](FsResult text) {
    Refusal out;
    out.text = std::move(text);
    out.code = static_cast<long>(asideLastSystemCode());
    return out;
  };
  HANDLE source = CreateFileW(from.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (source == INVALID_HANDLE_VALUE) return refusal(GetLastError());
  CloseHandle(source);
  if (replaces)
    if (FsResult r = replaceRefused(to, true)) return refused(r);
  AsideFile file;
  if (FsResult r = copyIntoAside(from, to, true, &file)) return refused(r);
  if (FsResult r = file.replaceTarget()) return refused(r);
  clearLeftovers(to);
  Kind kind = Kind::file;
  if (kindOf(from, &kind) || kind != Kind::link) kind = Kind::file;
  removeEntry(from, kind);
  return Refusal();
}

// The system's move, refused as Linux refuses a rename: a file onto a
// directory or the other way round, a directory onto a full one; an empty
// directory is replaced. A directory to another drive is refused as access
// denied, which is a link across devices.
Refusal renameEntry(const NativePath& from, const NativePath& to, bool fileToOtherVolume) {
  const DWORD fromAttributes = GetFileAttributesW(from.c_str());
  if (fromAttributes == INVALID_FILE_ATTRIBUTES) return refusal(GetLastError());
  const DWORD toAttributes = GetFileAttributesW(to.c_str());
  const bool fromDirectory = fromAttributes & FILE_ATTRIBUTE_DIRECTORY;
  const bool toExists = toAttributes != INVALID_FILE_ATTRIBUTES;
  const bool toDirectory = toExists && (toAttributes & FILE_ATTRIBUTE_DIRECTORY);
  if (toExists && toDirectory != fromDirectory) {
    Refusal out = refusal(toDirectory ? ERROR_ACCESS_DENIED : ERROR_DIRECTORY);
    if (toDirectory) out.text = std::string(kTextIsDirectory);
    return out;
  }
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return Refusal();
  const DWORD code = GetLastError();
  const bool otherVolume = volumeOf(from) != volumeOf(to);
  if (fileToOtherVolume && !fromDirectory &&
      (code == ERROR_NOT_SAME_DEVICE || (code == ERROR_ACCESS_DENIED && otherVolume)))
    return moveFileToVolume(from, to, toExists);
  if (code != ERROR_ACCESS_DENIED && code != ERROR_ALREADY_EXISTS) return refusal(code);
  if (otherVolume) {
    Refusal out = refusal(ERROR_NOT_SAME_DEVICE);
    out.code = static_cast<long>(code);
    return out;
  }
  if (fromDirectory && toDirectory) {
    if (!isEmptyDirectory(to)) return refusal(ERROR_DIR_NOT_EMPTY);
    if (RemoveDirectoryW(to.c_str())) {
      if (MoveFileExW(from.c_str(), to.c_str(), 0)) return Refusal();
      const DWORD again = GetLastError();
      CreateDirectoryW(to.c_str(), nullptr);
      return refusal(again);
    }
  }
  return refusal(code);
}

FsResult statEntry(const char* path, StatInfo* out) {
  FsResult why;
  std::wstring wide = widePath(path, &why);
  if (wide.empty()) return why;
  struct _stat64 st;
  if (statWide(wide, &st) != 0) return std::string(strerror(errno));
  out->size = st.st_size;
  out->mtime = st.st_mtime;
  out->dev = st.st_dev;
  return std::nullopt;
}

}  // namespace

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

unsigned long fs_movefile_tovolume(const char* from, const char* to) {
  try {
    NativePath f, t;
    if (FsResult r = toNativePair(from, to, &f, &t))
      return *r == kNoConversion ? ERROR_NO_UNICODE_TRANSLATION : ERROR_FILENAME_EXCED_RANGE;
    Refusal r = moveFileToVolume(f, t, GetFileAttributesW(t.c_str()) != INVALID_FILE_ATTRIBUTES);
    if (!r.text) return 0;
    return r.code != 0 ? static_cast<unsigned long>(r.code) : ERROR_GEN_FAILURE;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::exception&) {
    return ERROR_INVALID_PARAMETER;
  }
}

char* fs_rename(const char* path, const char* path2) {
  FsResult why;
  std::wstring from = widePath(path, &why), to = from.empty() ? std::wstring() : widePath(path2, &why);
  if (from.empty() || to.empty()) return strdup(why ? why->c_str() : kNoConversion);
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return nullptr;
  DWORD code = GetLastError();
  if (code == ERROR_NOT_SAME_DEVICE) code = fs_movefile_tovolume(path, path2);
  return code == 0 ? nullptr : GetFSSysError(static_cast<int>(code));
}

fs_searchdirptr fs_searchdir_create(const char* directory, const char* pattern, int flags) {
  auto* sd = static_cast<fs_searchdirptr>(calloc(1, sizeof(fs_searchdir)));
  if (sd == nullptr) return nullptr;
  sd->hFind = INVALID_HANDLE_VALUE;
  sd->done = 0;
  sd->includeDirectories = flags == 1 ? 1 : 0;
  sd->curFileFlags = FS_ENTRY_OTHER;
  WideText wpattern(UTF8toNT(pattern ? pattern : "*", 0));
  FsResult why;
  std::wstring wdir = widePath(directory, &why);
  if (!wpattern || (wdir.empty() && why == kNoConversion)) {
    sd->done = 1;
    return sd;
  }
  // Too long for the system, and so for the pattern: no entries (below).
  if (wdir.empty()) return sd;
  // A long-form path takes no '/' separators.
  const wchar_t* sep = wdir.compare(0, 4, L"\\\\?\\") == 0 ? L"\\" : L"/";
  // Up to 4,095 units and the terminator. A pattern that would be cut names
  // another folder: such a listing has no entries, as one of a missing folder.
  int n = _snwprintf(sd->searchPattern, FS_PATHBUFFER_SIZE - 1, L"%ls%ls%ls", wdir.c_str(), sep, wpattern.get());
  if (n < 0 || static_cast<size_t>(n) > FS_PATHBUFFER_SIZE - 1) n = 0;
  sd->searchPattern[n] = 0;
  return sd;
}

char* fs_searchdir_next(fs_searchdirptr sd) {
  if (sd == nullptr || sd->done) return nullptr;
  if (sd->searchPattern[0] == 0) {
    sd->done = 1;
    return nullptr;
  }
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
