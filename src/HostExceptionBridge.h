// Frames of the module that the Windows host's own C++ exceptions (its
// compiler's, which pass the module's frames without running their
// destructors or catch clauses) must not cross unnoticed.
#pragma once

#ifdef _WIN32
extern "C" {
// Calls body(arg). When an exception of the host's compiler ends it and a
// catch of the host above takes it, unwound(arg) runs while the frames go,
// and the exception goes on to that catch. unwound must not let an
// exception out.
void xlua_seh_guard(void (*body)(void*), void* arg, void (*unwound)(void*));
}
#endif
