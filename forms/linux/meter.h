// The Linux side of the progress line (serve/progress): the clock, the
// terminal and ZEK_PROGRESS.
#pragma once

namespace meter {

// ZEK_PROGRESS=0 shows no progress, =1 shows it even when standard error is
// not a terminal, as whole lines; otherwise it shows on a terminal alone.
void Init();

// From a signal handler: standard error is not waited for from now on.
void AtOnce();

}  // namespace meter
