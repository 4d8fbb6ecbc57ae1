#include "serve/progress.h"

namespace progress {

u64 calls, next;

namespace {

constexpr u64 kShowAfter = 2000;  // ms: a shorter run looks as it always did
constexpr u64 kRedraw = 1000;     // ms between two draws on a terminal
constexpr u64 kLogEvery = 5000;   // ms between two lines of a log
constexpr u32 kMostStep = 4096;   // calls between two looks at the clock, at most
constexpr u32 kRoom = 160;

// What one line holds while it is made.
struct Line {
    char p[kRoom];
    u32 n;
};

struct State {
    Host host;
    Mode mode;
    bool shared;
    bool running;
    u8 unit;
    u64 first, count, done;
    u64 start, looked, drawn;  // ms: the run's start, the last look, the last draw
    u32 step;                  // calls between two looks
    bool shown;                // the line is on the terminal now
    bool ever;                 // the run has shown progress
    bool below;                // drawn on the row below output left unended
    bool failed;
    u64 failedAt;
    u32 column;  // where output left the cursor, counted since its last line end
    char last;   // the byte output wrote last
    Line text;   // the line as last drawn
} s;

void Put(Line& l, const char* t) {
    for (; *t != '\0' && l.n < kRoom; ++t) l.p[l.n++] = *t;
}

void PutNum(Line& l, u64 v, u32 base) {
    char d[20];
    u32 k = 0;
    do {
        u32 digit = static_cast<u32>(v % base);
        d[k++] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
        v /= base;
    } while (v != 0);
    while (k > 0 && l.n < kRoom) l.p[l.n++] = d[--k];
}

// "7 h 22 min", "18 min 12 s", "42 s".
void PutTime(Line& l, u64 seconds) {
    if (seconds >= 3600) {
        PutNum(l, seconds / 3600, 10);
        Put(l, " h ");
        PutNum(l, seconds / 60 % 60, 10);
        return Put(l, " min");
    }
    if (seconds >= 60) {
        PutNum(l, seconds / 60, 10);
        Put(l, " min ");
    }
    PutNum(l, seconds % 60, 10);
    Put(l, " s");
}

void PutDrive(Line& l) {
    Put(l, "zek: drive ");
    PutNum(l, s.unit - 0x80u + 1, 10);
    Put(l, ": ");
}

u64 Rate(u64 now) {
    u64 ms = now > s.start ? now - s.start : 1;
    return s.done * 1000 / ms;
}

// The parts of the line a terminal of that width has room for.
enum Part : u8 { kDrive = 1, kPosition = 2, kPercent = 4, kRate = 8, kLeft = 16 };
constexpr u8 kFits[] = {kDrive | kPosition | kRate | kLeft, kPosition | kRate | kLeft,
                        kPercent | kRate | kLeft, kPercent | kLeft};

void Compose(Line& l, u8 parts, u64 now) {
    l.n = 0;
    u64 tenths = s.done * 1000 / s.count;
    Line percent{};
    PutNum(percent, tenths / 10, 10);
    Put(percent, ".");
    PutNum(percent, tenths % 10, 10);
    Put(percent, "%");
    percent.p[percent.n] = '\0';
    if ((parts & kDrive) != 0) PutDrive(l);
    if ((parts & kPosition) != 0) {
        PutNum(l, s.done, 10);
        Put(l, " of ");
        PutNum(l, s.count, 10);
        Put(l, " (");
        Put(l, percent.p);
        Put(l, ")");
    }
    if ((parts & kPercent) != 0) Put(l, percent.p);
    u64 rate = Rate(now);
    if ((parts & kRate) != 0) {
        Put(l, ", ");
        PutNum(l, rate, 10);
        Put(l, " sectors/s");
    }
    if ((parts & kLeft) != 0 && rate > 0) {
        Put(l, ", ");
        PutTime(l, (s.count - s.done + rate - 1) / rate);
        Put(l, " left");
    }
}

// The line, in the most of its parts that fit most columns.
void Fit(Line& l, u32 most, u64 now) {
    for (u8 parts : kFits) {
        Compose(l, parts, now);
        if (l.n <= most) return;
    }
    l.n = most;
}

void Send(const Line& l) { s.host.err(l.p, l.n); }

u32 Width() {
    u32 w = s.host.columns != nullptr ? s.host.columns() : 0;
    return w >= 2 && w < kRoom ? w : (w == 0 ? 80 : kRoom - 1);
}

// The cells that output has filled of the row the cursor is on, the last
// of them maybe with the wrap still pending.
u32 Cells() { return s.column == 0 ? 0 : (s.column - 1) % Width() + 1; }

// Back to where output left the cursor, from the start of its row: the
// byte written last is written again, which leaves a wrap pending as it was.
void PutBack(Line& l, u32 cells) {
    Put(l, "\r");
    if (cells > 1) {
        Put(l, "\033[");
        PutNum(l, cells - 1, 10);
        Put(l, "C");
    }
    if (l.n < kRoom) l.p[l.n++] = s.last;
}

void PutErase(Line& l) {
    if (!s.shown) return;
    if (!s.below) return Put(l, "\r\033[K");
    Put(l, "\033[B\r\033[K\033[A");
    PutBack(l, Cells());
}

// The line on the terminal in place of what was there. Output left in the
// middle of a row on the same terminal gets the row below.
void Draw() {
    Line l{};
    PutErase(l);
    u32 cells = s.shared ? Cells() : 0;
    s.below = cells > 0;
    Put(l, s.below ? "\r\n" : "\r");
    for (u32 i = 0; i < s.text.n && l.n < kRoom; ++i) l.p[l.n++] = s.text.p[i];
    Put(l, "\033[K");
    if (s.below) {
        Put(l, "\r\033[A");
        PutBack(l, cells);
    } else if (s.shared) {
        Put(l, "\r");
    }
    Send(l);
    s.shown = true;
}

void Erase() {
    Line l{};
    PutErase(l);
    if (l.n > 0) Send(l);
    s.shown = false;
}

void Show(u64 now) {
    s.drawn = now;
    s.ever = true;
    if (s.mode == kLog) {
        Fit(s.text, kRoom - 2, now);
        Put(s.text, s.host.end);
        return Send(s.text);
    }
    Fit(s.text, Width() - 1, now);
    Draw();
}

// Looks often enough for a draw a second, and at most every kMostStep calls.
void Look(u64 now) {
    u64 since = now - s.looked;
    s.looked = now;
    if (since < 125 && s.step < kMostStep) s.step *= 2;
    if (since > 500 && s.step > 1) s.step /= 2;
    next = calls + s.step;
    if (now - s.start < kShowAfter) return;
    if (now - s.drawn >= (s.mode == kLog ? kLogEvery : kRedraw)) Show(now);
}

void Track(const char* p, u32 n) {
    for (u32 i = 0; i < n; ++i) {
        char c = p[i];
        if (c == '\r' || c == '\n') {
            s.column = 0;
        } else if (c == '\b') {
            s.column -= s.column > 0 ? 1 : 0;
        } else if (static_cast<unsigned char>(c) >= ' ' && c != 0x7F) {
            ++s.column;
            s.last = c;
        }
    }
}

}  // namespace

Mode Asked(bool terminal, char setting) {
    if (setting == '0') return kOff;
    if (terminal) return kScreen;
    return setting == '1' ? kLog : kOff;
}

void Init(Mode mode, bool shared, const Host& host) {
    s = State{};
    s.host = host;
    s.mode = host.ms != nullptr && host.err != nullptr && host.end != nullptr ? mode : kOff;
    s.shared = shared && s.mode == kScreen;
    calls = next = 0;
}

void Range(u8 unit, u64 first, u64 count) {
    if (s.mode == kOff || count == 0 || s.running) return;
    s.running = true;
    s.unit = unit;
    s.first = first;
    s.count = count;
    s.done = 0;
    s.start = s.looked = s.drawn = s.host.ms();
    s.step = 1;
    calls = 0;
    next = 1;
}

void At(u64 sector, bool failed) {
    if (!s.running) return;
    u64 done = sector >= s.first ? sector - s.first + (failed ? 0 : 1) : 0;
    s.done = done < s.count ? done : s.count;
    if (failed && !s.failed) {
        s.failed = true;
        s.failedAt = sector;
    }
    if (failed && calls != next) return;
    Look(s.host.ms());
}

void BeforeOut() {
    if (s.shared && s.shown) {
        Erase();
        s.shown = true;  // to be drawn again after the output
    }
}

void AfterOut(const char* p, u32 n) {
    if (!s.shared) return;
    bool again = s.shown;
    s.shown = false;
    Track(p, n);
    if (again) Draw();
}

void Clear() { Erase(); }

void End(bool stopped) {
    if (!s.running) return;
    s.running = false;
    next = 0;
    if (!s.ever) return;
    Erase();
    u64 now = s.host.ms();
    bool whole = !s.failed && !stopped;
    if (stopped && !s.failed) s.done = calls < s.count ? calls : s.count;
    if (whole) s.done = s.count;
    Line l{};
    if (s.shared && Cells() > 0) Put(l, "\r\n");
    PutDrive(l);
    PutNum(l, s.done, 10);
    if (!whole) {
        Put(l, " of ");
        PutNum(l, s.count, 10);
    }
    Put(l, " sectors in ");
    PutTime(l, (now - s.start) / 1000);
    Put(l, ", ");
    PutNum(l, Rate(now), 10);
    Put(l, " sectors/s");
    Put(l, s.host.end);
    if (!whole) {
        u64 at = s.failed ? s.failedAt : s.first + s.done;
        PutDrive(l);
        Put(l, "stopped at sector ");
        PutNum(l, at, 10);
        Put(l, " = ");
        PutNum(l, at, 16);
        Put(l, "H");
        Put(l, s.host.end);
    }
    Send(l);
}

}  // namespace progress
