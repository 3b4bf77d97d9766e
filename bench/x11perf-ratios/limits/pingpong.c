/* The QueryPointer round trip's limit: an 8-byte request answered by a 32-byte reply over the
 * loopback, one at a time, between two processes. Prints the microseconds per round trip. */
#include "loopback.h"

#include <signal.h>
#include <sys/wait.h>

int main(int argc, char** argv)
{
    const double seconds = limit_seconds(argc, argv);
    int fds[2];
    limit_loopback_pair(fds);
    pid_t answerer = fork();
    if (answerer < 0)
        limit_fail("fork");
    if (answerer == 0) {
        close(fds[0]);
        unsigned char request[8], reply[32] = {1};
        for (;;) {
            ssize_t n = read(fds[1], request, sizeof request);
            if (n <= 0)
                _exit(0);
            if (n < (ssize_t)sizeof request)
                limit_read_all(fds[1], request + n, sizeof request - (size_t)n);
            limit_write_all(fds[1], reply, sizeof reply);
        }
    }
    close(fds[1]);
    unsigned char request[8] = {38, 0, 2, 0}, reply[32];
    unsigned long long trips = 0;
    const double start = limit_now();
    double now = start;
    while (now - start < seconds) {
        for (int i = 0; i < 100; ++i) {
            limit_write_all(fds[0], request, sizeof request);
            limit_read_all(fds[0], reply, sizeof reply);
        }
        trips += 100;
        now = limit_now();
    }
    close(fds[0]);
    waitpid(answerer, NULL, 0);
    printf("%.2f us/trip\n", (now - start) * 1e6 / (double)trips);
    return 0;
}
