// Input a stand-in injects into SDL's queue and what its event loop
// received, the same for every stand-in (common/frame_loop.h runs it each
// frame): the platform's window and poll shape stay with each stand-in.
//
// Input is queued per frame: each step is what the stand-in pushes into
// SDL's queue before one frame's event loop. A key event carries the
// modifier state that holds while the loop takes it, as SDL's own do.
#pragma once

#ifdef _WIN32
#include <SDL2/SDL.h>
#else
#include <SDL.h>
#endif

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "lauxlib.h"
#include "lua.h"

namespace hostinput {

struct Step {
  std::vector<SDL_Event> events;
  bool warp = false;
  int x = 0, y = 0;
};

struct Received {
  uint32_t type = 0;
  int key = -1;
  int button = -1;
  int windowEvent = -1;
  std::string text;
};

class Input {
 public:
  // The window the events name and the mouse warps in (none: no window yet).
  SDL_Window* window = nullptr;

  bool pending() const { return !steps_.empty(); }
  size_t pendingSteps() const { return steps_.size(); }

  void queue(Step step) { steps_.push_back(std::move(step)); }

  // Runs the next queued step, if any: each event is pushed with its
  // modifiers held (a key event's own, none for the others) and drained at
  // once through the host's event loop.
  template <typename Drain>
  void runNext(Drain drain) {
    if (steps_.empty()) return;
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (step.warp && window) SDL_WarpMouseInWindow(window, step.x, step.y);
    for (const SDL_Event& e : step.events) {
      bool isKey = e.type == SDL_KEYDOWN || e.type == SDL_KEYUP;
      SDL_SetModState(isKey ? SDL_Keymod(e.key.keysym.mod) : KMOD_NONE);
      SDL_Event copy = e;
      SDL_PushEvent(&copy);
      drain();
      SDL_SetModState(KMOD_NONE);
    }
  }

  // What the host's event loop handed over.
  void record(const SDL_Event& e) {
    Received r;
    r.type = e.type;
    if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) r.key = e.key.keysym.scancode;
    if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) r.button = e.button.button;
    if (e.type == SDL_WINDOWEVENT) r.windowEvent = e.window.event;
    if (e.type == SDL_TEXTINPUT) r.text = e.text.text;
    received_.push_back(r);
  }

  uint32_t windowID() const { return window ? SDL_GetWindowID(window) : 0; }

  SDL_Event keyEvent(uint32_t type, int scancode, int mods = KMOD_NONE) const {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = windowID();
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = SDL_Scancode(scancode);
    e.key.keysym.sym = SDL_GetKeyFromScancode(SDL_Scancode(scancode));
    e.key.keysym.mod = uint16_t(mods);
    return e;
  }

  SDL_Event buttonEvent(uint32_t type, int x, int y, int button) const {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = windowID();
    e.button.button = uint8_t(button);
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    return e;
  }

  // ---- the host functions' bodies -------------------------------------------------

  // key(scancode [, mods]): pressed in one frame, released in the next; mods
  // names "ralt", "lalt", "ctrl", "shift", several joined by "+" ("ctrl+shift");
  // any other name raises. As on a keyboard each modifier is a key of its
  // own: pressed before the key, in this order, and released after it, last
  // pressed first; SDL counts a modifier as held from its own press on and
  // no longer at its own release.
  int key(lua_State* L) {
    double number = luaL_checknumber(L, 1);
    luaL_argcheck(L, number >= 0 && number < SDL_NUM_SCANCODES, 1, "not a scancode");
    int scancode = int(number);
    size_t len;
    const char* m = luaL_optlstring(L, 2, "", &len);
    struct Modifier {
      const char* name;
      SDL_Scancode key;
      SDL_Keymod mod;
    };
    static const Modifier modifiers[] = {
        {"ctrl", SDL_SCANCODE_LCTRL, KMOD_LCTRL},
        {"shift", SDL_SCANCODE_LSHIFT, KMOD_LSHIFT},
        {"lalt", SDL_SCANCODE_LALT, KMOD_LALT},
        {"ralt", SDL_SCANCODE_RALT, KMOD_RALT},
    };
    int named = KMOD_NONE;
    for (size_t at = 0; len > 0 && at <= len;) {
      size_t end = at;
      while (end < len && m[end] != '+') end++;
      const Modifier* found = nullptr;
      for (const Modifier& mod : modifiers)
        if (strlen(mod.name) == end - at && memcmp(mod.name, m + at, end - at) == 0) found = &mod;
      if (!found) {
        const char* name = lua_pushlstring(L, m + at, end - at);
        const char* msg = lua_pushfstring(L, "unknown modifier '%s'; takes ctrl, shift, lalt, ralt joined by '+'", name);
        return luaL_argerror(L, 2, msg);
      }
      named |= found->mod;
      at = end + 1;
    }
    std::vector<const Modifier*> pressed;
    for (const Modifier& mod : modifiers)
      if (named & mod.mod) pressed.push_back(&mod);
    Step down, up;
    int held = KMOD_NONE;
    for (const Modifier* mod : pressed) {
      held |= mod->mod;
      down.events.push_back(keyEvent(SDL_KEYDOWN, mod->key, held));
    }
    down.events.push_back(keyEvent(SDL_KEYDOWN, scancode, held));
    up.events.push_back(keyEvent(SDL_KEYUP, scancode, held));
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
      held &= ~(*it)->mod;
      up.events.push_back(keyEvent(SDL_KEYUP, (*it)->key, held));
    }
    queue(std::move(down));
    queue(std::move(up));
    return 0;
  }

  // text(s): typed in one frame.
  int text(lua_State* L) {
    size_t len;
    const char* s = luaL_checklstring(L, 1, &len);
    Step step;
    // One text event per character keeps each within SDL's 32-byte text field.
    for (size_t i = 0; i < len; i++) {
      SDL_Event e{};
      e.type = SDL_TEXTINPUT;
      e.text.windowID = windowID();
      e.text.text[0] = s[i];
      step.events.push_back(e);
    }
    queue(std::move(step));
    return 0;
  }

  // mouse_move(x, y): the mouse moves there in one frame.
  int mouseMove(lua_State* L) {
    Step step;
    step.warp = true;
    step.x = int(luaL_checkinteger(L, 1));
    step.y = int(luaL_checkinteger(L, 2));
    queue(std::move(step));
    return 0;
  }

  // click(x, y [, button]): as a real mouse clicks: the mouse moves there
  // in one frame, the button goes down in the next and up in the one after.
  // Dear ImGui takes a press only on the item that was hovered in the frame
  // before it, so a press in the frame of the move would miss the item.
  int click(lua_State* L) {
    int x = int(luaL_checkinteger(L, 1));
    int y = int(luaL_checkinteger(L, 2));
    int button = int(luaL_optinteger(L, 3, SDL_BUTTON_LEFT));
    luaL_argcheck(L, button >= 1 && button <= 255, 3, "not a mouse button");
    Step move, down, up;
    move.warp = down.warp = up.warp = true;
    move.x = down.x = up.x = x;
    move.y = down.y = up.y = y;
    down.events.push_back(buttonEvent(SDL_MOUSEBUTTONDOWN, x, y, button));
    up.events.push_back(buttonEvent(SDL_MOUSEBUTTONUP, x, y, button));
    queue(std::move(move));
    queue(std::move(down));
    queue(std::move(up));
    return 0;
  }

  // events(): what the host's event loop received since the last call, as
  // {type =, key = scancode, button =, window_event =, text =}.
  int events(lua_State* L) {
    lua_createtable(L, int(received_.size()), 0);
    int i = 0;
    for (const Received& r : received_) {
      luaL_checkstack(L, 2, "events");
      lua_createtable(L, 0, 5);
      lua_pushinteger(L, lua_Integer(r.type));
      lua_setfield(L, -2, "type");
      if (r.key >= 0) lua_pushinteger(L, r.key), lua_setfield(L, -2, "key");
      if (r.button >= 0) lua_pushinteger(L, r.button), lua_setfield(L, -2, "button");
      if (r.windowEvent >= 0) lua_pushinteger(L, r.windowEvent), lua_setfield(L, -2, "window_event");
      if (!r.text.empty()) lua_pushstring(L, r.text.c_str()), lua_setfield(L, -2, "text");
      lua_rawseti(L, -2, ++i);
    }
    received_.clear();
    return 1;
  }

 private:
  std::deque<Step> steps_;
  std::vector<Received> received_;
};

}  // namespace hostinput
