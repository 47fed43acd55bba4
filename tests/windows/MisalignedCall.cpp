#include "tests/windows/MisalignedCall.h"

// Copies the arguments to a fresh stack area whose start is 4 bytes below a 16-byte boundary, calls, and
// restores the caller's stack pointer from the frame pointer (so a stdcall callee's pops do no harm).
// Nothing after the call touches eax, edx or the x87 stack, where results come back.
__asm__(".text\n"
        ".globl _tessaryCallMisalignedWord\n"
        ".globl _tessaryCallMisalignedFloat\n"
        "_tessaryCallMisalignedWord:\n"
        "_tessaryCallMisalignedFloat:\n"
        "    pushl %ebp\n"
        "    movl %esp, %ebp\n"
        "    pushl %esi\n"
        "    pushl %edi\n"
        "    movl 8(%ebp), %eax\n"  // function
        "    movl 12(%ebp), %esi\n" // arguments
        "    movl 16(%ebp), %ecx\n" // count
        "    leal 0(,%ecx,4), %edx\n"
        "    movl %esp, %edi\n"
        "    subl %edx, %edi\n"
        "    subl $32, %edi\n"
        "    andl $-16, %edi\n"
        "    subl $4, %edi\n"
        "    movl %edi, %esp\n"
        "    cld\n"
        "    rep movsl\n"
        "    call *%eax\n"
        "    leal -8(%ebp), %esp\n"
        "    popl %edi\n"
        "    popl %esi\n"
        "    popl %ebp\n"
        "    ret\n");
