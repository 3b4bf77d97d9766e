// The inverse DCT in the integer form of the Loeffler-Ligtenberg-Moschytz factorisation, with
// its constants in 13-bit fixed point: a pass over the rows keeping two more fraction bits,
// then a pass over the columns. The arithmetic wraps (unsigned), so that corrupt coefficients
// give wrong samples but never undefined behaviour, and the range limit is indexed masked.

#include <cstdint>

#include "xie/codecs/jpeg_decompress_methods.h"

namespace {

// Turns dequantised coefficient blocks into 8-bit samples in the component's rows. InverseDctRow
// walks the blocks of one MCU row and hands each to JpegInverseDct, which runs Transform over the
// eight rows into a workspace and then over its eight columns. The results go through the range
// table, which JpegFillRangeLimit must have filled before, and which both shifts the level and
// clamps.
constexpr int ConstBits = 13;
// The workspace carries these extra bits, so the row descale, the column descale and both DC
// shortcuts have to agree on them.
constexpr int Pass1Bits = 2;

// Each constant is the number in its name times 2^13, rounded: 0.298631336 * 8192 = 2446.4 gives
// 2446. They have to change together with ConstBits.
constexpr std::uint32_t Fix0298631336 = 2446;
constexpr std::uint32_t Fix0390180644 = 3196;
constexpr std::uint32_t Fix0541196100 = 4433;
constexpr std::uint32_t Fix0765366865 = 6270;
constexpr std::uint32_t Fix0899976223 = 7373;
constexpr std::uint32_t Fix1175875602 = 9633;
constexpr std::uint32_t Fix1501321110 = 12299;
constexpr std::uint32_t Fix1847759065 = 15137;
constexpr std::uint32_t Fix1961570560 = 16069;
constexpr std::uint32_t Fix2053119869 = 16819;
constexpr std::uint32_t Fix2562915447 = 20995;
constexpr std::uint32_t Fix3072711026 = 25172;

// Rounded and shifted as a signed value; the wrapped sum is taken modulo 2^32.
inline std::int32_t Descale(std::uint32_t value, int bits)
{
    // The cast comes before the shift, so that the sign is kept. With 3 bits, 20 gives 24 >> 3 = 3
    // and -20 gives -16 >> 3 = -2.
    return static_cast<std::int32_t>(value + (std::uint32_t{1} << (bits - 1))) >> bits;
}

struct Outputs {
    std::uint32_t v[8];
};

// One 8-point inverse transform, its outputs before descaling.
template <int Stride, typename Input>
inline Outputs Transform(const Input* in, int evenShift)
{
    const auto u = [&](int index) { return static_cast<std::uint32_t>(in[index * Stride]); };
    std::uint32_t z2 = u(2);
    std::uint32_t z3 = u(6);
    std::uint32_t z1 = (z2 + z3) * Fix0541196100;
    const std::uint32_t even2 = z1 - z3 * Fix1847759065;
    const std::uint32_t even3 = z1 + z2 * Fix0765366865;
    // These terms have no multiplication, so the shift brings them to the scale of the products
    // they are added to.
    const std::uint32_t even0 = (u(0) + u(4)) << evenShift;
    const std::uint32_t even1 = (u(0) - u(4)) << evenShift;
    const std::uint32_t tmp10 = even0 + even3;
    const std::uint32_t tmp13 = even0 - even3;
    const std::uint32_t tmp11 = even1 + even2;
    const std::uint32_t tmp12 = even1 - even2;

    std::uint32_t tmp0 = u(7);
    std::uint32_t tmp1 = u(5);
    std::uint32_t tmp2 = u(3);
    std::uint32_t tmp3 = u(1);
    // The four sums need the plain inputs, so they are taken before tmp0 to tmp3 are multiplied in
    // place.
    z1 = tmp0 + tmp3;
    z2 = tmp1 + tmp2;
    z3 = tmp0 + tmp2;
    std::uint32_t z4 = tmp1 + tmp3;
    const std::uint32_t z5 = (z3 + z4) * Fix1175875602;
    tmp0 *= Fix0298631336;
    tmp1 *= Fix2053119869;
    tmp2 *= Fix3072711026;
    tmp3 *= Fix1501321110;
    z1 *= 0u - Fix0899976223;
    z2 *= 0u - Fix2562915447;
    z3 = z3 * (0u - Fix1961570560) + z5;
    z4 = z4 * (0u - Fix0390180644) + z5;
    tmp0 += z1 + z3;
    tmp1 += z2 + z4;
    tmp2 += z2 + z3;
    tmp3 += z1 + z4;
    // Outputs k and 7 - k share an even term, with the odd term added in one and subtracted in the
    // other.
    return {{tmp10 + tmp3, tmp11 + tmp2, tmp12 + tmp1, tmp13 + tmp0, tmp13 - tmp0, tmp12 - tmp1, tmp11 - tmp2,
             tmp10 - tmp3}};
}

// The coefficients hold only this MCU row and are indexed by y alone, while blockRow places the
// result: blockRow 2 with y 1 writes sample rows 24 to 31.
void InverseDctRow(JpegDecompressor* decompressor, int blockRow)
{
    for (int scanIndex = 0; scanIndex < decompressor->scanComponentCount; ++scanIndex) {
        const JpegComponent& component = *decompressor->scanComponents[scanIndex];
        JpegSampleRow* rows = decompressor->samples[component.index][decompressor->sampleSelector];
        // The same rule as in DecodeMcu: a single-component scan has one block row per MCU row.
        const int blockRows = decompressor->scanComponentCount == 1 ? 1 : component.mcuHeight;
        for (int y = 0; y < blockRows; ++y) {
            const JpegCoefficientBlock* blocks =
                decompressor->coefficients[component.index] + y * component.blocksPerRow;
            for (int x = 0; x < component.blocksPerRow; ++x)
                JpegInverseDct(blocks[x], decompressor->rangeLimit, rows + (blockRow + y) * 8, x * 8);
        }
    }
}

}  // namespace

void JpegInverseDct(const std::int32_t block[64], const std::uint8_t* rangeLimit, std::uint8_t* const* rows,
                    int column)
{
    std::int32_t workspace[64];
    for (int row = 0; row < 8; ++row) {
        const std::int32_t* in = block + row * 8;
        // With only the first coefficient set, the full transform would give in[0] * 2^13 descaled
        // by 11 bits, which is the same in[0] * 4 for all eight.
        if ((in[1] | in[2] | in[3] | in[4] | in[5] | in[6] | in[7]) == 0) {
            const auto dc = static_cast<std::int32_t>(static_cast<std::uint32_t>(in[0]) << Pass1Bits);
            for (int k = 0; k < 8; ++k)
                workspace[row * 8 + k] = dc;
            continue;
        }
        const Outputs out = Transform<1>(in, ConstBits);
        for (int k = 0; k < 8; ++k)
            workspace[row * 8 + k] = Descale(out.v[k], ConstBits - Pass1Bits);
    }
    for (int column8 = 0; column8 < 8; ++column8) {
        const std::int32_t* in = workspace + column8;
        std::int32_t values[8];
        if ((in[8] | in[16] | in[24] | in[32] | in[40] | in[48] | in[56]) == 0) {
            // Removes the two fraction bits and the factor 8. A block with only a DC of 80 has 320
            // here, and (320 + 16) >> 5 = 10 becomes sample 138.
            const std::int32_t dc = Descale(static_cast<std::uint32_t>(in[0]), Pass1Bits + 3);
            for (int k = 0; k < 8; ++k)
                values[k] = dc;
        } else {
            const Outputs out = Transform<8>(in, ConstBits);
            for (int k = 0; k < 8; ++k)
                values[k] = Descale(out.v[k], ConstBits + Pass1Bits + 3);
        }
        // Adding 512 puts level zero at the middle of the table, and the mask keeps the index
        // below 1024 for whatever value arrives.
        for (int k = 0; k < 8; ++k)
            rows[k][column + column8] = rangeLimit[(static_cast<std::uint32_t>(values[k]) + 512u) & 1023u];
    }
}

// Level-shifted values from -512 to 511 clamp to 0 to 255; the rest wrap into that range of
// indices, which only corrupt coefficients reach.
void JpegFillRangeLimit(std::uint8_t table[1024])
{
    // Index 0 stands for level -512. Indices up to 384 give 0, those from 639 give 255, and
    // between them the sample rises by one per step.
    for (int index = 0; index < 1024; ++index) {
        const int sample = index - 512 + 128;
        table[index] = static_cast<std::uint8_t>(sample < 0 ? 0 : sample > 255 ? 255 : sample);
    }
}

void JpegInstallInverseDct(JpegDecompressMethods* methods)
{
    methods->inverseDctRow = InverseDctRow;
}
