// The host functions that the planted sites call, and the site table's
// lookup and knock-out.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "host.h"

namespace {
// Shared build number that every host_buildnr function returns; setBuildNumber changes it for all
// later calls from any thread.
std::atomic<int> g_build{33872};
std::atomic<const char*> g_caller{nullptr};

// Stores which function asked last, for lastBuildNrCaller, then returns the current build number.
int report(const char* caller) {
  g_caller.store(caller);
  return g_build.load();
}
}  // namespace

extern "C" {
// The build-number functions of the four code shapes (see sites_core.S).
__attribute__((noinline)) int host_buildnr_v1() { return report("getBuildNr"); }
__attribute__((noinline)) int host_buildnr_v2() { return report("Variant2"); }
__attribute__((noinline)) int host_buildnr_v3() { return report("Variant3"); }
__attribute__((noinline)) int host_buildnr_v4() { return report("Variant4"); }
__attribute__((noinline)) void host_buildnr_consume(int) {}

__attribute__((noinline)) int host_replacecall_target() { return kReplaceCallTargetValue; }
}

void setBuildNumber(int build) { g_build.store(build); }
int hostBuildNumber() { return g_build.load(); }

namespace {
std::mutex g_knockedMutex;
// Allocated once and never deleted, so the set stays usable even while static objects are
// destroyed at exit.
std::set<std::string>& knockedOut() {
  static std::set<std::string>* names = new std::set<std::string>;
  return *names;
}
}  // namespace

bool siteKnockedOut(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_knockedMutex);
  return knockedOut().count(name) > 0;
}
const char* lastBuildNrCaller() { return g_caller.load(); }

// Linear scan of the site table between its start and end symbols; the first entry whose name
// matches wins, and null means no such site.
const HostSite* findSite(const std::string& name) {
  for (HostSite* s = testhost_site_table; s < testhost_site_table_end; s++)
    if (name == s->name) return s;
  return nullptr;
}

bool knockOutSite(const std::string& name, std::string* why) {
  const HostSite* site = findSite(name);
  if (!site) {
    *why = std::string("unknown site '") + name + "'";
    return false;
  }
  long page = sysconf(_SC_PAGESIZE);
  // mprotect takes a page-aligned start: with 4096-byte pages, address 0x401234 masks down to
  // 0x401000.
  uintptr_t start = reinterpret_cast<uintptr_t>(site->address) & ~uintptr_t(page - 1);
  if (mprotect(reinterpret_cast<void*>(start), page, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
    *why = std::string("mprotect failed: ") + strerror(errno);
    return false;
  }
  site->address[0] = 0xCC;
  {
    // The name is recorded only after the byte is written, so siteKnockedOut turns true only for a
    // site already changed.
    std::lock_guard<std::mutex> lock(g_knockedMutex);
    knockedOut().insert(name);
  }
  mprotect(reinterpret_cast<void*>(start), page, PROT_READ | PROT_EXEC);
  return true;
}
