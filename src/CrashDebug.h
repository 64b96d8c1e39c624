// Crash diagnostics: a report in front of the host's failed-assertion
// message that names the last files the host opened. The host's assert
// output call and its two wide-character file-open functions are redirected
// to the module; every opened file's name goes into a ring buffer. Only the
// Windows build installs the hooks (through the Lua function `crashdebug`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

struct BlockMem;
struct FragmentCode;
struct lua_State;

// The last `capacity` texts pushed, oldest first.
class FilenameRingBuffer {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;

    iterator(const FilenameRingBuffer* b, size_t i) : buffer(b), index(i) {}
    reference operator*() const { return (*buffer)[index]; }
    pointer operator->() const { return &(*buffer)[index]; }
    reference operator[](difference_type n) const { return (*buffer)[index + n]; }
    iterator& operator++() { ++index; return *this; }
    iterator operator++(int) { iterator t = *this; ++index; return t; }
    iterator& operator--() { --index; return *this; }
    iterator operator--(int) { iterator t = *this; --index; return t; }
    iterator& operator+=(difference_type n) { index += n; return *this; }
    iterator& operator-=(difference_type n) { index -= n; return *this; }
    iterator operator+(difference_type n) const { return iterator(buffer, index + n); }
    iterator operator-(difference_type n) const { return iterator(buffer, index - n); }
    difference_type operator-(const iterator& o) const { return difference_type(index) - difference_type(o.index); }
    bool operator==(const iterator& o) const { return buffer == o.buffer && index == o.index; }
    bool operator!=(const iterator& o) const { return !(*this == o); }
    bool operator<(const iterator& o) const { return index < o.index; }

    const FilenameRingBuffer* buffer;
    size_t index;
  };

  explicit FilenameRingBuffer(size_t capacity);

  void push_back(std::string value);
  size_t count() const { return itemcnt; }
  // pos counts from the oldest entry.
  const std::string& operator[](size_t pos) const { return items[(first + pos) % capacity]; }
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, itemcnt); }

 private:
  std::vector<std::string> items;
  size_t capacity;
  size_t first = 0;
  size_t last = 0;
  size_t itemcnt = 0;
};

extern FilenameRingBuffer TraceFilenames;
extern std::mutex FilenameRingBuffer_mutex;
extern std::string Trace_LastFilename;
extern std::string Trace_LastIdRepMesh_Add;
extern std::string Trace_LastTransportVehicleSystemEntityAdded;
extern void* Trace_CreateTriangleMesh_Mesh;
extern bool isCrashDebugInstalled;

// ---- host-mirror records (the never-installed vehicle-name hook) -------------------
struct MetadataMap_InternalItem {
  MetadataMap_InternalItem* field_prev;
  MetadataMap_InternalItem* field_next;
  std::string keystr;
  void* item;
};

struct MetadataMap {
  MetadataMap_InternalItem* m_key2value;  // the map's end entry
  char gap[120];
  int field_I;
};

namespace model_metadata {
struct Description {
  std::string v_name;
  std::string v_description;
  std::string v_icon;
  std::string v_smallicon;
  std::string field_128;
  std::string v_icon20;
  std::string field_192;
};
}  // namespace model_metadata

// ---- host functions (null until a record stores them) ------------------------------
extern void* (*std_Fiopen_wchar)(const wchar_t* filename, int mode, int prot);
extern void* (*wfopen_orgPtr)(const wchar_t* filename, const wchar_t* mode);
extern void* (*CreateTriangleMesh)(void* IdRepMaterial, void* mesh, int u3, void* u4);
extern int (*IdRepMesh_Add)(void* IdRepMesh, std::string& id, void* mesh);
extern MetadataMap_InternalItem** (*MetadataMapGet_in_ecs_TransportVehicleSystem)(MetadataMap* metamap,
                                                                                  MetadataMap_InternalItem** ptr,
                                                                                  std::string* metaname);
extern model_metadata::Description* (*castto__model_metadata__Description)(void* item);

extern FragmentCode fragCode_find_AssertFunction;
extern FragmentCode fragCode_find_std__Fiopen_wopen;
extern FragmentCode fragCode_find__wopen;
extern FragmentCode fragCode_find_IdRepMesh_Add;
extern FragmentCode fragCode_find_CreateTriangleMesh;
extern FragmentCode fragCode_find_castto__model_metadata__Description;
extern FragmentCode fragCode_find_MetadataMapGet_in_ecs_TransportVehicleSystem_EntityAdded;

// 0: installed; 1: a record failed. A step that was placed is not run again
// by a later call. A step's failure is shown (level 4) the first time only:
// host code does not change, so a later call that fails at the same step
// only logs it again, without a dialog.
int installCrashDebugHooks(BlockMem* mem);

#ifndef _WIN32
std::ostream& AssertFunctionCallStdOut(std::ostream& in, char* data);
#else
// The game's stream is an object of its own compiler's library, which this
// module cannot drive: the report reaches it only through the game's own
// `operator<<(ostream&, const char*)`, the call the assert hook displaces.
// The module never looks inside the stream, and cannot flush it.
struct HostOStream;
extern HostOStream* (*AssertFunction_hostWrite)(HostOStream* stream, const char* text);
HostOStream* AssertFunctionCallStdOut(HostOStream* in, char* data);
#endif
void* wfopen_Hook(const wchar_t* filename, const wchar_t* mode);
void* std_Fiopen_wchar_Hook(const wchar_t* filename, int u3, int u4);
// Never installed.
void* CreateTriangleMeshHook(void* IdRepMaterial, void* mesh, int u3, void* u4);
int IdRepMesh_AddHook(void* IdRepMesh, std::string& id, void* mesh);
MetadataMap_InternalItem** MetadataMapGet_in_ecs_TransportVehicleSystemHook(MetadataMap* metamap,
                                                                            MetadataMap_InternalItem** ptr,
                                                                            std::string* metaname);

// Lua `crashdebug` of the module table: Linux: 3 while nothing is installed;
// Windows: 0 installed now, 1 installation failed, 2 installed before.
int CrashDebug_LUA_crashdebug(lua_State* L);
// Sets `crashdebug` into the table at the top of L's stack.
int CrashDebug_Register(lua_State* L);
