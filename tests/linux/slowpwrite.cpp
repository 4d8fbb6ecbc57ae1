// Loaded into build/zek by the tests (LD_PRELOAD). Every pwrite waits
// ZEK_TEST_PWRITE_US microseconds before it is made, signals or not, so that
// another program's cut lands while a sector's write is under way. With
// ZEK_TEST_PWRITE_ENOMEM=S:N, the first N pwrites at the offset of 512-byte
// sector S fail with ENOMEM, as under a memory limit.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);

bool ShortOfMemory(off_t at) {
    static const char* spec = getenv("ZEK_TEST_PWRITE_ENOMEM");
    static long left = -1;
    if (spec == nullptr) return false;
    char* colon;
    long sector = strtol(spec, &colon, 10);
    if (left < 0) left = *colon == ':' ? strtol(colon + 1, nullptr, 10) : 0;
    if (at != static_cast<off_t>(sector) * 512 || left == 0) return false;
    --left;
    return true;
}

ssize_t Slow(const char* name, int fd, const void* buf, size_t n, off_t at) {
    static PwriteFn real = reinterpret_cast<PwriteFn>(dlsym(RTLD_NEXT, name));
    static const char* us = getenv("ZEK_TEST_PWRITE_US");
    if (us != nullptr) {
        timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        long ns = until.tv_nsec + strtol(us, nullptr, 10) * 1000L;
        until.tv_sec += ns / 1000000000L;
        until.tv_nsec = ns % 1000000000L;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
        }
    }
    if (ShortOfMemory(at)) {
        errno = ENOMEM;
        return -1;
    }
    return real(fd, buf, n, at);
}

}  // namespace

// The C library's declarations name their parameters with names reserved to
// it, which ours may not take.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) { return Slow("pwrite", fd, buf, n, at); }

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) { return Slow("pwrite64", fd, buf, n, at); }
