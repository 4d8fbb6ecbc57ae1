#include "base/tail.h"

namespace platform {
namespace {

const u8 kBlank = 0x20;
const u8 kQuote = 0x22;
const u8 kEnd = 0x0D;  // DOS ends the command tail with CR

// Walks one argument from tail[i] on, up to a blank outside quotes, past
// its closing quote, or to the tail's end; gives where it stopped. Its
// characters go to t, as far as they fit, when it is the one wanted.
u16 Walk(CBytes tail, u16 i, bool wanted, Text t, u16& len, bool& cut) {
    bool quoted = false;
    while (i < tail.n && tail[i] != kEnd) {
        u8 c = tail[i];
        if (c == kQuote) {
            ++i;
            if (quoted) break;  // the closing quote ends the argument
            quoted = true;
            continue;
        }
        if (c == kBlank && !quoted) break;
        if (wanted) {
            if (len < t.n) {
                t[len++] = static_cast<char>(c);
            } else {
                cut = true;
            }
        }
        ++i;
    }
    return i;
}

}  // namespace

u16 SplitTail(CBytes tail, u16 want, Text t, u16& len, bool& cut) {
    CBytes walked = {tail.p, tail.n > 127 ? u16{127} : tail.n};
    u16 count = 0;
    u16 i = 0;
    len = 0;
    cut = false;
    for (;;) {
        while (i < walked.n && walked[i] == kBlank) ++i;
        if (i >= walked.n || walked[i] == kEnd) return count;
        ++count;
        i = Walk(walked, i, count == want, t, len, cut);
    }
}
u16 CountArgs(CBytes tail) {
    Text none = {nullptr, 0};
    u16 len;
    bool cut;
    return SplitTail(tail, 0, none, len, cut);
}

}  // namespace platform
