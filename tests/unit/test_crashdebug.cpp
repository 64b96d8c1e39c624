// Crash diagnostics: the ring buffer, the file-open hooks, the report in
// front of the host's assert message, the hooks nothing installs, the
// installation and its retry, and `crashdebug` of the Linux build.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BlockSearch.h"
#include "CrashDebug.h"
#include "cout_capture.h"
#include "test_support.h"

extern "C" {
#include "lua.h"
}

namespace {

// Copies the ring through its iterators, so comparing the result also checks that begin to end
// runs oldest to newest.
std::vector<std::string> contents(const FilenameRingBuffer& ring) { return {ring.begin(), ring.end()}; }

// Builds name<from> to name<to> inclusive, the texts the ring tests push; names(6, 25) is the last
// twenty of twenty-five.
std::vector<std::string> names(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; i++) out.push_back("name" + std::to_string(i));
  return out;
}

// Each case pushes name1 to nameN into a ring of the given capacity and checks that count,
// iteration, indexing and iterator distance agree. Example: capacity 3 and 7 pushes keep name5,
// name6, name7, with ring[0] the oldest of them.
TEST(FilenameRingBuffer, KeepsTheNewestCapacityEntriesOldestFirst) {
  const struct {
    size_t capacity;
    int pushes;
    std::vector<std::string> expected;
  } cases[] = {
      {3, 0, {}},
      {3, 2, names(1, 2)},
      {3, 3, names(1, 3)},
      {3, 4, names(2, 4)},
      {3, 7, names(5, 7)},
      {3, 9, names(7, 9)},  // a whole turn and more
      {1, 5, names(5, 5)},
      {20, 25, names(6, 25)},
      {0, 3, {}},  // no slots: nothing is kept, nothing breaks
  };
  for (const auto& c : cases) {
    FilenameRingBuffer ring(c.capacity);
    for (int i = 1; i <= c.pushes; i++) ring.push_back("name" + std::to_string(i));
    EXPECT_EQ(ring.count(), c.expected.size()) << c.capacity << "/" << c.pushes;
    EXPECT_EQ(contents(ring), c.expected) << c.capacity << "/" << c.pushes;
    for (size_t i = 0; i < c.expected.size(); i++) EXPECT_EQ(ring[i], c.expected[i]);
    EXPECT_EQ(size_t(ring.end() - ring.begin()), c.expected.size());
  }
}

// Checks that entries are not cut to a fixed length: a 100000-character name survives, and a third
// push into two slots drops the first name.
TEST(FilenameRingBuffer, LongNamesAreKeptWhole) {
  FilenameRingBuffer ring(2);
  const std::string longname(100000, 'x');
  ring.push_back(longname);
  ring.push_back("short");
  ring.push_back(longname + "y");
  ASSERT_EQ(ring.count(), 2u);
  EXPECT_EQ(ring[0], "short");
  EXPECT_EQ(ring[1], longname + "y");
}

// ---- file-open hooks ---------------------------------------------------------------------

std::vector<std::string> seenByHost;
// Any mode starting with 'r' gives a recognisable non-null pointer, any other or a null mode gives
// null, so the test can tell the hook returned exactly what this function returned.
void* fakeWfopen(const wchar_t*, const wchar_t* mode) {
  return mode && mode[0] == L'r' ? reinterpret_cast<void*>(0x1234) : nullptr;
}
// Encodes both arguments in the returned pointer as mode * 100 + prot, so 3 and 4 come back as
// 304, showing both were passed on unchanged.
void* fakeFiopen(const wchar_t*, int mode, int prot) { return reinterpret_cast<void*>(uintptr_t(mode * 100 + prot)); }

// The most recently traced name, read from the ring's last slot; only valid once at least one name
// has been traced.
std::string newest() { return TraceFilenames[TraceFilenames.count() - 1]; }

// Wide names are traced as UTF-8, including characters of two, three and four UTF-8 bytes; an
// empty or null name is traced as '?', and so is a name with a lone surrogate, which has no UTF-8
// form.
TEST(CrashDebugHooks, FileOpensAreTracedAndPassedOn) {
  wfopen_orgPtr = fakeWfopen;
  std_Fiopen_wchar = fakeFiopen;
  EXPECT_EQ(wfopen_Hook(L"res/models/bus.mdl", L"rb"), reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(Trace_LastFilename, "res/models/bus.mdl");
  EXPECT_EQ(newest(), "res/models/bus.mdl");
  EXPECT_EQ(std_Fiopen_wchar_Hook(L"C:/Spiele/Stra\u00dfe/\u00fc\u20ac\U0001F68C.lua", 3, 4),
            reinterpret_cast<void*>(304));
  EXPECT_EQ(newest(), "C:/Spiele/Stra\xc3\x9f" "e/\xc3\xbc\xe2\x82\xac\xf0\x9f\x9a\x8c.lua");
  const struct {
    const wchar_t* name;
    const char* traced;
  } unnamed[] = {{L"", "?"}, {nullptr, "?"}};
  for (const auto& u : unnamed) {
    EXPECT_EQ(wfopen_Hook(u.name, L"w"), nullptr);
    EXPECT_EQ(Trace_LastFilename, u.traced);
    EXPECT_EQ(newest(), u.traced);
  }
  const wchar_t broken[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  wfopen_Hook(broken, L"r");
  EXPECT_EQ(newest(), "?") << "a name that has no UTF-8 text";
}

// ---- the report -------------------------------------------------------------------------------

const std::string kHyphens(62, '-');

// What the hook writes into the host's stream: a banner between two rules of 62 hyphens, then the
// host's own message.
std::string expectedStream(const std::string& data) {
  return "\n" + kHyphens + "\nCrashDebug assert hook: \n" + kHyphens + "\nNormal assert follows:\n\n" + data;
}

// Twenty-five opens overflow the ring, so the report on standard output names the newest file and
// then name6 to name25 oldest first, and the hook returns the very stream it was given.
TEST(CrashDebugReport, NamesTheLastTwentyFilesBeforeTheHostsMessage) {
  wfopen_orgPtr = fakeWfopen;
  for (int i = 1; i <= 25; i++) {
    std::wstring name = L"name" + std::to_wstring(i);
    wfopen_Hook(name.c_str(), L"r");
  }
  std::ostringstream in;
  CoutCapture out;
  char message[] = "Assertion failed: x != 0";
  EXPECT_EQ(&AssertFunctionCallStdOut(in, message), &in);
  EXPECT_EQ(in.str(), expectedStream("Assertion failed: x != 0"));
  std::string expected = "Last seen opened file: name25\nLast 20 files: \n";
  for (const auto& n : names(6, 25)) expected += n + "\n";
  expected += "\n";
  EXPECT_EQ(out.text(), expected);
}

// With no file name traced the file block is left out while the mesh, id and entity traces still
// print in that order; the globals are cleared or restored at the end because other tests in this
// process read them.
TEST(CrashDebugReport, OptionalLinesAndANullMessage) {
  const std::string savedName = Trace_LastFilename;
  Trace_LastFilename.clear();
  Trace_LastIdRepMesh_Add = "vehicle/bus/body.msh";
  Trace_LastTransportVehicleSystemEntityAdded = "Old Bus";
  Trace_CreateTriangleMesh_Mesh = reinterpret_cast<void*>(0xabc0);
  std::ostringstream in;
  CoutCapture out;
  AssertFunctionCallStdOut(in, nullptr);
  EXPECT_TRUE(in.bad()) << "a null message sets the bad bit";
  EXPECT_EQ(in.str(), expectedStream(""));
  EXPECT_EQ(out.text(),
            "CreateTriangleMesh: Mesh 0xabc0\n"
            "Last seen IdRep<struct Mesh *>::Add id = \"vehicle/bus/body.msh\"\n"
            "Last seen ecs::TransportVehicleSystem::EntityAdded name = \"Old Bus\"\n")
      << "no file block while no file was opened";
  Trace_LastIdRepMesh_Add.clear();
  Trace_LastTransportVehicleSystemEntityAdded.clear();
  Trace_CreateTriangleMesh_Mesh = nullptr;
  Trace_LastFilename = savedName;
}

// An assertion that fails inside the host's open, on the thread that holds
// the ring's lock, still gets its report.
void* assertingWfopen(const wchar_t*, const wchar_t*) {
  std::ostringstream in;
  CoutCapture out;
  char message[] = "inner";
  AssertFunctionCallStdOut(in, message);
  // The hook traces the name before calling the host's function, so inside.dat is already the
  // newest file when the report is written.
  EXPECT_NE(out.text().find("Last seen opened file: inside.dat\n"), std::string::npos) << out.text();
  return nullptr;
}

TEST(CrashDebugReport, FromInsideAFileOpen) {
  wfopen_orgPtr = assertingWfopen;
  wfopen_Hook(L"inside.dat", L"r");
  // wfopen_orgPtr is global and other tests call wfopen_Hook, so the plain fake is put back.
  wfopen_orgPtr = fakeWfopen;
}

// ---- hooks nothing installs -----------------------------------------------------------------------

void* meshSeenInside = nullptr;
// Copies the mesh trace as it is during the call, to show the hook sets it before calling and
// clears it after, and returns u3 so the hook's result can be matched.
void* fakeCreateTriangleMesh(void*, void* mesh, int u3, void*) {
  meshSeenInside = Trace_CreateTriangleMesh_Mesh;
  return reinterpret_cast<void*>(uintptr_t(u3));
}
int fakeIdRepMeshAdd(void*, std::string& id, void*) { return static_cast<int>(id.size()); }

MetadataMap_InternalItem** fakeGetterResult = nullptr;
std::vector<std::string> getterKeys;
MetadataMap_InternalItem* getterAnswer = nullptr;
// Records every key asked for and writes getterAnswer through ptr; the hook is expected to ask for
// description first and then for the caller's key.
MetadataMap_InternalItem** fakeMetadataGet(MetadataMap*, MetadataMap_InternalItem** ptr, std::string* key) {
  getterKeys.push_back(*key);
  *ptr = getterAnswer;
  return ptr;
}
model_metadata::Description fakeDescription;
// Gives fakeDescription when the pointer stored at item is non-null, otherwise null.
model_metadata::Description* fakeCast(void* item) {
  return *static_cast<void**>(item) ? &fakeDescription : nullptr;
}

// Each hook is driven with the host's function pointer set to a fake, checking what it traces and
// that it passes the call and result on.
TEST(CrashDebugHooks, NeverInstalledHooksTraceAndPassOn) {
  CreateTriangleMesh = fakeCreateTriangleMesh;
  int mesh;
  EXPECT_EQ(CreateTriangleMeshHook(nullptr, &mesh, 7, nullptr), reinterpret_cast<void*>(7));
  EXPECT_EQ(meshSeenInside, &mesh) << "set while the host's function runs";
  EXPECT_EQ(Trace_CreateTriangleMesh_Mesh, nullptr) << "cleared afterwards";

  IdRepMesh_Add = fakeIdRepMeshAdd;
  std::string id = "bus.msh";
  EXPECT_EQ(IdRepMesh_AddHook(nullptr, id, nullptr), 7);
  EXPECT_EQ(Trace_LastIdRepMesh_Add, "bus.msh");
  Trace_LastIdRepMesh_Add.clear();

  MetadataMapGet_in_ecs_TransportVehicleSystem = fakeMetadataGet;
  castto__model_metadata__Description = fakeCast;
  MetadataMap_InternalItem end{}, entry{};
  MetadataMap map{};
  map.m_key2value = &end;
  std::string askedFor = "transportVehicle";
  MetadataMap_InternalItem* result = nullptr;
  // No description: nothing traced, nothing thrown, the host's call made.
  getterAnswer = &end;
  getterKeys.clear();
  EXPECT_EQ(MetadataMapGet_in_ecs_TransportVehicleSystemHook(&map, &result, &askedFor), &result);
  EXPECT_EQ(getterKeys, (std::vector<std::string>{"description", "transportVehicle"}));
  EXPECT_EQ(Trace_LastTransportVehicleSystemEntityAdded, "");
  // A description: its name is traced.
  fakeDescription.v_name = "Old Bus";
  entry.item = &fakeDescription;
  getterAnswer = &entry;
  EXPECT_EQ(MetadataMapGet_in_ecs_TransportVehicleSystemHook(&map, &result, &askedFor), &result);
  // result holds the answer of the host's call, the entry, after the hook's own lookup.
  EXPECT_EQ(result, &entry);
  EXPECT_EQ(Trace_LastTransportVehicleSystemEntityAdded, "Old Bus");
  Trace_LastTransportVehicleSystemEntityAdded.clear();
}

// ---- installation ---------------------------------------------------------------------------------

// Host code of the three sites: in the test binary's .bss, within 32-bit reach
// of the stub region placed below the binary.
alignas(16) uint8_t gCrashCode[512];
// Offsets in gCrashCode of the assert site, the fiopen call site, the wopen call, the import jump,
// and the two 8-byte slots that the jump and the call read.
constexpr size_t kAssertSite = 0, kFiopenSite = 64, kWopenCall = 128, kThunk = 200, kFiopenSlot = 304,
                 kWopenSlot = 320;

// Stores the 32-bit distance from an instruction's end to target, both offsets in gCrashCode,
// which equals the address difference. Example: the jump's field at 202 ends at 206, so 304 - 206
// = 98 is stored.
void putRel32(size_t at, size_t target, size_t instrEnd) {
  int32_t rel = static_cast<int32_t>(target) - static_cast<int32_t>(instrEnd);
  memcpy(gCrashCode + at, &rel, 4);
}

// Lays out the three patterns the installer searches for, each call or jump pointing at its slot,
// the slots holding fakeFiopen and fakeWfopen; every other byte keeps the filler value.
void layCrashSites() {
  memset(gCrashCode, 0xCC, sizeof gCrashCode);
  const uint8_t assertPattern[] = {0x57, 0x48, 0x83, 0xec, 0x20, 0x48, 0x8b, 0xf1, 0x49, 0x8b, 0xf9};
  memcpy(gCrashCode + kAssertSite, assertPattern, sizeof assertPattern);
  gCrashCode[kAssertSite + 21] = 0xE8;  // the stream writer's call, 10 bytes after the pattern
  putRel32(kAssertSite + 22, 400, kAssertSite + 26);
  const uint8_t fiopenPattern[] = {0x41, 0x8d, 0x55, 0x1f, 0x45, 0x8d, 0x45, 0x3e, 0xe8};
  memcpy(gCrashCode + kFiopenSite, fiopenPattern, sizeof fiopenPattern);
  putRel32(kFiopenSite + 9, kThunk, kFiopenSite + 13);
  gCrashCode[kThunk] = 0xFF;  // jmp [slot]: the import jump
  gCrashCode[kThunk + 1] = 0x25;
  putRel32(kThunk + 2, kFiopenSlot, kThunk + 6);
  void* fiopen = reinterpret_cast<void*>(&fakeFiopen);
  memcpy(gCrashCode + kFiopenSlot, &fiopen, 8);
  gCrashCode[kWopenCall] = 0xFF;  // call [slot], right before the pattern
  gCrashCode[kWopenCall + 1] = 0x15;
  putRel32(kWopenCall + 2, kWopenSlot, kWopenCall + 6);
  const uint8_t wopenPattern[] = {0x48, 0x89, 0x07, 0x48, 0x85, 0xc0, 0x0f, 0x95, 0xc3};
  memcpy(gCrashCode + kWopenCall + 6, wopenPattern, sizeof wopenPattern);
  void* wfopen = reinterpret_cast<void*>(&fakeWfopen);
  memcpy(gCrashCode + kWopenSlot, &wfopen, 8);
}

// Reads the displacement at at + 1 of a five-byte instruction and adds it to the instruction's
// end, giving the address that instruction reaches.
uint8_t* rel32Target(size_t at) {
  int32_t rel;
  memcpy(&rel, gCrashCode + at + 1, 4);
  return gCrashCode + at + 5 + rel;
}

// Runs crashdebug in a fresh Lua state and returns the integer it leaves on top of the stack, with
// what it printed to standard output.
int crashdebugFromLua(std::string* printed) {
  ModuleLuaState s;
  s.setGlobal("crashdebug", CrashDebug_LUA_crashdebug);
  CoutCapture out;
  EXPECT_EQ(s.run("return crashdebug()"), "");
  *printed = out.text();
  return static_cast<int>(lua_tointeger(s.L, -1));
}

// One test: the installation's state lives for the process.
TEST(CrashDebugInstall, ARetryAfterAFailedStepSkipsThePlacedSteps) {
  std::string printed;
  EXPECT_EQ(crashdebugFromLua(&printed), 3) << "the Linux build installs nothing";
  EXPECT_EQ(printed, "");

  // With the third pattern broken, the first two sites get placed while the install returns 1,
  // logs the failing step and shows one dialog.
  layCrashSites();
  gCrashCode[kWopenCall + 6] = 0xCC;  // the third site is missing
  BlockMem block{gCrashCode, sizeof gCrashCode, 0, 0};
  {
    LogCapture log;
    EXPECT_EQ(installCrashDebugHooks(&block), 1);
    EXPECT_TRUE(log.contains("fragCode_find__wopen")) << log.all();
    EXPECT_EQ(recordedDialogs().size(), 1u);
  }
  EXPECT_FALSE(isCrashDebugInstalled);
  // Remembers where the placed assert call and import jump lead, so later runs can be checked for
  // placing them again.
  uint8_t* assertStub = rel32Target(kAssertSite + 21);
  ASSERT_EQ(gCrashCode[kThunk], 0xE9) << "the import jump now leads to the hook";
  uint8_t* thunkStub = rel32Target(kThunk);
  EXPECT_EQ(std_Fiopen_wchar, &fakeFiopen);

  // The third site is still missing: the retry places nothing again and
  // logs the step without another dialog.
  for (int retry = 0; retry < 2; retry++) {
    LogCapture log;
    EXPECT_EQ(installCrashDebugHooks(&block), 1);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"fragCode_find__wopen still not found"}) << log.all();
    // The text is only read when the expectation fails, that is when the list is not empty, so [0]
    // stays in range.
    EXPECT_TRUE(recordedDialogs().empty()) << recordedDialogs()[0].text;
    EXPECT_FALSE(isCrashDebugInstalled);
    EXPECT_EQ(rel32Target(kAssertSite + 21), assertStub) << "retry " << retry;
    EXPECT_EQ(rel32Target(kThunk), thunkStub) << "retry " << retry;
  }

  gCrashCode[kWopenCall + 6] = 0x48;  // the third site appears
  {
    LogCapture log;
    EXPECT_EQ(installCrashDebugHooks(&block), 0) << log.all();
    EXPECT_TRUE(log.messages().empty()) << log.all();
  }
  EXPECT_TRUE(isCrashDebugInstalled);
  EXPECT_EQ(rel32Target(kAssertSite + 21), assertStub) << "the assert call was not placed a second time";
  EXPECT_EQ(rel32Target(kThunk), thunkStub);
  void* slot;
  memcpy(&slot, gCrashCode + kWopenSlot, 8);
  // The wopen call's slot now leads to wfopen_Hook, and the host's function is kept in
  // wfopen_orgPtr for the hook to call.
  EXPECT_EQ(slot, reinterpret_cast<void*>(&wfopen_Hook));
  EXPECT_EQ(wfopen_orgPtr, &fakeWfopen);
  EXPECT_EQ(newest(), "Test");

  // The host's jump now runs the hook, which traces and calls the host's function.
  auto viaThunk = reinterpret_cast<void* (*)(const wchar_t*, int, int)>(thunkStub);
  // Calling where the jump now leads runs the hook, which traces the name and calls fakeFiopen: 1
  // * 100 + 2 gives 102.
  EXPECT_EQ(viaThunk(L"opened/through/the/jump", 1, 2), reinterpret_cast<void*>(102));
  EXPECT_EQ(newest(), "opened/through/the/jump");

  EXPECT_EQ(crashdebugFromLua(&printed), 2);
  EXPECT_EQ(printed, "CrashDebug can't be installed twice\n");
}

// ---- threads --------------------------------------------------------------------------------------

TEST(CrashDebugThreads, ConcurrentOpensAndAReport) {
  // Four threads open 500 names each, alternating the two hooks, while this thread writes 50
  // reports; since the ring starts full, every push replaces an entry.
  wfopen_orgPtr = fakeWfopen;
  std_Fiopen_wchar = fakeFiopen;
  constexpr int kThreads = 4, kOpens = 500;
  for (int i = 0; i < 20; i++) wfopen_Hook(L"thread0/file0", L"r");  // a full ring from the start
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < kOpens; i++) {
        std::wstring name = L"thread" + std::to_wstring(t) + L"/file" + std::to_wstring(i);
        if (i % 2)
          wfopen_Hook(name.c_str(), L"r");
        else
          std_Fiopen_wchar_Hook(name.c_str(), 1, 0);
      }
    });
  }
  std::string report;
  {
    CoutCapture out;
    for (int i = 0; i < 50; i++) {
      std::ostringstream in;
      char message[] = "m";
      AssertFunctionCallStdOut(in, message);
    }
    report = out.text();
  }
  // Once joined, no thread pushes any more, so the ring can be read without racing.
  for (auto& th : threads) th.join();
  EXPECT_NE(report.find("Last 20 files: \n"), std::string::npos);
  ASSERT_EQ(TraceFilenames.count(), 20u);
  // Every kept entry is one whole name: no torn or mixed texts.
  for (const std::string& n : TraceFilenames) {
    // Each name is thread<t>/file<i>: the thread number lies between offset 6 and the slash, the
    // file number after the five characters of /file, and both must be in range.
    const size_t slash = n.find("/file");
    ASSERT_NE(slash, std::string::npos) << n;
    EXPECT_EQ(n.rfind("thread", 0), 0u) << n;
    EXPECT_LT(std::stoi(n.substr(6, slash - 6)), kThreads) << n;
    EXPECT_LT(std::stoi(n.substr(slash + 5)), kOpens) << n;
  }
}

}  // namespace
