// The writable track-type repository: the hook at the host's registration of
// the read-only accessor, and the patch that places it.
#include "VXR2/TrackTypeRep.h"

#include <new>
#include <utility>

#include "Records.h"
#include "platform.h"

TrackTypeAccessorConstructor api_res_TrackTypeRep_accessConstructor_readonly = nullptr;
TrackTypeAccessorConstructor api_res_TrackTypeRep_accessConstructor_readwrite = nullptr;
bool LuaRepsRWInstalled = false;


// clang-format off
#ifdef _WIN32
// Both records match the argument set-up before a call of an accessor
// constructor and tell the two sites apart by the called function's first
// bytes (40 55 read-only, 48 8b c4 read-write).
FRAGMENT_RECORD(fragCode_scriptingSetupResourcesInterface_res_tracktype_ro,
  REC_SEARCH("\x45\x0f\xb6\xce\x4c\x8b\x46\x40\x48\x8d\x54\x24\x30\x48\x8d\x4c\x24\x58"),
  REC_SETREG(1),
  REC_STEP(FRAGMENT_OP_FOLLOWCALL),
  REC_COMPARE("\x40\x55"),
  REC_GETREG(1),
  REC_STORE(api_res_TrackTypeRep_accessConstructor_readonly),
  REC_HOOK_CALL(api_res_TrackTypeRep_accessConstructor_readonly_hook),
  REC_END);

FRAGMENT_RECORD(fragCode_scriptingSetupResourcesInterface_res_tracktype_rw,
  REC_SEARCH("\x45\x0f\xb6\xce\x4c\x8b\x46\x40\x48\x8d\x54\x24\x30\x48\x8d\x4c\x24\x58"),
  REC_SETREG(1),
  REC_STEP(FRAGMENT_OP_FOLLOWCALL),
  REC_COMPARE("\x48\x8b\xc4"),
  REC_GETREG(1),
  REC_STORE(api_res_TrackTypeRep_accessConstructor_readwrite),
  REC_END);
#else
// The Linux host registers no such accessors: empty patterns, never run.
FRAGMENT_RECORD(fragCode_scriptingSetupResourcesInterface_res_tracktype_ro,
  REC_NO_PATTERN,
  REC_END);

FRAGMENT_RECORD(fragCode_scriptingSetupResourcesInterface_res_tracktype_rw,
  REC_NO_PATTERN,
  REC_END);
#endif
// clang-format on

namespace {

// A record's failure is an error the first time and a trace line afterwards,
// so that a site the host does not have opens no dialog at every doPatches.
int failureLevel(bool* reported) {
  const int level = *reported ? 99 : 4;
  *reported = true;
  return level;
}

}  // namespace

int LuaRepsRWPatch::run() {
  if (done) return 0;
  // The store-only record first: it never changes host code, so a failure of
  // the redirecting record can never leave it unable to match.
  if (!rwStored) {
    if (FragmentRunCodeX(rw)) {
      msglog(failureLevel(&rwReported), "Can't find scripting::SetupResourcesInterface res tracktype_rw");
      return 1;
    }
    rwStored = true;
  }
  if (!roPlaced) {
    if (FragmentRunCodeX(ro)) {
      msglog(failureLevel(&roReported), "Can't find scripting::SetupResourcesInterface res tracktype_ro");
      return 1;
    }
    roPlaced = true;
  }
  done = true;
  return 0;
}

#ifdef _WIN32
int patchLuaRepsRW() {
  static LuaRepsRWPatch patch(&fragCode_scriptingSetupResourcesInterface_res_tracktype_ro,
                              &fragCode_scriptingSetupResourcesInterface_res_tracktype_rw);
  if (LuaRepsRWInstalled) return 0;
  if (patch.run()) return 1;
  LuaRepsRWInstalled = true;
  return 0;
}
#else
int patchLuaRepsRW() { return 0; }
#endif

#ifdef _WIN32
namespace {
// A by-value text for a host function: built here, destroyed by the callee.
class HostKeyTemporary {
 public:
  explicit HostKeyTemporary(const hoststd::string& text) { new (storage) hoststd::string(text); }
  explicit HostKeyTemporary(const char* text) { new (storage) hoststd::string(text); }
  hoststd::string* handOver() { return reinterpret_cast<hoststd::string*>(storage); }

 private:
  alignas(hoststd::string) unsigned char storage[sizeof(hoststd::string)];
};
}  // namespace

void* api_res_TrackTypeRep_accessConstructor_readonly_hook(void* solluatable, hoststd::string* key, void* repo,
                                                           uint64_t flag) {
  HostKeyTemporary copy(*key);
  void* result = api_res_TrackTypeRep_accessConstructor_readonly(solluatable, copy.handOver(), repo, flag);
  if (api_res_TrackTypeRep_accessConstructor_readwrite) {
    HostKeyTemporary name("trackTypeRep_Zelvix2_RW");
    api_res_TrackTypeRep_accessConstructor_readwrite(solluatable, name.handOver(), repo, flag);
  }
  // Called in the host constructor's place, the hook owns the key it was
  // handed, as that constructor does.
  key->~string();
  return result;
}
#else
void* api_res_TrackTypeRep_accessConstructor_readonly_hook(void* solluatable, std::string key, void* repo) {
  void* result = api_res_TrackTypeRep_accessConstructor_readonly(solluatable, key, repo);
  if (api_res_TrackTypeRep_accessConstructor_readwrite)
    api_res_TrackTypeRep_accessConstructor_readwrite(solluatable, "trackTypeRep_Zelvix2_RW", repo);
  return result;
}
#endif
