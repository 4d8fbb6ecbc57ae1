// The Linux side of the machine: arguments from argv, standard output through
// a buffer, and the program's end. Every byte written reaches standard
// output, in order, however the program ends: Stop, Ctrl-C or a kill.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/host/bios.h"
#include "platform/platform.h"

extern "C" [[noreturn]] void ZekStart();

namespace {

constexpr u32 kOutBytes = 64 * 1024;
char out[kOutBytes];
volatile u32 filled;  // bytes of out waiting for standard output

int argCount;
char** argValues;

// The three ways a user ends a run from outside; their handlers must not run
// inside one another or inside Flush, or bytes would go out twice.
constexpr int kEnders[] = {SIGINT, SIGTERM, SIGHUP};

// Async-signal-safe: the handlers call it too.
void Send() {
    u32 sent = 0;
    while (sent < filled) {
        ssize_t w = write(1, out + sent, filled - sent);
        if (w > 0) {
            sent += static_cast<u32>(w);
        } else if (w < 0 && errno == EAGAIN) {
            pollfd p = {1, POLLOUT, 0};
            poll(&p, 1, -1);
        } else if (!(w < 0 && errno == EINTR)) {
            break;  // a write error drops the output, as on DOS
        }
    }
    filled = 0;
}

[[gnu::noinline]] void Flush() {
    sigset_t enders, old;
    sigemptyset(&enders);
    for (int s : kEnders) sigaddset(&enders, s);
    sigprocmask(SIG_BLOCK, &enders, &old);
    Send();
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Ctrl-C ends the program at once with status 31, as on DOS.
void OnInterrupt(int) {
    Send();
    _exit(31);
}

// A kill or a hang-up still ends by that signal, after the output.
void OnEnd(int sig) {
    Send();
    signal(sig, SIG_DFL);
    raise(sig);
}

void Install(int sig, void (*handler)(int)) {
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    for (int s : kEnders) sigaddset(&sa.sa_mask, s);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

// Fills the buffer to the brim, sends it, and goes on with the rest.
[[gnu::noinline]] void OutInParts(const char* p, u16 n) {
    while (n > 0) {
        u32 room = kOutBytes - filled;
        u16 part = n < room ? n : static_cast<u16>(room);
        memcpy(out + filled, p, part);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        filled = filled + part;
        p += part;
        n = static_cast<u16>(n - part);
        if (filled == kOutBytes) Flush();
    }
}

}  // namespace

int main(int argc, char** argv) {
    argCount = argc;
    argValues = argv;
    Install(SIGINT, OnInterrupt);
    Install(SIGTERM, OnEnd);
    Install(SIGHUP, OnEnd);
    // Write errors are not examined: a closed pipe must not end a write
    // action half-way through its range.
    signal(SIGPIPE, SIG_IGN);
    hostbios::SetFlush(Flush);
    ZekStart();
}

namespace platform {

void Out(const char* p, u16 n) {
    u32 f = filled;
    if (n > kOutBytes - f) return OutInParts(p, n);
    // Most writes are a digit or two: a loop beats a call to memcpy.
    char* to = out + f;
    if (n <= 16) {
        for (u16 i = 0; i < n; ++i) to[i] = p[i];
    } else {
        memcpy(to, p, n);
    }
    // The bytes must be in place before a handler can see them counted.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    filled = f + n;
    if (f + n == kOutBytes) Flush();
}

// More arguments than a u16 can count: the last one counted is reported as
// too long, so the core refuses it rather than dropping the rest unseen.
constexpr int kMostArgs = 0xFFFF;

u16 ArgCount() {
    int n = argCount - 1;
    if (n < 0) return 0;
    return static_cast<u16>(n > kMostArgs ? kMostArgs : n);
}

bool ArgText(u16 n, Text t) {
    const char* a = n < argCount ? argValues[n] : "";
    size_t len = strlen(a);
    bool whole = len <= t.n && !(n == kMostArgs && argCount - 1 > kMostArgs);
    size_t copy = len < t.n ? len : t.n;
    memcpy(t.p, a, copy);
    if (copy < t.n) t.p[copy] = '\0';
    return whole;
}

[[noreturn]] void Stop(u8 status) {
    // The emulated BIOS keeps nothing back: mapped images are the files
    // themselves, and devices are written through to the medium.
    Flush();
    _exit(status);
}

}  // namespace platform
