// The main menu: a one-line window at (100, 0) with a menu bar holding the
// module's own menu (console, UI scale, settings screen, folders, close)
// followed by the menus that scripts add in their pass-2 render calls.
#include "GUI/ZelvixMenu.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "GUI/Console.h"
#include "GUI/GUI.h"
#include "GUI/GUIBridge.h"
#include "LUAObject.h"
#include "Paths.h"
#include "Translation.h"
#include "ZelvixLua.h"
#include "imgui.h"
#include "platform.h"

// Runs a line of Lua in the main module-owned state, holding its lock.
static void runInMainState(const std::string& code) {
  LUARef main(VXRLUA_GetZelvixLuaStateObject());
  if (main.isValid()) main->runString(code);
}

static bool translatedItem(const char* key, bool* selected = nullptr) {
  std::string label = TranslateString(key);
  return selected ? ImGui::MenuItem(label.c_str(), nullptr, selected) : ImGui::MenuItem(label.c_str());
}

static bool translatedMenu(const char* key) { return ImGui::BeginMenu(TranslateString(key).c_str()); }

void ZelvixMenu_Render() {
  if (!show_menu) return;
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::SetNextWindowPos(GUI_Scale(ImVec2(100, 0)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(0, 2 * style.FramePadding.y + ImGui::GetFontSize()));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_MenuBar;
  if (!ImGui::Begin("##ZelvixMainMenu", nullptr, flags)) {
    ImGui::PopStyleVar(2);
    ImGui::End();
    return;
  }
  if (ImGui::BeginMenuBar()) {
    if (ImGui::BeginMenu("Zelvix")) {
      if (Console* console = Console::getInstance()) {
        ImGui::Separator();
        translatedItem("Console", &console->is_open);
      }
      if (translatedMenu("Settings")) {
        // Typed input (ctrl+click) is held to the drag's range as well.
        float scale = GUI_ScaleFactor;
        if (ImGui::DragFloat("UI Scale", &scale, 0.005f, 1.0f, 2.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp))
          GUI_SetScale(std::isfinite(scale) ? scale : 1.0f);
        if (translatedItem("More...")) runInMainState("require(\"zelvix2.ui.modsettings\")._showZelvixSettings()");
        ImGui::EndMenu();
      }
      if (translatedMenu("Directories")) {
        std::string folder;
        if (translatedItem("Game folder") && getGamePath(folder)) platform_openfolder(folder.c_str());
        if (translatedItem("Userdata folder") && getUserPath(folder)) platform_openfolder(folder.c_str());
        ImGui::EndMenu();
      }
      if (translatedItem("Close menu")) show_menu = false;
      ImGui::EndMenu();
    }
    GUIBridge_RenderModMenu();
    ImGui::EndMenuBar();
  }
  ImGui::PopStyleVar(2);
  ImGui::End();
}
