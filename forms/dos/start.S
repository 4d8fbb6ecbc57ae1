// Entry of ZEK.COM. DOS loads the image at offset 100h with CS = DS = ES = SS
// on the program segment prefix and SP at the top of the segment.
//
// Until the processor check has passed, only 8086 instructions may run: the
// assembler is held to the 8086 set for that stretch.

// The preprocessor would read the architecture name i386 as the number 1.
#undef i386
#include "forms/realmode/check386.inc"

        .code16
        .arch i8086,nojumps

        .section .text.entry, "ax"
        .globl _start
_start:
        cld

        pushf                   // kept for the end of the check
        CHECK386 1f, 2f
1:      mov     $need386, %dx
        jmp     quit

        // DOS 1 answers function 30h with AL = 0.
2:      popf
        mov     $0x30, %ah
        int     $0x21
        cmp     $2, %al
        jae     3f
        mov     $needdos2, %dx

        // Function 09h and INT 20h are understood by every DOS.
quit:   mov     $0x09, %ah
        int     $0x21
        int     $0x20

        .arch i386
        // The stack must hold at least what the image was linked to leave
        // for it; DOS sets SP lower when it has less than 64 KiB to give.
3:      cmp     $__stack_min, %sp
        jae     4f
        mov     $nomemory, %dx
        jmp     quit

4:      mov     %al, %bl
        and     $0xfffc, %sp            // 32-bit pushes on whole dwords
        movzwl  %sp, %esp
        xor     %eax, %eax
        mov     $__bss_start, %di
        mov     $__bss_end, %cx
        sub     %di, %cx
        rep stosb
        mov     %bl, zek_dos_major

        // Ctrl-C and Ctrl-Break end the program at once with status 31. DOS
        // restores the vector from the PSP when the program ends.
        mov     $0x2523, %ax
        mov     $on_break, %dx
        int     $0x21

        calll   ZekStart
        mov     $0x4c00, %ax
        int     $0x21

on_break:
        mov     $0x4c1f, %ax
        int     $0x21

        .section .rodata
need386:  .ascii "ZEK needs a 386 or later processor.\r\n$"
needdos2: .ascii "ZEK needs DOS 2.0 or later.\r\n$"
nomemory: .ascii "ZEK needs 64 KiB of memory.\r\n$"

        .section .bss
        .globl zek_dos_major
zek_dos_major: .byte 0
