// Where the start-up's patterns occur in the host's code, found by one scan.
//
// The start-up runs a dozen records one after the other, and each first
// search runs over the whole code section when its site lies far in: a dozen
// passes over tens of megabytes. A CodeIndex scans the section once for every
// listed pattern together and keeps every occurrence in address order, so a
// record's first search (and every retry from a later start) is answered by a
// lookup. The answers equal memfind's: all occurrences are kept, the bytes are
// compared in full, and any write into host code drops the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct BlockMem;
struct FragmentCode;

class CodeIndex {
 public:
  struct Pattern {
    const uint8_t* bytes;
    size_t len;
  };

  // Scans [block, block + blocklen) once for all patterns. Patterns shorter
  // than a filter window, or that occur too often to be worth keeping, are
  // left to memfind.
  CodeIndex(const uint8_t* block, size_t blocklen, const std::vector<Pattern>& patterns);

  // The first occurrence of the pattern that lies wholly in [from, from +
  // searchlen), as memfind(from, pattern, searchlen, patternlen) gives it.
  // A pattern that is not indexed itself is answered when it holds an
  // indexed one. Returns false when the index cannot answer (no indexed
  // pattern in it, range outside the scanned block, host code written since
  // the scan with no known extent).
  bool find(const uint8_t* from, size_t searchlen, const uint8_t* pattern, size_t patternlen,
            const uint8_t** hit) const;

  // Every occurrence of an indexed pattern, in address order (null if not indexed).
  const std::vector<const uint8_t*>* occurrences(const uint8_t* pattern, size_t patternlen) const;

 private:
  struct Entry {
    std::vector<uint8_t> bytes;
    std::vector<const uint8_t*> hits;
  };
  void build(const std::vector<Pattern>& patterns);
  const Entry* entry(const uint8_t* pattern, size_t patternlen) const;
  // The longest indexed pattern found in the pattern, and its offset there.
  const Entry* part(const uint8_t* pattern, size_t patternlen, size_t* offset) const;

  const uint8_t* block_;
  size_t blocklen_;
  unsigned long writes_;  // host-code writes counted when the scan ran
  std::vector<Entry> entries_;
};

// While one exists, the fragment searches of its thread over the block are
// answered from an index of the records' first search patterns.
class CodeIndexScope {
 public:
  // texts: zero-terminated texts searched for with their terminating zero.
  // parts: the bytes known in advance of patterns completed only while the
  // start-up runs (from addresses its first finders learn).
  CodeIndexScope(const BlockMem* block, FragmentCode* const* records, size_t count,
                 const char* const* texts = nullptr, size_t textCount = 0,
                 const CodeIndex::Pattern* parts = nullptr, size_t partCount = 0);
  ~CodeIndexScope();
  CodeIndexScope(const CodeIndexScope&) = delete;
  CodeIndexScope& operator=(const CodeIndexScope&) = delete;
  const CodeIndex& index() const { return index_; }

 private:
  CodeIndex index_;
  const CodeIndex* outer_;
};

// memfind for the fragment interpreter: from the thread's index when it can
// answer, otherwise a plain search.
const uint8_t* codeSearch(const uint8_t* from, const uint8_t* pattern, size_t searchlen, size_t patternlen);
