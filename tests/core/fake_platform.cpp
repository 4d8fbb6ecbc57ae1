#include "tests/core/fake_platform.h"

#include <csetjmp>
#include <cstring>

#include "core/start.h"
#include "base/edd.h"
#include "serve/memory.h"


namespace fake {

Bios bios;
std::string out;

namespace {

std::vector<std::string> arguments;
std::jmp_buf stop_point;
int stop_status;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t Get32(const uint8_t* p) { return Get16(p) | static_cast<uint32_t>(Get16(p + 2)) << 16; }

void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Answer(platform::Regs& r, bool carry, uint8_t status) {
    r.flags = carry ? 1 : 0;
    r.ax = static_cast<uint16_t>(status << 8 | (r.ax & 0xFF));
}

Disk* UnitDisk(uint16_t dx) {
    unsigned u = dx & 0xFF;
    if (u < 0x80 || u > 0x87 || !bios.disks[u - 0x80].present) return nullptr;
    return &bios.disks[u - 0x80];
}

void Parameters(platform::Regs& r, Disk& d, uint8_t* block) {
    uint64_t n = d.sectors;
    for (int i = 0; i < 8; ++i) block[EDD_PARAMS_BLOCKS + i] = static_cast<uint8_t>(n >> (8 * i));
    Put16(block + EDD_PARAMS_BLOCK, d.bps);
    Answer(r, false, 0);
}

void Transfer(platform::Regs& r, Disk& d, uint8_t* packet, bool write) {
    uint16_t count = Get16(packet + EDD_PACKET_COUNT);
    uint32_t sector = Get32(packet + EDD_PACKET_LBA);
    uint8_t* buffer = memory::Resolve({Get16(packet + EDD_PACKET_SEGMENT), Get16(packet + EDD_PACKET_OFFSET)});
    if (buffer == nullptr) return Answer(r, true, 1);
    auto f = d.faults.find(sector);
    if (f != d.faults.end()) {
        Put16(packet + EDD_PACKET_COUNT, f->second.moved);
        Answer(r, f->second.carry, f->second.status);
        return;
    }
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t* b = buffer + 512 * size_t{i};
        if (write) {
            d.data[sector + i].assign(b, b + 512);
        } else {
            std::vector<uint8_t> s = d.Sector(sector + i);
            std::memcpy(b, s.data(), 512);
        }
    }
    Answer(r, false, 0);
}

}  // namespace

std::vector<uint8_t> Disk::Sector(uint32_t s) const {
    auto it = data.find(s);
    return it == data.end() ? std::vector<uint8_t>(512, 0) : it->second;
}

void Reset(std::vector<std::string> argv) {
    arguments = std::move(argv);
    out.clear();
    bios.calls.clear();
    bios.ranges.clear();
    bios.hook = nullptr;
    for (Disk& d : bios.disks) d = Disk{};
}

int Run(void (*fn)()) {
    // The core has no exceptions to carry a stop back, and nothing in it
    // that a jump past would fail to destroy.
    if (setjmp(stop_point) != 0) return stop_status;  // NOLINT(cert-err52-cpp)
    fn();
    return -1;
}

int RunProgram(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"C:\\ZEK.COM"};
    argv.insert(argv.end(), args.begin(), args.end());
    arguments = argv;
    out.clear();
    return Run([] { ZekStart(); });
}

}  // namespace fake

namespace platform {

void Out(const char* p, u16 n) { fake::out.append(p, n); }

u16 ArgCount() { return static_cast<u16>(fake::arguments.size() - 1); }

bool ArgText(u16 n, Text t) {
    std::string a = n < fake::arguments.size() ? fake::arguments[n] : "";
    u16 k = 0;
    for (; k < t.n && k < a.size(); ++k) t[k] = a[k];
    if (k < t.n) t[k] = '\0';
    return a.size() <= t.n;
}

void Stop(u8 status) {
    fake::stop_status = status;
    std::longjmp(fake::stop_point, 1);  // NOLINT(cert-err52-cpp): see Run
}

void DiskService(Regs& r) {
    using namespace fake;
    Call call{r, {}, {}};
    uint8_t function = static_cast<uint8_t>(r.ax >> 8);
    uint8_t* block = memory::Resolve({r.ds, r.si});
    if (block != nullptr && (function == 0x42 || function == 0x43)) {
        call.block.assign(block, block + EDD_PACKET_BYTES);
        uint8_t* b = memory::Resolve({Get16(block + EDD_PACKET_SEGMENT), Get16(block + EDD_PACKET_OFFSET)});
        size_t bytes = 512 * size_t{Get16(block + EDD_PACKET_COUNT)};
        if (function == 0x43 && b != nullptr) call.buffer.assign(b, b + bytes);
    } else if (block != nullptr && function == 0x48) {
        call.block.assign(block, block + EDD_PARAMS_BYTES);
    }
    bios.calls.push_back(call);
    if (bios.hook && bios.hook(r, block)) return;
    Disk* d = UnitDisk(r.dx);
    // A unit that is not there, or DS:SI outside memory, as a BIOS refuses them.
    if (d == nullptr || (block == nullptr && function != 0x41)) return Answer(r, true, 1);
    switch (function) {
        case 0x41:
            r.bx = 0xAA55;
            r.cx = 1;
            return Answer(r, false, 0x21);
        case 0x48: return Parameters(r, *d, block);
        case 0x42: return Transfer(r, *d, block, false);
        case 0x43: return Transfer(r, *d, block, true);
        default: return Answer(r, true, 1);
    }
}

void DiskRange(u8 unit, u32 first, u32 count) {
    fake::bios.ranges.push_back({unit, first, count, fake::bios.calls.size()});
}

}  // namespace platform
