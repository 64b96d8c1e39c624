// The host's standard-library objects as the module reads and writes them.
//
// The Linux game is built with the same standard library as the module, so
// its objects are the module's own types. The Windows game is built with
// Microsoft's library: its texts and vectors are mirrored here byte for
// byte, and memory that the game may free is taken from the game's heap the
// way its allocator takes it (see hostAllocate).
//
// Code that touches host objects uses hoststd::string and hoststd::vector
// and only the members that both sides have: data(), c_str(), size(),
// empty(), assign(p, n), operator=, begin()/end(), operator[], push_back,
// clear(). hoststd::list and hoststd::unordered_map are read only: the
// module takes their element count and never makes, copies or frees one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#ifndef _WIN32

namespace hoststd {
using string = std::string;
template <class T>
using vector = std::vector<T>;
template <class T>
using list = std::list<T>;
template <class K, class V>
using unordered_map = std::unordered_map<K, V>;
}  // namespace hoststd

#else

#include <new>
#include <utility>

namespace hoststd {

// Memory as the game's allocator hands it out: from the process heap (its
// C runtime's heap), and for blocks of 4096 bytes and more 32-byte aligned
// with the heap block's address in the word before. The game frees what the
// module allocated and the other way round, so both must agree on the size
// that decides the form: the byte count of the allocation.
void* hostAllocate(size_t bytes);
void hostDeallocate(void* p, size_t bytes) noexcept;

// 32 bytes: the text in place while the capacity is under 16, otherwise a
// pointer to it; the size at 16, the capacity (without the terminator) at 24.
class string {
 public:
  string() noexcept { small_[0] = '\0'; }
  string(const char* s) : string() { assign(s, s ? std::char_traits<char>::length(s) : 0); }
  string(const char* s, size_t n) : string() { assign(s, n); }
  string(const std::string& s) : string() { assign(s.data(), s.size()); }
  string(const string& o) : string() { assign(o.data(), o.size()); }
  string(string&& o) noexcept;
  ~string() { release(); }

  string& operator=(const string& o) {
    if (this != &o) assign(o.data(), o.size());
    return *this;
  }
  string& operator=(string&& o) noexcept;
  string& operator=(const std::string& s) { return assign(s.data(), s.size()); }
  string& operator=(const char* s) { return assign(s, s ? std::char_traits<char>::length(s) : 0); }

  string& assign(const char* s, size_t n);
  void clear() noexcept {
    size_ = 0;
    mutableData()[0] = '\0';
  }

  const char* data() const noexcept { return capacity_ > kSmallCapacity ? large_ : small_; }
  const char* c_str() const noexcept { return data(); }
  size_t size() const noexcept { return size_; }
  size_t length() const noexcept { return size_; }
  size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size_; }

  bool operator==(const string& o) const noexcept { return compare(o.data(), o.size()) == 0; }
  bool operator!=(const string& o) const noexcept { return !(*this == o); }
  bool operator==(const char* s) const noexcept {
    return compare(s, std::char_traits<char>::length(s)) == 0;
  }
  bool operator<(const string& o) const noexcept { return compare(o.data(), o.size()) < 0; }
  int compare(const char* s, size_t n) const noexcept;

  operator std::string() const { return std::string(data(), size_); }

 private:
  static constexpr size_t kSmallCapacity = 15;
  char* mutableData() noexcept { return capacity_ > kSmallCapacity ? large_ : small_; }
  void release() noexcept;
  void takeFrom(string& o) noexcept;

  union {
    char small_[16];
    char* large_;
  };
  size_t size_ = 0;
  size_t capacity_ = kSmallCapacity;
};
static_assert(sizeof(string) == 32, "the game's texts are 32 bytes");

// Three pointers: first element, past the last, past the capacity.
template <class T>
class vector {
 public:
  vector() noexcept = default;
  vector(const vector& o) {
    reserve(o.size());
    for (const T& v : o) push_back(v);
  }
  vector& operator=(const vector& o) {
    if (this != &o) {
      clear();
      reserve(o.size());
      for (const T& v : o) push_back(v);
    }
    return *this;
  }
  vector(vector&& o) noexcept : first_(o.first_), last_(o.last_), end_(o.end_) {
    o.first_ = o.last_ = o.end_ = nullptr;
  }
  ~vector() {
    clear();
    if (first_) hostDeallocate(first_, capacity() * sizeof(T));
  }

  size_t size() const noexcept { return static_cast<size_t>(last_ - first_); }
  size_t capacity() const noexcept { return static_cast<size_t>(end_ - first_); }
  bool empty() const noexcept { return first_ == last_; }
  T* data() noexcept { return first_; }
  const T* data() const noexcept { return first_; }
  T* begin() noexcept { return first_; }
  T* end() noexcept { return last_; }
  const T* begin() const noexcept { return first_; }
  const T* end() const noexcept { return last_; }
  T& operator[](size_t i) noexcept { return first_[i]; }
  const T& operator[](size_t i) const noexcept { return first_[i]; }

  void clear() noexcept {
    for (T* p = first_; p != last_; ++p) p->~T();
    last_ = first_;
  }
  void reserve(size_t n) {
    if (n <= capacity()) return;
    T* fresh = static_cast<T*>(hostAllocate(n * sizeof(T)));
    T* out = fresh;
    for (T* p = first_; p != last_; ++p, ++out) {
      new (out) T(std::move(*p));
      p->~T();
    }
    if (first_) hostDeallocate(first_, capacity() * sizeof(T));
    first_ = fresh;
    last_ = out;
    end_ = fresh + n;
  }
  void push_back(const T& v) {
    if (last_ == end_) {
      T copy(v);  // v may live in this vector
      grow();
      new (last_) T(std::move(copy));
    } else {
      new (last_) T(v);
    }
    ++last_;
  }
  void push_back(T&& v) {
    if (last_ == end_) {
      T moved(std::move(v));
      grow();
      new (last_) T(std::move(moved));
    } else {
      new (last_) T(std::move(v));
    }
    ++last_;
  }

 private:
  void grow() { reserve(capacity() + (capacity() > 1 ? capacity() / 2 : 1)); }

  T* first_ = nullptr;
  T* last_ = nullptr;
  T* end_ = nullptr;
};
static_assert(sizeof(vector<int>) == 24, "the game's vectors are three pointers");

// 16 bytes: the list's sentinel node and its element count. Lists inside
// host objects are only measured.
template <class T>
class list {
 public:
  list(const list&) = delete;
  list& operator=(const list&) = delete;
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

 private:
  void* head_;
  size_t size_;
};
static_assert(sizeof(list<int>) == 16, "the game's lists are a sentinel and a count");

// 64 bytes: the maximum load factor, the list of all elements, the bucket
// vector (two list positions a bucket), the bucket mask and the bucket
// count. Maps inside host objects are only measured: a copy would have to
// rebuild the game's buckets.
template <class K, class V>
class unordered_map {
 public:
  unordered_map(const unordered_map&) = delete;
  unordered_map& operator=(const unordered_map&) = delete;
  size_t size() const noexcept { return elements_.size(); }
  bool empty() const noexcept { return elements_.empty(); }

 private:
  float maxLoadFactor_;
  list<std::pair<const K, V>> elements_;
  void* buckets_[3];
  size_t mask_;
  size_t bucketCount_;
};
static_assert(sizeof(unordered_map<int, int>) == 64, "the game's hash maps are 64 bytes");

}  // namespace hoststd

#endif
