// The Lua console window. Everything written to standard output is captured
// line by line and shown; a line typed into the input runs in the state
// chosen from the list of registered states.
#include "GUI/Console.h"

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <utility>

#include "GUI/GUI.h"
#include "LUAObject.h"
#include "StdOutBuffer.h"
#include "VXRLua.h"
#include "ZelvixLua.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

Console::Console() { stdoutbuffer = new StdOutBuffer(); }

Console::~Console() {
  delete stdoutbuffer;
  stdoutbuffer = nullptr;
  ClearHistory();
  Autocomplete.clear();
  curLuaStateName.clear();
}

Console* Console::createInstance() { return getInstance(); }

// The frame draws the console through the hook the console is given
// (GUI_SetConsoleFrame): the console calls into the overlay's core, never the
// other way round.
void Console_RenderFrame() {
  Console* console = Console::getInstance();
  if (console->is_open) console->Render();
}

Console* Console::getInstance() {
  static Console instance;
  static const bool inFrame = (GUI_SetConsoleFrame(Console_RenderFrame), true);
  (void)inFrame;
  return &instance;
}

int Console::CmdEditCallbackStub(ImGuiInputTextCallbackData* data) {
  return static_cast<Console*>(data->UserData)->CmdEditCallback(data);
}

void Console::ClearLog() {
  if (stdoutbuffer) stdoutbuffer->clearLines();
  logView.clear();
  logViewStale = true;
}

void Console::ClearHistory() {
  for (ConsoleHistoryLine& line : History) free(line.ptr);
  History.clear();
}

void Console::AddToHistory(const char* newEntry, int cursorPos) {
  HistoryPos = -1;
  for (int i = History.Size - 1; i >= 0; i--) {
    if (strcmp(History[i].ptr, newEntry) == 0) {
      free(History[i].ptr);
      History.erase(History.begin() + i);
      break;
    }
  }
  History.push_back(ConsoleHistoryLine{strdup(newEntry), cursorPos});
}

LUARef Console::GetUserSelectedLuaStateRef() {
  return LUAObject::getRefByState(static_cast<lua_State*>(curLuaState));
}

bool Console::Execute(char* cmd) {
  LUARef ref = GetUserSelectedLuaStateRef();
  if (ref.busy()) {
    // When the frame runs inside code that holds another state, or the
    // state's holder kept it past the bound on waits (LUAWait).
    std::cout << "Console::Execute: " << curLuaStateName << " is busy on another thread" << std::endl;
    return false;
  }
  LUAObject* obj = ref.getPtr();
  lua_State* L = obj ? obj->getState() : nullptr;
  if (!L) {
    std::cout << "Console::Execute, no lua state found" << std::endl;
    return false;
  }
  VXRLUA_ProtectedRun run(L, 2);
  if (!run.hasRoom()) {
    std::cout << "Console::Execute: stack overflow" << std::endl;
    return true;
  }
  // A copy: the line runs script code, which must find nothing of the
  // caller's or the console's buffers in use.
  const std::string line = cmd ? cmd : ConsoleCmdInputBuf;
  if (!run.load(line.c_str(), strlen(line.c_str()), line.c_str()))
    std::cout << (run.caught() ? "Console::Execute (catch): " : "") << run.error() << std::endl;
  else if (!run.call(0, 0))
    std::cout << (run.caught() ? "Console::Execute (catch): " : "Console::Execute: ") << run.error() << std::endl;
  return true;
}

int Console::CmdEditCallback(ImGuiInputTextCallbackData* data) {
  switch (data->EventFlag) {
    case ImGuiInputTextFlags_CallbackAlways:
      ConsoleCmdInputBufCursorPos = data->CursorPos;
      return 0;
    case ImGuiInputTextFlags_CallbackHistory: {
      const int prev = HistoryPos;
      if (data->EventKey == ImGuiKey_UpArrow) {
        if (HistoryPos == -1)
          HistoryPos = History.Size - 1;
        else if (HistoryPos > 0)
          HistoryPos--;
      } else if (data->EventKey == ImGuiKey_DownArrow) {
        if (HistoryPos != -1 && ++HistoryPos >= History.Size) {
          HistoryPos = -1;
          data->DeleteChars(0, data->BufTextLen);
        }
      }
      if (prev != HistoryPos && HistoryPos >= 0) {
        const ConsoleHistoryLine& line = History[HistoryPos];
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, line.ptr);
        data->CursorPos = std::min(std::max(line.cursorPos, 0), data->BufTextLen);
        if (line.cursorPos < 0) data->CursorPos = data->BufTextLen;
      }
      ConsoleCmdInputBufCursorPos = data->CursorPos;
      return 0;
    }
    case ImGuiInputTextFlags_CallbackCompletion: {
      LUARef ref = GetUserSelectedLuaStateRef();
      ConsoleCompleteAt(*this, ref.isValid() ? ref->getState() : nullptr, data);
      return 0;
    }
    default:
      return 0;
  }
}

void Console::DoAutocompleteSearch(void*, const char*) {}

void Console::Render() {
  ImGui::SetNextWindowSize(ImVec2(520, 600), ImGuiCond_FirstUseEver);
  if (!ImGui::Begin("Console", &is_open)) {
    ImGui::End();
    return;
  }
  if (ImGui::BeginPopupContextItem()) {
    if (ImGui::MenuItem("Close Console")) is_open = false;
    if (ImGui::MenuItem("Clear")) ClearLog();
    ImGui::EndPopup();
  }
  if (ImGui::SmallButton("Clear")) ClearLog();
  ImGui::SameLine();
  ImGuiAddon::SmallCheckbox("Autoscroll", &AutoScroll);
  ImGui::Separator();

  if (stdoutbuffer) {
    const float footer = ImGui::GetStyle().ItemSpacing.y + ImGui::GetFrameHeightWithSpacing();
    ImGui::BeginChild("ScrollingRegion", ImVec2(0, -footer), false, ImGuiWindowFlags_HorizontalScrollbar);
    // Copied under the capture's lock and drawn after it: anything Dear
    // ImGui logs while drawing goes to standard output, which takes that lock.
    const bool changed = stdoutbuffer->hasChanged();
    std::string current;
    {
      std::lock_guard<std::mutex> lock(stdoutbuffer->getLockRef());
      if (changed || logViewStale) logView = stdoutbuffer->getLinesNoLock();
      current = stdoutbuffer->getCurLineNoLock();
    }
    logViewStale = false;
    // Only the lines in view are laid out: the log keeps hundreds.
    ImGuiListClipper clipper;
    clipper.Begin(int(logView.size()) + 1);
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; i++) {
        const std::string& line = size_t(i) < logView.size() ? logView[size_t(i)] : current;
        ImGui::TextUnformatted(line.data(), line.data() + line.size());
      }
    }
    if (AutoScroll && changed) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
  }

  // The registry in address order; names copied under its mutex.
  std::vector<std::pair<lua_State*, std::string>> states;
  {
    std::lock_guard<std::mutex> lock(LUAObject::getAllStatesMutex());
    for (const auto& entry : LUAObject::getAllStates()) states.emplace_back(entry.first, entry.second->getName());
  }
  // A chosen state that is gone is forgotten: another state may get its
  // address later. The list keeps showing its name.
  if (curLuaState) {
    bool present = false;
    for (const auto& s : states) present = present || s.first == curLuaState;
    if (!present) curLuaState = nullptr;
  }
  ImGui::SetNextItemWidth(GUI_Scale(140.0f));
  if (ImGui::BeginCombo("##luastates", curLuaStateName.c_str())) {
    for (const auto& s : states) {
      const bool selected = s.first == curLuaState;
      ImGui::PushID(static_cast<const void*>(s.first));  // names need not be unique
      if (ImGui::Selectable(s.second.c_str(), selected)) {
        curLuaState = s.first;
        curLuaStateName = s.second;
      }
      if (selected) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  ImGui::SetNextItemWidth(-FLT_MIN);
  const ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCompletion |
                                    ImGuiInputTextFlags_CallbackHistory | ImGuiInputTextFlags_CallbackAlways;
  if (ImGui::InputText("##Execute", ConsoleCmdInputBuf, 1023, flags, &CmdEditCallbackStub, this)) {
    AddToHistory(ConsoleCmdInputBuf, ConsoleCmdInputBufCursorPos);
    Execute(nullptr);
    ConsoleCmdInputBuf[0] = 0;
    ConsoleCmdInputBufCursorPos = -1;
    ImGui::SetKeyboardFocusHere(-1);
  }
  ImGui::End();
}
