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

#if defined(_WIN32)
#include <windows.h>

#include "platform.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A different tag at every call: a counter mixed with the process and the
// clock, so that two processes writing beside one file pick other names.
unsigned long long nextTag() {
  static std::atomic<unsigned long long> counter{0};
  unsigned long long x = counter.fetch_add(1) + 0x9e3779b97f4a7c15ull;
#if defined(_WIN32)
  x ^= static_cast<unsigned long long>(GetCurrentProcessId()) << 32;
#else
  x ^= static_cast<unsigned long long>(getpid()) << 32;
#endif
  x ^= static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  x ^= x >> 31;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 29;
  return x;
}

// Names longer than this are cut in the temporary's name: the whole name
// stays far below the 255 bytes or units file systems allow.
constexpr size_t kKeptNameLength = 120;

}  // namespace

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

std::string asideSystemText(unsigned long code) {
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

AsidePath asideNameFor(const AsidePath& target) {
  const size_t sep = target.find_last_of(L"\\/");
  AsidePath dir = sep == AsidePath::npos ? AsidePath() : target.substr(0, sep + 1);
  AsidePath name = sep == AsidePath::npos ? target : target.substr(sep + 1);
  if (name.size() > kKeptNameLength) {
    name.resize(kKeptNameLength);
    if (name.back() >= 0xD800 && name.back() <= 0xDBFF) name.pop_back();  // half a pair
  }
  wchar_t tag[24];
  _snwprintf(tag, 23, L"%016llx", nextTag());
  tag[23] = 0;
  return dir + L".~" + name + L"." + tag + L".tmp";
}

AsideFile::~AsideFile() { discard(); }

AsideResult AsideFile::open(const AsidePath& target, int /*createMode*/) {
  discard();
  target_ = target;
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
  if (handle_ == nullptr) return asideSystemText(ERROR_INVALID_HANDLE);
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
  if (handle_ == nullptr) return asideSystemText(ERROR_INVALID_HANDLE);
  HANDLE h = static_cast<HANDLE>(handle_);
  handle_ = nullptr;
  AsideResult failed;
  if (how.hasLastWrite) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(how.lastWrite);
    ft.dwHighDateTime = static_cast<DWORD>(how.lastWrite >> 32);
    if (!SetFileTime(h, nullptr, nullptr, &ft)) failed = lastErrorText();
  }
  if (!failed && how.flush && !FlushFileBuffers(h)) failed = lastErrorText();
  if (!CloseHandle(h) && !failed) failed = lastErrorText();
  if (!failed && how.attributes != 0 && how.attributes != FILE_ATTRIBUTE_NORMAL &&
      !SetFileAttributesW(temp_.c_str(), how.attributes))
    failed = lastErrorText();
  return failed;
}

AsideResult AsideFile::replaceTarget() {
  if (!live_ || handle_ != nullptr) return asideSystemText(ERROR_INVALID_HANDLE);
  if (!MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return lastErrorText();
  live_ = false;
  return std::nullopt;
}

AsidePath AsideFile::keep() {
  live_ = false;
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
}

AsideResult flushFolder(const AsidePath& /*dir*/) { return std::nullopt; }

AsideResult replaceFileContents(const char* utf8Path, const void* data, size_t size) {
  wchar_t* wide = UTF8toNT(utf8Path, 0);
  if (!wide) return std::string("UTF8toNT failed");
  std::wstring path(wide);
  free(wide);
  if (path.compare(0, 4, L"\\\\?\\") != 0) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    n = n == 0 ? 0 : GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    if (n == 0 || n >= full.size()) return lastErrorText();
    full.resize(n);
    if (full.size() >= 3 && full[1] == L':' && (full[2] == L'\\' || full[2] == L'/'))
      path = L"\\\\?\\" + full;
    else if (full.size() > 2 && full[0] == L'\\' && full[1] == L'\\' && full[2] != L'?' && full[2] != L'.')
      path = L"\\\\?\\UNC\\" + full.substr(2);
    else
      path = full;
  }
  // A folder there is refused in the words a rename on Linux uses; the
  // system's own rename would only say "access denied".
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::string("Is a directory");
  AsideFile file;
  if (AsideResult r = file.open(path)) return r;
  if (AsideResult r = file.write(data, size)) return r;
  if (AsideResult r = file.finish(AsideFinish())) return r;
  return file.replaceTarget();
}

bool readWholeFile(const char* path, size_t maxSize, std::string* out, std::string* why) {
  wchar_t* wide = UTF8toNT(path, 0);
  if (!wide) {
    *why = *path ? "not a UTF-8 name" : "No such file or directory";
    return false;
  }
  const std::wstring name(wide);
  free(wide);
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

}  // namespace

AsidePath asideNameFor(const AsidePath& target) {
  const size_t sep = target.rfind('/');
  AsidePath dir = sep == AsidePath::npos ? AsidePath() : target.substr(0, sep + 1);
  AsidePath name = sep == AsidePath::npos ? target : target.substr(sep + 1);
  if (name.size() > kKeptNameLength) name.resize(kKeptNameLength);
  char tag[24];
  snprintf(tag, sizeof tag, "%016llx", nextTag());
  return dir + ".~" + name + "." + tag + ".tmp";
}

AsideFile::~AsideFile() { discard(); }

AsideResult AsideFile::open(const AsidePath& target, int createMode) {
  discard();
  target_ = target;
  for (int attempt = 0; attempt < 64; ++attempt) {
    AsidePath temp = asideNameFor(target);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(createMode));
    if (fd >= 0) {
      fd_ = fd;
      temp_ = temp;
      live_ = true;
      return std::nullopt;
    }
    if (errno != EEXIST) return errnoText(errno);
  }
  return errnoText(EEXIST);
}

AsideResult AsideFile::write(const void* data, size_t size) {
  if (fd_ < 0) return errnoText(EBADF);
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
  if (fd_ < 0) return errnoText(EBADF);
  const int fd = fd_;
  fd_ = -1;
  AsideResult failed;
  int mode = how.mode;
  struct stat st;
  if (mode < 0 && stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = static_cast<int>(st.st_mode);
  if (mode >= 0 && fchmod(fd, static_cast<mode_t>(mode) & 07777) != 0) failed = errnoText(errno);
  if (!failed && how.flush && fsync(fd) != 0) failed = errnoText(errno);
  if (::close(fd) != 0 && !failed) failed = errnoText(errno);
  return failed;
}

AsideResult AsideFile::replaceTarget() {
  if (!live_ || fd_ >= 0) return errnoText(EBADF);
  if (rename(temp_.c_str(), target_.c_str()) != 0) return errnoText(errno);
  live_ = false;
  return std::nullopt;
}

AsidePath AsideFile::keep() {
  live_ = false;
  return temp_;
}

void AsideFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (live_) {
    unlink(temp_.c_str());
    live_ = false;
  }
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
  if (AsideResult r = file.replaceTarget()) return r;
  const size_t sep = target.rfind('/');
  return flushFolder(sep == std::string::npos ? std::string(".") : target.substr(0, sep == 0 ? 1 : sep));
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
