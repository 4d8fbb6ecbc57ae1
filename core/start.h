// The program's entry, which each form calls once its platform is ready;
// it ends through platform::Stop and never returns.
#pragma once

extern "C" [[noreturn]] void ZekStart();
