// Loaded into build/zek by the tests (LD_PRELOAD): every pwrite waits
// ZEK_TEST_PWRITE_US microseconds before it is made, signals or not, so that
// another program's cut lands while a sector's write is under way.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);

ssize_t Slow(const char* name, int fd, const void* buf, size_t n, off_t at) {
    static PwriteFn real = reinterpret_cast<PwriteFn>(dlsym(RTLD_NEXT, name));
    static const char* us = getenv("ZEK_TEST_PWRITE_US");
    if (us) {
        timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        long ns = until.tv_nsec + atol(us) * 1000L;
        until.tv_sec += ns / 1000000000L;
        until.tv_nsec = ns % 1000000000L;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
        }
    }
    return real(fd, buf, n, at);
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) { return Slow("pwrite", fd, buf, n, at); }

extern "C" ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) { return Slow("pwrite64", fd, buf, n, at); }
