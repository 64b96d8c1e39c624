// The type information of a pointer to TypeProbe, in a file linked before the
// class's own (host_typeinfo.cpp), so that it lies in front of the vtable.
#include "host_typeinfo.h"

const std::type_info& typeProbePointerTypeInfo() { return typeid(TypeProbe*); }
