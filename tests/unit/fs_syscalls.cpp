// The watched system calls (fs_syscalls.h). Outside a watch each one is the
// C library's own.
#include "fs_syscalls.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <mutex>

namespace fscalls {
namespace {

// The state one watch shares across all wrappers, always read and changed under lock(): on gates
// recording, plan says which recorded call fails, calls is the record in call order, listed holds
// the folders opendir saw, and refusedBelow is the folder whose temporary removals are refused.
struct Watch {
  bool on = false;
  Plan plan;
  std::vector<Call> calls;
  std::vector<std::string> listed;
  std::string refusedBelow;  // refuseTemporaryRemovalsBelow
};

// A function-local static is built on first use, so a wrapped call made before main still finds
// the watch.
Watch& watch() {
  static Watch w;
  return w;
}

std::mutex& lock() {
  static std::mutex m;
  return m;
}

// RTLD_NEXT finds the next definition after this library's, the C library's, so each wrapper
// reaches the system's call instead of itself.
template <class Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Records a call; true when it is to fail (errno set).
bool step(const char* op, std::string path, const char* path2 = nullptr, int refusal = 0) {
  // errno is saved because lstat and the lock can change it; on the passing path it is put back so
  // the caller sees the errno from before the call.
  const int saved = errno;
  std::lock_guard<std::mutex> hold(lock());
  Watch& w = watch();
  if (!w.on) return false;
  // A refusal fails the call without recording it, so it does not count toward plan.step; outside
  // a watch it has no effect because of the check above.
  if (refusal != 0) {
    errno = refusal;
    return true;
  }
  Call call;
  call.op = op;
  struct stat st;
  // lstat runs before the system's call does, so isLink tells whether the path was a link before
  // the operation.
  call.isLink = lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  call.path = std::move(path);
  if (path2) call.path2 = path2;
  w.calls.push_back(std::move(call));
  // n counts recorded calls from 1: with step 3, once fails only the third call, lasting fails the
  // third and each later one.
  const size_t n = w.calls.size();
  const Plan& p = w.plan;
  // _exit ends the process at once, without destructors or flushing stdio, leaving the files as
  // the interrupted sequence left them.
  if (p.fault == Fault::kill && n == p.step) _exit(0);
  if ((p.fault == Fault::once && n == p.step) || (p.fault == Fault::lasting && n >= p.step)) {
    w.calls.back().failed = true;
    errno = p.error;
    return true;
  }
  errno = saved;
  return false;
}

// The result of the system's call, noted in the record.
int done(int rc) {
  const int saved = errno;
  std::lock_guard<std::mutex> hold(lock());
  Watch& w = watch();
  // Marks the most recent record, so it relies on no other call being recorded between step and
  // done; any nonzero rc counts as failure.
  if (w.on && rc != 0 && !w.calls.empty()) w.calls.back().failed = true;
  errno = saved;
  return rc;
}

// The device of the file system of the call just recorded.
void noteDevice(unsigned long long device) {
  std::lock_guard<std::mutex> hold(lock());
  Watch& w = watch();
  // Attached to the most recent record, the one step just added.
  if (w.on && !w.calls.empty()) w.calls.back().device = device;
}

bool watching() {
  std::lock_guard<std::mutex> hold(lock());
  return watch().on;
}

std::string pathOfDescriptor(int fd) {
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  // readlink does not end the text with a NUL, so the length n builds the string; an unknown
  // descriptor gives an empty path.
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

// The path that name names inside the folder open as dir (the *at calls).
std::string pathAt(int dir, const char* name) {
  // Absolute names and names relative to the working folder pass through unchanged, so the latter
  // stay relative.
  if (dir == AT_FDCWD || name[0] == '/') return name;
  return pathOfDescriptor(dir) + "/" + name;
}

// A removal that refuseTemporaryRemovalsBelow refuses.
bool removalRefused(const std::string& path) {
  // With folder "/tmp/a", "/tmp/a/x.~1" is refused and "/tmp/a/x" is not; an empty folder refuses
  // nothing, and this check ignores whether a watch is on.
  std::lock_guard<std::mutex> hold(lock());
  const std::string& below = watch().refusedBelow;
  return !below.empty() && path.compare(0, below.size(), below) == 0 &&
         path.find(".~", below.size()) != std::string::npos;
}

}  // namespace

// Clears calls and listed; refusedBelow is kept across watches.
void start(const Plan& plan) {
  std::lock_guard<std::mutex> hold(lock());
  watch().plan = plan;
  watch().calls.clear();
  watch().listed.clear();
  watch().on = true;
}

// Moves the record out; the next start clears whatever is left.
std::vector<Call> stop() {
  std::lock_guard<std::mutex> hold(lock());
  watch().on = false;
  return std::move(watch().calls);
}

std::vector<std::string> listed() {
  std::lock_guard<std::mutex> hold(lock());
  return watch().listed;
}

void refuseTemporaryRemovalsBelow(const std::string& folder) {
  std::lock_guard<std::mutex> hold(lock());
  watch().refusedBelow = folder;
}

}  // namespace fscalls

using fscalls::step;

extern "C" {

int rename(const char* from, const char* to) noexcept {
  if (step("rename", from, to)) return -1;
  static const auto call = fscalls::real<int (*)(const char*, const char*)>("rename");
  return fscalls::done(call(from, to));
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) noexcept {
  const bool exchange = (flags & RENAME_EXCHANGE) != 0;
  // RENAME_EXCHANGE picks the recorded name "exchange", and noExchange refuses it with EINVAL.
  if (exchange && step("exchange", from, to, fscalls::watch().plan.noExchange ? EINVAL : 0)) return -1;
  if (!exchange && step("rename", from, to)) return -1;
  static const auto call = fscalls::real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  return fscalls::done(call(fromDir, from, toDir, to, flags));
}

int link(const char* existing, const char* name) noexcept {
  if (step("link", existing, name, fscalls::watch().plan.noLinks ? EPERM : 0)) return -1;
  static const auto call = fscalls::real<int (*)(const char*, const char*)>("link");
  return fscalls::done(call(existing, name));
}

int openat(int dir, const char* name, int flags, ...) {
  mode_t mode = 0;
  // The mode argument is only passed with O_CREAT or O_TMPFILE, so it is read only then.
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  // Only creating opens are recorded; watching() comes first so pathAt's readlink is skipped
  // outside a watch.
  if ((flags & O_CREAT) && fscalls::watching() && step("create", fscalls::pathAt(dir, name))) return -1;
  static const auto call = fscalls::real<int (*)(int, const char*, int, ...)>("openat");
  const int fd = call(dir, name, flags, mode);
  // done gets 0 or -1 from the descriptor, while the caller still gets the descriptor itself.
  return (flags & O_CREAT) ? (fscalls::done(fd < 0 ? -1 : 0), fd) : fd;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
  if (fscalls::watching() && step("rename", fscalls::pathAt(fromDir, from), fscalls::pathAt(toDir, to).c_str()))
    return -1;
  static const auto call = fscalls::real<int (*)(int, const char*, int, const char*)>("renameat");
  return fscalls::done(call(fromDir, from, toDir, to));
}

int unlink(const char* path) noexcept {
  // A refused removal fails with EIO before step, so it never appears in the record.
  if (fscalls::removalRefused(path)) {
    errno = EIO;
    return -1;
  }
  if (step("unlink", path)) return -1;
  static const auto call = fscalls::real<int (*)(const char*)>("unlink");
  return fscalls::done(call(path));
}

int unlinkat(int dir, const char* name, int flags) noexcept {
  const std::string path = fscalls::pathAt(dir, name);
  // Folder removals are never refused.
  if ((flags & AT_REMOVEDIR) == 0 && fscalls::removalRefused(path)) {
    errno = EIO;
    return -1;
  }
  if (fscalls::watching() && step((flags & AT_REMOVEDIR) ? "rmdir" : "unlink", path)) return -1;
  static const auto call = fscalls::real<int (*)(int, const char*, int)>("unlinkat");
  return fscalls::done(call(dir, name, flags));
}

int rmdir(const char* path) noexcept {
  if (step("rmdir", path)) return -1;
  static const auto call = fscalls::real<int (*)(const char*)>("rmdir");
  return fscalls::done(call(path));
}

int mkdir(const char* path, mode_t mode) noexcept {
  if (step("mkdir", path)) return -1;
  static const auto call = fscalls::real<int (*)(const char*, mode_t)>("mkdir");
  return fscalls::done(call(path, mode));
}

int symlink(const char* target, const char* path) noexcept {
  // The record puts the new link's path first and the target second, the reverse of the arguments.
  if (step("symlink", path, target)) return -1;
  static const auto call = fscalls::real<int (*)(const char*, const char*)>("symlink");
  return fscalls::done(call(target, path));
}

int symlinkat(const char* target, int dir, const char* path) noexcept {
  if (fscalls::watching() && step("symlink", fscalls::pathAt(dir, path), target)) return -1;
  static const auto call = fscalls::real<int (*)(const char*, int, const char*)>("symlinkat");
  return fscalls::done(call(target, dir, path));
}

DIR* opendir(const char* path) {
  {
    std::lock_guard<std::mutex> hold(fscalls::lock());
    // Every folder opened during a watch is noted; no call is recorded and none can fail.
    if (fscalls::watch().on) fscalls::watch().listed.emplace_back(path);
  }
  static const auto call = fscalls::real<DIR* (*)(const char*)>("opendir");
  return call(path);
}

int fsync(int fd) {
  if (fscalls::watching() && step("fsync", fscalls::pathOfDescriptor(fd))) return -1;
  static const auto call = fscalls::real<int (*)(int)>("fsync");
  return fscalls::done(call(fd));
}

int fdatasync(int fd) {
  // Recorded as "fsync" too, so a plan counts both flushes alike.
  if (fscalls::watching() && step("fsync", fscalls::pathOfDescriptor(fd))) return -1;
  static const auto call = fscalls::real<int (*)(int)>("fdatasync");
  return fscalls::done(call(fd));
}

int syncfs(int fd) noexcept {
  if (fscalls::watching()) {
    struct stat st;
    // The device is read before step and is 0 when fstat fails; it is noted only when the call
    // goes through.
    const unsigned long long device = fstat(fd, &st) == 0 ? static_cast<unsigned long long>(st.st_dev) : 0;
    if (step("syncfs", fscalls::pathOfDescriptor(fd))) return -1;
    fscalls::noteDevice(device);
  }
  static const auto call = fscalls::real<int (*)(int)>("syncfs");
  return fscalls::done(call(fd));
}

int fstatfs(int fd, struct statfs* st) noexcept {
  static const auto call = fscalls::real<int (*)(int, struct statfs*)>("fstatfs");
  const int rc = call(fd, st);
  // With noWholeFlush, a successful call during a watch reports a FUSE file system, so code that
  // chooses by f_type takes its FUSE path.
  if (rc == 0 && fscalls::watching() && fscalls::watch().plan.noWholeFlush) st->f_type = FUSE_SUPER_MAGIC;
  return rc;
}

}  // extern "C"
