// The program's entry: the modules start in the order of their imports, each
// once, and the main line runs last.
#include "core/args.h"
#include "core/config.h"
#include "core/bdrvs.h"
#include "core/start.h"
#include "core/zek.h"
#include "core/lc.h"
#include "core/console.h"
#include "core/platform.h"

extern "C" [[noreturn]] void ZekStart() {
    console::Init();
    lc::Init();
    args::Init();
    config::Init();
    bdrvs::Init();
    zek::Init();
    platform::Stop(0);
}
