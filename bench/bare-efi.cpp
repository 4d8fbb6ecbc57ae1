// The least work the firmware allows, for bench/uefi.sh: a UEFI Shell
// program that reads the first whole disk in calls of 1 MiB, or writes it
// one block per call, and nothing else.
//
//   bare-efi.efi r MIB     read MIB MiB, 1 MiB per ReadBlocks
//   bare-efi.efi w MIB     write MIB MiB of zeros, one block per WriteBlocks
// With 0 MiB it only starts and ends, as ZEK does with no sector to move.
#include "forms/uefi/efi.h"

namespace {

constexpr efi::u64 kChunk = 1 << 20;
alignas(4096) unsigned char buffer[kChunk];

efi::BlockIo* FirstDisk(efi::BootServices* boot) {
    efi::u64 count = 0;
    efi::Handle* handles = nullptr;
    if (boot->LocateHandleBuffer(efi::kByProtocol, &efi::kBlockIoGuid, nullptr, &count,
                                 &handles) != efi::kSuccess)
        return nullptr;
    for (efi::u64 i = 0; i < count; ++i) {
        void* p = nullptr;
        if (boot->HandleProtocol(handles[i], &efi::kBlockIoGuid, &p) != efi::kSuccess) continue;
        auto* io = static_cast<efi::BlockIo*>(p);
        if (!io->media->logicalPartition && io->media->mediaPresent) return io;
    }
    return nullptr;
}

}  // namespace

extern "C" efi::Status EfiMain(efi::Handle image, efi::SystemTable* system) {
    efi::BootServices* boot = system->bootServices;
    void* p = nullptr;
    if (boot->HandleProtocol(image, &efi::kShellParametersGuid, &p) != efi::kSuccess)
        return efi::kInvalidParameter;
    auto* shell = static_cast<efi::ShellParameters*>(p);
    if (shell->argc != 3) return efi::kInvalidParameter;
    efi::u64 mib = 0;
    for (const efi::Char16* d = shell->argv[2]; *d >= '0' && *d <= '9'; ++d) mib = mib * 10 + (*d - '0');
    efi::BlockIo* io = FirstDisk(boot);
    if (!io) return efi::kNoMedia;
    u32 media = io->media->mediaId, block = io->media->blockSize;
    efi::u64 bytes = mib * kChunk;
    if (shell->argv[1][0] == 'r') {
        for (efi::u64 at = 0; at < bytes; at += kChunk) {
            efi::Status s = io->ReadBlocks(io, media, at / block, kChunk, buffer);
            if (s != efi::kSuccess) return s;
        }
    } else {
        for (efi::u64 lba = 0; lba < bytes / block; ++lba) {
            efi::Status s = io->WriteBlocks(io, media, lba, block, buffer);
            if (s != efi::kSuccess) return s;
        }
    }
    io->FlushBlocks(io);
    return efi::kSuccess;
}

extern "C" void* memset(void* d, int c, decltype(sizeof 0) n) {
    auto* q = static_cast<unsigned char*>(d);
    while (n--) *q++ = static_cast<unsigned char>(c);
    return d;
}
