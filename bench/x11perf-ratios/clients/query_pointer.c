/* QueryPointer round trips, one at a time, as x11perf's QueryPointer row makes them. Beside
 * that row it tells the server's cost from the client library's:
 *   query_pointer raw [seconds]   the 8-byte request written straight to the connection and
 *                                 the 32-byte reply read back with blocking calls, as the
 *                                 ping-pong limit's client does: the server is the bound
 *   query_pointer xcb [seconds]   one xcb_query_pointer call and its reply a round trip
 * (DISPLAY names the server). Prints the microseconds per round trip. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void fail(const char* what)
{
    fprintf(stderr, "query_pointer: %s\n", what);
    exit(1);
}

/* Past libxcb from here on: its sequence numbers no longer match, and only the socket is used. */
static double trips_raw(xcb_connection_t* c, xcb_window_t root, double seconds, unsigned long long* trips)
{
    const int fd = xcb_get_file_descriptor(c);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        fail("cannot make the connection block");
    const int little = 1;
    const int lsb = *(const unsigned char*)&little == 1;
    unsigned char request[8] = {38, 0, lsb ? 2 : 0, lsb ? 0 : 2}; /* QueryPointer, two units */
    memcpy(request + 4, &root, 4);
    unsigned char reply[32];
    const double start = now();
    double elapsed = 0;
    while (elapsed < seconds) {
        for (int i = 0; i < 100; ++i) {
            if (write(fd, request, sizeof request) != (ssize_t)sizeof request)
                fail("write failed");
            size_t got = 0;
            while (got < sizeof reply) {
                const ssize_t n = read(fd, reply + got, sizeof reply - got);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    fail("read failed");
                got += (size_t)n;
            }
            if (reply[0] != 1)
                fail("an error or event in place of the reply");
        }
        *trips += 100;
        elapsed = now() - start;
    }
    return elapsed;
}

static double trips_xcb(xcb_connection_t* c, xcb_window_t root, double seconds, unsigned long long* trips)
{
    const double start = now();
    double elapsed = 0;
    while (elapsed < seconds) {
        for (int i = 0; i < 100; ++i) {
            xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), NULL);
            if (reply == NULL)
                fail("no reply to QueryPointer");
            free(reply);
        }
        *trips += 100;
        elapsed = now() - start;
    }
    return elapsed;
}

int main(int argc, char** argv)
{
    const int raw = argc > 1 && strcmp(argv[1], "raw") == 0;
    if (argc < 2 || (!raw && strcmp(argv[1], "xcb") != 0)) {
        fprintf(stderr, "usage: query_pointer raw|xcb [seconds]\n");
        return 2;
    }
    const double seconds = argc > 2 && atof(argv[2]) > 0 ? atof(argv[2]) : 2.0;
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c))
        fail("cannot connect (DISPLAY)");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
    unsigned long long trips = 0;
    const double elapsed = raw ? trips_raw(c, root, seconds, &trips) : trips_xcb(c, root, seconds, &trips);
    printf("%.2f us/trip\n", elapsed * 1e6 / (double)trips);
    xcb_disconnect(c);
    return 0;
}
