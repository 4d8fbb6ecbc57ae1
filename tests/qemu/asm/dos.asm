; The test machine's DOS stand-in. Loaded by the boot sector to 1000h:0000
; together with its settings (the sector behind this code) and the program.
; It hooks INT 20h to 24h, builds the environment and the PSP, copies the
; program to PSP:0100h and starts it as DOS starts a .COM file.
;
; Output ports: E9h takes the program's standard output, ECh a log of every
; unexpected call and of how the program ended, F4h (isa-debug-exit) the
; exit value: the status of function 4Ch, or END_INT20 / END_INT21_00.
;
; Assembled with BOCHS defined, for Bochs, which has none of these ports:
; standard output goes to COM1, the log to COM2, and the exit value is
; logged as "EXIT xx" before Bochs is shut down through its port 8900h.

bits 16
org 0

%include "steps.inc"

RES_SIZE     equ 4096          ; this code, padded; the settings sector follows
CFG          equ RES_SIZE
COM_SRC      equ RES_SIZE + 512
ENV_SEG      equ 2F00h
PSP_SEG      equ 3000h
MEM_TOP      equ 0A000h

OUT_PORT     equ 0E9h
LOG_PORT     equ 0ECh
EXIT_PORT    equ 0F4h
BAD_SETTINGS equ 7Bh
END_INT20    equ 70h
END_INT21_00 equ 71h
BEYOND       equ 0DBh          ; what fills the memory past the program's

%ifdef BOCHS
COM1         equ 3F8h
COM2         equ 2F8h
%macro put_out 0
    push dx
    mov dx, COM1
    call serial_put
    pop dx
%endmacro
%macro put_log 0
    push dx
    mov dx, COM2
    call serial_put
    pop dx
%endmacro
%macro put_exit 0
    jmp bochs_exit
%endmacro
%else
%macro put_out 0
    out OUT_PORT, al
%endmacro
%macro put_log 0
    out LOG_PORT, al
%endmacro
%macro put_exit 0
    out EXIT_PORT, al
%endmacro
%endif

; Settings sector, written by the floppy builder.
CFG_MAGIC    equ CFG + 0           ; "ZCFG"
CFG_SIZE     equ CFG + 4           ; program size in bytes
CFG_MAJOR    equ CFG + 6           ; version that function 30h reports
CFG_MINOR    equ CFG + 7
CFG_ENVLEN   equ CFG + 8           ; bytes of the environment block
CFG_BREAK    equ CFG + 10          ; Ctrl-C at this write to handle 1 (0: never)
CFG_TAILLEN  equ CFG + 12          ; command tail: length, then the text
CFG_TAIL     equ CFG + 13
CFG_TOP      equ CFG + 250         ; end of the program's memory in its segment
                                   ; (0: all 64 KiB, and more beyond)
CFG_CPU      equ CFG + 252         ; the processor faked to the program's check:
                                   ; 2 an 8086, 4 a 286 (0: none)
CFG_ENV      equ CFG + 256

start:
    cld
    mov ax, cs
    mov ds, ax
%ifdef BOCHS
    mov dx, COM1
    call serial_init
    mov dx, COM2
    call serial_init
%endif
    cmp dword [CFG_MAGIC], 'ZCFG'
    jne bad_settings
    cmp byte [CFG_TAILLEN], 126    ; the CR after it must stay in the PSP
    ja bad_settings
    cmp word [CFG_ENVLEN], 256
    ja bad_settings
    cmp word [CFG_SIZE], 0FF00h
    ja bad_settings
    call set_vectors
    call build_env
    call build_psp
    call copy_program
    call fill_beyond
    jmp run_program

bad_settings:
    mov al, BAD_SETTINGS
    put_exit
    jmp halt

%macro vector 2
    mov word [es:%1 * 4], %2
    mov [es:%1 * 4 + 2], cs
%endmacro

set_vectors:
    xor ax, ax
    mov es, ax
    cli
    vector 1, trap
    vector 20h, int20
    vector 21h, int21
    vector 22h, int20
    vector 23h, int23
    vector 24h, int24
    sti
    ret

build_env:
    mov ax, ENV_SEG
    mov es, ax
    xor di, di
    xor ax, ax
    mov cx, 128
    rep stosw
    xor di, di
    mov si, CFG_ENV
    mov cx, [CFG_ENVLEN]
    rep movsb
    ret

build_psp:
    mov ax, PSP_SEG
    mov es, ax
    xor di, di
    xor ax, ax
    mov cx, 128
    rep stosw
    mov word [es:00h], 20CDh       ; INT 20h, the target of a RET at the end
    mov word [es:02h], MEM_TOP
    mov ax, [CFG_TOP]
    test ax, ax
    jz .top
    shr ax, 4
    add ax, PSP_SEG
    mov [es:02h], ax
.top:
    mov word [es:0Ah], int20       ; saved INT 22h, 23h, 24h
    mov [es:0Ch], cs
    mov word [es:0Eh], int23
    mov [es:10h], cs
    mov word [es:12h], int24
    mov [es:14h], cs
    mov word [es:16h], PSP_SEG     ; its own parent, as a shell's is
    mov di, 18h                    ; handles 0-2 on the console, 3-4 aux/prn
    mov ax, 0101h
    stosw
    mov ax, 0201h
    stosw
    mov al, 0FFh
    mov cx, 16
    rep stosb
    mov byte [es:1Bh], 0
    mov word [es:2Ch], ENV_SEG
    mov word [es:32h], 20
    mov word [es:34h], 18h
    mov word [es:36h], PSP_SEG
    mov word [es:50h], 21CDh       ; INT 21h, RETF
    mov byte [es:52h], 0CBh
    mov al, ' '                    ; two unopened FCBs with blank names
    mov di, 5Dh
    mov cx, 11
    rep stosb
    mov di, 6Dh
    mov cx, 11
    rep stosb
    mov di, 80h                    ; command tail: length, text, CR
    mov si, CFG_TAILLEN
    xor cx, cx
    mov cl, [si]
    inc cx
    rep movsb
    mov byte [es:di], 0Dh
    ret

copy_program:
    push ds
    mov ax, PSP_SEG
    mov es, ax
    mov di, 100h
    mov cx, [CFG_SIZE]
    mov ax, cs
    add ax, COM_SRC / 16
    mov ds, ax
    xor si, si
    rep movsb
    pop ds
    ret

; CS = DS = ES = SS = PSP, IP = 100h, SP = FFFEh over a zero word, so that a
; RET from the program reaches the INT 20h at PSP:0000. With less memory
; the zero word sits at its end.
run_program:
    mov bx, [CFG_TOP]
    mov ax, PSP_SEG
    cli
    mov ss, ax
    mov sp, bx
    sti
    push word 0
    test byte [CFG_CPU], 6
    jz .far
    pushf                          ; single steps from the program's start
    pop bx
    or bh, 1
    push bx
.far:
    push ax
    push word 100h
    mov ds, ax
    mov es, ax
    mov dx, ax
    xor ax, ax
    xor bx, bx
    mov cx, 0FFh
    mov si, 100h
    mov di, 0FFFEh
    xor bp, bp
    test byte [cs:CFG_CPU], 6      ; leaves the flags as XOR BP, BP did
    jnz .stepped
    retf
.stepped:
    iret

; With less memory than the segment, what lies past the program's block
; (another program's, or DOS's own) is filled, and looked at when the
; program ends: a program that writes there is logged.
fill_beyond:
    mov cx, [CFG_TOP]
    jcxz .end
    mov ax, PSP_SEG
    mov es, ax
    mov di, cx
    neg cx                         ; to the end of the segment
    mov al, BEYOND
    rep stosb
.end:
    ret

; Every register is kept.
check_beyond:
    push ax
    push cx
    push di
    push es
    mov cx, [cs:CFG_TOP]
    jcxz .end
    mov ax, PSP_SEG
    mov es, ax
    mov di, cx
    neg cx
    mov al, BEYOND
    cld
    repe scasb
    je .end
    push si
    mov si, msg_beyond
    call log_str
    pop si
.end:
    pop es
    pop di
    pop cx
    pop ax
    ret

; ---- INT 1 ---------------------------------------------------------------
; The processor of CFG_CPU faked to ZEK.COM's check: its first four PUSHFs
; (the flags it keeps for later, then the check's three).
trap:
    PUSHF_STEPS CFG_CPU

pushed: db 0
left:   db 4

; ---- INT 21h -------------------------------------------------------------
; Flags of the caller at [BP+6] after the PUSH BP; carry is cleared on entry
; and set again for a function that fails.
int21:
    push bp
    mov bp, sp
    and word [bp + 6], 0FFFEh
    cmp ah, 00h
    je f00
    cmp ah, 02h
    je f02
    cmp ah, 09h
    je f09
    cmp ah, 25h
    je f25
    cmp ah, 30h
    je f30
    cmp byte [cs:CFG_MAJOR], 2
    jb unexpected                  ; DOS 1 had none of the functions below
    cmp ah, 35h
    je f35
    cmp ah, 40h
    je f40
    cmp ah, 4Ch
    je f4c
unexpected:
    push si
    mov si, msg_x21
    call log_str
    call log_hex16
    push ax
    mov al, ' '
    put_log
    mov ax, bx
    call log_hex16
    pop ax
    call log_nl
    pop si
    or word [bp + 6], 1
    mov ax, 1
done:
    pop bp
    iret

f00:
    call check_beyond
    mov si, msg_end00
    call log_str
    mov al, END_INT21_00
    put_exit
    jmp halt

f02:
    mov al, dl
    put_out
    jmp done

f09:
    push si
    mov si, dx
.next:
    lodsb
    cmp al, '$'
    je .end
    put_out
    jmp .next
.end:
    pop si
    jmp done

f25:
    push es
    push bx
    xor bx, bx
    mov es, bx
    mov bl, al
    shl bx, 2
    cli
    mov [es:bx], dx
    mov [es:bx + 2], ds
    pop bx
    pop es
    jmp done

f30:
    mov al, [cs:CFG_MAJOR]
    mov ah, [cs:CFG_MINOR]
    xor bx, bx
    xor cx, cx
    jmp done

f35:
    push ds
    push si
    xor si, si
    mov ds, si
    mov si, ax
    and si, 0FFh
    shl si, 2
    mov bx, [si]
    mov es, [si + 2]
    pop si
    pop ds
    jmp done

; Only handle 1 goes anywhere; any other handle is an unexpected call.
f40:
    cmp bx, 1
    jne unexpected
    cmp word [cs:CFG_BREAK], 0
    je .write
    dec word [cs:CFG_BREAK]
    jz ctrl_c
.write:
    push si
    push cx
    mov si, dx
    jcxz .end
.next:
    lodsb
    put_out
    loop .next
.end:
    pop cx
    pop si
    mov ax, cx
    jmp done

; A Ctrl-C typed at the console: DOS calls INT 23h with the caller's
; registers and, should the handler return, carries out the function after all.
ctrl_c:
    push si
    mov si, msg_brk
    call log_str
    pop si
    pop bp
    int 23h
    jmp int21

f4c:
    call check_beyond
    mov si, msg_end4c
    call log_str
    call log_hex8
    call log_nl
    put_exit
    jmp halt

; ---- INT 20h to 24h ------------------------------------------------------
int20:
    call check_beyond
    mov si, msg_end20
    call log_str
    mov al, END_INT20
    put_exit
halt:
    cli
    hlt
    jmp halt

int23:
    push si
    mov si, msg_x23
    call log_str
    pop si
    iret

int24:
    push si
    mov si, msg_x24
    call log_str
    pop si
    mov al, 3                      ; fail the call
    iret

; ---- Log channel ---------------------------------------------------------
; Text at CS:SI up to its NUL; every register is kept.
log_str:
    push ax
    push si
.next:
    mov al, [cs:si]
    inc si
    test al, al
    jz .end
    put_log
    jmp .next
.end:
    pop si
    pop ax
    ret

log_nl:
    push ax
    mov al, 10
    put_log
    pop ax
    ret

log_hex16:
    push ax
    mov al, ah
    call log_hex8
    pop ax
    call log_hex8
    ret

log_hex8:
    push ax
    push ax
    shr al, 4
    call log_nibble
    pop ax
    and al, 0Fh
    call log_nibble
    pop ax
    ret

log_nibble:
    add al, '0'
    cmp al, '9'
    jbe .out
    add al, 7
.out:
    put_log
    ret

%ifdef BOCHS
; ---- Bochs: the serial ports and the end ---------------------------------
; The UART at DX: 115200 baud, 8 data bits, no parity.
serial_init:
    push ax
    add dx, 3
    mov al, 80h
    out dx, al
    sub dx, 3
    mov al, 1
    out dx, al
    inc dx
    xor al, al
    out dx, al
    add dx, 2
    mov al, 3
    out dx, al
    pop ax
    ret

; AL to the UART at DX, once it has room for it.
serial_put:
    push ax
    add dx, 5
.wait:
    in al, dx
    test al, 20h
    jz .wait
    sub dx, 5
    pop ax
    out dx, al
    ret

; Waits until the UART at DX has sent everything.
serial_drain:
    add dx, 5
.wait:
    in al, dx
    test al, 40h
    jz .wait
    ret

; The exit value in AL goes to the log, then Bochs ends.
bochs_exit:
    mov si, msg_exit
    call log_str
    call log_hex8
    call log_nl
    mov dx, COM1
    call serial_drain
    mov dx, COM2
    call serial_drain
    mov dx, 8900h
    mov si, msg_shutdown
.next:
    mov al, [cs:si]
    inc si
    test al, al
    jz halt
    out dx, al
    jmp .next

msg_exit:     db "EXIT ", 0
msg_shutdown: db "Shutdown", 0
%endif

msg_x21:   db "X21 ", 0
msg_x23:   db "X23", 10, 0
msg_brk:   db "BRK", 10, 0
msg_x24:   db "X24", 10, 0
msg_end4c: db "END 4C ", 0
msg_end20: db "END 20", 10, 0
msg_end00: db "END 00", 10, 0
msg_beyond: db "WRITTEN PAST THE PROGRAM'S MEMORY", 10, 0

%if ($ - $$) > RES_SIZE
%error "DOS stand-in does not fit its space"
%endif
    times RES_SIZE - ($ - $$) db 0
