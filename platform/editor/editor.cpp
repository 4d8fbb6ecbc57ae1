#include "platform/editor/editor.h"

namespace editor {
namespace {

const u8 kEsc = 0x1B, kCsi = 0x9B, kSs3 = 0x8F;
const u8 kBackspace = 0x08, kDelete = 0x7F;
const u8 kMark = 0x00;  // in the queue: a dropped line; a NUL is never queued

enum EscapeState : u8 { kGround, kAfterEscape, kInside };

bool LineEnd(int c) { return c == '\r' || c == '\n'; }

// While lines are dropped nothing is queued behind their mark but a Ctrl-C,
// which ends the dropping: the mark, until it is taken, is the last key.
// The queue is a ring: its i-th key from the oldest on.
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

// A mark goes behind the keys queued; the prompt drops what it has of the
// line when it comes to the mark, and nothing more is queued until then.
void Drop(Ahead& a) {
    if (a.dropping) return;
    Append(a, kMark);
    a.dropping = true;
}

void FeedBreak(Ahead& a) {
    // A Ctrl-C always gets in: what it cannot follow it would drop anyway.
    if (!Room(a)) a.count = 0;
    Append(a, kBreak);
    a.dropping = false;
    a.open = false;
}

}  // namespace

bool Pass(Escapes& e, u8 c) {
    if (e.state != kGround) {
        if (c >= 0x20 && c < kDelete) {
            if (e.state == kAfterEscape && (c == '[' || c == 'O')) {
                e.state = kInside;
            } else if (e.state == kAfterEscape || c >= 0x40) {
                e.state = kGround;  // the character after ESC, or the final one
            }
            return false;
        }
        e.state = kGround;
    }
    if (c == kEsc) {
        e.state = kAfterEscape;
        return false;
    }
    if (c == kCsi || c == kSs3) {
        e.state = kInside;
        return false;
    }
    return true;
}

void Feed(Ahead& a, u8 c) {
    if (c == 0) return;
    bool folded = c == '\n' && a.after_cr;
    a.after_cr = c == '\r';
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
    bool end = LineEnd(c);
    a.open = !end;
    if (a.dropping) {
        // Lines after the mark go too, until the prompt has taken it.
        if (end && !Marked(a)) a.dropping = false;
    } else if (Room(a)) {
        Append(a, c);
    } else {
        Drop(a);
    }
}

void Lost(Ahead& a) {
    Drop(a);
    a.open = true;  // the lost key belongs to the line fed now, or to the next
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
