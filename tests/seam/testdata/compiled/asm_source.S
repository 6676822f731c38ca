/* A source in assembly: every line is the processor's own. */
    .text
    .globl sTicks
sTicks:
    rdtsc
    ret
    .section .note.GNU-stack,"",@progbits
