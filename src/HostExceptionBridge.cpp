// Errors of the Windows host's interpreter inside the module's protected
// runs.
//
// The game's Lua is compiled as C++ by Microsoft's compiler: it raises an
// error by throwing the current struct lua_longjmp * through the C
// runtime's _CxxThrowException (SEH code 0xE06D7363) and catches with
// catch(...). GCC's catch(...) does not see such exceptions, so every
// protected run of the module's interpreter runs its body inside the frame
// of xlua_seh_protect (HostExceptionBridge.S), whose handler below takes
// them: the host's throw routine has already stored the error status in
// the run's record (the innermost record of the state, the module's), and
// the handler unwinds the frames below to the run and resumes it there.
//
// That unwind is an SEH unwind: it passes GCC's frames without running
// their destructors or catch clauses, as does the host's own catch. The
// module's own errors raised into its own runs are GCC's exceptions and do
// run them (luaD_throw picks by the innermost run); code that may meet the
// host's exception holds no object with a destructor in the frames it
// crosses (see README, "Errors on Windows").
#include <windows.h>

#include <cstdlib>

extern "C" char xlua_seh_landing[];

namespace {
constexpr DWORD kMsvcCxxCode = 0xE06D7363;  // 'msc' | 0xE0000000

bool isMsvcCxxException(const EXCEPTION_RECORD* rec) {
  if (rec->ExceptionCode != kMsvcCxxCode || rec->NumberParameters < 3) return false;
  const ULONG_PTR magic = rec->ExceptionInformation[0];
  return magic == 0x19930520 || magic == 0x19930521 || magic == 0x19930522;
}
}  // namespace

extern "C" EXCEPTION_DISPOSITION xlua_seh_catch(EXCEPTION_RECORD* rec, void* frame, CONTEXT* context,
                                                DISPATCHER_CONTEXT* dispatch) {
  if (rec->ExceptionFlags & EXCEPTION_UNWIND) return ExceptionContinueSearch;
  if (!isMsvcCxxException(rec)) return ExceptionContinueSearch;
  RtlUnwindEx(frame, xlua_seh_landing, rec, reinterpret_cast<PVOID>(1), context, dispatch->HistoryTable);
  abort();  // RtlUnwindEx does not return
}

// The unwind of xlua_seh_guard's frame by the host's catch: the module's
// state that the skipped frames held is put right here, before the
// exception goes on. Other exceptions (the module's own, whose cleanups
// run) and the dispatch pass leave the frame alone.
extern "C" EXCEPTION_DISPOSITION xlua_seh_unwinding(EXCEPTION_RECORD* rec, void* frame, CONTEXT*,
                                                    DISPATCHER_CONTEXT*) {
  if ((rec->ExceptionFlags & EXCEPTION_UNWIND) && !(rec->ExceptionFlags & EXCEPTION_TARGET_UNWIND) &&
      isMsvcCxxException(rec)) {
    void* const* slots = static_cast<void* const*>(frame);
    auto unwound = reinterpret_cast<void (*)(void*)>(slots[5]);
    unwound(slots[4]);
  }
  return ExceptionContinueSearch;
}
