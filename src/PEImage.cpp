/*
 * Reads a PE section table out of a plain byte buffer, checking every read against the buffer's
 * length. peReadSections follows the offset stored at 0x3C to the signature, takes the section
 * count and optional-header size from the file header, then copies each 40-byte table entry.
 * peFindSection matches on the stored 8-byte name. On Windows, peLoadedSections measures a loaded
 * image by the committed region around its base, then passes it to peReadSections.
 */
#include "PEImage.h"

#include <cstring>

namespace {
bool read16(const uint8_t* image, size_t len, size_t at, uint16_t* out) {
  // Testing at > len first keeps len - at from wrapping; with len 0x40 and at 0x3F only one byte
  // is left, so it fails.
  if (at > len || len - at < 2) return false;
  memcpy(out, image + at, 2);
  return true;
}
bool read32(const uint8_t* image, size_t len, size_t at, uint32_t* out) {
  if (at > len || len - at < 4) return false;
  memcpy(out, image + at, 4);
  return true;
}
}  // namespace

PEResult peReadSections(const uint8_t* image, size_t len, std::vector<PESection>* sections) {
  sections->clear();
  uint32_t ntOffset = 0;
  if (!read32(image, len, 0x3C, &ntOffset)) return PEResult::Truncated;
  uint32_t signature = 0;
  if (!read32(image, len, ntOffset, &signature)) return PEResult::Truncated;
  if (signature != 0x00004550) return PEResult::BadSignature;  // "PE\0\0"
  uint16_t count = 0, optionalSize = 0;
  const size_t fileHeader = static_cast<size_t>(ntOffset) + 4;
  if (!read16(image, len, fileHeader + 2, &count) || !read16(image, len, fileHeader + 16, &optionalSize))
    return PEResult::Truncated;
  // The table follows the 4-byte signature, the 20-byte file header and the optional header:
  // ntOffset 0x80 with optionalSize 0xF0 puts it at 0x188.
  const size_t table = static_cast<size_t>(ntOffset) + 24 + optionalSize;
  constexpr size_t kEntry = 40;
  // Dividing instead of multiplying count by 40 cannot overflow; it fails unless count whole
  // entries fit after the table start.
  if (table > len || (len - table) / kEntry < count) return PEResult::Truncated;
  sections->reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = image + table + i * kEntry;
    PESection s{};
    memcpy(s.rawName, entry, 8);
    // An 8-character name has no zero byte, so strnlen caps it at 8.
    s.name.assign(reinterpret_cast<const char*>(entry), strnlen(reinterpret_cast<const char*>(entry), 8));
    memcpy(&s.virtualSize, entry + 8, 4);
    memcpy(&s.virtualAddress, entry + 12, 4);
    memcpy(&s.rawSize, entry + 16, 4);
    sections->push_back(s);
  }
  return PEResult::Ok;
}

const PESection* peFindSection(const std::vector<PESection>& sections, const char* name) {
  uint8_t wanted[8] = {};
  // A name longer than 8 characters is compared by its first 8 bytes only.
  memcpy(wanted, name, strnlen(name, 8));
  for (const PESection& s : sections)
    if (memcmp(s.rawName, wanted, 8) == 0) return &s;
  return nullptr;
}

#ifdef _WIN32
#include <windows.h>

PEResult peLoadedSections(const uint8_t* base, std::vector<PESection>* sections) {
  sections->clear();
  MEMORY_BASIC_INFORMATION info;
  if (!base || VirtualQuery(base, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT)
    return PEResult::Truncated;
  // Only the bytes from base to the end of this one committed region count, so later regions are
  // never read.
  const size_t mapped = reinterpret_cast<const uint8_t*>(info.BaseAddress) + info.RegionSize - base;
  return peReadSections(base, mapped, sections);
}
#endif
