// Log, error dialogs and desktop services of the Linux build.
#include "platform.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

extern char** environ;

int msg_loglevel = 10;
void (*msglogsink)(char*) = nullptr;

#define ZELVIX_INFO_URL "https://zelvix2.example.org/native"
const char* InfoUrl = ZELVIX_INFO_URL;
const char* Zelvix2Disclaimer =
    "Error while in Zelvix2.\n!!! Please don't post this error to Ostrelle !!!\n"
    "It is very likely the problem will be solved with the next update of Zelvix2\n"
    "You can send a bug report to " ZELVIX_INFO_URL
    "\nIn the mean time, if you game somehow crashes you can remove the tovren_zelvix2_1/bin/ folder and "
    "continue playing.\n\n";

char* LibraryPath = nullptr;

static constexpr size_t kLogBufferSize = 8192;

size_t msglogFormat(char* out, size_t outsize, int level, const char* format, va_list args) {
  if (outsize == 0) return 0;
  size_t used = 0;
  out[0] = 0;
  if (level <= 4) {
    used = strlen(Zelvix2Disclaimer);
    if (used >= outsize) used = outsize - 1;
    memcpy(out, Zelvix2Disclaimer, used);
    out[used] = 0;
  }
  int n = vsnprintf(out + used, outsize - used, format, args);
  if (n < 0) return used;
  size_t total = used + static_cast<size_t>(n);
  return total < outsize ? total : outsize - 1;
}

void msglog(int level, const char* format, ...) {
  if (level > 4 && level > msg_loglevel) return;
  char buffer[kLogBufferSize];
  va_list args;
  va_start(args, format);
  size_t len = msglogFormat(buffer, sizeof buffer, level, format, args);
  va_end(args);

  if (msglogsink) {
    msglogsink(buffer);
    static char newline[] = "\n";
    msglogsink(newline);
  }
  fwrite(buffer, 1, len, stderr);
  fputc('\n', stderr);
  fflush(stderr);

  if (level <= 4) SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Zelvvix2Native", buffer, nullptr);
}

void setMsgLogLevel(int level) { msg_loglevel = level < 4 ? 4 : level; }

void _log(const char* format, ...) {
  char buffer[kLogBufferSize];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1;
  fwrite(buffer, 1, len, stderr);
  fputc('\n', stderr);
  fflush(stderr);
}

// ---- module pinning -------------------------------------------------------------

namespace {
struct PinSearch {
  uintptr_t probe;
  std::string file;
};

int findContainingObject(struct dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<PinSearch*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    uintptr_t start = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
    uintptr_t end = start + info->dlpi_phdr[i].p_memsz;
    if (search->probe > start && search->probe < end) {
      search->file = info->dlpi_name ? info->dlpi_name : "";
      return 1;
    }
  }
  return 0;
}
}  // namespace

int pinModule() {
  PinSearch search{reinterpret_cast<uintptr_t>(&pinModule), {}};
  if (dl_iterate_phdr(findContainingObject, &search) && !search.file.empty()) {
    if (!dlopen(search.file.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE))
      printf("ERROR: %s \n", search.file.c_str());
    std::string dir = search.file;
    size_t slash = dir.find_last_of('/');
    // dirname(): "a/b" -> "a", "/b" -> "/", "b" -> "."
    if (slash == std::string::npos) dir = ".";
    else if (slash == 0) dir = "/";
    else dir.resize(slash);
    free(LibraryPath);
    LibraryPath = strdup(dir.c_str());
  }
  msglog(99, "LibraryPath %s\n", LibraryPath ? LibraryPath : "(null)");
  return 0;
}

const char* GetLibraryPath() { return LibraryPath; }

// ---- desktop opener ------------------------------------------------------------------

namespace {
std::mutex openerLock;
std::vector<pid_t> openerChildren;

// Collects openers that have finished, without waiting for running ones.
void reapOpeners() {
  for (auto it = openerChildren.begin(); it != openerChildren.end();) {
    int status = 0;
    pid_t r = waitpid(*it, &status, WNOHANG);
    if (r == *it || (r < 0 && errno == ECHILD)) it = openerChildren.erase(it);
    else ++it;
  }
}

// Starts the desktop opener on one link without waiting for it. A text the
// opener would read as one of its options is never handed over.
bool startOpener(const char* arg) {
  static const char opener[] = "/usr/bin/xdg-open";
  if (!arg || arg[0] == '-') return false;
  std::lock_guard<std::mutex> guard(openerLock);
  reapOpeners();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener gets standard input, output and error, none of the game's other descriptors.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  char* argv[] = {const_cast<char*>(opener), const_cast<char*>(arg), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, opener, &actions, nullptr, argv, environ) == 0 && pid > 0)
    openerChildren.push_back(pid);
  posix_spawn_file_actions_destroy(&actions);
  return true;
}

// "file://" and the absolute path with every byte outside the unreserved
// characters and '/' percent-encoded, so that '#', '?', '%' and spaces in
// folder names stay part of the path.
std::string fileUrl(const std::string& absolute) {
  static const char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  url.reserve(url.size() + absolute.size() * 3);
  for (unsigned char c : absolute) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}
}  // namespace

int platform_openlink(const char* url) {
  return startOpener(url) ? 1 : 0;
}

// Opens an existing folder by the file URL of its absolute real path; 0 when
// the folder is none or the link cannot be made.
int platform_openfolder(const char* folder) {
  if (!folder || !folder[0]) return 0;
  char* real = realpath(folder, nullptr);
  if (!real) return 0;
  struct stat st;
  bool isFolder = stat(real, &st) == 0 && S_ISDIR(st.st_mode);
  std::string link;
  if (isFolder) {
    try {
      link = fileUrl(real);
    } catch (const std::bad_alloc&) {
      isFolder = false;
    }
  }
  free(real);
  if (!isFolder) return 0;
  return startOpener(link.c_str()) ? 1 : 0;
}

// ---- helpers nothing calls -------------------------------------------------------------

char* hexDump(const void* p, size_t len) {
  const uint8_t* bytes = static_cast<const uint8_t*>(p);
  std::string out;
  char tmp[24];
  for (size_t off = 0; off < len; off += 8) {
    size_t n = len - off < 8 ? len - off : 8;
    snprintf(tmp, sizeof tmp, "%04zx", off);
    out += tmp;
    out += " | ";
    for (size_t i = 0; i < n; ++i) {
      snprintf(tmp, sizeof tmp, "%02x ", bytes[off + i]);
      out += tmp;
    }
    if (n == 8) out += " | ";
    for (size_t i = 0; i < n; ++i) {
      uint8_t c = bytes[off + i];
      out += (c >= 32 && c <= 126) ? static_cast<char>(c) : '.';
    }
    out += "\n";
  }
  return strdup(out.c_str());
}

void Linux_Detach() {
  fputs("Linux_Detach called\n", stderr);
  fflush(stderr);
}

namespace {
struct DetachNotice {
  ~DetachNotice() { Linux_Detach(); }
} detachNotice;
}  // namespace
