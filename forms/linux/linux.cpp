// The Linux side of the machine: arguments from argv, standard output through
// a buffer, and the program's end. Every byte written reaches standard
// output, in order, however the program ends: Stop, Ctrl-C or a kill, and
// within a tenth of a second of being written while the run goes on. When
// standard output is stuck (a pipe nobody reads, a stopped terminal),
// Ctrl-C and the kills still end the program at once, and what could not be
// delivered is dropped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "core/start.h"
#include "forms/linux/bios.h"
#include "forms/linux/meter.h"
#include "core/platform.h"
#include "serve/progress.h"

namespace {

constexpr u32 kOutBytes = 64 * 1024;
constexpr long kOldNs = 100L * 1000 * 1000;  // output older than this goes out
constexpr long kAtOnceUs = 20L * 1000;      // the longest wait of a write at the end
char out[kOutBytes];
volatile u32 filled;  // bytes of out written by the program
volatile u32 sent;    // of those, bytes gone to standard output
timespec since;       // when the first byte still in out was written

int argCount;
char** argValues;

// Set while the program waits on standard output: a signal that ends the
// run then cannot know how much of the write under way went, and sends
// nothing more, so that no byte goes out twice.
volatile sig_atomic_t inOutput;

// Whether SIGPIPE was ignored when the program started.
bool pipeIgnored;
// Set once standard output has failed for good: what is printed after that
// is dropped.
bool outputLost;
u8 lostStatus;  // the exit status for it, when not 0

// Standard output has failed for good. A reader gone (EPIPE) ends a read
// as it ends a filter, by SIGPIPE, and lets other runs go on without a
// word, for the disk is their job. Any other failure, and a reader gone
// while SIGPIPE is ignored, is said once on standard error and ends the run
// with status 1: a read at once, for its output is its only result.
void Lose(int err) {
    outputLost = true;
    bool quiet = err == EPIPE && !pipeIgnored;
    if (!quiet) {
        lostStatus = 1;
        hostbios::Say("standard output", strerror(err));
    }
    if (!hostbios::OnlyReads()) return;
    progress::End(true);
    hostbios::Finish(false);
    if (!quiet) _exit(lostStatus);
    // SIGPIPE's own end; should it not come, the run goes on, its output
    // dropped.
    (void)signal(SIGPIPE, SIG_DFL);
    (void)raise(SIGPIPE);
}

// The rest of the buffer, waiting for standard output as long as it takes;
// a signal that ends the run comes in at any moment.
void Send() {
    // The progress line makes room on a terminal that shows both.
    progress::BeforeOut();
    u32 from = sent;
    while (sent < filled && !outputLost) {
        inOutput = 1;
        ssize_t w = write(1, out + sent, filled - sent);
        if (w > 0) sent = sent + static_cast<u32>(w);
        if (w < 0 && errno == EAGAIN) {  // given to us non-blocking
            pollfd p = {1, POLLOUT, 0};
            poll(&p, 1, -1);
        }
        inOutput = 0;
        if (w > 0 || (w < 0 && (errno == EINTR || errno == EAGAIN))) continue;
        Lose(w < 0 ? errno : EIO);
    }
    progress::AfterOut(out + from, filled - from);
    filled = 0;
    sent = 0;
}

// Set by the timer that bounds SendAtOnce.
volatile sig_atomic_t rang;

void Ring(int /*sig*/) { rang = 1; }

// What can go now, from a handler. Standard output's flags belong to every
// program that shares it, so they stay as they are: a timer cuts short the
// write that would wait. It rings again and again, so that a ring that falls
// between two writes still cuts the next one.
void SendAtOnce() {
    struct sigaction sa = {};
    sa.sa_handler = Ring;  // without SA_RESTART: the write ends at the ring
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
    const itimerval every = {{0, kAtOnceUs}, {0, kAtOnceUs}};
    const itimerval never = {};
    setitimer(ITIMER_REAL, &every, nullptr);
    while (sent < filled && rang == 0) {
        ssize_t w = write(1, out + sent, filled - sent);
        if (w <= 0) break;
        sent = sent + static_cast<u32>(w);
    }
    setitimer(ITIMER_REAL, &never, nullptr);
}

// Ends the run for a signal: what output can go now, the devices' caches,
// then the signal's own end. Ctrl-C ends with status 31, as on DOS.
[[noreturn]] void End(int sig) {
    meter::AtOnce();
    progress::Clear();
    u32 from = sent;
    if (inOutput == 0) SendAtOnce();
    progress::AfterOut(out + from, sent - from);
    progress::End(true);
    hostbios::Finish(true);
    if (sig == SIGINT) _exit(31);
    (void)signal(sig, SIG_DFL);  // where it fails, the _exit below ends the run
    (void)raise(sig);
    // cppcheck-suppress unreachableCode ; raise returns: its handler holds the signal
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    _exit(128 + sig);
}

[[gnu::noinline]] void Flush() {
    if (filled > sent) Send();
}

void Now(timespec& t) { clock_gettime(CLOCK_MONOTONIC_COARSE, &t); }

bool FlushIfOld() {
    if (filled == 0) return false;
    timespec now;
    Now(now);
    long ns = (now.tv_sec - since.tv_sec) * 1000000000L + (now.tv_nsec - since.tv_nsec);
    if (ns >= kOldNs) Flush();
    return filled != 0;
}

// Signals that the program leaves alone: ignored or stopping by default
// (image.cpp takes the stops), or not to be taken at all. Signals 32 and 33
// are the C library's own.
bool Ender(int sig) {
    switch (sig) {
        case SIGKILL: case SIGSTOP: case SIGCHLD: case SIGCONT: case SIGURG: case SIGWINCH:
        case SIGTSTP: case SIGTTIN: case SIGTTOU:
            return false;
        default:
            return sig < 32 || (sig >= SIGRTMIN && sig <= SIGRTMAX);
    }
}

// Ignored when the program started: the kills of these end nothing.
sigset_t keptIgnored;

// The kernel sends SIGIO when another program wants an image that we hold
// (see image.cpp), and SIGPIPE and SIGXFSZ to the program whose own write
// failed, which that write's error tells as well. Only when a program sends
// them do they end the run.
void OnSignal(int sig, siginfo_t* info, void* /*context*/) {
    if (sig == SIGIO && info->si_code == SI_KERNEL) return hostbios::LeaseWanted();
    bool ownWrite = (sig == SIGPIPE || sig == SIGXFSZ) && info->si_code == SI_USER && info->si_pid == getpid();
    if (ownWrite || sigismember(&keptIgnored, sig) != 0) return;
    End(sig);
}

// Every signal that would end the program ends it through End. One that
// was ignored when the program started (nohup, a background job) stays
// ignored; every other one ends the run, even when the program was started
// with it blocked. SIGIO is taken even when ignored, for the leases. End
// runs with every other ender held back, and the stops too.
void HearEnders() {
    struct sigaction sa = {};
    sa.sa_sigaction = OnSignal;
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    for (int s = 1; s < NSIG; ++s) {
        if (Ender(s)) sigaddset(&sa.sa_mask, s);
    }
    for (int s : {SIGTSTP, SIGTTIN, SIGTTOU}) sigaddset(&sa.sa_mask, s);
    sigemptyset(&keptIgnored);
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction old;
        if (!Ender(s) || sigaction(s, nullptr, &old) != 0) continue;
        if (old.sa_handler == SIG_IGN) sigaddset(&keptIgnored, s);
        if (old.sa_handler != SIG_IGN || s == SIGIO) sigaction(s, &sa, nullptr);
    }
    pipeIgnored = sigismember(&keptIgnored, SIGPIPE) != 0;
    sigprocmask(SIG_UNBLOCK, &sa.sa_mask, nullptr);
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
    argCount = argc;
    argValues = argv;
    // A closed pipe does not end a write action half-way through its range,
    // and a write past the file-size limit fails that sector, as a full disk
    // does: both are told by the write's error, not by a signal.
    HearEnders();
    hostbios::SetFlush(Flush, FlushIfOld);
    meter::Init();
    if (argc - 1 > kMostArgs) TooManyArguments();
    ZekStart();
}

namespace platform {

void Out(const char* p, u16 n) {
    u32 f = filled;
    if (f == 0) Now(since);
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
    progress::End(false);
    hostbios::Finish(false);
    _exit(status != 0 ? status : lostStatus);
}

}  // namespace platform
