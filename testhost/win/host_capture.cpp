// The Windows stand-in's capture of standard output, for scenarios that
// assert on what the module and the host print. While it runs, descriptor 1
// and the process's standard output handle lead to a temporary file (the
// module shares the host's C runtime, so its prints land there too); when
// it ends, what was written is copied on to the real standard output, so
// the test's log still shows it.
//
//   --set stdout=capture   the capture runs from before the module loads
//                          until the process exits.
//
//   host.stdout(fn)  -> what fn wrote to standard output (fn's errors are
//                       raised after the text is read)
//   host.stdout()    -> everything written since the start (needs
//                       --set stdout=capture)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"
#include "lauxlib.h"
#include "lua.h"

namespace {

struct Capture {
  std::wstring path;
  int users = 0;  // open captures: the whole run's and host.stdout(fn)'s
  bool whole = false;
  int realFd = -1;
  HANDLE realHandle = nullptr;
  size_t echoed = 0;  // bytes already copied on to the real output
} g_capture;

void flushAll() {
  fflush(nullptr);
  _flushall();
}

// The captured bytes from `from` on.
std::string readFrom(size_t from) {
  flushAll();
  std::string out;
  HANDLE h = CreateFileW(g_capture.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return out;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(from);
  if (SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) {
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  }
  CloseHandle(h);
  return out;
}

// The number of bytes captured so far.
size_t capturedSize() {
  flushAll();
  LARGE_INTEGER size{};
  GetFileSizeEx(reinterpret_cast<HANDLE>(_get_osfhandle(1)), &size);
  return static_cast<size_t>(size.QuadPart);
}

bool begin() {
  if (g_capture.users > 0) {
    g_capture.users++;
    return true;
  }
  wchar_t dir[MAX_PATH + 1], path[MAX_PATH + 1];
  if (!GetTempPathW(MAX_PATH, dir) || !GetTempFileNameW(dir, L"zxo", 0, path)) return false;
  // Deleted once the last handle to it is closed, also when the process dies.
  HANDLE h = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  g_capture.users = 1;
  g_capture.path = path;
  g_capture.echoed = 0;
  flushAll();
  g_capture.realFd = _dup(1);
  g_capture.realHandle = GetStdHandle(STD_OUTPUT_HANDLE);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  _dup2(fd, 1);
  _close(fd);
  _setmode(1, _O_BINARY);
  SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
  return true;
}

// Copies what the real output has not seen yet on to it.
void echo() {
  const std::string rest = readFrom(g_capture.echoed);
  g_capture.echoed += rest.size();
  if (g_capture.realFd < 0) return;
  for (size_t at = 0; at < rest.size();) {
    const int n = _write(g_capture.realFd, rest.data() + at, static_cast<unsigned>(rest.size() - at));
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
}

void end() {
  if (g_capture.users == 0 || --g_capture.users > 0) return;
  echo();
  _dup2(g_capture.realFd, 1);  // closes the file's last handle: it goes
  _close(g_capture.realFd);
  g_capture.realFd = -1;
  SetStdHandle(STD_OUTPUT_HANDLE, g_capture.realHandle);
}

void endWhole() {
  if (!g_capture.whole) return;
  g_capture.whole = false;
  end();
}

int host_stdout(lua_State* L) {
  if (lua_isnoneornil(L, 1)) {
    if (!g_capture.whole) return luaL_error(L, "standard output is not captured from the start (--set stdout=capture)");
    const std::string all = readFrom(0);
    lua_pushlstring(L, all.data(), all.size());
    return 1;
  }
  luaL_checktype(L, 1, LUA_TFUNCTION);
  if (!begin()) return luaL_error(L, "cannot capture standard output");
  const size_t from = capturedSize();
  lua_pushvalue(L, 1);
  const int status = lua_pcall(L, 0, 0, 0);
  const std::string text = readFrom(from);
  end();
  if (status != LUA_OK) return lua_error(L);
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

const luaL_Reg kCaptureFunctions[] = {
    {"stdout", host_stdout},
    {nullptr, nullptr},
};

void prepare() {
  const char* how = hostSetting("stdout");
  if (!how || strcmp(how, "capture") != 0) return;
  if (!begin()) {
    fprintf(stderr, "testhost_win: cannot capture standard output\n");
    exit(2);
  }
  g_capture.whole = true;
  atexit(endWhole);  // registered before the host's exit lines, so it runs after them
}

HostExtension g_captureExtension(kCaptureFunctions, prepare);

}  // namespace
