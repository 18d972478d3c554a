/* The x86-64 fiber switch of fibers_posix.cpp.
 *
 * velkor_fiber_switch(void** saved, void* next) saves the calling context on
 * its stack, stores the stack pointer in *saved and continues the context
 * whose stack pointer is `next`; it returns when some fiber switches back to
 * the saved context. The frame it leaves, from the stack pointer up: MXCSR (4
 * bytes), the x87 control word (2 bytes, then 2 unused), R15, R14, R13, R12,
 * RBX, RBP, the return address.
 *
 * velkor_fiber_start is where a new fiber's first switch returns to: it calls
 * R13(R12) and never returns, and ends the fiber's call chain for unwinders.
 *
 * The switch changes stacks with `ret`, which a shadow stack (CET) does not
 * allow: this file declares the indirect-branch tracking it supports and not
 * the shadow stack, so that a program built with -fcf-protection that holds
 * it is not marked as shadow-stack compatible and never runs with one.
 */
#if defined(__x86_64__) && defined(__ELF__)

#if defined(__CET__) && (__CET__ & 1)
#define VELKOR_BRANCH_TARGET endbr64
#else
#define VELKOR_BRANCH_TARGET
#endif

    .text
    .p2align 4
    .globl velkor_fiber_switch
    .hidden velkor_fiber_switch
    .type velkor_fiber_switch, @function
velkor_fiber_switch:
    .cfi_startproc
    VELKOR_BRANCH_TARGET
    pushq %rbp
    .cfi_adjust_cfa_offset 8
    pushq %rbx
    .cfi_adjust_cfa_offset 8
    pushq %r12
    .cfi_adjust_cfa_offset 8
    pushq %r13
    .cfi_adjust_cfa_offset 8
    pushq %r14
    .cfi_adjust_cfa_offset 8
    pushq %r15
    .cfi_adjust_cfa_offset 8
    subq $8, %rsp
    .cfi_adjust_cfa_offset 8
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    .cfi_adjust_cfa_offset -8
    popq %r15
    .cfi_adjust_cfa_offset -8
    popq %r14
    .cfi_adjust_cfa_offset -8
    popq %r13
    .cfi_adjust_cfa_offset -8
    popq %r12
    .cfi_adjust_cfa_offset -8
    popq %rbx
    .cfi_adjust_cfa_offset -8
    popq %rbp
    .cfi_adjust_cfa_offset -8
    ret
    .cfi_endproc
    .size velkor_fiber_switch, .-velkor_fiber_switch

    .p2align 4
    .globl velkor_fiber_start
    .hidden velkor_fiber_start
    .type velkor_fiber_start, @function
velkor_fiber_start:
    .cfi_startproc
    .cfi_undefined rip
    VELKOR_BRANCH_TARGET
    movq %r12, %rdi
    callq *%r13
    ud2
    .cfi_endproc
    .size velkor_fiber_start, .-velkor_fiber_start

#if defined(__CET__) && (__CET__ & 1)
    /* GNU_PROPERTY_X86_FEATURE_1_AND: IBT (1), without SHSTK (2). The linker
     * keeps a feature only when every object it links declares it. */
    .section .note.gnu.property, "a"
    .p2align 3
    .long 1f - 0f /* name size */
    .long 4f - 1f /* descriptor size */
    .long 5       /* NT_GNU_PROPERTY_TYPE_0 */
0:  .asciz "GNU"
1:  .p2align 3
    .long 0xc0000002 /* GNU_PROPERTY_X86_FEATURE_1_AND */
    .long 3f - 2f
2:  .long 1
3:  .p2align 3
4:
#endif

#endif

    .section .note.GNU-stack, "", @progbits
