// Reading the section table of a PE image as the loader mapped it. Pure: it
// reads only the bytes it is given, so it runs on any platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PESection {
  std::string name;         // up to 8 characters, to the first zero byte
  uint8_t rawName[8];       // the name field as stored
  uint32_t virtualAddress;  // offset from the image base
  uint32_t virtualSize;
  uint32_t rawSize;         // may be larger than virtualSize (file alignment)
};

enum class PEResult { Ok, Truncated, BadSignature };

// The sections of the image whose first headerLen bytes are at image, in
// table order. Everything read is checked against headerLen.
PEResult peReadSections(const uint8_t* image, size_t headerLen, std::vector<PESection>* sections);

// The first section whose 8-byte name field equals name padded with zeros.
const PESection* peFindSection(const std::vector<PESection>& sections, const char* name);

#ifdef _WIN32
// The sections of an image loaded in this process, with the headers' length
// taken from the memory the loader mapped for them.
PEResult peLoadedSections(const uint8_t* base, std::vector<PESection>* sections);
#endif
