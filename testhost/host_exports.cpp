// The functions the stand-in exports in place of the libraries' own: every
// message box and every spawned program the module asks for is recorded,
// answered from the command line and written to standard error as one line.
#include <SDL.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "host.h"

namespace {

// Made once and never destroyed: the module may open a dialog or start a
// program on any thread, also while another thread's exit destroys the
// static objects.
struct Records {
  std::mutex mutex;
  std::vector<RecordedDialog> dialogs;
  std::vector<RecordedSpawn> spawns;
  std::string answer;
  bool haveAnswer = false;
  pid_t nextPid = 424200;
};

Records& records() {
  static auto* r = new Records;  // still there at exit
  return *r;
}

std::string oneLine(const char* s) {
  std::string out;
  for (const char* p = s ? s : ""; *p; p++) {
    if (*p == '\n')
      out += "\\n";
    else
      out += *p;
  }
  return out;
}

void logLine(const std::string& line) {
  fflush(stdout);
  fprintf(stderr, "%s\n", line.c_str());
  fflush(stderr);
}

}  // namespace

void setDialogAnswer(const std::string& answer) {
  Records& r = records();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.answer = answer;
  r.haveAnswer = true;
}

std::vector<RecordedDialog> recordedDialogs() {
  Records& r = records();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.dialogs;
}

std::vector<RecordedSpawn> recordedSpawns() {
  Records& r = records();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.spawns;
}

extern "C" {

// With "--set dialog_throws=std" (or "=other") the first simple dialog throws
// a standard exception (or an int) back into its caller once it is recorded:
// that is how scenarios reach the module's handlers of exceptions.
int SDL_ShowSimpleMessageBox(Uint32 flags, const char* title, const char* message, SDL_Window*) {
  RecordedDialog d;
  d.title = title ? title : "";
  d.text = message ? message : "";
  d.flags = flags;
  d.simple = true;
  bool first;
  {
    Records& r = records();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.dialogs.push_back(d);
    first = std::count_if(r.dialogs.begin(), r.dialogs.end(), [](const RecordedDialog& e) { return e.simple; }) == 1;
  }
  logLine(std::string("dialog: ") + oneLine(title) + ": " + oneLine(message));
  if (const char* kind = first ? hostSetting("dialog_throws") : nullptr) {
    logLine(std::string("testhost: the dialog throws (") + kind + ")");
    if (std::string(kind) == "std") throw std::runtime_error("testhost: the dialog threw");
    throw 7;
  }
  return 0;  // shown and closed
}

int SDL_ShowMessageBox(const SDL_MessageBoxData* data, int* buttonid) {
  if (!data) return -1;
  RecordedDialog d;
  d.title = data->title ? data->title : "";
  d.text = data->message ? data->message : "";
  d.flags = data->flags;
  for (int i = 0; i < data->numbuttons; i++) {
    const SDL_MessageBoxButtonData& b = data->buttons[i];
    d.buttons.push_back(RecordedButton{b.buttonid, b.text ? b.text : "", b.flags});
  }
  if (data->colorScheme) {
    d.hasColors = true;
    for (int i = 0; i < 5; i++) {
      const SDL_MessageBoxColor& c = data->colorScheme->colors[i];
      d.colors[i][0] = c.r;
      d.colors[i][1] = c.g;
      d.colors[i][2] = c.b;
    }
  }
  std::string answer;
  bool haveAnswer;
  {
    Records& r = records();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.dialogs.push_back(d);
    answer = r.answer;
    haveAnswer = r.haveAnswer;
  }
  logLine(std::string("dialog: ") + oneLine(data->title) + ": " + oneLine(data->message));

  std::string choices;
  for (const RecordedButton& b : d.buttons) choices += std::string(" \"") + b.text + "\"";
  if (!haveAnswer) {
    logLine(std::string("testhost: a dialog asks for a button (") + choices.substr(1) +
            ") but the scenario gave no --answer");
    hostQuickExit(2);
  }
  if (answer == "close") {
    if (buttonid) *buttonid = -1;
    return 0;
  }
  // The words the Windows stand-in takes for the unknown-build dialog's
  // buttons name them here too, so that a scenario's cases can be words.
  static const std::pair<const char*, const char*> kWords[] = {
      {"quit", "No, quit!"}, {"continue", "Continue"}, {"website", "Website"}};
  for (const auto& w : kWords)
    if (answer == w.first) answer = w.second;
  for (const RecordedButton& b : d.buttons) {
    if (b.text == answer) {
      if (buttonid) *buttonid = b.id;
      return 0;
    }
  }
  logLine(std::string("testhost: --answer \"") + answer + "\" is none of the dialog's buttons (" + choices.substr(1) + ")");
  hostQuickExit(2);
}

// The caller's pointers are checked although the declaration says non-null.
#pragma GCC diagnostic ignored "-Wnonnull-compare"

// Records the program and its arguments; nothing is run. The file actions
// and attributes are opaque to the caller and are left alone.
int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                 char* const argv[], char* const[]) {
  std::vector<std::string> args;
  for (size_t i = 0; argv && argv[i]; i++) args.push_back(argv[i]);
  std::string line = "spawn:";
  for (const std::string& a : args) line += std::string(" ") + a;
  pid_t fake;
  {
    Records& r = records();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.spawns.push_back(RecordedSpawn{file ? file : "", args});
    fake = r.nextPid++;
  }
  logLine(line);
  if (pid) *pid = fake;
  return 0;
}

}  // extern "C"
