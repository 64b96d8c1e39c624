// Runs fragment records in named regions of the host executable and finds
// host virtual tables by their type names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct FragmentCode;

class FragmentSearcher {
 public:
  static FragmentSearcher* instance();
  FragmentSearcher();
  ~FragmentSearcher();

  int find(FragmentCode* code);
  int findOrShowError(FragmentCode* code);
  int find(const std::string& regionname, const uint8_t* search, size_t searchsize, void** outptr);
  int findVTableLinuxByName(const std::string& vtablename, void** outptr);
  int findVTableWinByName(const std::string& vtablename, void** outptr);

  uint8_t* default_memptr = nullptr;
  size_t default_memlen = 0;

 private:
  static std::unique_ptr<FragmentSearcher> _instance;
};

// What a type-information object is, judged by the runtime class that its
// vtable pointer belongs to.
enum class TypeInfoKind {
  None,     // not the vtable pointer of any type-information object
  Class,    // a class with or without bases: what a vtable refers to
  Pointer,  // a pointer or pointer-to-member type: its fields refer to other types
  Other,    // another type-information object (fundamental, function, ...)
};

// Judges the word at the start of a would-be type-information object. The
// decision is structural, so that it holds where the runtime exports no
// names (a host linked with a static C++ runtime): the word must point just
// past the offset-to-top (0) and type-information slots of a vtable in a
// loaded object, and that type information must name one of the runtime's
// own type-information classes. A symbol name from the dynamic linker only
// adds evidence where the structure cannot be read.
TypeInfoKind typeInfoKindOf(uint64_t vptr);

// The virtual table of the class whose Itanium type name is typeName, searched
// in one region: the name, a type-information object naming it (kindOf its
// first word gives Class), and a vtable slot pointing at that object with
// offset-to-top 0 that is no field of a pointer's type information. Returns
// the address of the first function slot or null.
void* findVTableInRegion(const uint8_t* region, size_t len, const std::string& typeName,
                         TypeInfoKind (*kindOf)(uint64_t));

// The virtual table of a class by the decorated name in its MSVC type
// information, in an image at base with its ".data" and ".rdata" sections
// (null: missing): the name in .data, the type descriptor 16 bytes before it,
// the complete object locator in .rdata whose field at 12 holds the
// descriptor's image-relative offset, the slot in .rdata holding the
// locator's address, and the table right after that slot. Returns 0 and
// sets *outptr, or the step that failed: 1 name, 2 locator, 3 locator slot.
int findVTableWinInImage(const uint8_t* base, const uint8_t* data, size_t datalen, const uint8_t* rdata,
                         size_t rdatalen, const std::string& typeName, void** outptr);
