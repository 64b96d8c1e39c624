// A child program for runprocess tests. Its command line is a list of steps:
//   args        writes each argument after "args" (UTF-8) on its own line, then stops
//   out TEXT    writes TEXT to standard output
//   err TEXT    writes TEXT to standard error
//   bytes N     writes N bytes ('a' to 'z' repeating) to standard output
//   stdin       writes "stdin:" and the number of bytes standard input held
//   zero        writes "a", a zero byte, "b" and a CR LF line end
//   write H     writes "x" through handle value H, and "wrote" or "refused"
//   exit N      ends with exit code N
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, &out[0], n, nullptr, nullptr);
  out.resize(strlen(out.c_str()));
  return out;
}

static void put(HANDLE h, const std::string& s) {
  DWORD done = 0;
  WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &done, nullptr);
}

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
  for (int i = 1; i < argc; ++i) {
    std::string step = utf8(argv[i]);
    std::string value = i + 1 < argc ? utf8(argv[i + 1]) : "";
    if (step == "args") {
      for (int k = i + 1; k < argc; ++k) put(out, utf8(argv[k]) + "\n");
      return 0;
    } else if (step == "out") {
      put(out, value);
      ++i;
    } else if (step == "err") {
      put(err, value);
      ++i;
    } else if (step == "bytes") {
      long n = strtol(value.c_str(), nullptr, 10);
      std::string block;
      for (long k = 0; k < n; ++k) block += static_cast<char>('a' + k % 26);
      put(out, block);
      ++i;
    } else if (step == "stdin") {
      char buf[256];
      DWORD got = 0, total = 0;
      while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got) total += got;
      put(out, "stdin:" + std::to_string(total));
    } else if (step == "zero") {
      put(out, std::string("a\0b\r\n", 5));
    } else if (step == "write") {
      HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(strtoull(value.c_str(), nullptr, 10)));
      DWORD done = 0;
      put(out, WriteFile(h, "x", 1, &done, nullptr) && done == 1 ? "wrote" : "refused");
      ++i;
    } else if (step == "exit") {
      return atoi(value.c_str());
    }
  }
  return 0;
}
