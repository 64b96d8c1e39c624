// Reads of a stand-in's GL back buffer as the last frame left it, with the
// context current on the calling thread.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif
#include <GL/gl.h>

#include <cstdint>
#include <vector>

#include "lauxlib.h"
#include "lua.h"

namespace hostgl {

// Pushes r, g, b of the pixel at (x, y) from the window's top left; x and y
// are the arguments 1 and 2 of the calling host function.
inline int pushBackBufferPixel(lua_State* L, int x, int y, int width, int height) {
  luaL_argcheck(L, x >= 0 && x < width, 1, "outside the window");
  luaL_argcheck(L, y >= 0 && y < height, 2, "outside the window");
  uint8_t px[4] = {};
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  for (int i = 0; i < 3; i++) lua_pushinteger(L, px[i]);
  return 3;
}

// The whole back buffer as RGB, its rows bottom-up as GL gives them.
inline std::vector<uint8_t> readBackBuffer(int width, int height) {
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  return rgb;
}

}  // namespace hostgl
