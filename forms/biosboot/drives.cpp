// The BIOS form's drive lines (drives.h).
#include "forms/biosboot/drives.h"

#include "base/edd.h"

namespace drives {
namespace {

u16 Get16(CBytes b, u16 at) { return static_cast<u16>(b[at] | b[at + 1] << 8); }

u64 Get64(CBytes b, u16 at) {
    u64 v = 0;
    for (u16 i = 8; i > 0; --i) v = v << 8 | b[at + i - 1];
    return v;
}

// Whether the BIOS filled the device path information: its key is there,
// and its bytes add up to 0 with the checksum.
bool Filled(CBytes params) {
    if (params.n < EDD_PARAMS_BYTES3 || Get16(params, EDD_PARAMS_KEY) != EDD_KEY) return false;
    u8 sum = 0;
    for (u16 i = EDD_PARAMS_KEY; i <= EDD_PARAMS_CHECKSUM; ++i) sum = static_cast<u8>(sum + params[i]);
    return sum == 0;
}

// A field of ASCII, n bytes at at: up to its first NUL, without the blanks
// at its end; a byte that is not printable shows as "?". After ", " when it
// is the first word of p, else after a blank.
void Word(CBytes params, u16 at, u16 n, prompt::Piece& p) {
    u16 end = 0;
    while (end < n && params[at + end] != 0) ++end;
    while (end > 0 && params[at + end - 1] == ' ') --end;
    if (end == 0) return;
    prompt::Add(p, p.n == 0 ? ", " : " ");
    for (u16 i = 0; i < end; ++i) {
        u8 c = params[at + i];
        prompt::Add(p, c >= ' ' && c < 0x7F ? static_cast<char>(c) : '?');
    }
}

}  // namespace

void Describe(CBytes params, u16 room, prompt::Piece& p) {
    if (params.n < EDD_PARAMS_BYTES) return;
    prompt::Piece size{};
    prompt::Piece bus{};
    prompt::SizeOf(Get64(params, EDD_PARAMS_BLOCKS), Get16(params, EDD_PARAMS_BLOCK), size);
    if (Filled(params)) {
        Word(params, EDD_PARAMS_HOST_BUS, EDD_HOST_BUS_BYTES, bus);
        Word(params, EDD_PARAMS_INTERFACE, EDD_INTERFACE_BYTES, bus);
    }
    if (bus.n + size.n <= room) prompt::Add(p, bus);
    prompt::Add(p, size);
}

}  // namespace drives
