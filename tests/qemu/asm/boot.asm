; Boot sector of the test machine's floppy. It loads the sectors behind it
; (the DOS stand-in, its settings and the program) to 1000h:0000 and jumps
; there. One sector per BIOS call, so that no transfer crosses a 64 KiB
; DMA boundary.

bits 16
org 7C00h

STAGE_SEG equ 1000h
EXIT_PORT equ 0F4h
LOAD_FAILED equ 7Ah            ; exit value when the floppy cannot be read
SPT equ 18                     ; 1.44 MB floppy: 18 sectors per track, 2 heads

start:
    jmp short main
    nop
sectors: dw 0                  ; offset 3: sectors to load, set by the builder

main:
    cli
    xor ax, ax
    mov ds, ax
    mov ss, ax
    mov sp, 7C00h
    sti
    cld
    mov [drive], dl
    mov ax, STAGE_SEG
    mov es, ax
    mov si, 1                  ; LBA of the first sector to load
    mov di, [sectors]
.next:
    test di, di
    jz .done
    call read_one
    mov ax, es
    add ax, 512 / 16
    mov es, ax
    inc si
    dec di
    jmp .next
.done:
    mov dl, [drive]
    jmp STAGE_SEG:0000

; Reads floppy LBA SI to ES:0000, with a few retries and a reset between.
read_one:
    mov bp, 4
.try:
    mov ax, si
    xor dx, dx
    mov bx, SPT
    div bx                     ; AX = track index, DX = sector - 1
    mov cl, dl
    inc cl
    mov dh, al
    and dh, 1                  ; head
    shr ax, 1
    mov ch, al                 ; cylinder, below 80
    mov dl, [drive]
    xor bx, bx
    mov ax, 0201h
    int 13h
    jnc .ok
    xor ax, ax
    mov dl, [drive]
    int 13h
    dec bp
    jnz .try
    mov al, LOAD_FAILED
    out EXIT_PORT, al
.halt:
    hlt
    jmp .halt
.ok:
    ret

drive: db 0

    times 510 - ($ - $$) db 0
    dw 0AA55h
