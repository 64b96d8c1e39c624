// The Windows platform primitives, run under wine in a test program that
// links the module's archive: text conversions, the host map of this
// program's own sections, near allocation, module file names, the
// reader-writer lock.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AsideFile.h"
#include "FS.h"
#include "MemoryTool.h"
#include "NearMemory.h"
#include "PEImage.h"
#include "ReadWriteLock.h"
#include "import_slots.h"
#include "platform.h"

namespace {

struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};
template <class T>
using Heap = std::unique_ptr<T, FreeDeleter>;

// ---- dialogs: this program's own import slot of MessageBoxW is rewritten,
// so that an error dialog is recorded instead of waiting for a click.
std::mutex boxLock;
std::vector<std::string> boxes;

int WINAPI recordBox(HWND, LPCWSTR text, LPCWSTR, UINT) {
  Heap<char> utf8(NTtoUTF8(text, 0));
  std::lock_guard<std::mutex> guard(boxLock);
  boxes.push_back(utf8 ? utf8.get() : "");
  return IDOK;
}

void rewriteOwnImport(const char* dll, const char* function, void* replacement) {
  if (!rewriteImport(GetModuleHandleW(nullptr), dll, function, replacement))
    FAIL() << "no import " << dll << "!" << function;
}

class Recorded : public ::testing::Environment {
 public:
  void SetUp() override { rewriteOwnImport("USER32.dll", "MessageBoxW", reinterpret_cast<void*>(&recordBox)); }
};
const auto* const recorded = ::testing::AddGlobalTestEnvironment(new Recorded);

size_t boxesWith(const char* text) {
  std::lock_guard<std::mutex> guard(boxLock);
  size_t n = 0;
  for (const std::string& b : boxes)
    if (b.find(text) != std::string::npos) ++n;
  return n;
}

DWORD protectionAt(const void* p) {
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(p, &info, sizeof info);
  return info.Protect;
}

}  // namespace

// ---- text conversions -------------------------------------------------------------------

TEST(WinText, Utf8ToUtf16AndBack) {
  struct Case {
    const char* what;
    std::string utf8;
    size_t units;
  } cases[] = {
      {"ASCII", "abc", 3},
      {"a and e-acute", "a\xC3\xA9", 2},
      {"three-byte letters", "\xE6\x97\xA5\xE6\x9C\xAC", 2},
      {"outside the basic plane", "\xF0\x9F\x90\xA2", 2},  // a surrogate pair
  };
  for (const Case& c : cases) {
    Heap<wchar_t> wide(UTF8toNT(c.utf8.c_str(), 0));
    ASSERT_TRUE(wide) << c.what;
    EXPECT_EQ(wcslen(wide.get()), c.units) << c.what;
    Heap<char> back(NTtoUTF8(wide.get(), 0));
    ASSERT_TRUE(back) << c.what;
    EXPECT_EQ(std::string(back.get()), c.utf8) << c.what;
  }
}

TEST(WinText, RefusesEmptyAndInvalidUtf8) {
  const char* bad[] = {"", "\xC3", "a\xC3", "\xFF\xFE", "\xED\xA0\x80" /* an encoded surrogate */,
                       "\xC0\xAF" /* overlong */};
  for (const char* text : bad) EXPECT_EQ(UTF8toNT(text, 0), nullptr) << "text of " << strlen(text) << " bytes";
  EXPECT_EQ(UTF8toNT(nullptr, 0), nullptr);
  EXPECT_EQ(NTtoUTF8(L"", 0), nullptr);
  EXPECT_EQ(NTtoUTF8(nullptr, 0), nullptr);
}

TEST(WinText, ExplicitLengths) {
  // A length converts only that part; a zero inside stays inside.
  Heap<wchar_t> part(UTF8toNT("abcdef", 3));
  ASSERT_TRUE(part);
  EXPECT_EQ(std::wstring(part.get()), L"abc");
  // A name in a fixed 260-unit buffer, converted with the capacity: it reads
  // as the name up to its first terminator.
  wchar_t buffer[260] = L"name.dll";
  Heap<char> name(NTtoUTF8(buffer, 260));
  ASSERT_TRUE(name);
  EXPECT_STREQ(name.get(), "name.dll");
}

TEST(WinText, IllFormedUtf16IsReplaced) {
  const wchar_t lone[] = {L'a', 0xD800, L'b', 0};
  Heap<char> text(NTtoUTF8(lone, 0));
  ASSERT_TRUE(text);
  EXPECT_EQ(std::string(text.get()), "a\xEF\xBF\xBD" "b");
}

// ---- the host map: this program's own sections --------------------------------------------

TEST(WinHostMap, SectionsInTableOrderWithRawSizes) {
  auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
  std::vector<PESection> sections;
  ASSERT_EQ(peLoadedSections(base, &sections), PEResult::Ok);
  MemoryTool* tool = MemoryTool::instance();
  EXPECT_EQ(tool->getImageBase(), base);
  ASSERT_EQ(tool->regions.size(), sections.size());
  bool rawBeyondVirtual = false;
  for (size_t i = 0; i < sections.size(); ++i) {
    const auto& r = tool->regions[i];
    EXPECT_EQ(r.name, sections[i].name);
    EXPECT_EQ(r.ptr, base + sections[i].virtualAddress) << r.name;
    EXPECT_EQ(r.len, sections[i].rawSize) << r.name;
    if (sections[i].rawSize > sections[i].virtualSize && sections[i].virtualSize) rawBeyondVirtual = true;
  }
  // The linker pads code to the file alignment: the edge case is in this very program.
  EXPECT_TRUE(rawBeyondVirtual) << "no section whose raw size exceeds its virtual size";

  const MemoryTool::region_info* text = tool->getRegionByName(".text");
  const MemoryTool::region_info* rdata = tool->getRegionByName(".rdata");
  ASSERT_TRUE(text && rdata);
  EXPECT_EQ(text->protection, static_cast<uint32_t>(PAGE_EXECUTE_READ));
  EXPECT_EQ(rdata->protection, static_cast<uint32_t>(PAGE_READONLY));

  uint8_t* code = nullptr;
  size_t size = 0;
  ASSERT_EQ(getMainCodeSection(&code, &size), 0);
  EXPECT_EQ(code, text->ptr);
  EXPECT_EQ(size, text->len);
}

TEST(WinHostMap, UnprotectThenProtectRestores) {
  MemoryTool* tool = MemoryTool::instance();
  const MemoryTool::region_info* rdata = tool->getRegionByName(".rdata");
  ASSERT_TRUE(rdata);
  {
    HostCodeWrite write;
    // Image pages made writable are copy-on-write.
    const DWORD writable = protectionAt(rdata->ptr);
    EXPECT_TRUE(writable == PAGE_EXECUTE_READWRITE || writable == PAGE_EXECUTE_WRITECOPY) << writable;
  }
  EXPECT_EQ(protectionAt(rdata->ptr), static_cast<DWORD>(PAGE_READONLY));
  EXPECT_EQ(protectionAt(tool->getRegionByName(".text")->ptr), static_cast<DWORD>(PAGE_EXECUTE_READ));
}

// Two threads in write scopes at once: the first scope to end leaves every
// region writable for the one still open, whose end restores them.
TEST(WinHostMap, OnlyTheLastOfTwoThreadsScopesRestoresTheRights) {
  const MemoryTool::region_info* rdata = MemoryTool::instance()->getRegionByName(".rdata");
  ASSERT_TRUE(rdata);
  std::promise<void> opened, mineOpened, closed;
  std::thread other([&] {
    {
      HostCodeWrite write;
      opened.set_value();
      mineOpened.get_future().wait();
    }
    closed.set_value();
  });
  opened.get_future().wait();
  {
    HostCodeWrite write;
    mineOpened.set_value();
    closed.get_future().wait();
    const DWORD writable = protectionAt(rdata->ptr);
    EXPECT_TRUE(writable == PAGE_EXECUTE_READWRITE || writable == PAGE_EXECUTE_WRITECOPY)
        << "the other thread's end took the rights of a scope still open: " << writable;
  }
  other.join();
  EXPECT_EQ(protectionAt(rdata->ptr), static_cast<DWORD>(PAGE_READONLY));
}

TEST(WinHostMap, OneCopyOfTheModuleIsNoSecondCopy) {
  EXPECT_FALSE(MemoryTool::instance()->hasOtherNativeVersions());
}

// ---- near allocation --------------------------------------------------------------------

TEST(WinNearMemory, StubsWithinReachOfTheCode) {
  uint8_t* code = nullptr;
  size_t size = 0;
  ASSERT_EQ(getMainCodeSection(&code, &size), 0);
  auto* a = static_cast<uint8_t*>(allocReachableCodeMem(40));
  auto* b = static_cast<uint8_t*>(allocReachableCodeMem(8));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
  EXPECT_GE(b, a + 40);
  EXPECT_GE(ReachableCodeMemRegionStart, code + size) << "the region lies after the code";
  EXPECT_LT(ReachableCodeMemRegionStart + ReachableRegionSize, code + size + 0x20000000 + ReachableRegionSize);
  EXPECT_LT(static_cast<uint64_t>(ReachableCodeMemRegionStart + ReachableRegionSize - code),
            static_cast<uint64_t>(MaxReach32));
  EXPECT_EQ(protectionAt(a), static_cast<DWORD>(PAGE_EXECUTE_READWRITE));
  EXPECT_EQ(b[8], 0x90) << "the region is filled with no-op bytes";
}

TEST(WinNearMemory, FindsTheFirstFreeBlockAfterTheStart) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  const size_t g = si.dwAllocationGranularity;
  // A reserved stretch of 8 granules with a hole at granules 4 and 5.
  auto* area = static_cast<uint8_t*>(VirtualAlloc(nullptr, 8 * g, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_TRUE(area);
  VirtualFree(area, 0, MEM_RELEASE);
  ASSERT_EQ(VirtualAlloc(area, 4 * g, MEM_RESERVE, PAGE_NOACCESS), area);
  ASSERT_EQ(VirtualAlloc(area + 6 * g, 2 * g, MEM_RESERVE, PAGE_NOACCESS), area + 6 * g);
  void* got = findAllocableMemoryRegion(area + 1, area + 8 * g, g, g);
  EXPECT_EQ(got, area + 4 * g) << "the hole, not the reserved granules before it";
  if (got) VirtualFree(got, 0, MEM_RELEASE);

  // A block that does not fit the hole and an end before it: nothing, and the message.
  const size_t before = boxesWith("Can't alloc memory near main execuable code section!");
  EXPECT_EQ(findAllocableMemoryRegion(area, area + 3 * g, g, g), nullptr);
  EXPECT_EQ(boxesWith("Can't alloc memory near main execuable code section!"), before + 1);
  VirtualFree(area, 0, MEM_RELEASE);
  VirtualFree(area + 6 * g, 0, MEM_RELEASE);
}

// ---- memfind, as the Windows build compiles it ----------------------------------------------

TEST(WinMemfind, Edges) {
  const uint8_t block[] = {1, 2, 3, 4, 5, 9};
  const uint8_t tail[] = {9, 7};
  EXPECT_EQ(memfind(block, tail, sizeof block, sizeof tail), nullptr) << "first byte only where it cannot fit";
  EXPECT_EQ(memfind(block, block, sizeof block, sizeof block), block) << "the whole block";
  const uint8_t longer[7] = {1, 2, 3, 4, 5, 9, 0};
  EXPECT_EQ(memfind(block, longer, sizeof block, sizeof longer), nullptr) << "longer than the block";
}

// ---- file names beyond the classic limit -----------------------------------------------------

TEST(WinModuleNames, LongerThanTheClassicBuffer) {
  // The system's own version.dll, copied below a folder chain of more than
  // 260 units and loaded from there.
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  std::wstring dir = L"\\\\?\\";
  std::vector<std::wstring> made;
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  dir += temp;
  if (dir.back() == L'\\') dir.pop_back();
  dir += L"\\zelvix-long-" + std::to_wstring(GetCurrentProcessId());
  for (int i = 0; i <= 8; ++i) {
    if (i > 0) dir += L"\\" + std::wstring(40, static_cast<wchar_t>(L'a' + i));
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    made.push_back(dir);
  }
  const std::wstring copy = dir + L"\\longname-version.dll";
  ASSERT_TRUE(CopyFileW((std::wstring(system) + L"\\version.dll").c_str(), copy.c_str(), FALSE));
  HMODULE module = LoadLibraryW(copy.c_str());
  ASSERT_TRUE(module) << GetLastError();
  unsigned long err = 1;
  std::wstring name = platform_modulefilename(module, &err);
  EXPECT_EQ(err, 0u);
  EXPECT_GT(name.size(), 300u);
  EXPECT_EQ(name.substr(name.size() - 20), L"longname-version.dll");
  FreeLibrary(module);
  DeleteFileW(copy.c_str());
  for (auto it = made.rbegin(); it != made.rend(); ++it) RemoveDirectoryW(it->c_str());
}

// ---- listings -----------------------------------------------------------------------------

// A listing's search pattern, the folder's full path in the long form with
// "\*" after it, holds up to 4,095 units: a drive-letter path of 4,089
// units, a network path of 4,087. A longer one lists nothing (its pattern
// stays empty) rather than another folder.
TEST(WinListing, SearchPatternHoldsUpTo4095Units) {
  struct Case {
    std::string start;
    size_t units;
    size_t pattern;  // 0: nothing is listed
  };
  const Case cases[] = {
      {"C:", 4089, 4095}, {"C:", 4090, 0}, {"\\\\server\\share", 4087, 4095}, {"\\\\server\\share", 4088, 0},
  };
  for (const Case& c : cases) {
    std::string path = c.start;
    while (path.size() < c.units) {
      size_t left = c.units - path.size();
      size_t n = std::min<size_t>(200, left - 1);
      if (left - n - 1 == 1) --n;
      path += "\\" + std::string(n, 'd');
    }
    ASSERT_EQ(path.size(), c.units);
    fs_searchdirptr sd = fs_searchdir_create(path.c_str(), nullptr, 1);
    ASSERT_NE(sd, nullptr);
    const std::wstring pattern = sd->searchPattern;
    EXPECT_EQ(pattern.size(), c.pattern) << c.start << " " << c.units;
    if (c.pattern && pattern.size() == c.pattern) EXPECT_EQ(pattern.substr(c.pattern - 2), L"\\*");
    fs_searchdir_free(sd);
  }
}

// ---- whole files: read checked, written beside and renamed over -----------------------------

TEST(WinWholeFiles, ReadOnlyRegularFilesWriteBesideAndRename) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  Heap<char> tempUtf8(NTtoUTF8(temp, 0));
  const std::string dir = std::string(tempUtf8.get()) + "zelvix-whole-" + std::to_string(GetCurrentProcessId());
  const std::string file = dir + "\\imgui.ini", big = dir + "\\big.ini", folder = dir + "\\folder.ini";
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  HANDLE h = CreateFileA(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size;
  size.QuadPart = (1LL << 32) + 16;  // cut to 16 bytes as an int
  EXPECT_TRUE(SetFilePointerEx(h, size, nullptr, FILE_BEGIN) && SetEndOfFile(h));
  CloseHandle(h);

  std::string why;
  ASSERT_EQ(replaceFileContents(file.c_str(), "old\n", 4), std::nullopt);
  ASSERT_EQ(replaceFileContents(file.c_str(), "new\r\n", 5), std::nullopt);
  std::string text;
  ASSERT_TRUE(readWholeFile(file.c_str(), 100, &text, &why)) << why;
  EXPECT_EQ(text, "new\r\n");

  struct Refused {
    bool write;
    std::string path;
    size_t limit;
    const char* reason;
  };
  const Refused cases[] = {
      {false, folder, 100, "Is a directory"},
      {false, dir + "\\missing.ini", 100, "No such file or directory"},
      {false, big, 0x7ffffffe, "File too large"},
      {false, file, 4, "File too large"},
      {true, folder, 0, "Is a directory"},
      {true, dir + "\\missing\\imgui.ini", 0, "No such file or directory"},
  };
  for (const Refused& c : cases) {
    why.clear();
    bool done;
    if (c.write) {
      AsideResult failed = replaceFileContents(c.path.c_str(), "x", 1);
      done = !failed;
      if (failed) why = *failed;
    } else {
      done = readWholeFile(c.path.c_str(), c.limit, &text, &why);
    }
    EXPECT_FALSE(done) << c.path;
    EXPECT_EQ(why, c.reason) << c.path;
  }
  // Nothing left beside the file.
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &entry);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::vector<std::string> names;
  do {
    if (strcmp(entry.cFileName, ".") != 0 && strcmp(entry.cFileName, "..") != 0) names.push_back(entry.cFileName);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"big.ini", "folder.ini", "imgui.ini"}));
  DeleteFileA(big.c_str());
  DeleteFileA(file.c_str());
  RemoveDirectoryA(folder.c_str());
  RemoveDirectoryA(dir.c_str());
}

// ---- the reader-writer lock under contention -----------------------------------------------

TEST(WinReadWriteLock, WritersAloneReadersTogether) {
  static_assert(sizeof(Zelvix2::ReadWriteLockWindows) == sizeof(void*), "one SRW lock");
  ReadWriteLock lock;
  // Two halves that a writer changes together: a reader that ever sees them
  // apart read while a writer was inside.
  volatile long a = 0, b = 0;
  std::atomic<int> writersInside{0}, readersInside{0}, torn{0}, overlap{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        ReadWriteLock_ExclusiveGuard guard(lock);
        if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) overlap.fetch_add(1);
        a = a + 1;
        b = b + 1;
        writersInside.fetch_sub(1);
      }
    });
  for (int r = 0; r < 4; ++r)
    threads.emplace_back([&] {
      while (!stop.load()) {
        ReadWriteLock_SharedGuard guard(lock);
        readersInside.fetch_add(1);
        if (writersInside.load() != 0) overlap.fetch_add(1);
        if (a != b) torn.fetch_add(1);
        readersInside.fetch_sub(1);
      }
    });
  threads[0].join();
  threads[1].join();
  stop = true;
  for (size_t i = 2; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(a, 40000);
  EXPECT_EQ(b, 40000);
  EXPECT_EQ(torn.load(), 0) << "a reader saw a writer's half-done change";
  EXPECT_EQ(overlap.load(), 0) << "a writer shared the lock";

  // Two readers hold the lock at once: the first waits, holding it, until
  // the second is inside too (an exclusive lock would keep the second out
  // until the first gave up waiting).
  std::atomic<int> inside{0};
  std::atomic<bool> met{false};
  auto reader = [&] {
    ReadWriteLock_SharedGuard guard(lock);
    inside.fetch_add(1);
    for (int ms = 0; ms < 5000 && inside.load() < 2; ++ms) Sleep(1);
    if (inside.load() >= 2) met = true;
  };
  std::thread first(reader), second(reader);
  first.join();
  second.join();
  EXPECT_TRUE(met.load()) << "readers never held the lock together";
}
