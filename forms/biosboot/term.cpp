// The BIOS terminal: the screen through the BIOS and the first serial
// port, written together; keys from the keyboard and from the serial port,
// so that the machine can be driven from another one.
#include "prompt/term.h"

#include "forms/biosboot/uart.h"
#include "prompt/editor.h"
#include "prompt/terminal.h"

namespace term {
namespace {

// The first serial port, a 8250 or later.
const u16 kCom1 = 0x3F8;
const u16 kData = 0, kInterrupts = 1, kFifo = 2, kLineControl = 3, kModem = 4,
          kLineStatus = 5;
const u8 kEightNoneOne = 0x03, kDivisorLatch = 0x80;
const u8 kDivisor9600 = 12;  // of 115200
// FIFOs enabled and emptied, where there are any; the receiver's trigger at
// 14 characters only matters to interrupts, which are off, but lets an
// emulated port hand over a burst at once.
const u8 kFifosOn = 0xC7;
const u8 kDtrRts = 0x03;
// How many timer ticks (55 ms each) the port may take for one character
// before it is given up as stalled.
const u16 kPatience = 2;
// Keys taken from each side in one go: more than the keyboard buffer and
// the port's FIFO hold, yet a line that never stops sending cannot hold the
// machine.
const u16 kBurst = 64;
// Ticks a terminal has to answer where its cursor stands, and polls at
// most where the timer does not tick.
const u16 kAnswer = 6;
const u32 kAnswerPolls = 0x40000;
// The text of the row written last, kept for a terminal that missed it.
const u16 kRow = 160;

ZEK_KEEP bool serial;
ZEK_KEEP editor::Cursor cursor;  // of the terminal, after what was sent
ZEK_KEEP bool stalled;  // the port did not take a character: not waited for
ZEK_KEEP editor::Ahead* ahead;  // the prompt's
ZEK_KEEP editor::Escapes escapes;
ZEK_KEEP u8 row[kRow];  // printable characters since the last line feed
ZEK_KEEP u16 rowLength;

u8 InByte(u16 port) {
    u8 v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

void OutByte(u16 port, u8 v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }

// The BIOS timer's count of ticks since midnight, at 0040:006Ch.
u32 Ticks() {
    u32 t;
    asm volatile("movw %w1, %%fs\n\tmovl %%fs:0x6C, %0"
                 : "=r"(t)
                 : "r"(static_cast<u16>(0x40))
                 : "memory");
    return t;
}

// INT 10h with AX, BX, CX and DX; gives AX and DX as the BIOS left them.
// The BIOS may change any register: BP, SI and DI are kept here.
void Video(u16& ax, u16 bx, u16 cx, u16& dx) {
    asm volatile("pushl %%ebp\n\tpushl %%esi\n\tpushl %%edi\n\tint $0x10\n\t"
                 "popl %%edi\n\tpopl %%esi\n\tpopl %%ebp"
                 : "+a"(ax), "+d"(dx), "+b"(bx), "+c"(cx)
                 :
                 : "memory", "cc");
}

void Teletype(u8 c) {
    u16 ax = static_cast<u16>(0x0E00 | c);
    u16 dx = 0;
    Video(ax, 0x0007, 0, dx);
}

// The keystroke waiting at the keyboard, taken from its buffer: the BIOS's
// code (scan code high, character low), or -1 when none waits.
int Keystroke() {
    int code;
    asm volatile(
        "pushl %%ebp\n\t"
        "movb $0x01, %%ah\n\t"
        "int $0x16\n\t"
        "jz 1f\n\t"
        "movb $0x00, %%ah\n\t"
        "int $0x16\n\t"
        "movzwl %%ax, %%eax\n\t"
        "jmp 2f\n"
        "1:\tmovl $-1, %%eax\n"
        "2:\tpopl %%ebp"
        : "=a"(code)
        :
        : "ebx", "ecx", "edx", "esi", "edi", "memory", "cc");
    return code;
}


bool Sendable() { return (InByte(kCom1 + kLineStatus) & uart::kSendable) != 0; }

// A port whose peer stops taking characters is not waited for again until
// it is ready: the screen goes on at its own speed. What arrives meanwhile
// is taken in, so that the port's FIFO does not overrun.
void Send(u8 c) {
    if (stalled) return;
    if (!Sendable()) {
        u32 was = Ticks();
        u16 ticks = 0;
        // The count of polls bounds the wait where the timer does not tick.
        for (u16 polls = 0; !Sendable(); ++polls) {
            Receive();
            u32 now = Ticks();
            if (now != was) {
                was = now;
                ++ticks;
            }
            if (ticks >= kPatience || polls == 0xFFFF) {
                stalled = true;
                return;
            }
        }
    }
    OutByte(kCom1 + kData, c);
}

void SendText(const char* z) {
    while (*z != '\0') Send(static_cast<u8>(*z++));
}

// A byte to the terminal, the row broken first where its width is known.
void Emit(u8 c) {
    if (editor::Breaks(cursor, c)) SendText("\r\n");
    Send(c);
    editor::Advance(cursor, c);
}

void Remember(u8 c) {
    if (c == '\n') {
        rowLength = 0;
    } else if (c >= ' ' && c < 0x7F && rowLength < kRow) {
        row[rowLength++] = c;
    }
}

// True when the port takes characters again after a stall: what was
// written meanwhile is gone, so the terminal gets a fresh row and the row's
// text so far (the prompt and the line, or a run's line) before the rest.
bool Resumed() {
    if (!stalled || !Sendable()) return false;
    stalled = false;
    Emit('\r');
    Emit('\n');
    for (u16 i = 0; i < rowLength; ++i) Emit(row[i]);
    return true;
}

// Moves what the serial port holds into the type-ahead. An overrun lost
// what came after the characters the port still holds: it spoils the line
// those leave open, or the next.
void Drain() {
    if (!serial) return;
    bool overran = false;
    for (u16 i = 0; i < kBurst; ++i) {
        u8 status = InByte(kCom1 + kLineStatus);
        overran = overran || uart::Overran(status);
        if ((status & uart::kReceived) == 0) break;
        uart::Take(*ahead, escapes, status, InByte(kCom1 + kData));
    }
    if (overran) editor::Lost(*ahead, editor::kSerial);
}

// Asks the terminal where its cursor stands at the far right of a row,
// which tells its width, and takes the answer when it comes in time; then
// back to the row's start. Keys typed meanwhile are taken as keys, and the
// answer, as every escape sequence, is not.
void LearnWidth() {
    escapes.told = 0;
    SendText(editor::kAskWidth);
    u32 was = Ticks();
    u16 ticks = 0;
    for (u32 polls = 0; escapes.told == 0 && ticks < kAnswer && polls < kAnswerPolls; ++polls) {
        Drain();
        u32 now = Ticks();
        if (now != was) {
            was = now;
            ++ticks;
        }
    }
    editor::Told(cursor, escapes.told);
    SendText("\r");
}

}  // namespace

// Moves what the keyboard and the serial port hold into the type-ahead.
// Keys without a character (cursor keys and the like) are skipped.
void Receive() {
    for (u16 i = 0; i < kBurst; ++i) {
        int code = Keystroke();
        if (code < 0) break;
        u8 c = static_cast<u8>(code);
        if (code == 0) c = editor::kBreak;  // the BIOS's code for Ctrl-Break
        if (c != 0 && c != 0xE0) editor::Feed(*ahead, c, editor::kKeyboard);
    }
    Drain();
}

// The serial port at 9600 baud, 8 data bits, no parity, 1 stop bit, DTR and
// RTS on, when the machine has one.
void Init(editor::Ahead& keys) {
    ahead = &keys;
    OutByte(kCom1 + kInterrupts, 0);
    OutByte(kCom1 + kLineControl, kDivisorLatch);
    OutByte(kCom1 + kData, kDivisor9600);
    OutByte(kCom1 + kInterrupts, 0);
    OutByte(kCom1 + kLineControl, kEightNoneOne);
    OutByte(kCom1 + kFifo, kFifosOn);
    OutByte(kCom1 + kModem, kDtrRts);
    // Where no port answers, the line control register does not read back.
    serial = InByte(kCom1 + kLineControl) == kEightNoneOne;
    if (serial) LearnWidth();
}

// The screen by BIOS teletype, and the serial port. What the port received
// meanwhile is taken first, as the BIOS may hold the machine over a scroll.
void Put(u8 c) {
    Teletype(c);
    if (!serial) return;
    Drain();
    Resumed();
    Emit(c);
    Remember(c);
}

// The serial port gets backspace, blank, backspace, or where the character
// is at a row's end, the moves of a terminal there; a terminal that missed
// the row gets it afresh instead.
void Rubout() {
    u16 ax = 0x0F00;
    u16 dx = 0;
    Video(ax, 0, 0, dx);
    u8 columns = static_cast<u8>(ax >> 8);
    ax = 0x0300;
    Video(ax, 0, 0, dx);  // DH row, DL column
    u8 row = static_cast<u8>(dx >> 8);
    u8 column = static_cast<u8>(dx);
    if (column > 0) {
        --column;
    } else if (row > 0) {
        --row;
        column = static_cast<u8>(columns - 1);
    }
    dx = static_cast<u16>(row << 8 | column);
    ax = 0x0200;
    Video(ax, 0, 0, dx);
    ax = 0x0A00 | ' ';  // a blank where the cursor stands, which stays
    Video(ax, 0, 1, dx);
    if (!serial) return;
    if (rowLength > 0) --rowLength;
    if (!Resumed()) SendText(editor::Rubout(cursor));
}

}  // namespace term
