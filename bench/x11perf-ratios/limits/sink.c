/* The NoOperation stream's limit: 4-byte units written in the 16 KiB batches a client's
 * library sends, read by a sink that looks at each unit's length field as a server must.
 * Prints the units per second. */
#include "loopback.h"

#include <pthread.h>
#include <string.h>

enum { kBatch = 16384 };

static volatile int stop_sending;

static void* send_units(void* argument)
{
    int fd = *(int*)argument;
    static unsigned char batch[kBatch];
    for (size_t i = 0; i < kBatch; i += 4) {
        batch[i] = 127; /* NoOperation */
        batch[i + 2] = 1; /* one unit long, in the server's byte order */
    }
    while (!stop_sending)
        limit_write_all(fd, batch, kBatch);
    shutdown(fd, SHUT_WR);
    return NULL;
}

int main(int argc, char** argv)
{
    const double seconds = limit_seconds(argc, argv);
    int fds[2];
    limit_loopback_pair(fds);
    pthread_t sender;
    if (pthread_create(&sender, NULL, send_units, &fds[0]) != 0)
        limit_fail("pthread_create");
    static unsigned char buffer[65536];
    unsigned long long units = 0, checked = 0;
    const double start = limit_now();
    double now = start;
    size_t carried = 0;
    while (now - start < seconds) {
        ssize_t n = read(fds[1], buffer + carried, sizeof buffer - carried);
        if (n <= 0)
            limit_fail("read");
        size_t have = carried + (size_t)n, at = 0;
        while (at + 4 <= have) {
            unsigned length = buffer[at + 2] | (unsigned)buffer[at + 3] << 8;
            checked += length;
            at += 4 * (length ? length : 1);
            ++units;
        }
        carried = have - at;
        memmove(buffer, buffer + at, carried);
        now = limit_now();
    }
    stop_sending = 1;
    /* Drain until the sender sees the flag and closes its side. */
    while (read(fds[1], buffer, sizeof buffer) > 0) {
    }
    pthread_join(sender, NULL);
    printf("%.0f units/s%s\n", (double)units / (now - start), checked == units ? "" : " (length check differs)");
    return 0;
}
