// The raster engine: ROP2 and ROP3 on the bits of device pixels, and the functions built on
// them (PatBlt, BitBlt, StretchBlt, FillRect, SetPixel, GetPixel).

#include "win32/gdi32/gdi_objects.h"
#include "win32/gdi32/test_hooks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace win32::gdi {

namespace {

// Bit i of a ROP3 index is the result for pattern, source and destination bits
// P = i >> 2, S = (i >> 1) & 1, D = i & 1.
template <unsigned I>
inline std::uint32_t Evaluate(std::uint32_t p, std::uint32_t s, std::uint32_t d)
{
    std::uint32_t r = 0;
    if constexpr ((I & 0x01) != 0)
        r |= ~p & ~s & ~d;
    if constexpr ((I & 0x02) != 0)
        r |= ~p & ~s & d;
    if constexpr ((I & 0x04) != 0)
        r |= ~p & s & ~d;
    if constexpr ((I & 0x08) != 0)
        r |= ~p & s & d;
    if constexpr ((I & 0x10) != 0)
        r |= p & ~s & ~d;
    if constexpr ((I & 0x20) != 0)
        r |= p & ~s & d;
    if constexpr ((I & 0x40) != 0)
        r |= p & s & ~d;
    if constexpr ((I & 0x80) != 0)
        r |= p & s & d;
    return r;
}

using RowKernel = void (*)(std::uint32_t p, const std::uint32_t* s, std::uint32_t* d, int n, std::uint32_t mask);

template <unsigned I>
void Kernel(std::uint32_t p, const std::uint32_t* s, std::uint32_t* d, int n, std::uint32_t mask)
{
    for (int i = 0; i < n; ++i)
        d[i] = Evaluate<I>(p, s[i], d[i]) & mask;
}

template <std::size_t... I>
constexpr std::array<RowKernel, 256> MakeKernels(std::index_sequence<I...>)
{
    return {&Kernel<static_cast<unsigned>(I)>...};
}

constexpr std::array<RowKernel, 256> kKernels = MakeKernels(std::make_index_sequence<256>{});

constexpr bool UsesSource(std::uint8_t index)
{
    return (((index >> 2) ^ index) & 0x33) != 0;
}
constexpr bool UsesPattern(std::uint8_t index)
{
    return (((index >> 4) ^ index) & 0x0F) != 0;
}

// The ROP3 index that a ROP2 mix is: the same table with the source left out.
constexpr std::uint8_t Rop2Index(int rop2)
{
    const int table = rop2 - 1;
    std::uint8_t index = 0;
    for (int i = 0; i < 8; ++i) {
        const int p = (i >> 2) & 1;
        const int d = i & 1;
        if ((table >> ((p << 1) | d)) & 1)
            index = static_cast<std::uint8_t>(index | (1 << i));
    }
    return index;
}
static_assert(Rop2Index(R2_COPYPEN) == 0xF0 && Rop2Index(R2_XORPEN) == 0x5A && Rop2Index(R2_NOP) == 0xAA);

// Spans are painted by the million (every glyph row ends in one): their mix is looked up, not
// worked out bit by bit each time.
constexpr std::array<std::uint8_t, R2_WHITE + 1> kRop2Indices = [] {
    std::array<std::uint8_t, R2_WHITE + 1> table{};
    for (int rop2 = R2_BLACK; rop2 <= R2_WHITE; ++rop2)
        table[static_cast<std::size_t>(rop2)] = Rop2Index(rop2);
    return table;
}();

constexpr int kChunk = 512;  // pixels per pass through the row buffers

// Device coordinates to the surface's, in 64 bits, then held to a range in which the clip
// arithmetic cannot overflow (surfaces are far smaller).
RECT SurfaceRect(const DeviceContext& dc, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom)
{
    auto hold = [](std::int64_t v) {
        return static_cast<LONG>(std::clamp<std::int64_t>(v, -(std::int64_t{1} << 30), std::int64_t{1} << 30));
    };
    return RECT{hold(left + dc.origin.x), hold(top + dc.origin.y), hold(right + dc.origin.x),
                hold(bottom + dc.origin.y)};
}

// Logical coordinates (the viewport applied) to the surface's.
RECT DeviceRect(const DeviceContext& dc, int x, int y, int w, int h)
{
    const std::int64_t left = std::int64_t{x} + dc.viewport.x;
    const std::int64_t top = std::int64_t{y} + dc.viewport.y;
    return SurfaceRect(dc, left, top, left + w, top + h);
}

bool Drawable(const DeviceContext* dc)
{
    return dc != nullptr && dc->type != DcType::Information && dc->surface != nullptr && !dc->surface->Empty();
}

// How a source pixel becomes a pixel of the destination's format.
struct SourceConversion {
    enum class Kind { Same, FromMono, ToMono, ViaRgb } kind = Kind::Same;
    std::uint32_t monoMap[2]{0, 0};  // FromMono: 0 -> text colour, 1 -> background colour
    std::uint32_t sourceBackground = 0;  // ToMono: this source pixel becomes 1
    const DeviceContext* source = nullptr;
    const DeviceContext* destination = nullptr;
    PixelFormat sourceFormat = PixelFormat::Mono;
    PixelFormat destinationFormat = PixelFormat::Mono;

    void Apply(std::uint32_t* values, int n) const
    {
        switch (kind) {
        case Kind::Same:
            return;
        case Kind::FromMono:
            for (int i = 0; i < n; ++i)
                values[i] = monoMap[values[i] & 1];
            return;
        case Kind::ToMono:
            for (int i = 0; i < n; ++i)
                values[i] = values[i] == sourceBackground ? 1 : 0;
            return;
        case Kind::ViaRgb:
            for (int i = 0; i < n; ++i) {
                const desktop::Rgb c = PixelToRgb(*source, sourceFormat, values[i]);
                values[i] = ResolveColor(*destination, destinationFormat, RGB(c.red, c.green, c.blue));
            }
            return;
        }
    }
};

SourceConversion ConversionFor(const DeviceContext& source, PixelFormat sourceFormat, const DeviceContext& destination,
                               PixelFormat destinationFormat)
{
    SourceConversion c;
    c.source = &source;
    c.destination = &destination;
    c.sourceFormat = sourceFormat;
    c.destinationFormat = destinationFormat;
    if (sourceFormat == PixelFormat::Mono) {
        // Real GDI copies mono into mono unchanged; the device layer's stipple passes on
        // depth-1 pixmaps need the colours applied there too (a plain copy with the defaults).
        c.kind = SourceConversion::Kind::FromMono;
        c.monoMap[0] = ResolveColor(destination, destinationFormat, destination.textColor);
        c.monoMap[1] = ResolveColor(destination, destinationFormat, destination.bkColor);
    } else if (destinationFormat == PixelFormat::Mono) {
        c.kind = SourceConversion::Kind::ToMono;
        c.sourceBackground = ResolveColor(source, sourceFormat, source.bkColor);
    } else if (sourceFormat != destinationFormat) {
        c.kind = SourceConversion::Kind::ViaRgb;
    }
    return c;
}

// The pattern pixel of the destination's brush; false for the null brush, which paints
// nothing.
bool PatternPixel(const DeviceContext& dc, BrushObject* brush, std::uint32_t* pixel)
{
    if (brush == nullptr || brush->style == BS_NULL)
        return false;
    *pixel = ResolveColor(dc, dc.surface->Format(), brush->color);
    return true;
}

// A row of 32-bit pixels as fast as memset: the compiler does not vectorise a plain loop at
// this optimisation level, so the stores are spelt out, 32 bytes wide where the processor
// has them.
#if defined(__x86_64__)
__attribute__((target("avx2"))) void FillPixels32Wide(std::uint8_t* row, int n, std::uint32_t value)
{
    const __m256i eight = _mm256_set1_epi32(static_cast<int>(value));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 4 * static_cast<std::size_t>(i)), eight);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 4 * static_cast<std::size_t>(i) + 32), eight);
    }
    for (; i < n; ++i)
        std::memcpy(row + 4 * static_cast<std::size_t>(i), &value, 4);
}

// Asked before main runs, so the processor's features are read in first.
const bool kProcessorHasWideStores = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// Tests turn the wide stores off to run the loops every processor has.
#if defined(__x86_64__)
bool wideStores = kProcessorHasWideStores;
#else
bool wideStores = false;
#endif

void FillPixels32(std::uint8_t* row, int n, std::uint32_t value)
{
    int i = 0;
#if defined(__x86_64__)
    if (wideStores) {
        FillPixels32Wide(row, n, value);
        return;
    }
    const __m128i four = _mm_set1_epi32(static_cast<int>(value));
    for (; i + 4 <= n; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * static_cast<std::size_t>(i)), four);
#endif
    for (; i < n; ++i)
        std::memcpy(row + 4 * static_cast<std::size_t>(i), &value, 4);
}

void FillRows(Surface& surface, const RECT& r, std::uint32_t value)
{
    const int n = r.right - r.left;
    const int bytesPerPixel = desktop::BitsPerPixel(surface.Format()) / 8;
    // Pixels whose bytes are all equal fill like memset.
    constexpr std::uint32_t kRepeat[5] = {0, 0x1, 0x101, 0x10101, 0x1010101};
    if (bytesPerPixel > 0 && (value & 0xFF) * kRepeat[bytesPerPixel] == value) {
        for (int y = r.top; y < r.bottom; ++y)
            std::memset(surface.Row(y) + static_cast<std::size_t>(r.left) * bytesPerPixel,
                        static_cast<int>(value & 0xFF), static_cast<std::size_t>(n) * bytesPerPixel);
        return;
    }
    if (surface.Format() == PixelFormat::Xrgb32) {
        for (int y = r.top; y < r.bottom; ++y)
            FillPixels32(surface.Row(y) + 4 * static_cast<std::size_t>(r.left), n, value);
        return;
    }
    if (surface.Format() == PixelFormat::Mono) {
        // Whole bytes at once, the partial bytes at either end merged by mask.
        const auto fill = static_cast<std::uint8_t>((value & 1) != 0 ? 0xFF : 0x00);
        const int firstByte = r.left >> 3;
        const int lastByte = (r.right - 1) >> 3;
        const auto firstMask = static_cast<std::uint8_t>(0xFF >> (r.left & 7));
        const auto lastMask = static_cast<std::uint8_t>(0xFF << (7 - ((r.right - 1) & 7)));
        for (int y = r.top; y < r.bottom; ++y) {
            std::uint8_t* row = surface.Row(y);
            if (firstByte == lastByte) {
                const auto mask = static_cast<std::uint8_t>(firstMask & lastMask);
                row[firstByte] = static_cast<std::uint8_t>((row[firstByte] & ~mask) | (fill & mask));
                continue;
            }
            row[firstByte] = static_cast<std::uint8_t>((row[firstByte] & ~firstMask) | (fill & firstMask));
            std::memset(row + firstByte + 1, fill, static_cast<std::size_t>(lastByte - firstByte - 1));
            row[lastByte] = static_cast<std::uint8_t>((row[lastByte] & ~lastMask) | (fill & lastMask));
        }
        return;
    }
    std::uint32_t buffer[kChunk];
    std::fill_n(buffer, kChunk, value);
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; x += kChunk)
            surface.WriteRow(x, y, std::min(kChunk, r.right - x), buffer);
}

// Applies a pattern-only operation over one rectangle of the surface.
void PatternRect(Surface& surface, const RECT& r, std::uint8_t index, std::uint32_t pattern)
{
    const std::uint32_t mask = desktop::SignificantMask(surface.Format());
    switch (index) {
    case 0x00:
        FillRows(surface, r, 0);
        return;
    case 0xFF:
        FillRows(surface, r, mask);
        return;
    case 0xF0:
        FillRows(surface, r, pattern & mask);
        return;
    case 0xAA:
        return;
    default:
        break;
    }
    static const std::uint32_t zeros[kChunk] = {};
    std::uint32_t d[kChunk];
    const RowKernel kernel = kKernels[index];
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; x += kChunk) {
            const int n = std::min(kChunk, r.right - x);
            surface.ReadRow(x, y, n, d);
            kernel(pattern, zeros, d, n, mask);
            surface.WriteRow(x, y, n, d);
        }
    }
}

// An operation of pattern and destination only, over a logical rectangle of dc.
void PatternOnly(DeviceContext& dc, int x, int y, int w, int h, std::uint8_t index)
{
    std::uint32_t pattern = 0;
    if (w <= 0 || h <= 0 || (UsesPattern(index) && !PatternPixel(dc, dc.brush, &pattern)))
        return;
    ForEachClipRect(dc, DeviceRect(dc, x, y, w, h),
                    [&](const RECT& r) { PatternRect(*dc.surface, r, index, pattern); });
}

struct BlitSource {
    const Surface* surface;
    int offsetX, offsetY;  // source surface position = destination surface position + offset
    SourceConversion conversion;
};

// 32 pixels of a 1-bit row from pixel `bit` on, the leftmost in the top bit. Bytes outside the
// row read as 0: they only ever land in pixels that the caller masks away.
std::uint32_t MonoWord(const std::uint8_t* row, std::int64_t rowBytes, std::int64_t bit)
{
    const std::int64_t byte = bit >> 3;  // rounds down for pixels left of the row
    const int shift = static_cast<int>(bit & 7);
    std::uint64_t v = 0;
    if (byte >= 0 && byte + 8 <= rowBytes) {
        std::memcpy(&v, row + byte, 8);
        v = __builtin_bswap64(v) >> 24;
    } else {
        for (std::int64_t i = byte; i < byte + 5; ++i)
            v = (v << 8) | (i >= 0 && i < rowBytes ? row[i] : 0u);
    }
    return static_cast<std::uint32_t>(v >> (8 - shift));
}

// The destination words of a 1-bit row, as MonoWord reads them, written back whole bytes at a
// time with the bits outside `mask` kept.
void StoreMonoWord(std::uint8_t* row, std::int64_t rowBytes, std::int64_t word, std::uint32_t value,
                   std::uint32_t mask)
{
    for (int i = 0; i < 4; ++i) {
        const std::int64_t at = 4 * word + i;
        const auto m = static_cast<std::uint8_t>(mask >> (24 - 8 * i));
        if (m == 0 || at >= rowBytes)
            continue;
        const auto v = static_cast<std::uint8_t>(value >> (24 - 8 * i));
        row[at] = static_cast<std::uint8_t>((row[at] & ~m) | (v & m));
    }
}

// A 1-bit destination is worked 32 pixels to a word: the raster operations are bitwise, so a
// word of source, pattern and destination bits goes through the same kernel as one pixel.
// Every source word of a row is read before the first destination word of it is written, so a
// source in the same row never sees its own result.
void MonoDestinationRect(Surface& destination, const RECT& r, std::uint8_t index, std::uint32_t pattern,
                         const BlitSource& src, bool bottomUp)
{
    constexpr int kWords = kChunk / 32;
    const std::uint32_t p = (pattern & 1) != 0 ? ~0u : 0u;
    const std::int64_t rowBytes = destination.Stride();
    const int firstWord = r.left >> 5;
    const int lastWord = (r.right - 1) >> 5;
    const std::uint32_t firstMask = ~0u >> (r.left & 31);
    const std::uint32_t lastMask = ~0u << (31 - ((r.right - 1) & 31));
    const SourceConversion& c = src.conversion;
    const bool monoSource = src.surface->Format() == PixelFormat::Mono;
    // A 1-bit source's two values become constants, the bits themselves or their inverse.
    const std::uint32_t map0 = (c.monoMap[0] & 1) != 0 ? ~0u : 0u;
    const std::uint32_t map1 = (c.monoMap[1] & 1) != 0 ? ~0u : 0u;
    const RowKernel kernel = kKernels[index];
    const bool needsSource = UsesSource(index);
    std::uint32_t words[kWords + 1];
    std::uint32_t s[kWords + 1];
    std::uint32_t d[kWords + 1];
    std::uint32_t values[kChunk];
    std::vector<std::uint32_t> wide;
    const int totalWords = lastWord - firstWord + 1;
    std::uint32_t* sourceWords = s;
    if (totalWords > kWords + 1) {
        wide.resize(static_cast<std::size_t>(totalWords));
        sourceWords = wide.data();
    }
    for (int k = 0; k < r.bottom - r.top; ++k) {
        const int y = bottomUp ? r.bottom - 1 - k : r.top + k;
        std::uint8_t* row = destination.Row(y);
        if (needsSource) {
            if (monoSource) {
                const std::uint8_t* from = src.surface->Row(y + src.offsetY);
                const std::int64_t fromBytes = src.surface->Stride();
                for (int w = 0; w < totalWords; ++w) {
                    const std::uint32_t bits =
                        MonoWord(from, fromBytes, std::int64_t{firstWord + w} * 32 + src.offsetX);
                    sourceWords[w] = (bits & map1) | (~bits & map0);
                }
            } else {
                // A deep source: its pixels of the background colour are the 1 bits.
                for (int w = 0; w < totalWords; ++w)
                    sourceWords[w] = 0;
                for (int x = r.left; x < r.right; x += kChunk) {
                    const int n = std::min(kChunk, static_cast<int>(r.right - x));
                    src.surface->ReadRow(x + src.offsetX, y + src.offsetY, n, values);
                    for (int i = 0; i < n; ++i)
                        if (values[i] == c.sourceBackground) {
                            const int at = x + i - firstWord * 32;
                            sourceWords[at >> 5] |= 0x80000000u >> (at & 31);
                        }
                }
            }
        }
        for (int w0 = 0; w0 < totalWords; w0 += kWords) {
            const int n = std::min(kWords, totalWords - w0);
            for (int i = 0; i < n; ++i) {
                words[i] = MonoWord(row, rowBytes, std::int64_t{firstWord + w0 + i} * 32);
                d[i] = words[i];
            }
            kernel(p, needsSource ? sourceWords + w0 : d, d, n, ~0u);
            for (int i = 0; i < n; ++i) {
                const int w = firstWord + w0 + i;
                std::uint32_t mask = ~0u;
                if (w == firstWord)
                    mask &= firstMask;
                if (w == lastWord)
                    mask &= lastMask;
                if (d[i] != words[i])
                    StoreMonoWord(row, rowBytes, w, d[i], mask);
            }
        }
    }
}

// Masked: the source where the pattern has 1 bits, the destination elsewhere (a copy through
// a partial plane mask). General: any other operation, through its MonoEffect.
enum class MonoOp { Copy, Or, And, Xor, Masked, General };

// What an operation does to the destination for each of a 1-bit source's two values, the
// pattern being one pixel: each bit of the destination is kept, cleared, set or inverted, so
// the result is (d & keep) ^ flip with one pair of constants per source value.
struct MonoEffect {
    std::uint32_t keep[2] = {0, 0};
    std::uint32_t flip[2] = {0, 0};

    // True when source bits of this value leave the destination as it is.
    [[nodiscard]] bool Leaves(int value, std::uint32_t mask) const { return keep[value] == mask && flip[value] == 0; }
};

MonoEffect EffectOf(std::uint8_t index, std::uint32_t pattern, const std::uint32_t map[2], std::uint32_t mask)
{
    MonoEffect effect;
    for (int value = 0; value < 2; ++value) {
        std::uint32_t cleared = 0;
        std::uint32_t filled = ~0u;
        kKernels[index](pattern, &map[value], &cleared, 1, mask);
        kKernels[index](pattern, &map[value], &filled, 1, mask);
        effect.keep[value] = cleared ^ filled;
        effect.flip[value] = cleared;
    }
    return effect;
}

template <MonoOp Op>
inline std::uint32_t ApplyMonoOp(std::uint32_t s, std::uint32_t d, std::uint32_t p, std::uint32_t set = 0,
                                 const MonoEffect* effect = nullptr)
{
    if constexpr (Op == MonoOp::General)
        return (d & (effect->keep[0] ^ ((effect->keep[0] ^ effect->keep[1]) & set))) ^
               (effect->flip[0] ^ ((effect->flip[0] ^ effect->flip[1]) & set));
    else if constexpr (Op == MonoOp::Copy)
        return s;
    else if constexpr (Op == MonoOp::Or)
        return s | d;
    else if constexpr (Op == MonoOp::And)
        return s & d;
    else if constexpr (Op == MonoOp::Xor)
        return s ^ d;
    else
        return (s & p) | (d & ~p);
}

#if defined(__x86_64__)
// Where the rows of a 1-bit source into 32-bit pixels start and how they step, for the wide
// loops. The loops take it apart into locals: the pixel stores may alias any memory, and the
// surfaces and the rectangle read again after each of them cost more than the pixels of a short
// row. Offsets rather than pointers step, so that none points outside the surfaces after the
// last row.
struct MonoRowWalk {
    std::int64_t fromBytes;  // a source row's bytes
    int width;
    int rows;
    std::int64_t firstBit;  // the source pixel of each row's first destination pixel
    std::int64_t step;
    std::int64_t fromStep;
    std::uint8_t* toBase;
    const std::uint8_t* fromBase;
    std::int64_t outAt;  // the first row's first pixel, from toBase
    std::int64_t fromAt;  // the first row's source, from fromBase
};

inline MonoRowWalk WalkMonoRows(Surface& destination, const RECT& r, const BlitSource& src, bool bottomUp)
{
    const std::int64_t fromBytes = src.surface->Stride();
    const std::int64_t toStride = destination.Stride();
    const int firstRow = bottomUp ? r.bottom - 1 : r.top;
    return MonoRowWalk{fromBytes,
                       r.right - r.left,
                       r.bottom - r.top,
                       std::int64_t{r.left} + src.offsetX,
                       bottomUp ? -toStride : toStride,
                       bottomUp ? -fromBytes : fromBytes,
                       destination.Bits(),
                       src.surface->Bits(),
                       toStride * firstRow + 4 * std::int64_t{r.left},
                       fromBytes * (firstRow + src.offsetY)};
}

// The constants of one operation over eight pixels, made once per blit.
struct MonoLanes {
    __m256i keep0, keep1, flip0, flip1;  // General: (d & keep) ^ flip, by the source bit
    __m256i zero, one;  // the pixels of the two source values
    __m256i keptZero, keptOne, kept;  // Masked: the pixels through the pattern, its planes
    bool paints;  // General that puts flip1 on 1 bits and leaves 0 bits
};

// `one` in the lanes whose sign bit `pick` sets, `zero` in the others.
__attribute__((target("avx2"), always_inline)) inline __m256i BlendBySign(__m256i zero, __m256i one, __m256 pick)
{
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(zero), _mm256_castsi256_ps(one), pick));
}

// The bits of `word` that `shifts` bring to the top of each lane, as signs for BlendBySign.
__attribute__((target("avx2"), always_inline)) inline __m256 SignsOf(__m256i word, __m256i shifts)
{
    return _mm256_castsi256_ps(_mm256_sllv_epi32(word, shifts));
}

// Eight pixels of d combined with the source, `pick` holding each lane's source bit as its
// sign bit, which the blends read directly.
template <MonoOp Op>
__attribute__((target("avx2"), always_inline)) inline __m256i CombineLanes(__m256i d, __m256 pick, const MonoLanes& c)
{
    if constexpr (Op == MonoOp::General) {
        if (c.paints)
            return BlendBySign(d, c.flip1, pick);
        return _mm256_xor_si256(_mm256_and_si256(d, BlendBySign(c.keep0, c.keep1, pick)),
                                BlendBySign(c.flip0, c.flip1, pick));
    } else if constexpr (Op == MonoOp::Copy)
        return BlendBySign(c.zero, c.one, pick);
    else if constexpr (Op == MonoOp::Or)
        return _mm256_or_si256(d, BlendBySign(c.zero, c.one, pick));
    else if constexpr (Op == MonoOp::And)
        return _mm256_and_si256(d, BlendBySign(c.zero, c.one, pick));
    else if constexpr (Op == MonoOp::Xor)
        return _mm256_xor_si256(d, BlendBySign(c.zero, c.one, pick));
    else
        return _mm256_or_si256(BlendBySign(c.keptZero, c.keptOne, pick), _mm256_andnot_si256(c.kept, d));
}

// MonoInto32Rows with wide stores: the whole rectangle in one function built for them, so the
// lane constants are made once per blit rather than once per 32 pixels, and the reading of the
// source words stays inline. The lanes of eight pixels come from their bits by shifts rather
// than from a table, which costs a load and a dependent step for every eight pixels.
template <MonoOp Op>
__attribute__((target("avx2"))) void MonoInto32RowsWide(Surface& destination, const RECT& r, const BlitSource& src,
                                                        bool bottomUp, bool skipZeros, bool skipOnes,
                                                        std::uint32_t pattern, const MonoEffect* effect)
{
    const MonoEffect none;
    const MonoEffect& e = effect != nullptr ? *effect : none;
    const std::uint32_t map0 = src.conversion.monoMap[0];
    const std::uint32_t map1 = src.conversion.monoMap[1];
    MonoLanes c{};
    c.keep0 = _mm256_set1_epi32(static_cast<int>(e.keep[0]));
    c.keep1 = _mm256_set1_epi32(static_cast<int>(e.keep[1]));
    c.flip0 = _mm256_set1_epi32(static_cast<int>(e.flip[0]));
    c.flip1 = _mm256_set1_epi32(static_cast<int>(e.flip[1]));
    // 0 bits leave the destination and 1 bits put one pixel (a stipple of copy): a blend.
    c.paints = e.flip[0] == 0 && e.keep[1] == 0 && e.keep[0] == desktop::SignificantMask(destination.Format());
    c.zero = _mm256_set1_epi32(static_cast<int>(map0));
    c.one = _mm256_set1_epi32(static_cast<int>(map1));
    // The masked copy's source through the mask, made of the two source values likewise.
    c.keptZero = _mm256_set1_epi32(static_cast<int>(map0 & pattern));
    c.keptOne = _mm256_set1_epi32(static_cast<int>(map1 & pattern));
    c.kept = _mm256_set1_epi32(static_cast<int>(pattern));
    // Lane i of group g takes bit 31 - (8g + i) of the word, shifted to the top.
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i shifts[4] = {lanes, _mm256_add_epi32(lanes, _mm256_set1_epi32(8)),
                               _mm256_add_epi32(lanes, _mm256_set1_epi32(16)),
                               _mm256_add_epi32(lanes, _mm256_set1_epi32(24))};
    auto [fromBytes, width, rows, firstBit, step, fromStep, toBase, fromBase, outAt, fromAt] =
        WalkMonoRows(destination, r, src, bottomUp);
    const std::uint8_t* const surfaceEnd = destination.Bits() + destination.SizeBytes();
    for (int k = 0; k < rows; ++k, outAt += step, fromAt += fromStep) {
        std::uint8_t* const out = toBase + outAt;
        const std::uint8_t* const from = fromBase + fromAt;
        for (int done = 0; done < width; done += 32) {
            const int n = std::min(32, width - done);
            const std::int64_t bit = firstBit + done;
            std::uint32_t bits;
            if (const std::int64_t byte = bit >> 3; byte >= 0 && byte + 8 <= fromBytes) {
                std::uint64_t v;
                std::memcpy(&v, from + byte, 8);
                bits = static_cast<std::uint32_t>((__builtin_bswap64(v) >> 24) >> (8 - (bit & 7)));
            } else if (byte >= 0 && byte < fromBytes && fromBytes >= 8) {
                // Near the end of the row: its last eight bytes, moved up so that the bytes
                // past the row come in as zeros.
                std::uint64_t v;
                std::memcpy(&v, from + fromBytes - 8, 8);
                v = __builtin_bswap64(v) << (8 * (byte - (fromBytes - 8)));
                bits = static_cast<std::uint32_t>((v >> 24) >> (8 - (bit & 7)));
            } else {
                bits = MonoWord(from, fromBytes, bit);
            }
            const std::uint32_t used = ~0u << (32 - n);
            if ((skipZeros && (bits & used) == 0) || (skipOnes && (bits & used) == used))
                continue;
            const __m256i word = _mm256_set1_epi32(static_cast<int>(bits));
            auto* p = reinterpret_cast<__m256i*>(out + 4 * static_cast<std::size_t>(done));
            if (n == 32) {
                // A whole word: its four loads go out before any of its stores.
                const __m256i d0 = _mm256_loadu_si256(p);
                const __m256i d1 = _mm256_loadu_si256(p + 1);
                const __m256i d2 = _mm256_loadu_si256(p + 2);
                const __m256i d3 = _mm256_loadu_si256(p + 3);
                _mm256_storeu_si256(p, CombineLanes<Op>(d0, SignsOf(word, shifts[0]), c));
                _mm256_storeu_si256(p + 1, CombineLanes<Op>(d1, SignsOf(word, shifts[1]), c));
                _mm256_storeu_si256(p + 2, CombineLanes<Op>(d2, SignsOf(word, shifts[2]), c));
                _mm256_storeu_si256(p + 3, CombineLanes<Op>(d3, SignsOf(word, shifts[3]), c));
                continue;
            }
            // Whole groups of eight, then the last pixels through a lane mask: a whole group
            // whose lanes past the rectangle are written back as they were read where the
            // surface's memory goes on that far, else a masked load and store, which touch
            // nothing outside their lanes.
            for (int group = 0; group * 8 < n; ++group) {
                __m256i* at = p + group;
                const int count = n - group * 8;
                if (count >= 8) {
                    _mm256_storeu_si256(at, CombineLanes<Op>(_mm256_loadu_si256(at), SignsOf(word, shifts[group]), c));
                    continue;
                }
                const __m256i part = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lanes);
                if (reinterpret_cast<std::uint8_t*>(at) + 32 > surfaceEnd) {
                    const __m256i before = _mm256_maskload_epi32(reinterpret_cast<const int*>(at), part);
                    _mm256_maskstore_epi32(reinterpret_cast<int*>(at), part,
                                           CombineLanes<Op>(before, SignsOf(word, shifts[group]), c));
                } else {
                    const __m256i before = _mm256_loadu_si256(at);
                    _mm256_storeu_si256(at,
                                        _mm256_blendv_epi8(before,
                                                           CombineLanes<Op>(before, SignsOf(word, shifts[group]), c),
                                                           part));
                }
            }
        }
    }
}
#endif

#if defined(__x86_64__)
// 32 pixels of a 1-bit row from pixel `bit` on, as MonoWord, one unaligned load where the row
// has the bytes for it.
inline std::uint32_t MonoWordFast(const std::uint8_t* row, std::int64_t rowBytes, std::int64_t bit)
{
    const std::int64_t byte = bit >> 3;
    if (byte >= 0 && byte + 8 <= rowBytes) {
        std::uint64_t v;
        std::memcpy(&v, row + byte, 8);
        return static_cast<std::uint32_t>((__builtin_bswap64(v) >> 24) >> (8 - (bit & 7)));
    }
    if (byte < 0 || byte >= rowBytes || rowBytes < 8)
        return MonoWord(row, rowBytes, bit);
    // Near the end of the row: its last eight bytes, moved up so that the bytes past the row
    // come in as zeros.
    std::uint64_t v;
    std::memcpy(&v, row + rowBytes - 8, 8);
    v = __builtin_bswap64(v) << (8 * (byte - (rowBytes - 8)));
    return static_cast<std::uint32_t>((v >> 24) >> (8 - (bit & 7)));
}

// Eight pixels of d with the planes outside `kept` taken from `zero` or `one` by the bits of
// `word` that `shifts` bring to the top of each lane, which a blend reads directly.
__attribute__((target("avx2"), always_inline)) inline __m256i MergePlanes(__m256i d, __m256i word, __m256i shifts,
                                                                          __m256i kept, __m256i zero, __m256i one)
{
    const __m256 pick = _mm256_castsi256_ps(_mm256_sllv_epi32(word, shifts));
    const __m256i value =
        _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(zero), _mm256_castsi256_ps(one), pick));
    return _mm256_or_si256(_mm256_and_si256(d, kept), value);
}

// A 1-bit source copied into 32-bit pixels through a partial plane mask (the pixel of the
// brush): the pass that writes one plane of an XYPixmap image, 24 of them for each image, so
// it is worth a loop of its own. Only the planes of the mask change: each pixel is an and and
// an or. The lanes of eight pixels come from their bits by shifts rather than from a table,
// which would share the first-level cache with the destination's rows.
//
// The rows are far apart in the framebuffer and a pass over them runs from the second-level
// cache, where a store that straddles two lines costs both: the groups of eight are laid on
// 32-byte boundaries. The pixels before the first boundary and after the last whole group are
// one unaligned group each, overlapping the aligned ones: the operation gives a pixel the same
// value however often it is applied to what the row held, so both are worked from the row's
// pixels as read before any store, and stored after the aligned groups.
__attribute__((target("avx2"))) void MaskedMonoInto32Wide(Surface& destination, const RECT& r, const BlitSource& src,
                                                          bool bottomUp, std::uint32_t planes)
{
    const std::uint32_t map0 = src.conversion.monoMap[0];
    const std::uint32_t map1 = src.conversion.monoMap[1];
    const __m256i kept = _mm256_set1_epi32(static_cast<int>(~planes));
    const __m256i zero = _mm256_set1_epi32(static_cast<int>(map0 & planes));
    const __m256i one = _mm256_set1_epi32(static_cast<int>(map1 & planes));
    // Lane i of group g takes bit 31 - (8g + i) of the word, shifted to the top for the blend.
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i shifts1 = _mm256_add_epi32(lanes, _mm256_set1_epi32(8));
    const __m256i shifts2 = _mm256_add_epi32(lanes, _mm256_set1_epi32(16));
    const __m256i shifts3 = _mm256_add_epi32(lanes, _mm256_set1_epi32(24));
    auto [fromBytes, width, rows, firstBit, step, fromStep, toBase, fromBase, outAt, fromAt] =
        WalkMonoRows(destination, r, src, bottomUp);
    const std::uint32_t differ = map0 ^ map1;
    for (int k = 0; k < rows; ++k, outAt += step, fromAt += fromStep) {
        std::uint8_t* const out = toBase + outAt;
        const std::uint8_t* const from = fromBase + fromAt;
        if (width < 8) {
            const std::uint32_t bits = MonoWordFast(from, fromBytes, firstBit);
            for (int i = 0; i < width; ++i) {
                const std::uint32_t set = 0u - ((bits >> (31 - i)) & 1);
                std::uint32_t d;
                std::memcpy(&d, out + 4 * i, 4);
                d = (d & ~planes) | ((map0 ^ (differ & set)) & planes);
                std::memcpy(out + 4 * i, &d, 4);
            }
            continue;
        }
        auto* const head = reinterpret_cast<__m256i*>(out);
        auto* const tail = reinterpret_cast<__m256i*>(out + 4 * static_cast<std::size_t>(width - 8));
        const __m256i headOut =
            MergePlanes(_mm256_loadu_si256(head),
                        _mm256_set1_epi32(static_cast<int>(MonoWordFast(from, fromBytes, firstBit))), lanes, kept,
                        zero, one);
        const __m256i tailOut =
            MergePlanes(_mm256_loadu_si256(tail),
                        _mm256_set1_epi32(static_cast<int>(MonoWordFast(from, fromBytes, firstBit + width - 8))),
                        lanes, kept, zero, one);
        // Pixels to the first 32-byte boundary; the pixels are 4-byte aligned.
        int x = static_cast<int>(((0 - reinterpret_cast<std::uintptr_t>(out)) & 31) >> 2);
        for (; x + 32 <= width; x += 32) {
            const __m256i word = _mm256_set1_epi32(static_cast<int>(MonoWordFast(from, fromBytes, firstBit + x)));
            auto* p = reinterpret_cast<__m256i*>(out + 4 * static_cast<std::size_t>(x));
            _mm256_store_si256(p, MergePlanes(_mm256_load_si256(p), word, lanes, kept, zero, one));
            _mm256_store_si256(p + 1, MergePlanes(_mm256_load_si256(p + 1), word, shifts1, kept, zero, one));
            _mm256_store_si256(p + 2, MergePlanes(_mm256_load_si256(p + 2), word, shifts2, kept, zero, one));
            _mm256_store_si256(p + 3, MergePlanes(_mm256_load_si256(p + 3), word, shifts3, kept, zero, one));
        }
        if (x + 8 <= width) {
            const __m256i word = _mm256_set1_epi32(static_cast<int>(MonoWordFast(from, fromBytes, firstBit + x)));
            auto* p = reinterpret_cast<__m256i*>(out + 4 * static_cast<std::size_t>(x));
            _mm256_store_si256(p, MergePlanes(_mm256_load_si256(p), word, lanes, kept, zero, one));
            if (x + 16 <= width)
                _mm256_store_si256(p + 1, MergePlanes(_mm256_load_si256(p + 1), word, shifts1, kept, zero, one));
            if (x + 24 <= width)
                _mm256_store_si256(p + 2, MergePlanes(_mm256_load_si256(p + 2), word, shifts2, kept, zero, one));
        }
        _mm256_storeu_si256(head, headOut);
        _mm256_storeu_si256(tail, tailOut);
    }
}
#endif

// A 1-bit source into 32-bit pixels without unpacking the source into a row of values first:
// each source bit picks one of two pixels, and a run of 32 bits whose pixel leaves the
// destination as it is costs nothing.
template <MonoOp Op>
void MonoInto32Rows(Surface& destination, const RECT& r, const BlitSource& src, bool bottomUp, bool skipZeros,
                    bool skipOnes, std::uint32_t pattern = 0, const MonoEffect* effect = nullptr)
{
#if defined(__x86_64__)
    if (wideStores) {
        MonoInto32RowsWide<Op>(destination, r, src, bottomUp, skipZeros, skipOnes, pattern, effect);
        return;
    }
#endif
    const std::uint32_t map0 = src.conversion.monoMap[0];
    const std::uint32_t map1 = src.conversion.monoMap[1];
    const std::int64_t fromBytes = src.surface->Stride();
    for (int k = 0; k < r.bottom - r.top; ++k) {
        const int y = bottomUp ? r.bottom - 1 - k : r.top + k;
        auto* out = reinterpret_cast<std::uint8_t*>(destination.Row(y)) + 4 * static_cast<std::size_t>(r.left);
        const std::uint8_t* from = src.surface->Row(y + src.offsetY);
        const std::int64_t firstBit = std::int64_t{r.left} + src.offsetX;
        const int width = r.right - r.left;
        for (int done = 0; done < width; done += 32) {
            const int n = std::min(32, width - done);
            const std::uint32_t bits = MonoWord(from, fromBytes, firstBit + done);
            const std::uint32_t used = ~0u << (32 - n);
            if ((skipZeros && (bits & used) == 0) || (skipOnes && (bits & used) == used))
                continue;
            std::uint8_t* at = out + 4 * static_cast<std::size_t>(done);
            for (int i = 0; i < n; ++i) {
                const std::uint32_t set = 0u - ((bits >> (31 - i)) & 1);
                std::uint32_t d;
                std::memcpy(&d, at + 4 * i, 4);
                d = ApplyMonoOp<Op>(map0 ^ ((map0 ^ map1) & set), d, pattern, set, effect);
                std::memcpy(at + 4 * i, &d, 4);
            }
        }
    }
}

// Every operation of a 1-bit source into 32-bit pixels: those the device layer's copies and
// plane passes use have kernels of their own, the rest go through their effect.
bool MonoInto32(Surface& destination, const RECT& r, std::uint8_t index, std::uint32_t pattern, const BlitSource& src,
                bool bottomUp)
{
    const std::uint32_t map0 = src.conversion.monoMap[0];
    const std::uint32_t map1 = src.conversion.monoMap[1];
    const std::uint32_t ones = desktop::SignificantMask(destination.Format());
    switch (index) {
    case 0xCC:
        MonoInto32Rows<MonoOp::Copy>(destination, r, src, bottomUp, false, false);
        return true;
    case 0xEE:
        MonoInto32Rows<MonoOp::Or>(destination, r, src, bottomUp, map0 == 0, map1 == 0);
        return true;
    case 0x88:
        MonoInto32Rows<MonoOp::And>(destination, r, src, bottomUp, map0 == ones, map1 == ones);
        return true;
    case 0x66:
        MonoInto32Rows<MonoOp::Xor>(destination, r, src, bottomUp, map0 == 0, map1 == 0);
        return true;
    case 0xCA:
#if defined(__x86_64__)
        if (wideStores) {
            MaskedMonoInto32Wide(destination, r, src, bottomUp, pattern);
            return true;
        }
#endif
        MonoInto32Rows<MonoOp::Masked>(destination, r, src, bottomUp, false, false, pattern);
        return true;
    default: {
        const MonoEffect effect = EffectOf(index, pattern, src.conversion.monoMap, ones);
        MonoInto32Rows<MonoOp::General>(destination, r, src, bottomUp, effect.Leaves(0, ones), effect.Leaves(1, ones),
                                        pattern, &effect);
        return true;
    }
    }
}

// The order of a blit's rows and of the pieces of its rows, so that a source overlapping its
// destination is read before it is written: from the far end in the direction of the move.
struct BlitOrder {
    bool bottomUp = false;
    bool rightToLeft = false;
};

void SourceRect(Surface& destination, const RECT& r, std::uint8_t index, std::uint32_t pattern, const BlitSource& src,
                BlitOrder order)
{
    if (destination.Format() == PixelFormat::Mono) {
        MonoDestinationRect(destination, r, index, pattern, src, order.bottomUp);
        return;
    }
    if (destination.Format() == PixelFormat::Xrgb32 && src.conversion.kind == SourceConversion::Kind::FromMono &&
        src.surface != &destination && MonoInto32(destination, r, index, pattern, src, order.bottomUp))
        return;
    const std::uint32_t mask = desktop::SignificantMask(destination.Format());
    const bool rawCopy = index == 0xCC && src.conversion.kind == SourceConversion::Kind::Same;
    const int rows = r.bottom - r.top;
    if (rawCopy) {
        const int bytesPerPixel = desktop::BitsPerPixel(destination.Format()) / 8;
        const std::size_t bytes = static_cast<std::size_t>(r.right - r.left) * bytesPerPixel;
        // The row pointers step in locals: the copy of a row is a call, after which the
        // surfaces would be read again, and a tile's rows are short.
        const int firstRow = order.bottomUp ? r.bottom - 1 : r.top;
        const std::int64_t toStep = order.bottomUp ? -destination.Stride() : destination.Stride();
        const std::int64_t fromStep = order.bottomUp ? -src.surface->Stride() : src.surface->Stride();
        // Offsets rather than pointers step, so that none points outside the surfaces after
        // the last row.
        std::uint8_t* const toBase = destination.Bits();
        const std::uint8_t* const fromBase = src.surface->Bits();
        std::int64_t to = destination.Stride() * firstRow + std::int64_t{r.left} * bytesPerPixel;
        std::int64_t from =
            src.surface->Stride() * (firstRow + src.offsetY) + std::int64_t{r.left + src.offsetX} * bytesPerPixel;
        for (int k = 0; k < rows; ++k, to += toStep, from += fromStep)
            std::memmove(toBase + to, fromBase + from, bytes);
        return;
    }
    std::uint32_t s[kChunk];
    std::uint32_t d[kChunk];
    const RowKernel kernel = kKernels[index];
    const int width = r.right - r.left;
    for (int k = 0; k < rows; ++k) {
        const int y = order.bottomUp ? r.bottom - 1 - k : r.top + k;
        for (int done = 0; done < width; done += kChunk) {
            const int n = std::min(kChunk, width - done);
            const int x = order.rightToLeft ? r.right - done - n : r.left + done;
            src.surface->ReadRow(x + src.offsetX, y + src.offsetY, n, s);
            src.conversion.Apply(s, n);
            if (index == 0xCC) {
                for (int i = 0; i < n; ++i)
                    d[i] = s[i] & mask;
            } else {
                destination.ReadRow(x, y, n, d);
                kernel(pattern, s, d, n, mask);
            }
            destination.WriteRow(x, y, n, d);
        }
    }
}

// A copy of part of a surface, so that a blit whose source overlaps its destination reads
// every source pixel before it writes any.
bool CopyOfArea(const Surface& from, const RECT& area, Surface* copy)
{
    if (!copy->Allocate(from.Format(), area.right - area.left, area.bottom - area.top))
        return false;
    std::uint32_t buffer[kChunk];
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; x += kChunk) {
            const int n = std::min(kChunk, static_cast<int>(area.right - x));
            from.ReadRow(x, y, n, buffer);
            copy->WriteRow(x - area.left, y - area.top, n, buffer);
        }
    }
    return true;
}

// The clip pieces of an overlapping blit in an order in which none reads what an earlier one
// wrote: rows from the far end of the move, and across a row likewise. False when no such
// order was found among a few pieces (the caller then copies the source first).
bool OrderPieces(std::vector<RECT>* pieces, int offsetX, int offsetY)
{
    const bool down = offsetY < 0;  // the source lies above: the lowest pieces go first
    const bool right = offsetX < 0;
    std::sort(pieces->begin(), pieces->end(), [&](const RECT& a, const RECT& b) {
        if (a.top != b.top)
            return down ? a.top > b.top : a.top < b.top;
        return right ? a.left > b.left : a.left < b.left;
    });
    constexpr std::size_t kMostChecked = 32;
    if (pieces->size() > kMostChecked)
        return false;
    for (std::size_t i = 0; i < pieces->size(); ++i) {
        const RECT& written = (*pieces)[i];
        for (std::size_t j = i + 1; j < pieces->size(); ++j) {
            const RECT& later = (*pieces)[j];
            const RECT read{later.left + offsetX, later.top + offsetY, later.right + offsetX, later.bottom + offsetY};
            RECT common;
            if (detail::Intersect(written, read, &common))
                return false;
        }
    }
    return true;
}

}  // namespace

bool UseWideStores(bool use)
{
    const bool before = wideStores;
#if defined(__x86_64__)
    wideStores = use && kProcessorHasWideStores;
#else
    (void)use;
#endif
    return before;
}

std::uint32_t ApplyRop3(std::uint8_t index, std::uint32_t p, std::uint32_t s, std::uint32_t d)
{
    std::uint32_t out = d;
    kKernels[index](p, &s, &out, 1, 0xFFFFFFFFu);
    return out;
}

std::uint32_t ApplyRop2(int rop2, std::uint32_t p, std::uint32_t d)
{
    if (rop2 < R2_BLACK || rop2 > R2_WHITE)
        return d;
    return ApplyRop3(Rop2Index(rop2), p, 0, d);
}

void PaintSpan(DeviceContext& dc, int y, int x0, int x1, std::uint32_t value, int rop2)
{
    PaintBox(dc, x0, y, x1, std::int64_t{y} + 1, value, rop2);
}

void PaintBox(DeviceContext& dc, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
              std::uint32_t value, int rop2)
{
    if (!Drawable(&dc) || x0 >= x1 || y0 >= y1 || rop2 < R2_BLACK || rop2 > R2_WHITE)
        return;
    const RECT area = SurfaceRect(dc, x0, y0, x1, y1);
    const std::uint8_t index = kRop2Indices[static_cast<std::size_t>(rop2)];
    ForEachClipRect(dc, area, [&](const RECT& r) { PatternRect(*dc.surface, r, index, value); });
}

namespace {

// Up to 64 columns of a 1-bit row from column x, most significant bit first; columns at and
// after `end` read as 0.
std::uint64_t RowWindow(const std::uint8_t* row, int x, int end)
{
    const int first = x >> 3;
    const int last = (end - 1) >> 3;
    std::uint64_t word = 0;
    int loaded = 0;  // bytes in `word`
    for (int b = first; b <= last && loaded < 8; ++b, ++loaded)
        word |= std::uint64_t{row[b]} << (56 - 8 * loaded);
    // The ninth byte holds the columns the first byte's skipped bits leave out.
    const int skip = x & 7;
    word <<= skip;
    if (skip != 0 && first + 8 <= last)
        word |= std::uint64_t{row[first + 8]} >> (8 - skip);
    const int columns = end - x;
    if (columns < 64)
        word &= ~(~std::uint64_t{0} >> columns);
    return word;
}

// Writes one span of one row the way PatternRect does, without finding out the surface's
// format and mix again for every span: glyph rows are short and many.
class SpanPainter {
public:
    SpanPainter(Surface& surface, std::uint8_t index, std::uint32_t value) : surface_(surface), index_(index)
    {
        const std::uint32_t mask = desktop::SignificantMask(surface.Format());
        const bool fills = index == 0x00 || index == 0xFF || index == 0xF0;
        fill_ = index == 0x00 ? 0 : index == 0xFF ? mask : value & mask;
        value_ = value;
        direct32_ = fills && surface.Format() == PixelFormat::Xrgb32;
    }
    void Paint(LONG y, LONG x0, LONG x1)
    {
        if (direct32_) {
            std::uint8_t* row = surface_.Row(y) + 4 * static_cast<std::size_t>(x0);
            for (LONG x = x0; x < x1; ++x, row += 4)
                std::memcpy(row, &fill_, 4);
            return;
        }
        PatternRect(surface_, RECT{x0, y, x1, y + 1}, index_, value_);
    }

private:
    Surface& surface_;
    std::uint8_t index_;
    std::uint32_t value_ = 0;
    std::uint32_t fill_ = 0;
    bool direct32_ = false;
};

}  // namespace

void PaintBits(DeviceContext& dc, std::int64_t left, std::int64_t top, int width, int height, const std::uint8_t* bits,
               int pitch, std::uint32_t value, int rop2)
{
    if (!Drawable(&dc) || width <= 0 || height <= 0 || bits == nullptr || rop2 < R2_BLACK || rop2 > R2_WHITE)
        return;
    const RECT box = SurfaceRect(dc, left, top, left + width, top + height);
    // The image's own corner in surface coordinates, held like the box so that a column or row
    // of the box always maps back into the image.
    const std::int64_t imageLeft = left + dc.origin.x;
    const std::int64_t imageTop = top + dc.origin.y;
    SpanPainter painter(*dc.surface, kRop2Indices[static_cast<std::size_t>(rop2)], value);
    // The clip stage runs once for the whole image; its parts are disjoint, so each lit pixel
    // is still painted exactly once, as one span per run of lit pixels would paint it.
    ForEachClipRect(dc, box, [&](const RECT& part) {
        const int firstColumn = static_cast<int>(part.left - imageLeft);
        const int endColumn = static_cast<int>(part.right - imageLeft);
        for (LONG y = part.top; y < part.bottom; ++y) {
            const std::uint8_t* row = bits + static_cast<std::ptrdiff_t>(y - imageTop) * pitch;
            for (int x = firstColumn; x < endColumn;) {
                const std::uint64_t word = RowWindow(row, x, endColumn);
                const int span = std::min(64, endColumn - x);
                int at = 0;
                while (at < span) {
                    const std::uint64_t rest = word << at;
                    if (rest == 0)
                        break;
                    at += std::countl_zero(rest);
                    const int run = std::min(std::countl_one(word << at), span - at);
                    painter.Paint(y, static_cast<LONG>(imageLeft + x + at),
                                  static_cast<LONG>(imageLeft + x + at + run));
                    at += run;
                }
                x += span;
            }
        }
    });
}

}  // namespace win32::gdi

namespace win32 {

using namespace win32::gdi;

BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop)
{
    OVX_GDI_CALL("PatBlt");
    DeviceContext* dc = LookupDC(hdc);
    const auto index = static_cast<std::uint8_t>(rop >> 16);
    if (!Drawable(dc) || UsesSource(index))
        return FALSE;
    PatternOnly(*dc, x, y, w, h, index);
    return TRUE;
}

namespace {

BOOL BlitUncounted(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop)
{
    DeviceContext* dc = LookupDC(hdc);
    const auto index = static_cast<std::uint8_t>(rop >> 16);
    if (!Drawable(dc))
        return FALSE;
    if (!UsesSource(index)) {
        PatternOnly(*dc, x, y, cx, cy, index);
        return TRUE;
    }
    DeviceContext* src = LookupDC(hdcSrc);
    if (!Drawable(src))
        return FALSE;
    if (cx <= 0 || cy <= 0)
        return TRUE;
    std::uint32_t pattern = 0;
    if (UsesPattern(index) && !PatternPixel(*dc, dc->brush, &pattern))
        return TRUE;

    // Only source pixels inside the source surface are transferred: trim both rectangles to
    // the part whose source exists. The source DC's clip and visible region do not matter.
    RECT from = DeviceRect(*src, x1, y1, cx, cy);
    RECT to = DeviceRect(*dc, x, y, cx, cy);
    RECT inside;
    if (!detail::Intersect(from, RECT{0, 0, src->surface->Width(), src->surface->Height()}, &inside))
        return TRUE;
    to.left += inside.left - from.left;
    to.top += inside.top - from.top;
    to.right -= from.right - inside.right;
    to.bottom -= from.bottom - inside.bottom;
    from = inside;

    BlitSource source{src->surface, from.left - to.left, from.top - to.top,
                      ConversionFor(*src, src->surface->Format(), *dc, dc->surface->Format())};
    RECT overlap;
    if (src->surface != dc->surface || !detail::Intersect(from, to, &overlap)) {
        ForEachClipRect(*dc, to, [&](const RECT& r) { SourceRect(*dc->surface, r, index, pattern, source, {}); });
        return TRUE;
    }
    // A copy within one surface runs in place, each piece from the far end of the move.
    const BlitOrder order{source.offsetY < 0, source.offsetX < 0};
    std::vector<RECT> pieces;
    ForEachClipRect(*dc, to, [&](const RECT& r) { pieces.push_back(r); });
    if (OrderPieces(&pieces, source.offsetX, source.offsetY)) {
        for (const RECT& r : pieces)
            SourceRect(*dc->surface, r, index, pattern, source, order);
        return TRUE;
    }
    Surface copy;
    if (!CopyOfArea(*src->surface, from, &copy))
        return FALSE;
    source.surface = &copy;
    source.offsetX = -to.left;
    source.offsetY = -to.top;
    for (const RECT& r : pieces)
        SourceRect(*dc->surface, r, index, pattern, source, {});
    return TRUE;
}

}  // namespace

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop)
{
    OVX_GDI_CALL("BitBlt");
    return BlitUncounted(hdc, x, y, cx, cy, hdcSrc, x1, y1, rop);
}

BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc, int wSrc,
                int hSrc, DWORD rop)
{
    OVX_GDI_CALL("StretchBlt");
    const auto index = static_cast<std::uint8_t>(rop >> 16);
    if (!UsesSource(index) || (wDest == wSrc && hDest == hSrc))
        return BlitUncounted(hdcDest, xDest, yDest, wDest, hDest, hdcSrc, xSrc, ySrc, rop);
    DeviceContext* dc = LookupDC(hdcDest);
    DeviceContext* src = LookupDC(hdcSrc);
    if (!Drawable(dc) || !Drawable(src))
        return FALSE;
    // Mirroring is not needed by the device layer; sizes must be positive.
    if (wDest <= 0 || hDest <= 0 || wSrc <= 0 || hSrc <= 0)
        return FALSE;
    std::uint32_t pattern = 0;
    if (UsesPattern(index) && !PatternPixel(*dc, dc->brush, &pattern))
        return TRUE;

    const RECT from = DeviceRect(*src, xSrc, ySrc, wSrc, hSrc);
    const RECT to = DeviceRect(*dc, xDest, yDest, wDest, hDest);
    const Surface* sourceSurface = src->surface;
    POINT sourceShift{0, 0};
    Surface copy;
    RECT sourceInside;
    if (!detail::Intersect(from, RECT{0, 0, src->surface->Width(), src->surface->Height()}, &sourceInside))
        return TRUE;
    if (src->surface == dc->surface) {
        if (!CopyOfArea(*src->surface, sourceInside, &copy))
            return FALSE;
        sourceSurface = &copy;
        sourceShift = POINT{sourceInside.left, sourceInside.top};
    }
    const SourceConversion conversion = ConversionFor(*src, src->surface->Format(), *dc, dc->surface->Format());
    const std::uint32_t mask = desktop::SignificantMask(dc->surface->Format());
    // Column i of the destination samples source column sx + floor((2i + 1) * sw / 2w).
    auto sample = [](std::int64_t i, std::int64_t sourceSize, std::int64_t destinationSize) {
        return (2 * i + 1) * sourceSize / (2 * destinationSize);
    };
    ForEachClipRect(*dc, to, [&](const RECT& r) {
        for (int y = r.top; y < r.bottom; ++y) {
            const std::int64_t sy = from.top + sample(y - to.top, hSrc, hDest);
            if (sy < sourceInside.top || sy >= sourceInside.bottom)
                continue;
            for (int x = r.left; x < r.right; ++x) {
                const std::int64_t sx = from.left + sample(x - to.left, wSrc, wDest);
                if (sx < sourceInside.left || sx >= sourceInside.right)
                    continue;
                std::uint32_t s =
                    sourceSurface->Pixel(static_cast<int>(sx - sourceShift.x), static_cast<int>(sy - sourceShift.y));
                conversion.Apply(&s, 1);
                dc->surface->SetPixel(x, y, ApplyRop3(index, pattern, s, dc->surface->Pixel(x, y)) & mask);
            }
        }
    });
    return TRUE;
}

int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr)
{
    OVX_GDI_CALL("FillRect");
    DeviceContext* dc = LookupDC(hDC);
    BrushObject* brush = LookupBrush(hbr);
    if (!Drawable(dc) || lprc == nullptr || brush == nullptr)
        return 0;
    std::uint32_t pattern = 0;
    if (!PatternPixel(*dc, brush, &pattern))
        return 1;
    const std::int64_t w = std::int64_t{lprc->right} - lprc->left;
    const std::int64_t h = std::int64_t{lprc->bottom} - lprc->top;
    if (w <= 0 || h <= 0)
        return 1;
    const RECT area = DeviceRect(*dc, lprc->left, lprc->top, static_cast<int>(std::min<std::int64_t>(w, 1 << 30)),
                                 static_cast<int>(std::min<std::int64_t>(h, 1 << 30)));
    ForEachClipRect(*dc, area, [&](const RECT& r) { PatternRect(*dc->surface, r, 0xF0, pattern); });
    return 1;
}

namespace {

// One pixel through the clip stage; false when it lies outside it.
bool PixelInClip(const DeviceContext& dc, int x, int y, POINT* at)
{
    const RECT area = DeviceRect(dc, x, y, 1, 1);
    bool inside = false;
    ForEachClipRect(dc, area, [&](const RECT& r) {
        inside = true;
        *at = POINT{r.left, r.top};
    });
    return inside;
}

}  // namespace

namespace {

// Mixes one pixel of the colour into dc with its ROP2; false when the point lies outside the
// clip stage. *value is the colour's device pixel.
bool MixPixel(HDC hdc, int x, int y, COLORREF color, DeviceContext** out, std::uint32_t* value)
{
    DeviceContext* dc = LookupDC(hdc);
    POINT at;
    if (!Drawable(dc) || !PixelInClip(*dc, x, y, &at))
        return false;
    *value = ResolveColor(*dc, dc->surface->Format(), color);
    dc->surface->SetPixel(at.x, at.y, ApplyRop2(dc->rop2, *value, dc->surface->Pixel(at.x, at.y)));
    *out = dc;
    return true;
}

}  // namespace

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color)
{
    OVX_GDI_CALL("SetPixel");
    DeviceContext* dc = nullptr;
    std::uint32_t value = 0;
    if (!MixPixel(hdc, x, y, color, &dc, &value))
        return CLR_INVALID;
    const desktop::Rgb shown = PixelToRgb(*dc, dc->surface->Format(), value);
    return RGB(shown.red, shown.green, shown.blue);
}

BOOL SetPixelV(HDC hdc, int x, int y, COLORREF color)
{
    OVX_GDI_CALL("SetPixelV");
    DeviceContext* dc = nullptr;
    std::uint32_t value = 0;
    return MixPixel(hdc, x, y, color, &dc, &value) ? TRUE : FALSE;
}

COLORREF GetPixel(HDC hdc, int x, int y)
{
    OVX_GDI_CALL("GetPixel");
    DeviceContext* dc = LookupDC(hdc);
    POINT at;
    if (!Drawable(dc) || !PixelInClip(*dc, x, y, &at))
        return CLR_INVALID;
    const desktop::Rgb c = PixelToRgb(*dc, dc->surface->Format(), dc->surface->Pixel(at.x, at.y));
    return RGB(c.red, c.green, c.blue);
}

}  // namespace win32
