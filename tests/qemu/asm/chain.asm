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

RESIDENT_KIB equ 1

start:
    jmp short main
    nop
unit: db 81h                   ; offset 3: the unit to start, set by the test

main:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 7C00h
    sti
    cld
    mov ds, ax
    sub word [413h], RESIDENT_KIB
    mov ax, [413h]
    mov cl, 6
    shl ax, cl                 ; KiB to paragraphs
    mov es, ax
    mov si, 7C00h
    xor di, di
    mov cx, 256
    rep movsw
    cli
    mov ax, [13h * 4]
    mov [es:old], ax
    mov ax, [13h * 4 + 2]
    mov [es:old + 2], ax
    mov word [13h * 4], hook
    mov [13h * 4 + 2], es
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
    push cs
    pop ds
    mov si, packet
    mov dl, [unit]
    mov ah, 42h
    pushf
    call far [old]             ; past the hook: this read is not under test
    jc stop
    xor ax, ax
    mov es, ax
    mov dl, [unit]
    mov ds, ax
    jmp 0:7C00h
stop:
    cli
    hlt
    jmp stop

hook:
    cmp dl, 80h
    jne .not_first
    cmp ah, 41h
    jne .pass
    pushf
    call far [cs:old]
    pushf
    and cl, 0FEh               ; no extended access; the flags as they were
    popf
    retf 2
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
    push bp
    mov bp, sp
    or byte [bp + 6], 1        ; the carry, in the caller's flags
    pop bp
    iret

old: dd 0
reset: db 0
packet:
    db 10h, 0
    dw 1                       ; one sector
    dw 7C00h, 0                ; to 0000:7C00h
    dq 0                       ; sector 0

    times 510 - ($ - $$) db 0
    dw 0AA55h
