// platform::DiskService(Regs&): one INT 13h with all nine registers of the
// set loaded, DS and ES included, and every register and FLAGS written back as
// the BIOS left them. Everything of the program's own survives the call: the
// 32-bit registers whole, the segment registers, and the stack.
//
// Built with ZEK_GATE_HOOK defined as the name of a routine, the gate calls
// it before each INT 13h; the routine may change any register.
//
// Offsets in the register set: ax 0, bx 2, cx 4, dx 6, bp 8, si 10, di 12,
// ds 14, es 16, flags 18.

// The preprocessor would read the architecture name i386 as the number 1.
#undef i386

        .code16
        .arch i386
        .text
        .globl _ZN8platform11DiskServiceERNS_4RegsE
_ZN8platform11DiskServiceERNS_4RegsE:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
#ifdef ZEK_GATE_HOOK
        calll   ZEK_GATE_HOOK
#endif
        movw    %sp, %bp
        movw    44(%bp), %si            // the set: past 4 segment registers, pushal and the return address
        pushw   %si                     // found again after the call at 8(%bp)

        movw    0(%si), %ax
        movw    2(%si), %bx
        movw    4(%si), %cx
        movw    6(%si), %dx
        movw    12(%si), %di
        movw    16(%si), %es
        pushw   8(%si)
        pushw   10(%si)
        pushw   14(%si)
        popw    %ds
        popw    %si
        popw    %bp
        int     $0x13

        pushf
        pushw   %ds
        pushw   %si
        pushw   %bp
        cld
        movw    %sp, %bp
        pushw   %ss                     // SS is the program's own DS
        popw    %ds
        movw    8(%bp), %si
        movw    %ax, 0(%si)
        movw    %bx, 2(%si)
        movw    %cx, 4(%si)
        movw    %dx, 6(%si)
        movw    %di, 12(%si)
        movw    %es, 16(%si)
        popw    8(%si)
        popw    10(%si)
        popw    14(%si)
        popw    18(%si)
        popw    %si

        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        movzwl  %sp, %esp
        retl
