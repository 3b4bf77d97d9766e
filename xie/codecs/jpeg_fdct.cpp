// The forward DCT in the integer form of the Loeffler-Ligtenberg-Moschytz factorisation, with
// its constants in 13-bit fixed point; the row pass keeps two more fraction bits, which the
// column pass removes together with the factor 8 of the unnormalised transform.

#include <cstdint>

#include "xie/codecs/jpeg_compress_methods.h"
#include "xie/codecs/jpeg_tables.h"

namespace {

constexpr int ConstBits = 13;
constexpr int Pass1Bits = 2;

constexpr std::int32_t Fix0298631336 = 2446;
constexpr std::int32_t Fix0390180644 = 3196;
constexpr std::int32_t Fix0541196100 = 4433;
constexpr std::int32_t Fix0765366865 = 6270;
constexpr std::int32_t Fix0899976223 = 7373;
constexpr std::int32_t Fix1175875602 = 9633;
constexpr std::int32_t Fix1501321110 = 12299;
constexpr std::int32_t Fix1847759065 = 15137;
constexpr std::int32_t Fix1961570560 = 16069;
constexpr std::int32_t Fix2053119869 = 16819;
constexpr std::int32_t Fix2562915447 = 20995;
constexpr std::int32_t Fix3072711026 = 25172;

constexpr std::int32_t Descale(std::int32_t value, int bits)
{
    return (value + (std::int32_t{1} << (bits - 1))) >> bits;
}

// One 8-point transform over data[0], data[stride], ... data[7 * stride]. The even outputs 0
// and 4 are sums, shifted by sumShift (left when positive, right with rounding when
// negative); the others are products, descaled by productShift.
template <int Stride, int SumShift, int ProductShift>
inline void Transform(std::int32_t* data)
{
    const std::int32_t tmp0 = data[0] + data[7 * Stride];
    const std::int32_t tmp7 = data[0] - data[7 * Stride];
    const std::int32_t tmp1 = data[1 * Stride] + data[6 * Stride];
    const std::int32_t tmp6 = data[1 * Stride] - data[6 * Stride];
    const std::int32_t tmp2 = data[2 * Stride] + data[5 * Stride];
    const std::int32_t tmp5 = data[2 * Stride] - data[5 * Stride];
    const std::int32_t tmp3 = data[3 * Stride] + data[4 * Stride];
    const std::int32_t tmp4 = data[3 * Stride] - data[4 * Stride];

    const std::int32_t tmp10 = tmp0 + tmp3;
    const std::int32_t tmp13 = tmp0 - tmp3;
    const std::int32_t tmp11 = tmp1 + tmp2;
    const std::int32_t tmp12 = tmp1 - tmp2;
    if constexpr (SumShift >= 0) {
        data[0] = (tmp10 + tmp11) * (1 << SumShift);
        data[4 * Stride] = (tmp10 - tmp11) * (1 << SumShift);
    } else {
        data[0] = Descale(tmp10 + tmp11, -SumShift);
        data[4 * Stride] = Descale(tmp10 - tmp11, -SumShift);
    }
    const std::int32_t even = (tmp12 + tmp13) * Fix0541196100;
    data[2 * Stride] = Descale(even + tmp13 * Fix0765366865, ProductShift);
    data[6 * Stride] = Descale(even - tmp12 * Fix1847759065, ProductShift);

    // The odd part: a rotation shared by four outputs.
    std::int32_t z1 = tmp4 + tmp7;
    std::int32_t z2 = tmp5 + tmp6;
    std::int32_t z3 = tmp4 + tmp6;
    std::int32_t z4 = tmp5 + tmp7;
    const std::int32_t z5 = (z3 + z4) * Fix1175875602;
    const std::int32_t odd4 = tmp4 * Fix0298631336;
    const std::int32_t odd5 = tmp5 * Fix2053119869;
    const std::int32_t odd6 = tmp6 * Fix3072711026;
    const std::int32_t odd7 = tmp7 * Fix1501321110;
    z1 *= -Fix0899976223;
    z2 *= -Fix2562915447;
    z3 = z3 * -Fix1961570560 + z5;
    z4 = z4 * -Fix0390180644 + z5;
    data[7 * Stride] = Descale(odd4 + z1 + z3, ProductShift);
    data[5 * Stride] = Descale(odd5 + z2 + z4, ProductShift);
    data[3 * Stride] = Descale(odd6 + z2 + z3, ProductShift);
    data[1 * Stride] = Descale(odd7 + z1 + z4, ProductShift);
}

}  // namespace

void JpegForwardDct(std::int32_t block[64])
{
    for (int row = 0; row < 8; ++row)
        Transform<1, Pass1Bits, ConstBits - Pass1Bits>(block + row * 8);
    for (int column = 0; column < 8; ++column)
        Transform<8, -(Pass1Bits + 3), ConstBits + Pass1Bits + 3>(block + column);
}

void JpegQuantize(const std::int32_t coefficients[64], const JpegQuantizationTable& table, std::int16_t output[64])
{
    for (int index = 0; index < 64; ++index) {
        const std::int32_t value = coefficients[JpegZigZagToNatural[index]];
        const std::uint32_t half = table.values[index] >> 1;
        // (|a| + q / 2) / q by the exact reciprocal: |a| + q / 2 stays below 2^18 and q below
        // 2^15, so the product of the error and the dividend stays below one step.
        const std::uint64_t magnitude = static_cast<std::uint64_t>(value < 0 ? -value : value) + half;
        const auto quotient = static_cast<std::int32_t>((magnitude * table.reciprocals[index]) >> 40);
        output[index] = static_cast<std::int16_t>(value < 0 ? -quotient : quotient);
    }
}
