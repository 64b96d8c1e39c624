// Standard output and standard error go through pipes: a thread copies
// everything to the original descriptors and keeps the text, so a scenario
// can read what the process wrote so far.
//
// A process that dies must still show what it wrote and why it died. A fatal
// signal copies what the pipes hold before the process ends. In a build with
// a sanitizer, the sanitizer keeps its own fatal-signal handlers (they report
// the fault, a stack overflow included), writes its reports straight to the
// original standard error, and copies what the pipes hold before it ends the
// process, which it does without running exit handlers or signal handlers.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>
#include <pthread.h>

#include "host.h"

namespace {

struct Stream {
  int fd = -1;        // 1 or 2
  int original = -1;  // duplicate of the descriptor before the capture
  int readEnd = -1;
  std::string text;
};

std::mutex g_mutex;  // guards both streams' text and the reading of the pipes
Stream g_streams[2];
bool g_active = false;

void writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

// Moves whatever the pipe holds right now to the original descriptor and
// the kept text. Called with g_mutex held.
void pump(Stream& s) {
  char buf[65536];
  for (;;) {
    int pending = 0;
    if (ioctl(s.readEnd, FIONREAD, &pending) != 0 || pending <= 0) return;
    ssize_t n = read(s.readEnd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    writeAll(s.original, buf, size_t(n));
    s.text.append(buf, size_t(n));
  }
}

void* teeThread(void*) {
  pollfd fds[2] = {{g_streams[0].readEnd, POLLIN, 0}, {g_streams[1].readEnd, POLLIN, 0}};
  for (;;) {
    int r = poll(fds, 2, -1);
    if (r < 0 && errno != EINTR) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_active) return nullptr;
    for (Stream& s : g_streams) pump(s);
  }
}

void drainLocked() {
  for (Stream& s : g_streams) pump(s);
}

void flushStdio() {
  fflush(stdout);
  fflush(stderr);
}

// Copies what the pipes hold to the original descriptors before the process
// ends, without keeping it: nothing is allocated, and the stack use is small
// enough for a signal stack. The copying thread may be in the middle of a
// copy; it is waited for a little, then the pipes are read regardless, since
// text out of order is better than text lost.
void forwardBeforeDeath() {
  if (!g_active) return;
  bool locked = false;
  for (int i = 0; i < 200 && !(locked = g_mutex.try_lock()); i++) {
    timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  // stdio's own buffers too, unless another thread is inside stdio
  for (FILE* f : {stdout, stderr}) {
    if (ftrylockfile(f) != 0) continue;
    fflush_unlocked(f);
    funlockfile(f);
  }
  char buf[4096];
  for (Stream& s : g_streams) {
    if (s.readEnd < 0) continue;
    for (;;) {
      ssize_t n = read(s.readEnd, buf, sizeof buf);  // the read end does not block
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      writeAll(s.original, buf, size_t(n));
    }
  }
  if (locked) g_mutex.unlock();
}

void onFatalSignal(int sig) {
  forwardBeforeDeath();
  signal(sig, SIG_DFL);
  raise(sig);
}

// A fatal signal that a sanitizer reports stays with it: every sanitizer
// takes these three unless told otherwise, and any other signal that already
// has a handler is left to it. The requests to end (SIGTERM, SIGINT) end the
// stand-in as any program, whatever its script is doing, an endless loop
// included; one that it was started with ignored stays ignored.
void catchFatalSignals(bool sanitized) {
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTERM, SIGINT}) {
    if (sanitized && (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE)) continue;
    struct sigaction current;
    memset(&current, 0, sizeof current);
    if (sigaction(sig, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
        current.sa_handler == SIG_DFL)
      signal(sig, onFatalSignal);
  }
}

// Whether the user sent the sanitizers' reports to files of their own.
bool reportPathChosen() {
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* options = getenv(name);
    if (options && strstr(options, "log_path=")) return true;
  }
  return false;
}

int collectObjectName(dl_phdr_info* info, size_t, void* names) {
  if (info->dlpi_name && info->dlpi_name[0])
    static_cast<std::vector<std::string>*>(names)->push_back(info->dlpi_name);
  return 0;
}

// Each sanitizer's runtime library (g++ links one per sanitizer) has its own
// report file and death callback: every one that is loaded gets both.
// Returns whether there was one.
bool keepSanitizerReports() {
  using SetReportFd = void (*)(void*);
  using SetDeathCallback = void (*)(void (*)(void));
  std::vector<std::string> names;
  dl_iterate_phdr(collectObjectName, &names);
  const bool redirect = g_streams[1].original >= 0 && !reportPathChosen();
  std::vector<void*> done;
  for (const std::string& name : names) {
    void* object = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!object) continue;
    // Looked up in the object's own scope: its definition comes first.
    void* setReportFd = dlsym(object, "__sanitizer_set_report_fd");
    void* setDeathCallback = dlsym(object, "__sanitizer_set_death_callback");
    if (setDeathCallback && std::find(done.begin(), done.end(), setDeathCallback) == done.end()) {
      done.push_back(setDeathCallback);
      reinterpret_cast<SetDeathCallback>(setDeathCallback)(forwardBeforeDeath);
    }
    if (redirect && setReportFd && std::find(done.begin(), done.end(), setReportFd) == done.end()) {
      done.push_back(setReportFd);
      // A descriptor of its own: a runtime that sets up its reports late
      // closes the one it had, and the copying thread's must stay open.
      int fd = fcntl(g_streams[1].original, F_DUPFD_CLOEXEC, 3);
      if (fd >= 0) reinterpret_cast<SetReportFd>(setReportFd)(reinterpret_cast<void*>(intptr_t(fd)));
    }
    dlclose(object);
  }
  return !done.empty();
}

}  // namespace

void captureStart() {
  flushStdio();
  for (int i = 0; i < 2; i++) {
    Stream& s = g_streams[i];
    s.fd = i + 1;
    int p[2];
    if (pipe(p) != 0) return;
    fcntl(p[0], F_SETFD, FD_CLOEXEC);
    fcntl(p[1], F_SETFD, FD_CLOEXEC);
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    // a big pipe keeps writers from waiting on the copy thread
    fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
    s.original = fcntl(s.fd, F_DUPFD_CLOEXEC, 3);
    s.readEnd = p[0];
    dup2(p[1], s.fd);
    close(p[1]);
  }
  g_active = true;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, teeThread, nullptr) == 0) pthread_detach(thread);
  catchFatalSignals(keepSanitizerReports());
}

void captureDrain() {
  flushStdio();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_active) drainLocked();
}

std::string capturedStdout() {
  captureDrain();
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_streams[0].text;
}

std::string capturedStderr() {
  captureDrain();
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_streams[1].text;
}

void captureStop() {
  flushStdio();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_active) return;
  drainLocked();
  g_active = false;
  for (Stream& s : g_streams) dup2(s.original, s.fd);
}

void hostQuickExit(int code) {
  captureStop();
  _exit(code);
}
