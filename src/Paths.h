// Where the user's data and the game are; also used outside the paths table.
#pragma once

#include <string>

struct lua_State;

// True when the host has a user profile whose data folder is not empty.
extern "C" bool getUserPath(std::string& path);
// True when the running executable's folder was found (the Linux build also
// writes it to standard output at each call).
extern "C" bool getGamePath(std::string& path);

int Paths_Register(lua_State* L);
