// 512 x 512 images at 32 bits through the device layer's PutImage and GetImage (GetImage in the
// handler's strips of 8192 bytes), and a 512 x 512 CopyArea from window to window; beside them
// what the same bytes cost to pass through a loopback socket and memcpy, and memcpy alone; a
// 100 x 100 PutImage of the root depth's planes (XYPixmap) beside the same image as a ZPixmap.

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "server/drawing_requests.h"
#include "server/screen.h"
#include "tests/gdi/device_generation.h"
#include "windowing/gc.h"
#include "windowing/window.h"

namespace {

constexpr int Side = 512;
constexpr std::size_t ImageBytes = std::size_t{Side} * Side * 4;

gditest::DeviceOptions LargeDisplay()
{
    gditest::DeviceOptions options;
    options.width = 1280;
    options.height = 1024;
    return options;
}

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
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i % 4 == 0 ? 0 : i * 7);
    DrawableHeader* root = &generation.Root()->drawable;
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
    const int stripRows = GetImageStripRows(RowBytes, Side);
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(RowBytes * stripRows));
    DrawableHeader* root = &generation.Root()->drawable;
    ScreenRecord* screen = generation.Screen();
    for (auto _ : state) {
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
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        state.SkipWithError("no loopback socket");
        return;
    }
    const int writer = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("no connection");
        return;
    }
    const int reader = accept(listener, nullptr, nullptr);
    std::vector<std::uint8_t> sent(ImageBytes, 0x5A), received(ImageBytes), copied(ImageBytes);
    for (auto _ : state) {
        std::thread send([&] {
            for (std::size_t done = 0; done < ImageBytes;) {
                const ssize_t n = write(writer, sent.data() + done, ImageBytes - done);
                if (n <= 0)
                    return;
                done += static_cast<std::size_t>(n);
            }
        });
        for (std::size_t done = 0; done < ImageBytes;) {
            const ssize_t n = read(reader, received.data() + done, ImageBytes - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        send.join();
        std::memcpy(copied.data(), received.data(), ImageBytes);
        benchmark::DoNotOptimize(copied.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ImageBytes));
    close(reader);
    close(writer);
    close(listener);
}
BENCHMARK(BM_LoopbackTransferAndCopy512);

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
    std::vector<std::uint8_t> from(ImageBytes, 0x33), to(ImageBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), ImageBytes);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ImageBytes));
}
BENCHMARK(BM_Memcpy512);

}  // namespace
