// The emulated BIOS of the Linux build: the INT 13h fixed-disk extensions
// over the images and block devices named by ZEK_DISK1 to ZEK_DISK8, which
// stand for units 80h to 87h. platform::DiskService is its entry.
#pragma once

namespace hostbios {

// Detaches every unit, so that the next call attaches them afresh from the
// environment. Lets tests start each case on a new machine.
void Reset();

// Sets what to call before a line goes to standard error and before each
// read of the medium, so that buffered standard output comes first (flush),
// and before each sector written to a fast medium, so that output waits for
// none long (flushIfOld, which sends output made a while ago and says
// whether output still waits).
void SetFlush(void (*flush)(), bool (*flushIfOld)());

// Whether this run has read sectors and written none: a read, whose output
// is its only result.
bool OnlyReads();

// Another program wants an image that we hold: called from the handler of
// the kernel's SIGIO.
void LeaseWanted();

// One line on standard error: "zek: what: why".
void Say(const char* what, const char* why);

// Before a wait of unknown length: no image stays held for writing, so that
// no other program that opens one waits for us. The next write takes it back.
void LetGo();

// Makes every sector written so far durable on its device, before the
// program ends; a device that refuses is named on standard error. Safe to
// call from a signal handler, which says so: standard error is then not
// waited for.
void Finish(bool fromSignal);

}  // namespace hostbios
