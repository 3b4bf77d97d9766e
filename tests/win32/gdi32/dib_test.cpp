// Device-independent bitmaps: byte-exact round trips in the formats the device layer uses,
// either row order, headers refused before anything moves, and reads of selected bitmaps.

#include "gdi_test_support.h"

#include "win32/gdi32/bitmap.h"

#include <cstring>
#include <random>

namespace {

using namespace gdi_test;
using namespace win32;

// A BITMAPINFO with room for 256 table entries or three masks.
struct DibInfo {
    DibInfo(int width, int height, int bits, DWORD compression)
    {
        // Zeroing matters beyond tidiness: biClrUsed 0 means a full-size colour table, and masks
        // that a test doesn't set stay 0, which the zero-mask test relies on.
        std::memset(storage, 0, sizeof storage);
        header().biSize = sizeof(BITMAPINFOHEADER);
        header().biWidth = width;
        // The sign carries the row order: negative is top-down, positive is bottom-up.
        header().biHeight = height;
        header().biPlanes = 1;
        header().biBitCount = static_cast<WORD>(bits);
        header().biCompression = compression;
    }
    BITMAPINFOHEADER& header() { return info()->bmiHeader; }
    BITMAPINFO* info() { return reinterpret_cast<BITMAPINFO*>(storage); }
    // The bytes after the header serve three layouts: RGBQUAD colours, three DWORD masks for
    // BI_BITFIELDS, or 16-bit palette indexes for DIB_PAL_COLORS. The caller must fill in the one
    // that matches its compression and usage.
    std::uint8_t* table() { return storage + sizeof(BITMAPINFOHEADER); }
    void Masks(DWORD r, DWORD g, DWORD b)
    {
        const DWORD m[3] = {r, g, b};
        std::memcpy(table(), m, sizeof m);
    }
    void BlackWhite()
    {
        const RGBQUAD t[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        std::memcpy(table(), t, sizeof t);
    }
    // With DIB_PAL_COLORS the table holds WORDs, so entry i sits at byte 2 * i and the table takes
    // 512 of the 1024 bytes.
    void IdentityIndexes()
    {
        for (WORD i = 0; i < 256; ++i)
            std::memcpy(table() + 2 * i, &i, 2);
    }
    // The storage is cast to BITMAPINFO, whose DWORD members need the 4-byte alignment.
    alignas(4) std::uint8_t storage[sizeof(BITMAPINFOHEADER) + 256 * 4];
};

// DIB rows are padded to a multiple of 4 bytes. A 37-pixel row at 1 bit gives (37 + 31) / 32 * 4 =
// 8 bytes, of which 5 hold pixels. The 64-bit product keeps a large width from overflowing.
std::int64_t DibRowBytes(int width, int bits)
{
    return (std::int64_t{width} * bits + 31) / 32 * 4;
}

// Random image bytes with the padding bits and bytes that carry no pixel left 0.
std::vector<std::uint8_t> RandomImage(int width, int rows, int bits, std::uint32_t pixelMask, unsigned seed)
{
    // A fixed seed gives the same image on each run, so a failure can be reproduced.
    std::mt19937 random(seed);
    const std::int64_t rowBytes = DibRowBytes(width, bits);
    std::vector<std::uint8_t> image(static_cast<std::size_t>(rowBytes * rows), 0);
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* row = image.data() + rowBytes * y;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = random() & pixelMask;
            // The leftmost pixel is the top bit of its byte: x = 10 goes to byte 1, bit 0x80 >> 2
            // = 0x20.
            if (bits == 1) {
                if (v & 1)
                    row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
            } else {
                // Copies the low bytes of v, which is the DIB's little-endian pixel order. At 32
                // bits the masked-off top byte goes in as 0.
                std::memcpy(row + static_cast<std::size_t>(x) * bits / 8, &v, static_cast<std::size_t>(bits / 8));
            }
        }
    }
    return image;
}

class Dibs : public GdiTest {};

struct RoundTrip {
    PixelFormat display;
    int bits;  // DIB bit count
    DWORD masks[3];  // 16 and 32 bits
    // Limits random pixels to bits the format can hold, such as 0x7FFF for 5-5-5, so that the
    // comparison afterwards can be exact.
    std::uint32_t pixelMask;
    bool monochrome;  // into a monochrome bitmap with the black-and-white table
    bool paletteIndexes;  // DIB_PAL_COLORS through the identity palette
};

// The 1-bit rows run on six display formats because the target bitmap is monochrome whatever the
// display is. The last row sends 32-bit pixels to a 24-bit display, so the spare byte has to be
// dropped and then restored as 0.
const RoundTrip kRoundTrips[] = {
    {PixelFormat::Xrgb32, 1, {}, 1, true, false},
    {PixelFormat::Pal8, 1, {}, 1, true, false},
    {PixelFormat::Rgb565, 1, {}, 1, true, false},
    {PixelFormat::Mono, 1, {}, 1, true, false},
    {PixelFormat::Rgb555, 1, {}, 1, true, false},
    {PixelFormat::Rgb24, 1, {}, 1, true, false},
    {PixelFormat::Pal8, 8, {}, 0xFF, false, true},
    {PixelFormat::Rgb565, 16, {0xF800, 0x07E0, 0x001F}, 0xFFFF, false, false},
    {PixelFormat::Rgb555, 16, {0x7C00, 0x03E0, 0x001F}, 0x7FFF, false, false},
    {PixelFormat::Xrgb32, 32, {0xFF0000, 0x00FF00, 0x0000FF}, 0xFFFFFF, false, false},
    {PixelFormat::Rgb24, 32, {0xFF0000, 0x00FF00, 0x0000FF}, 0xFFFFFF, false, false},
};

TEST_F(Dibs, RoundTripsAreByteExactInTheDeviceLayersFormats)
{
    for (const RoundTrip& c : kRoundTrips) {
        for (int orientation : {-1, 1}) {
            SCOPED_TRACE(testing::Message() << desktop::FormatName(c.display) << " " << c.bits << " bits, "
                                            << (orientation < 0 ? "top-down" : "bottom-up"));
            // The profile is set before the screen DC and the bitmap are made, since both take
            // their depth from it.
            UseProfile(c.display);
            // 37 pixels make each tested depth below 32 bits end in padding: 5 of 8 bytes at 1
            // bit, 37 of 40 at 8 bits, 74 of 76 at 16 bits.
            const int width = 37, rows = 5;
            HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
            HPALETTE palette = c.paletteIndexes ? MakeIdentityPalette() : nullptr;
            // DIB_PAL_COLORS indexes resolve through the palette selected in the DC passed to the
            // DIB calls, so it must be selected before SetDIBits and stay until after GetDIBits.
            HPALETTE oldPalette = palette ? SelectPalette(screen, palette, FALSE) : nullptr;
            HBITMAP hbm = CreateBitmap(width, rows, 1,
                                       c.monochrome ? 1 : static_cast<UINT>(GetDeviceCaps(screen, BITSPIXEL)),
                                       nullptr);
            DibInfo info(width, orientation * rows, c.bits, c.bits == 16 || c.bits == 32 ? BI_BITFIELDS : BI_RGB);
            const UINT usage = c.paletteIndexes ? DIB_PAL_COLORS : DIB_RGB_COLORS;
            if (c.monochrome)
                info.BlackWhite();
            else if (c.paletteIndexes)
                info.IdentityIndexes();
            else
                info.Masks(c.masks[0], c.masks[1], c.masks[2]);
            const std::vector<std::uint8_t> image = RandomImage(width, rows, c.bits, c.pixelMask, 99);
            std::vector<std::uint8_t> sent = image;
            if (c.bits == 32)  // the unused byte is sent as noise and must come back 0
                for (std::size_t i = 3; i < sent.size(); i += 4)
                    sent[i] = 0x5A;
            ASSERT_EQ(SetDIBits(screen, hbm, 0, rows, sent.data(), info.info(), usage), rows);
            // The buffer starts as 0xCD while the image has 0 in its padding, so the comparison
            // also proves that padding and unused bytes are written as 0.
            std::vector<std::uint8_t> back(image.size(), 0xCD);
            // The read uses its own header, so anything GetDIBits writes into it leaves the sent
            // one intact for comparison. The table is copied across because the masks or palette
            // indexes also describe the format wanted on reading.
            DibInfo readInfo(width, orientation * rows, c.bits, info.header().biCompression);
            std::memcpy(readInfo.table(), info.table(), 256 * 4);
            ASSERT_EQ(GetDIBits(screen, hbm, 0, rows, back.data(), readInfo.info(), usage), rows);
            EXPECT_EQ(back, image);
            if (c.monochrome) {
                EXPECT_EQ(std::memcmp(readInfo.table(), info.table(), 8), 0) << "black and white written back";
            }
            // The bitmap is never selected into a DC in this test, so the misuse count has to stay
            // at 0.
            EXPECT_EQ(gdi::Misuse().selectedBitmapReads, 0u);
            DeleteObject(hbm);
            if (palette) {
                SelectPalette(screen, oldPalette, FALSE);
                DeleteObject(palette);
            }
            DeleteDC(screen);
        }
    }
}

TEST_F(Dibs, ImageRowsLandAtTheStartRowInEitherOrientation)
{
    UseProfile(PixelFormat::Xrgb32);
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    HBITMAP hbm = CreateBitmap(1, 6, 1, 32, nullptr);
    for (int orientation : {-1, 1}) {
        DibInfo info(1, orientation * 3, 32, BI_RGB);
        // Memory order: top-down rows 0, 1, 2; bottom-up rows 2, 1, 0.
        const std::uint32_t bits[3] = {1, 2, 3};
        ASSERT_EQ(SetDIBits(screen, hbm, 2, 3, bits, info.info(), DIB_RGB_COLORS), 3);
        const std::vector<std::uint32_t> pixels = gdi::BitmapSnapshotDevice(hbm);
        // Both orientations fill rows 2 to 4 of the six. The start row is not counted from the
        // other end for a bottom-up image; only the order of the three rows within the block
        // flips.
        const std::vector<std::uint32_t> expected = orientation < 0 ? std::vector<std::uint32_t>{0, 0, 1, 2, 3, 0}
                                                                    : std::vector<std::uint32_t>{0, 0, 3, 2, 1, 0};
        EXPECT_EQ(pixels, expected);
        const std::uint32_t zero[3] = {};
        // Clears the block again so that the second orientation can't pass on pixels left by the
        // first.
        SetDIBits(screen, hbm, 2, 3, zero, info.info(), DIB_RGB_COLORS);
    }
    // Rows past the bitmap are not copied.
    DibInfo info(1, -3, 32, BI_RGB);
    const std::uint32_t bits[3] = {7, 8, 9};
    // Rows 4, 5 and 6 are asked for but the bitmap ends at row 5, so two are copied and the return
    // value is the number copied, not the number requested.
    EXPECT_EQ(SetDIBits(screen, hbm, 4, 3, bits, info.info(), DIB_RGB_COLORS), 2);
    std::uint32_t read[3] = {0xAA, 0xAA, 0xAA};
    EXPECT_EQ(GetDIBits(screen, hbm, 4, 3, read, info.info(), DIB_RGB_COLORS), 2);
    EXPECT_EQ(read[0], 7u);
    EXPECT_EQ(read[1], 8u);
    // The third element keeps its marker, which shows the read stops at the bitmap's end and
    // doesn't clear the rest of the buffer.
    EXPECT_EQ(read[2], 0xAAu);
    DeleteObject(hbm);
    DeleteDC(screen);
}

TEST_F(Dibs, BadHeadersAreRefusedBeforeAnythingMoves)
{
    UseProfile(PixelFormat::Xrgb32);
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    HBITMAP hbm = CreateBitmap(4, 4, 1, 32, nullptr);
    struct Case {
        const char* what;
        // Each case spoils an otherwise valid 4 x 4, 32-bit, top-down header, so a refusal can be
        // put down to that one change. The lambdas capture nothing, which lets them convert to a
        // plain function pointer.
        void (*spoil)(BITMAPINFOHEADER&);
    };
    // In the size case a single row would take about 8 GB, over 65536 rows, so the size must be
    // worked out without 32-bit wraparound. In the colour case 4-bit pixels can address 16
    // entries, and 17 is one too many.
    const Case cases[] = {
        {"bit count 7", [](BITMAPINFOHEADER& h) { h.biBitCount = 7; }},
        {"planes 2", [](BITMAPINFOHEADER& h) { h.biPlanes = 2; }},
        {"core header size", [](BITMAPINFOHEADER& h) { h.biSize = 12; }},
        {"past the limit", [](BITMAPINFOHEADER& h) { h.biWidth = 0x7FFFFFFF, h.biHeight = -0x10000; }},
        {"run-length coded", [](BITMAPINFOHEADER& h) { h.biCompression = BI_RLE8, h.biBitCount = 8; }},
        {"bit fields at 24 bits", [](BITMAPINFOHEADER& h) { h.biCompression = BI_BITFIELDS, h.biBitCount = 24; }},
        {"zero width", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }},
        {"too many colours", [](BITMAPINFOHEADER& h) { h.biBitCount = 4, h.biClrUsed = 17; }},
    };
    const std::vector<std::uint32_t> before = {0x112233, 0x445566, 0x778899, 0xAABBCC};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DibInfo info(4, -4, 32, BI_RGB);
        c.spoil(info.header());
        std::vector<std::uint32_t> bits(16, 0x00ABCDEF);
        // Puts known, nonzero pixels in the first row through a valid header, so the snapshot
        // would reveal a refused call that cleared or overwrote the bitmap. The temporary DibInfo
        // lives until the end of the full expression, long enough for the call to use its pointer.
        SetDIBits(screen, hbm, 0, 1, before.data(), DibInfo(4, -1, 32, BI_RGB).info(), DIB_RGB_COLORS);
        const std::vector<std::uint32_t> pixels = gdi::BitmapSnapshotDevice(hbm);
        EXPECT_EQ(SetDIBits(screen, hbm, 0, 4, bits.data(), info.info(), DIB_RGB_COLORS), 0);
        EXPECT_EQ(gdi::BitmapSnapshotDevice(hbm), pixels);
        EXPECT_EQ(GetDIBits(screen, hbm, 0, 4, bits.data(), info.info(), DIB_RGB_COLORS), 0);
        // The read direction is checked as well: a refused GetDIBits leaves the caller's buffer as
        // it was.
        EXPECT_EQ(bits, std::vector<std::uint32_t>(16, 0x00ABCDEF));
    }
    DibInfo crooked(4, -4, 16, BI_BITFIELDS);
    crooked.Masks(0xF00F, 0x0FF0, 0);  // a mask with a gap, and a missing one
    std::vector<std::uint16_t> words(16, 1);
    // 0xF00F has two separate runs of bits, so it describes no single channel, and the blue mask
    // is 0. Either should be enough for a refusal.
    EXPECT_EQ(SetDIBits(screen, hbm, 0, 4, words.data(), crooked.info(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(SetDIBits(screen, hbm, 0, 4, nullptr, DibInfo(4, -4, 32, BI_RGB).info(), DIB_RGB_COLORS), 0);
    // With CBM_INIT, a DIB that can't be read yields no bitmap at all, rather than one with unset
    // pixels.
    EXPECT_EQ(CreateDIBitmap(screen, &crooked.header(), CBM_INIT, words.data(), crooked.info(), DIB_RGB_COLORS),
              nullptr);
    DeleteObject(hbm);
    DeleteDC(screen);
}

TEST_F(Dibs, ColourTablesResolveInTheBitmapsFormat)
{
    UseProfile(PixelFormat::Rgb565);
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    DibInfo info(4, -1, 8, BI_RGB);
    // Declares just two table entries, and the pixels below use no index above 1.
    info.header().biClrUsed = 2;
    // RGBQUAD stores blue first, so {0, 0, 255} is red.
    const RGBQUAD table[2] = {{0, 0, 255, 0}, {255, 0, 0, 0}};  // red, blue
    std::memcpy(info.table(), table, sizeof table);
    const std::uint8_t bits[4] = {0, 1, 1, 0};
    HBITMAP colour = CreateDIBitmap(screen, &info.header(), CBM_INIT, bits, info.info(), DIB_RGB_COLORS);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(gdi::BitmapSnapshotDevice(colour), (std::vector<std::uint32_t>{0xF800, 0x001F, 0x001F, 0xF800}));
    // The same DIB through a fresh memory DC makes a monochrome bitmap: red and blue are dark.
    HDC memory = CreateCompatibleDC(screen);
    // A new memory DC holds a 1 x 1 monochrome bitmap, and CreateDIBitmap matches the DC it is
    // given, hence one bit per pixel here against 16 through the screen DC.
    HBITMAP mono = CreateDIBitmap(memory, &info.header(), CBM_INIT, bits, info.info(), DIB_RGB_COLORS);
    EXPECT_EQ(gdi::BitmapSnapshotDevice(mono), (std::vector<std::uint32_t>{0, 0, 0, 0}));
    // A 24-bit DIB on a 16-bit display keeps each channel's top bits.
    DibInfo deep(1, -1, 24, BI_RGB);
    // Three bytes of pixel plus one of padding make up the 4-byte row.
    const std::uint8_t pixel[4] = {0xFF, 0x80, 0x47, 0};  // B, G, R
    ASSERT_EQ(SetDIBits(screen, colour, 0, 1, pixel, deep.info(), DIB_RGB_COLORS), 1);
    // 0x47 >> 3 = 8, 0x80 >> 2 = 0x20 and 0xFF >> 3 = 0x1F pack to 0x4000 | 0x0400 | 0x001F =
    // 0x441F. The low bits are cut off, not rounded.
    EXPECT_EQ(gdi::BitmapSnapshotDevice(colour)[0], (0x47u >> 3) << 11 | (0x80u >> 2) << 5 | 0x1Fu);
    DeleteObject(colour);
    DeleteObject(mono);
    DeleteDC(memory);
    DeleteDC(screen);
}

// 1-bit rows into a 1-bit bitmap move whole bytes: kept, inverted or made constant by the
// table's two colours, at widths within a byte, across a few and across many words.
TEST_F(Dibs, OneBitRowsFollowTheTablesTwoColoursAtEveryWidth)
{
    UseProfile(PixelFormat::Xrgb32);
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    const RGBQUAD black{0, 0, 0, 0}, white{255, 255, 255, 0};
    // In order, the tables keep the source bits, invert them, make all pixels 0 and make all
    // pixels 1.
    const RGBQUAD tables[4][2] = {{black, white}, {white, black}, {black, black}, {white, white}};
    // The widths sit on either side of the 8- and 64-pixel boundaries, where a partly used last
    // byte or word needs separate handling.
    for (const int width : {1, 7, 8, 9, 63, 64, 65, 100, 131}) {
        for (int t = 0; t < 4; ++t) {
            SCOPED_TRACE(testing::Message() << "width " << width << " table " << t);
            const int rows = 3;
            DibInfo info(width, -rows, 1, BI_RGB);
            std::memcpy(info.table(), tables[t], sizeof tables[t]);
            const std::vector<std::uint8_t> image = RandomImage(width, rows, 1, 1, static_cast<unsigned>(width + t));
            HBITMAP mono = CreateBitmap(width, rows, 1, 1, nullptr);
            ASSERT_EQ(SetDIBits(screen, mono, 0, rows, image.data(), info.info(), DIB_RGB_COLORS), rows);
            const std::vector<std::uint32_t> pixels = gdi::BitmapSnapshotDevice(mono);
            // The source must be indexed by its padded row length: 65 pixels take 12 bytes per
            // row, not 9.
            const std::int64_t rowBytes = DibRowBytes(width, 1);
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < width; ++x) {
                    const bool bit = (image[static_cast<std::size_t>(rowBytes * y + x / 8)] & (0x80 >> (x % 8))) != 0;
                    const RGBQUAD& c = tables[t][bit ? 1 : 0];
                    // The expected pixel is worked out one at a time from the source bit and the
                    // table, independently of any whole-byte path. The tables hold pure black and
                    // white, so the red channel alone tells them apart.
                    ASSERT_EQ(pixels[static_cast<std::size_t>(y) * width + x], c.rgbRed != 0 ? 1u : 0u)
                        << x << "," << y;
                }
            DeleteObject(mono);
        }
    }
    DeleteDC(screen);
}

TEST_F(Dibs, ReadingABitmapStillSelectedWorksAndIsCounted)
{
    UseProfile(PixelFormat::Xrgb32);
    HDC memory = CreateCompatibleDC(nullptr);
    HBITMAP hbm = CreateBitmap(2, 1, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(memory, hbm);
    SetPixelV(memory, 1, 0, RGB(1, 2, 3));
    DibInfo info(2, -1, 32, BI_RGB);
    std::uint32_t bits[2] = {};
    EXPECT_EQ(GetDIBits(memory, hbm, 0, 1, bits, info.info(), DIB_RGB_COLORS), 1);
    // COLORREF keeps red in the low byte, but a 32-bit DIB pixel keeps it in the third, so RGB(1,
    // 2, 3) reads back as 0x010203.
    EXPECT_EQ(bits[1], 0x010203u);
    // The expected counts are absolute, so this test depends on the counters being 0 when it
    // starts. Reads and writes are counted separately, and the call succeeds in both cases.
    EXPECT_EQ(gdi::Misuse().selectedBitmapReads, 1u);
    EXPECT_EQ(SetDIBits(memory, hbm, 0, 1, bits, info.info(), DIB_RGB_COLORS), 1);
    EXPECT_EQ(gdi::Misuse().selectedBitmapWrites, 1u);
    SelectObject(memory, old);
    // The same DC and bitmap are used again; deselecting the bitmap is the one difference, so the
    // read count staying at 1 shows that selection is what gets counted.
    EXPECT_EQ(GetDIBits(memory, hbm, 0, 1, bits, info.info(), DIB_RGB_COLORS), 1);
    EXPECT_EQ(gdi::Misuse().selectedBitmapReads, 1u) << "no longer selected";
    DeleteObject(hbm);
    DeleteDC(memory);
}

TEST_F(Dibs, ZeroMasksReadBackAsTheDevicesOwn)
{
    UseProfile(PixelFormat::Rgb565);
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    HBITMAP hbm = CreateCompatibleBitmap(screen, 2, 1);
    // Two 16-bit pixels fill one 4-byte row. The low byte comes first, so these bytes are the
    // pixels 0x1234 and 0xABCD.
    SetBitmapBits(hbm, 4, "\x34\x12\xCD\xAB");
    // The masks are left at 0 by the constructor. On a read that asks for the device's own layout:
    // GetDIBits writes 5-6-5 masks into the table and returns the pixels unchanged.
    DibInfo info(2, -1, 16, BI_BITFIELDS);
    std::uint16_t bits[2] = {};
    ASSERT_EQ(GetDIBits(screen, hbm, 0, 1, bits, info.info(), DIB_RGB_COLORS), 1);
    DWORD masks[3];
    std::memcpy(masks, info.table(), sizeof masks);
    EXPECT_EQ(masks[0], 0xF800u);
    EXPECT_EQ(masks[1], 0x07E0u);
    EXPECT_EQ(masks[2], 0x001Fu);
    EXPECT_EQ(bits[0], 0x1234);
    EXPECT_EQ(bits[1], 0xABCD);
    // A header that fails its checks leaves the masks alone.
    DibInfo bad(2, -1, 16, BI_BITFIELDS);
    bad.header().biPlanes = 3;
    EXPECT_EQ(GetDIBits(screen, hbm, 0, 1, bits, bad.info(), DIB_RGB_COLORS), 0);
    std::memcpy(masks, bad.table(), sizeof masks);
    // The table started at 0, so a 0 here means the refused call did not fill in the device's
    // masks before it checked the header.
    EXPECT_EQ(masks[0], 0u);
    DeleteObject(hbm);
    DeleteDC(screen);
}

}  // namespace
