// The classes of host_typeinfo.h: their key functions, so that their vtables
// and type information are laid down here, and the host function that tells
// scenarios where they are.
#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "host.h"
#include "host_typeinfo.h"
#include "lauxlib.h"
#include "lua.h"

namespace {
const void* g_baseVtable = nullptr;
}  // namespace

TypeProbeBase::TypeProbeBase() { memcpy(&g_baseVtable, static_cast<const void*>(this), sizeof g_baseVtable); }
TypeProbeBase::~TypeProbeBase() = default;
int TypeProbe::kind() const { return 1; }
int TypeProbeDerived::kind() const { return 2; }
TypeProbeOther::~TypeProbeOther() = default;
int TypeProbeMulti::kind() const { return 3; }

// A type name in the code segment that no type information refers to.
extern const char kUnreferencedTypeName[] = "17TypeProbeNowhere";

namespace {

const void* vptrOf(const void* object) {
  const void* v;
  memcpy(&v, object, sizeof v);
  return v;
}

void setAddress(lua_State* L, const char* key, const void* p) {
  lua_pushnumber(L, lua_Number(reinterpret_cast<uintptr_t>(p)));
  lua_setfield(L, -2, key);
}

// host.vtables() -> {classes = {[type name] = vtable address (the first
// function slot, as the objects' vptr holds it)}, pointer_typeinfo = address
// of the TypeProbe* type information, unreferenced = a type name that no type
// information uses}.
int host_vtables(lua_State* L) {
  static const TypeProbe probe;
  static const TypeProbeDerived derived;
  static const TypeProbeMulti multi;
  lua_newtable(L);
  lua_newtable(L);
  setAddress(L, typeid(TypeProbeBase).name(), g_baseVtable);
  setAddress(L, typeid(TypeProbe).name(), vptrOf(&probe));
  setAddress(L, typeid(TypeProbeDerived).name(), vptrOf(&derived));
  setAddress(L, typeid(TypeProbeMulti).name(), vptrOf(&multi));
  lua_setfield(L, -2, "classes");
  setAddress(L, "pointer_typeinfo", &typeProbePointerTypeInfo());
  lua_pushstring(L, kUnreferencedTypeName);
  lua_setfield(L, -2, "unreferenced");
  return 1;
}

const luaL_Reg kFunctions[] = {
    {"vtables", host_vtables},
    {nullptr, nullptr},
};

HostExtension extension(kFunctions);

}  // namespace
