// The log sink on standard output, and the line capture of standard output
// that the console shows.
#pragma once

#include <atomic>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

// StdOutHandler is a process-wide singleton: building it installs print as the log sink, and
// destroying it removes the sink again. StdOutBuffer replaces std::cout's buffer while it lives.
// It passes every character on to the previous buffer and keeps what that buffer accepted as
// completed lines plus the unfinished current line, trimmed at a cap.
class StdOutHandler {
 public:
  static StdOutHandler& getInstance();
  static void print(char* buffer);
  static std::mutex bufferLock;

 private:
  StdOutHandler();
  ~StdOutHandler();
};

void installStdOutHandler();

class StdOutBuffer : public std::streambuf {
 public:
  StdOutBuffer();
  ~StdOutBuffer() override;

  virtual std::string getCurLine();
  virtual std::string getCurLineNoLock();
  // Callers of the NoLock getters hold getLockRef() themselves.
  virtual std::vector<std::string>& getLinesNoLock();
  virtual std::mutex& getLockRef();
  virtual void clearLines();
  virtual bool hasChanged();

 protected:
  int sync() override;
  std::streamsize xsputn(const char* s, std::streamsize count) override;
  int_type overflow(int_type c) override;

 private:
  void completeLine();

  std::streambuf* defout;
  std::string strbuffer;
  std::vector<std::string> lines;
  std::atomic<bool> newLinesPresent{false};
  std::mutex bufferLock;
};
