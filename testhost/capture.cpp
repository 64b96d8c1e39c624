// Standard output and standard error go through pipes: a thread copies
// everything to the original descriptors and keeps the text, so a scenario
// can read what the process wrote so far.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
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

// A crash still shows what was written before it.
void onFatalSignal(int sig) {
  if (g_active && g_mutex.try_lock()) {
    drainLocked();
    g_mutex.unlock();
  }
  signal(sig, SIG_DFL);
  raise(sig);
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
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) signal(sig, onFatalSignal);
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
