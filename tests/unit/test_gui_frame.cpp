// The overlay's frame against teardowns asked for on other threads: a
// teardown asked for while a frame runs is done at that frame's end, by the
// thread that ran it.
#include <gtest/gtest.h>

#include <condition_variable>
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

}  // namespace
