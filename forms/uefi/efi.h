// The few firmware interfaces that ZEK.EFI and BOOTX64.EFI use, laid out as
// the firmware and its Shell hand them over. Calls use the Microsoft
// convention of each processor, which is the compiler's own for its Windows
// target (x86-64, IA32, ARM64). Slots that ZEK
// never calls are kept as placeholders so that the ones it calls sit at
// their offsets.
#pragma once
#include "base/types.h"

namespace efi {

using ::u64;
// The firmware's natural word: 64 bits on x86-64 and ARM64, 32 on IA32.
// Counts, sizes and statuses are of it; block numbers are u64 everywhere.
using Uintn = __UINTPTR_TYPE__;
using Status = Uintn;
using Handle = void*;
using Event = void*;
using Char16 = char16_t;
using Slot = void*;

constexpr Status kErrorBit = Status(1) << (sizeof(Status) * 8 - 1);
constexpr Status kSuccess = 0;
constexpr Status Error(Status code) { return kErrorBit | code; }
constexpr Status kInvalidParameter = Error(2);
constexpr Status kUnsupported = Error(3);
constexpr Status kBadBufferSize = Error(4);
constexpr Status kDeviceError = Error(7);
constexpr Status kWriteProtected = Error(8);
constexpr Status kNoMedia = Error(12);
constexpr Status kMediaChanged = Error(13);
constexpr Status kTimeout = Error(18);

struct Guid {
    u32 a;
    u16 b, c;
    u8 d[8];
};

struct TableHeader {
    u64 signature;
    u32 revision, headerSize, crc32, reserved;
};

enum LocateSearch : u32 { kAllHandles, kByRegisterNotify, kByProtocol };
enum TimerDelay : u32 { kTimerCancel, kTimerPeriodic, kTimerRelative };
enum AllocateType : u32 { kAnyPages, kMaxAddress, kAddress };
constexpr u32 kLoaderData = 2;
constexpr u32 kEvtTimer = 0x80000000;
constexpr u32 kEvtNotifySignal = 0x00000200;
constexpr Uintn kTplCallback = 8;

struct DevicePath;

struct BootServices {
    TableHeader hdr;
    Uintn (*RaiseTpl)(Uintn tpl);
    void (*RestoreTpl)(Uintn old);
    Status (*AllocatePages)(AllocateType, u32 memoryType, Uintn pages, u64* address);
    Status (*FreePages)(u64 address, Uintn pages);
    Slot getMemoryMap, allocatePool;
    Status (*FreePool)(void* buffer);
    Status (*CreateEvent)(u32 type, Uintn tpl, void* notify, void* context, Event* event);
    Status (*SetTimer)(Event, TimerDelay, u64 time100ns);
    Slot waitForEvent, signalEvent;
    Status (*CloseEvent)(Event);
    Status (*CheckEvent)(Event);
    Slot installProtocolInterface, reinstallProtocolInterface, uninstallProtocolInterface;
    Status (*HandleProtocol)(Handle, const Guid*, void** interface);
    Slot reserved, registerProtocolNotify, locateHandle;
    // The handle of the path's longest start that carries the protocol;
    // path is moved on past that start.
    Status (*LocateDevicePath)(const Guid* protocol, const DevicePath** path, Handle* device);
    Slot installConfigurationTable, loadImage, startImage;
    Status (*Exit)(Handle image, Status, Uintn dataSize, Char16* data);
    Slot unloadImage, exitBootServices, getNextMonotonicCount;
    Status (*Stall)(Uintn microseconds);
    Status (*SetWatchdogTimer)(Uintn seconds, u64 code, Uintn dataSize, Char16* data);
    Status (*ConnectController)(Handle controller, Handle* driverImages,
                                const DevicePath* remainingPath, bool recursive);
    Slot disconnectController, openProtocol, closeProtocol, openProtocolInformation,
        protocolsPerHandle;
    Status (*LocateHandleBuffer)(LocateSearch, const Guid* protocol, void* key, Uintn* count,
                                 Handle** buffer);
    Status (*LocateProtocol)(const Guid*, void* registration, void** interface);
};
// The slots sit where the firmware has them on every processor: 38 after
// the header.
static_assert(__builtin_offsetof(BootServices, LocateProtocol) == 24 + 37 * sizeof(Slot));

struct TextOutput {
    Slot reset;
    Status (*OutputString)(TextOutput*, const Char16*);
    Slot testString, queryMode, setMode, setAttribute;
    Status (*ClearScreen)(TextOutput*);
    Slot setCursorPosition;
    Status (*EnableCursor)(TextOutput*, bool visible);
};

// A key from the console: a character, or a scan code (cursor and function
// keys, Escape) with the character 0.
struct InputKey {
    u16 scanCode;
    Char16 unicodeChar;
};

struct TextInput {
    Slot reset;
    Status (*ReadKeyStroke)(TextInput*, InputKey*);
    Event waitForKey;
};

// A keyboard's keys with the state of its shift keys (Alt among them),
// where the firmware tells it: the state counts only with its valid bit.
struct KeyData {
    InputKey key;
    u32 shiftState;
    u8 toggleState;
};

constexpr u32 kShiftStateValid = 0x80000000u;
constexpr u32 kControlPressed = 0x0000000Cu, kAltPressed = 0x00000030u;  // right, left

struct TextInputEx {
    Slot reset;
    Status (*ReadKeyStrokeEx)(TextInputEx*, KeyData*);
    Event waitForKeyEx;
    Slot setState, registerKeyNotify, unregisterKeyNotify;
};

inline constexpr Guid kTextInputExGuid = {
    0xdd9e7534, 0x7762, 0x4698, {0x8c, 0x14, 0xf5, 0x85, 0x17, 0xa6, 0x25, 0xaa}};

// The firmware's marks on each device that its console reads keys from
// and writes text to.
inline constexpr Guid kConsoleInDeviceGuid = {
    0xd3b36f2b, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr Guid kConsoleOutDeviceGuid = {
    0xd3b36f2c, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr Guid kTextInputGuid = {
    0x387477c1, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr Guid kTextOutputGuid = {
    0x387477c2, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// A device path, node after node up to the end node.
struct DevicePath {
    u8 type, subType;
    u8 length[2];
};

// A serial port's bytes as they go on the line, under the firmware's
// terminal, which writes its text through it.
struct SerialIo {
    u32 revision;
    Slot reset, setAttributes, setControl, getControl;
    Status (*Write)(SerialIo*, Uintn* bytes, const void* buffer);
};

inline constexpr Guid kSerialIoGuid = {
    0xbb25cf6f, 0xf1d4, 0x11d2, {0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0xfd}};

struct DevicePathToText {
    Slot convertDeviceNodeToText;
    Char16* (*ConvertDevicePathToText)(const DevicePath*, bool displayOnly,
                                       bool allowShortcuts);
};

// What the firmware says of a program it has loaded: the device it came
// from among the rest.
struct LoadedImage {
    u32 revision;
    Handle parentHandle;
    void* systemTable;
    Handle deviceHandle;
};

struct SystemTable {
    TableHeader hdr;
    Char16* firmwareVendor;
    u32 firmwareRevision;
    Handle consoleInHandle;
    TextInput* conIn;
    Handle consoleOutHandle;
    TextOutput* conOut;
    Handle standardErrorHandle;
    TextOutput* stdErr;
    void* runtimeServices;
    BootServices* bootServices;
};

struct BlockIoMedia {
    u32 mediaId;
    bool removableMedia, mediaPresent, logicalPartition, readOnly, writeCaching;
    u32 blockSize, ioAlign;
    u64 lastBlock;
};
static_assert(__builtin_offsetof(BlockIoMedia, lastBlock) == 24);

struct BlockIo {
    u64 revision;
    BlockIoMedia* media;
    Slot reset;
    Status (*ReadBlocks)(BlockIo*, u32 mediaId, u64 lba, Uintn bytes, void* buffer);
    Status (*WriteBlocks)(BlockIo*, u32 mediaId, u64 lba, Uintn bytes, const void* buffer);
    Status (*FlushBlocks)(BlockIo*);
};

// What the Shell hands the programs it runs: their arguments and their
// standard files, which take text in UCS-2.
struct File {
    u64 revision;
    Slot open, close, remove, read;
    Status (*Write)(File*, Uintn* bytes, const void* buffer);
};

struct ShellParameters {
    Char16** argv;
    Uintn argc;
    File* stdIn;
    File* stdOut;
    File* stdErr;
};

// The Shell itself: of its 39 services ZEK needs none, only the event that
// it signals when the user breaks the program with Ctrl-C.
struct Shell {
    Slot services[39];
    Event executionBreak;
    u32 majorVersion, minorVersion;
};

inline constexpr Guid kBlockIoGuid = {
    0x964e5b21, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr Guid kShellParametersGuid = {
    0x752f3136, 0x4e16, 0x4fdc, {0xa2, 0x2a, 0xe5, 0xf4, 0x68, 0x12, 0xf4, 0xca}};
inline constexpr Guid kDevicePathGuid = {
    0x09576e91, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr Guid kDevicePathToTextGuid = {
    0x8b843e20, 0x8132, 0x4852, {0x90, 0xcc, 0x55, 0x1a, 0x4e, 0x4a, 0x7f, 0x1c}};
inline constexpr Guid kLoadedImageGuid = {
    0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr Guid kShellGuid = {
    0x6302d008, 0x7f9b, 0x4f30, {0x87, 0xac, 0x60, 0xc9, 0xfe, 0xf5, 0xda, 0x4e}};

}  // namespace efi
