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
