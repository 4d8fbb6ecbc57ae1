// Loaded into a program under test (LD_PRELOAD). An O_DIRECT transfer on a
// block device fails with EINVAL unless its memory, offset and length are
// whole logical blocks of the device, as kernels before 6.0 had it; later
// ones take memory aligned to 512 bytes on any device, so that a buffer too
// loosely aligned shows only on older machines.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

bool Misaligned(int fd, const void* buf, size_t n, off_t at) {
    int flags = fcntl(fd, F_GETFL);
    struct stat st;
    if (flags < 0 || (flags & O_DIRECT) == 0 || fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    int block = 0;
    if (ioctl(fd, BLKSSZGET, &block) != 0 || block <= 0) return false;
    uintptr_t mask = static_cast<uintptr_t>(block) - 1;
    return ((reinterpret_cast<uintptr_t>(buf) | n | static_cast<uintptr_t>(at)) & mask) != 0;
}

template <typename Fn, typename Buf>
ssize_t Checked(const char* name, int fd, Buf buf, size_t n, off_t at) {
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    if (Misaligned(fd, buf, n, at)) {
        errno = EINVAL;
        return -1;
    }
    return real(fd, buf, n, at);
}

using ReadFn = ssize_t (*)(int, void*, size_t, off_t);
using WriteFn = ssize_t (*)(int, const void*, size_t, off_t);

}  // namespace

// The C library's declarations name their parameters with names reserved to
// it, which ours may not take.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t at) {
    return Checked<ReadFn>("pread", fd, buf, n, at);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" ssize_t pread64(int fd, void* buf, size_t n, off_t at) {
    return Checked<ReadFn>("pread64", fd, buf, n, at);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    return Checked<WriteFn>("pwrite", fd, buf, n, at);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
    return Checked<WriteFn>("pwrite64", fd, buf, n, at);
}
