// A script's window of 200 widgets drawn through the binding table against
// the same window drawn in C++, both in the headless Dear ImGui of the
// tests, in one process: the cost of the Lua calls and the argument checks
// over Dear ImGui's own. scripts/bench.sh prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "../harness/imgui_harness.h"
#include "imgui.h"
#include "imguibind/ImGuiBind.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

namespace {

// 40 rows of five widgets: text, a button on the same line, a checkbox, a
// slider and an integer input.
const char* const kScript = R"lua(
local I = I
local checked, value, count = {}, {}, {}
for i = 1, 40 do checked[i], value[i], count[i] = false, i / 40, i end
function draw()
  I.Begin("bench")
  for i = 1, 40 do
    I.PushID_3(i)
    I.Text("row")
    I.SameLine()
    if I.Button("press") then count[i] = count[i] + 1 end
    local _
    _, checked[i] = I.Checkbox("on", checked[i])
    _, value[i] = I.SliderFloat("value", value[i], 0, 1, "%.2f")
    _, count[i] = I.InputInt("count", count[i])
    I.PopID()
  end
  I.End()
end
)lua";

struct Rows {
  bool checked[40];
  float value[40];
  int count[40];
  Rows() {
    for (int i = 0; i < 40; i++) checked[i] = false, value[i] = (i + 1) / 40.0f, count[i] = i + 1;
  }
};

void drawInCpp(Rows& r) {
  ImGui::Begin("bench");
  for (int i = 0; i < 40; i++) {
    ImGui::PushID(i + 1);
    ImGui::Text("%s", "row");
    ImGui::SameLine();
    if (ImGui::Button("press")) r.count[i]++;
    ImGui::Checkbox("on", &r.checked[i]);
    ImGui::SliderFloat("value", &r.value[i], 0, 1, "%.2f");
    ImGui::InputInt("count", &r.count[i]);
    ImGui::PopID();
  }
  ImGui::End();
}

ImGuiHarness& harness() {
  static ImGuiHarness* h = [] {
    auto* made = new ImGuiHarness;
    if (luaL_dostring(made->L, kScript) != LUA_OK) fprintf(stderr, "bench script: %s\n", lua_tostring(made->L, -1));
    return made;
  }();
  return *h;
}

void BM_BindingsWindow(benchmark::State& state) {
  ImGuiHarness& h = harness();
  for (auto _ : state) {
    h.around([&] {
      ImGuiBindRenderCall call(h.L);
      lua_getglobal(h.L, "draw");
      if (lua_pcall(h.L, 0, 0, 0) != LUA_OK) state.SkipWithError(lua_tostring(h.L, -1));
    });
  }
}
BENCHMARK(BM_BindingsWindow)->Unit(benchmark::kMicrosecond);

void BM_CppWindow(benchmark::State& state) {
  ImGuiHarness& h = harness();
  Rows rows;
  for (auto _ : state) {
    h.around([&] {
      ImGuiBindRenderCall call(h.L);  // the same frame around it
      drawInCpp(rows);
    });
  }
}
BENCHMARK(BM_CppWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
