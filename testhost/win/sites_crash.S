// Code sites of the Windows stand-in host for the crash diagnostics: the
// host's assert function, whose call writes the message to the host's
// stream, and two file opens: one through the import jump of the wide
// stream opener of the host's library (a DLL of its own, gamestd.dll), one
// through the import slot of the C runtime's _wfopen. All three run when
// host_crash.cpp calls them.

        .text

// ---- assert --------------------------------------------------------------------
// void host_assert_failed(const char* file, int line, const char* function,
//                         const char* message): writes the message and then
// the file to the host's assert stream through the host's stream writer
// (host_stream_write, the host library's text output operator). The game's
// assert ends the process after this; the stand-in's returns, so that a
// scenario reads what was written.
        .p2align 4
        .globl  host_assert_failed
host_assert_failed:
        push  %rbx
        push  %rsi
.Lassert:
        .byte 0x57                              // push %rdi
        .byte 0x48,0x83,0xec,0x20               // sub $0x20, %rsp
        .byte 0x48,0x8b,0xf1                    // mov %rcx, %rsi
        .byte 0x49,0x8b,0xf9                    // mov %r9, %rdi
        mov   host_assert_stream(%rip), %rcx    // 48 8b 0d rel32
        .byte 0x48,0x8b,0xd7                    // mov %rdi, %rdx
        call  host_stream_write                 // e8 rel32: 10 bytes after the pattern
        mov   %rax, %rcx
        lea   host_assert_at(%rip), %rdx
        call  host_stream_write
        mov   %rax, %rcx
        mov   %rsi, %rdx
        call  host_stream_write
        add   $0x20, %rsp
        pop   %rdi
        pop   %rsi
        pop   %rbx
        ret

// ---- the host library's wide stream opener --------------------------------------
// FILE* host_fiopen_site(const wchar_t* name, int base): opens the file with
// the mode base+0x1f and the sharing base+0x3e (base 2: read, binary;
// sharing allowed). The call goes to ld's import jump (ff 25) of the opener
// that gamestd.dll exports.
        .p2align 4
        .globl  host_fiopen_site
host_fiopen_site:
        push  %r13
        sub   $0x20, %rsp
        mov   %edx, %r13d
.Lfiopen:
        .byte 0x41,0x8d,0x55,0x1f               // lea 0x1f(%r13), %edx
        .byte 0x45,0x8d,0x45,0x3e               // lea 0x3e(%r13), %r8d
        call  host_std_Fiopen                   // e8 rel32 to the import jump
        add   $0x20, %rsp
        pop   %r13
        ret

// ---- _wfopen ----------------------------------------------------------------------
// int host_wfopen_site(const wchar_t* name, const wchar_t* mode, FILE** out):
// opens through the executable's import slot of _wfopen (ff 15), stores the
// stream and answers whether there is one.
        .p2align 4
        .globl  host_wfopen_site
host_wfopen_site:
        push  %rbx
        push  %rdi
        sub   $0x28, %rsp
        mov   %r8, %rdi
        call  *__imp__wfopen(%rip)              // ff 15 rel32
.Lwopen:
        .byte 0x48,0x89,0x07                    // mov %rax, (%rdi)
        .byte 0x48,0x85,0xc0                    // test %rax, %rax
        .byte 0x0f,0x95,0xc3                    // setne %bl
        movzbl %bl, %eax
        add   $0x28, %rsp
        pop   %rdi
        pop   %rbx
        ret

// ---- the site table ----------------------------------------------------------------

        .section .data$sitenames, "dw"
.Ln_crash_assert: .asciz "crash_assert"
.Ln_crash_fiopen: .asciz "crash_fiopen"
.Ln_crash_wopen:  .asciz "crash_wopen"
host_assert_at:   .asciz "\n  at "

        .section .data$sites$m, "dw"
        .p2align 3
        .quad .Ln_crash_assert, .Lassert, 11, host_stream_write
        .quad .Ln_crash_fiopen, .Lfiopen, 9,  0
        .quad .Ln_crash_wopen,  .Lwopen,  9,  0
