// Classes with virtual functions, compiled as the game's are, whose vtables
// scenarios look up by type name: an abstract base, a class, a class derived
// from it and one with two bases. The type information of a pointer to
// TypeProbe is laid down in front of its vtable (host_typeinfo_refs.cpp is
// linked first): with the class complete there, its flags word is 0, so its
// pointee field holds the class's type-information address after a zero word,
// just as the vtable's slot does.
#pragma once

#include <cstdint>
#include <typeinfo>

struct TypeProbeBase {
  TypeProbeBase();
  virtual ~TypeProbeBase();
  virtual int kind() const = 0;
};

struct TypeProbe : TypeProbeBase {
  int kind() const override;
};

struct TypeProbeDerived : TypeProbe {
  int kind() const override;
};

struct TypeProbeOther {
  virtual ~TypeProbeOther();
  int64_t value = 0;
};

struct TypeProbeMulti : TypeProbeOther, TypeProbe {
  int kind() const override;
};

// The type information of TypeProbe*, from host_typeinfo_refs.cpp.
const std::type_info& typeProbePointerTypeInfo();
