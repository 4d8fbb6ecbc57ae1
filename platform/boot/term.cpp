#include "platform/boot/term.h"

namespace term {
namespace {

// The first serial port, a 8250 or later.
const u16 kCom1 = 0x3F8;
const u16 kData = 0, kInterrupts = 1, kFifo = 2, kLineControl = 3, kModem = 4,
          kLineStatus = 5;
const u8 kReceived = 0x01, kSendable = 0x20;
const u8 kEightNoneOne = 0x03, kDivisorLatch = 0x80;
const u8 kDivisor9600 = 12;  // of 115200
const u16 kBusyWait = 0xFFFF;  // a port that never gets ready is left behind

ZEK_KEEP bool serial;
ZEK_KEEP u8 last;
ZEK_KEEP bool written;

// Keys typed during a run, in order.
const u16 kAhead = 64;
ZEK_KEEP u8 ahead[kAhead];
ZEK_KEEP u16 head;
ZEK_KEEP u16 queued;

u8 InByte(u16 port) {
    u8 v;
    asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

void OutByte(u16 port, u8 v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }

// The BIOS may change any register; the 32-bit halves and BP are kept here.
void Teletype(u8 c) {
    asm volatile("pushal\n\tint $0x10\n\tpopal"
                 :
                 : "a"(static_cast<u16>(0x0E00 | c)), "b"(static_cast<u16>(0x0007))
                 : "memory", "cc");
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

// A key straight from the keyboard or the serial port, not type-ahead.
int Fresh() {
    for (;;) {
        int code = Keystroke();
        if (code < 0) break;
        if (code == 0) return kBreak;  // the BIOS's code for Ctrl-Break
        u8 c = static_cast<u8>(code);
        if (c != 0 && c != 0xE0) return c;
    }
    if (serial && (InByte(kCom1 + kLineStatus) & kReceived) != 0) {
        u8 c = InByte(kCom1 + kData);
        if (c != 0) return c;
    }
    return kNone;
}

}  // namespace

void Init() {
    OutByte(kCom1 + kInterrupts, 0);
    OutByte(kCom1 + kLineControl, kDivisorLatch);
    OutByte(kCom1 + kData, kDivisor9600);
    OutByte(kCom1 + kInterrupts, 0);
    OutByte(kCom1 + kLineControl, kEightNoneOne);
    OutByte(kCom1 + kFifo, 0x07);  // FIFOs on and empty, where there are any
    OutByte(kCom1 + kModem, 0x03);  // DTR and RTS
    // Where no port answers, the line control register does not read back.
    serial = InByte(kCom1 + kLineControl) == kEightNoneOne;
}

void Put(u8 c) {
    Teletype(c);
    if (serial) {
        for (u16 i = 0; i < kBusyWait; ++i) {
            if ((InByte(kCom1 + kLineStatus) & kSendable) != 0) break;
        }
        OutByte(kCom1 + kData, c);
    }
    last = c;
    written = true;
}

bool AtLineStart() { return !written || last == '\n'; }

bool Poll() {
    for (;;) {
        int k = Fresh();
        if (k == kNone) return false;
        if (k == kBreak) return true;
        if (queued < kAhead) {
            ahead[(head + queued) % kAhead] = static_cast<u8>(k);
            ++queued;
        }
    }
}

int Key() {
    if (queued == 0) return Fresh();
    u8 c = ahead[head];
    head = (head + 1) % kAhead;
    --queued;
    return c;
}

void Flush() {
    // A line that never stops sending must not hold the machine here.
    for (u16 i = 0; i < 1024 && Fresh() != kNone; ++i) {
    }
    head = 0;
    queued = 0;
}

}  // namespace term
