// The language-code site of the Windows stand-in host (builds up to 28771):
// the global-state getter, then the reads of the profile's mod repository
// (offset 240) and language code number (offset 8) and the language getter,
// called the game's way: the result's storage in rcx (a slot of the
// caller's frame), the code in edx.
//
// The host runs the site itself (host.language()) to learn what the game
// would show, so the scenarios compare the module against the game's own
// call of the same function.

        .text

// MsvcString* host_language_site(MsvcString* out): constructs the profile's
// language text in out. Only run while the host has a profile.
        .p2align 4
        .globl  host_language_site
host_language_site:
        push  %rbp
        push  %rdi
        push  %rbx
        sub   $0x20, %rsp                       // the callees' home area
        mov   %rcx, %rbx
        lea   -0x800(%rcx), %rbp                // 0x800(%rbp) is out
        call  host_get_global_state
.Lglobalstate:
        .byte 0x48,0x8b,0xb8,0xf0,0x00,0x00,0x00        // mov 0xf0(%rax), %rdi
        .byte 0x8b,0x50,0x08                            // mov 0x8(%rax), %edx
        .byte 0x48,0x8d,0x8d,0x00,0x08,0x00,0x00        // lea 0x800(%rbp), %rcx
        call  host_language_code
        add   $0x20, %rsp
        pop   %rbx
        pop   %rdi
        pop   %rbp
        ret

// ---- the site table ----------------------------------------------------------

        .section .data$sitenames, "dw"
.Ln_globalstate: .asciz "find_GetGlobalState"

        .section .data$sites$m, "dw"
        .p2align 3
        .quad .Ln_globalstate, .Lglobalstate, 17, host_get_global_state
