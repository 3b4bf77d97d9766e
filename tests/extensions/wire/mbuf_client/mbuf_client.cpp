// An Xlib client that goes through libXext's Multi-Buffering calls on a 200 x 100 window and
// prints one line for each thing it saw; the wire test compares the lines. Ends with status 2
// when the display or the extension is missing, else 0.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/multibuf.h>

#include <cstdio>

namespace {

// Holds the latest error alone; main sets it back to 0 before the call whose error it wants to see
// by itself.
int lastError = 0;
unsigned long lastErrorValue = 0;

// Takes the place of Xlib's default handler, which would end the program at the first error; this
// client provokes errors and has to go on after them.
int RecordError(Display*, XErrorEvent* event)
{
    lastError = event->error_code;
    lastErrorValue = event->resourceid;
    return 0;
}

unsigned long PixelAt(Display* display, Drawable drawable, int x, int y)
{
    XImage* image = XGetImage(display, drawable, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return ~0ul;
    // The mask leaves 24 bits, so the ~0ul returned for a failed XGetImage can't be mistaken for a
    // pixel.
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

void Fill(Display* display, Drawable drawable, GC gc, unsigned long pixel)
{
    XSetForeground(display, gc, pixel);
    XFillRectangle(display, drawable, gc, 0, 0, 200, 100);
}

}  // namespace

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 2;
    XSetErrorHandler(RecordError);
    int eventBase = 0;
    int errorBase = 0;
    if (!XmbufQueryExtension(display, &eventBase, &errorBase))
        return 2;
    int major = 0;
    int minor = 0;
    if (XmbufGetVersion(display, &major, &minor))
        std::printf("version %d.%d\n", major, minor);

    const Window root = DefaultRootWindow(display);
    const Window window = XCreateSimpleWindow(display, root, 10, 10, 200, 100, 0, 0, 0xFFFFFF);
    XMapWindow(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    Multibuffer buffers[3] = {};
    std::printf("made %d\n", XmbufCreateBuffers(display, window, 3, MultibufferUpdateActionCopied,
                                                MultibufferUpdateHintFrequent, buffers));
    XmbufWindowAttributes attributes{};
    if (XmbufGetWindowAttributes(display, window, &attributes)) {
        // The count is tested before buffers[2] is read, so a shorter array is never read past its
        // end.
        std::printf("displayed %d action %d hint %d mode %d buffers %d same %d\n", attributes.displayed_index,
                    attributes.update_action, attributes.update_hint, attributes.window_mode, attributes.nbuffers,
                    attributes.nbuffers == 3 && attributes.buffers[2] == buffers[2] ? 1 : 0);
        XFree(attributes.buffers);
    }
    XmbufBufferAttributes buffer{};
    if (XmbufGetBufferAttributes(display, buffers[2], &buffer))
        std::printf("buffer window %d index %d side %d\n", buffer.window == window ? 1 : 0, buffer.buffer_index,
                    buffer.side);

    Fill(display, buffers[0], gc, 0xFF0000);
    Fill(display, buffers[2], gc, 0x0000FF);
    // Buffer 0 is on display, so its red shows in the window while the blue of buffer 2 stays off
    // screen.
    std::printf("window %06lx\n", PixelAt(display, window, 150, 50));
    // With the copied action, buffer 0 takes over what is now shown, so the window and the old
    // buffer both read 0000ff.
    XmbufDisplayBuffers(display, 1, &buffers[2], 0, 0);
    std::printf("shown %06lx old %06lx\n", PixelAt(display, window, 150, 50), PixelAt(display, buffers[0], 150, 50));
    // Width and height 0 reach to the buffer's edges, and the paint is the window's white
    // background.
    XmbufClearBufferArea(display, buffers[0], 0, 0, 0, 0, False);
    std::printf("cleared %06lx\n", PixelAt(display, buffers[0], 150, 50));

    int monoCount = 0;
    int stereoCount = 0;
    XmbufBufferInfo* mono = nullptr;
    XmbufBufferInfo* stereo = nullptr;
    if (XmbufGetScreenInfo(display, window, &monoCount, &mono, &stereoCount, &stereo)) {
        std::printf("mono %d stereo %d\n", monoCount, stereoCount);
        for (int i = 0; i < monoCount; ++i)
            std::printf("visual %lu max %d depth %d\n", mono[i].visualid, mono[i].max_buffers, mono[i].depth);
        XFree(mono);
        XFree(stereo);
    }

    // Both ids belong to one window, which a single display request may not name twice; the error
    // carries the second id.
    Multibuffer twice[2] = {buffers[0], buffers[1]};
    XmbufDisplayBuffers(display, 2, twice, 0, 0);
    // The display request has no reply, so without this round trip its error might not have
    // arrived before the line is printed.
    XSync(display, False);
    std::printf("twice error %d value %d\n", lastError, lastErrorValue == buffers[1] ? 1 : 0);
    XmbufDestroyBuffers(display, window);
    lastError = 0;
    XmbufGetBufferAttributes(display, buffers[0], &buffer);
    XSync(display, False);
    // Printed relative to the extension's first error: 0 means the unknown-buffer error, and a
    // call without an error would give minus errorBase.
    std::printf("gone error %d\n", lastError - errorBase);
    XFreeGC(display, gc);
    XCloseDisplay(display);
    return 0;
}
