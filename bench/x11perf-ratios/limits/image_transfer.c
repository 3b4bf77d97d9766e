/* The limits of PutImage and GetImage of 500 x 500 pixels of 32 bits: the image's bytes over
 * the loopback between two processes and copied by rows once into (or out of) a surface as
 * wide as the screen, as the least a server does with them.
 *   image_transfer put|get [seconds]
 * Prints the images per second. */
#include "loopback.h"

#include <string.h>
#include <sys/wait.h>

enum { kSide = 500, kRowBytes = 4 * kSide, kImageBytes = kRowBytes * kSide, kSurfaceStride = 4 * 1280 };

static unsigned char image[kImageBytes];
static unsigned char surface[kSurfaceStride * kSide];

int main(int argc, char** argv)
{
    const int put = argc > 1 && strcmp(argv[1], "get") != 0;
    const double seconds = limit_seconds(argc - 1, argv + 1);
    int fds[2];
    limit_loopback_pair(fds);
    pid_t peer = fork();
    if (peer < 0)
        limit_fail("fork");
    /* The peer plays the client: it sends images (put) or asks for them and reads them (get). */
    if (peer == 0) {
        close(fds[1]);
        unsigned char ask[4] = {0};
        memset(image, 0x5A, sizeof image);
        for (;;) {
            if (put) {
                limit_write_all(fds[0], image, sizeof image);
                if (read(fds[0], ask, 4) != 4)
                    _exit(0);
            } else {
                limit_write_all(fds[0], ask, 4);
                ssize_t n = read(fds[0], image, 1);
                if (n <= 0)
                    _exit(0);
                limit_read_all(fds[0], image + 1, sizeof image - 1);
            }
        }
    }
    close(fds[0]);
    unsigned char ack[4] = {0};
    unsigned long long images = 0;
    const double start = limit_now();
    double now = start;
    while (now - start < seconds) {
        if (put) {
            limit_read_all(fds[1], image, sizeof image);
            for (int y = 0; y < kSide; ++y)
                memcpy(surface + (size_t)y * kSurfaceStride, image + (size_t)y * kRowBytes, kRowBytes);
            limit_write_all(fds[1], ack, 4);
        } else {
            limit_read_all(fds[1], ack, 4);
            for (int y = 0; y < kSide; ++y)
                memcpy(image + (size_t)y * kRowBytes, surface + (size_t)y * kSurfaceStride, kRowBytes);
            limit_write_all(fds[1], image, sizeof image);
        }
        ++images;
        now = limit_now();
    }
    close(fds[1]);
    waitpid(peer, NULL, 0);
    printf("%.0f images/s\n", (double)images / (now - start));
    return 0;
}
