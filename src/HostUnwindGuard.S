// The frame through which the module calls Linux host code that may throw
// the host's own C++ exceptions (see HostUnwindGuard.cpp).
//
// void xlua_unwind_frame(void (*body)(void *), void *arg): calls body(arg).
// Its personality routine is the module's xlua_unwind_personality, which
// needs nothing of any C++ runtime: whichever unwinder takes the host's
// exception past this frame calls it, and it only reports the frame's end.
        .text
        .p2align 4
        .globl  xlua_unwind_frame
        .hidden xlua_unwind_frame
        .type   xlua_unwind_frame, @function
xlua_unwind_frame:
        .cfi_startproc
        .cfi_personality 0x1b, xlua_unwind_personality   // pc-relative, 4 bytes
        subq    $8, %rsp
        .cfi_def_cfa_offset 16
        movq    %rdi, %rax
        movq    %rsi, %rdi
        call    *%rax
        nop                             // the return address is not the epilogue's
        addq    $8, %rsp
        .cfi_def_cfa_offset 8
        ret
        .cfi_endproc
        .size   xlua_unwind_frame, .-xlua_unwind_frame

        .section .note.GNU-stack, "", @progbits
