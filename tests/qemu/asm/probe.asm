; Self-test program for the test machine. It reports how it was started
; and then runs the commands of its command tail, one letter each, with
; hexadecimal arguments:
;   L                      INT 13h 41h and 48h on units 80h-87h
;   X                      48h on units 80h-87h with a buffer of 66 bytes, as
;                          extensions 3.0 fill it, each byte in hex
;   R unit sector count    extended read into a buffer of EEh bytes
;   W unit sector count b  extended write of sectors filled with byte b
;   U                      an INT 21h function the machine does not serve
;   V                      get, set and get again the vector of INT 60h
;   P                      text through functions 09h and 02h
;   E status               end through function 4Ch
;   Q                      end through INT 20h
;   T                      end through RET to the zero word on the stack
; Without an ending command it ends through 4Ch with status 0.

bits 16
cpu 386
org 100h

start:
    mov [entry_sp], sp
    mov bp, sp
    mov ax, [bp]
    mov [entry_top], ax
    call report_start
    call report_tail
    call report_path
    call report_version
    mov si, 81h
.next:
    call skip_blanks
    cmp si, [tail_end]
    jae .quit
    lodsb
    and al, 0DFh                   ; upper case
    mov bx, commands
.find:
    cmp byte [bx], 0
    je .unknown
    cmp [bx], al
    je .found
    add bx, 3
    jmp .find
.found:
    call [bx + 1]
    jmp .next
.unknown:
    mov di, msg_bad
    call put_str
    call put_nl
.quit:
    mov ax, 4C00h
    int 21h

commands:
    db 'L'
    dw cmd_list
    db 'X'
    dw cmd_params
    db 'R'
    dw cmd_read
    db 'W'
    dw cmd_write
    db 'U'
    dw cmd_unknown
    db 'V'
    dw cmd_vector
    db 'P'
    dw cmd_print
    db 'E'
    dw cmd_exit
    db 'Q'
    dw cmd_int20
    db 'T'
    dw cmd_ret
    db 0

; START SP=xxxx TOP=xxxx SEG=ok|bad
report_start:
    mov di, msg_start
    call put_str
    mov ax, [entry_sp]
    call put_hex16
    mov di, msg_top
    call put_str
    mov ax, [entry_top]
    call put_hex16
    mov di, msg_seg
    call put_str
    mov di, msg_ok
    mov ax, cs
    mov bx, ds
    cmp ax, bx
    jne .bad
    mov bx, es
    cmp ax, bx
    jne .bad
    mov bx, ss
    cmp ax, bx
    je .put
.bad:
    mov di, msg_badseg
.put:
    call put_str
    jmp put_nl

; TAIL nn [text] CR=xx
report_tail:
    xor ax, ax
    mov al, [80h]
    add ax, 81h
    mov [tail_end], ax
    mov di, msg_tail
    call put_str
    mov al, [80h]
    call put_hex8
    mov al, ' '
    call put_char
    mov al, '['
    call put_char
    mov si, 81h
.next:
    cmp si, [tail_end]
    jae .end
    lodsb
    call put_char
    jmp .next
.end:
    mov di, msg_cr
    call put_str
    mov al, [si]
    call put_hex8
    jmp put_nl

; PATH [text] COUNT=xxxx, from the environment whose segment is at 2Ch
report_path:
    push ds
    mov ds, [2Ch]
    xor si, si
.var:
    cmp byte [si], 0
    je .vars_done
.skip:
    lodsb
    test al, al
    jnz .skip
    jmp .var
.vars_done:
    inc si
    lodsw
    pop ds
    push ax
    mov di, msg_path
    call put_str
    push ds
    mov ds, [2Ch]
.text:
    lodsb
    test al, al
    jz .text_done
    pop ds
    call put_char
    push ds
    mov ds, [2Ch]
    jmp .text
.text_done:
    pop ds
    mov di, msg_count
    call put_str
    pop ax
    call put_hex16
    jmp put_nl

; DOS xx.xx
report_version:
    mov ax, 3000h
    int 21h
    push ax
    mov di, msg_dos
    call put_str
    pop ax
    push ax
    call put_hex8
    mov al, '.'
    call put_char
    pop ax
    mov al, ah
    call put_hex8
    jmp put_nl

; L uu 41 C=c AH=xx BX=xxxx CX=xxxx 48 C=c AH=xx SEC=xxxxxxxxxxxxxxxx BPS=xxxx
cmd_list:
    mov di, msg_l
    mov bx, list_unit
    jmp each_unit

list_unit:
    mov di, msg_41
    call put_str
    mov ax, 4100h
    mov bx, 55AAh
    xor cx, cx
    mov dl, [unit]
    xor dh, dh
    int 13h
    call put_result
    mov di, msg_bx
    call put_str
    mov ax, bx
    call put_hex16
    mov di, msg_cx
    call put_str
    mov ax, cx
    call put_hex16
    mov di, msg_48
    call put_str
    mov cx, 26
    call get_params
    mov di, msg_sec
    call put_str
    mov eax, [params + 20]
    call put_hex32
    mov eax, [params + 16]
    call put_hex32
    mov di, msg_bps
    call put_str
    mov ax, [params + 24]
    jmp put_hex16

; X uu C=c AH=xx, then the 66 bytes of the buffer.
cmd_params:
    mov di, msg_x
    mov bx, params_unit
    jmp each_unit

params_unit:
    mov cx, params_size
    call get_params
    mov al, ' '
    call put_char
    mov si, params
    mov cx, params_size
.byte:
    lodsb
    call put_hex8
    loop .byte
    ret

; Calls the routine at BX for each unit 80h-87h in [unit], on a line of its
; own after the text at DI and the unit.
each_unit:
    push si
    mov byte [unit], 80h
.next:
    push di
    push bx
    call put_str
    mov al, [unit]
    call put_hex8
    pop bx
    push bx
    call bx
    call put_nl
    pop bx
    pop di
    inc byte [unit]
    cmp byte [unit], 88h
    jb .next
    pop si
    ret

; 48h on the unit with a buffer of CX bytes, zeroed but for its size, then
; " C=c AH=xx".
get_params:
    mov di, params
    push cx
    xor al, al
    rep stosb
    pop cx
    mov [params], cx
    mov ax, 4800h
    mov dl, [unit]
    xor dh, dh
    mov si, params
    int 13h
    jmp put_result

; " C=c AH=xx" for the flags and AH of the call just made.
put_result:
    pushf
    pop dx
    push ax
    mov di, msg_c
    call put_carry
    mov di, msg_ah
    call put_str
    pop ax
    mov al, ah
    jmp put_hex8

; The text at DI, then the carry of the flags in DX as a digit.
put_carry:
    push ax
    call put_str
    mov al, dl
    and al, 1
    add al, '0'
    call put_char
    pop ax
    ret

cmd_read:
    mov byte [fill], 0EEh
    mov byte [func], 42h
    jmp transfer

cmd_write:
    mov byte [func], 43h
    jmp transfer

; R|W uu ssssssss cccc C=c AH=xx CNT=xxxx, then for a read the first
; four bytes of each of the first 16 sectors of the buffer.
transfer:
    call get_hex
    mov [unit], al
    call get_hex
    mov [packet + 8], eax
    call get_hex
    mov [packet + 2], ax
    mov [count], ax
    cmp byte [func], 43h
    jne .fill
    call get_hex
    mov [fill], al
.fill:
    push si
    push es
    mov ax, cs
    add ax, 1000h
    mov es, ax
    mov [packet + 6], ax
    xor di, di
    mov cx, 0FE00h
    mov al, [fill]
    rep stosb
    pop es
    mov byte [packet], 16
    mov byte [packet + 1], 0
    mov word [packet + 4], 0
    mov dword [packet + 12], 0
    mov al, [func]
    and al, 1
    mov al, 'R'
    jz .name
    mov al, 'W'
.name:
    call put_char
    mov al, ' '
    call put_char
    mov al, [unit]
    call put_hex8
    mov al, ' '
    call put_char
    mov eax, [packet + 8]
    call put_hex32
    mov al, ' '
    call put_char
    mov ax, [count]
    call put_hex16
    mov ah, [func]
    mov al, 0
    mov dl, [unit]
    xor dh, dh
    mov si, packet
    int 13h
    push si
    call put_result
    pop si
    mov di, msg_cnt
    call put_str
    mov ax, [packet + 2]
    call put_hex16
    call put_nl
    cmp byte [func], 42h
    jne .done
    mov di, msg_d
    call put_str
    push ds
    mov ax, cs
    add ax, 1000h
    mov ds, ax
    xor bx, bx
    mov cx, 16
.sector:
    mov eax, [bx]
    pop ds
    push ds
    push eax
    mov al, ' '
    call put_char
    pop eax
    call put_hex32_le
    mov ax, cs
    add ax, 1000h
    mov ds, ax
    add bx, 512
    loop .sector
    pop ds
    call put_nl
.done:
    pop si
    ret

; U C=c AX=xxxx
cmd_unknown:
    mov ax, 4400h
    mov bx, 1
    int 21h
    pushf
    pop dx
    push ax
    mov di, msg_u
    call put_carry
    mov di, msg_ax
    call put_str
    pop ax
    call put_hex16
    jmp put_nl

; V old=ssss:oooo new=ssss:oooo
cmd_vector:
    mov di, msg_v
    call put_str
    call .get
    push ds
    mov dx, 1234h
    mov ax, 5678h
    mov ds, ax
    mov ax, 2560h
    int 21h
    pop ds
    mov di, msg_new
    call put_str
    call .get
    jmp put_nl
.get:
    push es
    mov ax, 3560h
    int 21h
    mov ax, es
    pop es
    push bx
    call put_hex16
    mov al, ':'
    call put_char
    pop ax
    jmp put_hex16

cmd_print:
    call put_flush
    mov dx, msg_nine
    mov ah, 09h
    int 21h
    mov dl, '2'
    mov ah, 02h
    int 21h
    mov dl, 13
    int 21h
    mov dl, 10
    int 21h
    ret

cmd_exit:
    call get_hex
    mov ah, 4Ch
    int 21h

cmd_int20:
    int 20h

cmd_ret:
    mov sp, [entry_sp]
    ret

; ---- Command tail parsing ------------------------------------------------
skip_blanks:
    cmp si, [tail_end]
    jae .end
    cmp byte [si], ' '
    jne .end
    inc si
    jmp skip_blanks
.end:
    ret

; EAX := the next hexadecimal word of the tail.
get_hex:
    call skip_blanks
    xor edx, edx
.next:
    cmp si, [tail_end]
    jae .end
    mov al, [si]
    cmp al, '0'
    jb .end
    cmp al, '9'
    jbe .decimal
    and al, 0DFh
    cmp al, 'A'
    jb .end
    cmp al, 'F'
    ja .end
    sub al, 'A' - 10
    jmp .digit
.decimal:
    sub al, '0'
.digit:
    shl edx, 4
    or dl, al
    inc si
    jmp .next
.end:
    mov eax, edx
    ret

; ---- Output: a line buffer written with function 40h at each line end ----
put_char:
    push bx
    mov bx, [line_len]
    cmp bx, line_size
    jb .store
    call put_flush
    xor bx, bx
.store:
    mov [line + bx], al
    inc word [line_len]
    pop bx
    ret

put_str:
    mov al, [di]
    test al, al
    jz .end
    call put_char
    inc di
    jmp put_str
.end:
    ret

put_nl:
    mov al, 13
    call put_char
    mov al, 10
    call put_char
put_flush:
    push ax
    push bx
    push cx
    push dx
    mov ah, 40h
    mov bx, 1
    mov cx, [line_len]
    mov dx, line
    int 21h
    mov word [line_len], 0
    pop dx
    pop cx
    pop bx
    pop ax
    ret

put_hex32_le:
    push eax
    call put_hex8
    pop eax
    push eax
    mov al, ah
    call put_hex8
    pop eax
    shr eax, 16
    push ax
    call put_hex8
    pop ax
    mov al, ah
    jmp put_hex8

put_hex32:
    push eax
    shr eax, 16
    call put_hex16
    pop eax
put_hex16:
    push ax
    mov al, ah
    call put_hex8
    pop ax
put_hex8:
    push ax
    shr al, 4
    call .nibble
    pop ax
    and al, 0Fh
.nibble:
    add al, '0'
    cmp al, '9'
    jbe .out
    add al, 7
.out:
    jmp put_char

msg_start:  db "START SP=", 0
msg_top:    db " TOP=", 0
msg_seg:    db " SEG=", 0
msg_ok:     db "ok", 0
msg_badseg: db "bad", 0
msg_tail:   db "TAIL ", 0
msg_cr:     db "] CR=", 0
msg_path:   db "PATH [", 0
msg_count:  db "] COUNT=", 0
msg_dos:    db "DOS ", 0
msg_l:      db "L ", 0
msg_x:      db "X ", 0
msg_41:     db " 41", 0
msg_48:     db " 48", 0
msg_c:      db " C=", 0
msg_ah:     db " AH=", 0
msg_ax:     db " AX=", 0
msg_bx:     db " BX=", 0
msg_cx:     db " CX=", 0
msg_sec:    db " SEC=", 0
msg_bps:    db " BPS=", 0
msg_cnt:    db " CNT=", 0
msg_d:      db "D", 0
msg_u:      db "U C=", 0
msg_v:      db "V old=", 0
msg_new:    db " new=", 0
msg_bad:    db "BAD COMMAND", 0
msg_nine:   db "NINE$"

line_size equ 200
entry_sp:  dw 0
entry_top: dw 0
tail_end:  dw 0
line_len:  dw 0
unit:      db 0
func:      db 0
fill:      db 0
count:     dw 0
packet:    times 16 db 0
params_size equ 66
params:    times params_size db 0
line:      times line_size db 0
