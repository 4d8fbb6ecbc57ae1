// A platform layer for the unit tests: arguments from a list, output into a
// string, Stop back to the test, and a scripted BIOS that records every call.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/platform.h"

namespace fake {

// What the BIOS answers for one sector of a transfer.
struct Fault {
    bool carry;
    uint8_t status;
    uint16_t moved;
};

struct Disk {
    bool present = false;
    uint64_t sectors = 0;
    uint16_t bps = 512;
    std::map<uint32_t, std::vector<uint8_t>> data;  // sectors written or preset
    std::map<uint32_t, Fault> faults;               // a transfer starting here fails

    std::vector<uint8_t> Sector(uint32_t s) const;  // zeros where never written
};

struct Call {
    platform::Regs in;
    std::vector<uint8_t> block;   // the bytes at DS:SI: packet or parameter buffer
    std::vector<uint8_t> buffer;  // for a write, the sectors handed over
};

// A range the core told the disk service of, after calls BIOS calls.
struct Range {
    uint8_t unit;
    uint32_t first, count;
    size_t calls;
};

struct Bios {
    Disk disks[8];
    std::vector<Range> ranges;
    // When set and it returns true, the call is answered by the hook alone.
    std::function<bool(platform::Regs&, uint8_t* block)> hook;
    std::vector<Call> calls;
};

extern Bios bios;
extern std::string out;

// Sets the arguments (the program's path first) and clears output, BIOS and
// call record.
void Reset(std::vector<std::string> argv);

// Runs fn; gives the status it stopped with, or -1 when it returned.
int Run(void (*fn)());

// Runs the whole program with these arguments after the program name.
int RunProgram(const std::vector<std::string>& args);

}  // namespace fake
