/*
 * Keeps one table of drives for units 80h to 87h, filled through the form at the first call that
 * needs it, and hands registers and ranges over it to int13. Init must come before Attach, Serve
 * or Range, which use form without a check.
 */
#include "serve/units.h"

namespace units {

namespace {

const Form* form;
int13::Drive* served[int13::kUnits];  // as the server finds them
bool attached;

}  // namespace

void Init(const Form& f) {
    form = &f;
    Afresh();
}

void Put(int index, int13::Drive* d) { served[index] = d; }

void Afresh() {
    for (int13::Drive*& d : served) d = nullptr;
    attached = false;
}

void Attach() {
    if (attached) return;
    // Set before the form looks for its media, so that a call coming back here from attach returns
    // at once instead of attaching again.
    attached = true;
    form->attach();
}

void Serve(platform::Regs& r) {
    Attach();
    if (form->moving != nullptr && int13::Transfers(r)) form->moving();
    int13::Serve(r, served);
}

void Range(u8 unit, u32 first, u32 count) {
    Attach();
    int13::Range(served, unit, first, count);
}

void Flush() {
    if (form == nullptr || form->flush == nullptr) return;
    for (int i = 0; i < int13::kUnits; ++i) {
        if (served[i] != nullptr) form->flush(i, served[i]->medium.self);
    }
}

}  // namespace units
