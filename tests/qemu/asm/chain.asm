; Boot sector of a disk that starts another unit, as a BIOS's boot menu
; does: it reads sector 0 of the unit at offset 3 to 0000:7C00h and jumps
; there with that unit in DL. By then the 64 KiB above the boot sector hold
; FFh, as memory may at power-on, or after a warm reboot on a BIOS that
; clears none. It leaves an INT 13h hook at the top of conventional memory
; (1 KiB taken off what INT 12h reports) that fails, for that unit, every
; CHS read (function 02h) and every extended read (42h) that does not follow
; a reset (00h): a boot sector must read a hard disk through the extensions
; and reset it before it tries a read again. The hook also takes two units
; from ZEK: 80h, this disk, answers 41h without the extended access that
; ZEK needs (CX bit 0 clear), and 81h answers 48h with an error status in AH
; but the carry clear; neither is a drive.

bits 16
org 0

%include "resident.inc"

RESIDENT_KIB equ 1

start:
    jmp short main
    nop
unit: db 81h                   ; offset 3: the unit to start, set by the test

main:
    BOOT_START
    sub word [413h], RESIDENT_KIB
    mov ax, [413h]
    mov cl, 6
    shl ax, cl                 ; KiB to paragraphs
    mov es, ax
    MOVE_AND_HOOK
    sti
    push es
    push word resident
    retf

resident:
    mov ax, 07E0h
    mov es, ax
    xor di, di
    mov ax, 0FFFFh
    mov cx, 8000h
    rep stosw
    READ_UNIT
    jmp 0:7C00h

hook:
    cmp dl, 80h
    jne .not_first
    cmp ah, 41h
    jne .pass
    NO_EXTENDED_ACCESS
.not_first:
    cmp dl, 81h
    jne .not_second
    cmp ah, 48h
    jne .pass
    pushf
    call far [cs:old]
    mov ah, 01h                ; a status that is no success, the carry clear
    retf 2
.not_second:
    cmp dl, [cs:unit]
    jne .pass
    test ah, ah
    jnz .read
    mov byte [cs:reset], 1
    jmp .pass
.read:
    cmp ah, 02h
    je .fail
    cmp ah, 42h
    jne .pass
    cmp byte [cs:reset], 0
    je .fail_extended
    mov byte [cs:reset], 0
.pass:
    jmp far [cs:old]
.fail_extended:
    mov word [si + 2], 0       ; the count moved, written back
.fail:
    mov ax, 8000h              ; timed out, nothing moved
    FAIL_WITH_CARRY

old: dd 0
reset: db 0
packet:
    db 10h, 0
    dw 1                       ; one sector
    dw 7C00h, 0                ; to 0000:7C00h
    dq 0                       ; sector 0

    times 510 - ($ - $$) db 0
    dw 0AA55h
