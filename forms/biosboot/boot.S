// The boot image's first sector, and the start of the program behind it.
//
// The BIOS loads sector 0 to 0000:7C00h and jumps there with the boot unit
// in DL; on the USB stick, the master boot record does so with the first
// sector of the partition. The sector loads the other reserved sectors, the
// program, behind itself, so that the whole image lies in memory as it was
// linked: from offset 0 of segment 07C0h, which code, data, BSS and stack
// share.
//
// Until the processor check has passed, only 8086 instructions may run: the
// assembler is held to the 8086 set for that stretch.

// The preprocessor would read the architecture name i386 as the number 1.
#undef i386
#include "forms/realmode/check386.inc"
#include "forms/biosboot/halt.inc"
#include "base/edd.h"

        .code16
        .arch i8086,nojumps

        .set    kSegment, 0x07C0
        // Fields of the BIOS parameter block that the loader reads.
        .set    kReserved, 0x0E         // sectors before the FAT: this one and the program
        .set    kPerTrack, 0x18
        .set    kHeads, 0x1A
        .set    kHidden, 0x1C           // sectors before the volume: 0 on the floppy

        .section .text.boot, "ax"
        .globl  _start
_start:
        jmp     1f
        nop
        // OEM name and BIOS parameter block, written by the image builder.
        .org    0x3E
1:      ljmp    $kSegment, $2f
2:      cli
        xor     %ax, %ax
        mov     %ax, %ss
        mov     $0x7C00, %sp
        sti
        cld
        mov     %cs, %ax
        mov     %ax, %ds
        mov     %ax, %es
        mov     %dl, zek_boot_unit

        // The fixed-disk extensions where the unit has them; else cylinder,
        // head and sector, with the BIOS's geometry of the unit when it
        // gives one and the parameter block's otherwise.
        cmp     $0x80, %dl
        jb      3f
        mov     $0x41, %ah
        mov     $0x55AA, %bx
        int     $0x13
        jc      3f
        cmp     $0xAA55, %bx
        jne     3f
        test    $1, %cl
        jz      3f
        movb    $1, by_lba
        jmp     4f
3:      mov     $0x08, %ah
        mov     zek_boot_unit, %dl
        push    %es                     // a floppy's answer points ES:DI at its table
        int     $0x13
        pop     %es
        jc      4f
        and     $0x3F, %cx
        jz      4f
        mov     %cx, kPerTrack
        mov     %dh, %al
        xor     %ah, %ah
        inc     %ax
        mov     %ax, kHeads

4:      mov     $1, %di                 // the sector to read
        mov     $0x200, %bx             // where it goes
5:      cmp     kReserved, %di
        jae     6f
        call    read_sector
        add     $0x200, %bx
        inc     %di
        jmp     5b
6:      jmp     zek_entry

// Reads sector DI of the volume to ES:BX, trying a few times with a reset
// between. The program lies in the first 128 sectors of a volume that starts
// near the start of its disk, so the cylinder is below 256 whatever the
// geometry.
read_sector:
        mov     $4, %bp
1:      mov     %di, %ax
        xor     %dx, %dx
        add     kHidden, %ax
        adc     kHidden + 2, %dx
        cmpb    $0, by_lba
        je      2f
        movw    $1, packet_count
        mov     %bx, packet_offset
        mov     %ax, packet_sector
        mov     %dx, packet_sector + 2
        mov     $packet, %si
        mov     $0x42, %ah
        jmp     3f
2:      divw    kPerTrack
        mov     %dl, %cl
        inc     %cl
        xor     %dx, %dx
        divw    kHeads
        mov     %dl, %dh
        mov     %al, %ch
        mov     $0x0201, %ax
3:      mov     zek_boot_unit, %dl
        push    %bp
        push    %bx
        push    %di
        int     $0x13
        pop     %di
        pop     %bx
        pop     %bp
        jnc     4f
        xor     %ax, %ax
        mov     zek_boot_unit, %dl
        int     $0x13
        dec     %bp
        jnz     1b
        mov     $unreadable, %si
        jmp     zek_halt
4:      ret

// Writes the text at DS:SI on the screen and stops the machine.
        .globl  zek_halt
zek_halt:
        SAY_AND_HALT

        .globl  zek_boot_unit
zek_boot_unit:  .byte 0
by_lba:         .byte 0
        EDD_PACKET 0, kSegment
unreadable:     .asciz "ZEK cannot read the rest of its boot disk.\r\n"

        .org    510
        .word   0xAA55

// The program, loaded: first the processor check.
        .section .text.entry, "ax"
        .globl  zek_entry
zek_entry:
        CHECK386 1f, 2f
1:      mov     $need386, %si
        jmp     zek_halt

        .arch i386
        // The stack goes to the top of the segment, or of memory when that
        // ends below it; 64 KiB of memory leave it 8400h bytes, which the
        // link makes sure are enough.
2:      int     $0x12                   // AX: KiB of memory below 640 KiB
        cmp     $64, %ax
        jae     3f
        mov     $nomemory, %si
        jmp     zek_halt
3:      shl     $6, %ax                 // in paragraphs
        sub     $kSegment, %ax
        mov     $0xFFFC, %bx
        cmp     $0x1000, %ax
        jae     4f
        shl     $4, %ax
        mov     %ax, %bx
4:      cli
        mov     %cs, %ax
        mov     %ax, %ss
        movzwl  %bx, %esp
        sti

        // What lasts from run to run starts cleared; the data as loaded is
        // kept for the start of each run.
        xor     %eax, %eax
        mov     $__keep_start, %di
        mov     $__keep_end, %cx
        sub     %di, %cx
        rep stosb
        mov     $__data_start, %si
        mov     $__data_copy, %di
        mov     $__data_end, %cx
        sub     %si, %cx
        rep movsb
        calll   ZekBoot

// void zek_run(): one run of the core, started like a fresh program (BSS
// cleared, data as loaded). It comes back when the run ends through
// zek_end_run, from however deep in the run that is.
        .text
        .globl  zek_run
zek_run:
        pushal
        movl    %esp, run_sp
        xor     %eax, %eax
        mov     $__bss_start, %di
        mov     $__bss_end, %cx
        sub     %di, %cx
        rep stosb
        mov     $__data_copy, %si
        mov     $__data_start, %di
        mov     $__data_end, %cx
        sub     %di, %cx
        rep movsb
        calll   ZekStart
        .globl  zek_end_run
zek_end_run:
        movl    run_sp, %esp
        popal
        retl

        .section .rodata
need386:  .asciz "ZEK needs a 386 or later processor.\r\n"
nomemory: .asciz "ZEK needs 64 KiB of memory.\r\n"

        .section .bss.keep, "aw", @nobits
run_sp:   .long 0
