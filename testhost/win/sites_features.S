// Code sites of the Windows stand-in host's game features, in the Windows
// host's byte shapes: the entity-component functions' call sites and the
// component types' type descriptors, the translator, the label builder's
// call site and the label-type reader, the street building (lane counter,
// lane validation, bus-lane test, street-type lane count), the manager
// windows' layer calls and the game-UI getter, and the two accessor calls
// of the scripting resource set-up.
//
// Sites the host runs do the work of their pattern bytes first and then jump
// over them to the call, so that a knocked-out first byte is never executed.
// The module only reads the entity-component, translator and game-UI sites,
// so those are never run. Rows of the site table follow at the end; a row
// whose pattern the module finds at two sites (managers, accessor calls)
// takes in the call after it, whose displacement tells the sites apart.

        .text

// ---- entity-component functions (never run) ---------------------------------

        .p2align 4
host_win_ecs_typeindex_site:
.Lwecs_typeindex:
        .byte 0x48,0x8d,0x54,0x24,0x70,0x48,0x89,0x74,0x24,0x70,0x48,0x8d,0x4f,0x48
        call  host_win_GetComponentTypeIndex
        ret

        .p2align 4
host_win_ecs_typeindex_summer_site:
.Lwecs_typeindex_summer:
        .byte 0x48,0x8d,0x94,0x24,0x80,0x00,0x00,0x00,0x48,0x89,0x9c,0x24,0x80,0x00,0x00,0x00
        .byte 0x48,0x8d,0x4f,0x48
        call  host_win_GetComponentTypeIndexSummer
        ret

        .p2align 4
host_win_ecs_has_site:
.Lwecs_has:
        .byte 0x48,0x8b,0x07,0x48,0x8d,0x14,0x88,0x48,0x8b,0xcd
        call  host_win_HasComponent
        ret

// cmp esi,0x11c; jge; then eleven bytes of argument set-up before the call.
        .p2align 4
host_win_ecs_vehicle_site:
.Lwecs_vehicle:
        .byte 0x81,0xfe,0x1c,0x01,0x00,0x00,0x7d,0x0b
        .byte 0x48,0x8d,0x54,0x24,0x40                  // lea 0x40(%rsp), %rdx
        .byte 0x48,0x8b,0xcf                            // mov %rdi, %rcx
        .byte 0x0f,0x1f,0x00                            // nop
        call  host_win_GetComponentTransportVehicle
        ret

// ---- the translator (never run) --------------------------------------------

        .p2align 4
host_win_translate_site:
        call  host_win_TranslateString
.Lwtranslate:
        .byte 0x48,0x8b,0xf8,0x8d,0x5e,0x01,0x48,0x8b,0xcf
        ret

// ---- the label builder's call site ---------------------------------------------
// MsvcString* host_win_label_site(MsvcString* out, WinEngine* engine,
//     const int32_t request[4])
// request: entity, a4, type, filter. Calls the builder as the game does:
// result slot, engine, entity, a4, then on the stack type, filter and
// a7 = 0x4a7, a8 = 0x3a8, stationGroupSystem = 0, a10 = 0xa10.

        .p2align 4
        .globl  host_win_label_site
host_win_label_site:
        push  %rbp
        push  %r14
        sub   $0x58, %rsp
        mov   %rcx, %rbp
        sub   $0x80, %rbp                       // the result slot is at rbp+0x80
        mov   %r8, %r14
        mov   %rdx, %rax
        movslq 8(%r14), %rcx
        mov   %rcx, 0x20(%rsp)
        movslq 12(%r14), %rcx
        mov   %rcx, 0x28(%rsp)
        movq  $0x4a7, 0x30(%rsp)
        movq  $0x3a8, 0x38(%rsp)
        movq  $0, 0x40(%rsp)
        movq  $0xa10, 0x48(%rsp)
        lea   0x80(%rbp), %rcx
        mov   %rax, %rdx
        mov   (%r14), %r8d
        mov   4(%r14), %r9d
        jmp   .Lwlabel_call
.Lwlabel:
        .byte 0x45,0x8b,0x4e,0x04                       // mov 4(%r14), %r9d
        .byte 0x45,0x8b,0x06                            // mov (%r14), %r8d
        .byte 0x48,0x8b,0xd0                            // mov %rax, %rdx
        .byte 0x48,0x8d,0x8d,0x80,0x00,0x00,0x00        // lea 0x80(%rbp), %rcx
.Lwlabel_call:
        call  host_win_GenerateLabelText
        add   $0x58, %rsp
        pop   %r14
        pop   %rbp
        ret

// ---- the label-type reader -------------------------------------------------------
// char host_win_read_label_type(void* a1, VariantReadLabel* a2): its first
// instruction is its stack adjustment, then ten bytes that spill its
// arguments to their home slots (never read back), then the text's data
// pointer, and 30 bytes after the adjustment its test of the text's size
// against 4. That test is jumped over (the same test in other bytes follows
// it), so a knocked-out first byte is never run. A four-letter name is
// decided at once ("NAME" is 1); every other value goes to
// host_win_read_label_type_slow.

        .p2align 4
        .globl  host_win_read_label_type
host_win_read_label_type:
        .byte 0x48,0x83,0xec,0x48                       // sub $0x48, %rsp
        .byte 0x48,0x89,0x4c,0x24,0x50                  // mov %rcx, 0x50(%rsp)
        .byte 0x48,0x89,0x54,0x24,0x58                  // mov %rdx, 0x58(%rsp)
        .byte 0x48,0x8b,0xc2                            // mov %rdx, %rax
        .byte 0x48,0x83,0x7a,0x18,0x0f                  // cmpq $15, 0x18(%rdx)
        .byte 0x76,0x03                                 // jbe +3
        .byte 0x48,0x8b,0x02                            // mov (%rdx), %rax
        .byte 0xeb,0x0d                                 // jmp over the test below
        .byte 0x90
.Lwreader:
        .byte 0x4c,0x8b,0x42,0x10                       // mov 0x10(%rdx), %r8
        .byte 0x49,0x83,0xf8,0x04                       // cmp $4, %r8
        .byte 0x75,0x0e                                 // jne
        .byte 0x8b,0x00                                 // mov (%rax), %eax
        .byte 0x48,0x83,0x7a,0x10,0x04                  // cmpq $4, 0x10(%rdx)
        .byte 0x75,0x0d                                 // jne .Lwreader_slow
        .byte 0x8b,0x00                                 // mov (%rax), %eax
        .byte 0x3d,0x4e,0x41,0x4d,0x45                  // cmp $'NAME', %eax
        .byte 0x75,0x04                                 // jne .Lwreader_slow
        .byte 0xb0,0x01                                 // mov $1, %al
        .byte 0xeb,0x05                                 // jmp .Lwreader_done
.Lwreader_slow:
        call  host_win_read_label_type_slow
.Lwreader_done:
        add   $0x48, %rsp
        ret

// ---- street building ------------------------------------------------------------

// unsigned host_win_street_count_site(MsvcVector<Lane>* lanes): the road
// lanes of a street shape, through the host's counter.
        .p2align 4
        .globl  host_win_street_count_site
host_win_street_count_site:
        push  %r13
        push  %r15
        sub   $0x38, %rsp
        mov   %rcx, 0x28(%rsp)
        lea   0x28(%rsp), %r15
        lea   0x20(%rsp), %rax
        mov   (%r15), %r13
        movl  $1, 4(%rax)
        mov   %r13, %rcx
        jmp   .Lwcount_call
.Lwcount:
        .byte 0xc7,0x40,0x04,0x01,0x00,0x00,0x00        // movl $1, 4(%rax)
        .byte 0x4d,0x8b,0x2f                            // mov (%r15), %r13
        .byte 0x49,0x8b,0xcd                            // mov %r13, %rcx
.Lwcount_call:
        call  host_win_CountRoadLanes
        add   $0x38, %rsp
        pop   %r15
        pop   %r13
        ret

// unsigned host_win_CountRoadLanes(MsvcVector<Lane>* lanes): the host's own
// counter. Its first 12 bytes are straight-line code that nothing jumps
// into, so a jump may take their place.
        .p2align 4
        .globl  host_win_CountRoadLanes
host_win_CountRoadLanes:
        .byte 0x53                                      // push %rbx
        .byte 0x48,0x83,0xec,0x20                       // sub $0x20, %rsp
        .byte 0x48,0x89,0xcb                            // mov %rcx, %rbx
        .byte 0x48,0x89,0xd9                            // mov %rbx, %rcx
        .byte 0x90
        call  host_win_count_lanes_own
        add   $0x20, %rsp
        pop   %rbx
        ret

// bool host_win_validate_site(StreetContext* context, int count): stores
// the count at 0x24 of the context, and validates the context's lanes (a
// vector at 0) unless the count is negative.
        .p2align 4
        .globl  host_win_validate_site
host_win_validate_site:
        push  %rbx
        push  %rbp
        sub   $0x28, %rsp
        mov   %edx, 0x24(%rcx)
        cmp   $0, %edx
        jl    .Lwvalidate_refused
        mov   %rcx, %rbx
        mov   %edx, %ebp
        jmp   .Lwvalidate_call
.Lwvalidate:
        .byte 0x89,0x6b,0x24                            // mov %ebp, 0x24(%rbx)
        .byte 0x85,0xed                                 // test %ebp, %ebp
        .byte 0x78,0x0a                                 // js
        .byte 0x48,0x8b,0xcb                            // mov %rbx, %rcx
.Lwvalidate_call:
        call  host_win_ValidateLanes
        jmp   .Lwvalidate_done
.Lwvalidate_refused:
        xor   %eax, %eax
.Lwvalidate_done:
        add   $0x28, %rsp
        pop   %rbp
        pop   %rbx
        ret

// int host_win_bus_refused(int modes): 1 when the street construction
// refuses the lane as a bus lane (the test's branch), else 0.
        .p2align 4
        .globl  host_win_bus_refused
host_win_bus_refused:
        sub   $0x38, %rsp
        mov   %ecx, %eax
        and   $-5, %eax
        mov   %eax, 0x24(%rsp)
        lea   0x24(%rsp), %rcx
        jmp   .Lwbus_call
.Lwbus:
        .byte 0x0f,0xba,0xf0,0x02                       // btr $2, %eax
        .byte 0x89,0x44,0x24,0x24                       // mov %eax, 0x24(%rsp)
        .byte 0x48,0x8d,0x4c,0x24,0x24                  // lea 0x24(%rsp), %rcx
.Lwbus_call:
        call  host_win_IsBusLane
        .byte 0x84,0xc0                                 // test %al, %al
        .byte 0x0f,0x85                                 // jnz .Lwbus_refused
        .long .Lwbus_refused - .Lwbus_after
.Lwbus_after:
        xor   %eax, %eax
        add   $0x38, %rsp
        ret
.Lwbus_refused:
        mov   $1, %eax
        add   $0x38, %rsp
        ret

// unsigned host_win_NumStreetLanes(StreetType* type): the lanes of a street
// type (a vector at 0x48) whose modes the host counts.
        .p2align 4
        .globl  host_win_NumStreetLanes
host_win_NumStreetLanes:
        .byte 0x4c,0x8b,0x41,0x50                       // mov 0x50(%rcx), %r8
        .byte 0x33,0xd2                                 // xor %edx, %edx
        .byte 0x48,0x8b,0x41,0x48                       // mov 0x48(%rcx), %rax
        .byte 0x49,0x3b,0xc0                            // cmp %r8, %rax
        .byte 0x74,0x25                                 // je .Lwnum_end
        .byte 0x90
        .byte 0xf7,0x40,0x10,0x7e,0x0a,0x00,0x00        // testl $0xa7e, 0x10(%rax)
        .byte 0x74,0x02                                 // jz +2
        .byte 0xff,0xc2                                 // inc %edx
        .byte 0x48,0x83,0xc0,0x18                       // add $0x18, %rax
        .byte 0x49,0x3b,0xc0                            // cmp %r8, %rax
        .byte 0x75,0xec                                 // jne the test
        .byte 0xeb,0x0e                                 // jmp .Lwnum_end
        .fill 14, 1, 0xcc
.Lwnum_end:
        .byte 0x8b,0xc2                                 // mov %edx, %eax
        .byte 0xc3                                      // ret

// ---- UI layers -------------------------------------------------------------------
// void host_win_manager_a(ManagerWindow* w, int enable), host_win_manager_b:
// a manager window (its game UI at 8) switching layer 2 as it opens or
// closes.

        .p2align 4
        .globl  host_win_manager_a
host_win_manager_a:
        push  %rbx
        push  %rsi
        sub   $0x28, %rsp
        mov   %rcx, %rbx
        mov   %edx, %esi
        mov   $2, %edx
        movzbl %sil, %r8d
        mov   8(%rbx), %rcx
        jmp   .Lwmgr_a_call
.Lwmgr_a:
        .byte 0x48,0x8b,0x4b,0x08                       // mov 8(%rbx), %rcx
        .byte 0x44,0x0f,0xb6,0xc6                       // movzbl %sil, %r8d
        .byte 0xba,0x02,0x00,0x00,0x00                  // mov $2, %edx
.Lwmgr_a_call:
        call  host_win_UISetLayer
        add   $0x28, %rsp
        pop   %rsi
        pop   %rbx
        ret

        .p2align 4
        .globl  host_win_manager_b
host_win_manager_b:
        push  %rbx
        push  %rsi
        sub   $0x28, %rsp
        mov   %rcx, %rbx
        mov   %edx, %esi
        mov   $2, %edx
        movzbl %sil, %r8d
        mov   8(%rbx), %rcx
        jmp   .Lwmgr_b_call
.Lwmgr_b:
        .byte 0x48,0x8b,0x4b,0x08
        .byte 0x44,0x0f,0xb6,0xc6
        .byte 0xba,0x02,0x00,0x00,0x00
.Lwmgr_b_call:
        call  host_win_UISetLayer
        add   $0x28, %rsp
        pop   %rsi
        pop   %rbx
        ret

// void host_win_show_layer2(bool enable): layer 2 of the calling thread's
// game UI (never run; the module takes the getter from it).
        .p2align 4
host_win_show_layer2:
        push  %rbx
        sub   $0x20, %rsp
        mov   %ecx, %ebx
        call  host_win_GetGameUI
.Lwgetui:
        .byte 0x44,0x0f,0xb6,0xc3                       // movzbl %bl, %r8d
        .byte 0xba,0x02,0x00,0x00,0x00                  // mov $2, %edx
        .byte 0x48,0x8b,0xc8                            // mov %rax, %rcx
        .byte 0x48,0x83,0xc4,0x20                       // add $0x20, %rsp
        .byte 0x5b                                      // pop %rbx
        jmp   host_win_UISetLayer

// ---- the scripting resource set-up ------------------------------------------------
// void* host_win_tracktype_setup(TableObject* scripts, Resources* res,
//     TableObject* editor): registers the read-only track-type accessor in
// the scripts' table and the read-write one in the host's editor table,
// each under the key text (a temporary the constructor destroys) of
// host_win_tracktype_key and with the flag byte 0xa5 as the fourth
// argument; the read-only accessor's result.

        .p2align 4
        .globl  host_win_tracktype_setup
host_win_tracktype_setup:
        push  %rsi
        push  %r14
        push  %rbx
        push  %rdi
        sub   $0x78, %rsp
        mov   %rdx, %rsi
        mov   %r8, %rdi
        mov   (%rcx), %rax
        mov   %rax, 0x58(%rsp)
        mov   8(%rcx), %rax
        mov   %rax, 0x60(%rsp)
        mov   $0xa5, %r14d                      // the set-up's flag byte
        lea   0x30(%rsp), %rcx
        call  host_win_tracktype_key
        lea   0x58(%rsp), %rcx
        lea   0x30(%rsp), %rdx
        mov   0x40(%rsi), %r8
        movzbl %r14b, %r9d
        jmp   .Lwtrack_ro_call
.Lwtrack_ro:
        .byte 0x45,0x0f,0xb6,0xce                       // movzbl %r14b, %r9d
        .byte 0x4c,0x8b,0x46,0x40                       // mov 0x40(%rsi), %r8
        .byte 0x48,0x8d,0x54,0x24,0x30                  // lea 0x30(%rsp), %rdx
        .byte 0x48,0x8d,0x4c,0x24,0x58                  // lea 0x58(%rsp), %rcx
.Lwtrack_ro_call:
        call  host_win_tracktype_ro_ctor
        mov   %rax, %rbx
        mov   (%rdi), %rax
        mov   %rax, 0x58(%rsp)
        mov   8(%rdi), %rax
        mov   %rax, 0x60(%rsp)
        lea   0x30(%rsp), %rcx
        call  host_win_tracktype_key
        lea   0x58(%rsp), %rcx
        lea   0x30(%rsp), %rdx
        mov   0x40(%rsi), %r8
        movzbl %r14b, %r9d
        jmp   .Lwtrack_rw_call
.Lwtrack_rw:
        .byte 0x45,0x0f,0xb6,0xce
        .byte 0x4c,0x8b,0x46,0x40
        .byte 0x48,0x8d,0x54,0x24,0x30
        .byte 0x48,0x8d,0x4c,0x24,0x58
.Lwtrack_rw_call:
        call  host_win_tracktype_rw_ctor
        mov   %rbx, %rax
        add   $0x78, %rsp
        pop   %rdi
        pop   %rbx
        pop   %r14
        pop   %rsi
        ret

// The two accessor constructors begin the game's way (40 55: push rbp;
// 48 8b c4: mov rax, rsp) and go on in C++ with their arguments untouched.
        .p2align 4
        .globl  host_win_tracktype_ro_ctor
host_win_tracktype_ro_ctor:
        .byte 0x40,0x55                                 // push %rbp
        pop   %rbp
        jmp   host_win_tracktype_ro_impl

        .p2align 4
        .globl  host_win_tracktype_rw_ctor
host_win_tracktype_rw_ctor:
        .byte 0x48,0x8b,0xc4                            // mov %rsp, %rax
        jmp   host_win_tracktype_rw_impl

// ---- the component types' type descriptors ----------------------------------
// Two pointer-sized fields, then the type's name; the host's engine uses
// their addresses as the types' identities.

        .data
        .p2align 4
        .globl  host_win_td_name
host_win_td_name:
        .quad 0, 0
        .asciz ".?AUName@component@ecs@@"
        .p2align 4
        .globl  host_win_td_line
host_win_td_line:
        .quad 0, 0
        .asciz ".?AULine@component@ecs@@"
        .p2align 4
        .globl  host_win_td_vehicle
host_win_td_vehicle:
        .quad 0, 0
        .asciz ".?AUTransportVehicle@component@ecs@@"
        .p2align 4
        .globl  host_win_td_train
host_win_td_train:
        .quad 0, 0
        .asciz ".?AUTrain@component@ecs@@"

// ---- rows of the site table ------------------------------------------------

        .section .data$sitenames, "dw"
.Ln_typeindex:  .asciz "ecs_GetComponentTypeIndex"
.Ln_typeindex_summer: .asciz "ecs_GetComponentTypeIndex_Summer"
.Ln_has:        .asciz "ecs_HasComponent"
.Ln_vehicle:    .asciz "ecs_GetComponentTransportVehicle"
.Ln_translate:  .asciz "TranslateStringNew2"
.Ln_label:      .asciz "GenerateLabelText"
.Ln_reader:     .asciz "ReadLabelType"
.Ln_count:      .asciz "StreetShapeCountRoadLanes"
.Ln_validate:   .asciz "CreateStreetContext_ValidateLanes"
.Ln_bus:        .asciz "StreetGeometry_IsBusLane"
.Ln_numlanes:   .asciz "StreetType_NumStreetLanes"
.Ln_mgr_a:      .asciz "UISetLayer_ManagerA"
.Ln_mgr_b:      .asciz "UISetLayer_ManagerB"
.Ln_getui:      .asciz "UISetLayer_GetGameUI"
.Ln_track_ro:   .asciz "tracktype_ro"
.Ln_track_rw:   .asciz "tracktype_rw"

        .section .data$sites$m, "dw"
        .p2align 3
        .quad .Ln_typeindex, .Lwecs_typeindex, 14, host_win_GetComponentTypeIndex
        .quad .Ln_typeindex_summer, .Lwecs_typeindex_summer, 20, host_win_GetComponentTypeIndexSummer
        .quad .Ln_has,       .Lwecs_has,       10, host_win_HasComponent
        .quad .Ln_vehicle,   .Lwecs_vehicle,    7, host_win_GetComponentTransportVehicle
        .quad .Ln_translate, .Lwtranslate,      7, host_win_TranslateString
        .quad .Ln_label,     .Lwlabel,         17, host_win_GenerateLabelText
        .quad .Ln_reader,    .Lwreader,        12, host_win_read_label_type
        .quad .Ln_count,     .Lwcount,         14, host_win_CountRoadLanes
        .quad .Ln_validate,  .Lwvalidate,       6, host_win_ValidateLanes
        .quad .Ln_bus,       .Lwbus,           14, host_win_IsBusLane
        .quad .Ln_numlanes,  host_win_NumStreetLanes, 16, host_win_NumStreetLanes
        .quad .Ln_mgr_a,     .Lwmgr_a,         18, host_win_UISetLayer
        .quad .Ln_mgr_b,     .Lwmgr_b,         18, host_win_UISetLayer
        .quad .Ln_getui,     .Lwgetui,         17, host_win_GetGameUI
        .quad .Ln_track_ro,  .Lwtrack_ro,      23, host_win_tracktype_ro_ctor
        .quad .Ln_track_rw,  .Lwtrack_rw,      23, host_win_tracktype_rw_ctor
