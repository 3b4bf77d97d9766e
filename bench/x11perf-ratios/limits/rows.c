/* The limits of CopyArea and PolyFillRectangle of 500 x 500 pixels of 32 bits within a surface
 * as wide as the screen: memmove by rows (an overlapping move, as a scroll is) and memset by
 * rows.
 *   rows copy|fill [seconds]
 * Prints the pixels per second. */
#include "loopback.h"

#include <string.h>

enum { kSide = 500, kRowBytes = 4 * kSide, kStride = 4 * 1280, kRows = 1024 };

static unsigned char surface[(size_t)kStride * kRows];

int main(int argc, char** argv)
{
    const int copy = argc > 1 && strcmp(argv[1], "fill") != 0;
    const double seconds = limit_seconds(argc - 1, argv + 1);
    unsigned long long areas = 0;
    int value = 0x5A;
    const double start = limit_now();
    double now = start;
    while (now - start < seconds) {
        for (int i = 0; i < 16; ++i) {
            if (copy) {
                /* 500 x 500 moved by (3, 2): rows from the bottom, as the overlap needs. */
                for (int y = kSide - 1; y >= 0; --y)
                    memmove(surface + (size_t)(y + 2) * kStride + 12, surface + (size_t)y * kStride, kRowBytes);
            } else {
                for (int y = 0; y < kSide; ++y)
                    memset(surface + (size_t)y * kStride, value, kRowBytes);
                value ^= 0x01;
            }
        }
        areas += 16;
        now = limit_now();
    }
    printf("%.0f pixels/s (%u)\n", (double)areas * kSide * kSide / (now - start), surface[(size_t)kStride * 7 + 5]);
    return 0;
}
