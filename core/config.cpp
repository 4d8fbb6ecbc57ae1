#include "core/config.h"

#include "core/args.h"
#include "core/lc.h"
#include "core/console.h"
#include "core/platform.h"

#ifndef ZEK_MAINTAINER
#define ZEK_MAINTAINER "maintainer@example.org"
#endif

namespace config {

Data data;

namespace {

using console::WriteLine;
using console::WriteString;

constexpr char kName[] = "ZEK";
// The release's number and date come from the build, as the manual's do.
constexpr u16 kVersion = ZEK_VERSION;
constexpr char kDate[] = ZEK_DATE;
constexpr char kTitle[] = "Kestrova";
constexpr char kMaintainer[] = ZEK_MAINTAINER;

constexpr const char* kHelp[] = {
    "syntax = \"ZEK\" { option } drive [ action ] .",
    "option = \"-h\"      (* show this help and terminate *)",
    "       | \"-v\"      (* increase verbosity *)",
    "       | \"-b\" hex  (* set address of first sector *)",
    "       | \"-n\" hex  (* set sector count *)",
    "       | \"-x\" hex  (* set value to write *) .",
    "drive  = num       (* set drive number (0..255) *) .",
    "action = \"read\"    (* read sectors *)",
    "       | \"write\"   (* write value to sectors *)",
    "       | \"sign\"    (* write sector addresses to sectors *) .",
};

// A NUL-terminated constant, for lines whose length the code does not track.
void WriteZ(const char* z) {
    u16 n = 0;
    while (z[n] != '\0') ++n;
    WriteString({z, n});
}

void Banner() {
    WriteString(View(kName));
    WriteString(View(" v"));
    console::WriteDec(kVersion, 0);
    WriteString(View(" ("));
    WriteString(View(kDate));
    WriteString(View("): "));
    WriteString(View(kTitle));
    console::WriteChar('.');
}

void Help() {
    WriteString(View("(* "));
    Banner();
    WriteString(View(" *)"));
    WriteLine();
    WriteString(View("author = \""));
    WriteString(View(kMaintainer));
    WriteString(View("\" ."));
    WriteLine();
    for (const char* line : kHelp) {
        WriteZ(line);
        WriteLine();
    }
}

// One " name value" line of the dump, the value in hex.
void DumpHex(const char (&name)[6], CBytes n, u16 count) {
    char text[16];
    WriteString(View(name));
    if (lc::NumToHexN(View(text), n, count)) {
        WriteString(View(text));
    } else {
        console::WriteChar('?');
    }
    WriteLine();
}

void DumpDec(const char (&name)[6], u16 value) {
    WriteString(View(name));
    console::WriteDec(value, 0);
    WriteLine();
}

void Dump() {
    WriteString(View("Config.data:"));
    WriteLine();
    DumpDec(" vrb ", data.vrb);
    DumpDec(" drv ", data.drv);
    DumpDec(" act ", data.act);
    DumpHex(" beg ", View(data.beg), sizeof data.beg);
    DumpHex(" cnt ", View(data.cnt), sizeof data.cnt);
    DumpHex(" val ", View(data.val), data.wid);
    DumpDec(" wid ", data.wid);
}

[[noreturn]] void Error(const char* message) {
    WriteString(View("ERROR: "));
    WriteZ(message);
    WriteString(View(": \""));
    WriteString({args::arg, args::length});
    console::WriteChar('"');
    WriteLine();
    WriteString(View("Try \""));
    WriteString(View(kName));
    WriteString(View(" -?\" for help."));
    WriteLine();
    platform::Stop(0);
}

CText Arg() { return {args::arg, args::length}; }

// A cut argument names no option, whatever its first characters.
bool ArgIs(const char* name) {
    if (args::cut) return false;
    u16 i = 0;
    while (i < args::length && name[i] != '\0' && args::arg[i] == name[i]) ++i;
    return i == args::length && name[i] == '\0';
}

// An argument that lost its tail to the argument buffer is refused wherever
// it stands, never used as the shorter text.
bool ArgToNum(Bytes n) { return !args::cut && lc::HexToNum(n, Arg()); }

void GetSector(Bytes number) {
    if (!ArgToNum(number)) Error("Invalid sector number");
    args::Next();
}

void GetValue() {
    if (!ArgToNum(View(data.val))) Error("Invalid value");
    // The width counts the digits as typed; surplus leading zeros of a text
    // longer than val still leave it at the width of val.
    u16 wid = static_cast<u16>(args::length / 2 + args::length % 2);
    data.wid = wid > sizeof data.val ? sizeof data.val : wid;
    args::Next();
}

void Options() {
    while (args::kind == args::option) {
        if (ArgIs("?") || ArgIs("h")) {
            Help();
            platform::Stop(0);
        } else if (ArgIs("v")) {
            lc::Inc({&data.vrb, 1});
            args::Next();
        } else if (ArgIs("x")) {
            args::Next();
            GetValue();
        } else if (ArgIs("b")) {
            args::Next();
            GetSector(View(data.beg));
        } else if (ArgIs("n")) {
            args::Next();
            GetSector(View(data.cnt));
        } else {
            Error("Unknown option");
        }
    }
}

void GetDrive() {
    if (args::kind != args::plain) Error("Expected drive number");
    u16 i = 0;
    if (i < args::length && args::arg[i] == '+') ++i;
    bool ok = !args::cut && i < args::length;
    u16 value = 0;
    for (; ok && i < args::length; ++i) {
        char c = args::arg[i];
        ok = c >= '0' && c <= '9';
        // The loop stops once past 255, so the value never passes 2559.
        if (ok) value = static_cast<u16>(value * 10 + (c - '0'));
        ok = ok && value <= 255;
    }
    if (!ok) Error("Invalid drive number");
    data.drv = static_cast<u8>(value);
    args::Next();
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The length of the common prefix of arg and word, regardless of case. Only
// the first letter decides, so an argument cut short means what it meant.
u16 Match(const char* word) {
    u16 w = 0;
    while (word[w] != '\0') ++w;
    u16 i = 0;
    while (i < w && i < args::length && Upper(args::arg[i]) == Upper(word[i])) ++i;
    return i;
}

void GetAction() {
    if (args::kind != args::plain) return;
    if (Match("read") > 0) {
        data.act = kRead;
    } else if (Match("write") > 0) {
        data.act = kWrite;
    } else if (Match("sign") > 0) {
        data.act = kSign;
    } else {
        Error("Invalid action");
    }
    args::Next();
}

void Parse() {
    args::Reset();
    args::Next();
    Options();
    GetDrive();
    Options();
    GetAction();
    Options();
    if (args::kind != args::end) Error("Unexpected argument");
}

}  // namespace

void Init() {
    data = Data{};
    data.cnt[0] = 1;
    data.wid = 4;
    Parse();
    Banner();
    WriteLine();
    if (data.vrb >= 2) Dump();
}

}  // namespace config
