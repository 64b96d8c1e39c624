// The log sink writes every kept message to standard output; the capture
// keeps standard output as lines for the console.
#include "StdOutBuffer.h"

#include <iostream>

#include "platform.h"

std::mutex StdOutHandler::bufferLock;

StdOutHandler& StdOutHandler::getInstance() {
  static StdOutHandler instance;
  return instance;
}

StdOutHandler::StdOutHandler() {
  std::lock_guard<std::mutex> guard(bufferLock);
  msglogsink = &StdOutHandler::print;
  std::cout << "Zelvix2Native: stdout.txt logging enabled\n";
}

StdOutHandler::~StdOutHandler() {
  std::lock_guard<std::mutex> guard(bufferLock);
  msglogsink = nullptr;
}

// A write that fails (a full disk under the log file, a closed console)
// loses only its own text: the stream's failed state is cleared before and
// after, so that the next message, and any other writer of standard output,
// is written again once it can be. A null text writes nothing.
void StdOutHandler::print(char* buffer) {
  std::lock_guard<std::mutex> guard(bufferLock);
  std::cout.clear();
  if (buffer) std::cout << buffer;
  std::cout.flush();
  std::cout.clear();
}

void installStdOutHandler() { StdOutHandler::getInstance(); }

// ---- capture ------------------------------------------------------------------------

static constexpr size_t kMaxLines = 500;
static constexpr size_t kTrimLines = 100;

StdOutBuffer::StdOutBuffer() : defout(std::cout.rdbuf()) { std::cout.rdbuf(this); }

StdOutBuffer::~StdOutBuffer() { std::cout.rdbuf(defout); }

// Every way a line ends keeps the cap: past it the oldest lines go.
void StdOutBuffer::completeLine() {
  lines.push_back(std::move(strbuffer));
  strbuffer.clear();
  newLinesPresent.store(true, std::memory_order_release);
  if (lines.size() > kMaxLines) lines.erase(lines.begin(), lines.begin() + kTrimLines);
}

std::streamsize StdOutBuffer::xsputn(const char* s, std::streamsize count) {
  std::lock_guard<std::mutex> guard(bufferLock);
  std::streamsize written = defout ? defout->sputn(s, count) : 0;
  for (std::streamsize i = 0; i < written; ++i) {
    if (s[i] == '\n') {
      completeLine();
    } else {
      strbuffer.push_back(s[i]);
    }
  }
  return written;
}

StdOutBuffer::int_type StdOutBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
  std::lock_guard<std::mutex> guard(bufferLock);
  // Only what the previous buffer accepted is captured.
  if (!defout || traits_type::eq_int_type(defout->sputc(traits_type::to_char_type(c)), traits_type::eof()))
    return traits_type::eof();
  if (traits_type::to_char_type(c) == '\n') completeLine();
  else strbuffer.push_back(traits_type::to_char_type(c));
  return c;
}

int StdOutBuffer::sync() { return defout ? defout->pubsync() : 0; }

std::string StdOutBuffer::getCurLine() {
  std::lock_guard<std::mutex> guard(bufferLock);
  return strbuffer;
}

std::string StdOutBuffer::getCurLineNoLock() { return strbuffer; }

std::vector<std::string>& StdOutBuffer::getLinesNoLock() { return lines; }

std::mutex& StdOutBuffer::getLockRef() { return bufferLock; }

void StdOutBuffer::clearLines() {
  std::lock_guard<std::mutex> guard(bufferLock);
  lines.clear();
}

bool StdOutBuffer::hasChanged() { return newLinesPresent.exchange(false, std::memory_order_acq_rel); }
