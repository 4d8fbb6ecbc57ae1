#include "forms/linux/meter.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "serve/progress.h"

namespace meter {

namespace {

bool atOnce;
// ZEK_TEST_CLOCK=ms: every look at the clock moves it on by ms milliseconds,
// so that the tests see the line without waiting for it.
u64 testStep;
u64 testNow;

u64 Ms() {
    if (testStep != 0) return testNow += testStep;
    timespec t;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<u64>(t.tv_sec) * 1000 + static_cast<u64>(t.tv_nsec) / 1000000;
}

void Err(const char* p, u32 n) {
    while (n > 0) {
        pollfd ready = {2, POLLOUT, 0};
        if (atOnce && (poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0)) return;
        ssize_t w = write(2, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<u32>(w);
    }
}

u32 Columns() {
    winsize ws{};
    return ioctl(2, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

// Standard output and standard error are one terminal.
bool OneTerminal() {
    struct stat out;
    struct stat err;
    return isatty(1) != 0 && fstat(1, &out) == 0 && fstat(2, &err) == 0 && out.st_rdev == err.st_rdev;
}

}  // namespace

void Init() {
    const char* want = getenv("ZEK_PROGRESS");
    const char* test = getenv("ZEK_TEST_CLOCK");
    testStep = test != nullptr ? strtoull(test, nullptr, 10) : 0;
    bool terminal = isatty(2) != 0;
    char setting = want != nullptr && want[0] != '\0' && want[1] == '\0' ? want[0] : '\0';
    progress::Init(progress::Asked(terminal, setting), terminal && OneTerminal(), {Ms, Err, Columns, "\n"});
}

void AtOnce() { atOnce = true; }

}  // namespace meter
