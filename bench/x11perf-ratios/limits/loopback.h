/* A connected pair of TCP sockets over the loopback interface, and a clock, for the limit
 * programs: each measures what the machine itself does with the bytes an X request or reply
 * carries, so that the server's figures can be put beside them. */
#ifndef OVX_BENCH_LOOPBACK_H
#define OVX_BENCH_LOOPBACK_H

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static inline double limit_now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static inline void limit_fail(const char* what)
{
    perror(what);
    exit(1);
}

/* fds[0] and fds[1] are the two ends; Nagle is off on both, as X connections have it. */
static inline void limit_loopback_pair(int fds[2])
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0)
        limit_fail("socket");
    struct sockaddr_in address = {0};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 1) != 0)
        limit_fail("bind");
    socklen_t length = sizeof address;
    if (getsockname(listener, (struct sockaddr*)&address, &length) != 0)
        limit_fail("getsockname");
    fds[0] = socket(AF_INET, SOCK_STREAM, 0);
    if (fds[0] < 0 || connect(fds[0], (struct sockaddr*)&address, sizeof address) != 0)
        limit_fail("connect");
    fds[1] = accept(listener, NULL, NULL);
    if (fds[1] < 0)
        limit_fail("accept");
    close(listener);
    int one = 1;
    setsockopt(fds[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fds[1], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

static inline void limit_write_all(int fd, const unsigned char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n <= 0)
            limit_fail("write");
        bytes += n;
        count -= (size_t)n;
    }
}

static inline void limit_read_all(int fd, unsigned char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t n = read(fd, bytes, count);
        if (n <= 0)
            limit_fail("read");
        bytes += n;
        count -= (size_t)n;
    }
}

/* The seconds each measurement runs, from the first argument (default 2). */
static inline double limit_seconds(int argc, char** argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 2.0;
    return seconds > 0 ? seconds : 2.0;
}

#endif
