// Code sites of the stand-in host's street building and manager windows:
// the call of the road-lane counter (never run; the module follows it to
// the counter), the counter itself, the call of the lane validation, the
// two manager windows' calls of the UI layer setter and the call of the
// game-UI getter (never run).
//
// The sites the host runs do the work of their pattern bytes first and then
// jump over them to the call, so that a knocked-out first byte is never
// executed. Rows of the site table follow at the end.

        .text

// ---- road lanes --------------------------------------------------------------

        .p2align 4
        .type   host_street_count_site, @function
host_street_count_site:
        push  %rbx
        call  host_CountRoadLanes
.Lcount:
        .byte 0x85,0xc0,0x7f,0x0e,0x48,0x8b,0x43,0x50,0x48,0x39,0x43,0x58
        .byte 0x31,0xc0,0x0f,0x1f,0x40,0x00
        pop   %rbx
        ret
        .size   host_street_count_site, .-host_street_count_site

// unsigned host_CountRoadLanes(const std::vector<LaneConfig>* lanes): the
// host's own counter. Its first 12 bytes are straight-line code that nothing
// jumps into, so a jump may take their place.
        .p2align 4
        .globl  host_CountRoadLanes
        .type   host_CountRoadLanes, @function
host_CountRoadLanes:
        push  %rbx
        push  %rbp
        sub   $8, %rsp
        mov   %rdi, %rbx
        mov   %rbx, %rdi
        call  host_count_lanes_own
        add   $8, %rsp
        pop   %rbp
        pop   %rbx
        ret
        .size   host_CountRoadLanes, .-host_CountRoadLanes

// bool host_validate_site(std::vector<LaneConfig>* lanes, StreetContext* context,
//     int count): stores the count in the context (offset 0x24) and returns
// what the validation returns for the lanes.
        .p2align 4
        .globl  host_validate_site
        .type   host_validate_site, @function
host_validate_site:
        push  %rbp
        mov   %rsp, %rbp
        push  %r13
        push  %rbx
        sub   $0x60, %rsp
        mov   %rsi, %r13
        mov   %edx, -0x5c(%rbp)
        mov   %rdi, %rbx
        mov   %edx, %eax
        mov   %eax, 0x24(%r13)
        jmp   .Lvalidate_call
.Lvalidate:
        .byte 0x8b,0x45,0xa4,0x41,0x89,0x45,0x24,0x85,0xc0
        .byte 0x48,0x89,0xdf,0x66,0x0f,0x1f,0x44,0x00,0x00      // 9 bytes
.Lvalidate_call:
        call  host_ValidateLanes
        lea   -16(%rbp), %rsp
        pop   %rbx
        pop   %r13
        pop   %rbp
        ret
        .size   host_validate_site, .-host_validate_site

// ---- UI layers -------------------------------------------------------------------
// void host_manager_a(CGameUI** ui, int enable), host_manager_b: a manager
// window switching layer 2 as it opens (enable 1) or closes (enable 0).

        .p2align 4
        .globl  host_manager_a
        .type   host_manager_a, @function
host_manager_a:
        sub   $8, %rsp
        mov   %esi, %edx
        mov   (%rdi), %rdi
        mov   $2, %esi
        jmp   .Lmanager_a_call
.Lmanager_a:
        .byte 0x48,0x8b,0x3b,0x44,0x89,0xf2,0xbe,0x02,0x00,0x00,0x00
.Lmanager_a_call:
        call  host_UISetLayer
        add   $8, %rsp
        ret
        .size   host_manager_a, .-host_manager_a

        .p2align 4
        .globl  host_manager_b
        .type   host_manager_b, @function
host_manager_b:
        sub   $8, %rsp
        mov   %esi, %edx
        mov   (%rdi), %rdi
        mov   $2, %esi
        jmp   .Lmanager_b_call
.Lmanager_b:
        .byte 0x48,0x8b,0x3b,0x44,0x89,0xf2,0xbe,0x02,0x00,0x00,0x00
.Lmanager_b_call:
        call  host_UISetLayer
        add   $8, %rsp
        ret
        .size   host_manager_b, .-host_manager_b

// void host_show_layer2(int enable): layer 2 of the calling thread's game UI
// (never run; the module takes the getter from it).
        .p2align 4
        .type   host_show_layer2, @function
host_show_layer2:
        push  %rbp
        push  %rbx
        sub   $8, %rsp
        mov   %edi, %ebx
        call  host_GetGameUI
.Lgetgameui:
        .byte 0x48,0x83,0xc4,0x08,0xbe,0x02,0x00,0x00,0x00,0x89,0xda,0x48,0x89,0xc7,0x5b,0x5d
        jmp   host_UISetLayer
        .size   host_show_layer2, .-host_show_layer2

// ---- rows of the site table ------------------------------------------------
// The two manager sites share their pattern: the layer record finds both.

        .section .data.testhost_site_names, "aw"
.Ln_count:      .asciz "StreetShapeCountRoadLanes"
.Ln_validate:   .asciz "CreateStreetContext_ValidateLanes"
.Ln_manager_a:  .asciz "UISetLayer_ManagerA"
.Ln_manager_b:  .asciz "UISetLayer_ManagerB"
.Ln_getgameui:  .asciz "UISetLayer_GetGameUI"

        .section testhost_sites, "aw"
        .p2align 3
        .quad .Ln_count,     .Lcount,     12, 0, host_CountRoadLanes
        .quad .Ln_validate,  .Lvalidate,   9, host_validate_site, host_ValidateLanes
        .quad .Ln_manager_a, .Lmanager_a, 11, host_manager_a, host_UISetLayer
        .quad .Ln_manager_b, .Lmanager_b, 11, host_manager_b, host_UISetLayer
        .quad .Ln_getgameui, .Lgetgameui, 16, 0, host_GetGameUI

        .section .note.GNU-stack, "", @progbits
