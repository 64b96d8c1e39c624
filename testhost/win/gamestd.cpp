// gamestd.dll: the part of the game's C++ library that the Windows stand-in
// imports from a DLL, as the game imports its library's: the wide-name
// stream opener. Calls to it from the host's code go through the linker's
// import jump, which the crash diagnostics redirect.
//
// It opens with the C runtime's own sharing-aware opener, never through the
// executable's import slot of _wfopen: that slot is hooked too, and the hook
// holds its lock across this call.
#include <share.h>
#include <stdio.h>
#include <windows.h>

#include <string>

namespace {
SRWLOCK g_lock = SRWLOCK_INIT;
long g_calls = 0;
int g_lastMode = -1;
int g_lastProt = -1;
}  // namespace

// The library's open-mode bits: in 0x01, out 0x02, ate 0x04, app 0x08,
// trunc 0x10, binary 0x20. The protection is a sharing flag (_SH_*).
extern "C" __declspec(dllexport) FILE* host_std_Fiopen(const wchar_t* name, int mode, int prot) {
  AcquireSRWLockExclusive(&g_lock);
  ++g_calls;
  g_lastMode = mode;
  g_lastProt = prot;
  ReleaseSRWLockExclusive(&g_lock);

  std::wstring how;
  switch (mode & 0x1f) {
    case 0x01: how = L"r"; break;
    case 0x02: case 0x12: how = L"w"; break;
    case 0x03: how = L"r+"; break;
    case 0x13: how = L"w+"; break;
    case 0x08: case 0x0a: how = L"a"; break;
    case 0x09: case 0x0b: how = L"a+"; break;
    default: return nullptr;  // a mode the library refuses
  }
  if (mode & 0x20) how += L"b";
  if (!name) return nullptr;
  return _wfsopen(name, how.c_str(), prot);
}

// How many opens reached the opener, and the mode and protection of the last.
extern "C" __declspec(dllexport) long host_std_Fiopen_seen(int* mode, int* prot) {
  AcquireSRWLockShared(&g_lock);
  const long calls = g_calls;
  *mode = g_lastMode;
  *prot = g_lastProt;
  ReleaseSRWLockShared(&g_lock);
  return calls;
}
