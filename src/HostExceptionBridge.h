// Frames of the module that the host's own C++ exceptions must not cross
// unnoticed: on Windows they are the host compiler's, which pass the
// module's frames without running their destructors or catch clauses; on
// Linux they may be raised by a C++ runtime that the host links in for
// itself, whose unwinder cannot run the module's catch clauses and cleanups
// at all (see HostUnwindGuard.cpp).
#pragma once

extern "C" {
#ifdef _WIN32
// Calls body(arg). When an exception of the host's compiler ends it and a
// catch of the host above takes it, unwound(arg) runs while the frames go,
// and the exception goes on to that catch. unwound must not let an
// exception out.
void xlua_seh_guard(void (*body)(void*), void* arg, void (*unwound)(void*));
#endif
}

#ifndef _WIN32
// Calls body(arg). When an exception ends it, unwound(arg) runs as the
// exception unwinds this call, and the exception goes on. unwound must not
// let an exception out. Neither body's frame nor its caller's may hold a
// catch clause or an object with a destructor across the host's code.
void xlua_unwind_guard(void (*body)(void*), void* arg, void (*unwound)(void*));
#endif

// The same on either host.
inline void hostGuardedCall(void (*body)(void*), void* arg, void (*unwound)(void*)) {
#ifdef _WIN32
  xlua_seh_guard(body, arg, unwound);
#else
  xlua_unwind_guard(body, arg, unwound);
#endif
}
