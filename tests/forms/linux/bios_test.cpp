// The emulated BIOS, called the way the core calls it, on real files.
#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forms/linux/bios.h"
#include "core/platform.h"
#include "tests/serve/calls.h"

namespace {

using namespace calls;
using Bytes8 = std::vector<unsigned char>;

// Runs the emulated BIOS's disk functions against temporary files and loop devices, and compares
// the returned registers as well as the bytes in the files. A test makes an image, names it in an
// environment variable and then makes a call; the first call after a reset takes up the variables,
// so naming comes before calling. The fixture resets the BIOS around each test, since attached
// units outlive a call. The helpers that read, rewrite or cut an image make the BIOS let go of it
// first. Checks that depend on file permissions run in a forked child, whose exit status carries
// the result back.
constexpr uid_t kNobody = 65534;

// A recognisable byte for every offset of a disk, so that a sector moved to
// the wrong place shows.
Bytes8 Pattern(size_t n, unsigned seed) {
    Bytes8 b(n);
    // Over one sector i * 7 grows by 3584, which is 14 * 256 and vanishes in the mask, so i / 512
    // is what tells sectors apart. With seed 1, sector 0 begins with 1 and sector 1 with 3584 + 1
    // + 1 = 3586, which is 2. Sectors 256 apart are equal. Different seeds keep new data distinct
    // from what a file held before.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 7 + i / 512 + seed) & 0xFF);
    return b;
}

// The tests look at the files themselves, as another program would: the
// emulated BIOS must not hold them for writing while it waits for us.
Bytes8 FileBytes(const std::string& path) {
    hostbios::LetGo();
    Bytes8 b(std::filesystem::file_size(path));
    int fd = open(path.c_str(), O_RDONLY);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // bytes cannot do.
    EXPECT_EQ(pread(fd, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
    close(fd);
    return b;
}

// Truncates and refills in place, so an existing path stays the same file and a unit attached to
// it still refers to it. A failed ASSERT leaves this helper but not the test that called it.
void WriteFile(const std::string& path, const Bytes8& b) {
    hostbios::LetGo();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    close(fd);
}

// What a descriptor (1 or 2) receives while f runs.
std::string Capture(int target, const std::function<void()>& f) {
    char name[] = "/tmp/zekcaptureXXXXXX";
    int tmp = mkstemp(name);
    // The name goes at once while the descriptor keeps the file alive, so nothing is left behind
    // even if f ends the process.
    unlink(name);
    int saved = dup(target);
    dup2(tmp, target);
    f();
    dup2(saved, target);
    close(saved);
    // The target was a duplicate of tmp and shares its offset and file, so the end of tmp is the
    // number of bytes f caused to be written. The pread then starts at 0 whatever that offset is.
    // Text still sitting in a stdio buffer when f returns is not part of the result.
    std::string s(static_cast<size_t>(lseek(tmp, 0, SEEK_END)), '\0');
    pread(tmp, s.data(), s.size(), 0);
    close(tmp);
    return s;
}

// Runs f in a child process, as an ordinary user when we are root (root
// writes through any file mode). The child exits 77 to skip.
void InChild(bool unprivileged, const std::function<void()>& f) {
    // Empties the stdio buffers before the fork; otherwise the child would inherit a copy of
    // pending output and its own flush would print it a second time.
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group is given up first, because once setuid has dropped root the process may no
        // longer change its group. A parent that is not root runs f under its own user.
        if (unprivileged && geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(77);
        f();
        fflush(nullptr);
        // Failures recorded in the child live in its copy of the memory, so the exit status has to
        // carry them to the parent. _exit runs no destructors and no exit handlers, which keeps
        // the child from running TearDown and removing the directory the parent still uses; it
        // also skips the stdio flush, hence the one just before.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    // Skipping returns from this helper only, so the statements after InChild in the calling test
    // still run. They must hold whether or not the child did its work.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the machine does not allow this here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Gives each test an empty directory and a BIOS without units. ZEK_DISK1 to ZEK_DISK8 stand for
// units 0x80 to 0x87, so the variable's number n belongs to unit 0x80 + n - 1: ZEK_DISK3 is 0x82.
class HostBios : public ::testing::Test {
protected:
    void SetUp() override {
        char t[] = "/tmp/zekbiosXXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        chmod(t, 0755);  // the unprivileged child must reach its files
        // Disks named in the environment the tests were started from would otherwise show up as
        // units here, and a test could write to them.
        for (int n = 1; n <= 8; ++n) unsetenv(Name(n).c_str());
        hostbios::Reset();
    }

    void TearDown() override {
        // Detaching comes before the directory is removed, so that no descriptor on its files is
        // carried into the next test. Clearing the flush hook undoes what a test may have
        // installed.
        hostbios::Reset();
        hostbios::SetFlush(nullptr, nullptr);
        std::filesystem::remove_all(dir);
    }

    static std::string Name(int n) { return "ZEK_DISK" + std::to_string(n); }

    std::string Image(const std::string& name, const Bytes8& content) {
        std::string path = dir + "/" + name;
        WriteFile(path, content);
        return path;
    }

    // Only sets the variable; nothing is opened here. The name takes effect at the first BIOS call
    // after a reset, and a name set after that call is not seen until the next reset.
    static void Attach(int n, const std::string& path) { setenv(Name(n).c_str(), path.c_str(), 1); }

    std::string dir;
};

TEST_F(HostBios, OnlyUnitsNamedInTheEnvironmentArePresent) {
    Attach(1, Image("a", Bytes8(4096)));
    Attach(3, Image("c", Bytes8(4096)));
    Attach(8, Image("h", Bytes8(4096)));
    const bool expected[] = {true, false, true, false, false, false, false, true};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Present(static_cast<u8>(0x80 + i)), expected[i]) << i;
    // Values on both sides of the eight units, 0x7F and 0x88 being the nearest, so that an index
    // computed as unit - 0x80 is tested below 0 and above 7.
    for (u8 unit : {0x00, 0x01, 0x7F, 0x88, 0xFF}) EXPECT_FALSE(Present(unit)) << int(unit);

    platform::Regs r = Call(0x41, 0x80, nullptr, 0x55AA);
    EXPECT_NE(Ah(r), 0) << "AH carries the version";
    r = Call(0x41, 0x81, nullptr, 0x55AA);
    EXPECT_TRUE(Carry(r));
    EXPECT_EQ(Ah(r), 0x01);
    r = Call(0x41, 0x80, nullptr, 0x1234);
    EXPECT_TRUE(Carry(r)) << "the check needs its signature in BX";
}

TEST_F(HostBios, SizeIsTheFileLengthInWholeSectors) {
    // A trailing part of a sector does not count: 1000 bytes hold one sector and 488 spare bytes,
    // and 1048576 + 511 bytes are still 2048 sectors.
    struct Case {
        size_t bytes;
        uint64_t sectors;
    } cases[] = {{512, 1}, {1000, 1}, {1024, 2}, {1048576 + 511, 2048}};
    int n = 1;
    for (const Case& c : cases) Attach(n++, Image("s" + std::to_string(c.bytes), Bytes8(c.bytes)));
    n = 0;
    for (const Case& c : cases) {
        Params p = Parameters(static_cast<u8>(0x80 + n++));
        EXPECT_FALSE(p.carry) << c.bytes;
        EXPECT_EQ(p.ah, 0) << c.bytes;
        EXPECT_EQ(p.sectors, c.sectors) << c.bytes;
        EXPECT_EQ(p.bytesPerSector, 512) << c.bytes;
    }
}

// A file without a whole sector is no drive, and standard error says why,
// for each of its names: a unit whose attach failed is gone, and a second
// name of its file does not take over what is left of it.
TEST_F(HostBios, AFileWithoutAWholeSectorIsAbsentAndSaidForEachName) {
    std::string empty = Image("empty", Bytes8());
    std::string tail = Image("tail", Bytes8(511));
    Attach(1, empty);
    Attach(2, empty);
    Attach(3, tail);
    Attach(4, Image("one", Bytes8(512)));
    // All units are asked within one capture, so the expected text also fixes the order of the
    // messages and shows that later calls add none. Unit 0x83, with exactly one sector, is present
    // and says nothing.
    std::string err = Capture(2, [] {
        for (int i = 0; i < 4; ++i) EXPECT_EQ(Present(static_cast<u8>(0x80 + i)), i == 3) << i;
    });
    const std::string why = ": no sectors\n";
    EXPECT_EQ(err, "zek: ZEK_DISK1=" + empty + why + "zek: ZEK_DISK2=" + empty + why + "zek: ZEK_DISK3=" + tail + why);
}

TEST_F(HostBios, SizeAboveThirtyTwoBitsIsReportedWhole) {
    std::string path = dir + "/big";
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    // The count is 2^32 + 65536 + 16, so a size cut to 32 bits would come out as 65552. The file
    // is a hole and takes next to no room, but some file systems refuse the length, which skips
    // the test.
    uint64_t sectors = (uint64_t{1} << 32) + (1 << 16) + 16;
    if (ftruncate(fd, static_cast<off_t>(sectors * 512)) != 0) {
        close(fd);
        GTEST_SKIP() << "no sparse file of 2 TiB here";
    }
    close(fd);
    Attach(1, path);
    Params p = Parameters(0x80);
    EXPECT_FALSE(p.carry);
    EXPECT_EQ(p.sectors, sectors);

    unsigned char buf[512];
    Result r = Transfer(kRead, 0x80, sectors - 1, 1, buf);
    EXPECT_FALSE(r.carry) << "the last sector of the image is reachable";
    EXPECT_EQ(r.moved, 1);

    // Each 16 bits of the packet's address in its place: the sector lands
    // at that offset of the file and nowhere else.
    uint64_t lba = (uint64_t{1} << 32) + (1 << 16) + 5;
    Bytes8 sector = Pattern(512, 9);
    memcpy(buf, sector.data(), sizeof buf);
    // The address has 5, 1 and 1 in its three low 16-bit words. Were the third lost, the write
    // would go to sector 65541, which also lies inside the image and would succeed, so the carry
    // flag alone proves nothing and the bytes are looked up at the full offset.
    r = Transfer(kWrite, 0x80, lba, 1, buf);
    ASSERT_FALSE(r.carry);
    hostbios::LetGo();
    Bytes8 there(512);
    fd = open(path.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, there.data(), there.size(), static_cast<off_t>(lba * 512)), 512);
    close(fd);
    EXPECT_EQ(there, sector);
}

TEST_F(HostBios, ParametersStayInsideTheCallersBuffer) {
    Attach(1, Image("a", Bytes8(10 * 512)));
    // The caller puts the length of its buffer in the first word. The fields checked here end at
    // byte 26, with the sector count at 16 to 23 and the sector size at 24 and 25, so 25 is
    // refused. A larger length such as 66 still gets 26 bytes, and the 80-byte array filled with
    // 0xEE shows any write beyond them.
    struct Case {
        u16 sizeWord;
        bool ok;
    } cases[] = {{0, false}, {25, false}, {26, true}, {30, true}, {66, true}};
    for (const Case& c : cases) {
        unsigned char b[80];
        memset(b, 0xEE, sizeof b);
        le::Put16(b, c.sizeWord);
        platform::Regs r = Call(0x48, 0x80, b);
        EXPECT_EQ(Carry(r), !c.ok) << c.sizeWord;
        EXPECT_EQ(Ah(r), c.ok ? 0x00 : 0x01) << c.sizeWord;
        size_t written = c.ok ? 26 : 2;  // a refusal leaves even the size word
        for (size_t i = written; i < sizeof b; ++i) ASSERT_EQ(b[i], 0xEE) << c.sizeWord << " byte " << i;
        if (c.ok) {
            EXPECT_EQ(le::Get16(b + 2), 0u) << "no information flags";
            EXPECT_EQ(le::Get64(b + 16), 10u);
            EXPECT_EQ(le::Get16(b + 24), 512u);
        }
    }
}

TEST_F(HostBios, WrittenSectorsAreInTheFileAndReadBack) {
    Bytes8 before = Pattern(16 * 512, 1);
    std::string path = Image("a", before);
    Attach(1, path);

    Bytes8 data = Pattern(3 * 512, 99);
    Result w = Transfer(kWrite, 0x80, 5, 3, data.data());
    EXPECT_FALSE(w.carry);
    EXPECT_EQ(w.ah, 0);
    EXPECT_EQ(w.moved, 3);

    Bytes8 expected = before;
    std::copy(data.begin(), data.end(), expected.begin() + 5 * 512);
    EXPECT_EQ(FileBytes(path), expected) << "sectors 5 to 7 and nothing else";

    // Reads from sector 4, one before the written range, so the result joins an old sector to the
    // three new ones and an error of one sector at the border shows.
    Bytes8 back(4 * 512);
    Result r = Transfer(kRead, 0x80, 4, 4, back.data());
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.moved, 4);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), expected.begin() + 4 * 512));
}

// A sector read ahead must not be served once it is written, whichever name
// of the image the write went through; two names of one file are one disk.
TEST_F(HostBios, AWriteIsSeenByTheNextReadThroughEitherName) {
    for (u8 reader : {0x80, 0x81}) {
        SCOPED_TRACE(reader == 0x80 ? "one unit" : "the file's second name");
        hostbios::Reset();
        std::string path = Image("a", Pattern(64 * 512, 5));
        Attach(1, path);
        Attach(2, path);
        unsigned char sector[512];
        // Reading sectors 0 to 5 one by one gives the BIOS reason to read ahead, so that sector 6
        // may already be held when it is written. The write goes through 0x80 in both rounds; in
        // the second the reads use 0x81, which must not keep a copy of its own.
        for (uint64_t lba = 0; lba < 6; ++lba) ASSERT_FALSE(Transfer(kRead, reader, lba, 1, sector).carry);
        Bytes8 data = Pattern(512, 77);
        ASSERT_FALSE(Transfer(kWrite, 0x80, 6, 1, data.data()).carry);
        ASSERT_FALSE(Transfer(kRead, reader, 6, 1, sector).carry);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), sector)) << "old bytes from the window";
        EXPECT_EQ(Parameters(0x81).sectors, 64u);
    }
}

TEST_F(HostBios, DetachingClosesEveryFileOnce) {
    auto openFiles = [] {
        // Listing the directory itself opens a descriptor, which is counted too. It is there in
        // each count alike and drops out of the comparisons.
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    auto before = openFiles();
    std::string path = Image("a", Bytes8(4096));
    Attach(1, path);
    Attach(2, path);
    Attach(3, Image("b", Bytes8(4096)));
    for (u8 unit : {0x80, 0x81, 0x82}) ASSERT_TRUE(Present(unit));
    EXPECT_EQ(openFiles(), before + 2) << "one descriptor for the file named twice";
    hostbios::Reset();
    EXPECT_EQ(openFiles(), before);
}

TEST_F(HostBios, RangesBeyondTheEndAreRefusedWholeAndTouchNothing) {
    Bytes8 before = Pattern(10 * 512, 3);
    std::string path = Image("a", before);
    Attach(1, path);
    // The large addresses catch sums and fields that lose bits. UINT64_MAX - 5 plus 127 wraps
    // round to 121, and UINT64_MAX plus 1 to 0; 2^32 cut to 32 bits is sector 0, and 2^48 + 5
    // without its top word is sector 5. A check on such a result could mistake the request for one
    // that fits or begins inside the disk. {9, 2} and {0, 11} start inside and end one sector too
    // far.
    struct Case {
        uint64_t lba;
        u16 count;
        bool ok;
    } cases[] = {
        {9, 1, true},     {0, 10, true},  {10, 1, false},           {9, 2, false},
        {0, 11, false},   {uint64_t{1} << 32, 1, false},            {UINT64_MAX, 1, false},
        {UINT64_MAX - 5, 127, false}, {uint64_t{1} << 48 | 5, 1, false},
    };
    for (const Case& c : cases) {
        for (u8 function : {kRead, kWrite}) {
            Bytes8 buf(c.count * 512, 0x5A);
            Bytes8 mem = buf;
            Result r = Transfer(function, 0x80, c.lba, c.count, mem.data());
            EXPECT_EQ(r.carry, !c.ok) << c.lba << "+" << c.count;
            EXPECT_EQ(r.ah, c.ok ? 0x00 : 0x01) << c.lba << "+" << c.count;
            EXPECT_EQ(r.moved, c.ok ? c.count : 0) << c.lba << "+" << c.count;
            if (!c.ok && function == kRead) {
                EXPECT_EQ(mem, buf) << "the buffer is untouched";
            }
        }
        if (!c.ok) {
            EXPECT_EQ(FileBytes(path), before) << c.lba << "+" << c.count;
        } else {
            // An accepted write has filled its sectors with 0x5A, so the image is restored before
            // the next case compares it with the original.
            WriteFile(path, before);
        }
    }
}

TEST_F(HostBios, MalformedRequestsAreRefused) {
    Bytes8 before = Pattern(200 * 512, 4);
    std::string path = Image("a", before);
    Attach(1, path);
    // The buffer holds 128 sectors and the image 200, so the refusal of 128 can come neither from
    // the end of the disk nor from lack of memory, but from the limit per call.
    Bytes8 buf(128 * 512);

    Result r = Transfer(kRead, 0x80, 0, 128, buf.data());
    EXPECT_TRUE(r.carry) << "at most 127 sectors a call";
    EXPECT_EQ(r.ah, 0x01);
    EXPECT_EQ(r.moved, 0);
    r = Transfer(kRead, 0x80, 0, 127, buf.data());
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.moved, 127);

    r = Transfer(kWrite, 0x80, 0, 0, buf.data());
    EXPECT_FALSE(r.carry) << "nothing to do is no failure";
    EXPECT_EQ(r.moved, 0);

    for (unsigned char size : {0, 8, 15}) {
        r = Transfer(kRead, 0x80, 0, 1, buf.data(), size);
        EXPECT_TRUE(r.carry) << "a packet of " << int(size) << " bytes";
        EXPECT_EQ(r.ah, 0x01);
    }

    for (u8 function : {0x00, 0x02, 0x08, 0x44, 0x47, 0x49, 0xFF}) {
        platform::Regs u = Call(function, 0x80);
        EXPECT_TRUE(Carry(u)) << int(function);
        EXPECT_EQ(Ah(u), 0x01) << int(function);
    }
    for (u8 function : {kRead, kWrite}) {
        r = Transfer(function, 0x81, 0, 1, buf.data());
        EXPECT_TRUE(r.carry) << "no unit 81h";
        EXPECT_EQ(r.ah, 0x01);
    }
    EXPECT_EQ(FileBytes(path), before);
}

TEST_F(HostBios, ReadOnlyImageIsReadableAndWriteProtected) {
    Bytes8 before = Pattern(8 * 512, 5);
    std::string path = Image("ro", before);
    chmod(path.c_str(), 0444);
    Attach(1, path);
    InChild(true, [&] {
        // The parent has made no call yet, so this one attaches the file, inside the child and
        // with its lowered rights. Attaching in the parent would have opened the image as root
        // when the tests run as root.
        std::string err = Capture(2, [] { EXPECT_TRUE(Present(0x80)); });
        EXPECT_EQ(err, "") << "a read-only image is no failure";
        Bytes8 buf(2 * 512);
        Result r = Transfer(kRead, 0x80, 3, 2, buf.data());
        EXPECT_FALSE(r.carry);
        EXPECT_EQ(r.moved, 2);
        EXPECT_TRUE(std::equal(buf.begin(), buf.end(), before.begin() + 3 * 512));
        Bytes8 data = Pattern(512, 77);
        r = Transfer(kWrite, 0x80, 3, 1, data.data());
        EXPECT_TRUE(r.carry);
        EXPECT_EQ(r.ah, 0x03);
        EXPECT_EQ(r.moved, 0);
    });
    EXPECT_EQ(FileBytes(path), before);
}

// Counts the opens of chosen paths, by any program.
class OpenWatch {
public:
    OpenWatch() : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() { close(fd); }
    void Add(const std::string& path) { EXPECT_GE(inotify_add_watch(fd, path.c_str(), IN_OPEN), 0) << path; }
    // Takes the waiting events off the queue, so a second call counts just the opens since the
    // first. The descriptor does not block: read fails once the queue is empty, and that ends the
    // loop. Equal events not yet read are merged by the kernel, so the number is a lower bound,
    // while 0 does mean that no open was seen.
    int Opens() const {
        alignas(inotify_event) char buf[4096];
        int n = 0;
        for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;) {
            // Events vary in length: a fixed header is followed by len bytes of name, so each step
            // uses the event's own len.
            for (char* p = buf; p < buf + got; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
                ++n;
            }
        }
        return n;
    }

private:
    int fd;
};

TEST_F(HostBios, UnopenableNamesLeaveTheUnitAbsentAndSayWhy) {
    std::string missing = dir + "/missing";
    std::string denied = Image("denied", Bytes8(4096));
    chmod(denied.c_str(), 0000);
    // Neither a FIFO nor a character device is opened at all: opening some
    // devices acts on them. Root can make one that anybody may open.
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string device = dir + "/null";
    bool root = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    // The mode given to mknod is reduced by the umask; this sets it exactly, so that permissions
    // cannot be the reason the device stays unopened.
    chmod(device.c_str(), 0666);
    OpenWatch watch;
    watch.Add(fifo);
    Attach(1, Image("fine", Bytes8(4096)));
    Attach(2, missing);
    Attach(3, dir);
    Attach(4, fifo);
    Attach(5, denied);
    // A variable set to nothing still names a disk and gets its message, unlike ZEK_DISK8, which
    // is not set and stays silent.
    Attach(6, "");
    if (root) {
        watch.Add(device);
        Attach(7, device);
    }
    // The hook writes a mark straight to standard error, so the expected text shows that it runs
    // before every message and not just before the first.
    hostbios::SetFlush([] { write(2, "[flush]", 7); }, nullptr);
    InChild(true, [&] {
        std::string out;
        std::string err = Capture(2, [&] {
            out = Capture(1, [] {
                for (int i = 0; i < 8; ++i) EXPECT_EQ(Present(static_cast<u8>(0x80 + i)), i == 0) << i;
            });
        });
        EXPECT_EQ(out, "") << "standard output belongs to the program";
        EXPECT_EQ(err, "[flush]zek: ZEK_DISK2=" + missing + ": No such file or directory\n" +
                       "[flush]zek: ZEK_DISK3=" + dir + ": Is a directory\n" +
                       "[flush]zek: ZEK_DISK4=" + fifo + ": not a disk image or block device\n" +
                       "[flush]zek: ZEK_DISK5=" + denied + ": Permission denied\n" +
                       "[flush]zek: ZEK_DISK6=: No such file or directory\n" +
                       (root ? "[flush]zek: ZEK_DISK7=" + device + ": not a disk image or block device\n" : ""))
            << "one line each, once, at the first call";
    });
    EXPECT_EQ(watch.Opens(), 0) << "the FIFO or the device was opened";
    if (!root) std::printf("note: not root, no character device was tried\n");
}

// A name looked at as an image and opened as a FIFO, swapped in between:
// the stat by name says what the test's lie says, the open finds the FIFO.
namespace {
const char* posingAsImage;
}  // namespace

// Asks through fstatat, which gives the true answer without coming back here. Only the type bits
// change and the permissions stay, so a FIFO of mode 010644 is reported as 0100644. While
// posingAsImage is null, the result is passed on as it is.
extern "C" int stat(const char* path, struct stat* st) {
    int r = fstatat(AT_FDCWD, path, st, 0);
    if (r == 0 && posingAsImage != nullptr && strcmp(path, posingAsImage) == 0)
        st->st_mode = (st->st_mode & ~S_IFMT) | S_IFREG;
    return r;
}

// What the name holds once opened decides: a FIFO found there is said and
// absent, never served as a disk.
TEST_F(HostBios, ANameSwappedForAFifoBeforeItIsOpenedIsAbsent) {
    std::string fifo = dir + "/swapped";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    Attach(1, fifo);
    posingAsImage = fifo.c_str();
    InChild(true, [&] {
        std::string err = Capture(2, [&] { EXPECT_FALSE(Present(0x80)); });
        EXPECT_EQ(err, "zek: ZEK_DISK1=" + fifo + ": not a disk image or block device\n");
    });
    // The pointer refers to the characters of fifo, so it is cleared before that string is
    // destroyed. A failure or skip inside InChild returns here, so this line is still reached.
    posingAsImage = nullptr;
}

// Opened read-only at the start, a name is opened again for writing at its
// first write: by then it may name another file, or a FIFO, which is never
// opened. Neither that nor the file it named is written through it.
TEST_F(HostBios, ANameReplacedBeforeTheFirstWriteWritesNothing) {
    for (bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO in its place" : "another file in its place");
        hostbios::Reset();
        Bytes8 before = Pattern(8 * 512, 2);
        std::string path = Image("a", before);
        std::string kept = dir + "/kept";
        // A second hard link keeps the first file reachable after the rename has taken its name
        // away; its contents are compared through it at the end.
        ASSERT_EQ(link(path.c_str(), kept.c_str()), 0);
        Attach(1, path);
        ASSERT_TRUE(Present(0x80));
        std::string other = dir + "/other";
        if (fifo) {
            ASSERT_EQ(mkfifo(other.c_str(), 0644), 0);
        } else {
            WriteFile(other, Bytes8(8 * 512));
        }
        ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
        // A watch belongs to the file that the name means when it is added, so it is set after the
        // rename. The count is read before FileBytes opens the same file, since that open would be
        // counted too.
        OpenWatch watch;
        watch.Add(path);
        Bytes8 data = Pattern(512, 9);
        Result r;
        std::string err = Capture(2, [&] { r = Transfer(kWrite, 0x80, 2, 1, data.data()); });
        EXPECT_EQ(r.ah, 0x03);
        EXPECT_EQ(r.moved, 0);
        EXPECT_EQ(err, "zek: ZEK_DISK1=" + path + ": no longer the file it named at the start\n");
        EXPECT_EQ(watch.Opens(), 0) << "what is there now was opened";
        EXPECT_EQ(FileBytes(kept), before);
        if (!fifo) {
            EXPECT_EQ(FileBytes(path), Bytes8(8 * 512));
        }
        // The next round makes this link again, and link fails if the name exists.
        unlink(kept.c_str());
        unlink(path.c_str());
    }
}

TEST_F(HostBios, NothingIsOpenedBeforeTheFirstCall) {
    hostbios::Reset();
    std::string err = Capture(2, [&] {
        Attach(2, dir + "/missing");  // named after the reset: still seen
        EXPECT_TRUE(Present(0x80) == false);
        Attach(3, dir + "/missing");  // named after the first call: not seen
        EXPECT_FALSE(Present(0x82));
    });
    EXPECT_EQ(err, "zek: ZEK_DISK2=" + dir + "/missing: No such file or directory\n");
}

// Cuts a file to a size: here, or from another process, as a second program
// working on the same image would.
void Shrink(const std::string& path, off_t size, bool elsewhere) {
    hostbios::LetGo();
    if (!elsewhere) {
        ASSERT_EQ(truncate(path.c_str(), size), 0);
        return;
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // Leaves by _exit, so stdio buffers copied from the parent are not written twice and no flush
    // is needed before this fork.
    if (pid == 0) _exit(truncate(path.c_str(), size) == 0 ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(HostBios, ShrunkImageGivesErrorsAndIsNeverWrittenPastItsEnd) {
    for (bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "shrunk by another process" : "shrunk by this process");
        hostbios::Reset();
        Bytes8 before = Pattern(10 * 512, 6);
        std::string path = Image("a", before);
        Attach(1, path);
        ASSERT_EQ(Parameters(0x80).sectors, 10u);
        Bytes8 buf(3 * 512);
        ASSERT_FALSE(Transfer(kRead, 0x80, 5, 1, buf.data()).carry);
        // Of 1000 bytes, sector 0 is whole and sector 1 keeps 488. Requests are still measured
        // against the 10 sectors found at the start, so sector 9 fails as a medium error, 0x0C,
        // and not as a bad request, 0x01. Sector 5 was read just before, so that bytes held from
        // before the cut would show.
        Shrink(path, 1000, elsewhere);
        EXPECT_EQ(Parameters(0x80).sectors, 1u) << "48h counts the whole sectors left";

        Result r = Transfer(kRead, 0x80, 0, 1, buf.data());
        EXPECT_FALSE(r.carry) << "sector 0 is still whole";
        r = Transfer(kRead, 0x80, 1, 1, buf.data());
        EXPECT_TRUE(r.carry) << "sector 1 is cut";
        EXPECT_EQ(r.ah, 0x0C);
        EXPECT_EQ(r.moved, 0);
        r = Transfer(kRead, 0x80, 0, 3, buf.data());
        EXPECT_TRUE(r.carry);
        EXPECT_EQ(r.ah, 0x0C);
        EXPECT_EQ(r.moved, 1);
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 512, before.begin()));

        Bytes8 data = Pattern(2 * 512, 8);
        // Sector 1 is the delicate one: part of it is still there, and writing it whole would
        // lengthen the file from 1000 to 1024 bytes.
        for (uint64_t lba : {1, 5, 9}) {
            r = Transfer(kWrite, 0x80, lba, 1, data.data());
            EXPECT_TRUE(r.carry) << lba;
            EXPECT_EQ(r.ah, 0x0C) << lba;
        }
        EXPECT_EQ(std::filesystem::file_size(path), 1000u) << "nothing written past the end";
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + 1000, FileBytes(path).begin()));

        Shrink(path, 0, elsewhere);
        EXPECT_EQ(Parameters(0x80).sectors, 0u);
        r = Transfer(kRead, 0x80, 0, 1, buf.data());
        EXPECT_TRUE(r.carry);
        EXPECT_EQ(r.ah, 0x0C);

        Shrink(path, 10 * 512, elsewhere);  // back to its size: usable again
        // Only success is checked: the bytes regained by lengthening the file are zeros and no
        // longer the pattern.
        r = Transfer(kRead, 0x80, 9, 1, buf.data());
        EXPECT_FALSE(r.carry);
    }
}

TEST_F(HostBios, GrownImageKeepsTheSizeItWasAttachedWith) {
    std::string path = Image("a", Bytes8(4 * 512));
    Attach(1, path);
    ASSERT_EQ(Parameters(0x80).sectors, 4u);
    ASSERT_EQ(truncate(path.c_str(), 8 * 512), 0);
    EXPECT_EQ(Parameters(0x80).sectors, 4u);
    unsigned char buf[512];
    // Sector 4 exists in the file by now but lies outside the size taken at the start, so the
    // request itself is refused with 0x01, unlike the 0x0C of a sector lost by shrinking.
    Result r = Transfer(kRead, 0x80, 4, 1, buf);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ah, 0x01);
}

TEST_F(HostBios, FullFileSystemUnderASparseImageIsAnIoErrorNotACrash) {
    InChild(false, [&] {
        // The child keeps its rights, as mounting needs them, and works in a mount namespace of
        // its own. Making all mounts private keeps the small file system from spreading to the
        // rest of the machine.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            _exit(77);
        }
        std::string small = dir + "/small";
        mkdir(small.c_str(), 0755);
        if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8k") != 0) _exit(77);
        struct statvfs fs;
        ASSERT_EQ(statvfs(small.c_str(), &fs), 0);
        // Measured before the image exists, whose hole takes no data blocks. With two free blocks
        // of 4096 bytes this gives 16 sectors, and the write of 64 must stop after those. It has
        // to stay below 64, or the write would not run out of room.
        u16 fits = static_cast<u16>(fs.f_bavail * fs.f_bsize / 512);
        ASSERT_LT(fits, 64);

        std::string path = small + "/sparse";
        int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_EQ(ftruncate(fd, 64 * 512), 0);
        close(fd);
        Attach(1, path);
        Bytes8 data = Pattern(64 * 512, 9);
        Result r = Transfer(kWrite, 0x80, 0, 64, data.data());
        EXPECT_TRUE(r.carry);
        EXPECT_EQ(r.ah, 0x0C);
        EXPECT_EQ(r.moved, fits) << "the sectors that found room";
        Bytes8 back(fits * 512);
        r = Transfer(kRead, 0x80, 0, fits, back.data());
        EXPECT_FALSE(r.carry);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
        // The BIOS must close the image first, as a file system with open files cannot be
        // unmounted.
        hostbios::Reset();
        umount(small.c_str());
    });
}

// A loop device over a file of ours, with the logical sector size asked for.
// Needs root; the tests skip without it.
class Loop {
public:
    Loop(const std::string& backing, u32 blockSize, bool readOnly) {
        int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        int file = open(backing.c_str(), readOnly ? O_RDONLY : O_RDWR);
        // The kernel only names a free device and does not reserve it, so another process may take
        // it before it is configured; up to 20 attempts allow for that. If no attempt succeeds, fd
        // stays -1 and ok() is false, even though path may already hold a name.
        for (int attempt = 0; control >= 0 && file >= 0 && attempt < 20 && fd < 0; ++attempt) {
            int n = ioctl(control, LOOP_CTL_GET_FREE);
            if (n < 0) break;
            path = "/dev/loop" + std::to_string(n);
            int dev = open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (dev < 0) break;
            loop_config config{};
            config.fd = static_cast<u32>(file);
            config.block_size = blockSize;
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (readOnly ? LO_FLAGS_READ_ONLY : 0);
            if (ioctl(dev, LOOP_CONFIGURE, &config) == 0) {
                fd = dev;
            } else {
                close(dev);  // taken by someone else meanwhile: try the next
            }
        }
        // Both descriptors can go: the configured device keeps its own hold on the backing file.
        // The device's descriptor stays open, since autoclear detaches the device at the last
        // close.
        if (control >= 0) close(control);
        if (file >= 0) close(file);
    }
    ~Loop() {
        if (fd >= 0) close(fd);  // autoclear detaches it
    }
    bool ok() const { return fd >= 0; }
    // Takes the size of its file anew, as losetup -c does.
    bool Resize() const { return ioctl(fd, LOOP_SET_CAPACITY, 0) == 0; }

    std::string path;

private:
    int fd = -1;
};

TEST_F(HostBios, BlockDeviceReportsItsOwnSectorSizeAndMovesWholeSectors) {
    for (u32 size : {512u, 4096u}) {
        Bytes8 before = Pattern(1 << 20, 10);
        std::string backing = Image("dev" + std::to_string(size), before);
        Loop loop(backing, size, false);
        if (!loop.ok()) GTEST_SKIP() << "no loop device here";
        hostbios::Reset();
        Attach(1, loop.path);

        Params p = Parameters(0x80);
        EXPECT_FALSE(p.carry) << size;
        EXPECT_EQ(p.bytesPerSector, size);
        EXPECT_EQ(p.sectors, (1u << 20) / size);

        Bytes8 data = Pattern(2 * size, 11);
        // Addresses count the device's own sectors. At 4096 bytes, sectors 3 and 4 are bytes 12288
        // to 20479 of the backing file; at 512 they are bytes 1536 to 2559.
        Result r = Transfer(kWrite, 0x80, 3, 2, data.data());
        EXPECT_FALSE(r.carry) << size;
        EXPECT_EQ(r.moved, 2);
        Bytes8 expected = before;
        std::copy(data.begin(), data.end(), expected.begin() + 3 * size);
        EXPECT_EQ(FileBytes(backing), expected) << "on the medium at once, " << size;

        Bytes8 back(3 * size);
        r = Transfer(kRead, 0x80, 2, 3, back.data());
        EXPECT_FALSE(r.carry);
        EXPECT_EQ(r.moved, 3);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), expected.begin() + 2 * size)) << size;

        r = Transfer(kRead, 0x80, p.sectors, 1, back.data());
        EXPECT_TRUE(r.carry);
        EXPECT_EQ(r.ah, 0x01);
        // Closes the BIOS's descriptor before loop goes out of scope, so that closing the last one
        // there detaches the device.
        hostbios::Reset();
    }
}

TEST_F(HostBios, ReadOnlyBlockDeviceIsWriteProtected) {
    Bytes8 before = Pattern(64 * 1024, 12);
    std::string backing = Image("rodev", before);
    Loop loop(backing, 512, true);
    if (!loop.ok()) GTEST_SKIP() << "no loop device here";
    Attach(1, loop.path);
    Bytes8 data = Pattern(512, 13);
    // No child is needed here: the device itself is read-only, which holds for root as well.
    Result r = Transfer(kWrite, 0x80, 0, 1, data.data());
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ah, 0x03);
    r = Transfer(kRead, 0x80, 0, 1, data.data());
    EXPECT_FALSE(r.carry);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), before.begin()));
    EXPECT_EQ(FileBytes(backing), before);
}

TEST_F(HostBios, BlockDeviceWithoutPermissionIsAbsent) {
    std::string backing = Image("privdev", Bytes8(64 * 1024));
    Loop loop(backing, 512, false);
    if (!loop.ok()) GTEST_SKIP() << "no loop device here";
    struct stat st;
    ASSERT_EQ(stat(loop.path.c_str(), &st), 0);
    if (st.st_mode & S_IROTH) GTEST_SKIP() << "loop devices are open to all here";
    Attach(1, loop.path);
    InChild(true, [&] {
        std::string err = Capture(2, [] { EXPECT_FALSE(Present(0x80)); });
        EXPECT_EQ(err, "zek: ZEK_DISK1=" + loop.path + ": Permission denied\n");
    });
}

// On a device, the window after a whole one is read while the core is
// served from that one: a device made smaller meanwhile gives nothing of
// that read past its new end, and the read fails exactly there, as an image
// cut short does, and as when it was cut before.
TEST_F(HostBios, AMediumCutShortBetweenTwoWindowsFailsAtItsNewEnd) {
    // The cut has to fall inside the window read early, sectors 4095 to 6142. 5000 does, so that
    // window holds sectors from both sides of the new end.
    constexpr uint64_t kSectors = 8192, kCut = 5000;
    const Bytes8 before = Pattern(kSectors * 512, 14);
    for (bool device : {false, true}) {
        SCOPED_TRACE(device ? "loop device" : "image");
        hostbios::Reset();
        std::string backing = Image(device ? "cutdev" : "cut", before);
        std::unique_ptr<Loop> loop;
        if (device) {
            loop = std::make_unique<Loop>(backing, 512, false);
            if (!loop->ok()) {
                GTEST_SKIP() << "no loop device here";
            }
        }
        Attach(1, device ? loop->path : backing);
        platform::DiskRange(0x80, 0, kSectors);
        unsigned char buf[512];
        // Trips of 1 to 1024 sectors, then one of the full 2048 from 2047 on,
        // which begins the read of 4095 to 6142.
        uint64_t lba = 0;
        // The growing trips cover 1 + 2 + 4 and so on up to 1024, which is 2047 sectors, 0 to
        // 2046. The last pass therefore asks for sector 2047, the first of the full window, and
        // stops there.
        for (; lba < 2048; ++lba) ASSERT_FALSE(Transfer(kRead, 0x80, lba, 1, buf).carry) << lba;
        usleep(200 * 1000);  // that read has come by now
        // A loop device keeps its old size when its backing file shrinks, so it also needs the
        // resize below; for a plain image the truncation is enough.
        ASSERT_EQ(truncate(backing.c_str(), kCut * 512), 0);
        if (device) {
            ASSERT_TRUE(loop->Resize());
        }
        // Sectors up to 4999 still exist and must arrive unchanged, including 4095 to 4999 from
        // the early window; the failure has to come at 5000 and not where that window begins.
        for (; lba < kCut; ++lba) {
            ASSERT_FALSE(Transfer(kRead, 0x80, lba, 1, buf).carry) << lba;
            ASSERT_TRUE(std::equal(buf, buf + 512, before.begin() + lba * 512)) << lba;
        }
        Result r = Transfer(kRead, 0x80, kCut, 1, buf);
        EXPECT_TRUE(r.carry) << "past the new end, from a window read before the cut";
        EXPECT_EQ(r.ah, 0x0C);
        hostbios::Reset();
    }
}

}  // namespace
