// The program's entry: the modules start in the order of their imports, each
// once, and the main line runs last.
#include "cmdline/args.h"
#include "cmdline/config.h"
#include "disk/bdrvs.h"
#include "driver/start.h"
#include "driver/zek.h"
#include "numbers/lc.h"
#include "platform/console/console.h"
#include "platform/platform.h"

extern "C" [[noreturn]] void ZekStart() {
    console::Init();
    lc::Init();
    args::Init();
    config::Init();
    bdrvs::Init();
    zek::Init();
    platform::Stop(0);
}
