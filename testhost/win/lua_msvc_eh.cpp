// The catch(...) of the stand-in interpreter's protected run: the handler of
// luai_msvc_try's frame (lua_msvc_eh.S). Like the game compiler's catch(...)
// it takes C++ exceptions of that compiler only; anything else (another
// compiler's exceptions, faults) passes on to the frames above.
#include <windows.h>

#include <cstdlib>

extern "C" char luai_msvc_landing[];

namespace {
constexpr DWORD kMsvcCxxCode = 0xE06D7363;  // 'msc' | 0xE0000000

bool isMsvcCxxException(const EXCEPTION_RECORD* rec) {
  if (rec->ExceptionCode != kMsvcCxxCode || rec->NumberParameters < 3) return false;
  const ULONG_PTR magic = rec->ExceptionInformation[0];
  return magic == 0x19930520 || magic == 0x19930521 || magic == 0x19930522;
}
}  // namespace

extern "C" EXCEPTION_DISPOSITION luai_msvc_catch(EXCEPTION_RECORD* rec, void* frame, CONTEXT* context,
                                                 DISPATCHER_CONTEXT* dispatch) {
  if (rec->ExceptionFlags & EXCEPTION_UNWIND) return ExceptionContinueSearch;
  if (!isMsvcCxxException(rec)) return ExceptionContinueSearch;
  // Unwinds every frame below this one and resumes at the landing with this
  // frame's stack.
  RtlUnwindEx(frame, luai_msvc_landing, rec, reinterpret_cast<PVOID>(1), context, dispatch->HistoryTable);
  abort();  // RtlUnwindEx does not return
}
