// Code sites of the stand-in host's game object and mod-selection models
// (host_gameobj.cpp drives them).
//
// Game object: each constructor site is a function with the constructor's
// own signature that calls the constructor at the site's call; it jumps over
// the pattern bytes, which belong to the game's argument set-up and are not
// safe to run here. Each destructor site is a function (game object, inner
// pointer) that makes the destructor's inner call with the object in rbx;
// the pattern after that call runs, loading from the object as the game's
// destructor does (so the object must be at least 0x668 bytes).
//
// Mod-selection model: the class's small virtual method, its virtual table
// with type information, and two constructors written here because the
// record's pattern fixes the order of their stores.

        .text

// Copies the caller's stack arguments (five, and one slot for alignment)
// and calls TARGET at the end of the pattern.
.macro CTOR_SITE name, target, pattern:vararg
        .p2align 4
        .globl  \name
        .type   \name, @function
\name:
        .cfi_startproc
        pushq   %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        movq    %rsp, %rbp
        .cfi_def_cfa_register %rbp
        pushq   56(%rbp)
        pushq   48(%rbp)
        pushq   40(%rbp)
        pushq   32(%rbp)
        pushq   24(%rbp)
        pushq   16(%rbp)
        jmp     .Lcall_\name
.Lpat_\name:
        .byte   \pattern
.Lcall_\name:
        call    \target
        leave
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size   \name, .-\name
.endm

// void* site(void* game, void* inner): the inner call, then the pattern.
.macro DTOR_SITE name, pattern:vararg
        .p2align 4
        .globl  \name
        .type   \name, @function
\name:
        .cfi_startproc
        pushq   %rbx
        .cfi_def_cfa_offset 16
        pushq   %rbp
        .cfi_def_cfa_offset 24
        pushq   %r12
        .cfi_def_cfa_offset 32
        pushq   %r13
        .cfi_def_cfa_offset 40
        pushq   %r14
        .cfi_def_cfa_offset 48
        pushq   %r15
        .cfi_def_cfa_offset 56
        subq    $8, %rsp
        .cfi_def_cfa_offset 64
        .cfi_offset %rbx, -16
        .cfi_offset %rbp, -24
        .cfi_offset %r12, -32
        .cfi_offset %r13, -40
        .cfi_offset %r14, -48
        .cfi_offset %r15, -56
        movq    %rdi, %rbx
        movq    %rsi, %rdi
        call    host_CGame_inner_destroy
.Lpat_\name:
        .byte   \pattern
        addq    $8, %rsp
        .cfi_def_cfa_offset 56
        popq    %r15
        .cfi_def_cfa_offset 48
        popq    %r14
        .cfi_def_cfa_offset 40
        popq    %r13
        .cfi_def_cfa_offset 32
        popq    %r12
        .cfi_def_cfa_offset 24
        popq    %rbp
        .cfi_def_cfa_offset 16
        popq    %rbx
        .cfi_def_cfa_offset 8
        ret
        .cfi_endproc
        .size   \name, .-\name
.endm

// ---- builds up to 28961 ------------------------------------------------------
CTOR_SITE host_site_CGame_LoadGame, host_CGame_ctor, 0x0f,0xb6,0x85,0x50,0xfc,0xff,0xff,0x83,0xf0,0x01,0x0f,0xb6,0xc0,0x50
CTOR_SITE host_site_CGame_NewGame, host_CGame_ctor, 0x4c,0x8d,0x85,0x60,0xff,0xff,0xff,0x48,0x89,0xd9,0x41,0x54,0x4c,0x89,0xfa,0x6a,0x00
// mov r14,[rbx+0x4f0]; mov rbp,[rbx+0x600] (the last four bytes complete the load)
DTOR_SITE host_site_CGame_Destructor, 0x4c,0x8b,0xb3,0xf0,0x04,0x00,0x00,0x48,0x8b,0xab,0x00,0x06,0x00,0x00

// ---- builds 28962 to 33171 (the load site is also the later 33444 variant's) ---
CTOR_SITE host_site_CGameMai_LoadGame, host_CGameMai_ctor, 0x0f,0xb6,0xc0,0x50,0x48,0x8d,0x85,0x70,0xfb,0xff,0xff,0x50
CTOR_SITE host_site_CGameMai_NewGame, host_CGameMai_ctor, 0x52,0x48,0x8d,0x55,0x80,0x6a,0x00,0x52,0x4c,0x89,0xe2
DTOR_SITE host_site_CGameVulkan_Destructor, 0x4c,0x8b,0xbb,0x10,0x05,0x00,0x00,0x4c,0x8b,0xa3,0x28,0x06,0x00,0x00

// ---- builds above 33171 ------------------------------------------------------
CTOR_SITE host_site_CGameSummer_LoadGame, host_CGameMai_ctor, 0x0f,0xb6,0xc0,0x50,0x41,0x57
CTOR_SITE host_site_CGameSummer_NewGame, host_CGameMai_ctor, 0x57,0x48,0x89,0xc7,0x6a,0x00,0x41,0x54,0x48,0x89,0x8d,0x98,0xfe,0xff,0xff,0x48,0x89,0x95,0xa0,0xfe,0xff,0xff
CTOR_SITE host_site_CGameSummer_NewGame33444, host_CGameMai_ctor, 0x57,0x48,0x89,0xc7,0x6a,0x00,0x41,0x56,0x48,0x89,0x8d,0x90,0xfe,0xff,0xff,0x48,0x89,0x95,0x98,0xfe,0xff,0xff
DTOR_SITE host_site_CGameSummer_Destructor, 0x4c,0x8b,0xbb,0x38,0x05,0x00,0x00,0x4c,0x8b,0xa3,0x48,0x06,0x00,0x00,0x4c,0x3b,0xa3,0x50,0x06,0x00,0x00
DTOR_SITE host_site_CGameSummer_Destructor33444, 0x4c,0x8b,0xbb,0x38,0x05,0x00,0x00,0x4c,0x8b,0xa3,0x50,0x06,0x00,0x00,0x4c,0x3b,0xa3,0x58,0x06,0x00,0x00
DTOR_SITE host_site_CGameSummer_Destructor33872, 0x4c,0x8b,0xbb,0x38,0x05,0x00,0x00,0x4c,0x8b,0xa3,0x58,0x06,0x00,0x00,0x4c,0x3b,0xa3,0x60,0x06,0x00,0x00

// ---- the mod-selection model -----------------------------------------------------
// Slot 2: 4 when the int at offset 40 is 2, else 5.
        .p2align 4
        .type   host_provider_kind, @function
host_provider_kind:
        .byte 0x31,0xc0,0x83,0x7f,0x28,0x02,0x0f,0x95,0xc0,0x83,0xc0,0x04,0xc3
        .size   host_provider_kind, .-host_provider_kind

// void ctor(model, repository): the table and the repository are stored
// before the allocation of 24 bytes, whose result the rest of the
// constructor (host_provider_finish) keeps.
.macro PROVIDER_CTOR name
        .p2align 4
        .globl  \name
        .type   \name, @function
\name:
        .cfi_startproc
        pushq   %rbx
        .cfi_def_cfa_offset 16
        .cfi_offset %rbx, -16
        movq    %rdi, %rbx
.Lpat_\name:
        .byte   0x48,0xc7,0x07                  // mov qword [rdi], imm32
        .long   host_provider_vtable
        .byte   0x48,0x89,0x77,0x08             // mov [rdi+8], rsi
        .byte   0xbf,0x18,0x00,0x00,0x00        // mov edi, 24
        call    host_provider_alloc
        movq    %rbx, %rdi
        movq    %rax, %rsi
        call    host_provider_finish
        popq    %rbx
        .cfi_def_cfa_offset 8
        ret
        .cfi_endproc
        .size   \name, .-\name
.endm

PROVIDER_CTOR host_provider_ctor1
PROVIDER_CTOR host_provider_ctor2

        .section .rodata
        .p2align 3
host_provider_typename:
        .asciz  "N2UI15ModDataProviderE"
        .p2align 3
host_provider_typeinfo:
        .quad   _ZTVN10__cxxabiv117__class_type_infoE+16
        .quad   host_provider_typename
        .quad   0                               // offset to top
        .quad   host_provider_typeinfo
        .globl  host_provider_vtable
host_provider_vtable:
        .quad   host_provider_D1                // complete-object destructor
        .quad   host_provider_D0                // deleting destructor
        .quad   host_provider_kind

// ---- rows of the site table ------------------------------------------------------
// The two model constructors share their pattern by design (a record wants
// both); their rows take in the call that follows, which tells them apart.

        .section .data.testhost_site_names, "aw"
.Ln_g1:  .asciz "CGame_LoadGame"
.Ln_g2:  .asciz "CGame_NewGame"
.Ln_g3:  .asciz "CGame_Destructor"
.Ln_g4:  .asciz "CGameMai_LoadGame"
.Ln_g5:  .asciz "CGameMai_NewGame"
.Ln_g6:  .asciz "CGameVulkan_Destructor"
.Ln_g7:  .asciz "CGameSummer_LoadGame"
.Ln_g8:  .asciz "CGameSummer_NewGame"
.Ln_g9:  .asciz "CGameSummer_NewGame33444"
.Ln_g10: .asciz "CGameSummer_Destructor"
.Ln_g11: .asciz "CGameSummer_Destructor33444"
.Ln_g12: .asciz "CGameSummer_Destructor33872"
.Ln_p1:  .asciz "UI_ModDataProvider_UnknownVtableFunction"
.Ln_p2:  .asciz "UI_ModDataProvider_vtable"
.Ln_p3:  .asciz "UI_ModDataProvider_Constructor1"
.Ln_p4:  .asciz "UI_ModDataProvider_Constructor2"

        .section testhost_sites, "aw"
        .p2align 3
        .quad .Ln_g1,  .Lpat_host_site_CGame_LoadGame,             14, host_site_CGame_LoadGame,             host_CGame_ctor
        .quad .Ln_g2,  .Lpat_host_site_CGame_NewGame,              17, host_site_CGame_NewGame,              host_CGame_ctor
        .quad .Ln_g3,  .Lpat_host_site_CGame_Destructor,           10, host_site_CGame_Destructor,           host_CGame_inner_destroy
        .quad .Ln_g4,  .Lpat_host_site_CGameMai_LoadGame,          12, host_site_CGameMai_LoadGame,          host_CGameMai_ctor
        .quad .Ln_g5,  .Lpat_host_site_CGameMai_NewGame,           11, host_site_CGameMai_NewGame,           host_CGameMai_ctor
        .quad .Ln_g6,  .Lpat_host_site_CGameVulkan_Destructor,     14, host_site_CGameVulkan_Destructor,     host_CGame_inner_destroy
        .quad .Ln_g7,  .Lpat_host_site_CGameSummer_LoadGame,        6, host_site_CGameSummer_LoadGame,       host_CGameMai_ctor
        .quad .Ln_g8,  .Lpat_host_site_CGameSummer_NewGame,        22, host_site_CGameSummer_NewGame,        host_CGameMai_ctor
        .quad .Ln_g9,  .Lpat_host_site_CGameSummer_NewGame33444,   22, host_site_CGameSummer_NewGame33444,   host_CGameMai_ctor
        .quad .Ln_g10, .Lpat_host_site_CGameSummer_Destructor,     21, host_site_CGameSummer_Destructor,     host_CGame_inner_destroy
        .quad .Ln_g11, .Lpat_host_site_CGameSummer_Destructor33444, 21, host_site_CGameSummer_Destructor33444, host_CGame_inner_destroy
        .quad .Ln_g12, .Lpat_host_site_CGameSummer_Destructor33872, 21, host_site_CGameSummer_Destructor33872, host_CGame_inner_destroy
        .quad .Ln_p1,  host_provider_kind,                         13, 0,                                    host_provider_kind
        .quad .Ln_p2,  host_provider_vtable+16,                     8, 0,                                    host_provider_vtable
        .quad .Ln_p3,  .Lpat_host_provider_ctor1,                  21, host_provider_ctor1,                  host_provider_alloc
        .quad .Ln_p4,  .Lpat_host_provider_ctor2,                  21, host_provider_ctor2,                  host_provider_alloc

        .section .note.GNU-stack, "", @progbits
