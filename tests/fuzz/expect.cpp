/*
 * Judges the program's captured output and disk calls, by the form of each line and by an exact
 * model of what a job does. CheckShapes cuts the output at CR LF and matches the lines against
 * patterns built from the known texts, in which control characters stand for the variable parts.
 * MainLine works out the text a job should print and notes in calls the transfers it expects on
 * the way. CheckTransfers then holds that list against the calls recorded in fake::bios, so it
 * needs MainLine to have run first, with the same job and answer function. A broken property ends
 * the process through Fail.
 */
#include "tests/fuzz/expect.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/core/fake_platform.h"
#include "tests/support/texts.h"

namespace expect {

using namespace zektext;

void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "property broken: %s\n--- detail ---\n%s\n--- output ---\n%s\n", what,
                 detail.c_str(), fake::out.c_str());
    std::abort();
}

uint16_t Input::U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }

uint32_t Input::U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }

uint64_t Input::U64() { return U32() | static_cast<uint64_t>(U32()) << 32; }

std::string Dec(uint64_t v) { return std::to_string(v); }

std::string Hex8(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

namespace {

// Pattern bytes: a decimal number in its shortest form that fits 32 bits,
// eight hex digits, hex digits without leading zeros, two hex digits, an
// even run of 2 to 16 hex digits, and any text.
#define DEC "\x01"
// The elements are separate string literals because a hex escape would otherwise swallow a hex
// digit that follows it.
#define HEX8 "\x02"
#define HEXN "\x03"
#define HEX2 "\x04"
#define HEXW "\x05"
#define ANY "\x06"

// The line Loop prints for a sector read: address, colon and sixteen bytes, each after a blank.
const char* const kDumpHex16 = HEX8 ":" " " HEX2 " " HEX2 " " HEX2 " " HEX2 " " HEX2 " " HEX2
    " " HEX2 " " HEX2 " " HEX2 " " HEX2 " " HEX2 " " HEX2 " " HEX2 " " HEX2 " " HEX2 " " HEX2;

// A line's format as a pattern: each of its conversions one element.
std::string Shape(const std::string& format) {
    static const char* const kElements[][2] = {{"%u", DEC}, {"%08X", HEX8}, {"%X", HEXN}, {"%s", ANY}};
    std::string p;
    for (size_t at = 0; at < format.size();) {
        bool converted = false;
        for (const auto& e : kElements) {
            if (format.compare(at, std::strlen(e[0]), e[0]) == 0) {
                p += e[1];
                at += std::strlen(e[0]);
                converted = true;
                break;
            }
        }
        // A conversion missing from kElements stops the run instead of being matched as literal
        // text, so a new kind of conversion in the texts needs an entry there.
        if (!converted && format[at] == '%') Fail("a format the shapes do not know", format);
        if (!converted) p += format[at++];
    }
    return p;
}

std::vector<std::string> Shapes() {
    std::vector<std::string> s = {kDumpHex16, kUsage[1]};
    // The record's hex fields in order: beg and cnt of eight digits, val of its width.
    const char* const hex[] = {HEX8, HEX8, HEXW};
    size_t h = 0;
    // Fields printed through %s would match any text under Shape, so they are filled with a
    // stricter hex element. The array holds three, so kRecord may have no more than three such
    // lines.
    for (const char* f : kRecord) s.push_back(std::strstr(f, "%s") ? Fill(f, hex[h++]) : Shape(f));
    // The message is fixed and only the argument shown after it is free, so a usage line with an
    // unknown message does not pass.
    for (const char* m : {kUnknownOption, kInvalidSector, kInvalidValue, kExpectedDrive, kInvalidDrive,
                          kInvalidAction, kUnexpectedArgument})
        s.push_back(Shape(Fill(kUsage[0], m, ANY)));
    for (const char* f : {kDriveAboveEight, kNotImplemented, kListing, kNoDrive, kReadError, kWriteError})
        s.push_back(Shape(f));
    return s;
}

// Disk-layer diagnostics; after the dots of a write they share its line.
std::vector<std::string> Diagnostics() {
    // Kept apart from Shapes because Allowed strips leading dots before it tries these.
    std::vector<std::string> s;
    for (const char* f : {kReadBuffer, kWriteBuffer, kReadBeyond, kWriteBeyond, kReadFailed, kWriteFailed})
        s.push_back(Shape(f));
    return s;
}

// Lower-case digits do not count, so hex printed in lower case matches no hex element.
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

size_t HexRun(const std::string& s, size_t at) {
    size_t k = at;
    while (k < s.size() && IsHex(s[k])) ++k;
    return k - at;
}

bool Match(const char* p, const std::string& s, size_t at);

// One pattern element at s[at]; gives the length it takes, or npos.
size_t Element(char e, const std::string& s, size_t at) {
    size_t hex = HexRun(s, at);
    switch (e) {
        case '\x01': {
            size_t k = at;
            while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
            size_t n = k - at;
            // "0" passes and "07" does not. More than ten digits are refused here, before stoull
            // could overflow.
            if (n == 0 || (n > 1 && s[at] == '0') || n > 10) return std::string::npos;
            if (std::stoull(s.substr(at, n)) > 0xFFFFFFFFull) return std::string::npos;
            return n;
        }
        // Takes eight digits even from a longer run; the next pattern element then has to accept
        // the ninth character.
        case '\x02': return hex >= 8 ? 8 : std::string::npos;
        // Takes the whole run, with a leading zero allowed only for "0" itself.
        case '\x03': return hex >= 1 && (hex == 1 || s[at] != '0') ? hex : std::string::npos;
        case '\x04': return hex >= 2 ? 2 : std::string::npos;
        case '\x05': return hex >= 2 && hex <= 16 && hex % 2 == 0 ? hex : std::string::npos;
        default: return std::string::npos;
    }
}

bool Match(const char* p, const std::string& s, size_t at) {
    // The pattern must use up the whole line, so trailing characters make a match fail.
    if (*p == '\0') return at == s.size();
    if (*p == '\x06') {
        // Any text may be empty. The longest piece is tried first and shortened until the rest of
        // the pattern fits; the other elements have a single possible length and need no retry.
        for (size_t k = s.size() + 1; k-- > at;)
            if (Match(p + 1, s, k)) return true;
        return false;
    }
    if (*p >= '\x01' && *p <= '\x05') {
        size_t n = Element(*p, s, at);
        return n != std::string::npos && Match(p + 1, s, at + n);
    }
    return at < s.size() && s[at] == *p && Match(p + 1, s, at + 1);
}

bool AnyOf(const std::vector<std::string>& pats, const std::string& line) {
    for (const std::string& p : pats)
        if (Match(p.c_str(), line, 0)) return true;
    return false;
}

bool Allowed(const std::string& line) {
    // Built at the first call and kept, as the texts do not change between runs.
    static const std::vector<std::string> shapes = Shapes(), diagnostics = Diagnostics();
    if (line == kBanner) return true;
    for (const char* h : kHelp)
        if (line == h) return true;
    if (AnyOf(shapes, line)) return true;
    // Dots of a write, alone or followed by the diagnostic of a failure.
    size_t dots = 0;
    while (dots < line.size() && line[dots] == '.') ++dots;
    // An empty line passes as zero dots; a verbose write of zero sectors prints exactly that.
    return dots == line.size() || AnyOf(diagnostics, line.substr(dots));
}

}  // namespace

void CheckShapes(const std::string& out) {
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find("\r\n", at);
        // The search starts at the current line, so leftover text without its CR LF fails here,
        // while empty output passes.
        FUZZ_CHECK(end != std::string::npos, "output does not end with CR LF");
        std::string line = out.substr(at, end - at);
        FUZZ_CHECK(Allowed(line), "line of no known shape: " + line);
        at = end + 2;
    }
}

std::string Dump(const Job& j) {
    std::string val;
    // The value is stored low byte first and shown high byte first: wid 2 with bytes 34 12 gives
    // "1234".
    for (size_t i = j.wid; i > 0; --i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", j.val[i - 1]);
        val += b;
    }
    return Record(j.vrb, j.drv, j.act, Hex8(j.beg), Hex8(j.cnt), val, j.wid);
}

std::vector<uint8_t> SectorImage(const Job& j, uint32_t s) {
    std::vector<uint8_t> b(512, 0);
    // Action 3 stores the sector's own address low byte first and zeros behind it: sector 1234h
    // starts 34 12 00 00.
    if (j.act == 3) {
        for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(s >> (8 * i));
        return b;
    }
    // The value starts afresh in every sector; with wid 3 the last repeat is cut after two bytes.
    // wid must not be 0, which Parse ensures.
    for (size_t i = 0; i < 512; ++i) b[i] = j.val[i % j.wid];
    return b;
}

namespace {

std::string Listing(const Job& j) {
    std::string o;
    for (uint8_t d = 1; d <= 8; ++d) {
        // Drive 0 lists all eight drives, any other number just its own, absent drives included
        // with a count of 0.
        if (j.drv != 0 && j.drv != d) continue;
        uint32_t n = j.len[d - 1];
        o += Line(kListing, d, n, n);
    }
    return o;
}

std::string Loop(const Job& j, const std::function<Answer(size_t, uint32_t)>& answer,
                 const std::function<std::vector<uint8_t>(size_t, uint32_t)>& first16,
                 std::vector<Transfer>& calls) {
    bool read = j.act == 1;
    uint8_t d = j.drv;
    // Drive 0 has no table entry, so a transfer action on it is answered like one on an absent
    // drive.
    uint32_t len = d == 0 ? 0 : j.len[d - 1];
    if (len == 0) return Line(kNoDrive, d);
    std::string o;
    const char* beyond = read ? kReadBeyond : kWriteBeyond;
    const char* failed = read ? kReadFailed : kWriteFailed;
    const char* error = read ? kReadError : kWriteError;
    // The loop ends at the first sector past len, so s stays within 32 bits.
    uint64_t s = j.beg;
    // Both counters have 64 bits, so a range that starts at FFFFFFFFh moves on to 100000000h and
    // not back to sector 0.
    for (uint64_t k = 0; k < j.cnt; ++k, ++s) {
        uint32_t sector = static_cast<uint32_t>(s);
        std::string named = Line(error, d, sector);
        // A sector past the end is reported without a transfer. With len 40h, beg 3Fh and cnt 2,
        // sector 3Fh is transferred and 40h ends the loop.
        if (s >= len) return o + Line(beyond, d, sector, len, 1) + named;
        Answer a = answer(calls.size(), sector);
        // Noted before the answer is judged, because a failed transfer has reached the BIOS too.
        // The index given to answer is the list's size before this entry.
        calls.push_back({sector, read ? std::vector<uint8_t>{} : SectorImage(j, sector)});
        if (!a.Ok(1)) return o + Line(failed, d, sector, len, 1, a.carry ? 1 : 0, a.status, a.moved) + named;
        if (j.vrb == 0) continue;
        if (!read) {
            o += ".";
            continue;
        }
        o += Hex8(sector) + ":";
        for (uint8_t b : first16(calls.size() - 1, sector)) {
            char t[4];
            std::snprintf(t, sizeof t, " %02X", b);
            o += t;
        }
        o += "\r\n";
    }
    // Ends the line of dots after a complete write. A failure returns earlier, so its diagnostic
    // stands on the same line as the dots.
    if (!read && j.vrb >= 1) o += "\r\n";
    return o;
}

}  // namespace

std::string MainLine(const Job& j, const std::function<Answer(size_t, uint32_t)>& answer,
                     const std::function<std::vector<uint8_t>(size_t, uint32_t)>& first16,
                     std::vector<Transfer>& calls) {
    // Comes first, so a drive above 8 gets this message whatever the action, and never indexes
    // len.
    if (j.drv > 8) return Line(kDriveAboveEight, j.drv);
    if (j.act == 0) return Listing(j);
    if (j.act <= 3) return Loop(j, answer, first16, calls);
    return Line(kNotImplemented);
}

void CheckTransfers(const Job& j, const std::vector<Transfer>& want,
                    const std::function<Answer(size_t, uint32_t)>& answer) {
    std::vector<const fake::Call*> got;
    // Other functions are left out, as only 42h and 43h count as transfers here.
    for (const fake::Call& c : fake::bios.calls) {
        uint8_t f = static_cast<uint8_t>(c.in.ax >> 8);
        if (f == 0x42 || f == 0x43) got.push_back(&c);
    }
    // Equal counts are settled first, so the loop below can index want with i.
    FUZZ_CHECK(got.size() == want.size(),
               "transfers made " + Dec(got.size()) + ", expected " + Dec(want.size()));
    // Also guards the loop's use of j.len[j.drv - 1].
    FUZZ_CHECK(got.empty() || (j.drv >= 1 && j.drv <= 8 && j.act >= 1 && j.act <= 3),
               "a transfer without a transfer action on a drive");
    uint64_t last = static_cast<uint64_t>(j.beg) + j.cnt;  // one past the range
    for (size_t i = 0; i < got.size(); ++i) {
        const fake::Call& c = *got[i];
        const std::vector<uint8_t>& p = c.block;
        // The packet holds the sector count in bytes 2 and 3 and a 64-bit address from byte 8, low
        // byte first; the upper half is checked to be 0 below.
        uint32_t sector = p[8] | p[9] << 8 | p[10] << 16 | static_cast<uint32_t>(p[11]) << 24;
        std::string at = "transfer " + Dec(i) + " at sector " + Dec(sector);
        FUZZ_CHECK(i == 0 || answer(i - 1, want[i - 1].sector).Ok(1), at + " follows a failed one");
        FUZZ_CHECK(sector >= j.beg && sector < last && sector < j.len[j.drv - 1], at + " outside the range");
        FUZZ_CHECK(sector == want[i].sector, at + ", expected " + Dec(want[i].sector));
        FUZZ_CHECK((p[2] | p[3] << 8) == 1, at + " is not of one sector");
        FUZZ_CHECK((p[12] | p[13] | p[14] | p[15]) == 0, at + " has high address bits");
        // Drive 1 is unit 80h, drive 8 unit 87h.
        FUZZ_CHECK(c.in.dx == 0x7F + j.drv, at + " went to the wrong unit");
        FUZZ_CHECK(c.in.ax == (j.act == 1 ? 0x4200 : 0x4300), at + " used the wrong function");
        // For a read the expected bytes are empty, so the recorded buffer has to be empty as well.
        FUZZ_CHECK(c.buffer == want[i].written, at + " wrote other bytes");
    }
}

}  // namespace expect
