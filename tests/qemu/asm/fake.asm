; Boot sector of a disk that starts another unit (the byte at offset 3), as
; chain.asm does, under a machine that it fakes for the boot program: the
; byte at offset 508 says what, the one at 509 how much memory in KiB the
; BIOS reports (0: what it reports, less the 1 KiB this sector keeps); the
; test sets all three.
;   bit 0: the unit's 41h answers without extended access (CX bit 0
;          clear), and its 42h fails: only CHS reads work there.
;   bit 1: an 8086 to the processor check: the flags that PUSHF pushes have
;          their top four bits set, as an 8086 has them;
;   bit 2: a 286 in real mode: those bits clear;
;   bit 4: with bit 0, its 08h answers with the carry clear but no
;          geometry (CX 0), and its 02h reads by the geometry of the
;          boot sector's parameter block, as a BIOS that knows none;
;   bit 5: the timer's interrupt masked at the PIC: the BIOS's count of
;          ticks stands still, as on a machine whose timer does not tick;
;   bit 6: COM1 left at 300 baud (divisor 0180h), as a BIOS may leave it;
;   bit 3: the boot sector entered with its stack at 0100:7C00, inside
;          the place the boot program is read to, as a BIOS may leave SS
;          when it starts a boot sector.
; The processor is faked by single steps through the program until its
; third PUSHF. What this sector keeps resident lies in the last 512 bytes
; of the KiB above the memory reported, its INT 13h vector last of all: a
; stack that goes past the end of memory overwrites it at once.

bits 16
org 0

%include "resident.inc"
%include "steps.inc"

start:
    jmp short main
    nop
unit: db 81h

main:
    BOOT_START
    mov al, [7C00h + kib]
    test al, al
    jnz .reported
    mov ax, [413h]
    dec ax
.reported:
    mov [413h], ax             ; what INT 12h reports from now on
    mov cl, 6
    shl ax, cl                 ; KiB to paragraphs
    add ax, 32                 ; the second half of the KiB above
    mov es, ax
    MOVE_AND_HOOK
    mov word [1 * 4], trap
    mov [1 * 4 + 2], es
    sti
    push es
    push word resident
    retf

resident:
    READ_UNIT
    test byte [cs:fake], 6
    jz .go
    pushf                      ; single steps from the boot sector on
    pop ax
    or ax, 100h
    push ax
    popf
.go:
    test byte [cs:fake], 8
    jz .jump
    cli
    mov ax, 100h
    mov ss, ax
    mov sp, 7C00h
    sti
.jump:
    test byte [cs:fake], 32
    jz .start
    in al, 21h
    or al, 1
    out 21h, al
.start:
    test byte [cs:fake], 64
    jz .boot
    push dx
    mov dx, 3FBh
    mov al, 83h                ; the divisor latch
    out dx, al
    mov dl, 0F8h
    mov al, 80h
    out dx, al
    inc dx
    mov al, 1
    out dx, al
    mov dl, 0FBh
    mov al, 3
    out dx, al
    pop dx
.boot:
    jmp 0:7C00h

hook:
    test byte [cs:fake], 1
    jz .pass
    cmp dl, [cs:unit]
    jne .pass
    cmp ah, 41h
    je .no_extensions
    cmp ah, 42h
    jne .chs
    mov ah, 01h                ; a function this unit does not have
    FAIL_WITH_CARRY
.no_extensions:
    NO_EXTENDED_ACCESS
.chs:
    test byte [cs:fake], 16
    jz .pass
    cmp ah, 08h
    je .no_geometry
    cmp ah, 02h
    jne .pass
    push ds
    push si
    push dx
    push cx
    push ax
    mov [cs:chs + 2], al       ; the count
    xor ax, ax
    mov ds, ax
    mov al, cl
    and al, 3Fh
    dec ax
    mov [cs:chs + 8], ax       ; the sector in its track
    mov al, ch
    mov ah, cl
    shr ah, 6                  ; the cylinder
    mov si, dx
    mul word [7C1Ah]           ; by the parameter block's heads
    mov cx, si
    mov cl, ch
    xor ch, ch
    add ax, cx                 ; the track
    mul word [7C18h]           ; by its sectors per track
    add [cs:chs + 8], ax
    adc dx, 0
    mov [cs:chs + 10], dx
    mov [cs:chs + 4], bx
    mov [cs:chs + 6], es
    mov dx, si                 ; the unit again
    push cs
    pop ds
    mov si, chs
    mov ah, 42h
    pushf
    call far [cs:old]
    pop ax
    pop cx
    pop dx
    pop si
    pop ds
    mov ah, 0
    retf 2
.no_geometry:
    xor cx, cx
    xor dx, dx
    xor ah, ah
    clc
    retf 2
.pass:
    jmp far [cs:old]

; INT 1: the processor check's first three PUSHFs faked.
trap:
    PUSHF_STEPS fake

chs:                           ; the packet of a read by cylinders
    db 10h, 0
    dw 0, 0, 0
    dq 0
pushed: db 0
left: db 3
packet:
    db 10h, 0
    dw 1                       ; one sector
    dw 7C00h, 0                ; to 0000:7C00h
    dq 0                       ; sector 0

    times 504 - ($ - $$) db 0
old: dd 0                      ; the BIOS's INT 13h, at the end of the KiB
fake: db 0
kib: db 0
    dw 0AA55h
