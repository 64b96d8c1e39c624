// The frame that lets the module's protected runs catch errors of the
// Windows host's interpreter (see HostExceptionBridge.cpp).
//
// int xlua_seh_protect(void (*body)(void *), void *arg): calls body(arg);
// 0 when it returned, 1 when a C++ exception of the host's compiler ended
// it. The frame's handler unwinds to xlua_seh_landing.
        .text
        .p2align 4
        .globl xlua_seh_protect
        .def   xlua_seh_protect; .scl 2; .type 32; .endef
        .seh_proc xlua_seh_protect
xlua_seh_protect:
        sub   $40, %rsp
        .seh_stackalloc 40
        .seh_endprologue
        .seh_handler xlua_seh_catch, @except
        mov   %rcx, %rax
        mov   %rdx, %rcx
        call  *%rax
        xor   %eax, %eax
.Lprotect_out:
        add   $40, %rsp
        ret
        .globl xlua_seh_landing
xlua_seh_landing:
        mov   $1, %eax
        jmp   .Lprotect_out
        .seh_endproc

// void xlua_seh_guard(void (*body)(void *), void *arg,
//                     void (*unwound)(void *)): calls body(arg); when an
// exception of the host's compiler ends it and the host's catch above
// unwinds this frame, calls unwound(arg) first (the frames below are gone,
// the exception goes on). The handler finds arg and unwound in the frame's
// slots 4 and 5.
        .p2align 4
        .globl xlua_seh_guard
        .def   xlua_seh_guard; .scl 2; .type 32; .endef
        .seh_proc xlua_seh_guard
xlua_seh_guard:
        sub   $56, %rsp
        .seh_stackalloc 56
        .seh_endprologue
        .seh_handler xlua_seh_unwinding, @unwind
        mov   %rdx, 32(%rsp)
        mov   %r8, 40(%rsp)
        mov   %rcx, %rax
        mov   %rdx, %rcx
        call  *%rax
        nop                             // the return address is not the epilogue's
        add   $56, %rsp
        ret
        .seh_endproc
