// The main module: checks the drive number and runs the one action that
// the command line asks for.
#pragma once

namespace zek {

// The main line; runs once, after every other module has started.
void Init();

}  // namespace zek
