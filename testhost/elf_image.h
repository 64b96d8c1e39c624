// Minimal reader for the stand-in's own executable file: ELF header,
// program headers, section headers and the planted-site table, all in file
// terms (virtual addresses as linked). Used by the post-build layout check
// and by the unit tests that count record matches in the first segment.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testhost {

// One row of the planted-site table as it stands in the file (five quads;
// see sites_core.S).
struct FileSite {
  std::string name;
  uint64_t address = 0;  // first byte of the site's search pattern
  uint64_t length = 0;   // length of that pattern
  uint64_t entry = 0;    // function that runs the site, or 0
  uint64_t target = 0;   // what a record decodes at this site, or 0
};

class ElfImage {
 public:
  bool load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open " + path);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes_.size() < sizeof(Elf64_Ehdr)) return fail("file too short");
    std::memcpy(&ehdr_, bytes_.data(), sizeof ehdr_);
    if (std::memcmp(ehdr_.e_ident, ELFMAG, SELFMAG) != 0 || ehdr_.e_ident[EI_CLASS] != ELFCLASS64)
      return fail("not a 64-bit ELF file");
    for (int i = 0; i < ehdr_.e_phnum; i++) {
      Elf64_Phdr ph;
      if (!copyAt(ehdr_.e_phoff + uint64_t(i) * ehdr_.e_phentsize, &ph, sizeof ph)) return fail("bad program headers");
      phdrs_.push_back(ph);
    }
    for (int i = 0; i < ehdr_.e_shnum; i++) {
      Elf64_Shdr sh;
      if (!copyAt(ehdr_.e_shoff + uint64_t(i) * ehdr_.e_shentsize, &sh, sizeof sh)) return fail("bad section headers");
      shdrs_.push_back(sh);
    }
    return true;
  }

  const std::string& error() const { return error_; }
  const Elf64_Ehdr& header() const { return ehdr_; }
  const std::vector<Elf64_Phdr>& programHeaders() const { return phdrs_; }

  const Elf64_Phdr* firstLoad() const {
    for (const auto& ph : phdrs_)
      if (ph.p_type == PT_LOAD) return &ph;
    return nullptr;
  }

  // The file bytes of the first loadable segment.
  std::vector<uint8_t> firstLoadBytes() const {
    const Elf64_Phdr* ph = firstLoad();
    if (!ph || ph->p_offset + ph->p_filesz > bytes_.size()) return {};
    return std::vector<uint8_t>(bytes_.begin() + ph->p_offset, bytes_.begin() + ph->p_offset + ph->p_filesz);
  }

  const Elf64_Shdr* section(const char* name) const {
    if (ehdr_.e_shstrndx >= shdrs_.size()) return nullptr;
    const Elf64_Shdr& strtab = shdrs_[ehdr_.e_shstrndx];
    for (const auto& sh : shdrs_) {
      const char* n = stringAt(strtab.sh_offset + sh.sh_name);
      if (n && std::strcmp(n, name) == 0) return &sh;
    }
    return nullptr;
  }

  // File offset of a linked virtual address backed by file bytes, or -1.
  int64_t offsetOf(uint64_t vaddr) const {
    for (const auto& ph : phdrs_)
      if (ph.p_type == PT_LOAD && vaddr >= ph.p_vaddr && vaddr < ph.p_vaddr + ph.p_filesz)
        return int64_t(ph.p_offset + (vaddr - ph.p_vaddr));
    return -1;
  }

  const char* stringAtAddress(uint64_t vaddr) const {
    int64_t off = offsetOf(vaddr);
    return off < 0 ? nullptr : stringAt(uint64_t(off));
  }

  const uint8_t* bytesAtAddress(uint64_t vaddr, uint64_t len) const {
    int64_t off = offsetOf(vaddr);
    if (off < 0 || uint64_t(off) + len > bytes_.size()) return nullptr;
    return bytes_.data() + off;
  }

  // The planted-site table (section "testhost_sites").
  bool sites(std::vector<FileSite>* out) const {
    const Elf64_Shdr* sh = section("testhost_sites");
    if (!sh || sh->sh_size % 40 != 0) return false;
    for (uint64_t off = sh->sh_offset; off < sh->sh_offset + sh->sh_size; off += 40) {
      uint64_t q[5];
      if (!copyAt(off, q, sizeof q)) return false;
      const char* name = stringAtAddress(q[0]);
      if (!name) return false;
      out->push_back(FileSite{name, q[1], q[2], q[3], q[4]});
    }
    return true;
  }

 private:
  bool fail(const std::string& why) {
    error_ = why;
    return false;
  }
  bool copyAt(uint64_t off, void* out, size_t len) const {
    if (off + len > bytes_.size()) return false;
    std::memcpy(out, bytes_.data() + off, len);
    return true;
  }
  const char* stringAt(uint64_t off) const {
    if (off >= bytes_.size()) return nullptr;
    const void* end = std::memchr(bytes_.data() + off, 0, bytes_.size() - off);
    return end ? reinterpret_cast<const char*>(bytes_.data() + off) : nullptr;
  }

  std::vector<uint8_t> bytes_;
  Elf64_Ehdr ehdr_{};
  std::vector<Elf64_Phdr> phdrs_;
  std::vector<Elf64_Shdr> shdrs_;
  std::string error_;
};

}  // namespace testhost
