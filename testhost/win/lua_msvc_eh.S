// How the game's interpreter raises and catches its errors. Its Lua is
// compiled as C++ by Microsoft's compiler: luaD_throw does `throw c` with c
// the current struct lua_longjmp *, which becomes a call of the C runtime's
// _CxxThrowException with the thrown object and the compiler's throw
// information, and luaD_rawrunprotected catches with catch(...). The
// stand-in's interpreter does the same here, so that the module meets the
// game's exceptions (SEH code 0xE06D7363) and not its own compiler's.

// ---- the throw information of `struct lua_longjmp *` ------------------------
// Image-relative fields, as the compiler lays them out for x64.
        .section .rdata, "dr"
        .p2align 3
luai_msvc_throwinfo:
        .long 0                         // attributes
        .long 0                         // destructor: none for a pointer
        .long 0                         // forward-compatibility handler
        .rva  .Lcatchables              // catchable type array
        .p2align 2
.Lcatchables:
        .long 2                         // the pointer type and void *
        .rva  .Lct_longjmp, .Lct_void
.Lct_longjmp:
        .long 1                         // a simple type
        .rva  .Ltd_longjmp
        .long 0, -1, 0                  // displacement of this
        .long 8                         // size of the thrown object
        .long 0                         // copy function: none
.Lct_void:
        .long 1
        .rva  .Ltd_void
        .long 0, -1, 0
        .long 8
        .long 0

// Type descriptors: the type_info's table (none needed here), a spare
// word, the decorated name.
        .data
        .p2align 3
.Ltd_longjmp:
        .quad 0, 0
        .asciz ".PEAUlua_longjmp@@"
        .p2align 3
.Ltd_void:
        .quad 0, 0
        .asciz ".PEAX"

// The game's own exceptions (a save game that cannot be read): a
// `const char *` thrown the same way.
        .section .rdata, "dr"
        .p2align 3
host_msvc_textinfo:
        .long 0, 0, 0
        .rva  .Ltext_catchables
        .p2align 2
.Ltext_catchables:
        .long 2
        .rva  .Lct_text, .Lct_void
.Lct_text:
        .long 1
        .rva  .Ltd_text
        .long 0, -1, 0
        .long 8
        .long 0
        .data
        .p2align 3
.Ltd_text:
        .quad 0, 0
        .asciz ".PEBD"

        .text
// void host_msvc_throw_text(const char *text): `throw text`.
        .p2align 4
        .globl host_msvc_throw_text
        .def   host_msvc_throw_text; .scl 2; .type 32; .endef
        .seh_proc host_msvc_throw_text
host_msvc_throw_text:
        sub   $56, %rsp
        .seh_stackalloc 56
        .seh_endprologue
        mov   %rcx, 32(%rsp)
        lea   32(%rsp), %rcx
        lea   host_msvc_textinfo(%rip), %rdx
        call  *__imp__CxxThrowException(%rip)
        int3
        .seh_endproc

// void luai_msvc_throw(struct lua_longjmp *c): `throw c`.
        .p2align 4
        .globl luai_msvc_throw
        .def   luai_msvc_throw; .scl 2; .type 32; .endef
        .seh_proc luai_msvc_throw
luai_msvc_throw:
        sub   $56, %rsp
        .seh_stackalloc 56
        .seh_endprologue
        mov   %rcx, 32(%rsp)            // the thrown object lives in this frame
        lea   32(%rsp), %rcx
        lea   luai_msvc_throwinfo(%rip), %rdx
        call  *__imp__CxxThrowException(%rip)
        int3
        .seh_endproc

// int luai_msvc_try(lua_State *L, Pfunc f, void *ud): runs f(L, ud) inside
// the equivalent of try { ... } catch (...) {}: 0 when f returned, 1 when a
// C++ exception of the game's compiler ended it. The frame's handler
// (lua_msvc_eh.cpp) unwinds to luai_msvc_landing.
        .p2align 4
        .globl luai_msvc_try
        .def   luai_msvc_try; .scl 2; .type 32; .endef
        .seh_proc luai_msvc_try
luai_msvc_try:
        sub   $40, %rsp
        .seh_stackalloc 40
        .seh_endprologue
        .seh_handler luai_msvc_catch, @except
        mov   %rdx, %rax
        mov   %r8, %rdx
        call  *%rax
        xor   %eax, %eax
.Ltry_out:
        add   $40, %rsp
        ret
        .globl luai_msvc_landing
luai_msvc_landing:
        mov   $1, %eax
        jmp   .Ltry_out
        .seh_endproc
