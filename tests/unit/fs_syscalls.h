// The system calls by which the module's file-system code names, removes and
// flushes entries on Linux, watched by the tests: this program defines them
// in place of the C library's (the module's code is linked into it), records
// each call while a watch runs, and can fail one call, every call from one
// on, or end the process at one, as a failing disk or a power cut would.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

namespace fscalls {

// One call: "rename", "exchange" (renameat2 swapping two names), "link",
// "unlink", "rmdir", "mkdir", "symlink", "create" (a file made by openat:
// the writer's temporaries), "fsync" (fdatasync too, and the
// path the descriptor names) or "syncfs" (the path the descriptor names,
// and the device of its file system); what was at path before the call.
struct Call {
  std::string op, path, path2;
  unsigned long long device = 0;  // syncfs: the file system flushed
  bool isLink = false;  // path named a symbolic link
  bool failed = false;  // the call was refused (by the system or by the plan)
};

enum class Fault {
  none,
  once,     // the call numbered `step` fails with `error`
  lasting,  // every call from `step` on fails with `error`
  kill,     // the process ends at the call numbered `step`, before it is made
};

struct Plan {
  Fault fault = Fault::none;
  size_t step = 0;  // 1 for the first call of the watch
  int error = EIO;
  // A file system without these: renameat2's exchange refused with EINVAL,
  // link with EPERM (such refusals are not counted as calls).
  bool noExchange = false;
  bool noLinks = false;
  // Every file system taken for one whose own flush cannot be trusted to
  // write every file (fstatfs names a file system in user space).
  bool noWholeFlush = false;
};

// Starts a watch with a fresh record.
void start(const Plan& plan = Plan());
// Ends the watch and gives the calls it saw, in order.
std::vector<Call> stop();
// The folders the last watch listed (opendir), in order; listings are no
// calls of the record above.
std::vector<std::string> listed();

// From now on, watched or not, removing a temporary (a name with ".~")
// below folder fails with EIO, as removing a file another program holds
// open fails on Windows; an empty folder ends it.
void refuseTemporaryRemovalsBelow(const std::string& folder);

}  // namespace fscalls
