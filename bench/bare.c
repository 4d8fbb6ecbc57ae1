/* The least work the machine can do for what build/zek does on an image
 * file, one sector at a time: "read" maps the file and copies each sector
 * out of the mapping; "write" is a bare loop of 512-byte pwrites; "stream"
 * reads a block device 1 MiB a pread with O_DIRECT, as build/zek's window
 * does, and copies each sector out.
 *   bare read|write|stream IMAGE-OR-DEVICE */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    int write = strcmp(argv[1], "write") == 0;
    int stream = strcmp(argv[1], "stream") == 0;
    int fd = open(argv[2], write ? O_RDWR : stream ? O_RDONLY | O_DIRECT : O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) < 0) return 1;
    size_t sectors = (size_t)st.st_size / 512;
    unsigned char sector[512];
    memset(sector, 0x5A, sizeof sector);
    unsigned sum = 0;
    if (write) {
        for (size_t s = 0; s < sectors; ++s) {
            if (pwrite(fd, sector, 512, (off_t)(s * 512)) != 512) return 1;
        }
    } else if (stream) {
        void* window = NULL;
        if (posix_memalign(&window, 4096, 1 << 20) != 0) return 1;
        const unsigned char* w = window;
        ssize_t got;
        for (off_t at = 0; (got = pread(fd, window, 1 << 20, at)) > 0; at += got) {
            for (ssize_t s = 0; s + 512 <= got; s += 512) {
                memcpy(sector, w + s, 512);
                sum += sector[(s / 512) % 512];
            }
        }
        if (got < 0) return 1;
    } else {
        const unsigned char* m = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED) return 1;
        for (size_t s = 0; s < sectors; ++s) {
            memcpy(sector, m + s * 512, 512);
            sum += sector[s % 512];
        }
    }
    printf("%u\n", sum);  /* the copies are used, so they are made */
    return 0;
}
