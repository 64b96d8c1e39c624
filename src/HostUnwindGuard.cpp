// Calls into Linux host code that may throw the host's C++ exceptions.
//
// A game may link its own C++ runtime statically and export nothing of it.
// Its exceptions are then raised by its own unwinder, which calls, for each
// frame they pass, the personality routine that the frame's unwind
// information names. A frame of the module with a catch clause or a
// destructor to run names the module's C++ runtime's routine, and that
// routine cannot work on another unwinder's frames (it aborts the game). So
// no frame of the module between the host's throw and the host's catch may
// have a catch clause or a cleanup: the module learns that host code did
// not return through the frame of HostUnwindGuard.S instead, whose routine
// below is the module's own and uses no runtime at all.
//
// The routine finds what to run through a per-thread chain of records, one
// per live frame, innermost first: the unwinder reaches the frames one by
// one from the innermost, so the frame it reports is always the chain's
// head.
#include "HostExceptionBridge.h"

#include <unwind.h>

extern "C" void xlua_unwind_frame(void (*body)(void*), void* arg);

namespace {
struct Guard {
  Guard* outer;
  void* arg;
  void (*unwound)(void*);
};

thread_local Guard* t_innermost = nullptr;
}  // namespace

// Called by the unwinder that carries an exception past xlua_unwind_frame:
// once while it looks for a catch (nothing to do) and once as it unwinds the
// frame, when the frame's record runs. The exception always goes on.
extern "C" __attribute__((visibility("hidden"))) _Unwind_Reason_Code xlua_unwind_personality(
    int, _Unwind_Action actions, _Unwind_Exception_Class, _Unwind_Exception*, _Unwind_Context*) {
  if (actions & _UA_CLEANUP_PHASE) {
    if (Guard* g = t_innermost) {
      t_innermost = g->outer;
      g->unwound(g->arg);
    }
  }
  return _URC_CONTINUE_UNWIND;
}

// Holds nothing with a destructor: the host's exception passes this frame
// too.
void xlua_unwind_guard(void (*body)(void*), void* arg, void (*unwound)(void*)) {
  Guard g{t_innermost, arg, unwound};
  t_innermost = &g;
  xlua_unwind_frame(body, arg);
  t_innermost = g.outer;
}
