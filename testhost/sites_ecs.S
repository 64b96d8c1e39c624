// Code sites of the stand-in host's entity-component system and labels:
// the four entity-component functions' call sites, the translator's call
// site, the label builder's call site and the label-type reader.
//
// The module only reads the entity-component and translator sites (it
// decodes their calls), so those are never run. The label builder's call
// site and the label-type reader are run by the host for every label: each
// does the work of its pattern bytes first and then jumps over them to the
// call, so that a knocked-out first byte is never executed; the reader runs
// the bytes after its comparison call, which the module rewrites. Rows of the
// site table follow at the end.

        .text

// ---- entity-component functions (never run) ---------------------------------

        .p2align 4
        .type   host_ecs_typeindex_site, @function
host_ecs_typeindex_site:
        call  host_ecs_GetComponentTypeIndex
.Lecs_typeindex:
        .byte 0x49,0x8b,0x97,0x80,0x00,0x00,0x00,0x48,0x63,0xc8
        ret
        .size   host_ecs_typeindex_site, .-host_ecs_typeindex_site

        .p2align 4
        .type   host_ecs_dataindex_site, @function
host_ecs_dataindex_site:
.Lecs_dataindex:
        .byte 0x89,0xc2,0x48,0x89,0x8d,0x18,0xfb,0xff,0xff
        call  host_ecs_GetComponentDataIndex
        ret
        .size   host_ecs_dataindex_site, .-host_ecs_dataindex_site

        .p2align 4
        .type   host_ecs_has_site, @function
host_ecs_has_site:
.Lecs_has:
        .byte 0x48,0x8b,0x7d,0xb0,0x4c,0x01,0xde,0x48,0x8d,0x55,0xc0,0x4c,0x89,0x5d,0xa0
        .byte 0x0f,0x1f,0x84,0x00,0x00,0x00,0x00,0x00           // 8 bytes
        call  host_ecs_HasComponent
        ret
        .size   host_ecs_has_site, .-host_ecs_has_site

        .p2align 4
        .type   host_ecs_vehicle_site, @function
host_ecs_vehicle_site:
        call  host_ecs_GetComponentTransportVehicle
.Lecs_vehicle:
        .byte 0x8b,0x80,0x90,0x00,0x00,0x00,0x83,0xf8,0x01,0x74,0x0c
        ret
        .size   host_ecs_vehicle_site, .-host_ecs_vehicle_site

// ---- the translator (never run) --------------------------------------------

        .p2align 4
        .type   host_translate_site, @function
host_translate_site:
        call  host_TranslateString
.Ltranslate:
        .byte 0x8b,0x85,0x5c,0xfe,0xff,0xff,0x85,0xc0
        ret
        .size   host_translate_site, .-host_translate_site

// ---- the label builder's call site ---------------------------------------------
// std::string* host_label_site(std::string* out, Engine* engine,
//     const int* entity, int a4, int type, int filter)
// calls the builder with out, engine, *entity, a4, type, filter and the
// stack arguments a7 = 0x4a7, a8 = 0x3a8, stationGroupSystem = 0 and
// a10 = 0xa10, as the pattern's pushes pass them.

        .p2align 4
        .globl  host_label_site
        .type   host_label_site, @function
host_label_site:
        push  %rbp
        mov   %rsp, %rbp
        push  %rbx
        push  %r13
        sub   $0x1b0, %rsp
        mov   %rdx, %r13
        movq  $0x4a7, -0x1a8(%rbp)
        mov   $0x3a8, %ebx
        mov   $0xa10, %edx
        push  %rdx
        push  $0
        push  %rbx
        mov   (%r13), %eax
        mov   %eax, %edx
        pushq -0x1a8(%rbp)
        jmp   .Llabel_call
.Llabel:
        .byte 0x52,0x6a,0x00,0x53,0x41,0x8b,0x55,0x00,0xff,0xb5,0x58,0xfe,0xff,0xff
.Llabel_call:
        call  host_GenerateLabelText
        lea   -16(%rbp), %rsp
        pop   %r13
        pop   %rbx
        pop   %rbp
        ret
        .size   host_label_site, .-host_label_site

// ---- the label-type reader -------------------------------------------------------
// int host_read_label_type(const std::string* name): 3 for "LINE_NAME",
// 1 for "STATION_NAME", 2 for "VEHICLE_NAME", -1 for any other name. The
// comparison's result decides through the bytes after its call; six bytes
// of no-op after the short jump leave room for the near jump of the
// stand-in's other reader shape (see host_ecs.cpp).

        .p2align 4
        .globl  host_read_label_type
        .type   host_read_label_type, @function
host_read_label_type:
        push  %rbx
        mov   %rdi, %rbx
        lea   host_line_name(%rip), %rsi
        jmp   .Lreader_call
.Lreader:
        .byte 0xbe
        .long host_line_name
        .byte 0x48,0x89,0xdf
.Lreader_call:
        call  host_label_compare
        .globl host_read_label_type_decision
host_read_label_type_decision:
        .byte 0xba,0x03,0x00,0x00,0x00,0x85,0xc0,0x74
        .byte .Lreader_found - (host_read_label_type_decision + 9)
        .byte 0x66,0x0f,0x1f,0x44,0x00,0x00
        mov   %rbx, %rdi
        lea   host_station_name(%rip), %rsi
        call  host_label_compare
        mov   $1, %edx
        test  %eax, %eax
        jz    .Lreader_found
        mov   %rbx, %rdi
        lea   host_vehicle_name(%rip), %rsi
        call  host_label_compare
        mov   $2, %edx
        test  %eax, %eax
        jz    .Lreader_found
        mov   $-1, %edx
.Lreader_found:
        mov   %edx, %eax
        pop   %rbx
        ret
        .size   host_read_label_type, .-host_read_label_type

// The reader's own text of its first type name, looked for by the module.
// It stands in the code so that it is a site a scenario can knock out.
        .p2align 4
host_line_name:
        .asciz "LINE_NAME"

        .section .rodata
host_station_name:
        .asciz "STATION_NAME"
host_vehicle_name:
        .asciz "VEHICLE_NAME"

// ---- rows of the site table ------------------------------------------------

        .section .data.testhost_site_names, "aw"
.Ln_typeindex:  .asciz "ecs_GetComponentTypeIndex"
.Ln_dataindex:  .asciz "ecs_GetComponentDataIndex_Linux"
.Ln_has:        .asciz "ecs_HasComponent"
.Ln_vehicle:    .asciz "ecs_GetComponentTransportVehicle"
.Ln_translate:  .asciz "TranslateStringNew2"
.Ln_label:      .asciz "GenerateLabelText"
.Ln_reader:     .asciz "ReadLabelType"
.Ln_linename:   .asciz "LINE_NAME"

        .section testhost_sites, "aw"
        .p2align 3
        .quad .Ln_typeindex, .Lecs_typeindex, 10, 0, host_ecs_GetComponentTypeIndex
        .quad .Ln_dataindex, .Lecs_dataindex,  9, 0, host_ecs_GetComponentDataIndex
        .quad .Ln_has,       .Lecs_has,       15, 0, host_ecs_HasComponent
        .quad .Ln_vehicle,   .Lecs_vehicle,   11, 0, host_ecs_GetComponentTransportVehicle
        .quad .Ln_translate, .Ltranslate,      8, 0, host_TranslateString
        .quad .Ln_label,     .Llabel,         14, host_label_site, host_GenerateLabelText
        .quad .Ln_reader,    .Lreader,         9, host_read_label_type, host_label_compare
        .quad .Ln_linename,  host_line_name,  10, 0, 0

        .section .note.GNU-stack, "", @progbits
