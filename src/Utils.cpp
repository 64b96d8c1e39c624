// The script table utils: desktop services and userdata addresses; on
// Windows also running a process and asking the host to rescan its mods.
//
// The functions only one build has are its platform part: each build gives
// its list of them at the end of the file, registered with the shared ones.
#include <cerrno>
#include <cstring>
#include <string>

#include "ModuleParts.h"
#include "VXR2/UserProfile.h"
#include "VXRLua.h"
#include "platform.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

namespace {

// ---- platform primitives (bodies at the end of the file) --------------------------

// The functions of this build's table beyond the shared ones, ending in a
// null entry.
extern const luaL_Reg kPlatformUtils[];

// The text of argument 1 for the desktop opener. A text that would be cut at
// a zero byte, or that the opener would take for one of its options, is an
// argument error.
const char* checkOpenerText(lua_State* L) {
  if (!lua_isstring(L, 1)) luaL_argerror(L, 1, "please pass a string");
  size_t len = 0;
  const char* text = lua_tolstring(L, 1, &len);
  if (!text) luaL_argerror(L, 1, "please pass a string");
  if (strlen(text) != len) luaL_argerror(L, 1, "must not contain a zero byte");
  if (text[0] == '-') luaL_argerror(L, 1, "must not begin with '-'");
  return text;
}

// The caller has made room for the two values.
int pushFailure(lua_State* L, const std::string& message) {
  lua_pushnil(L);
  lua_pushlstring(L, message.data(), message.size());
  return 2;
}

}  // namespace

int LUA_utils_openurl(lua_State* L) {
  const char* link = checkOpenerText(L);
  if (strncmp(link, "steam:", 6) == 0) {
    if (UserProfile* profile = GetUserProfile()) {
      hoststd::string copy(link);
      if (UserProfile_GoToUrl(profile, &copy) == 0) return 0;
    }
  }
  platform_openlink(link);
  return 0;
}

// Opens an existing folder; nil and a message when it is none. Whether the
// desktop opener then starts is not reported, as for links.
int LUA_utils_openfolder(lua_State* L) {
  const char* folder = checkOpenerText(L);
  luaL_checkstack(L, 2, "utils");  // before the message exists
  std::string message;
  if (!platform_isdirectory(folder, &message)) return pushFailure(L, message);
  platform_openfolder(folder);
  return 0;
}

int LUA_utils_getuserdataptr(lua_State* L) {
  const void* p = lua_touserdata(L, 1);
  luaL_checkstack(L, 1, "utils");
  lua_pushinteger(L, static_cast<lua_Integer>(reinterpret_cast<intptr_t>(p)));
  return 1;
}

static const luaL_Reg Utils_libfns[] = {
    {"openurl", LUA_utils_openurl},
    {"openfolder", VXRLUA_UnwindSafe<LUA_utils_openfolder>},  // its message lives while it is pushed
    {"getuserdataptr", LUA_utils_getuserdataptr},
    {nullptr, nullptr},
};

int Utils_Register(lua_State* L) {
  luaL_setfuncs(L, Utils_libfns, 0);
  luaL_setfuncs(L, kPlatformUtils, 0);
  return 0;
}

// ---- platform primitives: Linux ---------------------------------------------------

#if !defined(_WIN32)

// Starting programs and rescanning mods are services of the Windows build only.
namespace {
const luaL_Reg kPlatformUtils[] = {
    {nullptr, nullptr},
};
}  // namespace

// ---- platform primitives: Windows -------------------------------------------------

#else  // _WIN32

#include <windows.h>

#include <cstdlib>
#include <memory>

namespace {

// A handle closed when it goes out of scope, on every path.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  ~OwnedHandle() { reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE* out() { return &h_; }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  // Closes now; false when the system refused.
  bool reset() {
    bool ok = true;
    if (valid()) ok = CloseHandle(h_) != 0;
    h_ = nullptr;
    return ok;
  }

 private:
  HANDLE h_ = nullptr;
};

struct ThreadAttributes {
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  ~ThreadAttributes() {
    if (list) {
      DeleteProcThreadAttributeList(list);
      free(list);
    }
  }
};

// The caller has made room for the two values.
int pushRunFailure(lua_State* L, const std::string& message) {
  lua_pushboolean(L, 0);
  lua_pushlstring(L, message.data(), message.size());
  return 2;
}

std::string systemErrorText(DWORD code) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string out = "error " + std::to_string(code);
  if (text) {
    std::unique_ptr<char, decltype(&free)> utf8(NTtoUTF8(text, 0), &free);
    LocalFree(text);
    if (utf8) out = utf8.get();
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace

// Runs a command line with its standard output and error collected through a
// pipe and an empty standard input; returns true and every byte the child
// wrote, or false and a message. The child inherits its two pipe ends and no
// other handle of the game.
int LUA_utils_runprocess(lua_State* L) {
  size_t len = 0;
  const char* command = luaL_checklstring(L, 1, &len);
  // Room for either result before the handles and texts exist: nothing
  // below raises while they are alive.
  luaL_checkstack(L, 2, "utils.runprocess");
  if (strlen(command) != len) return pushRunFailure(L, "command line contains a zero byte");

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle outRead, outWrite, inRead, inWrite;
  if (!CreatePipe(outRead.out(), outWrite.out(), &inherit, 0)) return pushRunFailure(L, "Stdout CreatePipe Error");
  if (!SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0))
    return pushRunFailure(L, "Stdout SetHandleInformation Error");
  if (!CreatePipe(inRead.out(), inWrite.out(), &inherit, 0)) return pushRunFailure(L, "Stdin CreatePipe Error");
  if (!SetHandleInformation(inWrite.get(), HANDLE_FLAG_INHERIT, 0))
    return pushRunFailure(L, "Stdin SetHandleInformation Error");

  // Only the child's two pipe ends are handed on, whatever else of the game
  // is inheritable at this moment.
  HANDLE childHandles[2] = {inRead.get(), outWrite.get()};
  ThreadAttributes attributes;
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  attributes.list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(malloc(attrSize));
  if (!attributes.list || !InitializeProcThreadAttributeList(attributes.list, 1, 0, &attrSize)) {
    free(attributes.list);
    attributes.list = nullptr;
    return pushRunFailure(L, "CreateProcess Error: " + systemErrorText(GetLastError()));
  }
  if (!UpdateProcThreadAttribute(attributes.list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, childHandles,
                                 sizeof childHandles, nullptr, nullptr))
    return pushRunFailure(L, "CreateProcess Error: " + systemErrorText(GetLastError()));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.hStdInput = inRead.get();
  startup.StartupInfo.hStdOutput = outWrite.get();
  startup.StartupInfo.hStdError = outWrite.get();
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  wchar_t desktop[] = L"";
  startup.StartupInfo.lpDesktop = desktop;
  startup.lpAttributeList = attributes.list;

  std::unique_ptr<wchar_t, decltype(&free)> wide(UTF8toNT(command, len), &free);
  if (!wide) return pushRunFailure(L, "UTF8toNT(command) Error");
  PROCESS_INFORMATION child{};
  BOOL created = CreateProcessW(nullptr, wide.get(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                nullptr, &startup.StartupInfo, &child);
  DWORD createError = GetLastError();
  wide.reset();
  if (!created) return pushRunFailure(L, "CreateProcess Error: " + systemErrorText(createError));
  OwnedHandle process, thread;
  *process.out() = child.hProcess;
  *thread.out() = child.hThread;

  if (!inWrite.reset()) return pushRunFailure(L, "StdInWr CloseHandle Error");
  // The child holds its own copies now: the pipe ends once it and whatever
  // it started have closed theirs.
  outWrite.reset();
  inRead.reset();

  // Reading to the end first keeps a child that writes more than the pipe
  // holds from waiting for a reader.
  std::string output;
  char block[2048];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(outRead.get(), block, sizeof block, &got, nullptr) || got == 0) break;
    output.append(block, got);
  }
  WaitForSingleObject(process.get(), INFINITE);

  lua_pushboolean(L, 1);
  lua_pushlstring(L, output.data(), output.size());
  return 2;
}

int LUA_utils_refreshmods(lua_State* L) {
  UserProfile* profile = GetUserProfile();
  if (!profile) return luaL_error(L, "UserProfile not found?");
  UserProfile_RefreshMods(profile);
  return 0;
}

namespace {
const luaL_Reg kPlatformUtils[] = {
    {"runprocess", VXRLUA_UnwindSafe<LUA_utils_runprocess>},  // handles and output live while it pushes
    {"refreshmods", LUA_utils_refreshmods},
    {nullptr, nullptr},
};
}  // namespace

#endif  // _WIN32
