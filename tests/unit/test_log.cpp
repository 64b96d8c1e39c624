/*
 * Tests the module's message log: a level threshold decides which messages are kept and is never
 * set below four, while messages at levels zero and four open a dialog and also go, prefixed with
 * the disclaimer, to the log and standard error. Long error text is cut, and the formatted text is
 * written as it is. The last test checks the row layout of the hex dump.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"
#include "test_support.h"

namespace {
// Runs f with standard error sent to a temporary file and returns what was written.
template <typename F>
std::string captureStderr(F f) {
  // Flushing first keeps text already buffered for standard error out of the temporary file.
  fflush(stderr);
  FILE* tmp = tmpfile();
  // The original descriptor is kept so standard error can be put back after f has run.
  int saved = dup(fileno(stderr));
  dup2(fileno(tmp), fileno(stderr));
  f();
  // Flushed again before restoring, so everything f buffered lands in the file and not on the
  // restored stream.
  fflush(stderr);
  dup2(saved, fileno(stderr));
  close(saved);
  std::string out;
  rewind(tmp);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
  fclose(tmp);
  return out;
}
}  // namespace

TEST(MsgLog, ThresholdDecidesWhatIsKept) {
  LogCapture log;
  setMsgLogLevel(10);
  msglog(10, "info %d", 1);
  msglog(99, "detail %d", 2);
  EXPECT_TRUE(log.contains("info 1"));
  EXPECT_FALSE(log.contains("detail 2"));
  setMsgLogLevel(99);
  msglog(99, "detail %d", 3);
  EXPECT_TRUE(log.contains("detail 3"));
  EXPECT_TRUE(recordedDialogs().empty());
}

TEST(MsgLog, ThresholdNeverBelowFour) {
  LogCapture log;
  // Zero is raised to four, so level four still passes and opens one dialog while level five is
  // dropped.
  setMsgLogLevel(0);
  EXPECT_EQ(msg_loglevel, 4);
  msglog(4, "still an error");
  msglog(5, "dropped");
  ASSERT_EQ(recordedDialogs().size(), 1u);
  EXPECT_EQ(recordedDialogs()[0].title, "Zelvvix2Native");
  EXPECT_FALSE(log.contains("dropped"));
}

TEST(MsgLog, ErrorsCarryTheDisclaimerAndOpenTheDialog) {
  LogCapture log;
  std::string err = captureStderr([] { msglog(0, "broken %s", "record"); });
  ASSERT_EQ(recordedDialogs().size(), 1u);
  std::string expected = std::string(Zelvix2Disclaimer) + "broken record";
  EXPECT_EQ(recordedDialogs()[0].text, expected);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], expected);
  EXPECT_EQ(err, expected + "\n");
  // The disclaimer starts with this 24-character heading and somewhere contains InfoUrl.
  EXPECT_EQ(strncmp(Zelvix2Disclaimer, "Error while in Zelvix2.\n", 24), 0);
  EXPECT_NE(std::string(Zelvix2Disclaimer).find(InfoUrl), std::string::npos);
}

TEST(MsgLog, LongErrorIsCutAt8191Characters) {
  LogCapture log;
  std::string big(9000, 'x');
  captureStderr([&] { msglog(4, "%s", big.c_str()); });
  ASSERT_EQ(recordedDialogs().size(), 1u);
  const std::string& text = recordedDialogs()[0].text;
  // 9000 characters plus the disclaimer come out as exactly 8191, and the end is still the
  // message's own characters.
  EXPECT_EQ(text.size(), 8191u);
  EXPECT_EQ(text.compare(0, strlen(Zelvix2Disclaimer), Zelvix2Disclaimer), 0);
  EXPECT_EQ(text.back(), 'x');
}

TEST(MsgLog, FormattedTextIsWrittenLiterallyToStandardError) {
  LogCapture log;
  setMsgLogLevel(10);
  std::string err = captureStderr([] { msglog(10, "value %s", "%s and %d"); });
  // The argument's own %s and %d stay as text, because the formatted message is never used as a
  // format again.
  EXPECT_EQ(err, "value %s and %d\n");
}

TEST(Platform, HexDumpLayout) {
  const char data[] = "ABCDEFGH\x01Z";
  // A row holds an offset, eight bytes in hex and their characters; the last row here holds 0x01
  // and 'Z', printed as 01 5a with a dot for the unprintable byte and no padding.
  char* dump = hexDump(data, 10);
  EXPECT_STREQ(dump,
               "0000 | 41 42 43 44 45 46 47 48  | ABCDEFGH\n"
               "0008 | 01 5a .Z\n");
  free(dump);
}
