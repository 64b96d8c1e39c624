// The overlay's cost per game frame and per polled event, each against a
// baseline in the same process: a bare Dear ImGui frame that builds the same
// widgets (menu bar, console with 200 log lines), and a bare SDL_PollEvent.
// Both frames run without the OpenGL renderer: its draw calls are the same
// for both and, on a software rasterizer, far outweigh and blur the rest.
// Needs a display (scripts/bench.sh runs it under xvfb-run).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "GUI/Console.h"
#include "GUI/GUI.h"
#include "imgui.h"
#include "imgui_impl_sdl.h"

namespace {

SDL_Window* g_window = nullptr;
GLContextImpl g_ctx{};
RenderContextImplVtable g_vtable{};
RenderContextImpl g_renderer{&g_vtable};

GLContextImpl* getContext() { return &g_ctx; }

// A window, and the overlay running on it as after set-up and a first
// frame (its SDL2 back end started), with the menu shown and the console open.
bool startOverlay() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
  g_window = SDL_CreateWindow("bench", 0, 0, 1024, 720, SDL_WINDOW_HIDDEN);
  if (!g_window) return false;
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  unsigned char* pixels;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  g_ctx.sdlwindow = g_window;
  g_ctx.m_renderer = &g_renderer;
  OpenGLRenderContext_vtable = &g_vtable;
  GetOpenGLContext = &getContext;
  if (!ImGui_ImplSDL2_InitForOpenGL(g_window, nullptr)) return false;
  GUI_InitStage = 3;
  Console* console = Console::getInstance();
  console->is_open = true;
  for (int i = 0; i < 200; i++) std::cout << "log line " << i << " of the console's view\n";
  std::cout.flush();
  GUI_Render();
  GUI_Render();
  return GUI_InitStage == 3;
}

bool ready() {
  static bool ok = startOverlay();
  return ok;
}

void BM_OverlayFrame(benchmark::State& state) {
  if (!ready()) return state.SkipWithError("no window or overlay");
  for (auto _ : state) GUI_Render();
}
BENCHMARK(BM_OverlayFrame)->Unit(benchmark::kMicrosecond);

// The same widgets drawn by plain Dear ImGui calls.
void BM_BareImGuiFrame(benchmark::State& state) {
  if (!ready()) return state.SkipWithError("no window or overlay");
  static std::vector<std::string> lines;
  if (lines.empty())
    for (int i = 0; i < 200; i++) lines.push_back("log line " + std::to_string(i) + " of the console's view");
  static char input[1024] = "";
  static bool autoscroll = true;
  for (auto _ : state) {
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(100, 0));
    ImGui::Begin("##bare menu", nullptr, 0x54F);
    if (ImGui::BeginMenuBar()) {
      ImGui::BeginMenu("Zelvix");
      ImGui::EndMenuBar();
    }
    ImGui::End();
    ImGui::SetNextWindowSize(ImVec2(520, 600), ImGuiCond_FirstUseEver);
    ImGui::Begin("bare console");
    ImGui::SmallButton("Clear");
    ImGui::SameLine();
    ImGui::Checkbox("Autoscroll", &autoscroll);
    ImGui::Separator();
    ImGui::BeginChild("ScrollingRegion", ImVec2(0, -30), false, ImGuiWindowFlags_HorizontalScrollbar);
    ImGuiListClipper clipper;
    clipper.Begin(int(lines.size()));
    while (clipper.Step())
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; i++)
        ImGui::TextUnformatted(lines[i].data(), lines[i].data() + lines[i].size());
    ImGui::EndChild();
    ImGui::SetNextItemWidth(140);
    if (ImGui::BeginCombo("##states", "state")) ImGui::EndCombo();
    ImGui::SameLine();
    ImGui::InputText("##input", input, 1023, 0x1E0 & ~0x1C0);
    ImGui::End();
    ImGui::EndFrame();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
}
BENCHMARK(BM_BareImGuiFrame)->Unit(benchmark::kMicrosecond);

constexpr int kEvents = 64;

void pushEvents() {
  for (int i = 0; i < kEvents; i++) {
    SDL_Event e{};
    e.type = (i & 1) ? SDL_MOUSEMOTION : SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_A;
    SDL_PushEvent(&e);
  }
}

void BM_FilteredPoll(benchmark::State& state) {
  if (!ready()) return state.SkipWithError("no window or overlay");
  SDL_Event e;
  for (auto _ : state) {
    pushEvents();
    while (processEvents(&e)) benchmark::DoNotOptimize(e);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_FilteredPoll);

void BM_BarePoll(benchmark::State& state) {
  if (!ready()) return state.SkipWithError("no window or overlay");
  SDL_Event e;
  for (auto _ : state) {
    pushEvents();
    while (SDL_PollEvent(&e)) benchmark::DoNotOptimize(e);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_BarePoll);

}  // namespace

BENCHMARK_MAIN();
