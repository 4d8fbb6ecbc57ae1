// The Windows side of the progress line (serve/progress): the clock, the
// console and ZEK_PROGRESS, as on Linux. The console draws the line through
// its escape sequences, which it takes once asked to; one that does not
// (before Windows 10) shows no line, and a log gets whole lines.
#include "serve/progress.h"
#include "forms/windows/win.h"

namespace win {

namespace {

HANDLE err;
DWORD errMode;  // the console's mode before, given back at the end
bool modeSet;
// ZEK_TEST_CLOCK=ms: every look at the clock moves it on by ms milliseconds.
u64 testStep;
u64 testNow;

u64 Ms() { return testStep != 0 ? testNow += testStep : GetTickCount64(); }

void Err(const char* p, u32 n) {
    while (n > 0) {
        DWORD w = 0;
        if (!WriteFile(err, p, n, &w, nullptr) || w == 0) return;
        p += w;
        n -= w;
    }
}

u32 Columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(err, &info)) return 0;
    return static_cast<u32>(info.srWindow.Right - info.srWindow.Left + 1);
}

// A setting's value when it is one ASCII character, else 0.
char One(const wchar_t* value) {
    return value != nullptr && value[0] > 0 && value[0] < 0x80 && value[1] == 0 ? static_cast<char>(value[0]) : 0;
}

}  // namespace

void StartProgress() {
    const wchar_t* env = GetEnvironmentStringsW();
    const wchar_t* want = env != nullptr ? Setting(env, L"ZEK_PROGRESS") : nullptr;
    const wchar_t* test = env != nullptr ? Setting(env, L"ZEK_TEST_CLOCK") : nullptr;
    for (; test != nullptr && *test >= L'0' && *test <= L'9'; ++test) testStep = testStep * 10 + (*test - L'0');
    err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD outMode;
    bool console = GetConsoleMode(err, &errMode) != 0;
    progress::Mode mode = progress::Asked(console, One(want));
    if (mode == progress::kScreen) {
        modeSet = SetConsoleMode(err, errMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
        if (!modeSet) mode = progress::kOff;
    }
    // Every console a process writes is its one console.
    bool shared = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &outMode) != 0;
    progress::Init(mode, shared, {Ms, Err, Columns, "\r\n"});
}

void EndProgress(bool stopped) {
    progress::End(stopped);
    ConsoleBack();
}

void ConsoleBack() {
    if (modeSet) SetConsoleMode(err, errMode);
    modeSet = false;
}

}  // namespace win
