// Fragment programs: small static programs that search the host's machine
// code for byte patterns, decode instructions and patch what they find.
#pragma once

#include <cstddef>
#include <cstdint>

enum FragmentOp : uint8_t {
  FRAGMENT_OP_SEARCH = 10,
  FRAGMENT_OP_LIMITSEARCH = 11,
  FRAGMENT_OP_COMPARE = 20,
  FRAGMENT_OP_SKIP = 30,
  FRAGMENT_OP_FROMFIRSTHIT = 31,
  FRAGMENT_OP_DEREF = 36,
  FRAGMENT_OP_DECODEPTR = 37,
  FRAGMENT_OP_FOLLOWJMP = 38,
  FRAGMENT_OP_FOLLOWCALL = 39,
  FRAGMENT_OP_SETREG = 40,
  FRAGMENT_OP_GETREG = 41,
  FRAGMENT_OP_STOREPTR = 42,
  FRAGMENT_OP_STOREDECODEDPTR = 50,
  FRAGMENT_OP_STORERELPTR = 51,
  FRAGMENT_OP_STOREINT32 = 52,
  FRAGMENT_OP_STOREINT64 = 53,
  FRAGMENT_OP_STORESLOTVALUE = 55,
  FRAGMENT_OP_STOREDISPLACEMENT = 57,
  FRAGMENT_OP_REPLACECALL = 60,
  FRAGMENT_OP_REPLACEABSOLUTE32 = 62,
  FRAGMENT_OP_REPLACE64 = 63,
  FRAGMENT_OP_REPLACEOFFSET32 = 64,
  FRAGMENT_OP_REPLACEJMP = 65,
  FRAGMENT_OP_REPLACEJMPTARGETVAR = 66,
  FRAGMENT_OP_REPLACECALLTARGETVAR = 67,
  FRAGMENT_OP_TRAMPOLINEABSOLUTE32 = 68,
  FRAGMENT_OP_RETURN = 90,
  FRAGMENT_OP_DEBUG = 99,
  FRAGMENT_OP_WRITE = 101,
  FRAGMENT_OP_INSERTCALL = 102,
  FRAGMENT_OP_INSERTJMP = 103,
  FRAGMENT_OP_FINDCALLTO = 140,
};

struct FragmentInstructions {
  uint8_t type;
  int len;
  const void* ptr;
};

struct FragmentCode {
  const char* name;
  const char* regionname;
  int hit;
  size_t instructioncount;
  FragmentInstructions* instructions;
};

struct BlockMem {
  uint8_t* memptr;
  size_t memlen;
  uint8_t debug;
  uint64_t oldmemflags;
};

// Declares a record whose name is its identifier, acting on one match.
#define FRAGMENT_RECORD(ident, ...)                                              \
  static FragmentInstructions ident##_instructions[] = {__VA_ARGS__};            \
  FragmentCode ident = {#ident, nullptr, 1,                                      \
                        sizeof(ident##_instructions) / sizeof(FragmentInstructions), \
                        ident##_instructions}

extern BlockMem* FragmentRunCodeXMem;

// The host bytes that runs of records overwrite, kept while a record or a
// feature is being installed, so that a failure puts every one of them back:
// a site half patched, or patched while a companion site is not, would send
// the host into a hook that expects the others. Journals nest on a thread:
// the outermost one owns the saved bytes, an inner one rolls back only what
// was written since it began, and what it keeps stays for the outer one.
class FragmentWriteJournal {
 public:
  FragmentWriteJournal();
  ~FragmentWriteJournal();
  FragmentWriteJournal(const FragmentWriteJournal&) = delete;
  FragmentWriteJournal& operator=(const FragmentWriteJournal&) = delete;
  // Writes the saved bytes back, latest first, down to where this journal began.
  void rollback();

  struct Saved;

 private:
  Saved* saved_;
  size_t mark_;
  bool owner_;
};

// Saves the len host bytes at `at` in the thread's journal, if one is open,
// before they are overwritten.
void FragmentJournalSave(const void* at, size_t len);

BlockMem* BlockSearchInit(uint8_t* start, size_t length);
void BlockMemReset(BlockMem& block, uint8_t* start, size_t length);
void BlockSearchFree(BlockMem* block);
// Makes host code writable for a write of len bytes at `at`.
void BlockSearchUnprotectMem(BlockMem* block, const void* at, size_t len);
void BlockSearchProtectMem(BlockMem* block);

void FragmentRunCodeXInit(BlockMem* block);
int FragmentRunCodeX(FragmentCode* code);
int FragmentRunCode(BlockMem* block, FragmentCode* code);
// One run from start. *firsthit receives the run's first match, which the
// retry loop resumes after; it is null when nothing matched, and also after a
// failure that no later match could avoid, so that the record fails once.
int FragmentRunCodeInner(BlockMem* block, uint8_t* start, FragmentCode* code, uint8_t** firsthit);

void* DecodePointerFromInstruction(const uint8_t* p, const FragmentCode* code);
const uint8_t* skipRexMemPrefix(const uint8_t* p);
bool DecodeDisplacementFromInstruction(const uint8_t* p, int64_t* out);
const uint8_t* findRelativeCallToLocation(const void* location, const uint8_t* region, size_t size);
