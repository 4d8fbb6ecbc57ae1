// The boot prompt's editor under random keys from the serial line and the
// keyboard: escape sequences, backspaces, Ctrl-C, Ctrl-S, keys lost on the
// way, and runs during which keys are typed ahead. Every line handed over at
// Enter is the one the screen shows, and one typed whole, in the order typed;
// when no key was dropped, every line typed whole is handed over.
#include <string>
#include <vector>

#include "platform/editor/editor.h"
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

// The user's side: each line as typed, with its backspaces, when it was
// ended by Enter and none of its keys was lost.
struct Typed {
    std::vector<std::string> whole;
    std::string line;
    bool spoilt = false;
    bool after_cr = false;
    bool broken = false;  // a Ctrl-C was typed
};

void Type(Typed& t, u8 c) {
    if (c == 0) return;  // no key at all
    bool folded = c == '\n' && t.after_cr;
    t.after_cr = c == '\r';
    if (folded || c == editor::kPause || c == editor::kResume) return;
    if (c == editor::kBreak) {
        t.line.clear();
        t.spoilt = false;
        t.broken = true;
    } else if (c == '\r' || c == '\n') {
        if (!t.spoilt) t.whole.push_back(t.line);
        t.line.clear();
        t.spoilt = false;
    } else if (c == 0x08 || c == 0x7F) {
        if (!t.line.empty()) t.line.pop_back();
    } else if (c >= ' ' && c < 0x7F && t.line.size() < editor::kLine) {
        t.line += static_cast<char>(c);
    }
}

struct Session {
    editor::Ahead ahead{};
    editor::Escapes escapes{};
    editor::Line line{};
    Typed typed;
    std::string screen;               // the prompt's line as shown
    std::vector<std::string> handed;  // lines handed over at Enter
    size_t matched = 0;               // typed.whole up to here is accounted for
    bool running = false;
    bool dropped = false;  // a key was lost or a line did not fit
};

void Feed(Session& s, u8 c) {
    Type(s.typed, c);
    editor::Feed(s.ahead, c);
    FUZZ_CHECK(s.ahead.count <= editor::kAhead, "queue of " + expect::Dec(s.ahead.count));
}

// A line handed over must be a later line typed whole than the one before.
void Handed(Session& s, const std::string& got) {
    FUZZ_CHECK(got == s.screen, "handed \"" + got + "\", shown \"" + s.screen + "\"");
    size_t j = s.matched;
    while (j < s.typed.whole.size() && s.typed.whole[j] != got) ++j;
    FUZZ_CHECK(j < s.typed.whole.size(), "handed \"" + got + "\", never typed whole");
    s.matched = j + 1;
    s.handed.push_back(got);
}

void Prompt(Session& s) {
    int k = editor::Take(s.ahead);
    if (k == editor::kLost) s.dropped = true;
    switch (editor::Edit(s.line, k)) {
        case editor::kShow: s.screen += static_cast<char>(k); break;
        case editor::kRubout:
            FUZZ_CHECK(!s.screen.empty(), "rubout of an empty line");
            s.screen.pop_back();
            break;
        case editor::kEnter:
            Handed(s, std::string(reinterpret_cast<const char*>(s.line.text), s.line.n));
            s.line.n = 0;
            s.screen.clear();
            s.running = true;
            break;
        case editor::kCancel:
        case editor::kDrop: s.screen.clear(); break;
        case editor::kIgnore:
        case editor::kRefuse: break;
    }
    FUZZ_CHECK(s.line.n == s.screen.size(), "line of " + expect::Dec(s.line.n) + ", shown " + s.screen);
}

void Run(Session& s, bool ends) {
    if (editor::Check(s.ahead) == editor::kStop || ends) s.running = false;
}

void Step(Session& s, Input& in) {
    uint8_t op = in.Byte();
    if (op < 0x80) {  // the serial line
        u8 c = KeyOf(in);
        if (editor::Pass(s.escapes, c)) Feed(s, c);
    } else if (op < 0xA0) {
        Feed(s, KeyOf(in));  // the keyboard
    } else if (op < 0xA4) {
        editor::Lost(s.ahead);
        s.typed.spoilt = true;
        s.dropped = true;
    } else if (op < 0xA8) {
        // A paste: one key many times over, enough to fill the type-ahead.
        u8 c = KeyOf(in);
        for (int n = in.Byte() * 5; n > 0; --n) Feed(s, c);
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
    while (!in.Empty()) Step(s, in);
    // The last run ends; the prompt takes what is left.
    s.running = false;
    while (s.ahead.count > 0) {
        Prompt(s);
        s.running = false;
    }
    if (!s.dropped && !s.typed.broken) {
        FUZZ_CHECK(s.handed == s.typed.whole,
                   expect::Dec(s.handed.size()) + " lines handed of " + expect::Dec(s.typed.whole.size()));
    }
    return 0;
}
