// Code sites of the stand-in host that the overlay's records look for: the
// two callers of the GL-context getter, the event loop's call of
// SDL_PollEvent through the host's own import slot, the tool-tip render call
// inside the UI render pass, the call of the SDL quit wrapper, and the
// calls through the host's Vulkan dispatch table whose loads name the
// fields of its Vulkan render context.
//
// The poll, UI render and quit sites are run by the host's frame loop
// (host_window.cpp) the way the game runs them; the getter and Vulkan
// sites are only read. Rows of the site table follow at the end.

        .text

// ---- GL-context getter -----------------------------------------------------
// Two callers, each calling its own getter so that a test can tell which
// one the module found. Never run: the bytes after each call are the
// pattern and do not belong to a real frame.

        .p2align 4
        .type   host_glctx_site1, @function
host_glctx_site1:
        call  host_GetGLContextImpl
.Lglctx1:
        .byte 0x48,0x8b,0x40,0x38,0x49,0x8b,0xbe,0xf0,0x04,0x00,0x00,0x31,0xf6,0x48,0x89,0x85,0x40,0xf2,0xff,0xff
        ret
        .size   host_glctx_site1, .-host_glctx_site1

        .p2align 4
        .type   host_glctx_site2, @function
host_glctx_site2:
        call  host_GetGLContextImpl_ui
.Lglctx2:
        .byte 0x48,0x8b,0x70,0x38,0x48,0x8d,0x85,0x20,0xff,0xff,0xff,0x48,0x89,0xc7,0x48,0x8b,0x06,0xff,0x50,0x30
        ret
        .size   host_glctx_site2, .-host_glctx_site2

// ---- event loop --------------------------------------------------------------
// int host_poll_event(SDL_Event* out): polls one event into a local at
// rbp-0x70 through the import slot, checks its type against SDL_TEXTINPUT
// the game's way, and copies it out. 1 with an event, 0 when none.

        .p2align 4
        .globl  host_poll_event
        .type   host_poll_event, @function
host_poll_event:
        push  %rbp
        mov   %rsp, %rbp
        push  %rbx
        sub   $0x78, %rsp
        mov   %rdi, %rbx
        lea   -0x70(%rbp), %rdi
        call  SDL_PollEvent
        test  %eax, %eax
        je    1f
.Lpoll:
        mov   -0x70(%rbp), %eax
        cmp   $0x303, %eax
        movdqu -0x70(%rbp), %xmm0
        movdqu %xmm0, (%rbx)
        movdqu -0x60(%rbp), %xmm0
        movdqu %xmm0, 16(%rbx)
        movdqu -0x50(%rbp), %xmm0
        movdqu %xmm0, 32(%rbx)
        mov   -0x40(%rbp), %rax
        mov   %rax, 48(%rbx)
        mov   $1, %eax
        jmp   2f
1:      xor   %eax, %eax
2:      add   $0x78, %rsp
        pop   %rbx
        pop   %rbp
        ret
        .size   host_poll_event, .-host_poll_event

// ---- UI render pass --------------------------------------------------------------
// void host_ui_core_render(CCore* self, UIRender* render): the tool-tip
// manager sits at self+0x268 and is drawn with the render object in r12.

        .p2align 4
        .globl  host_ui_core_render
        .type   host_ui_core_render, @function
host_ui_core_render:
        push  %rbx
        push  %r12
        sub   $8, %rsp
        mov   %rdi, %rbx
        mov   %rsi, %r12
.Ltooltip:
        mov   0x268(%rbx), %rdi
        mov   %r12, %rsi
        call  host_CToolTipManager_Render
        mov   0x270(%rbx), %rdi
        call  host_ui_after_tooltips
        add   $8, %rsp
        pop   %r12
        pop   %rbx
        ret
        .size   host_ui_core_render, .-host_ui_core_render

// ---- quit ------------------------------------------------------------------------
// void* host_quit_path(App* app): calls the SDL quit wrapper with the
// application and 0, then clears the application's window fields.

        .p2align 4
        .globl  host_quit_path
        .type   host_quit_path, @function
host_quit_path:
        push  %rbp
        push  %rbx
        sub   $8, %rsp
        mov   %rdi, %rbx
        xor   %esi, %esi
        call  host_SDLQuitWrapper
.Lquit:
        movq  $0, 0x28(%rbx)
        movb  $0, 0x20(%rbx)
        add   $8, %rsp
        pop   %rbx
        pop   %rbp
        ret
        .size   host_quit_path, .-host_quit_path

// ---- Vulkan ----------------------------------------------------------------------
// Never run. The dispatch table's address is stored into a local after a
// fixed anchor; every other site loads a handle from the render context
// and calls through one entry of the table. No other call through these
// entries exists in the host. Each block starts after a run of no-ops so
// that no record's forward search reaches into the block before it.

        .p2align 6
        .type   host_vk_sites, @function
host_vk_sites:
.Lvktable:
        .byte 0x48,0x8d,0x95,0x14,0xff,0xff,0xff,0x41,0x89,0xc5,0x89,0x85,0x14,0xff,0xff,0xff
        nop
        nop
        movq  $host_vk_dispatch, -0xd0(%rbp)

        .fill 112, 1, 0x90
.Lvkinst2:
        mov   0x50(%rbx), %rdi
        xor   %esi, %esi
        call  *host_vk_dispatch+1440(%rip)

        .fill 112, 1, 0x90
.Lvkinst:
        mov   0x50(%r15), %rdi
        xor   %esi, %esi
        call  *host_vk_dispatch+1440(%rip)

        .fill 112, 1, 0x90
        mov   0x60(%rbx), %rdi
.Lvkdevice:
        call  *host_vk_dispatch+1656(%rip)

        .fill 112, 1, 0x90
        mov   0x68(%r15), %rdi
        lea   -0x40(%rbp), %rdx
        xor   %esi, %esi
.Lvkphysical:
        call  *host_vk_dispatch+2416(%rip)

        .fill 112, 1, 0x90
        mov   0x60(%rbx), %rdi
        mov   0x1b0(%rbx), %rsi
        xor   %edx, %edx
.Lvkswapchain:
        call  *host_vk_dispatch+1640(%rip)

        .fill 112, 1, 0x90
        mov   0x6f8(%r15), %rax
        mov   0x50(%rbx), %rdi
        mov   0x10(%rax), %rsi
        xor   %edx, %edx
.Lvkswapdata:
        call  *host_vk_dispatch+1632(%rip)

        .fill 112, 1, 0x90
        mov   0xf0(%rbx), %rdi
        lea   -0x60(%rbp), %rsi
.Lvkpresent:
        call  *host_vk_dispatch+2768(%rip)
        .fill 16, 1, 0x90
        ret
        .size   host_vk_sites, .-host_vk_sites

// ---- rows of the site table ------------------------------------------------------
// The Vulkan call sites are named by their call instruction (a knock-out
// hides the call); the two instance sites by their load, so that one shape
// can be knocked out while the call stays.

        .section .data.testhost_site_names, "aw"
.Ln_glctx1:      .asciz "GetGLContextImpl_inSetRelativeMouseMode"
.Ln_glctx2:      .asciz "GetGLContextImpl_inCGameUI_SummerUpdate"
.Ln_poll:        .asciz "SDL_PollEvent"
.Ln_tooltip:     .asciz "UI_CCore_Render_CallToolTipManager"
.Ln_quit:        .asciz "SDLQuitCallWrapper"
.Ln_vktable:     .asciz "vk_dispatch_table"
.Ln_vkinst2:     .asciz "vk_instance_linux2"
.Ln_vkinst:      .asciz "vk_instance"
.Ln_vkdevice:    .asciz "vk_device"
.Ln_vkphysical:  .asciz "vk_physical_device"
.Ln_vkswapchain: .asciz "vk_swapchain"
.Ln_vkswapdata:  .asciz "vk_swapdata"
.Ln_vkpresent:   .asciz "vk_present_queue"
.Ln_tsopengl:    .asciz "OpenGLRenderContext_typename"
.Ln_tsvulkan:    .asciz "VulkanRenderContext_typename"

        .section testhost_sites, "aw"
        .p2align 3
        .quad .Ln_glctx1,      .Lglctx1,      20, 0, host_GetGLContextImpl
        .quad .Ln_glctx2,      .Lglctx2,      20, 0, host_GetGLContextImpl_ui
        .quad .Ln_poll,        .Lpoll,         8, 0, 0
        .quad .Ln_tooltip,     .Ltooltip,     10, 0, host_CToolTipManager_Render
        .quad .Ln_quit,        .Lquit,        17, 0, host_SDLQuitWrapper
        .quad .Ln_vktable,     .Lvktable,     16, 0, host_vk_dispatch
        .quad .Ln_vkinst2,     .Lvkinst2,     12, 0, 0
        .quad .Ln_vkinst,      .Lvkinst,      12, 0, 0
        .quad .Ln_vkdevice,    .Lvkdevice,     6, 0, 0
        .quad .Ln_vkphysical,  .Lvkphysical,   6, 0, 0
        .quad .Ln_vkswapchain, .Lvkswapchain,  6, 0, 0
        .quad .Ln_vkswapdata,  .Lvkswapdata,   6, 0, 0
        .quad .Ln_vkpresent,   .Lvkpresent,    6, 0, 0
        // The Itanium type names of the two render-context classes
        // (host_window.cpp), by which the module finds their tables.
        .quad .Ln_tsopengl,    _ZTS19OpenGLRenderContext, 22, 0, _ZTV19OpenGLRenderContext
        .quad .Ln_tsvulkan,    _ZTS19VulkanRenderContext, 22, 0, _ZTV19VulkanRenderContext

        .section .note.GNU-stack, "", @progbits
