// Platform services: the levelled log and its dialogs, module pinning,
// desktop openers, byte search and the walk of the loaded objects.
// Each has a Linux and a Windows body, chosen at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdarg>
#include <string>

// ---- log ----------------------------------------------------------------
// Levels: 0 and 4 are errors (shown in a modal dialog too), 10 information,
// 99 detail. Messages above the threshold are dropped; errors never are.
extern int msg_loglevel;
extern void (*msglogsink)(char*);
extern const char* Zelvix2Disclaimer;
extern const char* InfoUrl;

void msglog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void setMsgLogLevel(int level);
void _log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats the text msglog hands to the sink and to standard error; returns
// its length. Errors (level <= 4) start with the disclaimer.
size_t msglogFormat(char* out, size_t outsize, int level, const char* format, va_list args);

// ---- module and desktop ---------------------------------------------------
int pinModule();
const char* GetLibraryPath();
int platform_openlink(const char* url);
int platform_openfolder(const char* folder);
void Linux_Detach();

#ifdef _WIN32
// UTF-8 <-> UTF-16 for the wide system calls. A length of 0 means "up to the
// terminator". The result is a new heap block the caller frees with free(),
// or null: for an empty text, for invalid UTF-8, or when memory runs out.
// Ill-formed UTF-16 is replaced, never refused.
wchar_t* UTF8toNT(const char* text, size_t length);
char* NTtoUTF8(const wchar_t* text, size_t length);
// The most UTF-16 units a path given to the system may have: it keeps the
// length of a name in 16 bits (of bytes), and the long form of a longer
// path would be cut to its first units, which name another file.
constexpr size_t kLongestSystemPath = 32767;
// The name of a file or folder as the wide system calls are given it, the
// one form every path of the module and of its interpreter takes: made full
// and put in the long form ("\\?\C:\..." or "\\?\UNC\server\share\...",
// separators as backslashes) always when longForm, else only when its full
// path is too long for the classic calls (248 units and more; a short name
// in a deep working folder is as long as the two together, and the run-time
// library's stat reads the drive number from the path's letter); a path in
// the long form already stays as it is, a device path is made full. A new
// heap text the caller frees with free(), or null with the system's code
// in *error: ERROR_FILENAME_EXCED_RANGE when the path passes
// kLongestSystemPath units in that form, the reason the full path cannot
// be had (longForm; otherwise the text stays as it is), or
// ERROR_NOT_ENOUGH_MEMORY.
wchar_t* platform_widepath(const wchar_t* path, int longForm, unsigned long* error);
// The folder of the game's executable as UTF-8 (freed by the caller), or null.
char* platform_getexecpath();
// A file name of a loaded module (null: the executable) without the length
// limit of the classic path buffer; empty when it cannot be read, with the
// system error code in *error.
std::wstring platform_modulefilename(void* module, unsigned long* error);
#endif

// The platform's part of the module's memory-debug check().
void platform_memorydebugcheck();

// Whether path names an existing directory; otherwise false and a message.
bool platform_isdirectory(const char* path, std::string* message);

// ---- byte search ------------------------------------------------------------
// Code that reads host memory it does not own (whole code segments, with the
// read-only data and any poisoned padding between globals) is not checked by
// the address sanitizer: those bytes are data to it, never objects.
#define ZELVIX_READS_HOST_MEMORY __attribute__((no_sanitize("address")))

// Whether n bytes at a equal those at b; safe on host memory.
bool hostBytesEqual(const uint8_t* a, const uint8_t* b, size_t n);
// How common a byte value is in x86-64 machine code (log scale, higher is more frequent).
uint8_t codeByteFrequency(uint8_t byte);
const uint8_t* memfind(const uint8_t* block, const uint8_t* pattern, size_t blocklen, size_t patternlen);
const uint8_t* memfindregionsetto(const uint8_t* block, uint8_t byte, size_t blocklen, size_t runlen);
char* hexDump(const void* p, size_t len);

// ---- loaded objects ----------------------------------------------------------
#ifndef _WIN32
// One segment of a loaded object, as the dynamic loader lists it.
struct LoadedSegment {
  const char* object;  // the object's file name: empty for the host executable
  uintptr_t start;
  size_t size;
  uint32_t type;   // PT_*
  uint32_t flags;  // PF_*
};
// The one walk of the loaded objects: visit sees every segment of every
// object in the loader's order until it returns true; returns whether one did.
bool forEachLoadedSegment(bool (*visit)(const LoadedSegment& segment, void* data), void* data);
#endif
