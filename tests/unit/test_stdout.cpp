#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "StdOutBuffer.h"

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
