// A FUSE file system for the tests: it serves one image file as MOUNTPOINT/disk
// and fails every read or write that touches one of the chosen sectors, as a
// disk with bad sectors would, so that the Linux build meets real I/O errors
// from a real file system.
//
//   faultfs [--fail-read LIST] [--fail-write LIST] [--short-write LIST]
//           [--read-delay USEC] [--slow-read LIST] [--write-delay USEC]
//           [--fail-fsync] [--direct-io] [--log FILE]
//           [--claim SECTORS --beyond wrap|drop] IMAGE MOUNTPOINT
//
// LIST is comma-separated decimal sector numbers or ranges A-B (512-byte
// sectors). --direct-io makes the kernel pass reads and writes through at their
// own offsets and sizes instead of whole pages. --fail-fsync fails every
// request to make the file durable, as a disk whose cache cannot be written.
// --short-write takes only the first half of a write that touches one of
// its sectors, and says so. --slow-read keeps the read delay for the reads
// that touch one of its sectors, the others served at once. --log appends a line per read and write:
// "r" or "w", first sector, sectors, and the bytes done or -errno. --claim
// serves a fake stick: a file of SECTORS over an image that holds fewer, whose
// sectors beyond the image land on the image again from its start (wrap), as
// a stick that ignores an address's top bits, or are taken and forgotten,
// reading as zeros (drop). It runs
// in the foreground until unmounted (fusermount3 -u MOUNTPOINT) or killed.
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace {

struct Range {
    uint64_t first, last;  // sectors, both included
};

std::vector<Range> failRead, failWrite, shortWrite, slowRead;
FILE* logFile;
unsigned readDelay, writeDelay;  // microseconds before each read, each write
bool directIo;
bool failFsync;
int image = -1;
enum class Beyond { kNone, kWrap, kDrop } beyond = Beyond::kNone;
uint64_t claimed;  // bytes the fake stick says it holds
uint64_t held;     // bytes its image holds
const char kName[] = "/disk";

bool Parse(const char* text, std::vector<Range>& into) {
    const char* p = text;
    while (*p != '\0') {
        char* end;
        Range r;
        r.first = strtoull(p, &end, 10);
        if (end == p) return false;
        r.last = r.first;
        if (*end == '-') {
            p = end + 1;
            r.last = strtoull(p, &end, 10);
            if (end == p || r.last < r.first) return false;
        }
        into.push_back(r);
        if (*end == ',') ++end;
        else if (*end != '\0') return false;
        p = end;
    }
    return true;
}

// A number of microseconds, in decimal digits alone.
bool Delay(const char* text, unsigned& into) {
    char* end;
    unsigned long us = strtoul(text, &end, 10);
    if (end == text || *end != '\0' || us > UINT_MAX) return false;
    into = static_cast<unsigned>(us);
    return true;
}

// Does the byte range [at, at + size) touch a sector of the list?
bool Touches(const std::vector<Range>& list, off_t at, size_t size) {
    if (size == 0) return false;
    uint64_t first = static_cast<uint64_t>(at) / 512;
    uint64_t last = (static_cast<uint64_t>(at) + size - 1) / 512;
    return std::any_of(list.begin(), list.end(),
                       [&](const Range& r) { return r.first <= last && first <= r.last; });
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* /*fi*/) {
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, kName) != 0) return -ENOENT;
    struct stat real;
    if (fstat(image, &real) < 0) return -errno;
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = beyond == Beyond::kNone ? real.st_size : static_cast<off_t>(claimed);
    st->st_blocks = real.st_blocks;
    st->st_mtim = real.st_mtim;
    return 0;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t /*at*/, fuse_file_info* /*fi*/,
            fuse_readdir_flags /*flags*/) {
    if (strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", nullptr, 0, FUSE_FILL_DIR_PLUS);
    fill(buf, "..", nullptr, 0, FUSE_FILL_DIR_PLUS);
    fill(buf, kName + 1, nullptr, 0, FUSE_FILL_DIR_PLUS);
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    if (strcmp(path, kName) != 0) return -ENOENT;
    fi->direct_io = directIo;
    return 0;
}

int Logged(char kind, off_t at, size_t size, int result) {
    if (logFile != nullptr) {  // a line that cannot be written is left out
        (void)fprintf(logFile, "%c %lld %lld %d\n", kind, static_cast<long long>(at / 512),
                      static_cast<long long>((size + 511) / 512), result);
        (void)fflush(logFile);
    }
    return result;
}

// A fake stick's transfer, cut where its addresses wrap: each piece goes to
// the image where the stick puts it, or, beyond what it holds when it drops,
// nowhere.
ssize_t Fake(char* in, const char* out, size_t size, off_t at) {
    uint64_t from = static_cast<uint64_t>(at);
    if (from >= claimed) return 0;
    size = static_cast<size_t>(std::min<uint64_t>(size, claimed - from));
    for (size_t done = 0; done < size;) {
        uint64_t where = from + done;
        size_t piece = static_cast<size_t>(std::min<uint64_t>(size - done, held - where % held));
        if (where >= held && beyond == Beyond::kDrop) {
            piece = size - done;
            if (in != nullptr) memset(in + done, 0, piece);
        } else {
            off_t to = static_cast<off_t>(where % held);
            ssize_t n = in != nullptr ? pread(image, in + done, piece, to)
                                      : pwrite(image, out + done, piece, to);
            if (n <= 0) return done > 0 ? static_cast<ssize_t>(done) : n;
            piece = static_cast<size_t>(n);
        }
        done += piece;
    }
    return static_cast<ssize_t>(size);
}

int Read(const char* /*path*/, char* buf, size_t size, off_t at, fuse_file_info* /*fi*/) {
    if (readDelay != 0 && (slowRead.empty() || Touches(slowRead, at, size))) usleep(readDelay);
    if (Touches(failRead, at, size)) return Logged('r', at, size, -EIO);
    ssize_t n = beyond == Beyond::kNone ? pread(image, buf, size, at) : Fake(buf, nullptr, size, at);
    return Logged('r', at, size, n < 0 ? -errno : static_cast<int>(n));
}

int Write(const char* /*path*/, const char* buf, size_t size, off_t at, fuse_file_info* /*fi*/) {
    if (writeDelay != 0) usleep(writeDelay);
    if (Touches(failWrite, at, size)) return Logged('w', at, size, -EIO);
    if (Touches(shortWrite, at, size)) size = size / 2;
    ssize_t n = beyond == Beyond::kNone ? pwrite(image, buf, size, at)
                                        : Fake(nullptr, buf, size, at);
    return Logged('w', at, size, n < 0 ? -errno : static_cast<int>(n));
}

int Truncate(const char* path, off_t size, fuse_file_info* /*fi*/) {
    if (strcmp(path, kName) != 0) return -ENOENT;
    return ftruncate(image, size) < 0 ? -errno : 0;
}

int Fsync(const char* /*path*/, int /*dataOnly*/, fuse_file_info* /*fi*/) {
    if (failFsync) return -EIO;
    return fdatasync(image) < 0 ? -errno : 0;
}

// The fake stick's claimed size, in decimal sectors.
bool Claim(const char* text) {
    char* end;
    unsigned long long sectors = strtoull(text, &end, 10);
    if (end == text || *end != '\0' || sectors == 0 || sectors > (1ULL << 40)) return false;
    claimed = sectors * 512;
    return true;
}

bool BeyondFrom(const char* text) {
    if (strcmp(text, "wrap") == 0) beyond = Beyond::kWrap;
    else if (strcmp(text, "drop") == 0) beyond = Beyond::kDrop;
    else return false;
    return true;
}

// Sets the flag that opt names; false where it names none.
bool Flag(const char* opt) {
    if (strcmp(opt, "--direct-io") == 0) directIo = true;
    else if (strcmp(opt, "--fail-fsync") == 0) failFsync = true;
    else return false;
    return true;
}

// Takes the value of the option that opt names; false where it names none
// or the value is not one.
bool Option(const char* opt, const char* value) {
    if (strcmp(opt, "--fail-read") == 0) return Parse(value, failRead);
    if (strcmp(opt, "--fail-write") == 0) return Parse(value, failWrite);
    if (strcmp(opt, "--short-write") == 0) return Parse(value, shortWrite);
    if (strcmp(opt, "--slow-read") == 0) return Parse(value, slowRead);
    if (strcmp(opt, "--log") == 0) return (logFile = fopen(value, "a")) != nullptr;
    if (strcmp(opt, "--read-delay") == 0) return Delay(value, readDelay);
    if (strcmp(opt, "--write-delay") == 0) return Delay(value, writeDelay);
    if (strcmp(opt, "--claim") == 0) return Claim(value);
    if (strcmp(opt, "--beyond") == 0) return BeyondFrom(value);
    return false;
}

int Usage() {
    (void)fprintf(stderr,
                  "usage: faultfs [--fail-read LIST] [--fail-write LIST] [--short-write LIST]"
                  " [--read-delay USEC] [--slow-read LIST] [--write-delay USEC] [--fail-fsync] [--direct-io]"
                  " [--log FILE] [--claim SECTORS --beyond wrap|drop] IMAGE MOUNTPOINT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        const char* opt = argv[i];
        if (Flag(opt)) continue;
        if (i + 1 >= argc || !Option(opt, argv[++i])) return Usage();
    }
    if (argc - i != 2 || (claimed == 0) != (beyond == Beyond::kNone)) return Usage();
    image = open(argv[i], O_RDWR | O_CLOEXEC);
    if (image < 0) {
        perror(argv[i]);
        return 1;
    }
    struct stat st;
    if (fstat(image, &st) < 0 || st.st_size < 512) return Usage();
    held = static_cast<uint64_t>(st.st_size) / 512 * 512;
    fuse_operations ops = {};
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.truncate = Truncate;
    ops.fsync = Fsync;
    // Foreground, one request at a time, unmounted when this process ends.
    char* fargs[] = {argv[0], const_cast<char*>("-f"), const_cast<char*>("-s"),
                     const_cast<char*>("-o"), const_cast<char*>("fsname=faultfs,auto_unmount"),
                     argv[i + 1]};
    return fuse_main(6, fargs, &ops, nullptr);
}
