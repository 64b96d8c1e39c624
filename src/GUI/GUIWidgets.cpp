// Small widgets of the overlay's own windows, drawn with Dear ImGui's
// internals where its public calls fall short.
#include "GUI/GUI.h"
#include "imgui.h"
#include "imgui_internal.h"

namespace ImGuiAddon {

// Zeroes the vertical frame padding only around the Checkbox call, so the box is about one font
// height tall, then restores it so later widgets keep the usual style; returns what Checkbox
// returns.
bool SmallCheckbox(const char* label, bool* v) {
  ImGuiStyle& style = ImGui::GetStyle();
  float saved = style.FramePadding.y;
  style.FramePadding.y = 0.0f;
  bool pressed = ImGui::Checkbox(label, v);
  style.FramePadding.y = saved;
  return pressed;
}

void ToggleButton(const char* str_id, bool* v) {
  ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  float height = ImGui::GetFrameHeight();
  float width = height * 1.55f;
  float radius = height * 0.50f;

  // The invisible button reserves 1.55 frame heights of width and takes the click; the track and
  // knob are then drawn over that space.
  ImGui::InvisibleButton(str_id, ImVec2(width, height));
  if (ImGui::IsItemClicked()) *v = !*v;

  float t = *v ? 1.0f : 0.0f;
  ImGuiContext& g = *GImGui;
  const float kAnimSpeed = 0.08f;
  // While this toggle is the last active item, t follows the time since activation, so with
  // kAnimSpeed 0.08 s, 0.04 s after switching on gives t 0.5.
  if (g.LastActiveId == g.CurrentWindow->GetID(str_id)) {
    float t_anim = ImSaturate(g.LastActiveIdTimer / kAnimSpeed);
    t = *v ? t_anim : 1.0f - t_anim;
  }
  ImU32 col_bg = ImGui::IsItemHovered()
                     ? ImGui::GetColorU32(ImLerp(ImVec4(0.78f, 0.78f, 0.78f, 1.0f), ImVec4(0.64f, 0.83f, 0.34f, 1.0f), t))
                     : ImGui::GetColorU32(ImLerp(ImVec4(0.85f, 0.85f, 0.85f, 1.0f), ImVec4(0.56f, 0.83f, 0.26f, 1.0f), t));
  draw_list->AddRectFilled(p, ImVec2(p.x + width, p.y + height), col_bg, height * 0.5f);
  // The knob centre moves from radius to width minus radius as t goes from 0 to 1, and is 1.5
  // pixels smaller so a rim shows.
  draw_list->AddCircleFilled(ImVec2(p.x + radius + t * (width - radius * 2.0f), p.y + radius), radius - 1.5f,
                             IM_COL32(255, 255, 255, 255));
}

}  // namespace ImGuiAddon
