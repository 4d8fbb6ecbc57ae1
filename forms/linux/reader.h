// The one read that goes on while the core is served from a read-ahead
// window (reader.cpp): a pread by a thread of the program's own.
#pragma once
#include <sys/types.h>

#include <cstddef>

namespace hostbios {

// Begins pread(fd, buf, bytes, at); FALSE when a read is under way already
// or no thread can be had for it.
bool BeginRead(int fd, unsigned char* buf, size_t bytes, off_t at);

// Waits for the read begun, and gives what pread gave.
ssize_t AwaitRead();

}  // namespace hostbios
