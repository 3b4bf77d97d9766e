// Geometry on the wire, in both byte orders: client photos in through an uncompressed import,
// resampled, and out through ExportClientPhoto, compared with a per-pixel model of the mapping
// (positions taken at x + 0.0001, y + 0.0001 and stepped along the line, truncated toward zero).

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "tests/xie/wire/byte_photo_flos.h"

namespace {

using namespace xiewire;

// Sends a client photo through a three-element photoflo (import, Geometry, export) and checks the
// returned bytes against values worked out in the test. A Mapping takes an output pixel back to an
// input position: column a*x + b*y + tx, row c*x + d*y + ty, so its defaults are the identity. The
// nearest-neighbour tests pass one Mapping both to the server and to NearestModel; the others work
// out their expected pixels in place. The suite runs once for each client byte order.
struct Mapping {
    float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

class GeometryOnTheWire : public BytePhotoOnTheWire {
protected:
    Bytes Geometry(std::uint32_t width, std::uint32_t height, const Mapping& m, float constant,
                   std::uint16_t technique)
    {
        return xie::Element(Raw(), "Geometry",
                            {{"src", 1},
                             {"bandMask", 1},
                             {"width", width},
                             {"height", height},
                             {"a", F(m.a)},
                             {"b", F(m.b)},
                             {"c", F(m.c)},
                             {"d", F(m.d)},
                             {"tx", F(m.tx)},
                             {"ty", F(m.ty)},
                             {"constant0", F(constant)},
                             {"technique", technique}});
    }

    // Elements are numbered from 1 by their place in the list: the import is 1, Geometry 2 and the
    // export 3. That is why Export names 2 as its source, the pixels go to 1 and the result is
    // fetched from 3.
    Bytes Run(const Picture& p, std::uint32_t width, std::uint32_t height, const Mapping& m, float constant,
              std::uint16_t technique)
    {
        const std::uint32_t flo = Execute({Import(p), Geometry(width, height, m, constant, technique), Export(2)});
        Put(flo, 1, p.pixels);
        return GetAll(flo, 3);
    }
};

// NEAREST-NEIGHBOR with d >= 0: each output line reads the input lines between the truncated
// positions of its two ends.
Bytes NearestModel(const Picture& p, std::uint32_t width, std::uint32_t height, const Mapping& m, std::uint8_t fill)
{
    // The coefficients reach the server as floats, so the model starts from the same rounded
    // values and widens them to double only for its own sums.
    const double a = m.a, b = m.b, c = m.c, d = m.d, tx = m.tx, ty = m.ty, o = 0.0001;
    Bytes out(std::size_t{width} * height, fill);
    // The row position of the line's left end; the next line gives the right end. With c negative
    // the right end is the lower one, hence the min and max.
    const double top = c * o + d * o + ty;
    const double end = c * (width - 1 + o) + d * o + ty;
    double lowY = std::min(top, end), highY = std::max(top, end);
    auto lineOf = [](double v) { return static_cast<std::int64_t>(v); };
    std::int64_t lowLine = lineOf(lowY), highLine = lineOf(highY);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::int64_t first = std::max<std::int64_t>(lowLine, 0);
        const std::int64_t last = std::min<std::int64_t>(highLine, p.height - 1);
        double px = b * (y + o) + a * o + tx, py = d * (y + o) + c * o + ty;
        for (std::uint32_t x = 0; x < width; ++x, px += a, py += c) {
            const auto row = static_cast<std::int64_t>(py), column = static_cast<std::int64_t>(px);
            // Without rotation or shear the whole output line comes from one input line. A px
            // between -1 and 0 truncates to column 0, so it still counts as inside.
            if (b == 0 && c == 0) {
                if (px > -1 && px < p.width && first <= last)
                    out[y * width + x] = p.At(column, first);
            } else if (row >= first && row <= last && column >= 0 && column < p.width) {
                out[y * width + x] = p.At(column, row);
            }
        }
        const bool wasNegative = lowLine < 0;
        lowY += d;
        highY += d;
        lowLine = lineOf(lowY);
        highLine = lineOf(highY);
        if (wasNegative) {
            lowLine = lowY < 0 ? -1 : lowLine;
            highLine = highY < 0 ? -1 : highLine;
        }
    }
    return out;
}

TEST_P(GeometryOnTheWire, ScaleByTwo)
{
    // Output column 3 lies at 1.50005 and reads input column 1; column 17 lies at 8.50005 and
    // reads column 8, the last one. The fill of 7 is therefore not expected to appear.
    const Picture p = Pattern(9, 5, 1);
    EXPECT_EQ(Run(p, 18, 10, {0.5f, 0, 0, 0.5f, 0, 0}, 7, 12), NearestModel(p, 18, 10, {0.5f, 0, 0, 0.5f, 0, 0}, 7));
}

TEST_P(GeometryOnTheWire, ThirtyDegreeRotation)
{
    const Picture p = Pattern(21, 17, 2);
    // The output's top right corner maps to a row of about -4.5, so this case also takes the model
    // through its negative line positions.
    const Mapping m{static_cast<float>(std::cos(M_PI / 6)),
                    static_cast<float>(std::sin(M_PI / 6)),
                    static_cast<float>(-std::sin(M_PI / 6)),
                    static_cast<float>(std::cos(M_PI / 6)),
                    -5,
                    8};
    EXPECT_EQ(Run(p, 26, 24, m, 3, 12), NearestModel(p, 26, 24, m, 3));
}

TEST_P(GeometryOnTheWire, BilinearIdentityKeepsThePixelsAndFillsTheLastColumn)
{
    const Picture p = Pattern(6, 4, 3);
    const Bytes got = Run(p, 6, 4, {}, 9, 8);
    ASSERT_EQ(got.size(), p.pixels.size());
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 6; ++x) {
            // Column 5 is sampled at 5.0001 and would need a column 6 to blend with, so the
            // constant is expected. Skipping it here also keeps the reads at x + 1 inside the
            // picture.
            if (x == 5) {
                EXPECT_EQ(got[y * 6 + x], 9);
                continue;
            }
            // The sampling offset leaves nearly all the weight on the pixel itself.
            const double fx = 0.0001, fy = y == 3 ? 0 : 0.0001;
            const double below = y == 3 ? p.At(x, y) : p.At(x, y + 1),
                         belowRight = y == 3 ? p.At(x + 1, y) : p.At(x + 1, y + 1);
            // The result is truncated, so a tiny weight on a darker neighbour matters: 100 beside
            // 50, with the same values below, gives 99.995 and is stored as 99. Comparing with the
            // source pixels directly would fail.
            const double v = (fx * fy - fy - fx + 1) * p.At(x, y) + (fx - fx * fy) * p.At(x + 1, y) +
                             (fy - fx * fy) * below + fx * fy * belowRight;
            EXPECT_EQ(got[y * 6 + x], static_cast<std::uint8_t>(v)) << x << ", " << y;
        }
}

TEST_P(GeometryOnTheWire, AntialiasHalvingAveragesBlocks)
{
    // A 4 by 3 output uses input columns 0 to 7 and rows 0 to 5 of the 10 by 8 picture, so no
    // block touches the right or bottom edge. The average drops its fraction: a sum of 511 gives
    // 127.
    const Picture p = Pattern(10, 8, 4);
    const Bytes got = Run(p, 4, 3, {2, 0, 0, 2, 0, 0}, 0, 2);
    ASSERT_EQ(got.size(), 12u);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) {
            const unsigned sum =
                p.At(2 * x, 2 * y) + p.At(2 * x + 1, 2 * y) + p.At(2 * x, 2 * y + 1) + p.At(2 * x + 1, 2 * y + 1);
            EXPECT_EQ(got[y * 4 + x], sum / 4) << x << ", " << y;
        }
}

TEST_P(GeometryOnTheWire, GaussianOfAFlatImage)
{
    Picture p{12, 12, Bytes(144, 100)};
    const Bytes parameters = [&] {
        Bytes bytes(12);
        bytes[0] = 2;
        Raw().Put32(bytes, 4, F(1));
        Raw().Put32(bytes, 8, F(0.1f));
        return bytes;
    }();
    const std::uint32_t flo = Execute({Import(p),
                                       xie::Element(Raw(), "Geometry",
                                                    {{"src", 1},
                                                     {"bandMask", 1},
                                                     {"width", 12},
                                                     {"height", 12},
                                                     {"a", F(1)},
                                                     {"d", F(1)},
                                                     {"technique", 10},
                                                     {"lengthParams", 3}},
                                                    parameters),
                                       Export(2)});
    Put(flo, 1, p.pixels);
    const Bytes got = GetAll(flo, 3);
    ASSERT_EQ(got.size(), 144u);
    // The weights are not normalised. One axis sums to about 2.348 over offsets -1 to 2, its
    // square is about 5.515, and 100 * 5.515 * 0.1 truncates to 55. Pixel (6, 6) is tested because
    // those offsets stay inside the image.
    double axis = 0;
    for (int k = -1; k <= 2; ++k)
        axis += std::exp(-k * k / 2.0);
    EXPECT_EQ(got[6 * 12 + 6], static_cast<std::uint8_t>(100 * axis * axis * 0.1));
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, GeometryOnTheWire, ::testing::Values('l', 'B'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             return std::string(info.param == 'l' ? "LsbFirst" : "MsbFirst");
                         });

}  // namespace
