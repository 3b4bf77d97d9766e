// Pixmaps as GDI bitmaps: their memory layout, the refusal of sizes the platform cannot back,
// and BitmapBits round trips on every display profile.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "gdi/bitmap_bits.h"
#include "gdi/device_caches.h"
#include "gdi/pixmaps.h"
#include "server/screen.h"
#include "tests/gdi/device_generation.h"
#include "win32/gdi32/bitmap.h"
#include "win32/gdi32/gdi32.h"
#include "windowing/pixmap.h"

namespace {

using gditest::DeviceGeneration;
using gditest::DeviceOptions;
using win32::desktop::PixelFormat;

// Builds options that differ from the defaults in display format and platform id alone, so a test
// case names just what it varies.
DeviceOptions Profile(PixelFormat format, int platformId = 2)
{
    DeviceOptions options;
    options.format = format;
    options.platformId = platformId;
    return options;
}

TEST(PixmapLayout, SizesOfTheImageRowsAndTheDeviceMemory)
{
    const struct {
        PixelFormat format;
        int width, height, depth;
        // rowWidth is the row of an X image, padded to 32 bits, while bitsSize counts the pixmap's
        // own memory, whose rows are padded to 16 bits. At depth 1 a row of 17 pixels takes 4
        // bytes in both, but a row of 8 pixels takes 4 in the image and 2 in memory. The 0 x 0
        // case still gets the 2 bytes of one row.
        std::uint32_t rowWidth, bitsSize;
    } cases[] = {
        {PixelFormat::Xrgb32, 0, 0, 1, 0, 2},
        {PixelFormat::Xrgb32, 17, 3, 1, 4, 3 * 4},
        {PixelFormat::Xrgb32, 8, 3, 1, 4, 3 * 2},
        {PixelFormat::Xrgb32, 5, 2, 24, 20, 2 * 20},
        // A packed 24-bit display: pixel memory rows of 3 bytes a pixel, padded to 16 bits.
        {PixelFormat::Rgb24, 5, 2, 24, 20, 2 * 16},
        {PixelFormat::Rgb24, 4, 2, 24, 16, 2 * 12},
        {PixelFormat::Pal8, 7, 2, 8, 8, 2 * 8},
    };
    for (const auto& c : cases) {
        // The pixel format belongs to the device, so each case needs a generation of its own.
        DeviceGeneration generation(Profile(c.format));
        ASSERT_TRUE(generation.Ok());
        PixmapRecord* pixmap = ntfbCreatePixmap(generation.Screen(), c.width, c.height, c.depth);
        ASSERT_NE(pixmap, nullptr);
        EXPECT_EQ(pixmap->bytesPerRow, c.rowWidth) << c.width << "x" << c.height << " depth " << c.depth;
        EXPECT_EQ(pixmap->bitsSize, c.bitsSize) << c.width << "x" << c.height << " depth " << c.depth;
        // Depth 24 counts as 32 bits per pixel even on the packed display, where the memory holds
        // 3 bytes a pixel.
        EXPECT_EQ(pixmap->drawable.bitsPerPixel, c.depth == 24 ? 32 : c.depth);
        if (c.width == 0) {
            // No pixels still gets a bitmap to draw into: 1 x 1.
            ntfbPixmapGetBitmap(pixmap);
            win32::BITMAP info{};
            ASSERT_NE(win32::GetObject(pixmap->bitmap, sizeof info, &info), 0);
            EXPECT_EQ(info.bmWidth, 1);
            EXPECT_EQ(info.bmHeight, 1);
            ntfbPixmapReleaseBitmap(pixmap);
        }
        ntfbDestroyPixmap(pixmap);
    }
}

TEST(PixmapLayout, ASecondReferenceIsOnlyDropped)
{
    DeviceGeneration generation;
    ASSERT_TRUE(generation.Ok());
    PixmapRecord* pixmap = ntfbCreatePixmap(generation.Screen(), 4, 4, 1);
    ASSERT_NE(pixmap, nullptr);
    const int inUse = PixmapCounts.inUse;
    // Stands for a second holder. The first destroy then lowers the count from 2 to 1 and leaves
    // the record readable; after the second one only the global counter may be looked at.
    pixmap->referenceCount = 2;
    EXPECT_TRUE(ntfbDestroyPixmap(pixmap));
    EXPECT_EQ(pixmap->referenceCount, 1);
    EXPECT_EQ(PixmapCounts.inUse, inUse);
    EXPECT_TRUE(ntfbDestroyPixmap(pixmap));
    EXPECT_EQ(PixmapCounts.inUse, inUse - 1);
}

// Sizes whose memory the platform would refuse or the page file could not back are refused
// before anything is allocated, rather than wrapping or becoming a 1 x 1 stand-in.
TEST(PixmapLayout, OversizedPixmapsAreRefusedBeforeAllocating)
{
    DeviceGeneration generation;
    ASSERT_TRUE(generation.Ok());
    // Refused requests must not move this counter, so the four refusals and one success below
    // raise it by exactly 1.
    const int made = PixmapCounts.total;
    // At 4 bytes a pixel this is about 17 thousand million bytes, which does not fit in 32 bits.
    // The next size, 1.6 thousand million bytes, does fit and must be refused all the same.
    EXPECT_EQ(ntfbCreatePixmap(generation.Screen(), 65535, 65535, 24), nullptr);
    EXPECT_EQ(ntfbCreatePixmap(generation.Screen(), 20000, 20000, 24), nullptr);
    // A depth of 7 is refused whatever the size.
    EXPECT_EQ(ntfbCreatePixmap(generation.Screen(), 4, 4, 7), nullptr);
    setenv("XSERVER_PAGEFILE", "4000", 1);
    // This pixmap needs 100 * 100 * 4 = 40000 bytes and is refused under the setting of 4000,
    // while the 10 x 10 one needs 400 and is made.
    EXPECT_EQ(ntfbCreatePixmap(generation.Screen(), 100, 100, 24), nullptr);
    PixmapRecord* small = ntfbCreatePixmap(generation.Screen(), 10, 10, 24);
    // Cleared before the assertion, which leaves the test on failure and would let the setting
    // reach later tests.
    unsetenv("XSERVER_PAGEFILE");
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(PixmapCounts.total, made + 1);
    ntfbDestroyPixmap(small);
}

// A new pixmap's pixels are zeros whatever its memory holds, and stay zeros through a bitmap
// of one pixel made in its place (its full bitmap refused), its eviction and the next bitmap.
TEST(PixmapLayout, ANewPixmapReadsAsZerosWhateverItsMemoryHeld)
{
    DeviceGeneration generation;
    ASSERT_TRUE(generation.Ok());
    for (const bool standIn : {false, true}) {
        SCOPED_TRACE(standIn ? "a stand-in bitmap first" : "its own bitmap");
        PixmapRecord* pixmap = ntfbCreatePixmap(generation.Screen(), 20, 10, 24);
        ASSERT_NE(pixmap, nullptr);
        // Dirties the pixel memory directly, so zeros read back later cannot come from an
        // allocation that happened to be clear.
        std::memset(pixmap->bits, 0xAB, pixmap->bitsSize);
        if (standIn) {
            // The limit holds for this one request: the 20 x 10 bitmap fails and a 1 x 1 bitmap
            // takes its place. Lifting it straight away lets the read below get a bitmap of full
            // size.
            win32::gdi::SetBitmapLimit(64);
            ntfbPixmapGetBitmap(pixmap);
            win32::gdi::SetBitmapLimit(0);
            win32::BITMAP info{};
            ASSERT_NE(win32::GetObject(pixmap->bitmap, sizeof info, &info), 0);
            ASSERT_EQ(info.bmWidth, 1);
            ntfbPixmapReleaseBitmap(pixmap);
            // Without the eviction the one-pixel bitmap would still be attached when the image is
            // read.
            ntfbBitmapEvict(pixmap);
        }
        // Filled with a value other than zero, so bytes the read fails to write show up in the
        // comparison.
        std::vector<std::uint8_t> image(20 * 10 * 4, 0xCD);
        ntfbGetImageBits(pixmap, 20, 0, 10, image.data());
        EXPECT_EQ(image, std::vector<std::uint8_t>(image.size(), 0));
        ntfbDestroyPixmap(pixmap);
    }
}

// One parameter of the round-trip suite: the display format, the platform id and the depth of the
// pixmaps made on it.
struct RoundTrip {
    PixelFormat format;
    int platformId;
    int depth;
};

// GoogleTest finds this overload through the namespace of its argument and prints a failing
// parameter with it instead of dumping raw bytes.
void PrintTo(const RoundTrip& trip, std::ostream* out)
{
    *out << "format " << static_cast<int>(trip.format) << " platform " << trip.platformId << " depth " << trip.depth;
}

// X image rows of valid pixels: only the bits a pixel of the depth has are set, rows padded
// to 32 bits with zeros.
std::vector<std::uint8_t> RandomImage(int width, int height, int depth, PixelFormat format, std::mt19937& random)
{
    const std::int64_t rowBytes = ImageRowBytes(width, depth);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rowBytes * height), 0);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bytes.data() + y * rowBytes;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t value = random();
            switch (depth) {
            // The leftmost pixel is the top bit of its byte: x = 9 sets 0x40 in byte 1.
            case 1:
                if (value & 1)
                    row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                break;
            case 8:
                row[x] = static_cast<std::uint8_t>(value);
                break;
            case 16: {
                // A 555 pixel has 15 bits, so its top bit stays clear; a random bit there could
                // not be expected to survive the round trip.
                const std::uint16_t pixel = format == PixelFormat::Rgb555 ? value & 0x7FFF : value & 0xFFFF;
                // The high byte goes first: 0x7C1F is stored as 7C 1F.
                row[2 * x] = static_cast<std::uint8_t>(pixel >> 8);
                row[2 * x + 1] = static_cast<std::uint8_t>(pixel);
                break;
            }
            default:
                // Depth 24 uses 4 bytes a pixel with the unused one first, so 0x112233 is stored
                // as 00 11 22 33. That byte must be 0 for the images to compare equal after a
                // read.
                row[4 * x] = 0;
                row[4 * x + 1] = static_cast<std::uint8_t>(value >> 16);
                row[4 * x + 2] = static_cast<std::uint8_t>(value >> 8);
                row[4 * x + 3] = static_cast<std::uint8_t>(value);
                break;
            }
        }
    }
    return bytes;
}

class BitmapBitsRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(BitmapBitsRoundTrip, WriteThenReadIsByteExactAndLeavesTheBufferAlone)
{
    const RoundTrip trip = GetParam();
    DeviceGeneration generation(Profile(trip.format, trip.platformId));
    ASSERT_TRUE(generation.Ok());
    // The seed depends on the parameter alone, 24 * 31 + 2 = 746 for depth 24 on platform 2, so a
    // failure repeats with the same pixels.
    std::mt19937 random(static_cast<unsigned>(trip.depth * 31 + trip.platformId));
    // At depth 1 the widths 17 and 33 lie just past a 16-bit and a 32-bit boundary, where the
    // padding of memory rows and image rows differs most.
    for (int width : {1, 17, 33, 100}) {
        const int height = 5;
        PixmapRecord* pixmap = ntfbCreatePixmap(generation.Screen(), width, height, trip.depth);
        ASSERT_NE(pixmap, nullptr);
        std::vector<std::uint8_t> image = RandomImage(width, height, trip.depth, trip.format, random);
        // A separate copy, so that any change the put leaves in the caller's buffer is noticed.
        const std::vector<std::uint8_t> written = image;
        // A new pixmap reads as zeros through its first bitmap, and again once that is dropped.
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<std::uint8_t> fresh(image.size(), 0x5A);
            ntfbGetImageBits(pixmap, width, 0, height, fresh.data());
            EXPECT_EQ(fresh, std::vector<std::uint8_t>(image.size(), 0)) << "width " << width << " pass " << pass;
            ntfbBitmapEvict(pixmap);
        }
        ntfbPutImageBits(pixmap, width, 0, height, image.data());
        EXPECT_EQ(image, written) << "width " << width;
        // Through the pixmap's memory too: the bitmap is dropped and made again.
        ntfbBitmapEvict(pixmap);
        std::vector<std::uint8_t> read(image.size(), 0x5A);
        ntfbGetImageBits(pixmap, width, 0, height, read.data());
        EXPECT_EQ(read, written) << "width " << width;
        // Rows from the middle land where they belong.
        std::vector<std::uint8_t> part(written.begin() + ImageRowBytes(width, trip.depth) * 2, written.end());
        // The buffer starts at the first row written, not at row 0. These are rows 2 to 4 of the
        // image already in the pixmap, so the whole stays equal only if they land exactly where
        // they were.
        ntfbPutImageBits(pixmap, width, 2, height - 2, part.data());
        ntfbGetImageBits(pixmap, width, 0, height, read.data());
        EXPECT_EQ(read, written) << "width " << width;
        ntfbDestroyPixmap(pixmap);
    }
}

// Each depth is either 1 or the one that belongs to the display format, and the packed 24-bit
// format appears with images of 4 bytes a pixel.
INSTANTIATE_TEST_SUITE_P(Profiles, BitmapBitsRoundTrip,
                         ::testing::Values(RoundTrip{PixelFormat::Xrgb32, 2, 1}, RoundTrip{PixelFormat::Xrgb32, 2, 24},
                                           RoundTrip{PixelFormat::Rgb24, 2, 24}, RoundTrip{PixelFormat::Pal8, 2, 8},
                                           RoundTrip{PixelFormat::Pal8, 2, 1}, RoundTrip{PixelFormat::Rgb565, 2, 16},
                                           RoundTrip{PixelFormat::Rgb555, 2, 16}, RoundTrip{PixelFormat::Xrgb32, 0, 1},
                                           RoundTrip{PixelFormat::Xrgb32, 0, 24}, RoundTrip{PixelFormat::Rgb24, 0, 24},
                                           RoundTrip{PixelFormat::Pal8, 0, 8}));

// Images of 32-bit pixels are swapped several words at a time with a word-by-word tail: every
// count of pixels around those widths reverses each pixel and only that.
TEST(BitmapByteSwap, EveryPixelCountOfThirtyTwoBitsIsReversedWordByWord)
{
    for (int width = 1; width <= 11; ++width) {
        for (int height : {1, 3}) {
            SCOPED_TRACE(testing::Message() << width << " x " << height);
            // The 4 extra bytes at the end are a guard that the swap must leave alone.
            std::vector<std::uint8_t> image(4 * static_cast<std::size_t>(width) * height + 4);
            // Because 7 is odd, values repeat only after 256 bytes. The largest buffer has 4 * 11
            // * 3 + 4 = 136, so every byte is unique and a misplaced one cannot match by chance.
            for (std::size_t i = 0; i < image.size(); ++i)
                image[i] = static_cast<std::uint8_t>(i * 7 + 1);
            const std::vector<std::uint8_t> before = image;
            BitmapByteSwap(image.data(), width, height, 24);
            // Finds the mirrored byte within the same pixel: byte 5 comes from 4 + 3 - 1 = 6.
            for (std::size_t i = 0; i + 4 < image.size(); ++i)
                ASSERT_EQ(image[i], before[(i & ~std::size_t{3}) + 3 - (i & 3)]) << "byte " << i;
            for (std::size_t i = image.size() - 4; i < image.size(); ++i)
                ASSERT_EQ(image[i], before[i]) << "past the image";
        }
    }
}

TEST(BitmapByteSwap, ReversesEachPixelAndTwiceRestores)
{
    std::vector<std::uint8_t> wide = {1, 2, 3, 4, 5, 6, 7, 8};
    BitmapByteSwap(wide.data(), 2, 1, 24);
    EXPECT_EQ(wide, (std::vector<std::uint8_t>{4, 3, 2, 1, 8, 7, 6, 5}));
    std::vector<std::uint8_t> narrow = {1, 2, 3, 4, 5, 6, 0, 0};
    // Three pixels of 16 bits fill 6 bytes and the last 2 pad the row to 32 bits.
    BitmapByteSwap(narrow.data(), 3, 1, 16);
    EXPECT_EQ(narrow, (std::vector<std::uint8_t>{2, 1, 4, 3, 6, 5, 0, 0}));
    std::vector<std::uint8_t> packed = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Packing drops every fourth byte, here 4, 8 and 12, closes the gaps and leaves zeros after
    // the 9 bytes that remain.
    ntfbPack32To24(packed.data(), 3, 1);
    EXPECT_EQ(std::vector<std::uint8_t>(packed.begin(), packed.begin() + 12),
              (std::vector<std::uint8_t>{1, 2, 3, 5, 6, 7, 9, 10, 11, 0, 0, 0}));
    // Unpacking spreads the same 9 bytes out again in place. The dropped bytes are gone, so each
    // pixel's fourth byte comes back as 0.
    ntfbUnpack24To32(packed.data(), 3, 1);
    EXPECT_EQ(std::vector<std::uint8_t>(packed.begin(), packed.begin() + 12),
              (std::vector<std::uint8_t>{1, 2, 3, 0, 5, 6, 7, 0, 9, 10, 11, 0}));
}

}  // namespace
