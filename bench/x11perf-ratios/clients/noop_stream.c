/* NoOperation requests sent to the server as fast as one client can send them, ended by a
 * round trip that comes back once the server has read them all. Beside x11perf's NoOperation
 * row it tells the server's cost from the client library's:
 *   noop_stream raw [seconds]   16 KiB batches written straight to the connection, as the
 *                               loopback sink's sender writes them: the server is the bound
 *   noop_stream xcb [seconds]   one xcb_no_operation call a request: libxcb's own cost counts
 * (DISPLAY names the server). Prints the NoOperations per second. */
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

enum { kBatch = 16384 };

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void fail(const char* what)
{
    fprintf(stderr, "noop_stream: %s\n", what);
    exit(1);
}

/* The connection's socket does not block: a full socket is waited for. */
static void write_all(int fd, const unsigned char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            struct pollfd writable = {fd, POLLOUT, 0};
            poll(&writable, 1, -1);
            continue;
        }
        if (n <= 0)
            fail("write failed");
        bytes += n;
        count -= (size_t)n;
    }
}

static void read_all(int fd, unsigned char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t n = read(fd, bytes, count);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            struct pollfd readable = {fd, POLLIN, 0};
            poll(&readable, 1, -1);
            continue;
        }
        if (n <= 0)
            fail("read failed");
        bytes += n;
        count -= (size_t)n;
    }
}

/* Past libxcb from here on: its sequence numbers no longer match, and only the socket is used. */
static double stream_raw(xcb_connection_t* c, double seconds, unsigned long long* sent)
{
    static unsigned char batch[kBatch];
    const int little = 1;
    const int lsb = *(const unsigned char*)&little == 1;
    for (size_t i = 0; i < kBatch; i += 4) {
        batch[i] = 127; /* NoOperation, one unit long in this client's byte order */
        batch[i + (lsb ? 2 : 3)] = 1;
    }
    const int fd = xcb_get_file_descriptor(c);
    const double start = now();
    double elapsed = 0;
    while (elapsed < seconds) {
        write_all(fd, batch, kBatch);
        *sent += kBatch / 4;
        elapsed = now() - start;
    }
    const unsigned char focus[4] = {43, 0, lsb ? 1 : 0, lsb ? 0 : 1}; /* GetInputFocus */
    write_all(fd, focus, sizeof focus);
    unsigned char reply[32];
    read_all(fd, reply, sizeof reply);
    if (reply[0] != 1)
        fail("no reply to GetInputFocus");
    return now() - start;
}

static double stream_xcb(xcb_connection_t* c, double seconds, unsigned long long* sent)
{
    const double start = now();
    double elapsed = 0;
    while (elapsed < seconds) {
        for (int i = 0; i < kBatch / 4; ++i)
            xcb_no_operation(c);
        *sent += kBatch / 4;
        elapsed = now() - start;
    }
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
    return now() - start;
}

int main(int argc, char** argv)
{
    const int raw = argc > 1 && strcmp(argv[1], "raw") == 0;
    if (argc < 2 || (!raw && strcmp(argv[1], "xcb") != 0)) {
        fprintf(stderr, "usage: noop_stream raw|xcb [seconds]\n");
        return 2;
    }
    const double seconds = argc > 2 && atof(argv[2]) > 0 ? atof(argv[2]) : 2.0;
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c))
        fail("cannot connect (DISPLAY)");
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
    unsigned long long sent = 0;
    const double elapsed = raw ? stream_raw(c, seconds, &sent) : stream_xcb(c, seconds, &sent);
    printf("%.0f NoOperations/s\n", (double)sent / elapsed);
    xcb_disconnect(c);
    return 0;
}
