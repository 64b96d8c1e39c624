// Code sites of the Windows stand-in host's game object, mod-selection
// models, mod repository, URL opener and workshop client (host_game.cpp
// drives them), in the Windows host's byte shapes.
//
// Game object: each constructor site has the constructor's own signature
// (this, profile, then the by-value objects as pointers to temporaries the
// constructor destroys) and calls it at the pattern's last byte; it jumps
// over the other pattern bytes, which belong to the game's argument set-up.
// Each destructor site (game object, inner pointer) makes the destructor's
// inner call and runs the pattern around it, loading from and storing into
// the object as the game's destructor does (the object must hold 0x600
// bytes).
//
// Mod-selection model: two constructors of the earlier builds whose inner
// call gets the model + 152, the later constructor whose stores of the
// table and the repository become a call of the module, the destructor
// whose inner call gets the model + 184, and the class's type information.
// All pattern bytes there run as they stand.

        .text

// ---- game object -------------------------------------------------------------
// Copies the caller's stack arguments (up to seven) and calls TARGET at the
// pattern's last byte. Its unwind information lets the game's exceptions
// pass it, as the game's compiler emits it for every function.
.macro CTOR_SITE name, target, pattern:vararg
        .p2align 4
        .globl  \name
        .seh_proc \name
\name:
        push    %rbp
        .seh_pushreg %rbp
        mov     %rsp, %rbp
        sub     $0x60, %rsp
        .seh_stackalloc 0x60
        .seh_endprologue
        mov     0x30(%rbp), %rax
        mov     %rax, 0x20(%rsp)
        mov     0x38(%rbp), %rax
        mov     %rax, 0x28(%rsp)
        mov     0x40(%rbp), %rax
        mov     %rax, 0x30(%rsp)
        mov     0x48(%rbp), %rax
        mov     %rax, 0x38(%rsp)
        mov     0x50(%rbp), %rax
        mov     %rax, 0x40(%rsp)
        mov     0x58(%rbp), %rax
        mov     %rax, 0x48(%rsp)
        mov     0x60(%rbp), %rax
        mov     %rax, 0x50(%rsp)
        jmp     .Lcall_\name
.Lpat_\name:
        .byte   \pattern
.Lcall_\name:
        call    \target
        leave
        ret
        .seh_endproc
.endm

// void site(game, inner): the inner call with rcx = inner, then the
// pattern, which reads the object through rdi and rbx.
.macro DTOR_SITE name, pattern:vararg
        .p2align 4
        .globl  \name
\name:
        push    %rbx
        push    %rdi
        push    %rbp
        sub     $0x70, %rsp
        mov     %rcx, %rbx
        mov     %rcx, %rdi
        mov     %rdx, %rcx
        call    host_win_game_inner
.Lpat_\name:
        .byte   \pattern
        add     $0x70, %rsp
        pop     %rbp
        pop     %rdi
        pop     %rbx
        ret
.endm

// ---- builds up to 28961
CTOR_SITE host_wsite_CGame_LoadGame, host_win_CGame_ctor, 0x4c,0x8b,0xcb,0x4c,0x8b,0xc0,0x48,0x8b,0x7d,0xb0,0x48,0x8b,0xd7,0x49,0x8b,0xcf
CTOR_SITE host_wsite_CGame_NewGame, host_win_CGame_ctor, 0x48,0x89,0x44,0x24,0x20,0x4c,0x8d,0x4d,0x88,0x4c,0x8d,0x45,0xa0,0x49,0x8b,0xcc
// mov rax, [rdi+0x588]; mov [rsp+0x30], rax
DTOR_SITE host_wsite_CGame_Destructor, 0x48,0x8b,0x87,0x88,0x05,0x00,0x00,0x48,0x89,0x44,0x24,0x30

// ---- builds 28962 to 33171
CTOR_SITE host_wsite_CGameMai_LoadGame, host_win_CGameMai_ctor, 0x4c,0x8b,0xcb,0x4c,0x8b,0xc0,0x48,0x8b,0x5d,0xc0,0x48,0x8b,0xd3,0x49,0x8b,0xcd
CTOR_SITE host_wsite_CGameMai_NewGame, host_win_CGameMai_ctor, 0x48,0x89,0x44,0x24,0x28,0x48,0x89,0x7c,0x24,0x20,0x4c,0x8d,0x4d,0xa8,0x4c,0x8d,0x45,0xc0,0x48,0x8b,0x4c,0x24,0x68
// mov rax, [rbx+0x5c8]; mov [rsp+0x50], rax
DTOR_SITE host_wsite_CGameVulkan_Destructor, 0x48,0x8b,0x83,0xc8,0x05,0x00,0x00,0x48,0x89,0x44,0x24,0x50

// ---- builds above 33171, each variant a site of its own
CTOR_SITE host_wsite_CGameSummer_LoadGame, host_win_CGameMai_ctor, 0x4c,0x8b,0xcb,0x4c,0x8b,0xc0,0x48,0x8b,0x55,0xc0,0x49,0x8b,0xcd
CTOR_SITE host_wsite_CGameSummer_LoadGame33262, host_win_CGameMai_ctor, 0x4c,0x8b,0xcb,0x4c,0x8b,0xc0,0x48,0x8b,0x55,0xc8,0x49,0x8b,0xcc
CTOR_SITE host_wsite_CGameSummer_LoadGame33444, host_win_CGameMai_ctor, 0x4c,0x8b,0xcb,0x4c,0x8b,0xc0,0x48,0x8b,0x55,0x88,0x49,0x8b,0xcd
CTOR_SITE host_wsite_CGameSummer_NewGame, host_win_CGameMai_ctor, 0x4c,0x8d,0x4d,0xa8,0x4c,0x8d,0x45,0xc0,0x49,0x8b,0xcc
CTOR_SITE host_wsite_CGameSummer_NewGame33444, host_win_CGameMai_ctor, 0x4c,0x8d,0x4d,0xa8,0x4c,0x8d,0x45,0xc0,0x48,0x8b,0x4d,0x90
// mov rax, [rbx+0x5f0]; mov [rsp+0x60], rax
DTOR_SITE host_wsite_CGameSummer_Destructor, 0x48,0x8b,0x83,0xf0,0x05,0x00,0x00,0x48,0x89,0x44,0x24,0x60

// The latest destructor keeps the inner pointer in the object at 0x5f0:
// xor ebp, ebp; mov [rbx+0x5f8], rbp; mov rcx, [rbx+0x5f0]; call inner.
        .p2align 4
        .globl  host_wsite_CGameSummer_Destructor33872
host_wsite_CGameSummer_Destructor33872:
        push    %rbx
        push    %rdi
        push    %rbp
        sub     $0x70, %rsp
        mov     %rcx, %rbx
        mov     %rdx, 0x5f0(%rbx)
.Lpat_dtor33872:
        .byte   0x33,0xed,0x48,0x89,0xab,0xf8,0x05,0x00,0x00,0x48,0x8b,0x8b,0xf0,0x05,0x00,0x00
        call    host_win_game_inner
        add     $0x70, %rsp
        pop     %rbp
        pop     %rdi
        pop     %rbx
        ret

// ---- mod-selection model ----------------------------------------------------------
// void ctor1(model, repository): mov [rbx+0x10], r15; lea rcx, [rdi+0x98];
// lea r8, [rsp+0x20]; lea rdx, [rsp+0x20]; call member constructor. The
// member constructor may throw the game's exception through both
// constructors: their unwind information lets it pass.
        .p2align 4
        .globl  host_wmodel_ctor1
        .seh_proc host_wmodel_ctor1
host_wmodel_ctor1:
        push    %rbx
        .seh_pushreg %rbx
        push    %rdi
        .seh_pushreg %rdi
        push    %rsi
        .seh_pushreg %rsi
        push    %r15
        .seh_pushreg %r15
        sub     $0x98, %rsp
        .seh_stackalloc 0x98
        .seh_endprologue
        mov     %rcx, %rbx
        mov     %rcx, %rdi
        mov     %rdx, %r15
.Lpat_mctor1:
        .byte   0x4c,0x89,0x7b,0x10,0x48,0x8d,0x8f,0x98,0x00,0x00,0x00,0x4c,0x8d,0x44,0x24,0x20,0x48,0x8d,0x54,0x24,0x20
        call    host_wmodel_member_init1
        mov     %rbx, %rcx
        mov     %r15, %rdx
        call    host_wmodel_finish
        add     $0x98, %rsp
        pop     %r15
        pop     %rsi
        pop     %rdi
        pop     %rbx
        ret
        .seh_endproc

// void ctor2(model, repository): mov [rbx+0x10], rdi; lea rcx, [rsi+0x98];
// lea r8, [rsp+0x80]; lea rdx, [rsp+0x80]; call member constructor.
        .p2align 4
        .globl  host_wmodel_ctor2
        .seh_proc host_wmodel_ctor2
host_wmodel_ctor2:
        push    %rbx
        .seh_pushreg %rbx
        push    %rdi
        .seh_pushreg %rdi
        push    %rsi
        .seh_pushreg %rsi
        push    %r15
        .seh_pushreg %r15
        sub     $0x98, %rsp
        .seh_stackalloc 0x98
        .seh_endprologue
        mov     %rcx, %rbx
        mov     %rcx, %rsi
        mov     %rdx, %rdi
.Lpat_mctor2:
        .byte   0x48,0x89,0x7b,0x10,0x48,0x8d,0x8e,0x98,0x00,0x00,0x00,0x4c,0x8d,0x84,0x24,0x80,0x00,0x00,0x00,0x48,0x8d,0x94,0x24,0x80,0x00,0x00,0x00
        call    host_wmodel_member_init2
        mov     %rbx, %rcx
        mov     %rdi, %rdx
        call    host_wmodel_finish
        add     $0x98, %rsp
        pop     %r15
        pop     %rsi
        pop     %rdi
        pop     %rbx
        ret
        .seh_endproc

// void ctor(model, repository) of the later builds: lea rax, [table];
// mov [rcx], rax; mov [rcx+8], rdx; mov ecx, 24; call allocation. Nothing
// after the stores relies on rax, rcx or rdx from before them.
        .p2align 4
        .globl  host_wmodel_ctor_summer
host_wmodel_ctor_summer:
        push    %rbx
        sub     $0x20, %rsp
        mov     %rcx, %rbx
        lea     host_wmodel_vtable(%rip), %rax
.Lpat_mctor_summer:
        .byte   0x48,0x89,0x01,0x48,0x89,0x51,0x08,0xb9,0x18,0x00,0x00,0x00
        call    host_wmodel_alloc
        mov     %rbx, %rcx
        mov     %rax, %rdx
        call    host_wmodel_finish_summer
        add     $0x20, %rsp
        pop     %rbx
        ret

// void* dtor(model, flags), the scalar deleting destructor: mov rbx, rcx;
// mov [rcx], rax (its own table back); mov esi, edx; add rcx, 0xb8; call
// member destructor; then the rest of the destruction.
        .p2align 4
        .globl  host_wmodel_dtor
host_wmodel_dtor:
        push    %rbx
        push    %rsi
        sub     $0x28, %rsp
        lea     host_wmodel_vtable(%rip), %rax
.Lpat_mdtor:
        .byte   0x48,0x8b,0xd9,0x48,0x89,0x01,0x8b,0xf2,0x48,0x81,0xc1,0xb8,0x00,0x00,0x00
        call    host_wmodel_member_destroy
        mov     %rbx, %rcx
        mov     %esi, %edx
        call    host_wmodel_release
        add     $0x28, %rsp
        pop     %rsi
        pop     %rbx
        ret

// Slot 1: 4 when the int at offset 40 is 2, else 5.
        .p2align 4
host_wmodel_kind:
        xor     %eax, %eax
        cmpl    $2, 40(%rcx)
        setne   %al
        add     $4, %eax
        ret

// ---- mod repository: the calls that pass a description's version ----------------
// Read by the module, never run.
        .p2align 4
host_wsite_getmoddir:
.Lpat_getmoddir:
        .byte   0x4d,0x8b,0x04,0x24,0x4d,0x03,0xc7,0x45,0x8b,0x48,0x20,0x48,0x8d,0x55,0xdf,0x49,0x8b,0xcd
        call    host_win_modrep_getmoddir
        ret

        .p2align 4
host_wsite_getmoddir_summer:
.Lpat_getmoddir_summer:
        .byte   0x4c,0x8b,0x03,0x4d,0x03,0xc5,0x45,0x8b,0x48,0x20,0x48,0x8d,0x55,0x80,0x49,0x8b,0xce
        call    host_win_modrep_getmoddir_summer
        ret

// ---- the profile's URL opener: push rbx; sub rsp, 32; ...; add rsp, 32;
// pop rbx; jmp [rax+0xf0], the opener of the host's platform object.
        .p2align 4
        .globl  host_wsite_openurl
host_wsite_openurl:
        .byte   0x40,0x53,0x48,0x83,0xec,0x20
        mov     %rcx, %rbx
        lea     host_win_platform(%rip), %rax
.Lpat_openurl:
        .byte   0x48,0x83,0xc4,0x20,0x5b,0x48,0xff,0xa0,0xf0,0x00,0x00,0x00

// ---- workshop: void* host_wsite_workshop(void), the game's start of its
// workshop client: the context through the client's import slot, then the
// interface's count of subscribed items.
        .p2align 4
        .globl  host_wsite_workshop
host_wsite_workshop:
        push    %rsi
        sub     $0x50, %rsp
        lea     host_steam_ugc_context(%rip), %rcx
        call    *host_steam_contextinit_slot(%rip)
.Lpat_workshop:
        .byte   0x48,0x8b,0x30,0x48,0x89,0x74,0x24,0x40,0x48,0x8b,0x06,0x48,0x8b,0xce
        call    *0x1d8(%rax)
        add     $0x50, %rsp
        pop     %rsi
        ret

// ---- data --------------------------------------------------------------------------
        .data
        .p2align 4
// The type descriptor of the model's class: two pointer fields, the name.
host_wmodel_typedesc:
        .quad   0, 0
        .asciz  ".?AVModDataProvider@UI@@"
        .p2align 3
// The client's context-init data and the import slot of its entry.
        .globl  host_steam_ugc_context
host_steam_ugc_context:
        .quad   0, 0
        .globl  host_steam_contextinit_slot
host_steam_contextinit_slot:
        .quad   host_steam_context_init

        .section .rdata, "dr"
        .p2align 3
host_wmodel_locator:
        .long   1, 0, 0
        .rva    host_wmodel_typedesc, host_wmodel_locator, host_wmodel_locator
        .quad   host_wmodel_locator
        .globl  host_wmodel_vtable
host_wmodel_vtable:
        .quad   host_wmodel_dtor, host_wmodel_kind

// ---- the site table ------------------------------------------------------------------
        .section .data$sitenames, "dw"
.Lg1:   .asciz "CGame_LoadGame"
.Lg2:   .asciz "CGame_NewGame"
.Lg3:   .asciz "CGame_Destructor"
.Lg4:   .asciz "CGameMai_LoadGame"
.Lg5:   .asciz "CGameMai_NewGame"
.Lg6:   .asciz "CGameVulkan_Destructor"
.Lg7:   .asciz "CGameSummer_LoadGame"
.Lg8:   .asciz "CGameSummer_LoadGame33262"
.Lg9:   .asciz "CGameSummer_LoadGame33444"
.Lg10:  .asciz "CGameSummer_NewGame"
.Lg11:  .asciz "CGameSummer_NewGame33444"
.Lg12:  .asciz "CGameSummer_Destructor"
.Lg13:  .asciz "CGameSummer_Destructor33872"
.Lm1:   .asciz "ModDataProvider_Constructor1"
.Lm2:   .asciz "ModDataProvider_Constructor2"
.Lm3:   .asciz "ModDataProvider_VTable_Constructor_Summer"
.Lm4:   .asciz "ModDataProvider_Destructor"
.Lr1:   .asciz "ModRep_GetModDir"
.Lr2:   .asciz "ModRep_GetModDir_Summer"
.Lu1:   .asciz "UserProfile_GoToUrl"
.Lw1:   .asciz "Find_UGCContext"

// Rows: name, pattern, length, the call target a record decodes there (for
// the game object's destructors the target of the call before the pattern).
        .section .data$sites$m, "dw"
        .p2align 3
        .quad .Lg1,  .Lpat_host_wsite_CGame_LoadGame,             17, host_win_CGame_ctor
        .quad .Lg2,  .Lpat_host_wsite_CGame_NewGame,              17, host_win_CGame_ctor
        .quad .Lg3,  .Lpat_host_wsite_CGame_Destructor,           12, host_win_game_inner
        .quad .Lg4,  .Lpat_host_wsite_CGameMai_LoadGame,          17, host_win_CGameMai_ctor
        .quad .Lg5,  .Lpat_host_wsite_CGameMai_NewGame,           24, host_win_CGameMai_ctor
        .quad .Lg6,  .Lpat_host_wsite_CGameVulkan_Destructor,     12, host_win_game_inner
        .quad .Lg7,  .Lpat_host_wsite_CGameSummer_LoadGame,       14, host_win_CGameMai_ctor
        .quad .Lg8,  .Lpat_host_wsite_CGameSummer_LoadGame33262,  14, host_win_CGameMai_ctor
        .quad .Lg9,  .Lpat_host_wsite_CGameSummer_LoadGame33444,  14, host_win_CGameMai_ctor
        .quad .Lg10, .Lpat_host_wsite_CGameSummer_NewGame,        12, host_win_CGameMai_ctor
        .quad .Lg11, .Lpat_host_wsite_CGameSummer_NewGame33444,   13, host_win_CGameMai_ctor
        .quad .Lg12, .Lpat_host_wsite_CGameSummer_Destructor,     12, host_win_game_inner
        .quad .Lg13, .Lpat_dtor33872,                             17, host_win_game_inner
        .quad .Lm1,  .Lpat_mctor1,                                22, host_wmodel_member_init1
        .quad .Lm2,  .Lpat_mctor2,                                28, host_wmodel_member_init2
        .quad .Lm3,  .Lpat_mctor_summer,                          12, 0
        .quad .Lm4,  .Lpat_mdtor,                                 15, host_wmodel_member_destroy
        .quad .Lr1,  .Lpat_getmoddir,                             19, host_win_modrep_getmoddir
        .quad .Lr2,  .Lpat_getmoddir_summer,                      18, host_win_modrep_getmoddir_summer
        .quad .Lu1,  .Lpat_openurl,                               12, host_wsite_openurl
        .quad .Lw1,  .Lpat_workshop,                              14, host_steam_context_init
