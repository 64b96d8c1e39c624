// Mod lists to scripts: the registry of the host's live mod-selection
// models, the per-frame check for changed active-mod lists, the game's list
// on construction, and the changes scripts ask for.
//
// Lock order: the main state's lock (taken by the mod-list bridge and held
// by scripts that call setActiveModList) comes before the registry's guard.
// The guard is never held across a call into Lua: building a list allocates
// in the main state, and any allocation may run a script's finalizer, which
// may call canChangeActiveModList or setActiveModList back on the same
// thread. So a list is copied out of the host's model under the guard, and
// its Lua values are made from the copy once the guard is released.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "HostStd.h"

struct lua_State;
struct UI_ModDataProvider;

// The game's mod list as the host passes it: (name, version) pairs in the
// host's own vector and texts.
using ModList = hoststd::vector<std::pair<hoststd::string, int>>;

// ---- argument producers of the mod-list callback ---------------------------------
// Producer of the mod-list callback's arguments; lives on its creator's
// stack for one call of the receiver.
class GUIBridge_NotifyModListCallbackData {
 public:
  virtual ~GUIBridge_NotifyModListCallbackData() = default;
  // Pushes the callback's arguments onto L; returns how many, or -1 (nothing
  // pushed) when there is nothing to report any more and the callback is not
  // to be called. Runs inside the receiver's protected call, on the main state:
  // it may raise, and any of its allocations may run script code, so it
  // holds no lock and no pointer into memory that script code can free
  // across them.
  virtual int getLUAData(lua_State* L) = 0;
};

// Whoever hands the lists to scripts (the overlay's bridge registers itself):
// called with a producer, or null for one nil argument; returns 1 when a
// script's callback was there to call. Until one registers, lists go nowhere.
using ModListReceiver = int (*)(GUIBridge_NotifyModListCallbackData* data);
void ModList_SetReceiver(ModListReceiver receiver);


struct ModListEntry;

// The game being constructed: its list and "CGame".
class CGame_CGame_SendModListToLua : public GUIBridge_NotifyModListCallbackData {
 public:
  explicit CGame_CGame_SendModListToLua(void* modrep) : ModListPtr(modrep) {}
  ~CGame_CGame_SendModListToLua() override;
  void setModListCopy(const ModList& list);
  int getLUAData(lua_State* L) override;
  // The entries as the scripts get them, with the mods' folders.
  void copyEntries(std::vector<ModListEntry>& entries) const;

 private:
  void* ModListPtr;  // the host's mod repository, for the mods' folders
  // The module's own copy: the host's objects may be gone when it is read.
  std::vector<std::pair<std::string, int>> ModListCopy;
};

// One tracked mod-selection model: its descriptions with their order
// numbers. A model no longer tracked when its list is built (destroyed, or
// given up for a game, since the frame noted its change) is reported not at
// all: whatever untracked it has told the scripts already.
class UI_ModDataProvider_SendModListToLua : public GUIBridge_NotifyModListCallbackData {
 public:
  explicit UI_ModDataProvider_SendModListToLua(UI_ModDataProvider* p) : UI_ModDataProvider_ptr(p) {}
  int getLUAData(lua_State* L) override;
  // 1 (the list pushed), or -1 for a model no longer tracked.
  template <typename Desc>
  int ModListCreateLuaDataInternal(lua_State* L);

 private:
  UI_ModDataProvider* UI_ModDataProvider_ptr;
};

// ---- registry --------------------------------------------------------------------
// Registering keeps an existing entry as it is; unregistering the last
// model (or any model while none is tracked) sends nil to the callback.
void ModList_Notify_UIModDataProvider_Construction(UI_ModDataProvider* ptr);
void ModList_Notify_UIModDataProvider_Deconstruction(UI_ModDataProvider* ptr);

// ---- the game object --------------------------------------------------------------
// Drops the tracked models (nil to the callback if there were any), then
// sends the game's list tagged "CGame". The dropped models are kept aside
// until the host's constructor has returned (Constructed) or thrown
// (ConstructionFailed).
void ModList_Notify_CGame_Construction(void* ModRepPtr, const ModList& list);
// The game exists: the models dropped for it are given up for good.
void ModList_Notify_CGame_Constructed();
// The host's constructor threw: the game's list no longer applies (nil to
// the callback), and the dropped models still alive are tracked again and
// reported in the next frame.
void ModList_Notify_CGame_ConstructionFailed();
// nil to the callback.
void ModList_Notify_CGame_Deconstruction();

// ---- reports from the game's hooks ----------------------------------------------------
// The reports above run on the game's threads, which the game may be
// waiting for while script code holds the main state (a render function
// that loads or destroys a game, a mod-list callback that loads another).
// So they never wait for it: each is queued, and goes to the callback at
// once only when the main state is free or held by this very thread;
// otherwise the thread that lets the main state go next sends it (a frame,
// a script thread's line, another hook), in order. While a thread holds the
// game-object lock its reports only queue: a callback run there that loads
// a game would wait for that lock. The callback run on a hook's thread
// waits for no state (LUAHookScope).
void ModList_HoldReports(bool hold);
// Sends the queued reports if the main state can be had at once (and no
// hold is on); run after a hold ends.
void ModList_DeliverReports();

// ---- per frame and scripts ----------------------------------------------------------
// Adler-32 with both sums starting at 0 over the order numbers' bytes.
unsigned int UI_ModDataProvider_checksum(UI_ModDataProvider* ptr);
unsigned int ModList_Adler32Zero(const unsigned char* data, size_t length);

// Per overlay frame: hands changed active-mod lists to the mod-list callback.
// A newly tracked model is reported on its first check.
void ModListHandling();
// True when at least one host mod-selection model is known.
bool ModListCanChangeActiveMods();
// Applies the list table at argument 1 to every known model; pushes 0 when
// all took it, -1 when none is known or one could not. Returns 1.
int ModListChangeActiveMods(lua_State* L);
// Applies the list to one model; 0 = applied, 1 = no model or no order numbers.
template <typename Desc>
int ModListChangeActiveModsInternal(lua_State* L, UI_ModDataProvider* p);
