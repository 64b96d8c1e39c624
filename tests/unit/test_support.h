// Shared fixtures of the unit tests: the log captured through the sink, and
// the error dialogs the module asked for.
#pragma once

#include <string>
#include <vector>

struct RecordedDialog {
  std::string title;
  std::string text;
};

// Every SDL_ShowSimpleMessageBox the code under test asked for.
std::vector<RecordedDialog>& recordedDialogs();

// Captures what msglog hands to the sink while it lives; each message is one
// entry (the sink's separate newline call is folded in).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  const std::vector<std::string>& messages() const;
  bool contains(const std::string& needle) const;
  std::string all() const;

 private:
  void (*previousSink)(char*);
  int previousLevel;
};
