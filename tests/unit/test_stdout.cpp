#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>

#include "StdOutBuffer.h"
#include "VXRLua.h"

namespace {
// A stream buffer without a put area that accepts at most `limit` characters in total.
class LimitedBuf : public std::streambuf {
 public:
  explicit LimitedBuf(std::streamsize limit) : limit(limit) {}
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize take = std::min(n, limit);
    if (take <= 0) return 0;
    limit -= take;
    text.append(s, static_cast<size_t>(take));
    return take;
  }
  int_type overflow(int_type c) override {
    if (limit <= 0) return traits_type::eof();
    --limit;
    text.push_back(traits_type::to_char_type(c));
    return c;
  }
  std::string str() const { return text; }
  std::streamsize limit;
  std::string text;
};

// Puts a fresh buffer behind std::cout for the test, then the capture in front of it.
struct CaptureFixture : ::testing::Test {
  void SetUp() override { original = std::cout.rdbuf(&sink); }
  void TearDown() override { std::cout.rdbuf(original); }
  std::stringbuf sink;
  std::streambuf* original = nullptr;
};
}  // namespace

TEST_F(CaptureFixture, StringWriteSplitsLines) {
  StdOutBuffer capture;
  std::cout.write("a\nb", 3);
  std::lock_guard<std::mutex> guard(capture.getLockRef());
  EXPECT_EQ(capture.getLinesNoLock(), std::vector<std::string>{"a"});
  EXPECT_EQ(capture.getCurLineNoLock(), "b");
  EXPECT_TRUE(capture.hasChanged());
  EXPECT_FALSE(capture.hasChanged());
  EXPECT_EQ(sink.str(), "a\nb");
}

TEST_F(CaptureFixture, The501stLineTrimsTheOldest100) {
  StdOutBuffer capture;
  for (int i = 0; i < 501; ++i) std::cout.write((std::to_string(i) + "\n").c_str(), std::to_string(i).size() + 1);
  auto& lines = capture.getLinesNoLock();
  ASSERT_EQ(lines.size(), 401u);
  EXPECT_EQ(lines.front(), "100");
  EXPECT_EQ(lines.back(), "500");
}

// However a line ends, 700 lines leave the newest of them within the cap:
// the 501st line drops the oldest 100, as does every hundredth after it.
TEST_F(CaptureFixture, EveryLineEndKeepsTheCap) {
  struct Ending {
    const char* what;
    void (*write)(int i);
  };
  const Ending endings[] = {
      {"std::endl", [](int i) { std::cout << i << std::endl; }},
      {"a lone newline character", [](int i) { std::cout << i; std::cout.put('\n'); }},
      {"a string", [](int i) { std::cout << (std::to_string(i) + "\n"); }},
  };
  for (const Ending& ending : endings) {
    sink.str("");
    StdOutBuffer capture;
    for (int i = 0; i < 700; ++i) ending.write(i);
    auto& lines = capture.getLinesNoLock();
    ASSERT_EQ(lines.size(), 500u) << ending.what;
    EXPECT_EQ(lines.front(), "200") << ending.what;
    EXPECT_EQ(lines.back(), "699") << ending.what;
    EXPECT_EQ(capture.getCurLine(), "") << ending.what;
  }
}

TEST_F(CaptureFixture, ClearLinesKeepsTheCurrentLine) {
  StdOutBuffer capture;
  std::cout.write("one\ntwo", 7);
  capture.clearLines();
  EXPECT_TRUE(capture.getLinesNoLock().empty());
  EXPECT_EQ(capture.getCurLine(), "two");
}

TEST(StdOutCapture, OnlyWhatThePreviousBufferAcceptedIsCaptured) {
  LimitedBuf limited(4);
  std::streambuf* original = std::cout.rdbuf(&limited);
  {
    StdOutBuffer capture;
    std::cout.write("ab\ncdef\n", 8);
    std::cout.clear();
    std::cout.put('g');  // refused: nothing left
    std::cout.clear();
    EXPECT_EQ(capture.getLinesNoLock(), std::vector<std::string>{"ab"});
    EXPECT_EQ(capture.getCurLine(), "c");
  }
  std::cout.rdbuf(original);
  EXPECT_EQ(limited.str(), "ab\nc");
}

TEST_F(CaptureFixture, DeletingTheCaptureRestoresTheBuffer) {
  {
    StdOutBuffer capture;
    EXPECT_EQ(std::cout.rdbuf(), &capture);
  }
  EXPECT_EQ(std::cout.rdbuf(), &sink);
  std::cout << "after";
  EXPECT_EQ(sink.str(), "after");
}

namespace {
void sinkLine(const char* text) {
  std::string line = std::string(text) + "\n";
  StdOutHandler::print(&line[0]);
}
void luaPrintLine(const char* text) {
  VXRLUA__luai_writestring(text, strlen(text));
  VXRLUA__luai_writeline();
}
// Points the process's standard output (descriptor 1) at another file.
void redirectStdout(int fd) {
  fflush(stdout);
  ASSERT_GE(dup2(fd, 1), 0);
}
}  // namespace

// Standard output that cannot be written once (a full disk under the log
// file) loses that write alone: once there is room again, the next lines of
// the log sink and of Lua's print arrive.
TEST(StdOutFailure, AFailedWriteLosesOnlyItself) {
  struct Case {
    const char* name;
    bool onFullDisk;
    std::function<void()> fail;
  };
  const Case cases[] = {
      {"log line on a full disk", true, [] { sinkLine("lost"); }},
      {"Lua print on a full disk", true, [] { luaPrintLine("lost"); }},
      {"null log text", false, [] { StdOutHandler::print(nullptr); }},
  };
  const std::string file = ::testing::TempDir() + "stdout_failure.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(full, 0);
    ASSERT_GE(out, 0);
    fflush(stdout);
    int saved = dup(1);
    ASSERT_GE(saved, 0);
    redirectStdout(c.onFullDisk ? full : out);
    c.fail();
    redirectStdout(out);
    luaPrintLine("printed");
    sinkLine("logged");
    fflush(stdout);
    redirectStdout(saved);
    close(saved);
    close(full);
    close(out);
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "printed\nlogged\n");
    std::cout.clear();
  }
  remove(file.c_str());
}
