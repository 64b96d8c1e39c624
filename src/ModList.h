// The host's mod-selection models as seen by the overlay: the per-frame
// check for changed active-mod lists and the changes scripts ask for.
#pragma once

struct lua_State;

// Per overlay frame: hands changed active-mod lists to the mod-list callback.
void ModListHandling();
// True when at least one host mod-selection model is known.
bool ModListCanChangeActiveMods();
// Applies the list table at argument 1 to every known model; pushes 0 when
// all took it, -1 when none is known or one could not. Returns 1.
int ModListChangeActiveMods(lua_State* L);
