// The whole program on a command line made of the fuzzer's bytes (arguments
// separated by newlines), over a fake BIOS with a fixed set of disks. The
// output must be exactly what an independent reading of the grammar and the
// disks predicts, made only of lines of known shape; a refused command line
// touches no disk; writes stay inside the range; no sector follows a failed one.
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "serve/memory.h"
#include "tests/core/fake_platform.h"
#include "tests/fuzz/expect.h"
#include "tests/support/texts.h"

namespace {

using expect::Answer;
using fake::bios;

// Transfers the BIOS carries out before it fails every further one, so that a
// range of 2^32 sectors ends quickly.
constexpr size_t kBudget = 300;
// CheckRun's answer lambda returns this from transfer number kBudget on, so it has to agree with
// what the hook in SetUpDisks puts into the registers and the packet: carry set, this status,
// nothing moved.
constexpr Answer kSpent{true, 0x99, 0};
// Counts calls of functions 42h and 43h alone, so that it runs in step with the model's transfer
// index. It outlives a run, hence the reset in SetUpDisks.
size_t transfers;

// Drive 1 and 7 absent, 4 with 4096-byte sectors, 5 larger than 32 bits.
void SetUpDisks() {
    // Index d stands for drive d + 1, and size 0 marks an absent drive. The fifth size needs 33
    // bits and exercises the clamp in TableEntry.
    const uint64_t sizes[8] = {0, 0x40, 0x1000, 0x800, 0x100000010ull, 0xFFFFFFFF, 0, 1};
    for (int d = 0; d < 8; ++d) {
        bios.disks[d].present = sizes[d] != 0;
        bios.disks[d].sectors = sizes[d];
    }
    bios.disks[3].bps = 4096;
    // Byte i of sector s is s * 16 + i modulo 256, so sector 2 starts 20 21 up to 2F and a dump of
    // the wrong sector shows.
    for (uint32_t s = 0; s < 4; ++s) {
        std::vector<uint8_t> b(512);
        for (size_t i = 0; i < 512; ++i) b[i] = static_cast<uint8_t>(s * 16 + i);
        bios.disks[1].data[s] = b;
    }
    // Each fault is carry, status and sectors moved. The entry for sector 5 fails by its count
    // alone and the one for 100h by its status alone, so a program that looks only at the carry is
    // caught. FFFFFFFEh is the last sector drive 6 has.
    bios.disks[1].faults[0x30] = {true, 0x80, 0};
    bios.disks[2].faults[5] = {false, 0, 0};
    bios.disks[2].faults[0x100] = {false, 0x11, 1};
    bios.disks[5].faults[0xFFFFFFFE] = {true, 0x20, 1};
    transfers = 0;
    bios.hook = [](platform::Regs& r, uint8_t* packet) {
        uint8_t f = static_cast<uint8_t>(r.ax >> 8);
        if (f != 0x42 && f != 0x43) return false;
        // Numbers 0 to 299 go on to the disks and number 300 is the first to fail. The answer
        // lambda draws the same border with i >= kBudget.
        if (transfers++ < kBudget) return false;
        packet[2] = packet[3] = 0;
        r.flags = 1;
        r.ax = static_cast<uint16_t>(kSpent.status << 8);
        return true;
    };
}

// The sector count expected in the drive table: 0 for an absent drive or one whose sectors are not
// 512 bytes, and at most FFFFFFFFh, which is what 100000010h becomes.
uint32_t TableEntry(const fake::Disk& d) {
    if (!d.present || d.bps != 512) return 0;
    return d.sectors > 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<uint32_t>(d.sectors);
}

// The grammar, read independently of the parser.
struct Stop {
    bool help;
    const char* message;
    std::string shown;
};

// Looks at one argument at a time: Next loads it, and the fields describe it until the following
// Next. A lone "-" or "/" is plain text; "-x" is an option with the text "x".
struct Scan {
    const std::vector<std::string>& a;
    size_t pos = 0;
    bool end = false, option = false, cut = false;
    std::string text;

    void Next() {
        end = pos >= a.size();
        // Only the first 256 characters are kept, and cut remembers the loss, so that callers can
        // refuse a value whose tail was dropped.
        std::string t = end ? "" : a[pos++].substr(0, 256);
        cut = !end && a[pos - 1].size() > 256;
        option = t.size() > 1 && (t[0] == '-' || t[0] == '/');
        text = option ? t.substr(1) : t;
    }
    bool Plain() const { return !end && !option; }
    // The argument shown is the current one without its option character, so call this before
    // moving on.
    [[noreturn]] void Error(const char* m) const { throw Stop{false, m, text}; }
};

// strchr also finds the terminating NUL of its string, which is why '\0' is ruled out separately.
bool IsHexDigit(char c) { return std::strchr("0123456789abcdefABCDEF", c) != nullptr && c != '\0'; }

// A hex number of at most 2*w significant digits, into w bytes.
bool Hex(const std::string& t, uint8_t* n, size_t w) {
    if (t.empty()) return false;
    for (char c : t)
        if (!IsHexDigit(c)) return false;
    // Leading zeros do not count towards the limit, so "000000001" still fits four bytes.
    size_t first = t.find_first_not_of('0');
    std::string sig = first == std::string::npos ? "" : t.substr(first);
    if (sig.size() > 2 * w) return false;
    std::memset(n, 0, w);
    // Digits are taken from the right, two to a byte, low byte first: "1A2" gives A2 01.
    for (size_t k = 0; k < sig.size(); ++k) {
        char c = sig[sig.size() - 1 - k];
        int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        n[k / 2] = static_cast<uint8_t>(n[k / 2] | v << (4 * (k % 2)));
    }
    return true;
}

void Options(Scan& s, expect::Job& j) {
    while (!s.end && s.option) {
        const std::string o = s.text;
        if (s.cut) s.Error(zektext::kUnknownOption);  // never taken as the shorter text
        if (o == "?" || o == "h") throw Stop{true, "", ""};
        if (o == "v") {
            // The counter is one byte wide, so 256 repeats bring it back to 0.
            ++j.vrb;
            s.Next();
        } else if (o == "x" || o == "b" || o == "n") {
            s.Next();
            // A missing value leaves an empty text, which Hex refuses. The option flag is not
            // looked at here, so "-5" after "-x" is read as 5.
            bool ok = !s.cut;
            if (o == "x") {
                ok = ok && Hex(s.text, j.val, 8);
                if (!ok) s.Error(zektext::kInvalidValue);
                // The width follows the characters typed, leading zeros included: "0001" makes two
                // bytes, "00001" three, and more than 16 characters still eight.
                j.wid = static_cast<uint16_t>(std::min<size_t>(8, (s.text.size() + 1) / 2));
            } else {
                uint8_t b[4];
                if (!ok || !Hex(s.text, b, 4)) s.Error(zektext::kInvalidSector);
                (o == "b" ? j.beg : j.cnt) = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
            }
            s.Next();
        } else {
            s.Error(zektext::kUnknownOption);
        }
    }
}

// An absent argument and an unreadable one get different messages; an empty argument counts as
// unreadable.
void Drive(Scan& s, expect::Job& j) {
    if (!s.Plain()) s.Error(zektext::kExpectedDrive);
    std::string t = s.text;
    if (!t.empty() && t[0] == '+') t = t.substr(1);
    bool ok = !s.cut && !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    size_t first = t.find_first_not_of('0');
    std::string sig = first == std::string::npos ? "0" : t.substr(first);
    // The limit of three significant digits is tested before stoi, which therefore cannot
    // overflow. "+0012" gives 12, "000" gives 0 and "256" is refused.
    if (!ok || sig.size() > 3 || std::stoi(sig) > 255) s.Error(zektext::kInvalidDrive);
    j.drv = static_cast<uint8_t>(std::stoi(sig));
    s.Next();
}

void Action(Scan& s, expect::Job& j) {
    // Without an action act stays 0, which MainLine answers with the drive listing.
    if (!s.Plain()) return;
    // Only the first letter counts, so a cut action word keeps its meaning.
    char c = s.text.empty() ? '\0' : static_cast<char>(s.text[0] & ~0x20);
    if (c == 'R') j.act = 1;
    else if (c == 'W') j.act = 2;
    else if (c == 'S') j.act = 3;
    else s.Error(zektext::kInvalidAction);
    s.Next();
}

// Options may stand before the drive, between drive and action, and after the action. What is left
// after the third round is a plain argument too many.
expect::Job Parse(const std::vector<std::string>& a) {
    expect::Job j{};
    j.cnt = 1;
    j.wid = 4;
    Scan s{a, 0, false, false, false, {}};
    s.Next();
    Options(s, j);
    Drive(s, j);
    Options(s, j);
    Action(s, j);
    Options(s, j);
    if (!s.end) s.Error(zektext::kUnexpectedArgument);
    return j;
}

std::vector<std::string> Arguments(const uint8_t* data, size_t size) {
    // Starts with one empty argument to append to, so a trailing newline yields a final empty
    // argument, while input of no bytes yields no arguments at all.
    std::vector<std::string> a(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') a.emplace_back();
        else if (data[i] != '\0') a.back() += static_cast<char>(data[i]);  // no platform passes a NUL
    }
    if (size == 0) a.clear();
    return a;
}

uint32_t U32(const u8* b) { return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24; }

void CheckRecord(const expect::Job& j) {
    const config::Data& d = config::data;
    // Numbers in the record are compared low byte first. The whole of val is compared, not just
    // wid bytes, since Hex clears the bytes it does not fill.
    bool same = d.vrb == j.vrb && d.drv == j.drv && d.act == j.act && U32(d.beg) == j.beg &&
                U32(d.cnt) == j.cnt && std::memcmp(d.val, j.val, 8) == 0 && d.wid == j.wid;
    FUZZ_CHECK(same, "Config.data differs from the grammar's reading\n" + expect::Dump(j));
}

void CheckRun(const std::vector<std::string>& args) {
    expect::Job j;
    try {
        j = Parse(args);
    } catch (const Stop& s) {
        std::string want = s.help ? zektext::HelpText() : zektext::Usage(s.message, s.shown);
        FUZZ_CHECK(fake::out == want, "expected:\n" + want);
        FUZZ_CHECK(bios.calls.empty(), "a refused command line reached the BIOS");
        return;
    }
    CheckRecord(j);
    // The table is filled in only after CheckRecord, as it comes from the disks and not from the
    // command line.
    for (int d = 0; d < 8; ++d) j.len[d] = TableEntry(bios.disks[d]);
    uint8_t drive = j.drv;
    // Indexing with drive - 1 relies on MainLine asking for an answer only when the drive is 1 to
    // 8 and its table entry is not 0. A sector without a fault entry succeeds with one sector
    // moved.
    auto answer = [drive](size_t i, uint32_t sector) {
        if (i >= kBudget) return kSpent;
        const auto& faults = bios.disks[drive - 1].faults;
        auto f = faults.find(sector);
        return f == faults.end() ? Answer{false, 0, 1} : Answer{f->second.carry, f->second.status, f->second.moved};
    };
    auto first16 = [drive](size_t, uint32_t sector) {
        std::vector<uint8_t> s = bios.disks[drive - 1].Sector(sector);
        return std::vector<uint8_t>(s.begin(), s.begin() + 16);
    };
    std::vector<expect::Transfer> calls;
    std::string want = zektext::Line(zektext::kBanner) + (j.vrb >= 2 ? expect::Dump(j) : "") +
                       expect::MainLine(j, answer, first16, calls);
    // The text is compared before the transfers, and calls is filled by the MainLine call above,
    // so CheckTransfers has to come last.
    FUZZ_CHECK(fake::out == want, "expected:\n" + want);
    expect::CheckTransfers(j, calls, answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args = Arguments(data, size);
    // The fuzzer calls this many times in one process, so the fake is reset and the disks set up
    // before each run; the checks then read what the run left in fake::out, bios and config::data.
    fake::Reset({"ZEK"});
    SetUpDisks();
    int status = fake::RunProgram(args);
    // A refused command line must also end with status 0.
    FUZZ_CHECK(status == 0, "exit status " + std::to_string(status));
    expect::CheckShapes(fake::out);
    CheckRun(args);
    return 0;
}
