// ZEK.EXE, the Windows console program: its entry, its arguments split out
// of the command line as the C run time splits them, standard output
// through a buffer, and the program's end. Every byte written reaches
// standard output, in order, within a tenth of a second of being written
// while the run goes on (looked at before each BIOS call) and whole however
// the program ends. Ctrl-C and Ctrl-Break end the run as on DOS, with
// status 31, after the output and every sector written; when standard
// output is stuck, the run ends all the same, and what could not be sent
// is dropped.
#include "forms/windows/win.h"

#include "core/start.h"
#include "core/platform.h"
#include "serve/progress.h"

namespace win {

namespace {

constexpr DWORD kOutBytes = 64 * 1024;
constexpr ULONGLONG kOldMs = 100;  // output older than this goes out
constexpr UINT kBreakStatus = 31;
// How long Ctrl-C waits for the run to end by itself at its next BIOS
// call: longer, and standard output or a disk is stuck, so the run ends
// from the handler, which sends nothing of what is left.
constexpr DWORD kBreakWaitMs = 2000;

char out[kOutBytes];
DWORD filled;
ULONGLONG since;      // when the first byte still in out was written
bool outputLost;      // standard output failed: the rest is dropped
volatile LONG broken;  // Ctrl-C or Ctrl-Break pressed
volatile LONG ending;  // the end has begun, by the first thread to come
volatile LONG flushing;  // the disks' flush has begun

void WriteAll(DWORD std, const char* p, DWORD n);

// Standard output has failed for good (a pipe whose reader is gone, a full
// disk): said once, and the rest is dropped.
void LoseOutput() {
    static const char kLost[] = "zek: standard output failed\r\n";
    if (!outputLost) WriteAll(STD_ERROR_HANDLE, kLost, sizeof kLost - 1);
    outputLost = true;
}

void WriteAll(DWORD std, const char* p, DWORD n) {
    HANDLE h = GetStdHandle(std);
    while (n > 0) {
        DWORD w = 0;
        if (!WriteFile(h, p, n, &w, nullptr) || w == 0) {
            if (std == STD_OUTPUT_HANDLE) LoseOutput();
            return;
        }
        p += w;
        n -= w;
    }
}

void Flush() {
    if (filled > 0 && !outputLost) {
        // The progress line makes room on the console.
        progress::BeforeOut();
        WriteAll(STD_OUTPUT_HANDLE, out, filled);
        progress::AfterOut(out, filled);
    }
    filled = 0;
}

// Waits for the process to go, which another thread is ending.
[[noreturn]] void Wait() {
    for (;;) Sleep(INFINITE);
}

// The disks' caches written and their volumes let go, by one thread only.
void FlushDisksOnce() {
    if (InterlockedExchange(&flushing, 1) != 0) Wait();
    FlushDisks();
}

// The run's end, on the program's own thread: once.
[[noreturn]] void End(UINT status) {
    if (InterlockedExchange(&ending, 1) != 0) Wait();
    Flush();
    EndProgress(broken != 0);
    FlushDisksOnce();
    if (broken) status = kBreakStatus;
    // Standard output that failed makes a run that ended well fail.
    ExitProcess(status == 0 && outputLost ? 1 : status);
}

// In a thread of its own: it asks, and the run ends at its next BIOS call.
// One stuck on standard output, or on a disk, is ended from here, with the
// output left unsent, so that no byte goes twice.
BOOL WINAPI OnBreak(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    InterlockedExchange(&broken, 1);
    Sleep(kBreakWaitMs);
    InterlockedExchange(&ending, 1);
    ConsoleBack();
    FlushDisksOnce();
    ExitProcess(kBreakStatus);
}

// The command line split as the C run time splits it. The program's name
// runs to the first space or tab outside quotes, its quotes dropped. Then
// arguments are separated by spaces and tabs outside quotes; a quote
// starts or ends quoting, and inside quotes two quotes give one;
// backslashes are themselves except before a quote, where each pair gives
// one and an odd one left makes the quote a character.
struct Split {
    const wchar_t* p;
    u32 index;  // the argument being read
    u32 want;   // the one whose characters go to t
    Text t;
    u32 k;      // its characters so far

    void Put(wchar_t c) {
        if (index != want) return;
        if (k < t.n) t.p[k] = c > 0xFF ? '?' : static_cast<char>(c);
        ++k;
    }

    static bool Blank(wchar_t c) { return c == L' ' || c == L'\t'; }

    void Name() {
        bool inQuotes = false;
        for (; *p && (inQuotes || !Blank(*p)); ++p) {
            if (*p == L'"') {
                inQuotes = !inQuotes;
            } else {
                Put(*p);
            }
        }
    }

    void Argument() {
        bool inQuotes = false;
        for (;;) {
            u32 slashes = 0;
            while (*p == L'\\') ++p, ++slashes;
            bool copy = true;
            if (*p == L'"') {
                if (slashes % 2 == 0) {
                    if (inQuotes && p[1] == L'"') {
                        ++p;
                    } else {
                        copy = false;
                        inQuotes = !inQuotes;
                    }
                }
                slashes /= 2;
            }
            while (slashes--) Put(L'\\');
            if (*p == 0 || (!inQuotes && Blank(*p))) return;
            if (copy) Put(*p);
            ++p;
        }
    }

    // The number of arguments, the program's name included.
    u32 Run() {
        Name();
        for (index = 1;; ++index) {
            while (Blank(*p)) ++p;
            if (*p == 0) return index;
            Argument();
        }
    }
};

}  // namespace

// On a console, as its characters; elsewhere (a file, a pipe) in UTF-8,
// in pieces however long the line.
void Complain(const wchar_t* const* parts, int n) {
    // Once the end has begun, the output has gone, or is to be dropped.
    if (!ending) Flush();
    progress::Clear();
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    bool console = GetConsoleMode(h, &mode);
    static const wchar_t kHead[] = L"zek: ";
    for (int i = -1; i <= n; ++i) {
        const wchar_t* s = i < 0 ? kHead : i < n ? parts[i] : L"\r\n";
        for (int left = lstrlenW(s); left > 0;) {
            int k = left < 256 ? left : 256;
            if (k < left && s[k - 1] >= 0xD800 && s[k - 1] < 0xDC00) --k;  // a pair stays whole
            DWORD w;
            char bytes[3 * 256];
            if (console) {
                WriteConsoleW(h, s, k, &w, nullptr);
            } else {
                WriteAll(STD_ERROR_HANDLE, bytes, WideCharToMultiByte(CP_UTF8, 0, s, k, bytes, sizeof bytes,
                                                                       nullptr, nullptr));
            }
            s += k;
            left -= k;
        }
    }
}

// Names are the same in either case, as Windows takes them.
const wchar_t* Setting(const wchar_t* env, const wchar_t* name) {
    for (; *env; env += lstrlenW(env) + 1) {
        int k = 0;
        while (name[k] && (env[k] == name[k] || (env[k] >= L'a' && env[k] <= L'z' && env[k] - (L'a' - L'A') == name[k])))
            ++k;
        if (!name[k] && env[k] == L'=') return env + k + 1;
    }
    return nullptr;
}

void Poll() {
    if (ending) Wait();
    if (broken) End(kBreakStatus);
    if (filled > 0 && GetTickCount64() - since >= kOldMs) Flush();
}

}  // namespace win

extern "C" [[noreturn]] void ZekMain() {
    SetConsoleCtrlHandler(win::OnBreak, TRUE);
    win::StartProgress();
    ZekStart();
}

namespace platform {

void Out(const char* p, u16 n) {
    using namespace win;
    if (filled == 0) since = GetTickCount64();
    for (u16 i = 0; i < n; ++i) {
        if (filled == kOutBytes) Flush();
        out[filled++] = p[i];
    }
}

u16 ArgCount() {
    win::Split s = {GetCommandLineW(), 0, ~0u, {nullptr, 0}, 0};
    u32 n = s.Run() - 1;
    return n > 0xFFFF ? 0xFFFF : static_cast<u16>(n);
}

bool ArgText(u16 n, Text t) {
    win::Split s = {GetCommandLineW(), 0, n, t, 0};
    s.Run();
    if (s.k < t.n) t.p[s.k] = '\0';
    return s.k <= t.n;
}

[[noreturn]] void Stop(u8 status) { win::End(status); }

}  // namespace platform
