// The overlay's frame against teardowns asked for on other threads: a
// teardown asked for while a frame runs is done at that frame's end, by the
// thread that ran it, whether script code (check()) or the host (its
// render-context destructors, its quit) asks for it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "GUI/GUI.h"

namespace {

// The host's context getter, as the frame calls it first: the frame waits
// here, inside itself, until the test lets it go.
struct Meeting {
  std::mutex m;
  std::condition_variable cv;
  bool frameInside = false;  // the frame is in the getter
  bool letGo = false;
  int getterCalls = 0;
} meeting;

void resetMeeting() {
  std::lock_guard<std::mutex> lock(meeting.m);
  meeting.frameInside = false;
  meeting.letGo = false;
  meeting.getterCalls = 0;
}

GLContextImpl* waitingGetter() {
  std::unique_lock<std::mutex> lock(meeting.m);
  ++meeting.getterCalls;
  meeting.frameInside = true;
  meeting.cv.notify_all();
  meeting.cv.wait(lock, [] { return meeting.letGo; });
  meeting.frameInside = false;
  return nullptr;  // no host context: the frame draws nothing
}

TEST(FrameThreads, TeardownFromAnotherThreadNeverRunsInsideAFrame) {
  const int stage = GUI_InitStage;
  GLContextImpl* (*const getter)() = GetOpenGLContext;
  GUI_InitStage = 3;  // running: a teardown takes it back to 2
  GetOpenGLContext = waitingGetter;

  std::thread frame([] { GUI_HostUIFrame(); });
  {
    std::unique_lock<std::mutex> lock(meeting.m);
    meeting.cv.wait(lock, [] { return meeting.frameInside; });
  }
  // A teardown asked for on this thread while the frame runs on the other
  // one is left to the frame's end.
  GUI_RequestTeardown();
  EXPECT_EQ(GUI_InitStage, 3) << "the overlay was torn down inside another thread's frame";
  {
    std::lock_guard<std::mutex> lock(meeting.m);
    meeting.letGo = true;
    meeting.cv.notify_all();
  }
  frame.join();
  EXPECT_EQ(GUI_InitStage, 2) << "the frame's end did the teardown asked for meanwhile";

  // Once it is over, frames run again.
  GUI_InitStage = 3;
  GUI_HostUIFrame();
  EXPECT_EQ(meeting.getterCalls, 2) << "the next frame ran";

  GetOpenGLContext = getter;
  GUI_InitStage = stage;
}

int hostDestructorCalls = 0;
void* hostDestructor(void* object, uint8_t) {
  ++hostDestructorCalls;
  return object;
}
void* hostQuit(void* app, void*) {
  ++hostDestructorCalls;
  return app;
}

TEST(FrameThreads, HostTeardownFromAnotherThreadIsLeftToTheFrame) {
  const int stage = GUI_InitStage;
  GLContextImpl* (*const getter)() = GetOpenGLContext;
  auto* const openGL = OpenGLRenderContext_DestructorOrg;
  auto* const vulkan = VulkanRenderContext_DestructorHookOrg;
  auto* const quit = SDLQuitCallWrapper;
  OpenGLRenderContext_DestructorOrg = hostDestructor;
  VulkanRenderContext_DestructorHookOrg = hostDestructor;
  SDLQuitCallWrapper = hostQuit;
  GetOpenGLContext = waitingGetter;

  int object = 0;
  const struct {
    const char* name;
    std::function<void*()> call;
  } cases[] = {
      {"OpenGL render context destroyed", [&] { return OpenGLRenderContext_DestructorHook(&object, 1); }},
      {"Vulkan render context destroyed", [&] { return VulkanRenderContext_DestructorHook(&object, 1); }},
      {"quit", [&] { return SDLQuitCallWrapper_Hook(&object, nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetMeeting();
    hostDestructorCalls = 0;
    GUI_InitStage = 3;
    std::thread frame([] { GUI_HostUIFrame(); });
    {
      std::unique_lock<std::mutex> lock(meeting.m);
      meeting.cv.wait(lock, [] { return meeting.frameInside; });
    }
    EXPECT_EQ(c.call(), &object) << "the host's own function ran, and its result came back";
    EXPECT_EQ(hostDestructorCalls, 1);
    EXPECT_EQ(GUI_InitStage, 3) << "the overlay was torn down inside another thread's frame";
    {
      std::lock_guard<std::mutex> lock(meeting.m);
      meeting.letGo = true;
      meeting.cv.notify_all();
    }
    frame.join();
    EXPECT_EQ(GUI_InitStage, 2) << "the frame's end did the teardown the host asked for meanwhile";

    // With no frame running, the host's teardown is done at once.
    GUI_InitStage = 3;
    c.call();
    EXPECT_EQ(GUI_InitStage, 2) << "torn down at once";
  }

  OpenGLRenderContext_DestructorOrg = openGL;
  VulkanRenderContext_DestructorHookOrg = vulkan;
  SDLQuitCallWrapper = quit;
  GetOpenGLContext = getter;
  GUI_InitStage = stage;
}

}  // namespace
