// The raster operations against a per-bit oracle: every ROP3 index byte and every ROP2 mix,
// in every display format, with random pattern, source and destination pixels.

#include "gdi_test_support.h"

#include <random>

namespace {

using namespace gdi_test;
using namespace win32;
using win32::desktop::SignificantMask;

// The width and height also fix the pixel order the tests rely on: pixel (x, y) sits at y * 37 + x
// in the vectors, so (1, 2) is entry 75.
constexpr int kWidth = 37;  // not a multiple of 8 or 16, so row ends and padding matter
constexpr int kHeight = 3;

// Bit i of the index is the result for P = i >> 2, S = (i >> 1) & 1, D = i & 1.
std::uint32_t Rop3Oracle(unsigned index, std::uint32_t p, std::uint32_t s, std::uint32_t d, std::uint32_t mask)
{
    std::uint32_t out = 0;
    for (int bit = 0; bit < 32; ++bit) {
        const unsigned i = (((p >> bit) & 1) << 2) | (((s >> bit) & 1) << 1) | ((d >> bit) & 1);
        // The index byte is an eight-entry truth table, and i picks the entry for this bit
        // position. Index 0xCC is 11001100b, with entries 2, 3, 6 and 7 set; those are the ones
        // where S is 1, so the result is the source whatever P and D are.
        out |= ((index >> i) & 1u) << bit;
    }
    return out & mask;
}

// The mix codes start at 1, so rop2 - 1 is a four-entry truth table indexed by P * 2 + D.
// R2_XORPEN is 7, giving 6 = 0110b: entries 1 and 2 are set, where exactly one of P and D is 1.
std::uint32_t Rop2Oracle(int rop2, std::uint32_t p, std::uint32_t d, std::uint32_t mask)
{
    std::uint32_t out = 0;
    for (int bit = 0; bit < 32; ++bit) {
        const unsigned i = (((p >> bit) & 1) << 1) | ((d >> bit) & 1);
        out |= (((static_cast<unsigned>(rop2) - 1) >> i) & 1u) << bit;
    }
    return out & mask;
}

class RopOracle : public GdiTest, public ::testing::WithParamInterface<PixelFormat> {
protected:
    void SetUp() override
    {
        UseProfile(GetParam());
        GdiTest::SetUp();
        format = GetParam();
        mask = SignificantMask(format);
        const UINT bits = static_cast<UINT>(desktop::BitsPerPixel(format));
        dst = CreateCompatibleDC(nullptr);
        src = CreateCompatibleDC(nullptr);
        dstBitmap = CreateBitmap(kWidth, kHeight, 1, bits, nullptr);
        srcBitmap = CreateBitmap(kWidth, kHeight, 1, bits, nullptr);
        ASSERT_NE(dstBitmap, nullptr);
        ASSERT_NE(srcBitmap, nullptr);
        // SelectObject returns the object it replaces. The fixture keeps it because TearDown has
        // to put it back before the bitmaps can be deleted.
        oldDst = SelectObject(dst, dstBitmap);
        oldSrc = SelectObject(src, srcBitmap);
        palette = MakeIdentityPalette();
        oldPalette = SelectPalette(dst, palette, FALSE);
    }
    void TearDown() override
    {
        // GDI objects must not be deleted while selected into a DC, so the old palette and bitmaps
        // go back in first, then the fixture's own objects are deleted, and the DCs go last.
        SelectPalette(dst, oldPalette, FALSE);
        DeleteObject(palette);
        SelectObject(dst, oldDst);
        SelectObject(src, oldSrc);
        DeleteObject(dstBitmap);
        DeleteObject(srcBitmap);
        DeleteDC(dst);
        DeleteDC(src);
        GdiTest::TearDown();
    }

    // Overwrites the whole bitmap with random bytes and returns the pixels as read back, not the
    // bytes written. The oracle's inputs thus have the same one-value-per-pixel form as the
    // snapshots taken after drawing.
    std::vector<std::uint32_t> Fill(HBITMAP bitmap)
    {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(desktop::RowBytes(format, kWidth)) * kHeight);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(random());
        SetBitmapBits(bitmap, static_cast<DWORD>(bytes.size()), bytes.data());
        return gdi::BitmapSnapshotDevice(bitmap);
    }

    std::uint32_t RandomPixel() { return random() & mask; }

    PixelFormat format{};
    std::uint32_t mask = 0;
    HDC dst = nullptr, src = nullptr;
    HBITMAP dstBitmap = nullptr, srcBitmap = nullptr;
    HGDIOBJ oldDst = nullptr, oldSrc = nullptr;
    HPALETTE palette = nullptr, oldPalette = nullptr;
    // The fixed seed makes a failure repeatable: each test gets a fresh fixture and so starts the
    // same sequence.
    std::mt19937 random{12345};
};

TEST_P(RopOracle, BitBltAndPatBltFollowEveryRop3IndexByte)
{
    for (unsigned index = 0; index < 256; ++index) {
        SCOPED_TRACE(testing::Message() << "index 0x" << std::hex << index);
        const std::uint32_t p = RandomPixel();
        // The oracle works on pixel values but a brush takes a colour, so the brush gets the
        // colour that stands for pixel p in this format.
        HBRUSH brush = CreateSolidBrush(ColorForPixel(format, p));
        HGDIOBJ oldBrush = SelectObject(dst, brush);
        const std::vector<std::uint32_t> s = Fill(srcBitmap);
        const std::vector<std::uint32_t> d = Fill(dstBitmap);
        // The low word is noise: only bits 16-23 may matter.
        const DWORD rop = (index << 16) | (random() & 0xFFFF);
        ASSERT_TRUE(BitBlt(dst, 0, 0, kWidth, kHeight, src, 0, 0, rop));
        const std::vector<std::uint32_t> out = gdi::BitmapSnapshotDevice(dstBitmap);
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], Rop3Oracle(index, p, s[i], d[i], mask)) << "pixel " << i;

        // S is bit 1 of the entry number, so entries i and i + 2 differ only in S; 0x33 keeps the
        // four comparisons that start from S = 0. For 0xF0, (0x3C ^ 0xF0) & 0x33 is 0, so the
        // source is not used; for 0xCC the result is 0x33, so it is.
        const bool usesSource = (((index >> 2) ^ index) & 0x33) != 0;
        if (!usesSource) {
            const std::vector<std::uint32_t> d2 = Fill(dstBitmap);
            ASSERT_TRUE(PatBlt(dst, 0, 0, kWidth, kHeight, rop));
            const std::vector<std::uint32_t> out2 = gdi::BitmapSnapshotDevice(dstBitmap);
            // The oracle is given 0 for the source, since for these indices either source value
            // gives the same result.
            for (std::size_t i = 0; i < out2.size(); ++i)
                ASSERT_EQ(out2[i], Rop3Oracle(index, p, 0, d2[i], mask)) << "PatBlt pixel " << i;
        } else {
            EXPECT_FALSE(PatBlt(dst, 0, 0, kWidth, kHeight, rop));
        }
        SelectObject(dst, oldBrush);
        DeleteObject(brush);
    }
}

TEST_P(RopOracle, SetPixelMixesThroughEveryRop2)
{
    for (int rop2 = R2_BLACK; rop2 <= R2_WHITE; ++rop2) {
        SCOPED_TRACE(testing::Message() << "rop2 " << rop2);
        // SetROP2 returns the previous mode. A new DC starts with R2_COPYPEN, and each later round
        // must see the mode set by the round before.
        EXPECT_EQ(SetROP2(dst, rop2), rop2 == R2_BLACK ? R2_COPYPEN : rop2 - 1);
        const std::vector<std::uint32_t> d = Fill(dstBitmap);
        std::vector<std::uint32_t> pens(d.size());
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
                pens[i] = RandomPixel();
                // Even columns go through SetPixel and odd ones through SetPixelV, so both entry
                // points meet every mix. They report failure differently: CLR_INVALID against
                // FALSE.
                if (x % 2 == 0)
                    ASSERT_NE(SetPixel(dst, x, y, ColorForPixel(format, pens[i])), CLR_INVALID);
                else
                    ASSERT_TRUE(SetPixelV(dst, x, y, ColorForPixel(format, pens[i])));
            }
        const std::vector<std::uint32_t> out = gdi::BitmapSnapshotDevice(dstBitmap);
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], Rop2Oracle(rop2, pens[i], d[i], mask)) << "pixel " << i;
    }
    SetROP2(dst, R2_COPYPEN);
}

TEST_P(RopOracle, BlacknessAndWhitenessAreAllBitsClearAndSet)
{
    // Random contents first, so that neither result can come from what the bitmap already held.
    Fill(dstBitmap);
    ASSERT_TRUE(PatBlt(dst, 0, 0, kWidth, kHeight, BLACKNESS));
    for (std::uint32_t v : gdi::BitmapSnapshotDevice(dstBitmap))
        ASSERT_EQ(v, 0u);
    ASSERT_TRUE(PatBlt(dst, 0, 0, kWidth, kHeight, WHITENESS));
    for (std::uint32_t v : gdi::BitmapSnapshotDevice(dstBitmap))
        ASSERT_EQ(v, mask);
}

// The last argument names each instance after its format; googletest needs these names to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryFormat, RopOracle, ::testing::ValuesIn(kAllFormats),
                         [](const auto& info) { return std::string(desktop::FormatName(info.param)); });

}  // namespace
