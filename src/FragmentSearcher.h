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

// The virtual table of the class whose Itanium type name is typeName, searched
// in one region: the name, a type-information object naming it (its first
// word accepted by isTypeInfoVptr), and a vtable slot pointing at that object
// with offset-to-top 0. Returns the address of the first function slot or null.
void* findVTableInRegion(const uint8_t* region, size_t len, const std::string& typeName,
                         bool (*isTypeInfoVptr)(uint64_t));
// Whether a word is the vtable pointer of a runtime type-information object.
bool isTypeInfoVptr(uint64_t vptr);
