// 512 x 512 images at 32 bits through the device layer's PutImage and GetImage (GetImage in the
// handler's strips of 8192 bytes), GetImage 500 x 500 from request to socket, and a 512 x 512
// CopyArea from window to window; beside them what the same bytes cost to pass through a
// loopback socket and memcpy, and memcpy alone; a 100 x 100 PutImage of the root depth's planes (XYPixmap) beside the same image as a ZPixmap.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "server/drawing_requests.h"
#include "server/os/client_io.h"
#include "server/os/memory.h"
#include "server/os/transport.h"
#include "server/screen.h"
#include "tests/gdi/device_generation.h"
#include "windowing/gc.h"
#include "windowing/window.h"

namespace {

// Measures how fast whole images move through the device layer, with plain byte movers of the same
// size as the yardstick. Each device benchmark builds its own generation, draws on or reads from
// the root window, and leaves through SkipWithError before its timed loop when the setup fails.
// The drawing ones take a validated GC from RootGC and call its ops directly, so the loop holds
// little but the transfer. The request benchmark instead goes through the handler, the client's
// output and a socket, with a second thread reading the replies.
constexpr int Side = 512;
// The braces make the product a std::size_t from the first factor on: 512 * 512 * 4 = 1,048,576
// bytes.
constexpr std::size_t ImageBytes = std::size_t{Side} * Side * 4;

// The size has to hold the copy's destination: 600 + 512 = 1112 columns and 400 + 512 = 912 rows
// both fit in 1280 x 1024.
gditest::DeviceOptions LargeDisplay()
{
    gditest::DeviceOptions options;
    options.width = 1280;
    options.height = 1024;
    return options;
}

// Returns null when the GC can't be made, which callers treat like a failed generation. Validation
// happens once here, because the timed loops call gc->ops without validating again. The caller
// frees the GC.
GCRecord* RootGC(WindowNode* root)
{
    int error = 0;
    GCRecord* gc = dixCreateGC(&root->drawable, 0, nullptr, &error);
    if (gc != nullptr)
        ValidateGCFor(&root->drawable, gc);
    return gc;
}

void BM_DevicePutImage512(benchmark::State& state)
{
    gditest::DeviceGeneration generation(LargeDisplay());
    GCRecord* gc = generation.Ok() ? RootGC(generation.Root()) : nullptr;
    if (gc == nullptr) {
        state.SkipWithError("no device");
        return;
    }
    std::vector<std::uint8_t> image(ImageBytes);
    // Byte 0 of each pixel stays zero and the others vary, wrapping at 256: i = 1, 2, 3 give 7,
    // 14, 21, i = 4 gives 0, and i = 37 gives 259 - 256 = 3.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i % 4 == 0 ? 0 : i * 7);
    DrawableHeader* root = &generation.Root()->drawable;
    // Format 2 is ZPixmap, so the rows are packed pixels of 2048 bytes each. The image lands at
    // (10, 10) and ends at column and row 522, inside the screen.
    for (auto _ : state)
        gc->ops->PutImage(root, gc, 24, 10, 10, Side, Side, 0, 2, image.data());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ImageBytes));
    (void)dixFreeGC(gc, 0);
}
BENCHMARK(BM_DevicePutImage512);

// 100 x 100 at the root depth, format 1 (XYPixmap, one bitmap per plane) or 2 (ZPixmap).
void BM_DevicePutImage100(benchmark::State& state)
{
    gditest::DeviceGeneration generation(LargeDisplay());
    GCRecord* gc = generation.Ok() ? RootGC(generation.Root()) : nullptr;
    if (gc == nullptr) {
        state.SkipWithError("no device");
        return;
    }
    const int format = static_cast<int>(state.range(0));
    const int depth = generation.Screen()->rootDepth;
    // A bitmap row of 100 bits is padded to 32-bit units, so it takes 4 * 4 = 16 bytes, and a
    // plane takes 1600. At depth 24 that makes 38,400 bytes, against 40,000 for the ZPixmap.
    const std::size_t bytes = format == 1 ? std::size_t{4} * 4 * 100 * static_cast<std::size_t>(depth)
                                          : std::size_t{100} * 100 * 4;
    std::vector<std::uint8_t> image(bytes);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 13 + 5);
    DrawableHeader* root = &generation.Root()->drawable;
    for (auto _ : state)
        gc->ops->PutImage(root, gc, depth, 10, 10, 100, 100, 0, format, image.data());
    (void)dixFreeGC(gc, 0);
}
BENCHMARK(BM_DevicePutImage100)->Arg(1)->Arg(2)->ArgName("format");

void BM_DeviceGetImage512(benchmark::State& state)
{
    gditest::DeviceGeneration generation(LargeDisplay());
    if (!generation.Ok()) {
        state.SkipWithError("no device");
        return;
    }
    constexpr long long RowBytes = Side * 4;
    // A row is 512 * 4 = 2048 bytes, so a strip of 8192 bytes holds 4 rows and the image takes 128
    // calls.
    const int stripRows = GetImageStripRows(RowBytes, Side);
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(RowBytes * stripRows));
    DrawableHeader* root = &generation.Root()->drawable;
    ScreenRecord* screen = generation.Screen();
    for (auto _ : state) {
        // Every strip overwrites the same buffer. The std::min cuts the last one short when the
        // strip height doesn't divide 512, so no row past the image is requested.
        for (int done = 0; done < Side; done += stripRows)
            screen->GetImage(root, 10, 10 + done, Side, std::min(stripRows, Side - done), 2, 0xFFFFFFFFu,
                             strip.data());
        benchmark::DoNotOptimize(strip.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ImageBytes));
}
BENCHMARK(BM_DeviceGetImage512);

// The same bytes through a loopback TCP connection, then copied once more.
void BM_LoopbackTransferAndCopy512(benchmark::State& state)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the system pick a free port. getsockname writes the chosen one back into
    // address, which the connect below depends on.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        state.SkipWithError("no loopback socket");
        return;
    }
    const int writer = socket(AF_INET, SOCK_STREAM, 0);
    // The connection completes against the listen backlog, so one thread can connect first and
    // accept afterwards.
    if (connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("no connection");
        return;
    }
    const int reader = accept(listener, nullptr, nullptr);
    std::vector<std::uint8_t> sent(ImageBytes, 0x5A), received(ImageBytes), copied(ImageBytes);
    for (auto _ : state) {
        // Writing needs its own thread: a megabyte may exceed what the socket buffers hold, and a
        // single thread blocked in write would never reach the read. Starting and joining the
        // thread count towards the measured time.
        std::thread send([&] {
            for (std::size_t done = 0; done < ImageBytes;) {
                const ssize_t n = write(writer, sent.data() + done, ImageBytes - done);
                if (n <= 0)
                    return;
                done += static_cast<std::size_t>(n);
            }
        });
        // TCP keeps no message boundaries, so a read may return any part of the image; the loop
        // adds the parts up until all ImageBytes have arrived.
        for (std::size_t done = 0; done < ImageBytes;) {
            const ssize_t n = read(reader, received.data() + done, ImageBytes - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        send.join();
        std::memcpy(copied.data(), received.data(), ImageBytes);
        // Keeps the compiler from dropping the copy, whose result nothing else uses.
        benchmark::DoNotOptimize(copied.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ImageBytes));
    close(reader);
    close(writer);
    close(listener);
}
BENCHMARK(BM_LoopbackTransferAndCopy512);

// The server's whole part of x11perf's GetImage 500 x 500: the request handler's strips read
// from the root through the device into the client's output and written over a loopback TCP
// connection to a reader that takes each reply whole before the next request, as Xlib does.
void BM_GetImageRequest500(benchmark::State& state)
{
    gditest::DeviceGeneration generation(LargeDisplay());
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!generation.Ok() || listener < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        state.SkipWithError("no device or no loopback socket");
        return;
    }
    const int reader = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(reader, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("no connection");
        return;
    }
    const int serverEnd = accept(listener, nullptr, nullptr);
    // With a non-blocking socket a full send buffer leaves output pending instead of stalling the
    // server's write; the poll loop below deals with the rest.
    fcntl(serverEnd, F_SETFL, O_NONBLOCK);
    ClientRecord* client = generation.AddClient(1);
    // Zeroed memory means the record starts with no pending output, which the flush loop tests
    // for.
    auto* connection = static_cast<ConnectionRecord*>(xallocZeroed(sizeof(ConnectionRecord)));
    connection->socket = static_cast<SocketHandle>(serverEnd);
    connection->transport = TransportAdoptSocket(serverEnd);
    client->connection = connection;

    constexpr int Side500 = 500;
    // The 32-byte reply header plus 500 * 500 * 4 bytes of pixels, 1,000,032 in all. The reader
    // counts replies by this size alone, so it must match exactly what the handler sends.
    constexpr std::size_t ReplyBytes = 32 + std::size_t{Side500} * Side500 * 4;
    // A GetImage request in wire layout: opcode 73, format 2, and a length of 5 four-byte units,
    // stored low byte first. The drawable goes at byte 4, x, y, width and height at 8 to 15, and
    // the plane mask at 16.
    std::uint8_t request[20] = {73, 2, 5, 0};
    const std::uint32_t root = generation.Root()->drawable.id;
    std::memcpy(request + 4, &root, 4);
    const std::uint16_t fields[4] = {10, 10, Side500, Side500};
    std::memcpy(request + 8, fields, sizeof fields);
    const std::uint32_t allPlanes = 0xFFFFFFFFu;
    std::memcpy(request + 16, &allPlanes, 4);

    // The only value the two threads share while timing runs: the reader raises it after each
    // whole reply, and the timed loop waits on it.
    std::atomic<std::int64_t> repliesRead{0};
    std::thread take([&] {
        std::vector<std::uint8_t> reply(ReplyBytes);
        for (;;) {
            for (std::size_t done = 0; done < ReplyBytes;) {
                const ssize_t n = read(reader, reply.data() + done, ReplyBytes - done);
                if (n <= 0)
                    return;
                done += static_cast<std::size_t>(n);
            }
            repliesRead.fetch_add(1);
        }
    });
    std::int64_t asked = 0;
    for (auto _ : state) {
        // The request is set again for every round; its length is in four-byte units, 5 for the 20
        // bytes.
        client->request = request;
        client->requestLength = 5;
        (void)HandleGetImage(client);
        FlushAllClients();
        // Whatever the first flush could not send is retried each time the socket turns writable,
        // or after a second at the latest. Testing the transport ends the wait if the connection
        // is lost.
        while (connection->output != nullptr && connection->transport != nullptr) {
            pollfd writable{serverEnd, POLLOUT, 0};
            (void)poll(&writable, 1, 1000);
            FlushClientOutput(client, connection, nullptr, 0);
        }
        ++asked;
        // Waiting for the whole reply keeps one request in flight at a time, so each iteration
        // covers the full round.
        while (repliesRead.load() < asked && connection->transport != nullptr)
            std::this_thread::yield();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ReplyBytes));
    // The reader leaves its loop only when read returns 0 or less, so the connection has to be
    // shut before join, which would otherwise wait forever.
    CloseClientSocket(connection);
    client->connection = nullptr;
    close(reader);
    take.join();
    close(listener);
}
// Part of the work is done by the reader thread or spent waiting in poll, which the main thread's
// CPU time would miss.
BENCHMARK(BM_GetImageRequest500)->UseRealTime();

void BM_DeviceCopyAreaWindowToWindow512(benchmark::State& state)
{
    gditest::DeviceGeneration generation(LargeDisplay());
    GCRecord* gc = generation.Ok() ? RootGC(generation.Root()) : nullptr;
    if (gc == nullptr) {
        state.SkipWithError("no device");
        return;
    }
    DrawableHeader* root = &generation.Root()->drawable;
    for (auto _ : state) {
        // Source columns end at 512 and the destination starts at 600, so the areas don't overlap.
        // A region that comes back belongs to the caller and is destroyed in each round, inside
        // the timing.
        RegionRecord* exposed = gc->ops->CopyArea(root, root, gc, 0, 0, Side, Side, 600, 400);
        if (exposed != nullptr)
            generation.Screen()->RgnDestroy(exposed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ImageBytes));
    (void)dixFreeGC(gc, 0);
}
BENCHMARK(BM_DeviceCopyAreaWindowToWindow512);

void BM_Memcpy512(benchmark::State& state)
{
    // Constructing the vectors writes both buffers, so their first page faults fall outside the
    // loop.
    std::vector<std::uint8_t> from(ImageBytes, 0x33), to(ImageBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), ImageBytes);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ImageBytes));
}
BENCHMARK(BM_Memcpy512);

}  // namespace
