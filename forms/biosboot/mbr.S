// The USB stick's master boot record: the BIOS loads it to 0000:7C00h and
// jumps there with the boot unit in DL. It moves itself out of the way,
// loads the first sector of the active partition (the boot image's boot
// sector, with the program in the reserved sectors behind it) to 0000:7C00h
// and jumps there as a BIOS would, the unit in DL and DS:SI at the
// partition's entry. The stick boots only where the BIOS has the fixed-disk
// extensions for it, as ZEK needs them for every disk.
//
// It runs before the processor check: 8086 instructions only.

#include "forms/biosboot/halt.inc"
#include "base/edd.h"

        .code16
        .arch i8086,nojumps

        .set    kSegment, 0x0060        // where the record moves: linear 600h
        .set    kTable, 0x1BE           // the partition table, four entries

        .text
        .globl  _start
_start:
        cli
        xor     %ax, %ax
        mov     %ax, %ss
        mov     $0x7C00, %sp
        sti
        cld
        mov     %ax, %ds
        mov     $0x7C00, %si
        mov     $kSegment, %ax
        mov     %ax, %es
        xor     %di, %di
        mov     $256, %cx
        rep movsw
        ljmp    $kSegment, $1f
1:      mov     %cs, %ax
        mov     %ax, %ds
        mov     %dl, unit

        mov     $kTable, %si
        mov     $4, %cx
2:      cmpb    $0x80, (%si)
        je      3f
        add     $16, %si
        loop    2b
        jmp     no_partition

3:      mov     $0x41, %ah
        mov     $0x55AA, %bx
        int     $0x13
        jc      no_extensions
        cmp     $0xAA55, %bx
        jne     no_extensions
        test    $1, %cl
        jz      no_extensions

        mov     8(%si), %ax             // the partition's first sector
        mov     %ax, packet_sector
        mov     10(%si), %ax
        mov     %ax, packet_sector + 2
        // The record's own copy at 7C00h loses its signature, so that a
        // read that moved nothing is never taken for the boot sector.
        xor     %ax, %ax
        mov     %ax, %es
        mov     %ax, %es:0x7DFE
        mov     $4, %bp                 // tries, with a reset between
4:      movw    $1, packet_count        // a failed read writes back what it moved
        push    %si
        push    %bp
        mov     $packet, %si
        mov     unit, %dl
        mov     $0x42, %ah
        int     $0x13
        pop     %bp
        pop     %si
        jnc     5f
        xor     %ax, %ax
        mov     unit, %dl
        int     $0x13
        dec     %bp
        jnz     4b
        mov     $unreadable, %si
        jmp     halt

5:      xor     %ax, %ax
        mov     %ax, %es
        cmpw    $0xAA55, %es:0x7DFE
        jne     no_partition
        mov     unit, %dl
        add     $kSegment << 4, %si     // the entry, from segment 0
        mov     %ax, %ds
        ljmp    $0, $0x7C00

no_extensions:
        mov     $noextensions, %si
        jmp     halt
no_partition:
        mov     $nopartition, %si

// Writes the text at DS:SI on the screen and stops the machine.
halt:
        SAY_AND_HALT

unit:           .byte 0
        EDD_PACKET 0x7C00, 0            // to 0000:7C00h
unreadable:     .asciz "ZEK cannot read the rest of its boot disk.\r\n"
noextensions:   .asciz "ZEK needs the BIOS fixed-disk extensions to start from this disk.\r\n"
nopartition:    .asciz "ZEK finds no boot partition on this disk.\r\n"

        // The disk's signature and partition table, written by the image
        // builder.
        .org    0x1B8
        .fill   510 - 0x1B8
        .word   0xAA55
