// Whole files written beside the file they replace, and read (see AsideFile.h).

#include "AsideFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include "platform.h"
#else
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

namespace {

// A different tag at every call: a counter mixed with the clock (the
// process is in the name besides).
unsigned nextTag() {
  static std::atomic<unsigned long long> counter{0};
  unsigned long long x = counter.fetch_add(1) + 0x9e3779b97f4a7c15ull;
  x ^= static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  x ^= x >> 31;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 29;
  return static_cast<unsigned>(x ^ (x >> 32));
}

// Names longer than this in UTF-8 keep their first kCutNameLength bytes and
// a digest of the whole in the temporary's name: the whole name stays far
// below the 255 bytes or units file systems allow (a Windows name counted
// in UTF-8 too, as wine stores it on the Unix side, where it takes up to
// three bytes a unit), and still tells which target it belongs to.
constexpr size_t kKeptNameLength = 120;
constexpr size_t kCutNameLength = 100;

// What follows the target's name in the second form: three fields of a
// dot and eight hex digits, then ".tmp".
constexpr size_t kFieldLength = 9;
constexpr size_t kSuffixLength = 3 * kFieldLength + 4;

// The slots of a target's temporaries that carry a lock: as many writers of
// one name at once as a name needs, few enough that the clean-up of a name
// looks at each.
constexpr unsigned kSlots = 8;
// What follows the target's name in a slot name: ".K.tmp".
constexpr size_t kSlotSuffixLength = 6;

// A 64-bit number folded to the 32 bits a name keeps; never 0, which stands
// for a start that could not be read.
unsigned foldStart(unsigned long long x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  const unsigned folded = static_cast<unsigned>(x ^ (x >> 32));
  return folded == 0 ? 1 : folded;
}

template <class Text>
Text hex8(unsigned value) {
  static const char digits[] = "0123456789abcdef";
  Text out(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = static_cast<typename Text::value_type>(digits[value & 15]);
  return out;
}

template <class Text>
bool readHex8(const Text& text, size_t at, unsigned* out) {
  unsigned value = 0;
  for (size_t i = at; i < at + 8; ++i) {
    const auto c = text[i];
    if (c >= '0' && c <= '9')
      value = value * 16 + static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      value = value * 16 + static_cast<unsigned>(c - 'a' + 10);
    else
      return false;
  }
  *out = value;
  return true;
}

// How many of name's first bytes or units take at most limit bytes in
// UTF-8; a pair of UTF-16 units is never split.
template <class Text>
size_t unitsWithin(const Text& name, size_t limit) {
  if constexpr (sizeof(typename Text::value_type) == 1) {
    return name.size() < limit ? name.size() : limit;
  } else {
    size_t i = 0, bytes = 0;
    while (i < name.size()) {
      const unsigned c = static_cast<unsigned>(name[i]);
      const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() &&
                        static_cast<unsigned>(name[i + 1]) >= 0xDC00 && static_cast<unsigned>(name[i + 1]) <= 0xDFFF;
      const size_t n = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
      if (bytes + n > limit) break;
      bytes += n;
      i += pair ? 2 : 1;
    }
    return i;
  }
}

// The part of a target's name its temporaries carry.
template <class Text>
Text namePart(const Text& name) {
  if (unitsWithin(name, kKeptNameLength) == name.size()) return name;
  unsigned digest = 2166136261u;  // FNV-1a over the bytes or units
  for (auto c : name) digest = (digest ^ static_cast<unsigned>(c)) * 16777619u;
  return name.substr(0, unitsWithin(name, kCutNameLength)) + static_cast<typename Text::value_type>('~') +
         hex8<Text>(digest);
}

template <class Text>
Text withTmp(Text text) {
  for (char c : std::string(".tmp")) text += static_cast<typename Text::value_type>(c);
  return text;
}

// The leaf name of a temporary of the target named name, written by the
// process pid that started at start (the second form).
template <class Text>
Text leafFor(const Text& name, unsigned pid, unsigned start) {
  const Text dot(1, '.');
  Text out(1, '.');
  out += static_cast<typename Text::value_type>('~');
  out += namePart(name) + dot + hex8<Text>(pid) + dot + hex8<Text>(start) + dot + hex8<Text>(nextTag());
  return withTmp(out);
}

// The slot name of the target named name.
template <class Text>
Text slotLeaf(const Text& name, unsigned slot) {
  Text out(1, '.');
  out += static_cast<typename Text::value_type>('~');
  out += namePart(name);
  out += static_cast<typename Text::value_type>('.');
  out += static_cast<typename Text::value_type>('0' + slot);
  return withTmp(out);
}

// Whether name is a temporary's, of either form.
template <class Text>
bool parseLeaf(const Text& name) {
  const size_t n = name.size();
  if (n < 2 + 1 + kSlotSuffixLength || name[0] != '.' || name[1] != '~') return false;
  if (name[n - 4] != '.' || name[n - 3] != 't' || name[n - 2] != 'm' || name[n - 1] != 'p') return false;
  if (name[n - 6] == '.' && name[n - 5] >= '0' && name[n - 5] < static_cast<int>('0' + kSlots)) return true;
  if (n < 2 + 1 + kSuffixLength) return false;
  unsigned field = 0;
  for (size_t i = 0; i < 3; ++i) {
    const size_t at = n - kSuffixLength + i * kFieldLength;
    if (name[at] != '.' || !readHex8(name, at + 1, &field)) return false;
  }
  return true;
}

// The process's own number and start, as its temporaries carry them.
void ownWriter(unsigned* pid, unsigned* start);

}  // namespace

bool isAsideName(const AsidePath& name) { return parseLeaf<AsidePath>(name); }

// Pure, so that it can be checked on any system.
const char* fsErrorTextOfSystemCode(unsigned long code) {
  // Windows error codes and the words Linux uses for the same refusal.
  static const struct {
    unsigned long code;
    const char* text;
  } table[] = {
      {2, "No such file or directory"},       // ERROR_FILE_NOT_FOUND
      {3, "No such file or directory"},       // ERROR_PATH_NOT_FOUND
      {5, "Permission denied"},               // ERROR_ACCESS_DENIED
      {6, "Bad file descriptor"},             // ERROR_INVALID_HANDLE
      {8, "Cannot allocate memory"},          // ERROR_NOT_ENOUGH_MEMORY
      {14, "Cannot allocate memory"},         // ERROR_OUTOFMEMORY
      {15, "No such file or directory"},      // ERROR_INVALID_DRIVE
      {16, "Device or resource busy"},        // ERROR_CURRENT_DIRECTORY
      {17, "Invalid cross-device link"},      // ERROR_NOT_SAME_DEVICE
      {19, "Read-only file system"},          // ERROR_WRITE_PROTECT
      {32, "Device or resource busy"},        // ERROR_SHARING_VIOLATION
      {33, "Device or resource busy"},        // ERROR_LOCK_VIOLATION
      {39, "No space left on device"},        // ERROR_HANDLE_DISK_FULL
      {50, "Operation not supported"},        // ERROR_NOT_SUPPORTED
      {53, "No such file or directory"},      // ERROR_BAD_NETPATH
      {67, "No such file or directory"},      // ERROR_BAD_NET_NAME
      {80, "File exists"},                    // ERROR_FILE_EXISTS
      {87, "Invalid argument"},               // ERROR_INVALID_PARAMETER
      {112, "No space left on device"},       // ERROR_DISK_FULL
      {123, "Invalid argument"},              // ERROR_INVALID_NAME
      {145, "Directory not empty"},           // ERROR_DIR_NOT_EMPTY
      {161, "No such file or directory"},     // ERROR_BAD_PATHNAME
      {170, "Device or resource busy"},       // ERROR_BUSY
      {183, "File exists"},                   // ERROR_ALREADY_EXISTS
      {206, "File name too long"},            // ERROR_FILENAME_EXCED_RANGE
      {267, "Not a directory"},               // ERROR_DIRECTORY
      {1314, "Operation not permitted"},      // ERROR_PRIVILEGE_NOT_HELD
      {1921, "Too many levels of symbolic links"},  // ERROR_CANT_RESOLVE_FILENAME
  };
  for (const auto& entry : table)
    if (entry.code == code) return entry.text;
  return nullptr;
}

#if defined(_WIN32)

namespace {

thread_local unsigned long lastSystemCode = 0;

}  // namespace

unsigned long asideLastSystemCode() { return lastSystemCode; }

std::string asideSystemText(unsigned long code) {
  lastSystemCode = code;
  if (const char* text = fsErrorTextOfSystemCode(code)) return text;
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string out = "error " + std::to_string(code);
  if (text) {
    char* utf8 = NTtoUTF8(text, 0);
    LocalFree(text);
    if (utf8) out = utf8;
    free(utf8);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out;
}

namespace {

AsideResult lastErrorText() { return asideSystemText(GetLastError()); }

}  // namespace

namespace {

unsigned startOfProcess(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return foldStart((static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
}

void ownWriter(unsigned* pid, unsigned* start) {
  static const unsigned ownStart = startOfProcess(GetCurrentProcess());
  *pid = GetCurrentProcessId();
  *start = ownStart;
}

}  // namespace

AsidePath asideNameFor(const AsidePath& target) {
  const size_t sep = target.find_last_of(L"\\/");
  AsidePath dir = sep == AsidePath::npos ? AsidePath() : target.substr(0, sep + 1);
  AsidePath name = sep == AsidePath::npos ? target : target.substr(sep + 1);
  unsigned pid = 0, start = 0;
  ownWriter(&pid, &start);
  return dir + leafFor(name, pid, start);
}

void clearAsideLeftovers(const AsidePath& dir, const AsidePath& targetName) {
  const AsidePath prefix = dir.empty() || dir.back() == L'\\' || dir.back() == L'/' ? dir : dir + L"\\";
  for (unsigned slot = 0; slot < kSlots; ++slot) {
    // Opened for deletion and shared with no one: refused while its writer
    // holds it (a handle that shares no deletion), and while another
    // clean-up does. A folder is not opened without backup semantics, a
    // link is opened itself.
    const HANDLE h = CreateFileW((prefix + slotLeaf(targetName, slot)).c_str(),
                                 DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))) {
      if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic;
        memset(&basic, 0, sizeof basic);
        const DWORD writable = info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY;
        basic.FileAttributes = writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
      }
      FILE_DISPOSITION_INFO disposition;
      disposition.DeleteFile = TRUE;
      SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
    }
    CloseHandle(h);
  }
}

bool isAsideInUse(const AsidePath& path) {
  const size_t sep = path.find_last_of(L"\\/");
  if (!isAsideName(sep == AsidePath::npos ? path : path.substr(sep + 1))) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return false;
  const HANDLE h = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

AsideLock& AsideLock::operator=(AsideLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

void AsideLock::release() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

AsideFile::~AsideFile() { discard(); }

AsideResult AsideFile::open(const AsidePath& target, int /*createMode*/) {
  discard();
  target_ = target;
  const size_t sep = target.find_last_of(L"\\/");
  const AsidePath dir = sep == AsidePath::npos ? AsidePath() : target.substr(0, sep + 1);
  const AsidePath name = sep == AsidePath::npos ? target : target.substr(sep + 1);
  // The handle is the lock: it shares no deletion, so no clean-up can open
  // the file to remove it while it is held; it renames the file itself.
  for (unsigned slot = 0; hold_ == held && slot < kSlots; ++slot) {
    AsidePath temp = dir + slotLeaf(name, slot);
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = h;
      temp_ = std::move(temp);
      live_ = true;
      return std::nullopt;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED &&
        code != ERROR_SHARING_VIOLATION)
      return asideSystemText(code);
  }
  for (int attempt = 0; attempt < 64; ++attempt) {
    AsidePath temp = asideNameFor(target);
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = h;
      temp_ = temp;
      live_ = true;
      return std::nullopt;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return asideSystemText(code);
  }
  return asideSystemText(ERROR_FILE_EXISTS);
}

AsideResult AsideFile::write(const void* data, size_t size) {
  if (handle_ == nullptr || finished_) return asideSystemText(ERROR_INVALID_HANDLE);
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), at, chunk, &written, nullptr)) return lastErrorText();
    if (written == 0) return asideSystemText(ERROR_DISK_FULL);
    at += written;
    size -= written;
  }
  return std::nullopt;
}

AsideResult AsideFile::finish(const AsideFinish& how) {
  if (handle_ == nullptr || finished_) return asideSystemText(ERROR_INVALID_HANDLE);
  HANDLE h = static_cast<HANDLE>(handle_);
  if (how.hasLastWrite) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(how.lastWrite);
    ft.dwHighDateTime = static_cast<DWORD>(how.lastWrite >> 32);
    if (!SetFileTime(h, nullptr, nullptr, &ft)) return lastErrorText();
  }
  if (how.flush && !FlushFileBuffers(h)) return lastErrorText();
  if (how.attributes != 0 && how.attributes != FILE_ATTRIBUTE_NORMAL) {
    FILE_BASIC_INFO basic;
    memset(&basic, 0, sizeof basic);
    basic.FileAttributes = how.attributes;
    if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) return lastErrorText();
  }
  finished_ = true;
  return std::nullopt;
}

AsideResult AsideFile::replaceTarget() {
  if (!live_ || handle_ == nullptr || !finished_) return asideSystemText(ERROR_INVALID_HANDLE);
  HANDLE h = static_cast<HANDLE>(handle_);
  // Renamed through its own handle, the lock held throughout; flushed after,
  // as a rename written through.
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + (target_.size() + 1) * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target_.size() * sizeof(wchar_t));
  memcpy(rename->FileName, target_.c_str(), (target_.size() + 1) * sizeof(wchar_t));
  if (!SetFileInformationByHandle(h, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) return lastErrorText();
  live_ = false;
  FlushFileBuffers(h);
  CloseHandle(h);
  handle_ = nullptr;
  return std::nullopt;
}

AsidePath AsideFile::keep(AsideLock* lock) {
  live_ = false;
  if (lock) {
    lock->release();
    lock->handle_ = handle_;
  } else if (handle_ != nullptr) {
    CloseHandle(static_cast<HANDLE>(handle_));
  }
  handle_ = nullptr;
  return temp_;
}

void AsideFile::discard() {
  if (handle_ != nullptr) {
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
  }
  if (live_) {
    SetFileAttributesW(temp_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(temp_.c_str());
    live_ = false;
  }
  finished_ = false;
}

AsideResult flushFolder(const AsidePath& /*dir*/) { return std::nullopt; }

// Each file flushes itself; the renames that put files in place are written through.
AsideFlush::~AsideFlush() = default;
bool AsideFlush::fileFlushesItself(const AsidePath& /*dir*/) { return true; }
AsideResult AsideFlush::flushData() { return std::nullopt; }
void AsideFlush::named(const AsidePath& /*dir*/) {}
AsideResult AsideFlush::flushNames() { return std::nullopt; }

AsideResult replaceFileContents(const char* utf8Path, const void* data, size_t size) {
  wchar_t* wide = UTF8toNT(utf8Path, 0);
  if (!wide) return std::string("UTF8toNT failed");
  unsigned long code = 0;
  wchar_t* full = platform_widepath(wide, true, &code);
  free(wide);
  if (!full) return asideSystemText(code);
  const std::wstring path(full);
  free(full);
  // A folder there is refused in the words a rename on Linux uses; the
  // system's own rename would only say "access denied".
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::string("Is a directory");
  AsideFile file;
  if (AsideResult r = file.open(path)) return r;
  if (AsideResult r = file.write(data, size)) return r;
  if (AsideResult r = file.finish(AsideFinish())) return r;
  if (AsideResult r = file.replaceTarget()) return r;
  const size_t sep = path.find_last_of(L"\\/");
  if (sep != std::wstring::npos) clearAsideLeftovers(path.substr(0, sep + 1), path.substr(sep + 1));
  return std::nullopt;
}

bool readWholeFile(const char* path, size_t maxSize, std::string* out, std::string* why) {
  wchar_t* wide = UTF8toNT(path, 0);
  if (!wide) {
    *why = *path ? "not a UTF-8 name" : "No such file or directory";
    return false;
  }
  unsigned long code = 0;
  wchar_t* usable = platform_widepath(wide, false, &code);
  free(wide);
  if (!usable) {
    *why = asideSystemText(code);
    return false;
  }
  const std::wstring name(usable);
  free(usable);
  DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *why = "Is a directory";
    return false;
  }
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *why = asideSystemText(GetLastError());
    return false;
  }
  LARGE_INTEGER size;
  why->clear();
  if (GetFileType(h) != FILE_TYPE_DISK) *why = "not a regular file";
  else if (!GetFileSizeEx(h, &size)) *why = asideSystemText(GetLastError());
  else if (static_cast<unsigned long long>(size.QuadPart) > maxSize) *why = "File too large";
  if (why->empty()) {
    try {
      out->resize(static_cast<size_t>(size.QuadPart));
    } catch (const std::bad_alloc&) {
      *why = "Cannot allocate memory";
    }
  }
  size_t got = 0;
  while (why->empty() && got < out->size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(out->size() - got, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(h, &(*out)[got], chunk, &n, nullptr)) *why = asideSystemText(GetLastError());
    else if (n == 0) break;
    got += n;
  }
  CloseHandle(h);
  if (!why->empty()) return false;
  out->resize(got);
  return true;
}

#else  // Linux

namespace {

AsideResult errnoText(int errnum) {
  char buf[256];
  buf[0] = '\0';
  // Either strerror_r: the GNU one returns its text, the POSIX one fills buf.
  auto pick = [&](auto rc) -> std::string {
    if constexpr (std::is_same_v<decltype(rc), int>)
      return rc == 0 ? std::string(buf) : std::string("Unknown error");
    else
      return std::string(rc);
  };
  return pick(strerror_r(errnum, buf, sizeof buf));
}

// The start of process pid (its start time since boot), folded; 0 when it
// cannot be read.
unsigned startOfProcess(long pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  // The command's name may hold anything: the fields follow its last ')'.
  // The start time is the 22nd field, the 20th after the name.
  char* at = strrchr(buf, ')');
  for (int field = 0; at != nullptr && field < 20; ++field) at = strchr(at + 1, ' ');
  if (at == nullptr) return 0;
  return foldStart(strtoull(at + 1, nullptr, 10));
}

void ownWriter(unsigned* pid, unsigned* start) {
  // Read again in a child after fork: it is another writer.
  static std::atomic<unsigned long long> own{0};
  const unsigned self = static_cast<unsigned>(getpid());
  unsigned long long known = own.load();
  if ((known >> 32) != self) {
    known = (static_cast<unsigned long long>(self) << 32) | startOfProcess(static_cast<long>(self));
    own.store(known);
  }
  *pid = self;
  *start = static_cast<unsigned>(known);
}

// Takes the lock a writer holds on its temporary (type F_WRLCK) or the one
// by which the clean-up tests it (F_RDLCK: the file may be read-only),
// without waiting: 0, or why not (EAGAIN: another holds it).
int lockWhole(int fd, short type) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

// Whether a regular file named name in the folder open as dir is one the
// clean-up may look into (it is not opened otherwise: opening a device or a
// pipe has effects of its own), and then open for reading, else -1.
int openRegular(int dir, const char* name, struct stat* st) {
  if (fstatat(dir, name, st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st->st_mode)) return -1;
  const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat opened;
  if (fd >= 0 && (fstat(fd, &opened) != 0 || opened.st_dev != st->st_dev || opened.st_ino != st->st_ino)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A path's folder (to open) and last name.
void splitPath(const std::string& path, std::string* dir, std::string* name) {
  const size_t sep = path.rfind('/');
  *dir = sep == std::string::npos ? "." : sep == 0 ? "/" : path.substr(0, sep);
  *name = sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string leafFor(const std::string& name) {
  unsigned pid = 0, start = 0;
  ownWriter(&pid, &start);
  return leafFor(name, pid, start);
}

}  // namespace

AsidePath asideNameFor(const AsidePath& target) {
  const size_t sep = target.rfind('/');
  AsidePath dir = sep == AsidePath::npos ? AsidePath() : target.substr(0, sep + 1);
  AsidePath name = sep == AsidePath::npos ? target : target.substr(sep + 1);
  return dir + leafFor(name);
}

void clearAsideLeftovers(const AsidePath& dir, const AsidePath& targetName) {
  // Reached through the open folder: a leftover whose path is too long is removed too.
  const int at = ::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return;
  for (unsigned slot = 0; slot < kSlots; ++slot) {
    const std::string name = slotLeaf(targetName, slot);
    struct stat st, named;
    const int fd = openRegular(at, name.c_str(), &st);
    if (fd < 0) continue;
    // Its writer has ended once its lock can be had. The exclusive flock
    // keeps a second clean-up off the same file, so that the name checked
    // below still names it when it is removed (where flock is not to be
    // had, the writer's lock alone stands).
    if (lockWhole(fd, F_RDLCK) == 0 && (flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) &&
        fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
        named.st_ino == st.st_ino)
      unlinkat(at, name.c_str(), 0);
    ::close(fd);
  }
  ::close(at);
}

bool isAsideInUse(const AsidePath& path) {
  const size_t sep = path.rfind('/');
  if (!isAsideName(sep == AsidePath::npos ? path : path.substr(sep + 1))) return false;
  struct stat st;
  const int fd = openRegular(AT_FDCWD, path.c_str(), &st);
  if (fd < 0) return false;
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

AsideLock& AsideLock::operator=(AsideLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void AsideLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

AsideResult replaceWithLink(const std::string& text, const AsidePath& target) {
  std::string dirPath, name;
  splitPath(target, &dirPath, &name);
  const int dir = ::open(dirPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errnoText(errno);
  std::string temp;
  int err = EEXIST;
  for (int attempt = 0; attempt < 64 && err == EEXIST; ++attempt) {
    temp = leafFor(name);
    err = symlinkat(text.c_str(), dir, temp.c_str()) == 0 ? 0 : errno;
  }
  if (err == 0 && renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    err = errno;
    unlinkat(dir, temp.c_str(), 0);
  }
  ::close(dir);
  if (err != 0) return errnoText(err);
  return std::nullopt;
}

AsideFile::~AsideFile() { discard(); }

AsideResult AsideFile::open(const AsidePath& target, int createMode) {
  discard();
  target_ = target;
  std::string dirPath;
  splitPath(target, &dirPath, &targetName_);
  dir_ = ::open(dirPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) return errnoText(errno);
  const std::string prefix = target.substr(0, target.size() - targetName_.size());
  // A slot: made, then locked before anything is written. A clean-up that
  // found the new file unlocked in between holds it or has removed it: the
  // next slot is taken then.
  for (unsigned slot = 0; hold_ == held && slot < kSlots; ++slot) {
    std::string temp = slotLeaf(targetName_, slot);
    const int fd = ::openat(dir_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(createMode));
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errnoText(errno);
    }
    const int refused = lockWhole(fd, F_WRLCK);
    struct stat st;
    if (refused == 0 && fstat(fd, &st) == 0 && st.st_nlink > 0) {
      fd_ = fd;
      tempName_ = std::move(temp);
      temp_ = prefix + tempName_;
      live_ = true;
      return std::nullopt;
    }
    ::close(fd);
    if (refused != 0 && refused != EAGAIN && refused != EACCES) {
      // A file system without locks: nothing could prove this writer ended,
      // so the file takes a name no clean-up removes.
      unlinkat(dir_, temp.c_str(), 0);
      break;
    }
  }
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string temp = leafFor(targetName_);
    int fd = ::openat(dir_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(createMode));
    if (fd >= 0) {
      fd_ = fd;
      tempName_ = temp;
      temp_ = prefix + temp;
      live_ = true;
      return std::nullopt;
    }
    if (errno != EEXIST) return errnoText(errno);
  }
  return errnoText(EEXIST);
}

AsideResult AsideFile::write(const void* data, size_t size) {
  if (fd_ < 0 || finished_) return errnoText(EBADF);
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, at, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoText(errno);
    }
    if (n == 0) return errnoText(ENOSPC);
    at += n;
    size -= static_cast<size_t>(n);
  }
  return std::nullopt;
}

AsideResult AsideFile::finish(const AsideFinish& how) {
  if (fd_ < 0 || finished_) return errnoText(EBADF);
  int mode = how.mode;
  struct stat st;
  if (mode < 0 && fstatat(dir_, targetName_.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode))
    mode = static_cast<int>(st.st_mode);
  if (mode >= 0 && fchmod(fd_, static_cast<mode_t>(mode) & 07777) != 0) return errnoText(errno);
  if (how.flush && fsync(fd_) != 0) return errnoText(errno);
  finished_ = true;
  return std::nullopt;
}

AsideResult AsideFile::replaceTarget() {
  if (!live_ || !finished_) return errnoText(EBADF);
  if (renameat(dir_, tempName_.c_str(), dir_, targetName_.c_str()) != 0) return errnoText(errno);
  live_ = false;
  ::close(fd_);  // the lock lies on what is the target now
  fd_ = -1;
  return std::nullopt;
}

AsidePath AsideFile::keep(AsideLock* lock) {
  live_ = false;
  if (lock) {
    lock->release();
    lock->fd_ = fd_;
  } else if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = -1;
  return temp_;
}

void AsideFile::discard() {
  // Removed while its lock is held: no clean-up takes it for a leftover.
  if (live_) {
    unlinkat(dir_, tempName_.c_str(), 0);
    live_ = false;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (dir_ >= 0) {
    ::close(dir_);
    dir_ = -1;
  }
  finished_ = false;
}

AsideResult flushFolder(const AsidePath& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder the player may list but not read cannot be opened to be flushed.
  if (fd < 0) return errno == EACCES ? std::nullopt : errnoText(errno);
  AsideResult failed;
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) failed = errnoText(errno);
  ::close(fd);
  return failed;
}

namespace {

// Whether the kernel's flush of a whole file system reports the failure of
// any write it made (from Linux 5.8 on; earlier it always succeeded).
bool wholeFlushReports() {
  static const bool reports = [] {
    struct utsname u;
    int major = 0, minor = 0;
    return uname(&u) == 0 && sscanf(u.release, "%d.%d", &major, &minor) == 2 &&
           (major > 5 || (major == 5 && minor >= 8));
  }();
  return reports;
}

// Whether the file system's own flush writes every file's data: local file
// systems on a device (and tmpfs, which has nothing to write). A file system
// in user space, on the network or layered over another passes its flush on,
// if at all, in ways of its own: there each file is flushed itself.
bool flushesWhole(int fd) {
  struct statfs st;
  if (fstatfs(fd, &st) != 0) return false;
  switch (static_cast<unsigned long>(st.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

AsideFlush::~AsideFlush() {
  for (const FileSystem& system : systems_)
    if (system.fd >= 0) ::close(system.fd);
}

size_t AsideFlush::systemOf(const AsidePath& dir) {
  struct stat st;
  if (stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return kUnknown;
  const auto device = static_cast<unsigned long long>(st.st_dev);
  for (size_t i = 0; i < systems_.size(); ++i)
    if (systems_[i].device == device) return i;
  FileSystem system;
  system.device = device;
  if (wholeFlushReports()) {
    // Open before anything is written there: its flush reports the failures since.
    system.fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (system.fd >= 0 && !flushesWhole(system.fd)) {
      ::close(system.fd);
      system.fd = -1;
    }
  }
  systems_.push_back(system);
  return systems_.size() - 1;
}

bool AsideFlush::fileFlushesItself(const AsidePath& dir) {
  const size_t at = systemOf(dir);
  if (at == kUnknown) return true;
  FileSystem& system = systems_[at];
  if (system.fd < 0 || !system.firstFileSeen) {
    system.firstFileSeen = true;
    return true;
  }
  system.dataWaits = true;
  return false;
}

AsideResult AsideFlush::flushData() {
  AsideResult failed;
  for (FileSystem& system : systems_) {
    if (!system.dataWaits) continue;
    system.dataWaits = false;
    if (syncfs(system.fd) != 0 && !failed) failed = errnoText(errno);
  }
  return failed;
}

void AsideFlush::named(const AsidePath& dir) {
  if (folders_.count(dir) == 0) folders_.emplace(dir, systemOf(dir));
}

AsideResult AsideFlush::flushNames() {
  // A file system flushed whole where more than one of its folders waits.
  std::vector<size_t> waiting(systems_.size(), 0);
  for (const auto& folder : folders_)
    if (folder.second != kUnknown && systems_[folder.second].fd >= 0) ++waiting[folder.second];
  AsideResult failed;
  for (const auto& folder : folders_) {
    if (folder.second != kUnknown && waiting[folder.second] > 1) continue;
    if (AsideResult r = flushFolder(folder.first); r && !failed) failed = r;
  }
  for (size_t i = 0; i < systems_.size(); ++i)
    if (waiting[i] > 1 && syncfs(systems_[i].fd) != 0 && !failed) failed = errnoText(errno);
  folders_.clear();
  return failed;
}

AsideResult replaceFileContents(const char* utf8Path, const void* data, size_t size) {
  // A link stays a link: the file it names takes the content.
  std::string target = utf8Path;
  struct stat st;
  if (lstat(utf8Path, &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(utf8Path, nullptr)) {
      target = real;
      free(real);
    }
  }
  AsideFile file;
  if (AsideResult r = file.open(target)) return r;
  if (AsideResult r = file.write(data, size)) return r;
  if (AsideResult r = file.finish(AsideFinish())) return r;
  // The content is on the disk before it takes the name: a power cut finds
  // the old file or the new one, whole, without a flush of the folder.
  if (AsideResult r = file.replaceTarget()) return r;
  std::string dir, name;
  splitPath(target, &dir, &name);
  clearAsideLeftovers(dir, name);
  return std::nullopt;
}

bool readWholeFile(const char* path, size_t maxSize, std::string* out, std::string* why) {
  // Without blocking: opening a pipe for reading would wait for a writer.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *why = strerror(errno);
    return false;
  }
  struct stat st;
  why->clear();
  if (fstat(fd, &st) != 0) *why = strerror(errno);
  else if (S_ISDIR(st.st_mode)) *why = strerror(EISDIR);
  else if (!S_ISREG(st.st_mode)) *why = "not a regular file";
  else if (static_cast<unsigned long long>(st.st_size) > maxSize) *why = strerror(EFBIG);
  if (!why->empty()) {
    close(fd);
    return false;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  try {
    out->resize(size);
  } catch (const std::bad_alloc&) {
    close(fd);
    *why = strerror(ENOMEM);
    return false;
  }
  // What the file holds up to its size when it was opened.
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, &(*out)[got], size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  out->resize(got);
  return true;
}

#endif
