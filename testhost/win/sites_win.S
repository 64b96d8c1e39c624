// Code sites of the Windows stand-in host that the module's start-up
// records look for, in the Windows host's byte shapes: the build-number
// call, the interpreter's nil object, empty node and throw routine.
//
// This object is linked first, so these sites lead the host's code. Every
// call and lea that names a host function or object is a relocation to the
// real thing. Each site has a row in the table at the end: name, first byte
// of the search pattern, pattern length, and the address a record decodes
// there.

        .text

// ---- build number ----------------------------------------------------------
// void host_buildnr_site(void): asks the build-number function and hands the
// result to the reporter, as the host's start-up does. Run by the host.
        .p2align 4
        .globl  host_buildnr_site
host_buildnr_site:
        push  %rbp
        mov   %rsp, %rbp
        sub   $0x80, %rsp
        call  host_build_number
.Lbuildnr:
        mov   %eax, 0x38(%rsp)                  // 89 44 24 38
        lea   host_build_label(%rip), %rdx      // 48 8d 15 rel32
        lea   -0x58(%rbp), %rcx                 // 48 8d 4d a8
        call  host_build_report                 // e8 rel32
        leave
        ret

// The two later shapes: the call just before each pattern is the build-number
// function; each shape calls its own, so a test can tell which one the
// module found. Never run by the host.
        .p2align 4
host_buildnr_site_mai:
        call  host_buildnr_mai
.Lbuildnr_mai:
        .byte 0x8b,0xc8,0x4c,0x8d,0x4c,0x24,0x7d,0x85,0xc0,0x79,0x00
        ret

        .p2align 4
host_buildnr_site_summer:
        call  host_buildnr_summer
.Lbuildnr_summer:
        .byte 0x48,0x8d,0x8c,0x24,0xb5,0x00,0x00,0x00,0x85,0xc0
        ret

// ---- user profile -------------------------------------------------------------
// The host's mod rescan and its profile getter, called just before the
// profile's mod repository is read. Never run by the host.
        .p2align 4
host_profile_site:
        call  host_refresh_mods
        call  host_get_user_profile
.Lprofile:
        .byte 0x48,0x8b,0x88,0xe8,0x00,0x00,0x00        // mov 0xe8(%rax), %rcx
        .byte 0x48,0x81,0xc1,0xf0,0x00,0x00,0x00        // add $0xf0, %rcx
        .byte 0x4c,0x8b,0xc3                            // mov %rbx, %r8
        .byte 0x49,0x8b,0xd6                            // mov %r14, %rdx
        ret

// ---- interpreter objects ---------------------------------------------------

// const TValue* host_lua_slot_or_nil(const void* limits, size_t index,
// TValue* const* base): base[index], or the nil object when that lies at or
// beyond the limit at limits+0x10.
        .p2align 4
        .globl  host_lua_slot_or_nil
host_lua_slot_or_nil:
        mov   %rdx, %rax
        mov   %r8, %r9
.Lnilobject:
        .byte 0x48,0xc1,0xe0,0x04               // shl $4, %rax
        .byte 0x49,0x03,0x01                    // add (%r9), %rax
        .byte 0x48,0x3b,0x41,0x10               // cmp 0x10(%rcx), %rax
        .byte 0x72,0x07                         // jb  the ret
        lea   luaO_nilobject_(%rip), %rax       // 48 8d 05 rel32
        ret

// int host_lua_has_dummynode(const void* unused, const Table* t): whether the
// table's node part is the empty node.
        .p2align 4
        .globl  host_lua_has_dummynode
host_lua_has_dummynode:
        xor   %eax, %eax
        lea   luaH_dummynode_(%rip), %rcx       // 48 8d 0d rel32
.Ldummynode:
        .byte 0x48,0x39,0x4a,0x20               // cmp %rcx, 0x20(%rdx)
        .byte 0x75,0x0b                         // jne the ret
        .byte 0x45,0x33,0xc9                    // xor %r9d, %r9d
        .byte 0x48,0x8b,0xc8                    // mov %rax, %rcx
        mov   $1, %eax                          // b8 01 00 00 00
        ret

// An error path that raises a runtime error through the throw routine:
// rbp holds the state, rbx its current call record. Never run.
        .p2align 4
host_lua_throw_site:
.Lthrow:
        .byte 0x48,0x83,0x43,0x38,0xfc,0xba,0x01,0x00,0x00,0x00,0x80,0x4b,0x22,0x80
        .byte 0x48,0x8b,0xcd,0x48,0x8b,0x45,0x10,0x48,0x83,0xe8,0x10,0x48,0x89,0x03
        call  _Z10luaD_throwP9lua_Statei
        ud2

// ---- the site table ----------------------------------------------------------
// Kept in writable data, outside the section the module searches.

        .section .data$sitenames, "dw"
.Ln_buildnr:    .asciz "getBuildNr"
.Ln_buildnr_mai: .asciz "getBuildNr_Mai"
.Ln_buildnr_summer: .asciz "getBuildNr_Summer"
.Ln_profile:    .asciz "GetUserProfileMai"
.Ln_nilobject:  .asciz "lua_nilobject"
.Ln_dummynode:  .asciz "lua_dummynode"
.Ln_throw:      .asciz "lua_throw"
host_build_label: .asciz "build"

        .section .data$sites$m, "dw"
        .p2align 3
        .quad .Ln_buildnr,   .Lbuildnr,   7,  host_build_number
        .quad .Ln_buildnr_mai, .Lbuildnr_mai, 10, host_buildnr_mai
        .quad .Ln_buildnr_summer, .Lbuildnr_summer, 10, host_buildnr_summer
        .quad .Ln_profile,   .Lprofile,   18, host_get_user_profile
        .quad .Ln_nilobject, .Lnilobject, 14, luaO_nilobject_
        .quad .Ln_dummynode, .Ldummynode, 12, luaH_dummynode_
        .quad .Ln_throw,     .Lthrow,     28, _Z10luaD_throwP9lua_Statei
