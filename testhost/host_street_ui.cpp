// The stand-in host's street building and manager windows: the lane records,
// the host's own road-lane counter and lane validation that the planted sites
// of sites_street_ui.S call, a street builder that runs them, and the game UI
// object with its layer setter, whose getter answers only on the UI thread.
//
// Host table:
//   host.build_street({MODES, ...})  -> {counted = N, valid = BOOL,
//       seen = {MODES the validation saw, ...}}
//   host.open_manager(WHICH, enable) -- manager window "A" or "B" switches
//                                       layer 2 on (true) or off (false)
//   host.on_ui_thread(fn, ...)       -> fn's results; fn runs as the host's UI
//                                       thread, where the game-UI getter
//                                       gives the UI object
//   host.layers()                    -> {[1] = BOOL, [2] = BOOL}
//   host.layer_calls()               -> {{layer = N, enable = BOOL,
//                                         ui = BOOL (the UI object given)}, ...}
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/game_ui.h"
#include "host.h"
#include "lauxlib.h"
#include "lua.h"

namespace {

struct LaneConfig {
  float speed;
  float width;
  float height;
  char forward;
  char padding[3];
  int32_t transportModes;
  int32_t paddingEnd;
};
static_assert(sizeof(LaneConfig) == 24 && offsetof(LaneConfig, transportModes) == 16, "lane layout");

// The host counts lanes of these modes (the module's rule counts others).
constexpr int32_t kHostRoadLaneMask = 0x0a7e;
// A lane the host refuses: a mode of bit 15 mixed with bits 5 or 6.
constexpr int32_t kRefusedMix = 0x8000;
constexpr int32_t kRefusedWith = 0x60;

struct StreetContext {
  char head[0x24];
  int32_t laneCount;
  char tail[24];
};

std::mutex g_streetLock;
std::vector<int32_t> g_validated;

using hostui::CGameUI;

hostui::Layers g_layers;
CGameUI& g_ui = g_layers.ui;
CGameUI* g_uiHolder = &g_ui;
thread_local CGameUI* t_currentUI = nullptr;

}  // namespace

extern "C" {
__attribute__((noinline)) unsigned host_count_lanes_own(const std::vector<LaneConfig>* lanes) {
  unsigned n = 0;
  for (const LaneConfig& lane : *lanes)
    if (lane.transportModes & kHostRoadLaneMask) n++;
  return n;
}

__attribute__((noinline)) bool host_ValidateLanes(std::vector<LaneConfig>* lanes) {
  std::lock_guard<std::mutex> guard(g_streetLock);
  g_validated.clear();
  bool ok = !lanes->empty();  // a street needs a lane
  for (const LaneConfig& lane : *lanes) {
    g_validated.push_back(lane.transportModes);
    if ((lane.transportModes & kRefusedMix) && (lane.transportModes & kRefusedWith)) ok = false;
  }
  return ok;
}

__attribute__((noinline)) void* host_GetGameUI() { return t_currentUI; }

__attribute__((noinline)) void host_UISetLayer(void* ui, int layer, bool enable) { g_layers.set(ui, layer, enable); }

unsigned host_CountRoadLanes(const std::vector<LaneConfig>* lanes);
bool host_validate_site(std::vector<LaneConfig>* lanes, StreetContext* context, int count);
void host_manager_a(CGameUI** ui, int enable);
void host_manager_b(CGameUI** ui, int enable);
}

namespace {

int host_build_street(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  std::vector<LaneConfig> lanes;
  for (int i = 1; i <= int(lua_rawlen(L, 1)); i++) {
    lua_rawgeti(L, 1, i);
    LaneConfig lane{};
    lane.speed = 13.9f;
    lane.width = 3.5f;
    lane.forward = char(i % 2);
    lane.transportModes = int32_t(luaL_checkinteger(L, -1));
    lanes.push_back(lane);
    lua_pop(L, 1);
  }
  StreetContext context{};
  unsigned counted = host_CountRoadLanes(&lanes);
  bool valid = host_validate_site(&lanes, &context, int(counted));
  std::vector<int32_t> seen;
  {
    std::lock_guard<std::mutex> guard(g_streetLock);
    seen = g_validated;
  }
  lua_createtable(L, 0, 4);
  lua_pushinteger(L, lua_Integer(counted));
  lua_setfield(L, -2, "counted");
  lua_pushboolean(L, valid);
  lua_setfield(L, -2, "valid");
  lua_pushinteger(L, context.laneCount);
  lua_setfield(L, -2, "stored");
  lua_createtable(L, int(seen.size()), 0);
  for (size_t i = 0; i < seen.size(); i++) {
    lua_pushinteger(L, seen[i]);
    lua_rawseti(L, -2, int(i + 1));
  }
  lua_setfield(L, -2, "seen");
  return 1;
}

int host_open_manager(lua_State* L) {
  const char* which = luaL_checkstring(L, 1);
  int enable = lua_toboolean(L, 2);
  if (strcmp(which, "A") == 0)
    host_manager_a(&g_uiHolder, enable);
  else if (strcmp(which, "B") == 0)
    host_manager_b(&g_uiHolder, enable);
  else
    return luaL_argerror(L, 1, "manager A or B");
  return 0;
}

int host_on_ui_thread(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  int base = lua_gettop(L);
  CGameUI* before = t_currentUI;
  t_currentUI = &g_ui;
  int status = lua_pcall(L, base - 1, LUA_MULTRET, 0);
  t_currentUI = before;
  if (status != LUA_OK) return lua_error(L);
  return lua_gettop(L);
}

int host_layers(lua_State* L) { return g_layers.push(L, 1, 2); }
int host_layer_calls(lua_State* L) { return g_layers.pushCalls(L); }

const luaL_Reg kStreetUiFunctions[] = {
    {"build_street", host_build_street},
    {"open_manager", host_open_manager},
    {"on_ui_thread", host_on_ui_thread},
    {"layers", host_layers},
    {"layer_calls", host_layer_calls},
    {nullptr, nullptr},
};

HostExtension g_streetUiExtension(kStreetUiFunctions);

}  // namespace
