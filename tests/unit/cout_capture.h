// Standard output taken into a string while the capture lives.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

class CoutCapture {
 public:
  CoutCapture() : original(std::cout.rdbuf(buffer.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(original); }
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;
  std::string text() const { return buffer.str(); }

 private:
  std::ostringstream buffer;
  std::streambuf* original;
};
