/* The least work the machine can do for what build/zek does on an image
 * file, one sector at a time: "read" maps the file and copies each sector
 * out of the mapping; "write" is a bare loop of 512-byte pwrites.
 *   bare read|write IMAGE */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    int write = strcmp(argv[1], "write") == 0;
    int fd = open(argv[2], write ? O_RDWR : O_RDONLY);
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
