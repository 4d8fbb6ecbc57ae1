// A hostile INT 13h for the gate test: it records the nine registers it was
// given, then hands back fixed values in them, garbage in the upper halves of
// every 32-bit register and in FS and GS, and FLAGS with the direction flag
// set, carry set for AH = 42h and clear otherwise.

#undef i386
        .code16
        .arch i386
        .text
        .globl fake_bios
fake_bios:
        movw    %ax, %cs:bios_seen+0
        movw    %bx, %cs:bios_seen+2
        movw    %cx, %cs:bios_seen+4
        movw    %dx, %cs:bios_seen+6
        movw    %bp, %cs:bios_seen+8
        movw    %si, %cs:bios_seen+10
        movw    %di, %cs:bios_seen+12
        movw    %ds, %cs:bios_seen+14
        movw    %es, %cs:bios_seen+16
        movw    %sp, %bp
        andw    $0xFFFE, 4(%bp)         // the FLAGS that IRET takes back
        orw     $0x0400, 4(%bp)
        cmpb    $0x42, %ah
        jne     1f
        orw     $0x0001, 4(%bp)
1:      movl    $0xDEAD2101, %eax
        movl    $0xDEAD2202, %ebx
        movl    $0xDEAD2303, %ecx
        movl    $0xDEAD2404, %edx
        movl    $0xDEAD2505, %ebp
        movl    $0xDEAD2606, %esi
        movl    $0xDEAD2707, %edi
        orl     $0x5A5A0000, %esp
        pushw   $0x2808
        popw    %ds
        pushw   $0x2909
        popw    %es
        pushw   $0x2A0A
        popw    %fs
        pushw   $0x2B0B
        popw    %gs
        iret

// u16 gate_probe(platform::Regs* r): fills every 32-bit register with a
// known value, calls DiskService(*r), and gives one bit for each thing of the
// caller's that did not survive the call.
        .globl gate_probe
gate_probe:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %fs
        pushw   %gs
        movw    $0, %cs:probe_bad
        movl    24(%esp), %eax
        movw    $0x1111, %cx
        movw    %cx, %fs
        movw    $0x2222, %cx
        movw    %cx, %gs
        movl    $0xB00B0001, %ebx
        movl    $0xC0DE0002, %esi
        movl    $0xD00D0003, %edi
        movl    $0xE00E0004, %ebp
        movl    $0xF00F0005, %ecx
        movl    $0xA00A0006, %edx
        pushl   %eax
        movw    %sp, %cs:probe_sp
        calll   _ZN8platform11DiskServiceERNS_4RegsE
        cmpw    %sp, %cs:probe_sp
        je      1f
        orw     $0x0001, %cs:probe_bad
1:      addl    $4, %esp
        cmpl    $0xB00B0001, %ebx
        je      1f
        orw     $0x0002, %cs:probe_bad
1:      cmpl    $0xC0DE0002, %esi
        je      1f
        orw     $0x0004, %cs:probe_bad
1:      cmpl    $0xD00D0003, %edi
        je      1f
        orw     $0x0008, %cs:probe_bad
1:      cmpl    $0xE00E0004, %ebp
        je      1f
        orw     $0x0010, %cs:probe_bad
1:      cmpl    $0xF00F0005, %ecx
        je      1f
        orw     $0x0020, %cs:probe_bad
1:      cmpl    $0xA00A0006, %edx
        je      1f
        orw     $0x0040, %cs:probe_bad
1:      cmpl    24(%esp), %eax
        je      1f
        orw     $0x0080, %cs:probe_bad
1:      movw    %fs, %cx
        cmpw    $0x1111, %cx
        je      1f
        orw     $0x0100, %cs:probe_bad
1:      movw    %gs, %cx
        cmpw    $0x2222, %cx
        je      1f
        orw     $0x0200, %cs:probe_bad
1:      movw    %ss, %cx
        movw    %ds, %dx
        cmpw    %cx, %dx
        je      1f
        orw     $0x0400, %cs:probe_bad
1:      movw    %es, %dx
        cmpw    %cx, %dx
        je      1f
        orw     $0x0800, %cs:probe_bad
1:      pushf
        popw    %cx
        testw   $0x0400, %cx
        jz      1f
        orw     $0x1000, %cs:probe_bad
1:      movl    %esp, %ecx
        shrl    $16, %ecx
        jz      1f
        orw     $0x2000, %cs:probe_bad
1:      popw    %gs
        popw    %fs
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        movzwl  %cs:probe_bad, %eax
        retl

        .bss
        .globl bios_seen
bios_seen: .space 18
probe_bad: .space 2
probe_sp:  .space 2
