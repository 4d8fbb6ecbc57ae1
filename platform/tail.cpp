#include "platform/tail.h"

namespace platform {
namespace {

const u8 kBlank = 0x20;
const u8 kQuote = 0x22;
const u8 kEnd = 0x0D;  // DOS ends the command tail with CR

}  // namespace

u16 SplitTail(CBytes tail, u16 want, Text t, u16& len, bool& cut) {
    u16 size = tail.n > 127 ? 127 : tail.n;
    u16 count = 0;
    u16 i = 0;
    len = 0;
    cut = false;
    for (;;) {
        while (i < size && tail[i] == kBlank) ++i;
        if (i >= size || tail[i] == kEnd) return count;
        ++count;
        bool quoted = false;
        while (i < size && tail[i] != kEnd) {
            u8 c = tail[i];
            if (c == kQuote) {
                ++i;
                if (quoted) break;  // the closing quote ends the argument
                quoted = true;
                continue;
            }
            if (c == kBlank && !quoted) break;
            if (count == want) {
                if (len < t.n) {
                    t[len++] = static_cast<char>(c);
                } else {
                    cut = true;
                }
            }
            ++i;
        }
    }
}

u16 CountArgs(CBytes tail) {
    Text none = {nullptr, 0};
    u16 len;
    bool cut;
    return SplitTail(tail, 0, none, len, cut);
}

}  // namespace platform
