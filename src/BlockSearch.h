// Fragment programs: small static programs that search the host's machine
// code for byte patterns, decode instructions and patch what they find.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FragmentCode.h"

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
