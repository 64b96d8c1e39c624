// Code sites of the stand-in host that the module's start-up records look
// for: the build-number calls, the interpreter's nil object, empty node and
// throw routine, and a call site that a test record redirects.
//
// This object is linked first, so these sites lead the host's code. Every
// call, lea and immediate that names a host function or object is a
// relocation to the real thing. Each site has a row in the table at the end
// (section testhost_sites): name, first byte of the search pattern, pattern
// length, function that runs the site (or 0), and the address a record
// decodes there (or 0).

        .text

// ---- build number ------------------------------------------------------
// The host's start-up asks its build-number function in one of four code
// shapes; each shape calls its own function so a test can tell which one
// the module found. These bodies are never run by the host.

        .p2align 4
        .type   host_buildnr_site1, @function
host_buildnr_site1:
.Lbuildnr1:
        .byte 0x31,0xf6,0x4c,0x89,0xef,0x48,0x8b,0x94,0x24,0x08,0x01,0x00,0x00,0x49,0x89,0xc0
        call  host_buildnr_v1
        .byte 0x4c,0x89,0xe7,0x89,0x44,0x24,0x10
        call  host_buildnr_consume
        ret
        .size   host_buildnr_site1, .-host_buildnr_site1

        .p2align 4
        .type   host_buildnr_site2, @function
host_buildnr_site2:
.Lbuildnr2:
        .byte 0x31,0xf6,0x4c,0x89,0xef,0x48,0x8b,0x94,0x24,0x18,0x01,0x00,0x00,0x49,0x89,0xc0
        call  host_buildnr_v2
        .byte 0x48,0x89,0xef,0x89,0x44,0x24,0x20
        call  host_buildnr_consume
        ret
        .size   host_buildnr_site2, .-host_buildnr_site2

        .p2align 4
        .type   host_buildnr_site3, @function
host_buildnr_site3:
        call  host_buildnr_v3
.Lbuildnr3:
        .byte 0x4c,0x8d,0xa4,0x24,0xd0,0x00,0x00,0x00,0x89,0x44,0x24,0x0c,0x4c,0x89,0xe7
        ret
        .size   host_buildnr_site3, .-host_buildnr_site3

        .p2align 4
        .type   host_buildnr_site4, @function
host_buildnr_site4:
        call  host_buildnr_v4
.Lbuildnr4:
        .byte 0x4c,0x8d,0xad,0xb0,0xfe,0xff,0xff,0x89,0x85,0xec,0xfd,0xff,0xff,0x4c,0x89,0xef
        ret
        .size   host_buildnr_site4, .-host_buildnr_site4

// ---- interpreter objects -------------------------------------------------

// A stack slot or the nil object: rdi holds a limit at +0x10.
        .p2align 4
        .type   host_lua_slot_or_nil, @function
host_lua_slot_or_nil:
        lea   luaO_nilobject_(%rip), %rdx
        .byte 0x48,0xc1,0xe6,0x04,0x90
.Lnilobject:
        .byte 0x48,0x39,0x77,0x10,0x48,0x89,0xf0,0x48,0x0f,0x46,0xc2,0xc3
        .size   host_lua_slot_or_nil, .-host_lua_slot_or_nil

// Number of hash nodes of the table in rsi (0 when it has the empty node).
        .p2align 4
        .type   host_lua_sizenode, @function
host_lua_sizenode:
        xor   %ecx, %ecx
        cmpq  $luaH_dummynode_, 0x20(%rsi)
.Ldummynode:
        .byte 0x74,0x0d,0x0f,0xb6,0x4e,0x0b,0xb8,0x01,0x00,0x00,0x00,0xd3,0xe0,0x89,0xc1
        mov   %ecx, %eax
        ret
        .size   host_lua_sizenode, .-host_lua_sizenode

// Two error paths that raise a runtime error through the throw routine.
        .p2align 4
        .type   host_lua_throw_site1, @function
host_lua_throw_site1:
.Lthrow1:
        .byte 0xbe,0x01,0x00,0x00,0x00,0x48,0x89,0xef,0x41,0x80,0x4f,0x22,0x80,0x48,0x8b,0x45
        .byte 0x10,0x48,0x83,0xe8,0x10,0x49,0x89,0x07
        call  _Z10luaD_throwP9lua_Statei
        ud2
        .size   host_lua_throw_site1, .-host_lua_throw_site1

        .p2align 4
        .type   host_lua_throw_site2, @function
host_lua_throw_site2:
.Lthrow2:
        .byte 0xbe,0x01,0x00,0x00,0x00,0x4c,0x89,0xf7,0x41,0x80,0x4f,0x22,0x80,0x49,0x8b,0x46
        .byte 0x10,0x48,0x83,0xe8,0x10,0x49,0x89,0x07
        call  _Z10luaD_throwP9lua_Statei
        ud2
        .size   host_lua_throw_site2, .-host_lua_throw_site2

// ---- a redirectable call -------------------------------------------------
// int host_site_replacecall(void): jumps over its marker, then calls
// host_replacecall_target through a direct call that a record may redirect.

        .p2align 4
        .globl  host_site_replacecall
        .type   host_site_replacecall, @function
host_site_replacecall:
        jmp   1f
.Lreplacecall:
        .byte 0x5a,0x4c,0x56,0x58,0x2d,0x52,0x43,0x41,0x4c,0x4c,0x2d,0x53,0x49,0x54,0x45,0x21
1:      sub   $8, %rsp
        call  host_replacecall_target
        add   $8, %rsp
        ret
        .size   host_site_replacecall, .-host_site_replacecall

// ---- the site table ------------------------------------------------------
// Kept in writable data, outside the segment the module searches.

        .section .data.testhost_site_names, "aw"
.Ln_buildnr1:    .asciz "getBuildNr"
.Ln_buildnr2:    .asciz "getBuildNr_Variant2"
.Ln_buildnr3:    .asciz "getBuildNr_Variant3"
.Ln_buildnr4:    .asciz "getBuildNr_Variant4"
.Ln_nilobject:   .asciz "lua_nilobject"
.Ln_dummynode:   .asciz "lua_dummynode"
.Ln_throw1:      .asciz "lua_throw"
.Ln_throw2:      .asciz "lua_throw_variant2"
.Ln_replacecall: .asciz "replacecall"

        .section testhost_sites, "aw"
        .p2align 3
        .globl  testhost_site_table
testhost_site_table:
        .quad .Ln_buildnr1,    .Lbuildnr1,    16, 0, host_buildnr_v1
        .quad .Ln_buildnr2,    .Lbuildnr2,    16, 0, host_buildnr_v2
        .quad .Ln_buildnr3,    .Lbuildnr3,    15, 0, host_buildnr_v3
        .quad .Ln_buildnr4,    .Lbuildnr4,    16, 0, host_buildnr_v4
        .quad .Ln_nilobject,   .Lnilobject,   12, 0, luaO_nilobject_
        .quad .Ln_dummynode,   .Ldummynode,   15, 0, luaH_dummynode_
        .quad .Ln_throw1,      .Lthrow1,      24, 0, _Z10luaD_throwP9lua_Statei
        .quad .Ln_throw2,      .Lthrow2,      24, 0, _Z10luaD_throwP9lua_Statei
        .quad .Ln_replacecall, .Lreplacecall, 16, host_site_replacecall, host_replacecall_target
        .globl  testhost_site_table_end
testhost_site_table_end:

        .section .note.GNU-stack, "", @progbits
