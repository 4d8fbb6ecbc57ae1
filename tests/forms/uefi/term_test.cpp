// The boot prompt's terminal on UEFI (forms/uefi/term.cpp) over a
// firmware of the test's own: console devices that it marks as such or
// none, a screen and a terminal on a serial port, and a terminal that stops
// taking text or a device that goes away.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prompt/editor.h"
#include "prompt/term.h"
#include "forms/uefi/uefi.h"

namespace {

struct Console {
    efi::TextOutput out;  // first: the firmware's calls give its address
    std::string shown;
    bool taking = true;
};

struct Port {
    efi::SerialIo io;  // first, as above
    std::string sent;
};

// A console device: its text output (none once it has gone), and where it
// is a terminal, the path through a UART and the serial port under it.
struct Device {
    Console* text = nullptr;
    Port* port = nullptr;
};

// A UART's node of a device path, then the end.
const u8 kUartPath[] = {3, 14, 4, 0, 0x7F, 0xFF, 4, 0};

std::vector<Device*> devices;  // those the firmware marks as console output

bool Same(const efi::Guid* a, const efi::Guid& b) { return memcmp(a, &b, sizeof b) == 0; }

efi::Status OutputString(efi::TextOutput* o, const efi::Char16* s) {
    Console& c = *reinterpret_cast<Console*>(o);
    if (!c.taking) return efi::kDeviceError;
    for (; *s != 0; ++s) c.shown += static_cast<char>(*s);
    return efi::kSuccess;
}

efi::Status Nothing(efi::TextOutput*) { return efi::kSuccess; }
efi::Status Cursor(efi::TextOutput*, bool) { return efi::kSuccess; }
efi::Status NoKey(efi::TextInput*, efi::InputKey*) { return efi::kDeviceError; }

efi::Status Write(efi::SerialIo* io, efi::u64* n, const void* bytes) {
    reinterpret_cast<Port*>(io)->sent.append(static_cast<const char*>(bytes), *n);
    return efi::kSuccess;
}

efi::Status HandleProtocol(efi::Handle h, const efi::Guid* g, void** to) {
    Device& d = *static_cast<Device*>(h);
    if (Same(g, efi::kTextOutputGuid) && d.text) *to = &d.text->out;
    else if (Same(g, efi::kDevicePathGuid) && d.port) *to = const_cast<u8*>(kUartPath);
    else if (Same(g, efi::kSerialIoGuid) && d.port) *to = &d.port->io;
    else return efi::kUnsupported;
    return efi::kSuccess;
}

efi::Status LocateHandleBuffer(efi::LocateSearch, const efi::Guid* g, void*, efi::u64* n,
                               efi::Handle** buffer) {
    bool outputs = Same(g, efi::kConsoleOutDeviceGuid);
    *n = outputs ? devices.size() : 0;
    *buffer = new efi::Handle[devices.size() + 1];
    for (size_t i = 0; outputs && i < devices.size(); ++i) (*buffer)[i] = devices[i];
    return efi::kSuccess;
}

// The serial port of a terminal's path: the device itself serves it here.
efi::Status LocateDevicePath(const efi::Guid*, const efi::DevicePath** path, efi::Handle* port) {
    for (Device* d : devices) {
        if (d->port && *path == reinterpret_cast<const efi::DevicePath*>(kUartPath)) {
            *port = d;
            return efi::kSuccess;
        }
    }
    return efi::kUnsupported;
}

// No terminal here answers where its cursor stands: the wait for it is not
// waited.
efi::Status Stall(efi::Uintn) { return efi::kSuccess; }

efi::Status FreePool(void* p) {
    delete[] static_cast<efi::Handle*>(p);
    return efi::kSuccess;
}

Console Screen() {
    Console c{};
    c.out.OutputString = OutputString;
    c.out.ClearScreen = Nothing;
    c.out.EnableCursor = Cursor;
    return c;
}

class UefiTerm : public testing::Test {
protected:
    void SetUp() override {
        services.HandleProtocol = HandleProtocol;
        services.LocateHandleBuffer = LocateHandleBuffer;
        services.LocateDevicePath = LocateDevicePath;
        services.FreePool = FreePool;
        services.Stall = Stall;
        input.ReadKeyStroke = NoKey;
        table.conOut = &console.out;
        table.conIn = &input;
        uefi::system = &table;
        uefi::boot = &services;
        port.io.Write = Write;
    }
    void TearDown() override { devices.clear(); }

    // The terminal's state lasts as the program's does: each test starts
    // it on a fresh line.
    void Start() {
        term::Init(ahead);
        Type("\r\n");
        console.shown = screen.shown = terminal.shown = port.sent = "";
    }

    void Type(const std::string& text) {
        for (char c : text) term::Put(static_cast<u8>(c));
        term::Receive();  // the output held goes at the next look for keys
    }

    efi::BootServices services{};
    efi::SystemTable table{};
    efi::TextInput input{};
    Console console = Screen();  // the firmware's own, which merges the devices
    Console screen = Screen(), terminal = Screen(), second = Screen(), third = Screen();
    Port port{};
    Device onScreen{&screen, nullptr}, onTerminal{&terminal, &port};
    Device onSecond{&second, nullptr}, onThird{&third, nullptr};
    editor::Ahead ahead{};
};

}  // namespace

// A firmware that marks no console device: its console is the terminal,
// and the prompt's text goes there.
TEST_F(UefiTerm, WithoutMarkedDevicesTheConsoleShowsTheText) {
    Start();
    Type("ZEK> 1");
    EXPECT_EQ(console.shown, "ZEK> 1");
}

// A terminal that missed output gets no rubout (it gets the row again once
// it takes text), and a device gone is left alone; the screen gets its
// backspace, blank, backspace.
TEST_F(UefiTerm, RuboutAcrossARowOnlyToDevicesThatKeptUp) {
    devices = {&onScreen, &onTerminal};
    Start();
    Type(std::string(79, 'a'));
    terminal.taking = false;
    Type("b");  // the 80th column: the terminal misses it
    term::Rubout();
    EXPECT_EQ(port.sent, "");
    EXPECT_EQ(screen.shown, std::string(79, 'a') + "b\b \b");
    EXPECT_EQ(terminal.shown, std::string(79, 'a'));
}

TEST_F(UefiTerm, RuboutAcrossARowSkipsADeviceGone) {
    devices = {&onScreen, &onTerminal};
    Start();
    Type(std::string(80, 'a'));
    onScreen.text = nullptr;
    term::Rubout();
    EXPECT_EQ(port.sent, "\r\x1B[79C\x1B[K");
}

// The bell reaches a serial terminal on its port, after the text held
// before it; the screen, which has none, shows nothing of it.
TEST_F(UefiTerm, BellToTheTerminalsPort) {
    devices = {&onScreen, &onTerminal};
    Start();
    term::Put('1');
    term::Put(editor::kBell);
    EXPECT_EQ(port.sent, "\a");
    EXPECT_EQ(terminal.shown, "1");
    EXPECT_EQ(screen.shown, "1");
}

// A terminal that missed a rubout at a row's end gets the row again with
// the whole of its backspace, blank, backspace, the first backspace too.
TEST_F(UefiTerm, TerminalThatLaggedGetsTheWholeRuboutAgain) {
    devices = {&onScreen, &onTerminal};
    Start();
    Type(std::string(79, 'a'));
    terminal.taking = false;
    Type("b");
    term::Rubout();
    terminal.taking = true;
    Type("c");
    std::string row = std::string(79, 'a') + "b\b \bc";
    ASSERT_GE(terminal.shown.size(), row.size());
    EXPECT_EQ(terminal.shown.substr(terminal.shown.size() - row.size()), row);
}

// A line longer than the characters kept, missed whole, comes again as
// what is kept of it.
TEST_F(UefiTerm, LineLongerThanTheRingComesAgainAsItsEnd) {
    devices = {&onScreen, &onTerminal};
    Start();
    terminal.taking = false;
    Type(std::string(300, 'd'));
    terminal.taking = true;
    Type("e");
    EXPECT_EQ(terminal.shown, "\r\n" + std::string(255, 'd') + "e");
}

// As many text consoles as are kept, looked for again: each one is kept
// within its place (the build of this test finds a write past it).
TEST_F(UefiTerm, FourConsolesLookedForAgain) {
    devices = {&onScreen, &onTerminal, &onSecond, &onThird};
    Start();
    term::Init(ahead);
    second.shown = third.shown = "";
    Type("1");
    for (Console* c : {&screen, &terminal, &second, &third}) EXPECT_EQ(c->shown, "1");
}
