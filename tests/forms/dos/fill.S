// FILL.COM: sets every byte of its segment above itself to FFh and ends, so
// that the program DOS loads next into the same memory finds FFh wherever
// it does not write first, as it may find anything on a machine that has
// run other programs.

#undef i386
        .code16
        .arch i8086
        .section .text.entry, "ax"
        .globl  _start
_start:
        mov     $stack_top, %sp
        mov     $fill_start, %di
        mov     $fill_start, %cx
        neg     %cx                     // up to the segment's end
        mov     $0xFF, %al
        cld
        rep stosb
        mov     $0x4c00, %ax
        int     $0x21

        .balign 2
        .fill   64
stack_top:
fill_start:
