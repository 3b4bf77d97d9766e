// Unpackers: one line of an uncompressed stream into canonical lines.

#include "xie/codecs/bit_reverse.h"
#include "xie/codecs/uncompressed_fields.h"
#include "xie/codecs/uncompressed_layout.h"
#include "xie/codecs/uncompressed_word_kernels.h"
#include "xie/codecs/uncompressed_words_avx2.h"

#include <bit>
#include <cstring>

namespace {

using xie_fields::Reader;

// Keeps the pixels of a bit line's last byte, which fill it from the high bit. Width 13 gives
// 0xFF00 >> 5 cut to a byte, 0xF8, for five pixels; a multiple of 8 keeps the whole byte.
inline std::uint8_t LastByteMask(std::uint32_t width)
{
    return width % 8 == 0 ? 0xFF : static_cast<std::uint8_t>(0xFF00u >> (width % 8));
}

// Reads 1-bit pixels at any bit offset and stride into a canonical bit line, whose first pixel is
// the high bit of byte 0.
template <int F>
void UnpackBitsFill(const std::uint8_t* source, void* destination, std::uint32_t width, std::uint32_t bitOffset,
                    std::uint32_t stride)
{
    auto* line = static_cast<std::uint8_t*>(destination);
    // The loop below only sets bits, so the line has to be 0 first. This also leaves the unused
    // bits of the last byte at 0.
    std::memset(line, 0, (width + 7) / 8);
    // The position is kept in 64 bits, because width times stride can pass 32 bits.
    std::uint64_t bit = bitOffset;
    for (std::uint32_t i = 0; i < width; ++i, bit += stride) {
        const std::uint8_t byte = source[bit >> 3];
        // Fill 1 counts a byte's bits from the low end and fill 2 from the high end. Stream bit 10
        // lies in byte 1, at position 2 for the first and 5 for the second.
        const unsigned position = F == 1 ? (bit & 7) : 7 - (bit & 7);
        if ((byte >> position) & 1)
            line[i >> 3] |= static_cast<std::uint8_t>(0x80u >> (i & 7));
    }
}

// The bytes a line's fields reach: its last pixel ends at its last field, whatever padding
// the stride leaves after it.
std::uint64_t FieldBytes(std::uint32_t bitOffset, std::uint32_t width, std::uint32_t stride, std::uint32_t fields)
{
    // The width has to be at least 1, as width - 1 is unsigned. Ten pixels of 12 bits at stride 32
    // end at bit 9 * 32 + 12 = 300, which is 38 bytes, while ten full strides would claim 40.
    return (bitOffset + std::uint64_t{width - 1} * stride + fields + 7) / 8;
}

// Lines shorter than this have no whole group to share a word.
constexpr std::uint32_t WordPathWidth = 9;

// The word path, in the build of its kernels that suits the processor.
template <int F, int P, int Count, typename T0, typename T1, typename T2>
std::uint32_t UnpackWords(const xie_words::GroupPlan& plan, std::uint32_t stride, const std::uint8_t* source,
                          std::uint64_t bytes, std::uint64_t& bit, void* const lines[3], std::uint32_t width)
{
#if defined(XIE_WIDE_WORD_KERNELS)
    // The flag is the one the packers use, so both directions switch kernels together. The bit
    // argument goes in as the line's start and comes back as the place where the caller's reader
    // resumes.
    if (xie_words::WideWordKernels())
        return xie_word_kernels_avx2::UnpackWords<F, P, Count, T0, T1, T2>(plan, stride, source, bytes, bit, lines,
                                                                           width);
#endif
    return xie_word_kernels::UnpackWords<F, P, Count, T0, T1, T2>(plan, stride, source, bytes, bit, lines, width);
}

// Unpacks one band into samples of type T. Leading pixels go through the word kernels when there
// is a plan for the layout, and the reader takes the rest, starting at the pixel and bit where the
// kernels stopped.
template <int F, int P, typename T>
void UnpackFields(const std::uint8_t* source, void* destination, std::uint32_t width, std::uint32_t bitOffset,
                  std::uint32_t depth, std::uint32_t stride)
{
    // With no pixels there is no field to read, so the source is left alone.
    if (width == 0)
        return;
    auto* line = static_cast<T*>(destination);
    std::uint64_t bit = bitOffset;
    std::uint32_t i = 0;
    const std::uint32_t depths[3] = {depth, 0, 0};
    const xie_words::GroupPlan* plan = nullptr;
    // A plan depends on the starting position within a byte, so just the remainder of the offset
    // is passed. The whole bytes stay in bit.
    if (width >= WordPathWidth)
        plan = xie_words::CachedPlan<F, P, 1, T, std::uint8_t, std::uint8_t, false>(depths, stride, bitOffset % 8);
    // A null plan leaves i at 0 and bit at the line's start, so the loop below does the whole
    // line.
    if (plan != nullptr) {
        void* const lines[3] = {line, nullptr, nullptr};
        // The byte count tells the kernels how much of the source belongs to this line's fields,
        // since they load whole words and the source may end there.
        i = UnpackWords<F, P, 1, T, std::uint8_t, std::uint8_t>(*plan, stride, source,
                                                                FieldBytes(bitOffset, width, stride, depth), bit,
                                                                lines, width);
    }
    // The position is split into a byte and a bit: 75 means byte 9, bit 3.
    Reader<F, P> reader(source + bit / 8, static_cast<std::uint32_t>(bit % 8));
    const std::uint32_t padding = stride - depth;
    for (; i < width; ++i) {
        line[i] = static_cast<T>(reader.Take(depth));
        // The padding is skipped between pixels but not after the last one, because the source may
        // end with the last field.
        if (i + 1 < width)
            reader.Skip(padding);
    }
}

// The three-band counterpart of UnpackFields, with one shared bit position. Deep bands are written
// as 16-bit samples and the others as one byte per pixel, even at depth 1; XieRunTripleUnpacker
// turns those bytes back into bits.
template <int F, int P, bool Deep0, bool Deep1, bool Deep2>
void UnpackGeneral(const std::uint8_t* source, void* field0, void* field1, void* field2, std::uint32_t width,
                   std::uint32_t bitOffset, std::uint32_t depth0, std::uint32_t depth1, std::uint32_t depth2,
                   std::uint32_t stride)
{
    using T0 = std::conditional_t<Deep0, std::uint16_t, std::uint8_t>;
    using T1 = std::conditional_t<Deep1, std::uint16_t, std::uint8_t>;
    using T2 = std::conditional_t<Deep2, std::uint16_t, std::uint8_t>;
    auto* line0 = static_cast<T0*>(field0);
    auto* line1 = static_cast<T1*>(field1);
    auto* line2 = static_cast<T2*>(field2);
    if (width == 0)
        return;
    std::uint64_t bit = bitOffset;
    std::uint32_t i = 0;
    const std::uint32_t depths[3] = {depth0, depth1, depth2};
    const xie_words::GroupPlan* plan = nullptr;
    if (width >= WordPathWidth)
        plan = xie_words::CachedPlan<F, P, 3, T0, T1, T2, false>(depths, stride, bitOffset % 8);
    if (plan != nullptr) {
        void* const lines[3] = {line0, line1, line2};
        // The kernels fill all three lines up to the same pixel, so one count is enough to
        // continue from. The last pixel's extent is the sum of the three depths.
        i = UnpackWords<F, P, 3, T0, T1, T2>(*plan, stride, source,
                                             FieldBytes(bitOffset, width, stride, depth0 + depth1 + depth2), bit,
                                             lines, width);
    }
    Reader<F, P> reader(source + bit / 8, static_cast<std::uint32_t>(bit % 8));
    // The depths must add up to no more than the stride, since the difference is unsigned.
    const std::uint32_t padding = stride - depth0 - depth1 - depth2;
    for (; i < width; ++i) {
        // The takes have to follow band order, as each one moves the reader on to the next field.
        line0[i] = static_cast<T0>(reader.Take(depth0));
        line1[i] = static_cast<T1>(reader.Take(depth1));
        line2[i] = static_cast<T2>(reader.Take(depth2));
        // As in UnpackFields, the last pixel's padding may not be there to skip.
        if (i + 1 < width)
            reader.Skip(padding);
    }
}

template <int Index>
constexpr XieGeneralUnpacker GeneralMember()
{
    // The index is decoded as in the packers' GeneralMember: 8 for the fill order, 16 for the
    // pixel order, and 4, 2, 1 for deep bands 0, 1, 2. Index 17 is fill 1, pixel 2, with only band
    // 2 deep.
    return &UnpackGeneral < (Index & 8) ? 2 : 1, (Index & 16) ? 2 : 1, (Index & 4) != 0, (Index & 2) != 0,
           (Index & 1) != 0 > ;
}

template <std::size_t... Index>
constexpr auto GeneralTable(std::index_sequence<Index...>)
{
    return std::array<XieGeneralUnpacker, sizeof...(Index)>{GeneralMember<Index>()...};
}

// Both directions look up their tables with GeneralIndex, so a change to the encoding has to be
// made in both and in that function.
constexpr auto GeneralUnpackers = GeneralTable(std::make_index_sequence<32>());

// Building the value from single bytes gives the same result on any processor and needs no
// alignment: bytes 34 12 give 0x1234.
inline std::uint16_t LoadPairLow(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}
inline std::uint16_t LoadPairHigh(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}
// The bytes are widened to unsigned 32 bits before shifting. As plain ints, a top byte of 0x80 or
// more shifted by 24 would run into the sign bit.
inline std::uint32_t LoadQuadLow(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
inline std::uint32_t LoadQuadHigh(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
           static_cast<std::uint32_t>(at[2]) << 8 | static_cast<std::uint32_t>(at[3]);
}

}  // namespace

bool xie_words::WideWordKernelsAvailable()
{
#if defined(XIE_WIDE_WORD_KERNELS)
    // Asks the processor at run time, since a program built with these kernels may start on a
    // machine without AVX2.
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool& xie_words::WideWordKernels()
{
    // The processor is queried once, on the first call, and the answer is kept. The reference lets
    // a caller override it, but true is valid only where the kernels are built and the processor
    // can run them. It is a plain bool, so it should change only while no other thread is reading
    // it.
    static bool wide = WideWordKernelsAvailable();
    return wide;
}

// As in the packers' tables, the index's low bit selects the fill order and the next bit the pixel
// order, to match OrderIndex.
const XieSingleUnpacker XieUnpackFieldsToBytes[4] = {&UnpackFields<1, 1, std::uint8_t>,
                                                     &UnpackFields<2, 1, std::uint8_t>,
                                                     &UnpackFields<1, 2, std::uint8_t>,
                                                     &UnpackFields<2, 2, std::uint8_t>};
const XieSingleUnpacker XieUnpackFieldsToPairs[4] = {&UnpackFields<1, 1, std::uint16_t>,
                                                     &UnpackFields<2, 1, std::uint16_t>,
                                                     &UnpackFields<1, 2, std::uint16_t>,
                                                     &UnpackFields<2, 2, std::uint16_t>};
const XieSingleUnpacker XieUnpackFieldsToQuads[4] = {&UnpackFields<1, 1, std::uint32_t>,
                                                     &UnpackFields<2, 1, std::uint32_t>,
                                                     &UnpackFields<1, 2, std::uint32_t>,
                                                     &UnpackFields<2, 2, std::uint32_t>};
// The entries keep GeneralMember's numbering, which XieChooseTripleUnpacker relies on.
const XieGeneralUnpacker XieGeneralUnpackers[32] = {
    GeneralUnpackers[0],  GeneralUnpackers[1],  GeneralUnpackers[2],  GeneralUnpackers[3],  GeneralUnpackers[4],
    GeneralUnpackers[5],  GeneralUnpackers[6],  GeneralUnpackers[7],  GeneralUnpackers[8],  GeneralUnpackers[9],
    GeneralUnpackers[10], GeneralUnpackers[11], GeneralUnpackers[12], GeneralUnpackers[13], GeneralUnpackers[14],
    GeneralUnpackers[15], GeneralUnpackers[16], GeneralUnpackers[17], GeneralUnpackers[18], GeneralUnpackers[19],
    GeneralUnpackers[20], GeneralUnpackers[21], GeneralUnpackers[22], GeneralUnpackers[23], GeneralUnpackers[24],
    GeneralUnpackers[25], GeneralUnpackers[26], GeneralUnpackers[27], GeneralUnpackers[28], GeneralUnpackers[29],
    GeneralUnpackers[30], GeneralUnpackers[31]};

// Gives the distance in bits from one line's start to the next. The left pad counts as part of the
// line, so it is included before rounding.
std::uint64_t XieLinePitchBits(std::uint32_t width, std::uint32_t stride, std::uint32_t leftPad,
                               std::uint32_t scanlinePad)
{
    std::uint64_t pitch = static_cast<std::uint64_t>(width) * stride + leftPad;
    // The scanline pad is in bytes. Ten pixels of 3 bits with a pad of 4 round from 30 up to 32
    // bits; with pad 0 the pitch stays 30 and the next line starts inside a byte.
    if (scanlinePad != 0) {
        const std::uint64_t unit = 8ull * scanlinePad;
        // Dividing and multiplying, instead of masking, works for pads that are not a power of
        // two.
        pitch = (pitch + unit - 1) / unit * unit;
    }
    return pitch;
}

void XieUnpackBitsCopy(const std::uint8_t* source, void* destination, std::uint32_t width, std::uint32_t bitOffset,
                       std::uint32_t, std::uint32_t stride)
{
    // Width 0 would make the index bytes - 1 below wrap.
    if (width == 0)
        return;
    // The chooser looks at the left pad alone, but later lines can start elsewhere: ten pixels per
    // line without scanline padding put the second line at bit 10. Such lines take the bit loop.
    if (bitOffset % 8 != 0) {
        UnpackBitsFill<2>(source, destination, width, bitOffset, stride);
        return;
    }
    auto* line = static_cast<std::uint8_t*>(destination);
    const std::uint32_t bytes = (width + 7) / 8;
    // Fill 2 has the first pixel in the high bit, like the canonical line, so whole bytes can be
    // copied.
    std::memcpy(line, source + bitOffset / 8, bytes);
    // The last byte may bring along padding or the next line's first pixels, and these bits are
    // cleared.
    line[bytes - 1] &= LastByteMask(width);
}

void XieUnpackBitsReversed(const std::uint8_t* source, void* destination, std::uint32_t width, std::uint32_t bitOffset,
                           std::uint32_t, std::uint32_t stride)
{
    if (width == 0)
        return;
    // As in XieUnpackBitsCopy, a line that starts inside a byte cannot be turned byte by byte.
    if (bitOffset % 8 != 0) {
        UnpackBitsFill<1>(source, destination, width, bitOffset, stride);
        return;
    }
    auto* line = static_cast<std::uint8_t*>(destination);
    const std::uint8_t* from = source + bitOffset / 8;
    const std::uint32_t bytes = (width + 7) / 8;
    for (std::uint32_t i = 0; i < bytes; ++i)
        line[i] = XieBitReverseTable[from[i]];
    // The mask is applied after the reversal, when the wanted pixels are at the high end. On the
    // source byte it would keep the wrong end.
    line[bytes - 1] &= LastByteMask(width);
}

void XieUnpackBitsMSFill(const std::uint8_t* source, void* destination, std::uint32_t width, std::uint32_t bitOffset,
                         std::uint32_t, std::uint32_t stride)
{
    // This serves strides other than 1 and left pads inside a byte. The unnamed parameter is the
    // depth, which the shared routine type passes but a 1-bit reader does not need.
    UnpackBitsFill<2>(source, destination, width, bitOffset, stride);
}

void XieUnpackBitsLSFill(const std::uint8_t* source, void* destination, std::uint32_t width, std::uint32_t bitOffset,
                         std::uint32_t, std::uint32_t stride)
{
    UnpackBitsFill<1>(source, destination, width, bitOffset, stride);
}

void XieUnpackBytesStrided(const std::uint8_t* source, void* destination, std::uint32_t width, std::uint32_t bitOffset,
                           std::uint32_t, std::uint32_t stride)
{
    auto* line = static_cast<std::uint8_t*>(destination);
    // The division drops any odd bits, so the line has to start on a byte boundary.
    const std::uint8_t* from = source + bitOffset / 8;
    // At stride 8 the samples are packed without gaps and one copy does the line.
    if (stride == 8) {
        std::memcpy(line, from, width);
        return;
    }
    const std::uint32_t step = stride / 8;
    // A wider stride keeps the first byte of each pixel and steps over the rest, matching
    // XiePackBytesStrided, which writes the sample first.
    for (std::uint32_t i = 0; i < width; ++i, from += step)
        line[i] = *from;
}

void XieUnpackPairsCopy(const std::uint8_t* source, void* destination, std::uint32_t width, std::uint32_t bitOffset,
                        std::uint32_t, std::uint32_t stride)
{
    auto* line = static_cast<std::uint16_t*>(destination);
    const std::uint8_t* from = source + bitOffset / 8;
    // The copy needs both a little-endian processor and samples without gaps. In all other cases
    // the loop below assembles the values from bytes.
    if constexpr (std::endian::native == std::endian::little) {
        if (stride == 16) {
            std::memcpy(line, from, 2 * static_cast<std::size_t>(width));
            return;
        }
    }
    const std::uint32_t step = stride / 8;
    for (std::uint32_t i = 0; i < width; ++i, from += step)
        line[i] = LoadPairLow(from);
}

void XieUnpackPairsSwapped(const std::uint8_t* source, void* destination, std::uint32_t width, std::uint32_t bitOffset,
                           std::uint32_t, std::uint32_t stride)
{
    auto* line = static_cast<std::uint16_t*>(destination);
    const std::uint8_t* from = source + bitOffset / 8;
    const std::uint32_t step = stride / 8;
    // No whole-line copy is tried here; the loop covers stride 16 and wider strides alike.
    for (std::uint32_t i = 0; i < width; ++i, from += step)
        line[i] = LoadPairHigh(from);
}

void XieUnpackQuadsCopy(const std::uint8_t* source, void* destination, std::uint32_t width, std::uint32_t bitOffset,
                        std::uint32_t, std::uint32_t stride)
{
    auto* line = static_cast<std::uint32_t*>(destination);
    const std::uint8_t* from = source + bitOffset / 8;
    // The same shortcut as for pairs, with 32-bit samples. At a stride of 64, for example, the
    // loop steps 8 bytes and reads the first 4.
    if constexpr (std::endian::native == std::endian::little) {
        if (stride == 32) {
            std::memcpy(line, from, 4 * static_cast<std::size_t>(width));
            return;
        }
    }
    const std::uint32_t step = stride / 8;
    for (std::uint32_t i = 0; i < width; ++i, from += step)
        line[i] = LoadQuadLow(from);
}

void XieUnpackQuadsReversed(const std::uint8_t* source, void* destination, std::uint32_t width,
                            std::uint32_t bitOffset, std::uint32_t, std::uint32_t stride)
{
    auto* line = static_cast<std::uint32_t*>(destination);
    const std::uint8_t* from = source + bitOffset / 8;
    const std::uint32_t step = stride / 8;
    for (std::uint32_t i = 0; i < width; ++i, from += step)
        line[i] = LoadQuadHigh(from);
}

void XieFetchPixelPairs(const std::uint8_t* source, void* destination, std::uint32_t width, const XiePixelField& field)
{
    auto* line = static_cast<std::uint16_t*>(destination);
    // The field's offset already includes the left pad, so source has to be the line's first byte,
    // before that pad.
    const std::uint8_t* from = source + field.byteOffset;
    for (std::uint32_t i = 0; i < width; ++i, from += field.bytesPerPixel)
        line[i] = LoadPairLow(from);
}

void XieFetchPixelPairsSwapped(const std::uint8_t* source, void* destination, std::uint32_t width,
                               const XiePixelField& field)
{
    auto* line = static_cast<std::uint16_t*>(destination);
    const std::uint8_t* from = source + field.byteOffset;
    for (std::uint32_t i = 0; i < width; ++i, from += field.bytesPerPixel)
        line[i] = LoadPairHigh(from);
}

void XieFetchPixelBytes(const std::uint8_t* source, void* destination, std::uint32_t width, const XiePixelField& field)
{
    auto* line = static_cast<std::uint8_t*>(destination);
    // The band owns the whole byte here, so the record's mask and shift are not consulted.
    const std::uint8_t* from = source + field.byteOffset;
    for (std::uint32_t i = 0; i < width; ++i, from += field.bytesPerPixel)
        line[i] = *from;
}

void XieFetchPixelField(const std::uint8_t* source, void* destination, std::uint32_t width, const XiePixelField& field)
{
    auto* line = static_cast<std::uint8_t*>(destination);
    const std::uint8_t* from = source + field.byteOffset;
    // Masking comes before shifting, because the mask describes the field where it lies in the
    // byte. With mask 0x1C and shift 2, byte 0xB6 gives 0x14 and then 5.
    for (std::uint32_t i = 0; i < width; ++i, from += field.bytesPerPixel)
        line[i] = static_cast<std::uint8_t>((*from & field.mask) >> field.shift);
}

// Writes the canonical bit line directly, so a 1-bit band on this path needs no scratch line.
void XieFetchPixelBit(const std::uint8_t* source, void* destination, std::uint32_t width, const XiePixelField& field)
{
    auto* line = static_cast<std::uint8_t*>(destination);
    std::memset(line, 0, (width + 7) / 8);
    const std::uint8_t* from = source + field.byteOffset;
    // The shift plays no part, since it is enough to know whether the masked bit is set.
    for (std::uint32_t i = 0; i < width; ++i, from += field.bytesPerPixel)
        if (*from & field.mask)
            line[i >> 3] |= static_cast<std::uint8_t>(0x80u >> (i & 7));
}

// Picks the reader for one band. The whole-byte readers need both the left pad and the stride to
// be multiples of their unit; anything else goes to the field readers, which accept any bit
// position.
XieSingleUnpacker XieChooseSingleUnpacker(std::uint32_t depth, std::uint32_t stride, std::uint32_t leftPad,
                                          std::uint8_t fill, std::uint8_t pixel)
{
    const int order = xie_fields::OrderIndex(fill, pixel);
    if (depth == 1) {
        // The two quick readers still check each line's own offset, so the left pad is all that
        // has to be tested here.
        if (leftPad % 8 == 0 && stride == 1)
            return fill == 2 ? &XieUnpackBitsCopy : &XieUnpackBitsReversed;
        return fill == 2 ? &XieUnpackBitsMSFill : &XieUnpackBitsLSFill;
    }
    if (depth >= 2 && depth <= 8)
        return leftPad % 8 == 0 && stride % 8 == 0 ? &XieUnpackBytesStrided : XieUnpackFieldsToBytes[order];
    if (depth >= 9 && depth <= 16) {
        // A left pad of 8 bits is enough alignment for byte samples but not for this test, so
        // 16-bit samples after such a pad are read as fields.
        if (leftPad % 16 == 0 && stride % 16 == 0)
            return fill == 2 ? &XieUnpackPairsCopy : &XieUnpackPairsSwapped;
        return XieUnpackFieldsToPairs[order];
    }
    // Reading stops at depth 24, although XieChooseSinglePacker goes up to 32.
    if (depth >= 17 && depth <= 24) {
        if (leftPad % 32 == 0 && stride % 32 == 0)
            return fill == 2 ? &XieUnpackQuadsCopy : &XieUnpackQuadsReversed;
        return XieUnpackFieldsToQuads[order];
    }
    // Null is the only sign of an unsupported depth, so the caller has to check for it.
    return nullptr;
}

// Mirrors XieChooseTriplePacker: one fetch per band when the fields sit conveniently in whole
// bytes, and otherwise one general unpacker for all three. The two have to agree on shifts and
// offsets for a stream to survive a round trip.
bool XieChooseTripleUnpacker(const std::uint32_t depths[3], std::uint32_t stride, std::uint32_t leftPad,
                             std::uint8_t fill, std::uint8_t pixel, XieTripleUnpacker& chosen)
{
    chosen = XieTripleUnpacker{};
    for (int k = 0; k < 3; ++k)
        if (depths[k] < 1 || depths[k] > 16)
            return false;
    const std::uint32_t total = depths[0] + depths[1] + depths[2];
    if (leftPad % 8 == 0 && stride % 8 == 0 && stride >= total) {
        // The left pad is built into each field's offset, because the fetch routines are not given
        // a bit offset.
        const std::uint32_t base = leftPad / 8;
        const std::uint32_t bytesPerPixel = stride / 8;
        auto all = [&](std::uint32_t depth) { return depths[0] == depth && depths[1] == depth && depths[2] == depth; };
        if (all(16) || all(8)) {
            const std::uint32_t size = depths[0] / 8;
            for (std::uint32_t k = 0; k < 3; ++k) {
                // Whole-byte bands sit side by side, size bytes apart. With 16-bit bands and a
                // left pad of 8 bits the offsets are 1, 3 and 5.
                chosen.fields[k] = {bytesPerPixel, base + size * k, 0xFF, 0};
                chosen.fetch[k] = size == 1    ? &XieFetchPixelBytes
                                  : pixel == 2 ? &XieFetchPixelPairs
                                               : &XieFetchPixelPairsSwapped;
            }
            return true;
        }
        if (all(4)) {
            // A row holds a band's byte within the pixel, its mask and its shift. Bands 0 and 1
            // share byte 0 and band 2 is in byte 1; the two tables differ in which half of a byte
            // is used first.
            static constexpr std::uint8_t MS[3][3] = {{0, 0xF0, 4}, {0, 0x0F, 0}, {1, 0xF0, 4}};
            static constexpr std::uint8_t LS[3][3] = {{0, 0x0F, 0}, {0, 0xF0, 4}, {1, 0x0F, 0}};
            const auto& places = fill == 2 ? MS : LS;
            for (int k = 0; k < 3; ++k) {
                chosen.fields[k] = {bytesPerPixel, base + places[k][0], places[k][1], places[k][2]};
                chosen.fetch[k] = &XieFetchPixelField;
            }
            return true;
        }
        if (total <= 8) {
            std::uint32_t shifts[3];
            // These are the packer's shifts: fill 2 packs the fields against the top of the byte,
            // and the other order against the bottom, with band 0 highest in both.
            if (fill == 2) {
                shifts[0] = 8 - depths[0];
                shifts[1] = shifts[0] - depths[1];
                shifts[2] = shifts[1] - depths[2];
            } else {
                shifts[2] = 0;
                shifts[1] = depths[2];
                shifts[0] = depths[1] + depths[2];
            }
            for (int k = 0; k < 3; ++k) {
                // Depths 2, 3, 3 with fill 2 have shifts 6, 3, 0 and so masks 0xC0, 0x38 and 0x07.
                const auto mask = static_cast<std::uint8_t>(((1u << depths[k]) - 1) << shifts[k]);
                chosen.fields[k] = {bytesPerPixel, base, mask, static_cast<std::uint8_t>(shifts[k])};
                // A 1-bit band must come out as a bit line, so it needs the fetch that writes bits
                // instead of bytes.
                chosen.fetch[k] = depths[k] == 1 ? &XieFetchPixelBit : &XieFetchPixelField;
            }
            return true;
        }
    }
    const int index = xie_fields::GeneralIndex(fill, pixel, depths);
    // A non-null general unpacker is also what tells XieRunTripleUnpacker which path to take.
    chosen.general = XieGeneralUnpackers[index];
    return true;
}

void XieRunTripleUnpacker(const XieTripleUnpacker& chosen, const std::uint8_t* source, void* const lines[3],
                          std::uint32_t width, std::uint32_t bitOffset, const std::uint32_t depths[3],
                          std::uint32_t stride, std::uint8_t* const scratch[3])
{
    // On this path bitOffset, depths, stride and scratch are not used, since the field records
    // already hold the layout. The passes do not depend on one another.
    if (chosen.general == nullptr) {
        for (int k = 0; k < 3; ++k)
            chosen.fetch[k](source, lines[k], width, chosen.fields[k]);
        return;
    }
    void* targets[3];
    // The general unpackers write a whole byte per pixel, which would overrun a 1-bit band's bit
    // line. Such a band goes to its scratch line first, which has to hold width bytes.
    for (int k = 0; k < 3; ++k)
        targets[k] = depths[k] == 1 ? scratch[k] : lines[k];
    chosen.general(source, targets[0], targets[1], targets[2], width, bitOffset, depths[0], depths[1], depths[2],
                   stride);
    // The conversion has to wait until the unpacker has filled the scratch lines. A threshold of 1
    // turns any sample other than 0 into a set bit.
    for (int k = 0; k < 3; ++k)
        if (depths[k] == 1)
            XiePackBytesToBits(scratch[k], static_cast<std::uint8_t*>(lines[k]), width, 1);
}

void XiePackBytesToBits(const std::uint8_t* bytes, std::uint8_t* bitLine, std::uint32_t width, std::uint8_t threshold)
{
    // Only set pixels are written below, so the clearing provides the 0 pixels and the spare bits
    // of the last byte.
    std::memset(bitLine, 0, (width + 7) / 8);
    // A byte equal to the threshold counts as set, so a threshold of 0 would set all pixels.
    for (std::uint32_t i = 0; i < width; ++i)
        if (bytes[i] >= threshold)
            bitLine[i >> 3] |= static_cast<std::uint8_t>(0x80u >> (i & 7));
}

void XieExpandBitsToBytes(const std::uint8_t* bitLine, std::uint8_t* bytes, std::uint32_t width)
{
    // The inverse of XiePackBytesToBits at threshold 1. The output is eight times as long as the
    // input, so bytes and bitLine must not overlap.
    for (std::uint32_t i = 0; i < width; ++i)
        bytes[i] = static_cast<std::uint8_t>(XieBitLinePixel(bitLine, i));
}
