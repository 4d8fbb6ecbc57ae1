/*
 * Checks the text that describes a drive in one row. SizeOf turns a block count and a block size
 * into words, Add appends to a piece and cuts at the row's end, and Describe reads a drive
 * parameter buffer for bus, interface and size. Those buffers are either built by Edd on top of
 * Params, so that one field at a time can be spoiled, or decoded by Hex from complete dumps. Most
 * cases are rows of a table, each with the exact text expected.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/biosboot/drives.h"
#include "base/edd.h"
#include "prompt/size.h"
#include "tests/support/case_name.h"

namespace {

// The length comes from n, so the text needs no closing NUL.
std::string Text(const prompt::Piece& p) { return std::string(p.text, p.n); }

struct SizeCase {
    const char* name;
    u64 blocks;
    u32 bytes;
    std::string text;
};

class SizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(SizeTest, SectorsAndMibOrGib) {
    const SizeCase& c = GetParam();
    prompt::Piece p{};
    prompt::SizeOf(c.blocks, c.bytes, p);
    EXPECT_EQ(Text(p), c.text);
    // The longest text in the table, that of Largest, is exactly 57 characters.
    EXPECT_LE(p.n, 57);
}

// The first block count that gets no size, even with blocks of 512 bytes. One block less still
// gets one with blocks of 65536 bytes: just under 2^60 bytes, or 1073741823.9 GiB.
const u64 kTwo44 = u64{1} << 44;

// 500 sectors are 250 KiB, or 0.244 MiB, and print as 0.2. The unit changes at exactly 2097152
// sectors of 512 bytes. The block size is named only where it is not 512, and a count of 1 takes
// the singular.
INSTANTIATE_TEST_SUITE_P(
    Table, SizeTest,
    testing::Values(
        SizeCase{"Small", 500, 512, ", 500 sectors, 0.2 MiB"},
        SizeCase{"Floppy", 2880, 512, ", 2880 sectors, 1.4 MiB"},
        SizeCase{"Empty", 0, 512, ", 0 sectors, 0.0 MiB"},
        SizeCase{"OneSector", 1, 512, ", 1 sector, 0.0 MiB"},
        SizeCase{"OneSectorOfOtherSize", 1, 4096, ", 1 sector of 4096 bytes, 0.0 MiB"},
        // Cut to a tenth, never rounded up to the next unit.
        SizeCase{"JustBelowAGib", 2097151, 512, ", 2097151 sectors, 1023.9 MiB"},
        SizeCase{"OneGib", 2097152, 512, ", 2097152 sectors, 1.0 GiB"},
        SizeCase{"Below32BitsOfSectors", 0xFFFFFFFF, 512, ", 4294967295 sectors, 2047.9 GiB"},
        SizeCase{"Past32BitsOfSectors", (u64{1} << 32) + 16, 512, ", 4294967312 sectors, 2048.0 GiB"},
        SizeCase{"OtherBlockSize", 1000, 4096, ", 1000 sectors of 4096 bytes, 3.9 MiB"},
        SizeCase{"Largest", kTwo44 - 1, 65536,
                 ", 17592186044415 sectors of 65536 bytes, 1073741823.9 GiB"},
        // Beyond those the size in bytes would not fit: sectors alone.
        SizeCase{"TooManySectors", kTwo44, 512, ", 17592186044416 sectors"},
        SizeCase{"AllSixtyFourBits", ~u64{0}, 512, ", 18446744073709551615 sectors"},
        SizeCase{"BlocksTooLarge", 100, 65537, ", 100 sectors of 65537 bytes"}),
    CaseName());

TEST(PieceTest, WhatDoesNotFitARowIsLeftOut) {
    prompt::Piece p{};
    std::string all;
    for (int i = 0; i < 20; ++i) {
        prompt::Add(p, "12345");
        all += "12345";
    }
    // The text has to run right up to kRow, so an Add that crosses the end keeps the characters
    // that still fit.
    EXPECT_EQ(Text(p), all.substr(0, prompt::kRow));
}

// 48h's buffer as extensions 3.0 fill it.
std::vector<u8> Params(u64 blocks, u16 bytes) {
    std::vector<u8> b(EDD_PARAMS_BYTES3, 0);
    b[EDD_PARAMS_SIZE] = EDD_PARAMS_BYTES3;
    // Low byte first: 1000 is stored as E8 03 and six zeros.
    for (int i = 0; i < 8; ++i) b[EDD_PARAMS_BLOCKS + i] = static_cast<u8>(blocks >> (8 * i));
    b[EDD_PARAMS_BLOCK] = static_cast<u8>(bytes);
    b[EDD_PARAMS_BLOCK + 1] = static_cast<u8>(bytes >> 8);
    return b;
}

// With the device path information: key, length, the two fields as given
// (padded with pad), and the checksum plus wrong.
std::vector<u8> Edd(u64 blocks, const std::string& bus, const std::string& interface,
                    char pad = ' ', u8 wrong = 0) {
    std::vector<u8> b = Params(blocks, 512);
    b[EDD_PARAMS_KEY] = EDD_KEY & 0xFF;
    b[EDD_PARAMS_KEY + 1] = EDD_KEY >> 8;
    b[EDD_PARAMS_PATH_LENGTH] = 36;
    // A name shorter than its field is filled up with pad, and a longer one is cut to the field's
    // width.
    for (int i = 0; i < EDD_HOST_BUS_BYTES; ++i)
        b[EDD_PARAMS_HOST_BUS + i] = static_cast<u8>(i < static_cast<int>(bus.size()) ? bus[i] : pad);
    for (int i = 0; i < EDD_INTERFACE_BYTES; ++i)
        b[EDD_PARAMS_INTERFACE + i] =
            static_cast<u8>(i < static_cast<int>(interface.size()) ? interface[i] : pad);
    u8 sum = 0;
    // Adds up the bytes from the key to just before the checksum. The checksum is the negative of
    // that sum, so that together they give 0 modulo 256; a wrong of 1 makes the total 1.
    for (int i = EDD_PARAMS_KEY; i < EDD_PARAMS_CHECKSUM; ++i) sum = static_cast<u8>(sum + b[i]);
    b[EDD_PARAMS_CHECKSUM] = static_cast<u8>(-sum + wrong);
    return b;
}

std::vector<u8> Hex(const std::string& hex) {
    std::vector<u8> b;
    // Takes two digits at a time; an odd last digit would be left out, and stoi throws where no
    // hex digit starts the pair.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<u8>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

struct LineCase {
    const char* name;
    std::vector<u8> params;
    std::string text;
    // Wide enough for the full text of each row that leaves it out; only the last two rows set
    // their own.
    u16 room = 62;
};

class DescribeTest : public testing::TestWithParam<LineCase> {};

TEST_P(DescribeTest, BusInterfaceAndSize) {
    const LineCase& c = GetParam();
    prompt::Piece p{};
    drives::Describe({c.params.data(), static_cast<u16>(c.params.size())}, c.room, p);
    EXPECT_EQ(Text(p), c.text);
}

// As SeaBIOS and the Bochs BIOS fill them for disks of 1000 to 1002
// sectors: the size word says 30 bytes, the key and checksum say more.
const std::string kSeaIde =
    "1E00020002000000100000003F000000E8030000000000000002C0F480D9DDBE24000000"
    "5043492041544120202020200001010000000000000000000000000000CD";
// The block count E903 is 1001, low byte first. The bytes where the key would be are zero, so only
// the size can be told.
const std::string kSeaAhci =
    "1A00020002000000100000003F000000E9030000000000000002000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000";
const std::string kSeaVirtio =
    "1E00020002000000100000003F000000EA030000000000000002FFFFFFFFDDBE24000000"
    "504349205343534920202020000300000000000000000000000000000090";
const std::string kBochsAta =
    "1E00020000000000100000003F000000E80300000000000000024402C09FDDBE24000000"
    "495341204154412020202020F001000000000000000000000000000000DD";

// 1000 sectors are 512000 bytes, or 0.488 MiB, cut to 0.4. The dumps with 1001 and 1002 sectors
// come to the same tenth.
const std::string kSize1000 = ", 1000 sectors, 0.4 MiB";

// The bus and interface take 9 characters and the size 23, so a room of 32 holds both and 31
// leaves the size alone. A field that is empty is skipped with its blank, and bytes that cannot be
// printed become question marks.
INSTANTIATE_TEST_SUITE_P(
    Table, DescribeTest,
    testing::Values(
        LineCase{"SeaBiosIde", Hex(kSeaIde), ", PCI ATA" + kSize1000},
        LineCase{"SeaBiosAhciFillsOnlyTheFirstFields", Hex(kSeaAhci), ", 1001 sectors, 0.4 MiB"},
        LineCase{"SeaBiosVirtio", Hex(kSeaVirtio), ", PCI SCSI, 1002 sectors, 0.4 MiB"},
        LineCase{"BochsBios", Hex(kBochsAta), ", ISA ATA" + kSize1000},
        LineCase{"PaddedWithNuls", Edd(1000, "PCI", "NVME", '\0'), ", PCI NVME" + kSize1000},
        LineCase{"NoHostBus", Edd(1000, "", "USB"), ", USB" + kSize1000},
        LineCase{"NeitherField", Edd(1000, "", ""), kSize1000},
        LineCase{"BlankInside", Edd(1000, "PCIX", "FIBRE CH"), ", PCIX FIBRE CH" + kSize1000},
        LineCase{"NotPrintable", Edd(1000, "PC\x01", "AT\xC1"), ", PC? AT?" + kSize1000},
        LineCase{"WrongChecksum", Edd(1000, "PCI", "ATA", ' ', 1), kSize1000},
        LineCase{"NoKey", [] {
                     std::vector<u8> b = Edd(1000, "PCI", "ATA");
                     b[EDD_PARAMS_KEY] = 0;
                     // Clearing the key's low byte, DDh, lowers the sum by that much; adding it
                     // here keeps the checksum right, so the missing key alone decides the case.
                     b[EDD_PARAMS_CHECKSUM] = static_cast<u8>(b[EDD_PARAMS_CHECKSUM] + 0xDD);
                     return b;
                 }(), kSize1000},
        LineCase{"ShortBuffer", [] {
                     std::vector<u8> b = Edd(1000, "PCI", "ATA");
                     // The shorter form ends before the key and the names but still holds the
                     // block count, so the size remains.
                     b.resize(EDD_PARAMS_BYTES);
                     return b;
                 }(), kSize1000},
        LineCase{"TooShortForASize", std::vector<u8>(EDD_PARAMS_BYTES - 1, 0), ""},
        LineCase{"LargeDrive", Edd((u64{1} << 32) + 16, "PCI", "SATA"),
                 ", PCI SATA, 4294967312 sectors, 2048.0 GiB"},
        // The size goes first: the bus and interface only where the row has
        // room for them too.
        LineCase{"JustRoom", Edd(1000, "PCI", "ATA"), ", PCI ATA" + kSize1000, 32},
        LineCase{"NoRoom", Edd(1000, "PCI", "ATA"), kSize1000, 31}),
    CaseName());

}  // namespace
