// Checks the stand-in executable's layout after each link; the build fails
// when the module could not search it the way it searches the game:
// a non-PIE executable whose first loadable segment is r-x and holds the
// code, every planted site inside that segment and below 2 GiB, classic
// PLT entries (ff 25), and no exported symbol in that segment but the
// functions the stand-in interposes.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "elf_image.h"

namespace {

int g_failures = 0;

void fail(const std::string& what) {
  fprintf(stderr, "check_layout: %s\n", what.c_str());
  g_failures++;
}

std::string hex(uint64_t v) {
  char buf[32];
  snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

bool inside(const Elf64_Phdr& seg, uint64_t addr, uint64_t len) {
  return addr >= seg.p_vaddr && addr + len <= seg.p_vaddr + seg.p_filesz;
}

void checkPlt(const testhost::ElfImage& elf, const char* name, uint64_t entrySize, uint64_t firstEntry) {
  const Elf64_Shdr* sh = elf.section(name);
  if (!sh) return;
  for (uint64_t off = firstEntry * entrySize; off + 2 <= sh->sh_size; off += entrySize) {
    const uint8_t* p = elf.bytesAtAddress(sh->sh_addr + off, 2);
    if (!p || p[0] != 0xff || p[1] != 0x25)
      fail(std::string(name) + " entry at " + hex(sh->sh_addr + off) + " does not start with ff 25");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // --remove-on-failure deletes a rejected executable so that the next
  // build links and checks it again.
  bool removeOnFailure = argc == 3 && std::strcmp(argv[1], "--remove-on-failure") == 0;
  if (argc != 2 && !removeOnFailure) {
    fprintf(stderr, "usage: check_layout [--remove-on-failure] EXECUTABLE\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  testhost::ElfImage elf;
  if (!elf.load(path)) {
    fprintf(stderr, "check_layout: %s\n", elf.error().c_str());
    return 1;
  }
  if (elf.header().e_type != ET_EXEC) fail("not an ET_EXEC executable (built as PIE?)");

  const Elf64_Phdr* seg = elf.firstLoad();
  if (!seg) {
    fail("no loadable segment");
    return 1;
  }
  if ((seg->p_flags & (PF_R | PF_W | PF_X)) != (PF_R | PF_X)) fail("first loadable segment is not r-x");
  const Elf64_Shdr* text = elf.section(".text");
  if (!text || !inside(*seg, text->sh_addr, text->sh_size)) fail(".text is not inside the first loadable segment");
  if (!inside(*seg, elf.header().e_entry, 1)) fail("entry point is not inside the first loadable segment");

  std::vector<uint8_t> segBytes = elf.firstLoadBytes();
  std::vector<testhost::FileSite> sites;
  if (!elf.sites(&sites) || sites.empty()) fail("no planted-site table (section testhost_sites)");
  for (const auto& s : sites) {
    if (!inside(*seg, s.address, s.length))
      fail("site " + s.name + " at " + hex(s.address) + " is not inside the first loadable segment");
    if (s.address + s.length > 0x80000000ull) fail("site " + s.name + " lies above 2 GiB");
    // Code sites stand in .text; type names of host classes in .rodata.
    auto within = [&](const Elf64_Shdr* sec) {
      return sec && s.address >= sec->sh_addr && s.address + s.length <= sec->sh_addr + sec->sh_size;
    };
    if (text && !within(text) && !within(elf.section(".rodata")))
      fail("site " + s.name + " is not in .text or .rodata");
    if (s.entry && !inside(*seg, s.entry, 1)) fail("site " + s.name + " runs code outside the first segment");
    // A pattern that also occurs in compiled code would let a record find
    // the wrong place (or count twice). Sites that share a pattern (a record
    // that acts on several matches) each have a row; rows of one place count once.
    const uint8_t* pattern = elf.bytesAtAddress(s.address, s.length);
    if (pattern && s.length > 0) {
      std::string hay(segBytes.begin(), segBytes.end());
      std::string needle(reinterpret_cast<const char*>(pattern), s.length);
      int count = 0;
      for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) count++;
      std::set<uint64_t> places;
      for (const auto& other : sites) {
        const uint8_t* q = other.length == s.length ? elf.bytesAtAddress(other.address, other.length) : nullptr;
        if (q && std::memcmp(q, pattern, s.length) == 0) places.insert(other.address);
      }
      int rows = int(places.size());
      if (count != rows)
        fail("site " + s.name + ": its pattern occurs " + std::to_string(count) +
             " times in the first loadable segment (want " + std::to_string(rows) + ")");
    }
  }

  if (elf.section(".plt.sec")) fail(".plt.sec present: PLT entries would start with endbr64");
  checkPlt(elf, ".plt", 16, 1);
  checkPlt(elf, ".plt.got", 8, 0);

  // Exported definitions inside the searched segment.
  // (_IO_stdin_used is glibc's, main is exported in sanitizer builds.)
  const std::set<std::string> allowed = {"SDL_ShowSimpleMessageBox", "SDL_ShowMessageBox", "posix_spawnp", "mmap",
                                         "_IO_stdin_used", "main"};
  const Elf64_Shdr* dynsym = elf.section(".dynsym");
  const Elf64_Shdr* dynstr = elf.section(".dynstr");
  if (dynsym && dynstr) {
    for (uint64_t off = sizeof(Elf64_Sym); off + sizeof(Elf64_Sym) <= dynsym->sh_size; off += sizeof(Elf64_Sym)) {
      const uint8_t* p = elf.bytesAtAddress(dynsym->sh_addr + off, sizeof(Elf64_Sym));
      if (!p) break;
      Elf64_Sym sym;
      std::memcpy(&sym, p, sizeof sym);
      if (sym.st_shndx == SHN_UNDEF || !inside(*seg, sym.st_value, 1)) continue;
      const char* name = elf.stringAtAddress(dynstr->sh_addr + sym.st_name);
      if (!name || !allowed.count(name))
        fail(std::string("exported symbol in the first segment: ") + (name ? name : "?") + " (linked with -rdynamic?)");
    }
  }
  for (const char* want : {"SDL_ShowSimpleMessageBox", "SDL_ShowMessageBox", "posix_spawnp"}) {
    bool found = false;
    if (dynsym && dynstr)
      for (uint64_t off = sizeof(Elf64_Sym); off + sizeof(Elf64_Sym) <= dynsym->sh_size; off += sizeof(Elf64_Sym)) {
        const uint8_t* p = elf.bytesAtAddress(dynsym->sh_addr + off, sizeof(Elf64_Sym));
        if (!p) break;
        Elf64_Sym sym;
        std::memcpy(&sym, p, sizeof sym);
        const char* name = elf.stringAtAddress(dynstr->sh_addr + sym.st_name);
        if (sym.st_shndx != SHN_UNDEF && name && std::strcmp(name, want) == 0) found = true;
      }
    if (!found) fail(std::string("not exported: ") + want);
  }

  if (g_failures) {
    fprintf(stderr, "check_layout: %s: %d problem(s)\n", path, g_failures);
    if (removeOnFailure) std::remove(path);
    return 1;
  }
  return 0;
}
