// The overlay's frame against teardowns asked for on other threads: a
// frame and a teardown never run at the same time, whichever starts first.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "GUI/GUI.h"

namespace {

// The host's context getter, as both the frame and the teardown call it
// first: the teardown's call waits here until the frame on the other thread
// has either begun (its own call of the getter) or returned without one.
struct Meeting {
  std::mutex m;
  std::condition_variable cv;
  std::thread::id teardownThread;
  bool teardownInside = false;  // the teardown is in the getter
  bool frameBegan = false;      // the frame called the getter
  bool frameReturned = false;   // GUI_HostUIFrame returned
  bool frameBeganDuringTeardown = false;
} meeting;

GLContextImpl* waitingGetter() {
  std::unique_lock<std::mutex> lock(meeting.m);
  if (std::this_thread::get_id() == meeting.teardownThread) {
    meeting.teardownInside = true;
    meeting.cv.notify_all();
    meeting.cv.wait(lock, [] { return meeting.frameBegan || meeting.frameReturned; });
    meeting.frameBeganDuringTeardown = meeting.frameBegan;
    meeting.teardownInside = false;
  } else {
    meeting.frameBegan = true;
    meeting.cv.notify_all();
  }
  return nullptr;  // no host context: neither goes on
}

TEST(FrameThreads, TeardownFromAnotherThreadNeverRunsInsideAFrame) {
  const int stage = GUI_InitStage;
  GLContextImpl* (*const getter)() = GetOpenGLContext;
  GUI_InitStage = 2;  // set up: the teardown asks for the host's context
  GetOpenGLContext = waitingGetter;

  std::thread other([] {
    {
      std::lock_guard<std::mutex> lock(meeting.m);
      meeting.teardownThread = std::this_thread::get_id();
    }
    GUI_RequestTeardown();
  });
  {
    std::unique_lock<std::mutex> lock(meeting.m);
    meeting.cv.wait(lock, [] { return meeting.teardownInside; });
  }
  // The host's UI frame arrives while the teardown runs on the other thread.
  GUI_HostUIFrame();
  {
    std::lock_guard<std::mutex> lock(meeting.m);
    meeting.frameReturned = true;
    meeting.cv.notify_all();
  }
  other.join();
  EXPECT_FALSE(meeting.frameBeganDuringTeardown) << "a frame began while another thread tore the overlay down";

  // Once the teardown is over, frames run again.
  meeting.frameBegan = false;
  GUI_HostUIFrame();
  EXPECT_TRUE(meeting.frameBegan) << "the next frame ran";

  GetOpenGLContext = getter;
  GUI_InitStage = stage;
}

}  // namespace
