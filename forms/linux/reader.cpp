// One thread of the program's own reads the next window while the core is
// served from this one, one pread at a time for whichever unit began it.
// It holds every signal back: a signal that ends the run comes to the
// program's own thread, which ends the run at once, a read under way or
// not, as without the thread. It is made at the first read begun and lasts
// as long as the program; where none can be had, every window is read when
// it is asked, as before.
#include "forms/linux/reader.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "forms/linux/unit.h"

namespace hostbios {

namespace {

constexpr size_t kStack = size_t{64} << 10;  // a pread wants little

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t asked = PTHREAD_COND_INITIALIZER;
pthread_cond_t came = PTHREAD_COND_INITIALIZER;

struct Job {
    int fd;
    unsigned char* buf;
    size_t bytes;
    off_t at;
    ssize_t got;
    bool busy;  // begun and not yet awaited
    bool done;  // read
};
Job job;
bool running, broken;  // the thread, or a try to make it that failed

void* Work(void* /*unused*/) {
    pthread_mutex_lock(&lock);
    for (;;) {
        while (!job.busy || job.done) pthread_cond_wait(&asked, &lock);
        Job j = job;
        pthread_mutex_unlock(&lock);
        ssize_t got = Retry([&] { return pread(j.fd, j.buf, j.bytes, j.at); });
        pthread_mutex_lock(&lock);
        job.got = got;
        job.done = true;
        pthread_cond_signal(&came);
    }
}

bool Running() {
    if (running || broken) return running;
    broken = true;  // until the thread is there
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, kStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The thread starts with every signal held back, as it stays.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t t;
    running = pthread_create(&t, &attr, Work, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attr);
    broken = !running;
    return running;
}

}  // namespace

bool BeginRead(int fd, unsigned char* buf, size_t bytes, off_t at) {
    if (job.busy || !Running()) return false;
    pthread_mutex_lock(&lock);
    job = Job{fd, buf, bytes, at, 0, true, false};
    pthread_cond_signal(&asked);
    pthread_mutex_unlock(&lock);
    return true;
}

ssize_t AwaitRead() {
    pthread_mutex_lock(&lock);
    while (!job.done) pthread_cond_wait(&came, &lock);
    ssize_t got = job.got;
    job.busy = job.done = false;
    pthread_mutex_unlock(&lock);
    return got;
}

}  // namespace hostbios
