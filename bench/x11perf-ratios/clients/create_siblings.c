/* Creating and mapping windows among many siblings: N children of 8 x 8 pixels are created and
 * mapped in one parent on a grid of 10-pixel cells (as x11perf lays out its subwindows), then N
 * more are timed in the free cells; the figure is the microseconds per timed window, the cost
 * of one more window where N are already there.
 *   create_siblings <N> [seconds]      (DISPLAY names the server)
 * Prints the microseconds per window. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <xcb/xcb.h>

enum { kColumns = 120, kRows = 96 };

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void sync_with(xcb_connection_t* c)
{
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
}

static xcb_window_t make_window(xcb_connection_t* c, xcb_window_t parent, int x, int y, int w, int h)
{
    xcb_window_t id = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, parent, (int16_t)x, (int16_t)y, (uint16_t)w, (uint16_t)h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, NULL);
    return id;
}

int main(int argc, char** argv)
{
    const int siblings = argc > 1 ? atoi(argv[1]) : 100;
    const double seconds = argc > 2 ? atof(argv[2]) : 2.0;
    if (siblings < 1 || 2 * siblings > kColumns * kRows) {
        fprintf(stderr, "create_siblings: N must be 1 to %d\n", kColumns * kRows / 2);
        return 2;
    }
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "create_siblings: cannot connect to the server\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    double spent = 0;
    long long timed = 0;
    while (spent < seconds) {
        xcb_window_t parent = make_window(c, screen->root, 0, 0, kColumns * 10, kRows * 10);
        xcb_map_window(c, parent);
        for (int i = 0; i < siblings; ++i)
            xcb_map_window(c, make_window(c, parent, (i % kColumns) * 10, (i / kColumns) * 10, 8, 8));
        sync_with(c);
        const double start = now();
        for (int i = siblings; i < 2 * siblings; ++i)
            xcb_map_window(c, make_window(c, parent, (i % kColumns) * 10, (i / kColumns) * 10, 8, 8));
        sync_with(c);
        spent += now() - start;
        timed += siblings;
        xcb_destroy_window(c, parent);
        sync_with(c);
    }
    printf("%.3f us/window\n", spent * 1e6 / (double)timed);
    xcb_disconnect(c);
    return 0;
}
