// A Dear ImGui context with a font atlas and no renderer, as Dear ImGui's
// null example runs it, and a state of the module's interpreter holding the
// binding table as the global I (its constants as C). Each frame() call
// draws one frame: the code runs inside the window "harness", within a
// render call, as a script's render function runs in the overlay.
#pragma once

#include <string>

struct lua_State;
struct ImGuiContext;

class ImGuiHarness {
 public:
  // The font atlas's texture identifier, which Image accepts.
  static constexpr int kTexture = 7;

  ImGuiHarness();
  ~ImGuiHarness();
  ImGuiHarness(const ImGuiHarness&) = delete;
  ImGuiHarness& operator=(const ImGuiHarness&) = delete;

  struct Frame {
    std::string error;   // "" or the Lua error
    std::string codes;   // the end stack after the code, e.g. "1,3"
    int leftovers = 0;   // scopes closed after it
    bool balanced = false;  // back in "harness" with nothing else open
  };
  // Runs a chunk (its results are dropped) in one frame.
  Frame frame(const std::string& code);
  // Starts and ends a frame around fn, for code that calls Lua itself.
  template <typename Fn>
  void around(Fn fn) {
    begin();
    fn();
    end();
  }
  // Mouse input for the next frame.
  void mouse(float x, float y, bool down);

  lua_State* L;

 private:
  void begin();
  void end();
  ImGuiContext* context;
};
