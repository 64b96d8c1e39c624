// 64 MiB of real machine code in front of the planted sites, for the padded
// stand-in that measures the start-up over a game-sized code segment.
        .text
        .p2align 4
        .globl testhost_pad_start
        .globl testhost_pad_end
testhost_pad_start:
        .incbin PAD_FILE
testhost_pad_end:
        .p2align 4
        .section .note.GNU-stack,"",@progbits
