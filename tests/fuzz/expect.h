// What the fuzz targets hold the program to: the shapes of its lines, made
// of the texts the tests expect, and a model of the sector loops over a BIOS
// whose answers are known.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace expect {

// Stops the run at a broken property; libFuzzer keeps the input.
[[noreturn]] void Fail(const char* what, const std::string& detail);

#define FUZZ_CHECK(cond, detail)                          \
    do {                                                  \
        if (!(cond)) expect::Fail(#cond, (detail));       \
    } while (0)

// The fuzzer's bytes, read in order; zeros once they run out.
struct Input {
    const uint8_t* p;
    size_t n;
    size_t at = 0;

    bool Empty() const { return at >= n; }
    uint8_t Byte() { return at < n ? p[at++] : 0; }
    uint16_t U16();
    uint32_t U32();
    uint64_t U64();
};

std::string Dec(uint64_t v);
std::string Hex8(uint32_t v);  // eight digits

// Every line ends with CR LF and has one of the shapes the program prints.
void CheckShapes(const std::string& out);

// What the BIOS answered to one transfer.
struct Answer {
    bool carry;
    uint8_t status;
    uint16_t moved;

    bool Ok(uint16_t count) const { return !carry && status == 0 && moved == count; }
};

// The parsed command line as the main line sees it.
struct Job {
    uint8_t vrb, drv, act;
    uint32_t beg, cnt;
    uint8_t val[8];
    uint16_t wid;
    uint32_t len[8];  // the drive table the probe should have made
};

std::string Dump(const Job& j);

// The transfers the loops make: sector, and what a write hands over.
struct Transfer {
    uint32_t sector;
    std::vector<uint8_t> written;
};

// The main line's output for j. answer(i, sector) is the BIOS's answer to
// transfer i; first16(i, sector) what a successful read put first into the
// buffer. The transfers the model makes go to calls.
std::string MainLine(const Job& j, const std::function<Answer(size_t, uint32_t)>& answer,
                     const std::function<std::vector<uint8_t>(size_t, uint32_t)>& first16,
                     std::vector<Transfer>& calls);

// The sector the action writes at address s.
std::vector<uint8_t> SectorImage(const Job& j, uint32_t s);

// The record of the fake BIOS against the model's transfers: same sectors,
// one at a time, on the job's unit, writes only inside beg..beg+cnt-1 and
// nothing after a failed one.
void CheckTransfers(const Job& j, const std::vector<Transfer>& want,
                    const std::function<Answer(size_t, uint32_t)>& answer);

}  // namespace expect
