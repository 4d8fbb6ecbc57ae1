// The disk layer and the actions over a BIOS whose every answer comes from
// the fuzzer: carry and other flags, status, BX, CX, drive sizes beyond 32
// bits, bytes per sector, and the block count written back. The probe must
// record exactly the drives that qualify; each transfer must be refused or
// made exactly as the checks say, with the diagnostic line the answer calls
// for; the actions must print what a model of their loop predicts.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/bdrvs.h"
#include "core/zek.h"
#include "core/console.h"
#include "serve/memory.h"
#include "tests/core/fake_platform.h"
#include "tests/fuzz/expect.h"
#include "tests/support/texts.h"

namespace {

using expect::Answer;
using expect::Dec;
using expect::Input;
using fake::bios;

// The fuzzer's bytes, drawn from the front by the job, the BIOS answers and the direct calls in
// turn. What a byte means depends on every draw before it, so moving or adding one changes what a
// saved input does.
Input in{nullptr, 0};

struct Probe41 {
    bool carry;
    uint16_t bx, cx;
};
struct Probe48 {
    bool carry;
    uint8_t status;
    uint16_t bps;
    uint64_t total;
};
// One entry per 41h call, so drive d is at d - 1 once CheckProbe has seen that there are eight.
std::vector<Probe41> answers41;
// Only the drives asked 48h have an entry here, so the index is not the drive number.
std::vector<Probe48> answers48;
// Every transfer of the run, the main line's first and then the direct calls'; the index also goes
// into the bytes a read leaves.
std::vector<Answer> transfers;

// What a read leaves at byte k of the buffer, in transfer i: a distinct
// start, the same byte after it (filled whole, to keep runs fast).
uint8_t ReadByte(size_t i, uint32_t sector, size_t k) {
    // Sector 2 in transfer 1 gives 15 at byte 0, 28 at byte 1, and 15 again from byte 16 on.
    // Sector and transfer both count, so data left over from another read seldom passes for this
    // one's.
    return static_cast<uint8_t>(sector * 7 + i + (k < 16 ? k * 13 : 0));
}

// Flags and AL come back with any bits; only carry and AH may count.
void Flags(platform::Regs& r, bool carry, uint8_t status) {
    uint8_t noise = in.Byte();
    // The shift keeps bit 0, the carry, free of the noise.
    r.flags = static_cast<uint16_t>((noise << 1) | (carry ? 1 : 0));
    r.ax = static_cast<uint16_t>(status << 8 | noise);
    r.bp = r.di = static_cast<uint16_t>(noise * 257);
}

void Answer41(platform::Regs& r) {
    uint8_t m = in.Byte();
    // A clear bit in m picks the answer that qualifies (AA55h, and CX with bit 0 set), so m = 0 is
    // a drive with the extensions. Draws inside braces run left to right, which keeps the order of
    // the bytes fixed.
    Probe41 a{(m & 1) != 0, (m & 2) ? in.U16() : static_cast<uint16_t>(0xAA55),
              (m & 4) ? in.U16() : static_cast<uint16_t>(0x0007)};
    answers41.push_back(a);
    // This status is noise too: CheckProbe judges 41h by carry, BX and CX alone.
    Flags(r, a.carry, static_cast<uint8_t>(m >> 4));
    r.bx = a.bx;
    r.cx = a.cx;
}

void Answer48(platform::Regs& r, uint8_t* block) {
    uint8_t m = in.Byte();
    Probe48 a{(m & 1) != 0, (m & 2) ? in.Byte() : static_cast<uint8_t>(0), (m & 4) ? in.U16() : static_cast<uint16_t>(512),
              (m & 8) ? in.U64() : in.U16()};
    answers48.push_back(a);
    Flags(r, a.carry, a.status);
    // Bytes 0 and 1, the length the caller set, are left as they are; the rest is noise until the
    // total and the bytes per sector go over it, low byte first.
    for (int k = 2; k < 16; ++k) block[k] = in.Byte();
    for (int k = 0; k < 8; ++k) block[16 + k] = static_cast<uint8_t>(a.total >> (8 * k));
    block[24] = static_cast<uint8_t>(a.bps);
    block[25] = static_cast<uint8_t>(a.bps >> 8);
}

// Once the input is spent every transfer fails, so that every loop ends.
void AnswerTransfer(platform::Regs& r, uint8_t* packet) {
    // Taken now, because the count written back at the end goes over the same two bytes.
    uint16_t count = static_cast<uint16_t>(packet[2] | packet[3] << 8);
    Answer a{true, 0xEE, 0};
    if (!in.Empty()) {
        uint8_t m = in.Byte();
        a = {(m & 1) != 0, (m & 2) ? in.Byte() : static_cast<uint8_t>(0), (m & 4) ? in.U16() : count};
    }
    transfers.push_back(a);
    Flags(r, a.carry, a.status);
    // A read fills its sectors, whatever it then reports.
    uint8_t* buffer = memory::Resolve({static_cast<u16>(packet[6] | packet[7] << 8),
                                       static_cast<u16>(packet[4] | packet[5] << 8)});
    uint32_t sector = packet[8] | packet[9] << 8 | packet[10] << 16 | static_cast<uint32_t>(packet[11]) << 24;
    // Flags has already overwritten r.ax, so the function is read from the recorded call.
    if (bios.calls.back().in.ax == 0x4200) {
        size_t i = transfers.size() - 1;
        std::memset(buffer, ReadByte(i, sector, 16), 512u * count);
        for (size_t k = 0; k < 16; ++k) buffer[k] = ReadByte(i, sector, k);
    }
    // Written back even when carry is set, so a failed transfer may claim any number of blocks.
    packet[2] = static_cast<uint8_t>(a.moved);
    packet[3] = static_cast<uint8_t>(a.moved >> 8);
}

bool Hook(platform::Regs& r, uint8_t* block) {
    switch (r.ax >> 8) {
        case 0x41: Answer41(r); break;
        case 0x48: Answer48(r, block); break;
        default: AnswerTransfer(r, block); break;
    }
    return true;
}

uint8_t Function(const fake::Call& c) { return static_cast<uint8_t>(c.in.ax >> 8); }

// The probe asked every unit in order with only the named registers, and
// recorded exactly the drives whose answers qualify.
void CheckProbe(uint32_t (&len)[8]) {
    FUZZ_CHECK(answers41.size() == 8, "units asked: " + Dec(answers41.size()));
    // The calls interleave, the answers do not. If only drives 1 and 3 have the extensions, the
    // calls run 41h, 48h, 41h, 41h, 48h and so on, and answers48[1] belongs to drive 3.
    size_t at = 0, asked48 = 0;
    for (uint8_t d = 1; d <= 8; ++d) {
        const fake::Call& c = bios.calls[at++];
        const platform::Regs& r = c.in;
        FUZZ_CHECK(r.ax == 0x4100 && r.bx == 0x55AA && r.dx == 0x7F + d &&
                       (r.cx | r.bp | r.si | r.di | r.ds | r.es) == 0,
                   "41h for drive " + Dec(d));
        const Probe41& a = answers41[d - 1];
        len[d - 1] = 0;
        if (a.carry || a.bx != 0xAA55 || (a.cx & 1) == 0) continue;
        const fake::Call& p = bios.calls[at++];
        // SI and DS are left out of this check, for they carry the buffer's address.
        FUZZ_CHECK(Function(p) == 0x48 && p.in.ax == 0x4800 && p.in.dx == 0x7F + d &&
                       (p.in.bx | p.in.cx | p.in.bp | p.in.di | p.in.es) == 0,
                   "48h for drive " + Dec(d));
        // Only the length byte may be set: an answer left from the drive before would show here.
        std::vector<uint8_t> fresh(26, 0);
        fresh[0] = 26;
        FUZZ_CHECK(p.block == fresh, "48h buffer of drive " + Dec(d) + " not fresh");
        const Probe48& b = answers48[asked48++];
        if (b.carry || b.status != 0 || b.bps != 512) continue;
        // A total past 32 bits is held at the largest value; cut short instead, 1_0000_0000h
        // sectors would be recorded as 0.
        len[d - 1] = b.total > 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<uint32_t>(b.total);
    }
    // Each 48h answer must have been matched to a drive above; one left over went to a drive that
    // did not qualify.
    FUZZ_CHECK(asked48 == answers48.size(), "48h asked of a drive without the extensions");
    for (uint8_t d = 1; d <= 8; ++d)
        FUZZ_CHECK(bdrvs::Sectors(d) == len[d - 1], "drive " + Dec(d) + " recorded as " + Dec(bdrvs::Sectors(d)));
}

expect::Job MakeJob() {
    expect::Job j{};
    // One byte steers several fields, so they are not independent: its value modulo 5 is the
    // action, while bits 6 and 7 choose full 32-bit numbers over small ones.
    uint8_t m = in.Byte();
    j.act = m % 5;  // 4: a code the parser never makes
    j.vrb = static_cast<uint8_t>((m >> 3) % 3);
    // 0 to 9, so that the numbers just outside the drives 1 to 8 come up as well.
    j.drv = in.Byte() % 10;
    j.beg = (m & 0x40) ? in.U32() : in.Byte();
    j.cnt = (m & 0x80) ? in.U32() : in.Byte() % 8;
    for (uint8_t& b : j.val) b = in.Byte();
    // 1 to 8: never zero, and never more than the bytes of val.
    j.wid = static_cast<uint16_t>(1 + in.Byte() % 8);
    return j;
}

void SetConfig(const expect::Job& j) {
    config::data = config::Data{};
    config::data.vrb = j.vrb;
    config::data.drv = j.drv;
    config::data.act = j.act;
    for (int k = 0; k < 4; ++k) {
        // Low byte first: a start of 12345678h is stored as 78 56 34 12.
        config::data.beg[k] = static_cast<u8>(j.beg >> (8 * k));
        config::data.cnt[k] = static_cast<u8>(j.cnt >> (8 * k));
    }
    std::memcpy(config::data.val, j.val, 8);
    config::data.wid = j.wid;
}

// Needs j.len as CheckProbe filled it. The program runs first; the model then replays the same
// answers, and its text and its list of transfers are held against what happened.
void CheckActions(expect::Job& j) {
    size_t probe_calls = bios.calls.size();
    size_t first = transfers.size();
    fake::out.clear();
    FUZZ_CHECK(fake::Run(zek::Init) == -1, "the main line stopped the program");
    std::vector<expect::Transfer> calls;
    // Past the transfers really made, the model gets the failure that AnswerTransfer gives on
    // spent input. A model that expects more calls than were made thus still ends, and the
    // difference shows in the comparison.
    auto answer = [first](size_t i, uint32_t) {
        return first + i < transfers.size() ? transfers[first + i] : Answer{true, 0xEE, 0};
    };
    auto first16 = [first](size_t i, uint32_t sector) {
        std::vector<uint8_t> b(16);
        for (size_t k = 0; k < 16; ++k) b[k] = ReadByte(first + i, sector, k);
        return b;
    };
    std::string want = expect::MainLine(j, answer, first16, calls);
    FUZZ_CHECK(fake::out == want, "expected:\n" + want);
    // With the probe's calls dropped, the first call left is the main line's first transfer, in
    // step with the model's list.
    bios.calls.erase(bios.calls.begin(), bios.calls.begin() + static_cast<long>(probe_calls));
    expect::CheckTransfers(j, calls, answer);
}

// One direct call of Read, Write, DoRd or DoWr with any drive number, buffer,
// offset and count: the refusals and the one BIOS call the checks allow.
struct Direct {
    // 0 Read, 1 Write, 2 DoRd, 3 DoWr: below 2 the call takes a sized buffer, and an even number
    // reads.
    uint8_t which, drive;
    uint32_t sector;
    // The size is in bytes, the offset and the count in sectors of 512.
    uint16_t size, offset, count;
};

Direct MakeDirect() {
    uint8_t m = in.Byte();
    // The short forms keep most values near the limits: drives 1 to 8, sizes to 8160 bytes in
    // steps of 32, so often with a part sector at the end, and offsets and counts of 0 to 3.
    Direct c{static_cast<uint8_t>(m % 4), (m & 4) ? in.Byte() : static_cast<uint8_t>(1 + in.Byte() % 8),
             (m & 8) ? in.U32() : in.Byte(), (m & 16) ? in.U16() : static_cast<uint16_t>(in.Byte() * 32),
             (m & 32) ? in.U16() : static_cast<uint16_t>(in.Byte() % 4),
             (m & 64) ? in.U16() : static_cast<uint16_t>(in.Byte() % 4)};
    return c;
}

// Gives the line the call should print, or nothing where it should succeed. The order of the
// checks matters, since a call that breaks several rules prints only the first one's line. The
// transfer argument is the index its answer has if the BIOS was reached.
std::string DirectDiagnostic(const Direct& c, uint32_t len, size_t transfer) {
    using namespace zektext;
    static const char* const kBuffer[2] = {kReadBuffer, kWriteBuffer};
    bool buffered = c.which < 2, read = c.which % 2 == 0;
    // A part sector does not count: 1000 bytes hold one whole sector.
    unsigned drive = c.drive, sector = c.sector, count = c.count, whole = c.size / 512u;
    if (c.count == 0) return "";
    // The offset is tested first so that the subtraction cannot wrap. With 4 whole sectors, offset
    // 3 and count 2, the one sector left is too few.
    if (buffered && (c.offset > whole || whole - c.offset < c.count))
        return Line(kBuffer[c.which], drive, sector, len, count, whole, unsigned{c.offset});
    // Subtracting rather than adding keeps a sector near the top of 32 bits from wrapping. On a
    // drive of 100 sectors, sector 99 with count 2 is refused; a length of 0 refuses every count.
    if (c.count > 127 || c.sector > len || len - c.sector < c.count)
        return Line(read ? kReadBeyond : kWriteBeyond, drive, sector, len, count);
    // This matches no line the layer prints, so a call that should have reached the BIOS and did
    // not fails the comparison.
    if (transfer >= transfers.size()) return "(no BIOS call)";
    const Answer& a = transfers[transfer];
    if (a.Ok(c.count)) return "";
    return Line(read ? kReadFailed : kWriteFailed, drive, sector, len, count, a.carry ? 1u : 0u, unsigned{a.status},
                unsigned{a.moved});
}

void CheckDirect(const uint32_t (&len)[8]) {
    Direct c = MakeDirect();
    bool buffered = c.which < 2;
    // The direct calls get a block that holds what they name, no more.
    size_t bytes = buffered ? c.size : 512u * (c.count < 127 ? c.count : 127);
    std::unique_ptr<u8[]> buf(new u8[bytes + 1]);
    std::memset(buf.get(), 0x5A, bytes + 1);
    std::vector<uint8_t> before(buf.get(), buf.get() + bytes);
    size_t skip = buffered ? 512u * c.offset : 0;
    // Null when the offset lies past the buffer. Such a call must be refused, so the packet check
    // further down never compares against it.
    u8* at = skip <= bytes ? buf.get() + skip : nullptr;
    size_t calls = bios.calls.size(), made = transfers.size();
    fake::out.clear();
    bool ok = false;
    switch (c.which) {
        case 0: ok = bdrvs::Read(c.drive, c.sector, {buf.get(), c.size}, c.offset, c.count); break;
        case 1: ok = bdrvs::Write(c.drive, c.sector, {buf.get(), c.size}, c.offset, c.count); break;
        case 2: ok = bdrvs::DoRd(c.drive, c.sector, c.count, at); break;
        default: ok = bdrvs::DoWr(c.drive, c.sector, c.count, at); break;
    }
    // A drive number outside 1 to 8 counts as a drive of length 0, which also keeps the index
    // within len.
    uint32_t drive_len = c.drive >= 1 && c.drive <= 8 ? len[c.drive - 1] : 0;
    std::string want = DirectDiagnostic(c, drive_len, made);
    std::string detail = "call " + Dec(c.which) + " drive " + Dec(c.drive) + " sector " + Dec(c.sector) +
                         " size " + Dec(c.size) + " offset " + Dec(c.offset) + " count " + Dec(c.count);
    FUZZ_CHECK(fake::out == want, detail + "\nexpected:\n" + want);
    FUZZ_CHECK(ok == want.empty(), detail);
    bool called = transfers.size() > made;
    FUZZ_CHECK(bios.calls.size() == calls + (called ? 1 : 0), detail + ": more than one BIOS call");
    // Told by the marks in the expected line. A transfer the BIOS failed prints a line as well but
    // is no refusal, and a count of 0 is refused without one.
    bool refused = c.count == 0 || want.find(".Err:") != std::string::npos ||
                   want.find(".Err1:") != std::string::npos;
    FUZZ_CHECK(called != refused, detail + (refused ? ": a refused transfer reached the BIOS" : ": no BIOS call"));
    // Holds for refused writes too, as it comes before the return for calls that never reached the
    // BIOS.
    if ((c.which == 1 || c.which == 3) && bytes > 0)
        FUZZ_CHECK(std::memcmp(before.data(), buf.get(), bytes) == 0, detail + ": a write changed its buffer");
    if (!called) return;
    const fake::Call& k = bios.calls.back();
    const std::vector<uint8_t>& p = k.block;
    // Compared as a resolved address, because different pairs of segment and offset can name the
    // same byte.
    uint8_t* target = memory::Resolve({static_cast<u16>(p[6] | p[7] << 8), static_cast<u16>(p[4] | p[5] << 8)});
    uint32_t sector = p[8] | p[9] << 8 | p[10] << 16 | static_cast<uint32_t>(p[11]) << 24;
    FUZZ_CHECK(p[0] == 16 && p[1] == 0 && (p[2] | p[3] << 8) == c.count && target == at && sector == c.sector &&
                   (p[12] | p[13] | p[14] | p[15]) == 0,
               detail + ": packet");
    FUZZ_CHECK(k.in.ax == (c.which % 2 == 0 ? 0x4200 : 0x4300) && k.in.dx == 0x7F + c.drive &&
                   (k.in.bx | k.in.cx | k.in.bp | k.in.di | k.in.es) == 0,
               detail + ": registers");
    // Checked apart from the model's own rule, in 64 bits: sector FFFFFFFFh plus 1 must not wrap
    // to 0 and pass.
    FUZZ_CHECK(c.drive >= 1 && c.drive <= 8 && static_cast<uint64_t>(c.sector) + c.count <= drive_len,
               detail + ": outside the drive");
}

}  // namespace

// One run: the job is drawn first, then the probe, the main line and the direct calls take their
// answers from what is left. The probe must come before the rest, because its lengths decide which
// transfers are allowed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    in = Input{data, size};
    // These outlast a run, and an answer left from the last one would shift every index.
    answers41.clear();
    answers48.clear();
    transfers.clear();
    fake::Reset({"ZEK"});
    bios.hook = Hook;
    expect::Job j = MakeJob();
    SetConfig(j);
    console::Init();
    FUZZ_CHECK(fake::Run(bdrvs::Init) == -1, "the probe stopped the program");
    FUZZ_CHECK(fake::out.empty(), "the probe printed");
    CheckProbe(j.len);
    CheckActions(j);
    expect::CheckShapes(fake::out);
    // At most eight calls, fewer when the input is spent. CheckDirect clears the output each time,
    // so its shape is checked after every call.
    for (int k = 0; k < 8 && !in.Empty(); ++k) {
        CheckDirect(j.len);
        expect::CheckShapes(fake::out);
    }
    return 0;
}
