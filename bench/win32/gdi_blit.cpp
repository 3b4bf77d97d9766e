// Blit throughput on 1024 x 768 surfaces: SRCCOPY and PATCOPY against memcpy and memset over
// the same rows, and the operations the device layer leans on without a target of their own.

#include "win32/desktop/display_profile.h"
#include "win32/gdi32/gdi32.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using namespace win32;
using win32::desktop::PixelFormat;

// Each benchmark times one GDI operation, or a plain memory loop that serves as its yardstick,
// over memory surfaces rather than a window. The display format is chosen first, then the DCs,
// bitmaps and brushes are made outside the timed loop, so that only the operation itself is
// measured. The full-surface cases report bytes of destination written, which makes their rates
// comparable with the memcpy and memset rows; the 100 x 100 cases stand for steps of an image
// upload. On the way out, objects are deselected before they are deleted.
constexpr int kWidth = 1024;
constexpr int kHeight = 768;

// Selects the display that later DCs are made against, so callers run it before
// CreateCompatibleDC. Its 64 x 64 size does not limit the blits, whose bitmaps carry their own
// dimensions.
void UseDisplay(PixelFormat format)
{
    desktop::DisplayProfile profile;
    profile.width = 64;
    profile.height = 64;
    profile.format = format;
    desktop::SelectDisplayProfile(profile);
}

// Owns a memory DC with a kWidth x kHeight bitmap selected into it for its whole life.
struct Surface {
    explicit Surface(UINT bits)
    {
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateBitmap(kWidth, kHeight, 1, bits, nullptr);
        old = SelectObject(dc, bitmap);
    }
    ~Surface()
    {
        // GDI does not delete a bitmap that is still selected into a DC, so the original one goes
        // back first.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

// The 64-bit count comes first to keep the whole product 64-bit: at 4 bytes a pixel one iteration
// is 3,145,728 bytes, and 683 iterations would overflow a 32-bit int.
std::int64_t Bytes(benchmark::State& state, int bytesPerPixel)
{
    return static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * bytesPerPixel;
}

void BM_MemcpyRows(benchmark::State& state)
{
    std::vector<std::uint8_t> from(kWidth * kHeight * 4, 1), to(kWidth * kHeight * 4);
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(to.data() + y * kWidth * 4, from.data() + y * kWidth * 4, kWidth * 4);
        // Exposing the buffer and clobbering memory keeps the compiler from dropping copies whose
        // result is never read.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(Bytes(state, 4));
}
BENCHMARK(BM_MemcpyRows);

// One blit of the whole surface per iteration, with an optional brush in the destination.
void MeasureBlit(benchmark::State& state, PixelFormat display, UINT sourceBits, UINT destinationBits, DWORD rop,
                 COLORREF brushColor, int bytesPerPixel)
{
    UseDisplay(display);
    Surface from(sourceBits), to(destinationBits);
    HBRUSH brush = CreateSolidBrush(brushColor);
    HGDIOBJ old = SelectObject(to.dc, brush);
    // These two colours matter only for a 1-bit source: GDI turns its 0 bits into the
    // destination's text colour and its 1 bits into the background colour.
    SetTextColor(to.dc, RGB(200, 0, 0));
    SetBkColor(to.dc, RGB(0, 0, 200));
    for (auto _ : state) {
        BitBlt(to.dc, 0, 0, kWidth, kHeight, from.dc, 0, 0, rop);
        benchmark::ClobberMemory();
    }
    SelectObject(to.dc, old);
    DeleteObject(brush);
    state.SetBytesProcessed(Bytes(state, bytesPerPixel));
}

void BM_BitBltSrcCopyXrgb32(benchmark::State& state)
{
    MeasureBlit(state, PixelFormat::Xrgb32, 32, 32, SRCCOPY, 0, 4);
}
BENCHMARK(BM_BitBltSrcCopyXrgb32);

void BM_MemsetRows(benchmark::State& state)
{
    std::vector<std::uint8_t> to(kWidth * kHeight * 4);
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y)
            std::memset(to.data() + y * kWidth * 4, 0x5A, kWidth * 4);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(Bytes(state, 4));
}
BENCHMARK(BM_MemsetRows);

void BM_PatBltPatCopyXrgb32(benchmark::State& state)
{
    UseDisplay(PixelFormat::Xrgb32);
    Surface to(32);
    HBRUSH brush = CreateSolidBrush(RGB(10, 200, 30));
    HGDIOBJ old = SelectObject(to.dc, brush);
    for (auto _ : state) {
        PatBlt(to.dc, 0, 0, kWidth, kHeight, PATCOPY);
        benchmark::ClobberMemory();
    }
    SelectObject(to.dc, old);
    DeleteObject(brush);
    state.SetBytesProcessed(Bytes(state, 4));
}
BENCHMARK(BM_PatBltPatCopyXrgb32);

// The plane-mask copy: destination where the brush is 0, source where it is 1.
void BM_BitBltPlaneMaskCopyXrgb32(benchmark::State& state)
{
    // The brush acts as a bit mask within each pixel. In red, mask 0xF0 takes the high four bits
    // from the source: source 0xAB over destination 0xCD gives 0xAD.
    MeasureBlit(state, PixelFormat::Xrgb32, 32, 32, 0xCA0749, RGB(0xF0, 0x0F, 0xFF), 4);
}
BENCHMARK(BM_BitBltPlaneMaskCopyXrgb32);

void BM_BitBltMonoToXrgb32(benchmark::State& state)
{
    // The rate counts the 4 bytes written per pixel, not the single bit read.
    MeasureBlit(state, PixelFormat::Xrgb32, 1, 32, SRCCOPY, 0, 4);
}
BENCHMARK(BM_BitBltMonoToXrgb32);

// The passes of an XYPixmap image of 100 x 100 at depth 24: one 1-bit bitmap copied into a
// 32-bit surface as wide as a desktop through each single-plane brush in turn, from the top.
void BM_BitBltOneBitPlanesXrgb32(benchmark::State& state)
{
    UseDisplay(PixelFormat::Xrgb32);
    constexpr int Side = 100;
    HDC desktop = CreateCompatibleDC(nullptr);
    HBITMAP screen = CreateBitmap(1280, 1024, 1, 32, nullptr);
    HGDIOBJ oldScreen = SelectObject(desktop, screen);
    HDC from = CreateCompatibleDC(nullptr);
    HBITMAP bits = CreateBitmap(Side, Side, 1, 1, nullptr);
    HGDIOBJ oldBits = SelectObject(from, bits);
    // SetBitmapBits takes rows padded to 16 bits: 100 pixels need 13 bytes, rounded up to 14.
    std::vector<std::uint8_t> pattern(static_cast<std::size_t>(Side) * 14);
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<std::uint8_t>(i * 37 + 11);
    SetBitmapBits(bits, static_cast<LONG>(pattern.size()), pattern.data());
    HBRUSH planes[24];
    // Brush n has only bit n of the 0xRRGGBB pixel set; the BYTE casts drop the rest. Bit 23 gives
    // RGB(0x80, 0, 0), bit 8 gives RGB(0, 1, 0).
    for (int bit = 0; bit < 24; ++bit)
        planes[bit] = CreateSolidBrush(RGB(static_cast<BYTE>((1u << bit) >> 16), static_cast<BYTE>((1u << bit) >> 8),
                                           static_cast<BYTE>(1u << bit)));
    // Black and white expand source bits to all zeros or all ones, so whichever plane the brush
    // picks receives the source bit unchanged. Other colours would lose bits in some planes.
    SetTextColor(desktop, RGB(0, 0, 0));
    SetBkColor(desktop, RGB(255, 255, 255));
    // Selecting a plane brush here saves the DC's original brush once; the loop can then ignore
    // what SelectObject returns.
    HGDIOBJ old = SelectObject(desktop, planes[23]);
    for (auto _ : state) {
        for (int bit = 23; bit >= 0; --bit) {
            SelectObject(desktop, planes[bit]);
            BitBlt(desktop, 10, 10, Side, Side, from, 0, 0, 0xCA0749);
        }
        benchmark::ClobberMemory();
    }
    SelectObject(desktop, old);
    for (HBRUSH brush : planes)
        DeleteObject(brush);
    SelectObject(desktop, oldScreen);
    DeleteObject(screen);
    DeleteDC(desktop);
    SelectObject(from, oldBits);
    DeleteObject(bits);
    DeleteDC(from);
    // One item is a whole image, that is 24 brush changes and 24 blits.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_BitBltOneBitPlanesXrgb32);

// One plane of that image into its 1-bit bitmap, as the device layer stages it: a top-down
// DIB of 32-bit padded rows.
void BM_SetDIBitsOneBit100(benchmark::State& state)
{
    UseDisplay(PixelFormat::Xrgb32);
    constexpr int Side = 100;
    HDC screen = CreateCompatibleDC(nullptr);
    HBITMAP bits = CreateBitmap(Side, Side, 1, 1, nullptr);
    // Lays the two-entry colour table straight after the header, as a 1-bit DIB needs; BITMAPINFO
    // itself declares room for one entry. Zeroing leaves entry 0 black.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[2];
    } info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = Side;
    // A negative height marks the rows as top-down.
    info.header.biHeight = -Side;
    info.header.biPlanes = 1;
    info.header.biBitCount = 1;
    info.header.biCompression = BI_RGB;
    info.colours[1] = RGBQUAD{255, 255, 255, 0};
    // DIB rows are padded to 32 bits, so 100 pixels take 16 bytes here against 14 for
    // SetBitmapBits.
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(Side) * 16);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<std::uint8_t>(i * 29 + 3);
    for (auto _ : state) {
        // SetDIBits requires that the target bitmap not be selected into a DC, so bits is never
        // selected; screen is passed only as the reference DC.
        SetDIBits(screen, bits, 0, Side, rows.data(), reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS);
        benchmark::ClobberMemory();
    }
    DeleteObject(bits);
    DeleteDC(screen);
}
BENCHMARK(BM_SetDIBitsOneBit100);

void BM_BitBltSrcCopyPal8(benchmark::State& state)
{
    MeasureBlit(state, PixelFormat::Pal8, 8, 8, SRCCOPY, 0, 1);
}
BENCHMARK(BM_BitBltSrcCopyPal8);

void BM_BitBltXorPal8(benchmark::State& state)
{
    // Unlike SRCCOPY, SRCINVERT must read the destination as well as the source for every pixel.
    MeasureBlit(state, PixelFormat::Pal8, 8, 8, SRCINVERT, 0, 1);
}
BENCHMARK(BM_BitBltXorPal8);

}  // namespace
