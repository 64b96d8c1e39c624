// Mod lists to scripts. The registry of the host's live mod-selection models
// is changed by the model hooks (UI thread) and the game-object hook (game
// thread) and read by the per-frame check (render thread) and by scripts
// (their own threads), so one guard serialises it. The guard is taken after
// the main state's lock, never before: scripts that call setActiveModList
// already hold that lock, and the mod-list bridge takes it to call the
// callback. So the callback is always notified after the guard is released.
//
// Nothing that calls into Lua runs under the guard, and no pointer into a
// host model is kept across such a call. Any Lua allocation may run a
// script's finalizer, and a finalizer may call the mod-list functions back
// on this very thread (the guard is not recursive) or make the host destroy
// a model. The rule here: copy out of the model under the guard, release
// it, then build the Lua values from the copy; the Lua side of every report
// runs inside the receiver's protected call (ModList_SetReceiver).
#include "ModList.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "HostBuild.h"
#include "LUAObject.h"
#include "VXR2/ModDescs.h"
#include "VXR2/UserProfile.h"
#include "ZelvixLua.h"
#include "platform.h"

#if defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
#define ZELVIX_ADLER_AVX2 1
#endif

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

// ---- registry ----------------------------------------------------------------------

// One entry of a list as the scripts get it, copied out of the host's
// objects before any Lua value is made.
struct ModListEntry {
  std::string id;
  int version;
  std::string path;
  int state;
  bool missing;
};

struct ModDataProvider_List_Entry {
  UI_ModDataProvider* ptr;
  unsigned int checksum;  // last checksum reported
  bool reported;          // reported at least once since it was tracked
};

namespace {
// Set once at module start, read by the hooks of every thread.
std::atomic<ModListReceiver> receiver{nullptr};

void report(GUIBridge_NotifyModListCallbackData* data) {
  if (ModListReceiver r = receiver.load()) r(data);
}
}  // namespace

namespace {
void deliverOnFree();
}  // namespace

void ModList_SetReceiver(ModListReceiver r) {
  receiver.store(r);
  // A report queued while the main state was busy goes out as soon as the
  // state is let go, by whichever thread lets it go: a frame, a script
  // thread's line, a hook.
  VXRLUA_OnStateFree(deliverOnFree);
}

namespace {

using ProviderList = std::unordered_map<UI_ModDataProvider*, ModDataProvider_List_Entry>;

// Both live until the process ends: host threads may still run hooks while
// the process exits.
std::mutex& registryGuard() {
  static std::mutex* guard = new std::mutex;
  return *guard;
}

ProviderList& UI_ModDataProvider_List() {
  static ProviderList* list = new ProviderList;
  return *list;
}

// The models a game construction dropped, while the host's constructor
// runs: tracked again should it throw. Under the registry's guard; a model
// destroyed meanwhile leaves this list too.
std::vector<UI_ModDataProvider*>& droppedForGame() {
  static auto* dropped = new std::vector<UI_ModDataProvider*>;
  return *dropped;
}

using ListEntry = ModListEntry;

void pushList(lua_State* L, const std::vector<ListEntry>& entries) {
  luaL_checkstack(L, 4, "mod list");
  lua_createtable(L, static_cast<int>(std::min<size_t>(entries.size(), INT32_MAX)), 0);
  lua_Integer key = 1;
  for (const ListEntry& e : entries) {
    lua_pushinteger(L, key++);
    lua_createtable(L, 0, 4);
    lua_pushlstring(L, e.id.data(), e.id.size());
    lua_setfield(L, -2, "id");
    lua_pushinteger(L, e.version);
    lua_setfield(L, -2, "version");
    if (e.missing) {
      lua_pushboolean(L, 1);
      lua_setfield(L, -2, "isMissing");
    } else {
      lua_pushlstring(L, e.path.data(), e.path.size());
      lua_setfield(L, -2, "path");
    }
    lua_pushinteger(L, e.state);
    lua_setfield(L, -2, "state");
    lua_settable(L, -3);
  }
}

// A game's list as the callback gets it: the list, then "CGame".
int pushGameList(lua_State* L, const std::vector<ListEntry>& entries) {
  pushList(L, entries);
  lua_pushstring(L, "CGame");
  return 2;
}

bool laterDescriptionLayout() { return getBuildNr() >= kModDescsMaiBuild; }

// The number of descriptions whose order number can be read: the host keeps
// both vectors of one size, and nothing beyond the shorter one is touched.
template <typename Desc>
size_t pairedCount(const UI_ModDataProvider* p) {
  if (!p->activemods || !p->modDescs) return 0;
  const auto* descs = static_cast<const hoststd::vector<Desc>*>(p->modDescs);
  return std::min(descs->size(), p->activemods->size());
}

// A host text against one of the module's.
bool sameText(const hoststd::string& a, const std::string& b) {
  return a.size() == b.size() && (b.empty() || memcmp(a.data(), b.data(), b.size()) == 0);
}

// A wrong value of a script's list is reported at level 4, which opens a
// modal dialog. While the registry guard is held the dialog is not opened:
// the model hooks of the game's UI thread and the overlay's frame would
// wait for the player to close it. The messages of one walk are held here
// (key > 0: the value at that key is no table; 0: a name or version is
// missing) and shown after the guard is released.
thread_local std::vector<int>* t_heldListMessages = nullptr;

void showListMessage(int key) {
  if (key > 0)
    msglog(4, "Key %i should be a table\n", key);
  else
    msglog(4, "Missing name and/or version\n");
}

void listMessage(int key) {
  if (t_heldListMessages)
    t_heldListMessages->push_back(key);
  else
    showListMessage(key);
}

struct HeldListMessages {
  std::vector<int> keys;
  HeldListMessages() { t_heldListMessages = &keys; }
  ~HeldListMessages() { t_heldListMessages = nullptr; }
  HeldListMessages(const HeldListMessages&) = delete;
  HeldListMessages& operator=(const HeldListMessages&) = delete;
};

// ---- reports from the game's hooks: queued, sent in order ---------------------------

// A queued report: nil, or a game's list tagged "CGame", copied out of the
// host's objects when it was queued.
struct PendingReport {
  bool nil = true;
  std::vector<ListEntry> entries;
};

class PendingGameList : public GUIBridge_NotifyModListCallbackData {
 public:
  explicit PendingGameList(const std::vector<ListEntry>& e) : entries(e) {}
  int getLUAData(lua_State* L) override { return pushGameList(L, entries); }

 private:
  const std::vector<ListEntry>& entries;
};

// Never held across a call into Lua or a wait for a state.
std::mutex& pendingGuard() {
  static std::mutex* guard = new std::mutex;
  return *guard;
}

std::deque<PendingReport>& pendingReports() {
  static auto* queue = new std::deque<PendingReport>;
  return *queue;
}

// Whether the queue holds a report: read without the guard by every
// thread that lets a state go. Changed under the guard only.
std::atomic<bool> anyPending{false};

thread_local int t_reportsHeld = 0;

// Whether the callback runs now. It runs only with the main state's lock
// held, and this is read and written only under that lock: a thread that
// holds it and finds the callback running runs inside it (the callback's
// code let another state go, ran a frame, ...), and sends nothing there.
bool callbackRunning = false;

// Hands one report to the callback; the caller holds the main state's lock
// and has found the callback not running.
void sendOne(GUIBridge_NotifyModListCallbackData* data) {
  callbackRunning = true;
  report(data);
  callbackRunning = false;
}

void queueReport(PendingReport r) {
  std::lock_guard<std::mutex> guard(pendingGuard());
  pendingReports().push_back(std::move(r));
  anyPending.store(true);
}

// Sends the queued reports one by one, holding the main state's lock
// (taken as wait says) across all of them, so that two threads sending
// keep the order; false when the lock was not had. Inside the running
// callback it sends none: the sender that runs it sends them once it has
// returned, or whoever lets the main state go after that.
bool sendQueued(LUAWait wait) {
  {
    std::lock_guard<std::mutex> guard(pendingGuard());
    if (pendingReports().empty()) return true;
  }
  LUARef main = LUAObject::getRefByObject(VXRLUA_GetZelvixLuaStateObject(), wait);
  if (!main.isValid() || callbackRunning) return false;
  for (;;) {
    PendingReport r;
    {
      std::lock_guard<std::mutex> guard(pendingGuard());
      if (pendingReports().empty()) return true;
      r = std::move(pendingReports().front());
      pendingReports().pop_front();
      anyPending.store(!pendingReports().empty());
    }
    if (r.nil) {
      sendOne(nullptr);
    } else {
      PendingGameList list(r.entries);
      sendOne(&list);
    }
  }
}

// A report of a hook: queued, and sent at once if it can be. The callback
// it runs here runs on the hook's thread.
void hookReport(PendingReport r) {
  LUAHookScope hook;
  queueReport(std::move(r));
  if (t_reportsHeld == 0) sendQueued(LUAWait::never);
}

void deliverOnFree() {
  if (anyPending.load()) ModList_DeliverReports();
}

}  // namespace

void ModList_HoldReports(bool hold) { t_reportsHeld += hold ? 1 : -1; }

void ModList_DeliverReports() {
  if (t_reportsHeld == 0) sendQueued(LUAWait::never);
}

void ModList_Notify_UIModDataProvider_Construction(UI_ModDataProvider* ptr) {
  {
    std::lock_guard<std::mutex> guard(registryGuard());
    UI_ModDataProvider_List().emplace(ptr, ModDataProvider_List_Entry{ptr, 0, false});
  }
  msglog(99, "ModList_Notify_UIModDataProvider_Construction: grabbing reference %p", static_cast<void*>(ptr));
}

void ModList_Notify_UIModDataProvider_Deconstruction(UI_ModDataProvider* ptr) {
  bool removed = false;
  bool empty = false;
  {
    std::lock_guard<std::mutex> guard(registryGuard());
    removed = UI_ModDataProvider_List().erase(ptr) > 0;
    empty = UI_ModDataProvider_List().empty();
    auto& dropped = droppedForGame();
    dropped.erase(std::remove(dropped.begin(), dropped.end(), ptr), dropped.end());
  }
  if (removed) msglog(99, "ModList_Notify_UIModDataProvider_Deconstruction: removing reference");
  if (empty) hookReport(PendingReport{});
}

// ---- the game object -----------------------------------------------------------------

void CGame_CGame_SendModListToLua::setModListCopy(const ModList& list) {
  ModListCopy.clear();
  ModListCopy.reserve(list.size());
  for (const auto& mod : list) ModListCopy.emplace_back(std::string(mod.first.data(), mod.first.size()), mod.second);
}

CGame_CGame_SendModListToLua::~CGame_CGame_SendModListToLua() {
  msglog(99, "CGame_CGame_SendModListToLua::~CGame_CGame_SendModListToLua");
}

void CGame_CGame_SendModListToLua::copyEntries(std::vector<ListEntry>& entries) const {
  entries.clear();
  entries.reserve(ModListCopy.size());
  int state = 0;
  for (const auto& mod : ModListCopy)
    entries.push_back({mod.first, mod.second, ModRep_GetModDir(ModListPtr, mod.first, mod.second), state++, false});
}

int CGame_CGame_SendModListToLua::getLUAData(lua_State* L) {
  msglog(99, "CGame_CGame_SendModListToLua::getLUAData");
  std::vector<ListEntry> entries;
  copyEntries(entries);
  return pushGameList(L, entries);
}

void ModList_Notify_CGame_Construction(void* ModRepPtr, const ModList& list) {
  msglog(99, "ModList_Notify_CGame_Construction");
  CGame_CGame_SendModListToLua data(ModRepPtr);
  data.setModListCopy(list);
  PendingReport game;
  game.nil = false;
  data.copyEntries(game.entries);
  // The models are dropped before the nil and the game's list are queued:
  // a model's report of the render thread comes before all of it or finds
  // the model dropped, never between the nil and the game's list.
  bool dropped = false;
  {
    std::lock_guard<std::mutex> guard(registryGuard());
    ProviderList& registry = UI_ModDataProvider_List();
    droppedForGame().clear();
    for (const auto& item : registry) droppedForGame().push_back(item.first);
    dropped = !registry.empty();
    registry.clear();
  }
  if (dropped) {
    msglog(99, "ModList_Notify_CGame_Construction: removing reference from UI_ModDataProvider_ptr");
    queueReport(PendingReport{});
  }
  hookReport(std::move(game));
  msglog(99, "ModList_Notify_CGame_Construction finised");
}

void ModList_Notify_CGame_Constructed() {
  std::lock_guard<std::mutex> guard(registryGuard());
  droppedForGame().clear();
}

void ModList_Notify_CGame_ConstructionFailed() {
  // The nil is queued before the models are tracked again: the frame sends
  // the queue before it reports any model, so their lists come after it.
  queueReport(PendingReport{});
  size_t restored = 0;
  {
    std::lock_guard<std::mutex> guard(registryGuard());
    for (UI_ModDataProvider* p : droppedForGame())
      restored += UI_ModDataProvider_List().emplace(p, ModDataProvider_List_Entry{p, 0, false}).second;
    droppedForGame().clear();
  }
  msglog(99, "ModList_Notify_CGame_ConstructionFailed: %d models tracked again", static_cast<int>(restored));
  ModList_DeliverReports();
}

void ModList_Notify_CGame_Deconstruction() {
  msglog(99, "ModList_Notify_CGame_Deconstruction");
  hookReport(PendingReport{});
}

// ---- a model's list ------------------------------------------------------------------

int UI_ModDataProvider_SendModListToLua::getLUAData(lua_State* L) {
  if (laterDescriptionLayout()) return ModListCreateLuaDataInternal<modDescsMai>(L);
  return ModListCreateLuaDataInternal<modDescsA>(L);
}

template <typename Desc>
int UI_ModDataProvider_SendModListToLua::ModListCreateLuaDataInternal(lua_State* L) {
  // Called with the main state's lock held, so the guard may be taken. The
  // model is read only while it is tracked, under the guard, which its
  // destruction hook waits for.
  std::vector<ListEntry> entries;
  {
    std::lock_guard<std::mutex> guard(registryGuard());
    UI_ModDataProvider* p = UI_ModDataProvider_ptr;
    if (!UI_ModDataProvider_List().count(p)) {
      msglog(99, "ModListCreateLuaData: %p is no longer tracked", static_cast<void*>(p));
      return -1;
    }
    if (p->lastGoodId > 0 && p->modDescs) {
      msglog(99, "ModListCreateLuaData lastGoodId: %d", p->lastGoodId);
      msglog(99, "UI_ModDataProvider_SendModListToLua UI_ModDataProvider_ptr->modrep: %p", p->modrep);
      const auto& descs = *static_cast<const hoststd::vector<Desc>*>(p->modDescs);
      const size_t orders = p->activemods ? p->activemods->size() : 0;
      entries.reserve(descs.size());
      for (size_t h = 0; h < descs.size(); h++) {
        const Desc& d = descs[h];
        msglog(99, "Idx: %i %s %d", static_cast<int>(h), d.name.c_str(), d.version);
        ListEntry e{std::string(d.name.data(), d.name.size()), d.version, std::string(), -1, true};
        if (h < static_cast<size_t>(p->lastGoodId)) {
          e.path = ModRep_GetModDir(p->modrep, d.name, d.version);
          msglog(99, "Moddir: %s", e.path.c_str());
          e.state = h < orders ? (*p->activemods)[h] : -1;
          e.missing = false;
        }
        entries.push_back(std::move(e));
      }
    }
  }
  pushList(L, entries);
  msglog(99, "ModListCreateLuaData: Done");
  return 1;
}

// ---- checksum --------------------------------------------------------------------------

namespace {
constexpr unsigned int kAdlerBase = 65521;
// The most bytes after which the 32-bit sums must be reduced.
constexpr size_t kAdlerMax = 5552;

void adlerScalar(const unsigned char* data, size_t length, uint32_t& a, uint32_t& b) {
  while (length > 0) {
    size_t n = std::min(length, kAdlerMax);
    length -= n;
    while (n--) {
      a += *data++;
      b += a;
    }
    a %= kAdlerBase;
    b %= kAdlerBase;
  }
}

#ifdef ZELVIX_ADLER_AVX2
// 32 bytes a step: the byte sums by sum-of-absolute-differences, the
// position-weighted sums by a multiply-add with the weights 32..1.
__attribute__((target("avx2"))) size_t adlerAvx2(const unsigned char* data, size_t length, uint32_t& a,
                                                  uint32_t& b) {
  constexpr size_t kBlock = 32;
  constexpr size_t kBlocksPerChunk = kAdlerMax / kBlock;  // keeps every lane below 2^32
  const __m256i weights = _mm256_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                          21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  size_t done = 0;
  while (length - done >= kBlock) {
    size_t blocks = std::min((length - done) / kBlock, kBlocksPerChunk);
    __m256i sums = zero;      // byte sums, 64-bit lanes
    __m256i prefix = zero;    // the byte sums before each block, added up (64-bit lanes)
    __m256i weighted = zero;  // weighted sums, 32-bit lanes
    const unsigned char* p = data + done;
    size_t k = 0;
    // Two blocks a step: the second block's prefix holds the first's sum.
    for (; k + 2 <= blocks; k += 2) {
      const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k * kBlock));
      const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + (k + 1) * kBlock));
      const __m256i s0 = _mm256_sad_epu8(v0, zero);
      const __m256i s1 = _mm256_sad_epu8(v1, zero);
      prefix = _mm256_add_epi64(prefix, _mm256_add_epi64(_mm256_slli_epi64(sums, 1), s0));
      sums = _mm256_add_epi64(sums, _mm256_add_epi64(s0, s1));
      // Each 16-bit pair sum is at most 255 * (32 + 31): two blocks' sums
      // still fit before they are widened.
      const __m256i pairs = _mm256_add_epi16(_mm256_maddubs_epi16(v0, weights), _mm256_maddubs_epi16(v1, weights));
      weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(pairs, ones));
    }
    for (; k < blocks; k++) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k * kBlock));
      prefix = _mm256_add_epi64(prefix, sums);
      sums = _mm256_add_epi64(sums, _mm256_sad_epu8(v, zero));
      weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
    }
    alignas(32) uint64_t s[4], pr[4];
    alignas(32) uint32_t w[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(s), sums);
    _mm256_store_si256(reinterpret_cast<__m256i*>(pr), prefix);
    _mm256_store_si256(reinterpret_cast<__m256i*>(w), weighted);
    uint64_t byteSum = 0, prefixSum = 0, weightSum = 0;
    for (int i = 0; i < 4; i++) {
      byteSum += s[i];
      prefixSum += pr[i];
    }
    for (int i = 0; i < 8; i++) weightSum += w[i];
    uint64_t bb = b + uint64_t(a) * blocks * kBlock + prefixSum * kBlock + weightSum;
    a = static_cast<uint32_t>((a + byteSum) % kAdlerBase);
    b = static_cast<uint32_t>(bb % kAdlerBase);
    done += blocks * kBlock;
  }
  return done;
}

bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif
}  // namespace

unsigned int ModList_Adler32Zero(const unsigned char* data, size_t length) {
  uint32_t a = 0, b = 0;
#ifdef ZELVIX_ADLER_AVX2
  if (haveAvx2()) {
    size_t done = adlerAvx2(data, length, a, b);
    data += done;
    length -= done;
  }
#endif
  adlerScalar(data, length, a, b);
  return (b << 16) | a;
}

unsigned int UI_ModDataProvider_checksum(UI_ModDataProvider* ptr) {
  if (!ptr || !ptr->activemods) return 0;
  const hoststd::vector<int>& orders = *ptr->activemods;
  return ModList_Adler32Zero(reinterpret_cast<const unsigned char*>(orders.data()), orders.size() * sizeof(int));
}

// ---- per frame -------------------------------------------------------------------------

void ModListHandling() {
  // The main state is held from the queued reports of the game's hooks to
  // the last model's report, so that none of those comes between them.
  // Busy where waiting would close a circle (a frame nested in code that
  // runs in a state): next frame.
  bool any;
  {
    std::lock_guard<std::mutex> guard(pendingGuard());
    any = !pendingReports().empty();
  }
  if (!any) {
    std::lock_guard<std::mutex> guard(registryGuard());
    any = !UI_ModDataProvider_List().empty();
  }
  if (!any) return;
  LUARef main(VXRLUA_GetZelvixLuaStateObject());
  // A frame run by the callback's code reports nothing: next frame.
  if (!main.isValid() || callbackRunning) return;
  // The changed models are noted under the guard and reported after it, at
  // most this many a frame; the rest keep their old checksum and are
  // reported in a later frame. Nothing is allocated.
  std::array<UI_ModDataProvider*, 16> changed;
  std::array<unsigned int, 16> sums;
  size_t count = 0;
  {
    std::lock_guard<std::mutex> guard(registryGuard());
    ProviderList& list = UI_ModDataProvider_List();
    for (auto& item : list) {
      ModDataProvider_List_Entry& entry = item.second;
      if (!entry.ptr->activemods) continue;
      unsigned int sum = UI_ModDataProvider_checksum(entry.ptr);
      if (entry.reported && sum == entry.checksum) continue;
      if (count == changed.size()) break;
      entry.checksum = sum;
      entry.reported = true;
      sums[count] = sum;
      changed[count++] = entry.ptr;
    }
  }
  // The queued reports after the walk: a nil that a failed game load queued
  // before it tracked its models again is sent before their lists.
  sendQueued(LUAWait::unlessCircle);
  for (size_t i = 0; i < count; i++) {
    msglog(99, "ModListHandling for: %p with checksum %i", static_cast<void*>(changed[i]), static_cast<int>(sums[i]));
    UI_ModDataProvider_SendModListToLua data(changed[i]);
    sendOne(&data);
  }
}

bool ModListCanChangeActiveMods() {
  std::lock_guard<std::mutex> guard(registryGuard());
  return !UI_ModDataProvider_List().empty();
}

// ---- changes scripts ask for -------------------------------------------------------------

template <typename Desc>
int ModListChangeActiveModsInternal(lua_State* L, UI_ModDataProvider* p) {
  if (!p || !p->activemods) return 1;
  hoststd::vector<int>& orders = *p->activemods;
  msglog(99, "ModListChangeActiveMods: activemods size %d", static_cast<int>(orders.size()));
  for (int& order : orders) order = -1;
  const size_t count = pairedCount<Desc>(p);
  const hoststd::vector<Desc>* descs = static_cast<const hoststd::vector<Desc>*>(p->modDescs);

  const int top = lua_gettop(L);
  int next = 0;
  for (int i = 1;; i++) {
    lua_settop(L, top);
    lua_rawgeti(L, 1, i);
    if (lua_isnil(L, -1)) break;
    if (lua_type(L, -1) != LUA_TTABLE) {
      listMessage(i);
      continue;
    }
    lua_rawgeti(L, -1, 1);
    lua_rawgeti(L, -2, 2);
    if (lua_type(L, -2) != LUA_TSTRING || lua_type(L, -1) != LUA_TNUMBER) {
      listMessage(0);
      continue;
    }
    size_t len = 0;
    const char* text = lua_tolstring(L, -2, &len);
    const std::string name(text, len);
    const int version = static_cast<int>(lua_tointeger(L, -1));
    const std::string alternative = name + "_" + std::to_string(version);
    for (size_t h = 0; h < count; h++) {
      const Desc& d = (*descs)[h];
      const bool sameName = sameText(d.name, name);
      const bool same = sameName && (d.version == -1 || d.version == version);
      const bool byAlternative = !sameName && d.version == -1 && sameText(d.name, alternative);
      if ((same || byAlternative) && orders[h] == -1) {
        orders[h] = next++;
        break;
      }
    }
  }
  lua_settop(L, top);
  UI_ModDataProvider_Dump(p);
  return 0;
}

template int ModListChangeActiveModsInternal<modDescsA>(lua_State*, UI_ModDataProvider*);
template int ModListChangeActiveModsInternal<modDescsMai>(lua_State*, UI_ModDataProvider*);

int ModListChangeActiveMods(lua_State* L) {
  // Room for the walk is made before the guard is taken: a Lua error must
  // not leave the guard's holder in the middle of a model. The walk reads
  // the script's list raw and makes no Lua value, so no metamethod and no
  // finalizer runs while the guard is held and the models are written.
  luaL_checkstack(L, 4, "setActiveModList");
  const bool later = laterDescriptionLayout();
  int result = 0;
  std::vector<int> messages;
  {
    HeldListMessages held;
    std::lock_guard<std::mutex> guard(registryGuard());
    ProviderList& list = UI_ModDataProvider_List();
    if (list.empty()) result = -1;
    for (auto& item : list) {
      int r = later ? ModListChangeActiveModsInternal<modDescsMai>(L, item.second.ptr)
                    : ModListChangeActiveModsInternal<modDescsA>(L, item.second.ptr);
      if (r > 0) {
        result = -1;
        break;
      }
    }
    messages.swap(held.keys);
  }
  for (int key : messages) showListMessage(key);
  lua_pushinteger(L, result);
  return 1;
}
