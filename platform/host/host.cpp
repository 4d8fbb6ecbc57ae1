// The Linux side of the machine: arguments from argv, standard output through
// a buffer, and the program's end. Every byte written reaches standard
// output, in order, however the program ends: Stop, Ctrl-C or a kill. When
// standard output is stuck (a pipe nobody reads), Ctrl-C and the kills still
// end the program at once, and what could not be delivered is dropped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// Standard output as written to: a description of our own that never blocks
// where the one we were given could (a pipe or a terminal), so that a stuck
// reader cannot hold the program; a socket is sent to without waiting.
int outFd = 1;
bool outSocket;

// The three ways a user ends a run from outside. Their handlers must not run
// inside one another or inside Flush, or bytes would go out twice; Flush lets
// them in only while it waits for standard output.
constexpr int kEnders[] = {SIGINT, SIGTERM, SIGHUP};
sigset_t enders;
volatile sig_atomic_t waiting;  // Flush is waiting, with the enders let in
volatile sig_atomic_t ending;   // the signal that ends the run, once one came

ssize_t Put(const char* p, u32 n) {
    if (outSocket) return send(1, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    return write(outFd, p, n);
}

// Async-signal-safe: the handlers call it too. Waits for standard output
// only while no signal has come to end the run.
void Send(const sigset_t* waitMask) {
    u32 sent = 0;
    while (sent < filled) {
        ssize_t w = Put(out + sent, filled - sent);
        if (w > 0) {
            sent += static_cast<u32>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && errno == EAGAIN && waitMask && !ending) {
            pollfd p = {outFd, POLLOUT, 0};
            hostbios::LetGo();
            waiting = 1;
            ppoll(&p, 1, nullptr, waitMask);
            waiting = 0;
        } else {
            break;  // a write error drops the output, as on DOS
        }
    }
    filled = 0;
}

// Ends the run for a signal: what output can go now, the devices' caches,
// then the signal's own end. Ctrl-C ends with status 31, as on DOS.
[[noreturn]] void End(int sig) {
    ending = sig;
    Send(nullptr);
    hostbios::Finish(true);
    if (sig == SIGINT) _exit(31);
    signal(sig, SIG_DFL);
    raise(sig);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    _exit(128 + sig);
}

[[gnu::noinline]] void Flush() {
    if (filled == 0) return;
    sigset_t old;
    sigprocmask(SIG_BLOCK, &enders, &old);
    Send(&old);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (ending) End(ending);
}

void OnEnder(int sig) {
    // Inside Flush's wait: Flush drops what is left and ends the run.
    if (waiting) {
        if (!ending) ending = sig;
        return;
    }
    End(sig);
}

// A signal ignored when the program started (nohup, a background job) stays
// ignored; every other one ends the run, even when the program was started
// with it blocked.
void Install(int sig) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    struct sigaction sa = {};
    sa.sa_handler = OnEnder;
    sa.sa_mask = enders;
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

// Descriptors 0 to 2 closed at start would be taken by the first files the
// program opens, and its output would land in a disk image.
void OpenStandard() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor is fd itself.
        if (open("/dev/null", O_RDWR) < 0) open("/", O_RDONLY | O_DIRECTORY);
    }
}

void OpenOutput() {
    struct stat st, again;
    if (fstat(1, &st) < 0) return;
    if (S_ISSOCK(st.st_mode)) {
        outSocket = true;
        return;
    }
    if (!S_ISFIFO(st.st_mode) && !isatty(1)) return;
    int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    if (fstat(fd, &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino) {
        outFd = fd;
    } else {
        close(fd);
    }
}

// A command line longer than the core can count is refused whole, as a
// usage error that names the limit.
constexpr int kMostArgs = 0xFFFF;

[[noreturn]] void TooManyArguments() {
    static const char kText[] =
        "ERROR: More than 65535 arguments\r\nTry \"ZEK -?\" for help.\r\n";
    platform::Out(kText, sizeof kText - 1);
    platform::Stop(0);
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
    OpenStandard();
    OpenOutput();
    argCount = argc;
    argValues = argv;
    sigemptyset(&enders);
    for (int s : kEnders) sigaddset(&enders, s);
    for (int s : kEnders) Install(s);
    sigprocmask(SIG_UNBLOCK, &enders, nullptr);
    // Write errors are not examined: a closed pipe must not end a write
    // action half-way through its range.
    signal(SIGPIPE, SIG_IGN);
    hostbios::SetFlush(Flush);
    if (argc - 1 > kMostArgs) TooManyArguments();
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

u16 ArgCount() {
    int n = argCount - 1;
    return static_cast<u16>(n < 0 ? 0 : n);
}

bool ArgText(u16 n, Text t) {
    const char* a = n < argCount ? argValues[n] : "";
    size_t len = strlen(a);
    size_t copy = len < t.n ? len : t.n;
    memcpy(t.p, a, copy);
    if (copy < t.n) t.p[copy] = '\0';
    return len <= t.n;
}

[[noreturn]] void Stop(u8 status) {
    Flush();
    hostbios::Finish(false);
    _exit(status);
}

}  // namespace platform
