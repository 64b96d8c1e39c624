// The mod-selection models of the host are not followed yet: no model is
// ever known, so there is nothing to check per frame and nothing to change.
#include "ModList.h"

extern "C" {
#include "lua.h"
}

void ModListHandling() {}

bool ModListCanChangeActiveMods() { return false; }

int ModListChangeActiveMods(lua_State* L) {
  lua_pushinteger(L, -1);
  return 1;
}
