/*
 * Holds one argument at a time in shared variables: Reset loads argument 0, and each Next replaces
 * them with the following argument until kind is end.
 */
#include "core/args.h"

#include "core/platform.h"

namespace args {

u16 total;
u16 pos;
Kind kind;
char arg[kArgSize];
u16 length;
bool cut;

namespace {

void Take(u16 n) {
    cut = !platform::ArgText(n, View(arg));
    length = 0;
    while (length < kArgSize && arg[length] != '\0') ++length;
}

}  // namespace

void Reset() {
    total = platform::ArgCount();
    pos = 0;
    kind = none;
    Take(0);
}

void Next() {
    // Stays at the end once there, so pos never wraps.
    if (kind == end || pos >= total) {
        pos = total;
        kind = end;
        arg[0] = '\0';
        length = 0;
        cut = false;
        return;
    }
    ++pos;
    Take(pos);
    // A lone "-" or "/" stays plain; "-b" becomes "b" with length 1, the shift freeing the place
    // for the NUL.
    if (length > 1 && (arg[0] == '-' || arg[0] == '/')) {
        for (u16 i = 1; i < length; ++i) arg[i - 1] = arg[i];
        --length;
        arg[length] = '\0';
        kind = option;
    } else {
        kind = plain;
    }
}

void Init() { Reset(); }

}  // namespace args
