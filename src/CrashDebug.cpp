// Crash diagnostics: the ring buffer of opened files, the file-open and
// assert hooks, their installation and the Lua function `crashdebug`.
#include "CrashDebug.h"

#include <cstdlib>
#include <iostream>
#include <utility>

#include "HostBuild.h"
#include "Records.h"
#include "platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

// ---- ring buffer -------------------------------------------------------------------

FilenameRingBuffer::FilenameRingBuffer(size_t cap) : items(cap), capacity(cap) {}

void FilenameRingBuffer::push_back(std::string value) {
  if (capacity == 0) return;
  if (itemcnt == capacity) {
    items[first] = std::move(value);
    first = (first + 1) % capacity;
    last = (last + 1) % capacity;
  } else {
    items[(first + itemcnt) % capacity] = std::move(value);
    itemcnt++;
    last = (last + 1) % capacity;
  }
}

FilenameRingBuffer TraceFilenames(20);
std::mutex FilenameRingBuffer_mutex;
std::string Trace_LastFilename;
std::string Trace_LastIdRepMesh_Add;
std::string Trace_LastTransportVehicleSystemEntityAdded;
void* Trace_CreateTriangleMesh_Mesh = nullptr;
bool isCrashDebugInstalled = false;

void* (*std_Fiopen_wchar)(const wchar_t*, int, int) = nullptr;
void* (*wfopen_orgPtr)(const wchar_t*, const wchar_t*) = nullptr;
void* (*CreateTriangleMesh)(void*, void*, int, void*) = nullptr;
int (*IdRepMesh_Add)(void*, std::string&, void*) = nullptr;
MetadataMap_InternalItem** (*MetadataMapGet_in_ecs_TransportVehicleSystem)(MetadataMap*, MetadataMap_InternalItem**,
                                                                           std::string*) = nullptr;
model_metadata::Description* (*castto__model_metadata__Description)(void*) = nullptr;

#ifndef _WIN32
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(MetadataMap_InternalItem) == 56 && offsetof(MetadataMap_InternalItem, item) == 48,
              "MetadataMap_InternalItem layout");
static_assert(sizeof(MetadataMap) == 136 && offsetof(MetadataMap, field_I) == 128, "MetadataMap layout");
static_assert(sizeof(model_metadata::Description) == 224, "model_metadata::Description layout");
#pragma GCC diagnostic pop
#endif


#ifdef _WIN32
HostOStream* (*AssertFunction_hostWrite)(HostOStream*, const char*) = nullptr;
#endif

// clang-format off
// The call 10 bytes after the pattern writes the assert's message to its stream.
#ifndef _WIN32
FRAGMENT_RECORD(fragCode_find_AssertFunction,
  REC_SEARCH("\x57\x48\x83\xec\x20\x48\x8b\xf1\x49\x8b\xf9"),
  REC_SKIP(10),
  REC_HOOK_CALL(AssertFunctionCallStdOut),
  REC_END);
#else
// The same site; the game's stream writer that the call reaches is kept, as
// the report writes to the game's stream only through it.
FRAGMENT_RECORD(fragCode_find_AssertFunction,
  REC_SEARCH("\x57\x48\x83\xec\x20\x48\x8b\xf1\x49\x8b\xf9"),
  REC_SKIP(10),
  REC_STORE(AssertFunction_hostWrite),
  REC_HOOK_CALL(AssertFunctionCallStdOut),
  REC_END);
#endif

// The call goes to the import jump of the wide std::_Fiopen.
FRAGMENT_RECORD(fragCode_find_std__Fiopen_wopen,
  REC_SEARCH("\x41\x8d\x55\x1f\x45\x8d\x45\x3e\xe8"),
  REC_SKIP(-1),
  REC_STEP(FRAGMENT_OP_FOLLOWCALL),
  REC_STORE_AS(FRAGMENT_OP_STORESLOTVALUE, std_Fiopen_wchar),
  REC_INSERT_JMP(6, std_Fiopen_wchar_Hook),
  REC_END);

// A call through _wfopen's import slot ends right before the pattern.
FRAGMENT_RECORD(fragCode_find__wopen,
  REC_SEARCH("\x48\x89\x07\x48\x85\xc0\x0f\x95\xc3"),
  REC_FROM_FIRST(-6),
  REC_STORE_AS(FRAGMENT_OP_STORESLOTVALUE, wfopen_orgPtr),
  REC_HOOK_AS(FRAGMENT_OP_REPLACECALLTARGETVAR, wfopen_Hook),
  REC_END);

// Records of hooks that nothing installs.
FRAGMENT_RECORD(fragCode_find_IdRepMesh_Add,
  REC_SEARCH("\x48\x81\xc1\x30\x01\x00\x00\x4c\x8d\x44\x24\x50\x48\x8d\x53\x10\xe8"),
  REC_SKIP(-1),
  REC_STORE(IdRepMesh_Add),
  REC_HOOK_CALL(IdRepMesh_AddHook),
  REC_END);

FRAGMENT_RECORD(fragCode_find_CreateTriangleMesh,
  REC_SEARCH("\x45\x8b\xc6\x48\x8b\x14\xfa\xe8"),
  REC_SKIP(-1),
  REC_STORE(CreateTriangleMesh),
  REC_HOOK_CALL(CreateTriangleMeshHook),
  REC_END);

FRAGMENT_RECORD(fragCode_find_castto__model_metadata__Description,
  REC_SEARCH("\x4c\x8b\xf8\x48\x83\xbd\x98\x00\x00\x00\x10\x72\x0c"),
  REC_FROM_FIRST(-5),
  REC_STORE(castto__model_metadata__Description),
  REC_END);

FRAGMENT_RECORD(fragCode_find_MetadataMapGet_in_ecs_TransportVehicleSystem_EntityAdded,
  REC_SEARCH("\x4c\x8d\x45\xff\x48\x8d\x55\xb7\x49\x8b\xce\xe8"),
  REC_SKIP(-1),
  REC_STORE(MetadataMapGet_in_ecs_TransportVehicleSystem),
  REC_HOOK_CALL(MetadataMapGet_in_ecs_TransportVehicleSystemHook),
  REC_END);
// clang-format on

namespace {

// Set while this thread holds FilenameRingBuffer_mutex inside a file-open
// hook: an assertion that fails inside the host's open must not wait for it.
thread_local bool holdsRingLock = false;

class RingLock {
 public:
  RingLock() : lock(FilenameRingBuffer_mutex) { holdsRingLock = true; }
  ~RingLock() { holdsRingLock = false; }
  RingLock(const RingLock&) = delete;
  RingLock& operator=(const RingLock&) = delete;

 private:
  std::lock_guard<std::mutex> lock;
};

// The ring's lock for a reader, unless this thread holds it already.
std::unique_lock<std::mutex> readerLock() {
  if (holdsRingLock) return std::unique_lock<std::mutex>();
  return std::unique_lock<std::mutex>(FilenameRingBuffer_mutex);
}

const char* const kHyphens = "--------------------------------------------------------------\n";

#ifndef _WIN32
// The host's wide names as UTF-8; false for a code point that has none.
bool wideToUTF8(const wchar_t* w, std::string* out) {
  out->clear();
  for (; *w; ++w) {
    const uint32_t c = static_cast<uint32_t>(*w);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}
#else
// Ill-formed UTF-16 (a lone surrogate) comes out replaced, not refused.
bool wideToUTF8(const wchar_t* w, std::string* out) {
  out->clear();
  char* utf8 = NTtoUTF8(w, 0);
  if (!utf8) return false;
  out->assign(utf8);
  free(utf8);
  return true;
}
#endif

// Steps 2 and 3 of both file-open hooks, under the ring's lock.
void traceFilename(const wchar_t* filename) {
  std::string name;
  if (!filename || !wideToUTF8(filename, &name) || name.empty()) name = "?";
  Trace_LastFilename = name;
  TraceFilenames.push_back(Trace_LastFilename);
}

// Each step of the installation is placed at most once: a retry after a
// later step failed skips it, instead of meeting its own patch (a call that
// now leads to a stub, a jump where the import jump was) and failing there.
// A step that failed was shown once; the game's code does not change, so it
// fails the same way at every retry, which then only goes to the log.
struct InstallStep {
  FragmentCode* code;
  bool placed;
  bool shown;
};
InstallStep installSteps[] = {
    {&fragCode_find_AssertFunction, false, false},
    {&fragCode_find_std__Fiopen_wopen, false, false},
    {&fragCode_find__wopen, false, false},
};

int placeOnce(InstallStep* step, BlockMem* mem) {
  if (step->placed) return 0;
  if (FragmentRunCode(mem, step->code)) {
    if (!step->shown)
      msglog(4, "%s", step->code->name);
    else
      msglog(5, "%s still not found", step->code->name);
    step->shown = true;
    return 1;
  }
  step->placed = true;
  return 0;
}

}  // namespace

int installCrashDebugHooks(BlockMem* mem) {
  for (InstallStep& step : installSteps)
    if (placeOnce(&step, mem)) return 1;
  {
    // The file-open hooks are live by now.
    std::lock_guard<std::mutex> guard(FilenameRingBuffer_mutex);
    TraceFilenames.push_back("Test");
  }
  isCrashDebugInstalled = true;
  return 0;
}

// ---- hooks -----------------------------------------------------------------------------

void* wfopen_Hook(const wchar_t* filename, const wchar_t* mode) {
  RingLock lock;
  traceFilename(filename);
  return wfopen_orgPtr(filename, mode);
}

void* std_Fiopen_wchar_Hook(const wchar_t* filename, int u3, int u4) {
  RingLock lock;
  traceFilename(filename);
  return std_Fiopen_wchar(filename, u3, u4);
}

namespace {

// The trace lines of the report, on the module's standard output.
void writeTrace() {
  {
    std::unique_lock<std::mutex> lock = readerLock();
    if (Trace_CreateTriangleMesh_Mesh)
      std::cout << "CreateTriangleMesh: Mesh " << Trace_CreateTriangleMesh_Mesh << std::endl;
    if (!Trace_LastIdRepMesh_Add.empty())
      std::cout << "Last seen IdRep<struct Mesh *>::Add id = \"" << Trace_LastIdRepMesh_Add << "\"\n";
    if (!Trace_LastTransportVehicleSystemEntityAdded.empty())
      std::cout << "Last seen ecs::TransportVehicleSystem::EntityAdded name = \""
                << Trace_LastTransportVehicleSystemEntityAdded << "\"\n";
    if (!Trace_LastFilename.empty()) {
      std::cout << "Last seen opened file: " << Trace_LastFilename << std::endl;
      std::cout << "Last " << TraceFilenames.count() << " files: \n";
      for (const std::string& name : TraceFilenames) std::cout << name << "\n";
      std::cout << std::endl;
    }
  }
}

}  // namespace

#ifndef _WIN32
std::ostream& AssertFunctionCallStdOut(std::ostream& in, char* data) {
  in << std::endl;
  in << kHyphens << "CrashDebug assert hook: \n";
  writeTrace();
  in << kHyphens << "Normal assert follows:\n" << std::endl;
  if (data)
    in << data;
  else
    in.setstate(std::ios_base::badbit);
  return in;
}
#else
// The frame goes through the game's own writer, the game's message last;
// what that writer returns goes back to the game, as from the call it
// replaces. A null message is not handed on (the game's writer would read
// through it): the game gets its stream back.
HostOStream* AssertFunctionCallStdOut(HostOStream* in, char* data) {
  HostOStream* (*const write)(HostOStream*, const char*) = AssertFunction_hostWrite;
  if (write) {
    write(in, "\n");
    write(in, kHyphens);
    write(in, "CrashDebug assert hook: \n");
  }
  writeTrace();
  if (!write) return in;
  write(in, kHyphens);
  write(in, "Normal assert follows:\n");
  write(in, "\n");
  return data ? write(in, data) : in;
}
#endif

void* CreateTriangleMeshHook(void* IdRepMaterial, void* mesh, int u3, void* u4) {
  Trace_CreateTriangleMesh_Mesh = mesh;
  void* result = CreateTriangleMesh(IdRepMaterial, mesh, u3, u4);
  Trace_CreateTriangleMesh_Mesh = nullptr;
  return result;
}

int IdRepMesh_AddHook(void* IdRepMesh, std::string& id, void* mesh) {
  {
    std::unique_lock<std::mutex> lock = readerLock();
    Trace_LastIdRepMesh_Add = id;
  }
  return IdRepMesh_Add(IdRepMesh, id, mesh);
}

MetadataMap_InternalItem** MetadataMapGet_in_ecs_TransportVehicleSystemHook(MetadataMap* metamap,
                                                                            MetadataMap_InternalItem** ptr,
                                                                            std::string* metaname) {
  // A vehicle without a description only goes untraced: an exception here
  // would have to cross the host's frames.
  std::string key = "description";
  MetadataMap_InternalItem* found = nullptr;
  MetadataMapGet_in_ecs_TransportVehicleSystem(metamap, &found, &key);
  if (found && found != metamap->m_key2value && castto__model_metadata__Description) {
    model_metadata::Description* description = castto__model_metadata__Description(&found->item);
    if (description) {
      std::unique_lock<std::mutex> lock = readerLock();
      Trace_LastTransportVehicleSystemEntityAdded = description->v_name;
    }
  }
  MetadataMapGet_in_ecs_TransportVehicleSystem(metamap, ptr, metaname);
  return ptr;
}

// ---- Lua -----------------------------------------------------------------------------------

#ifndef _WIN32
int CrashDebug_LUA_crashdebug(lua_State* L) {
  if (isCrashDebugInstalled) {
    std::cout << "CrashDebug can't be installed twice" << std::endl;
    lua_pushnumber(L, 2);
    return 1;
  }
  lua_pushnumber(L, 3);
  return 1;
}
#else
int CrashDebug_LUA_crashdebug(lua_State* L) {
  // States on other threads may ask at the same time: one installs, and each
  // answer's line is printed whole.
  static std::mutex installLock;
  static bool failureShown = false;
  int result = 0;
  {
    std::lock_guard<std::mutex> lock(installLock);
    if (isCrashDebugInstalled) {
      std::cout << "CrashDebug can't be installed twice" << std::endl;
      result = 2;
    } else if (installCrashDebugHooks(VXRMemBlock)) {
      // Shown once: a retry meets the same missing code and is only logged.
      msglog(failureShown ? 5 : 4, " CrashDebug install failed!");
      failureShown = true;
      result = 1;
    } else {
      std::cout << "CrashDebug install success... Please start a game" << std::endl;
    }
  }
  lua_pushnumber(L, result);
  return 1;
}
#endif

static const luaL_Reg CrashDebug_libfns[] = {
    {"crashdebug", CrashDebug_LUA_crashdebug},
    {nullptr, nullptr},
};

int CrashDebug_Register(lua_State* L) {
  luaL_setfuncs(L, CrashDebug_libfns, 0);
  return 0;
}
