// Code sites of the Windows stand-in host that the overlay's records look
// for, in the Windows host's byte shapes: the relative-mouse-mode setter's
// call of the GL-context getter, the two shapes of the per-frame event poll
// (calling SDL_PollEvent through the linker's import stub, FF 25 into the
// import slot), the tool-tip render call of the UI render pass, the quit
// path's tail jump into the SDL quit wrapper, the calls through the host's
// Vulkan dispatch table, and the type information of the two render-context
// classes as the game's compiler lays it out.
//
// The poll, UI render and quit functions are run by the host's frame loop
// (host_overlay.cpp) the way the game runs them; the getter and Vulkan
// sites are only read. Rows of the site table follow at the end.

        .text

// ---- GL-context getter -------------------------------------------------------
// The relative-mouse-mode setter: the getter's result goes to the first
// argument, two fields of the window object (rbx) to the others. Never run.
        .p2align 4
host_relmouse_site:
        push  %rbx
        sub   $0x20, %rsp
        mov   %rcx, %rbx
        call  host_GetGLContextImpl
.Lglctx:
        .byte 0x44,0x8b,0x83,0xbc,0x01,0x00,0x00        // mov 0x1bc(%rbx), %r8d
        .byte 0x48,0x8b,0xc8                            // mov %rax, %rcx
        .byte 0x8b,0x93,0xb8,0x01,0x00,0x00             // mov 0x1b8(%rbx), %edx
        call  host_ui_after_tooltips                    // e8 rel32
        add   $0x20, %rsp
        pop   %rbx
        ret

// ---- event poll ----------------------------------------------------------------
// int host_poll_event(Game* game, SDL_Event* out): with a window (the
// game's pointer at +0x218), polls one event into the frame's buffer and
// copies it out. 1 with an event, 0 when none.
        .p2align 4
        .globl  host_poll_event
host_poll_event:
        push  %rbp
        push  %rbx
        sub   $0x88, %rsp
        lea   0x20(%rsp), %rbp
        mov   %rdx, %rbx
.Lpoll:
        cmpq  $0, 0x218(%rcx)                           // 48 83 b9 18 02 00 00 00
        .byte 0x0f,0x84                                 // je rel32: no window
        .long 1f - (. + 4)
        lea   0x10(%rbp), %rcx                          // 48 8d 4d 10
        call  SDL_PollEvent                             // e8 into the import stub
        test  %eax, %eax
        je    2f
        movdqu 0x10(%rbp), %xmm0
        movdqu %xmm0, (%rbx)
        movdqu 0x20(%rbp), %xmm0
        movdqu %xmm0, 16(%rbx)
        movdqu 0x30(%rbp), %xmm0
        movdqu %xmm0, 32(%rbx)
        mov   0x40(%rbp), %rax
        mov   %rax, 48(%rbx)
        mov   $1, %eax
        jmp   2f
1:      xor   %eax, %eax
2:      add   $0x88, %rsp
        pop   %rbx
        pop   %rbp
        ret

// The later builds' shape: the buffer lies further down the frame, loaded
// with a 32-bit displacement after another load.
        .p2align 4
        .globl  host_poll_event_later
host_poll_event_later:
        push  %rbp
        push  %rbx
        sub   $0x108, %rsp
        mov   %rsp, %rbp
        mov   %rdx, %rbx
.Lpoll_later:
        cmpq  $0, 0x218(%rcx)                           // 48 83 b9 18 02 00 00 00
        .byte 0x0f,0x84                                 // je rel32: no window
        .long 1f - (. + 4)
        .byte 0x48,0x8b,0x85,0xa8,0x00,0x00,0x00        // mov 0xa8(%rbp), %rax
        .byte 0x48,0x8d,0x8d,0xb0,0x00,0x00,0x00        // lea 0xb0(%rbp), %rcx
        call  SDL_PollEvent                             // e8 into the import stub
        test  %eax, %eax
        je    2f
        movdqu 0xb0(%rbp), %xmm0
        movdqu %xmm0, (%rbx)
        movdqu 0xc0(%rbp), %xmm0
        movdqu %xmm0, 16(%rbx)
        movdqu 0xd0(%rbp), %xmm0
        movdqu %xmm0, 32(%rbx)
        mov   0xe0(%rbp), %rax
        mov   %rax, 48(%rbx)
        mov   $1, %eax
        jmp   2f
1:      xor   %eax, %eax
2:      add   $0x108, %rsp
        pop   %rbx
        pop   %rbp
        ret

// ---- UI render pass --------------------------------------------------------------
// void host_ui_core_render(CCore* self, UIRender* render): the tool-tip
// manager sits at self+0x1a0 and is drawn with the render object.
        .p2align 4
        .globl  host_ui_core_render
host_ui_core_render:
        push  %r15
        push  %r12
        sub   $0x28, %rsp
        mov   %rcx, %r15
        mov   %rdx, %r12
.Ltooltip:
        .byte 0x49,0x8b,0xd4                            // mov %r12, %rdx
        mov   0x1a0(%r15), %rcx                         // 49 8b 8f a0 01 00 00
        call  host_CToolTipManager_Render
        mov   0x1a8(%r15), %rcx
        call  host_ui_after_tooltips
        add   $0x28, %rsp
        pop   %r12
        pop   %r15
        ret

// ---- quit --------------------------------------------------------------------------
// void* host_quit_path(App* app): saves the application's state, then ends
// in a tail jump into the SDL quit wrapper with (app, 0).
        .p2align 4
        .globl  host_quit_path
host_quit_path:
        sub   $0x38, %rsp
        call  host_quit_prepare                         // returns app
.Lquit:
        .byte 0x33,0xd2                                 // xor %edx, %edx
        .byte 0x48,0x8b,0xc8                            // mov %rax, %rcx
        add   $0x38, %rsp                               // 48 83 c4 38
        .byte 0xe9                                      // jmp rel32
        .long host_SDLQuitWrapper - (. + 4)

// ---- Vulkan ----------------------------------------------------------------------
// Never run. The dispatch table's address is taken before a structure of a
// fixed type is filled in; every other site loads handles from the render
// context (rbx) and calls through one entry of the table. No other call
// through these entries exists in the host.
        .p2align 6
host_vk_sites:
        lea   host_vk_dispatch(%rip), %rax              // 48 8d 05 rel32
        mov   %rax, 0x40(%rbp)
        mov   %rax, 0x48(%rbp)
.Lvktable:
        .byte 0xc7,0x85,0x83,0x00,0x00,0x00,0x28,0x52,0x9f,0x3b

        .fill 32, 1, 0x90
        mov   0x50(%rbx), %rcx                          // instance
.Lvkinst:
        call  *host_vk_dispatch+1112(%rip)

        .fill 32, 1, 0x90
        mov   0x60(%rbx), %rcx                          // device
.Lvkdevice:
        call  *host_vk_dispatch+1656(%rip)

        .fill 32, 1, 0x90
        mov   0x68(%rbx), %rcx                          // physical device
.Lvkphysical:
        call  *host_vk_dispatch+2488(%rip)

        .fill 32, 1, 0x90
        mov   0x1b0(%rbx), %rdx                         // swapchain
        mov   0x60(%rbx), %rcx                          // device
.Lvkswapchain:
        call  *host_vk_dispatch+1640(%rip)

        .fill 32, 1, 0x90
        mov   0x6f8(%rbx), %rax                         // swap data
        .byte 0x45,0x33,0xc0                            // xor %r8d, %r8d
        mov   0x10(%rax), %rdx                          // its surface
        mov   0x50(%rbx), %rcx                          // instance
.Lvkswapdata:
        call  *host_vk_dispatch+1632(%rip)

        .fill 32, 1, 0x90
        mov   0xe8(%rbx), %rcx                          // graphics queue
.Lvkgraphics:
        call  *host_vk_dispatch+2784(%rip)

        .fill 32, 1, 0x90
        mov   0xf0(%rbx), %rcx                          // present queue
.Lvkpresent:
        call  *host_vk_dispatch+2768(%rip)
        .fill 16, 1, 0x90
        ret

// ---- type information of the render-context classes ------------------------------
// A type descriptor (16-byte header, then the decorated name) in .data; a
// complete object locator in .rdata whose field at +12 is the descriptor's
// image-relative address; the locator's address in the slot just before
// the virtual table. Slot 0 destroys an object: (this, flag).

        .data
        .p2align 4
host_td_opengl:
        .quad 0, 0
        .asciz ".?AVOpenGLRenderContext@@"
        .p2align 4
host_td_vulkan:
        .quad 0, 0
        .asciz ".?AVVulkanRenderContext@@"

        .section .rdata, "dr"
        .p2align 3
host_col_opengl:
        .long 1, 0, 0
        .rva  host_td_opengl, host_col_opengl, host_col_opengl
        .quad host_col_opengl
        .globl host_vt_opengl
host_vt_opengl:
        .quad host_opengl_destroy, host_render_context_kind

        .p2align 3
host_col_vulkan:
        .long 1, 0, 0
        .rva  host_td_vulkan, host_col_vulkan, host_col_vulkan
        .quad host_col_vulkan
        .globl host_vt_vulkan
host_vt_vulkan:
        .quad host_vulkan_destroy, host_render_context_kind

// ---- rows of the site table --------------------------------------------------------
// The Vulkan call sites are named by their call instruction (a knock-out
// hides the call), the poll shapes from their check to their buffer load,
// the type names by the name in the descriptor.

        .section .data$sitenames, "dw"
.Ln_glctx:       .asciz "GetGLContextImpl_inSetRelativeMouseMode"
.Ln_poll:        .asciz "SDL_PollEvent"
.Ln_poll_later:  .asciz "SDL_PollEventSummer"
.Ln_tooltip:     .asciz "UI_CCore_Render_CallToolTipManager"
.Ln_quit:        .asciz "SDLQuitCallWrapper"
.Ln_tdopengl:    .asciz "OpenGLRenderContext_typename"
.Ln_tdvulkan:    .asciz "VulkanRenderContext_typename"
.Ln_vktable:     .asciz "vk_dispatch_table"
.Ln_vkinst:      .asciz "vk_instance"
.Ln_vkdevice:    .asciz "vk_device"
.Ln_vkphysical:  .asciz "vk_physical_device"
.Ln_vkswapchain: .asciz "vk_swapchain"
.Ln_vkswapdata:  .asciz "vk_swapdata"
.Ln_vkgraphics:  .asciz "vk_graphics_queue"
.Ln_vkpresent:   .asciz "vk_present_queue"

        .section .data$sites$m, "dw"
        .p2align 3
        .quad .Ln_glctx,       .Lglctx,       17, host_GetGLContextImpl
        .quad .Ln_poll,        .Lpoll,        18, 0
        .quad .Ln_poll_later,  .Lpoll_later,  28, 0
        .quad .Ln_tooltip,     .Ltooltip,     10, host_CToolTipManager_Render
        .quad .Ln_quit,        .Lquit,        10, host_SDLQuitWrapper
        .quad .Ln_tdopengl,    host_td_opengl+16, 26, host_vt_opengl
        .quad .Ln_tdvulkan,    host_td_vulkan+16, 26, host_vt_vulkan
        .quad .Ln_vktable,     .Lvktable,     10, host_vk_dispatch
        .quad .Ln_vkinst,      .Lvkinst,       6, 0
        .quad .Ln_vkdevice,    .Lvkdevice,     6, 0
        .quad .Ln_vkphysical,  .Lvkphysical,   6, 0
        .quad .Ln_vkswapchain, .Lvkswapchain,  6, 0
        .quad .Ln_vkswapdata,  .Lvkswapdata,   6, 0
        .quad .Ln_vkgraphics,  .Lvkgraphics,   6, 0
        .quad .Ln_vkpresent,   .Lvkpresent,    6, 0
