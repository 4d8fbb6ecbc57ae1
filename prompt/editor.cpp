#include "prompt/editor.h"

namespace editor {
namespace {

const u8 kEsc = 0x1B, kCsi = 0x9B, kSs3 = 0x8F;
const u8 kBackspace = 0x08, kDelete = 0x7F;
const u8 kMark = 0x00;  // a dropped line, or keys lost; a NUL is never a key

// kOpened: just after ESC [, where the Linux console's second [ may come;
// kParameters: the rest of that sequence, whose numbers are kept; kInside: SS3's.
enum EscapeState : u8 { kGround, kAfterEscape, kOpened, kParameters, kInside };

bool LineEnd(int c) { return c == '\r' || c == '\n'; }

// While lines are dropped nothing is queued behind their mark but a Ctrl-C,
// which ends the dropping: the mark, until it is taken, is the last key.
// The queue is a ring: its i-th key from the oldest on.
// cppcheck-suppress constParameter ; the key is written through what it gives
u8& At(Ahead& a, u16 i) { return a.keys[(a.head + i) % kAhead]; }

bool Marked(Ahead& a) { return a.count > 0 && At(a, static_cast<u16>(a.count - 1)) == kMark; }

// Room for one more key and, behind it, the mark of a dropped line.
bool Room(const Ahead& a) { return a.count + 2 <= kAhead; }

void Append(Ahead& a, u8 c) {
    At(a, a.count) = c;
    ++a.count;
}

// Takes the n oldest keys off the queue.
void Remove(Ahead& a, u16 n) {
    a.head = static_cast<u16>((a.head + n) % kAhead);
    a.count = static_cast<u16>(a.count - n);
}

// The mark goes behind the keys queued, where the place kept for it is
// free; else the mark there already stands for this line too.
void Mark(Ahead& a) {
    if (a.count < kAhead) Append(a, kMark);
}

// The prompt drops what it has of the line when it comes to the mark, and
// nothing more is queued until then.
void Drop(Ahead& a) {
    if (a.dropping) return;
    Mark(a);
    a.dropping = true;
}

// The open line goes from here to its end, and holds the other source's
// keys no longer; the lines after it stay.
void Skip(Ahead& a) {
    if (a.dropping || a.skip[a.from]) return;
    Mark(a);
    a.skip[a.from] = true;
    a.open = false;
    a.length = 0;
}

// Keeps the open line's length as the prompt will edit it, and where its
// first character other than a blank stands; true when a character finds
// it full, which the prompt would have to refuse.
bool Overlong(Ahead& a, u8 c) {
    if (LineEnd(c)) {
        a.length = 0;
    } else if (c == kBackspace || c == kDelete) {
        if (a.length > 0) --a.length;
        if (a.solid > a.length) a.solid = 0;
    } else if (c >= ' ' && c < kDelete) {
        if (a.length == kLine) return true;
        if (c != ' ' && a.solid == 0) a.solid = static_cast<u16>(a.length + 1);
        ++a.length;
    }
    return false;
}

// A key of the open line's source, or of a line that starts with it. A
// line that grows too long is dropped: the prompt would run it cut.
void Queue(Ahead& a, u8 c) {
    bool end = LineEnd(c);
    if (a.skip[a.from]) {
        if (end) a.skip[a.from] = false;
        return;
    }
    if (!a.open) a.solid = 0;
    a.open = !end;
    if (Overlong(a, c)) {
        Skip(a);
    } else if (a.dropping) {
        // Lines after the mark go too, until the prompt has taken it.
        if (end && !Marked(a)) a.dropping = false;
    } else if (Room(a)) {
        Append(a, c);
    } else {
        Drop(a);
    }
}

void LostHere(Ahead& a) {
    if (a.dropping) {
        a.open = true;  // the lost key belongs to the line fed now, or to the next
    } else {
        Skip(a);
    }
}

// True when the open line holds something other than blanks.
bool Solid(const Ahead& a) { return a.solid != 0; }

// A key of the other source than the open line's waits for that line's
// end; a NUL stands for those that do not fit, which are lost.
void Wait(Ahead& a, u8 c) {
    if (a.reading && c != kMark) ++a.bells;
    if (a.waiting < kWait) {
        a.wait[a.waiting++] = c;
    } else {
        a.wait[kWait - 1] = kMark;
    }
}

// The open line has ended, or the other source takes it over: the keys
// that waited are queued, in their order.
void Release(Ahead& a) {
    Source other = a.from == kKeyboard ? kSerial : kKeyboard;
    u16 n = a.waiting;
    a.waiting = 0;
    a.from = other;
    for (u16 i = 0; i < n; ++i) {
        if (a.wait[i] == kMark) {
            LostHere(a);
        } else {
            Queue(a, a.wait[i]);
        }
    }
}

void FeedBreak(Ahead& a) {
    // A Ctrl-C always gets in: what it cannot follow it would drop anyway.
    if (!Room(a)) a.count = 0;
    Append(a, kBreak);
    a.dropping = false;
    a.skip[kKeyboard] = a.skip[kSerial] = false;
    a.open = false;
    a.length = 0;
    a.waiting = 0;  // typed before it, they go with it
}

// How many bytes follow a UTF-8 character's first byte c; 0 for any other.
u8 Follows(u8 c) {
    if (c >= 0xC2 && c < 0xE0) return 1;
    if (c >= 0xE0 && c < 0xF0) return 2;
    return c >= 0xF0 && c < 0xF5 ? 3 : 0;
}

// Keeps the numbers of a CSI sequence; its final character R with two of
// them is a terminal's report of where its cursor stands.
void Field(Escapes& e, u8 c) {
    if (c >= '0' && c <= '9') {
        e.number = static_cast<u16>(e.number < 1000 ? e.number * 10 + (c - '0') : e.number);
    } else if (c == ';') {
        ++e.fields;
        e.number = 0;
    } else if (c == 'R' && e.fields == 1) {
        e.told = e.number;
    }
}

void Open(Escapes& e) {
    e.state = kOpened;
    e.fields = 0;
    e.number = 0;
}

// A printable character inside a sequence, which it belongs to.
void Continue(Escapes& e, u8 c) {
    if (e.state == kAfterEscape && c == '[') {
        Open(e);
    } else if (e.state == kAfterEscape && c == 'O') {
        e.state = kInside;
    } else if (e.state == kOpened && c == '[') {
        e.state = kAfterEscape;  // the Linux console's: one letter follows
    } else if (e.state == kAfterEscape) {
        e.state = kGround;  // the character after ESC
    } else {
        if (e.state == kOpened || e.state == kParameters) Field(e, c);
        if (e.state == kOpened) e.state = kParameters;
        if (c >= 0x40) e.state = kGround;  // the final one
    }
}

}  // namespace

bool Pass(Escapes& e, u8 c) {
    bool within = e.follow > 0 && c >= 0x80 && c < 0xC0;  // a UTF-8 character's
    e.follow = within ? static_cast<u8>(e.follow - 1) : Follows(c);
    if (e.state != kGround) {
        if (c >= 0x20 && c < kDelete) {
            Continue(e, c);
            return false;
        }
        e.state = kGround;
    }
    if (c == kEsc) {
        e.state = kAfterEscape;
        return false;
    }
    if ((c == kCsi || c == kSs3) && !within) {
        Open(e);
        if (c == kSs3) e.state = kInside;
        return false;
    }
    return true;
}

void Feed(Ahead& a, u8 c, Source from) {
    if (c == 0) return;
    u8& ended = a.ended[from];
    bool folded = LineEnd(c) && ended != 0 && c != ended;
    ended = LineEnd(c) && !folded ? c : 0;
    if (folded) return;
    if (c == kPause) {
        a.paused = true;
        return;
    }
    a.paused = false;  // any other key resumes
    if (c == kResume) return;
    if (c == kBreak) {
        FeedBreak(a);
        return;
    }
    if (a.open && from != a.from) {
        if (Solid(a)) {
            Wait(a, c);
            return;
        }
        Release(a);  // a line of blanks alone: this source goes on with it
    }
    a.from = from;
    Queue(a, c);
    if (!a.open) Release(a);
}

void Lost(Ahead& a, Source from) {
    if (a.open && from != a.from) {
        if (Solid(a)) {
            Wait(a, kMark);
            return;
        }
        Release(a);
    }
    a.from = from;
    LostHere(a);
    if (!a.open) Release(a);  // the dropped line holds them no longer
}

int Take(Ahead& a) {
    if (a.count == 0) return kNone;
    u8 c = At(a, 0);
    Remove(a, 1);
    if (c != kMark) return c;
    // Keys that come from here on start a new line, unless one is half fed.
    if (!a.open && !Marked(a)) a.dropping = false;
    return kLost;
}

Hold Check(Ahead& a) {
    for (u16 i = 0; i < a.count; ++i) {
        if (At(a, i) == kBreak) {
            Remove(a, static_cast<u16>(i + 1));
            return kStop;
        }
    }
    return a.paused ? kHeld : kGo;
}

Step Edit(Line& l, int key) {
    if (key == kLost || key == kBreak) {
        l.n = 0;
        return key == kBreak ? kCancel : kDrop;
    }
    if (LineEnd(key)) return kEnter;
    if (key == kBackspace || key == kDelete) {
        if (l.n == 0) return kIgnore;
        --l.n;
        return kRubout;
    }
    if (key < ' ' || key >= kDelete) return kIgnore;
    if (l.n >= kLine) return kRefuse;
    l.text[l.n++] = static_cast<u8>(key);
    return kShow;
}

bool Blank(const Line& l) {
    for (u16 i = 0; i < l.n; ++i) {
        if (l.text[i] != ' ') return false;
    }
    return true;
}

u16 Arguments(const Line& l) {
    u16 i = 0;
    while (i < l.n && l.text[i] == ' ') ++i;
    u16 end = i;
    while (end < l.n && l.text[end] != ' ') ++end;
    const char kName[] = "zek";
    if (end - i != 3) return 0;
    for (u16 k = 0; k < 3; ++k) {
        if ((l.text[i + k] | 0x20) != kName[k]) return 0;
    }
    return end;
}

}  // namespace editor
