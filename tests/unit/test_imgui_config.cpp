// The module's Dear ImGui configuration: a failed assertion is an error
// line of the module's log and Dear ImGui goes on; obsolete functions are
// there for the bindings, and indices are 32-bit so that a script's window
// may hold more than 65,536 vertices.
#include <gtest/gtest.h>

#include "imgui.h"
#include "test_support.h"

TEST(ImGuiConfig, FailedAssertionIsLoggedAndTheFrameGoesOn) {
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // no imgui.ini in the working folder
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(320, 200);
  unsigned char* pixels;
  int w, h;
  io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  LogCapture log;
  for (int frame = 0; frame < 2; frame++) {  // a new window shows from its second frame
    ImGui::NewFrame();
    ImGui::End();  // no window to end: Dear ImGui asserts
    ImGui::Begin("still drawing");
    ImGui::TextUnformatted("after the assertion");
    ImGui::End();
    ImGui::Render();
  }
  EXPECT_TRUE(log.contains("ImGui assertion failed: ")) << log.all();
  EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
  ImGui::DestroyContext();
}

TEST(ImGuiConfig, IndicesAreThirtyTwoBitAndObsoleteFunctionsStay) {
  EXPECT_EQ(sizeof(ImDrawIdx), 4u);
  // Obsolete in this Dear ImGui, used by the bindings.
  bool (*listBoxHeader)(const char*, int, int) = &ImGui::ListBoxHeader;
  EXPECT_NE(listBoxHeader, nullptr);
}
