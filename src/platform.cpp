// Log, error dialogs and desktop services; the Linux and the Windows bodies
// sit in the platform sections below.
#include "platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <climits>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

// ---- platform primitives (bodies in the sections at the end) ---------------------------

namespace {
// Shows an error text in a modal dialog.
void showErrorBox(const char* title, const char* text);
// A log line's copy besides the sink: standard error on Linux; nothing on
// Windows, where the game has no console.
void echoLine(const char* text, size_t len);
// Where _log's notes go: standard error on Linux, a dialog on Windows.
void showNote(const char* text, size_t len);
}  // namespace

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

void setMsgLogLevel(int level) { msg_loglevel = level < 4 ? 4 : level; }

const char* GetLibraryPath() { return LibraryPath; }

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
  echoLine(buffer, len);

  if (level <= 4) showErrorBox("Zelvvix2Native", buffer);
}

void _log(const char* format, ...) {
  char buffer[kLogBufferSize];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  showNote(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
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

// ---- platform bodies: Linux ------------------------------------------------------------

#ifndef _WIN32

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
void showErrorBox(const char* title, const char* text) {
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr);
}

void echoLine(const char* text, size_t len) {
  fwrite(text, 1, len, stderr);
  fputc('\n', stderr);
  fflush(stderr);
}

void showNote(const char* text, size_t len) { echoLine(text, len); }
}  // namespace

// ---- loaded objects --------------------------------------------------------------

namespace {
struct SegmentWalk {
  bool (*visit)(const LoadedSegment&, void*);
  void* data;
  bool stopped;
};

int visitObject(struct dl_phdr_info* info, size_t, void* data) {
  auto* walk = static_cast<SegmentWalk*>(data);
  const char* object = info->dlpi_name ? info->dlpi_name : "";
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const LoadedSegment segment{object, info->dlpi_addr + ph.p_vaddr, ph.p_memsz, ph.p_type, ph.p_flags};
    if (walk->visit(segment, walk->data)) {
      walk->stopped = true;
      return 1;
    }
  }
  return 0;
}
}  // namespace

bool forEachLoadedSegment(bool (*visit)(const LoadedSegment& segment, void* data), void* data) {
  SegmentWalk walk{visit, data, false};
  dl_iterate_phdr(visitObject, &walk);
  return walk.stopped;
}

// ---- module pinning -------------------------------------------------------------

namespace {
struct PinSearch {
  uintptr_t probe;
  std::string file;
};

bool findContainingObject(const LoadedSegment& segment, void* data) {
  auto* search = static_cast<PinSearch*>(data);
  if (search->probe <= segment.start || search->probe >= segment.start + segment.size) return false;
  search->file = segment.object;
  return true;
}
}  // namespace

int pinModule() {
  PinSearch search{reinterpret_cast<uintptr_t>(&pinModule), {}};
  if (forEachLoadedSegment(findContainingObject, &search) && !search.file.empty()) {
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

bool platform_isdirectory(const char* path, std::string* message) {
  struct stat st;
  if (stat(path, &st) != 0) {
    *message = std::string(path) + ": " + strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *message = std::string(path) + ": not a folder";
    return false;
  }
  return true;
}

void platform_memorydebugcheck() {}

void Linux_Detach() {
  fputs("Linux_Detach called\n", stderr);
  fflush(stderr);
}

namespace {
struct DetachNotice {
  ~DetachNotice() { Linux_Detach(); }
} detachNotice;
}  // namespace

#else  // _WIN32

#include <windows.h>
#include <shellapi.h>

namespace {
// Frees a heap text from UTF8toNT or NTtoUTF8 on every path.
struct HeapFree_ {
  void operator()(void* p) const { free(p); }
};
template <class T>
using HeapText = std::unique_ptr<T, HeapFree_>;

void showErrorBox(const char* title, const char* text) {
  HeapText<wchar_t> wtitle(UTF8toNT(title, 0));
  HeapText<wchar_t> wtext(UTF8toNT(text, 0));
  MessageBoxW(nullptr, wtext ? wtext.get() : L"?", wtitle ? wtitle.get() : L"?", MB_OK);
}

void echoLine(const char*, size_t) {}

void showNote(const char* text, size_t) { showErrorBox("ZelvixLUA", text); }
}  // namespace

wchar_t* UTF8toNT(const char* text, size_t length) {
  if (!text) return nullptr;
  if (length == 0) length = strlen(text);
  if (length == 0 || length > static_cast<size_t>(INT_MAX)) return nullptr;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), nullptr, 0);
  if (n <= 0) return nullptr;
  auto* out = static_cast<wchar_t*>(malloc((static_cast<size_t>(n) + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), out, n) != n) {
    free(out);
    return nullptr;
  }
  out[n] = 0;
  return out;
}

char* NTtoUTF8(const wchar_t* text, size_t length) {
  if (!text) return nullptr;
  if (length == 0) length = wcslen(text);
  if (length == 0 || length > static_cast<size_t>(INT_MAX)) return nullptr;
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return nullptr;
  auto* out = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
  if (!out) return nullptr;
  if (WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out, n, nullptr, nullptr) != n) {
    free(out);
    return nullptr;
  }
  out[n] = 0;
  return out;
}

namespace {
bool isPathSep(wchar_t c) { return c == L'\\' || c == L'/'; }

// The long form of a path, or the reason it has none (see platform_widepath).
bool widePathOf(const wchar_t* path, bool longForm, std::wstring* out, unsigned long* error) {
  constexpr size_t kShortLimit = 248;  // below this the classic calls take any path
  if (wcsncmp(path, L"\\\\?\\", 4) == 0) {
    *out = path;
  } else {
    DWORD n = GetFullPathNameW(path, 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    if (n != 0) n = GetFullPathNameW(path, n, &full[0], nullptr);
    if (n == 0 || n >= full.size()) {
      if (longForm) {
        *error = n == 0 ? GetLastError() : ERROR_INVALID_NAME;
        return false;
      }
      *out = path;  // the system's own calls say what is wrong with it
      return true;
    }
    full.resize(n);
    if (!longForm && n < kShortLimit) {
      *out = path;
      return true;
    }
    if (n >= 3 && iswalpha(full[0]) && full[1] == L':' && isPathSep(full[2]))
      *out = L"\\\\?\\" + full;
    else if (n > 2 && isPathSep(full[0]) && isPathSep(full[1]) && full[2] != L'?' && full[2] != L'.' &&
             !isPathSep(full[2]))
      *out = L"\\\\?\\UNC\\" + full.substr(2);
    else
      *out = full;  // a device path, as the system made it
  }
  if (out->size() > kLongestSystemPath) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  return true;
}
}  // namespace

wchar_t* platform_widepath(const wchar_t* path, int longForm, unsigned long* error) {
  *error = 0;
  try {
    std::wstring wide;
    if (!widePathOf(path, longForm != 0, &wide, error)) return nullptr;
    auto* out = static_cast<wchar_t*>(malloc((wide.size() + 1) * sizeof(wchar_t)));
    if (!out) {
      *error = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
    memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    return out;
  } catch (const std::bad_alloc&) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
}

// ---- module pinning and file names ---------------------------------------------------

std::wstring platform_modulefilename(void* module, unsigned long* error) {
  // The classic 260-unit buffer cuts long paths: grow until the name fits.
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetModuleFileNameW(static_cast<HMODULE>(module), &name[0], static_cast<DWORD>(name.size()));
    DWORD err = GetLastError();
    if (n == 0) {
      *error = err;
      return std::wstring();
    }
    if (n < name.size() && err != ERROR_INSUFFICIENT_BUFFER) {
      name.resize(n);
      *error = 0;
      return name;
    }
    if (name.size() >= 0x8000 * 2) {  // beyond the longest path the system has
      *error = ERROR_INSUFFICIENT_BUFFER;
      return std::wstring();
    }
    name.resize(name.size() * 2);
  }
}

namespace {
// The folder part of a file name: everything before the last separator.
char* folderOf(const std::wstring& file) {
  size_t sep = file.find_last_of(L"\\/");
  if (sep == std::wstring::npos) return nullptr;
  return NTtoUTF8(file.c_str(), sep);
}
}  // namespace

int pinModule() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                          reinterpret_cast<LPCWSTR>(&msglog), &self)) {
    _log("GetModuleHandle returned %d\n", static_cast<int>(GetLastError()));
    return 1;
  }
  unsigned long err = 0;
  std::wstring file = platform_modulefilename(self, &err);
  if (file.empty()) {
    _log("GetModuleFileNameW returned %d\n", static_cast<int>(err));
  } else {
    free(LibraryPath);
    LibraryPath = folderOf(file);
  }
  msglog(99, "LibraryPath %s\n", LibraryPath ? LibraryPath : "(null)");
  return 0;
}

char* platform_getexecpath() {
  unsigned long err = 0;
  std::wstring file = platform_modulefilename(nullptr, &err);
  char* path = nullptr;
  if (file.empty())
    _log("GetModuleFileNameW returned %d\n", static_cast<int>(err));
  else
    path = folderOf(file);
  msglog(99, "ExecPath %s\n", path ? path : "(null)");
  return path;
}

// ---- desktop opener ------------------------------------------------------------------------

namespace {
// A link the shell may open: it names a scheme of two or more characters
// ("https:", "steam:"; one letter would be a drive), and neither the scheme
// "file:" nor a plain path, which the shell would run when it names a program.
bool isShellLink(const char* text) {
  size_t i = 0;
  while (isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' || text[i] == '-' || text[i] == '.') ++i;
  if (i < 2 || text[i] != ':' || !isalpha(static_cast<unsigned char>(text[0]))) return false;
  return !(i == 4 && _strnicmp(text, "file", 4) == 0);
}

void shellOpen(const wchar_t* target) {
  ShellExecuteW(nullptr, L"open", target, nullptr, nullptr, SW_SHOWNORMAL);
}
}  // namespace

int platform_openlink(const char* url) {
  if (!url || url[0] == '-' || !isShellLink(url)) return 1;
  HeapText<wchar_t> wide(UTF8toNT(url, 0));
  if (wide) shellOpen(wide.get());
  return 1;
}

// Opens an existing folder in the file manager, by its absolute path so that
// the folder checked is the folder opened.
int platform_openfolder(const char* folder) {
  if (!folder || folder[0] == '-') return 1;
  HeapText<wchar_t> wide(UTF8toNT(folder, 0));
  if (!wide) return 1;
  DWORD n = GetFullPathNameW(wide.get(), 0, nullptr, nullptr);
  if (n == 0) return 1;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide.get(), n, &full[0], nullptr);
  if (n == 0 || n >= full.size()) return 1;
  full.resize(n);
  unsigned long refused = 0;
  HeapText<wchar_t> usable(platform_widepath(full.c_str(), false, &refused));
  if (!usable) return 1;
  DWORD attributes = GetFileAttributesW(usable.get());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return 1;
  shellOpen(full.c_str());
  return 1;
}

bool platform_isdirectory(const char* path, std::string* message) {
  HeapText<wchar_t> wide(UTF8toNT(path, 0));
  if (!wide) {
    *message = std::string(path) + ": UTF8toNT failed";
    return false;
  }
  unsigned long refused = 0;
  wide.reset(platform_widepath(wide.get(), false, &refused));
  DWORD attributes = wide ? GetFileAttributesW(wide.get()) : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD err = wide ? GetLastError() : refused;
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   err, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    HeapText<char> utf8(text ? NTtoUTF8(text, 0) : nullptr);
    if (text) LocalFree(text);
    std::string reason = utf8 ? utf8.get() : "error " + std::to_string(err);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
      reason.pop_back();
    *message = std::string(path) + ": " + reason;
    return false;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *message = std::string(path) + ": not a folder";
    return false;
  }
  return true;
}

void Linux_Detach() {}

// ---- check ------------------------------------------------------------------------------------

// The memory-debug check touches the debug log file. It is opened without
// truncating and closed at once, so that a user's file of that name keeps
// its contents.
void platform_memorydebugcheck() {
  HANDLE file = CreateFileW(L"d:\\test\\log.txt", GENERIC_WRITE, FILE_SHARE_WRITE | FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    msglog(4, "hLogFile d:\\test\\log.txt not possible");
  else
    CloseHandle(file);
  msglog(10, "_CrtDumpMemoryLeaks returns false");
}

#endif  // _WIN32
