// The boot prompt's editor under random keys from the serial line and the
// keyboard: escape sequences, backspaces, Ctrl-C, Ctrl-S, keys lost on the
// way, and runs during which keys are typed ahead. Every line handed over at
// Enter is the one the screen shows, and one typed whole, in the order typed;
// when no key was dropped, every line typed whole is handed over. A line
// that held nothing but blanks may have been taken over by the other
// source, so lines are compared without their leading blanks.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "prompt/editor.h"
#include "prompt/terminal.h"
#include "tests/fuzz/expect.h"

namespace {

using expect::Input;

// Mostly keys that matter to the editor and to escape sequences.
u8 KeyOf(Input& in) {
    static const u8 kKeys[] = {'1', ' ', '-', 'v', 'r', 'z', 'E', 'k', '[', 'O', 'A', ';', '~', '2', '\r',
                               '\n', 0x08, 0x7F, 0x03, 0x13, 0x11, 0x1B, 0x1B, 0x9B, 0x8F, 0x00, 0x07};
    uint8_t b = in.Byte();
    return b < 0xF0 ? kKeys[b % sizeof kKeys] : in.Byte();
}

// The user's side, at each source: each line as typed, with its
// backspaces, when it was ended by Enter and none of its keys was lost. A
// line that grows longer than the prompt's is dropped, as it would run cut.
// Where each text stands among the lines typed whole, for the matching.
// The lines are kept without their leading blanks.
struct Typed {
    size_t whole = 0;  // how many
    std::map<std::string, std::vector<size_t>> at;
    std::string line;
    bool spoilt = false;
    u8 ended = 0;
};

// How many lines of each source the lines handed over account for.
using Matched = std::array<size_t, 2>;

// Ways of matching followed at most: past that (many lines alike at both
// sources) each line handed is only checked to have been typed whole.
const size_t kWays = 8;
const size_t kNowhere = SIZE_MAX;

std::string Unblanked(const std::string& line) {
    size_t i = line.find_first_not_of(' ');
    return i == std::string::npos ? std::string() : line.substr(i);
}

// A serial terminal of a width, as a VT100 takes what it is sent: the
// cursor stays past the last column until the next character, which goes
// to the next row, or with wrap off onto the last column again; ESC [ A,
// ESC [ n C and ESC [ K as the rubouts send them.
struct Terminal {
    size_t width = editor::kColumns;
    bool wrap = true;
    std::vector<std::string> rows{""};
    size_t row = 0, col = 0;

    std::string& Row() {
        while (rows.size() <= row) rows.emplace_back();
        return rows[row];
    }
    void Put(char c) {
        if (col == width) {
            if (wrap) ++row, col = 0;
            else col = width - 1;
        }
        std::string& r = Row();
        if (r.size() <= col) r.resize(col + 1, ' ');
        r[col++] = c;
    }
    void Feed(const std::string& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            char c = bytes[i];
            if (c == '\x1b') {
                size_t n = 0, j = i + 2;
                for (; bytes[j] >= '0' && bytes[j] <= '9'; ++j) n = n * 10 + (bytes[j] - '0');
                if (bytes[j] == 'A') row = row > 0 ? row - 1 : 0;
                if (bytes[j] == 'C') col = std::min(width - 1, col + n);
                if (bytes[j] == 'K') Row().resize(std::min(Row().size(), col));
                i = j;
            } else if (c == '\r') {
                col = 0;
            } else if (c == '\n') {
                ++row;
                Row();
            } else if (c == '\b') {
                col = std::min(col, width - 1) - (col > 0 ? 1 : 0);
            } else {
                Put(c);
            }
        }
    }
};

// The rows without blanks at their ends, and without empty rows at the end.
std::vector<std::string> Trimmed(std::vector<std::string> rows) {
    for (std::string& r : rows) r.erase(r.find_last_not_of(' ') + 1);
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

struct Session {
    editor::Ahead ahead{};
    editor::Cursor cursor{};  // of the serial terminal, as the BIOS form keeps it
    Terminal terminal;
    editor::Escapes escapes{};
    editor::Line line{};
    Typed typed[2];
    bool broken = false;              // a Ctrl-C was typed
    std::vector<Matched> ways{Matched{0, 0}};
    bool loose = false;               // too many ways: membership only
    std::string screen;               // the prompt's line as shown
    size_t handed = 0;  // lines handed over at Enter
    bool running = false;
    bool dropped = false;  // a key was lost or a line did not fit
};

bool End(u8 c) { return c == '\r' || c == '\n'; }

void Type(Session& s, u8 c, editor::Source from) {
    Typed& t = s.typed[from];
    if (c == 0) return;  // no key at all
    bool folded = End(c) && t.ended != 0 && c != t.ended;
    t.ended = End(c) && !folded ? c : 0;
    if (folded || c == editor::kPause || c == editor::kResume) return;
    if (c == editor::kBreak) {
        for (Typed& each : s.typed) {
            each.line.clear();
            each.spoilt = false;
        }
        s.broken = true;
        return;
    }
    if (End(c)) {
        if (!t.spoilt) {
            t.at[t.line].push_back(t.whole++);
        }
        t.line.clear();
        t.spoilt = false;
        return;
    }
    if (c == 0x08 || c == 0x7F) {
        if (!t.line.empty()) t.line.pop_back();
    } else if (c == ' ' && t.line.empty()) {
        // Leading blanks are left out: the other source may take them over.
    } else if (c >= ' ' && c < 0x7F) {
        if (t.line.size() < editor::kLine) {
            t.line += static_cast<char>(c);
        } else {
            t.spoilt = true;
        }
    }
}

void Feed(Session& s, u8 c, editor::Source from) {
    const editor::Ahead& a = s.ahead;
    Type(s, c, from);
    editor::Feed(s.ahead, c, from);
    FUZZ_CHECK(a.count <= editor::kAhead, "queue of " + expect::Dec(a.count));
    FUZZ_CHECK(a.waiting <= editor::kWait, "waiting " + expect::Dec(a.waiting));
}

// Where a text stands among a source's lines typed whole, in order.
const std::vector<size_t>* Places(const Typed& t, const std::string& text) {
    auto found = t.at.find(text);
    return found == t.at.end() ? nullptr : &found->second;
}

// The first of those places from index j on, or none.
size_t Next(const std::vector<size_t>* places, size_t j) {
    if (!places) return kNowhere;
    auto k = std::lower_bound(places->begin(), places->end(), j);
    return k == places->end() ? kNowhere : *k;
}

// A line handed over is the one the screen shows, and a later line typed
// whole at one source than the one handed before from there. Where both
// typed it, either may have been the one: every way is followed, each as
// how far it has come in each source's lines (the least index serves best).
void Handed(Session& s, const std::string& shown) {
    FUZZ_CHECK(shown == s.screen, "handed \"" + shown + "\", shown \"" + s.screen + "\"");
    std::string got = Unblanked(shown);
    ++s.handed;
    const std::vector<size_t>* places[2] = {Places(s.typed[0], got), Places(s.typed[1], got)};
    if (s.loose) {
        FUZZ_CHECK(places[0] || places[1], "handed \"" + got + "\", never typed whole");
        return;
    }
    std::vector<Matched> ways;
    for (const Matched& m : s.ways) {
        for (int from = 0; from < 2; ++from) {
            size_t j = Next(places[from], m[from]);
            if (j == kNowhere) continue;
            Matched next = m;
            next[from] = j + 1;
            bool worse = false;
            for (const Matched& w : ways) worse = worse || (w[0] <= next[0] && w[1] <= next[1]);
            if (!worse) ways.push_back(next);
        }
    }
    FUZZ_CHECK(!ways.empty(), "handed \"" + got + "\", never typed whole at one source");
    s.ways = ways;
    s.loose = ways.size() > kWays;
}

// What the BIOS form sends the serial terminal for a byte of the prompt.
void Echo(Session& s, char c) {
    if (editor::Breaks(s.cursor, static_cast<u8>(c))) s.terminal.Feed("\r\n");
    s.terminal.Feed(std::string(1, c));
    editor::Advance(s.cursor, static_cast<u8>(c));
}

// A fresh terminal at each prompt, which shows the prompt and the line as
// the screen has it, in rows of its width.
void NewPrompt(Session& s) {
    s.terminal.rows = {""};
    s.terminal.row = s.terminal.col = 0;
    s.cursor.column = 0;
    for (char c : std::string("ZEK> ")) Echo(s, c);
}

void CheckTerminal(Session& s) {
    std::string shown = "ZEK> " + s.screen;
    std::vector<std::string> rows;
    for (size_t i = 0; i < shown.size(); i += s.terminal.width) rows.push_back(shown.substr(i, s.terminal.width));
    FUZZ_CHECK(Trimmed(s.terminal.rows) == Trimmed(rows),
               "the terminal of " + expect::Dec(s.terminal.width) + " columns shows another line than " + shown);
}

void Prompt(Session& s) {
    int k = editor::Take(s.ahead);
    if (k == editor::kLost) s.dropped = true;
    switch (editor::Edit(s.line, k)) {
        case editor::kShow:
            s.screen += static_cast<char>(k);
            Echo(s, static_cast<char>(k));
            break;
        case editor::kRubout:
            FUZZ_CHECK(!s.screen.empty(), "rubout of an empty line");
            s.screen.pop_back();
            s.terminal.Feed(editor::Rubout(s.cursor));
            break;
        case editor::kEnter:
            Handed(s, std::string(reinterpret_cast<const char*>(s.line.text), s.line.n));
            s.line.n = 0;
            s.screen.clear();
            s.running = true;
            NewPrompt(s);
            break;
        case editor::kCancel:
        case editor::kDrop:
            s.screen.clear();
            NewPrompt(s);
            break;
        case editor::kIgnore:
        case editor::kRefuse: break;
    }
    FUZZ_CHECK(s.line.n == s.screen.size(), "line of " + expect::Dec(s.line.n) + ", shown " + s.screen);
    if (k != editor::kNone) CheckTerminal(s);
}

void Run(Session& s, bool ends) {
    if (editor::Check(s.ahead) == editor::kStop || ends) s.running = false;
}

void Step(Session& s, Input& in) {
    uint8_t op = in.Byte();
    s.ahead.reading = !s.running;
    if (op < 0x80) {  // the serial line
        u8 c = KeyOf(in);
        if (editor::Pass(s.escapes, c)) Feed(s, c, editor::kSerial);
    } else if (op < 0xA0) {
        Feed(s, KeyOf(in), editor::kKeyboard);
    } else if (op < 0xA4) {
        editor::Lost(s.ahead, editor::kSerial);
        s.typed[editor::kSerial].spoilt = true;
        s.dropped = true;
    } else if (op < 0xA8) {
        // A paste: one key many times over, enough to fill the type-ahead.
        u8 c = KeyOf(in);
        for (int n = in.Byte() * 5; n > 0; --n) Feed(s, c, editor::kKeyboard);
    } else if (s.running) {
        Run(s, op >= 0xF8);
    } else {
        Prompt(s);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    Session s;
    // The terminal's width, from the input's last byte (left to be read as
    // well, so that the seeds keep their meaning): one that tells none is
    // taken as 80 columns and wraps; one that tells its own may not.
    u8 last = size > 0 ? data[size - 1] : 0;
    if (last >= 0x40) {
        s.terminal.width = 20 + last % 236;
        editor::Told(s.cursor, static_cast<u16>(s.terminal.width));
        s.terminal.wrap = (last & 1) != 0;
    }
    NewPrompt(s);
    while (!in.Empty()) Step(s, in);
    // Each source ends its line, as keys of one wait while the other's line
    // is open; the last run ends, and the prompt takes what is left.
    s.running = false;
    s.ahead.reading = true;
    if (editor::Pass(s.escapes, '\r')) Feed(s, '\r', editor::kSerial);
    Feed(s, '\r', editor::kKeyboard);
    while (s.ahead.count > 0) {
        Prompt(s);
        s.running = false;
    }
    if (s.dropped || s.broken || s.loose) return 0;
    // Every line typed whole is handed over.
    bool all = false;
    for (const Matched& m : s.ways)
        all = all || (m[0] == s.typed[0].whole && m[1] == s.typed[1].whole);
    FUZZ_CHECK(all, expect::Dec(s.handed) + " lines handed, some typed whole never");
    return 0;
}
