// Packers: canonical lines into one line of an uncompressed stream.
//
// Every byte of a line that no field reaches is written 0: output strips are reused without
// being cleared, and the client must not receive the flo's old bytes.

#include "xie/codecs/bit_reverse.h"
#include "xie/codecs/uncompressed_fields.h"
#include "xie/codecs/uncompressed_layout.h"
#include "xie/codecs/uncompressed_word_kernels.h"
#include "xie/codecs/uncompressed_words_avx2.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace {

using xie_fields::Writer;

// Finishes a line written through a writer: pads it to the pitch with 0 bits and keeps a last
// partial byte for the next line.
template <int F, int P>
std::uint32_t FinishLine(Writer<F, P>& writer, std::uint8_t* destination, XieExportBand& band, std::uint64_t used)
{
    // The unsigned subtraction relies on the caller's used bits not exceeding the pitch. What is
    // left over covers scanline padding, or nothing when the pixels fill the pitch.
    writer.Skip(band.pitch - used);
    // A line may end inside a byte. From bit 0 a pitch of 10 gives one whole byte and leaves
    // offset 2; the next line then spans bits 2 to 12, so it completes one more byte and leaves
    // offset 4. The band keeps both the offset and the byte's bits, as the next writer is started
    // from them.
    band.bitOffset = static_cast<std::uint8_t>(writer.Offset());
    band.carried = static_cast<std::uint8_t>(writer.Partial());
    // The partial byte is not counted here; it is counted by the line that completes it or by
    // XieFlushPackedBand.
    return static_cast<std::uint32_t>(writer.at - destination);
}

// Lines shorter than this have no whole group to share a word.
constexpr std::uint32_t WordPathWidth = 9;

// The word path, in the build of its kernels that suits the processor.
template <int F, int P, int Count, typename T0, typename T1, typename T2>
std::uint32_t PackWords(const xie_words::GroupPlan& plan, std::uint32_t stride, const void* const lines[3],
                        std::uint32_t width, xie_words::Pending& out, const std::uint8_t* end)
{
#if defined(XIE_WIDE_WORD_KERNELS)
    // Two tests guard this call: the macro says that the kernels were built, and the flag says
    // that they may run here. Both builds take the same arguments, so callers need not know which
    // one ran.
    if (xie_words::WideWordKernels())
        return xie_word_kernels_avx2::PackWords<F, P, Count, T0, T1, T2>(plan, stride, lines, width, out, end);
#endif
    return xie_word_kernels::PackWords<F, P, Count, T0, T1, T2>(plan, stride, lines, width, out, end);
}

// Packs the line's leading pixels a word at a time; returns the pixels done and a writer
// standing after them.
template <int F, int P, int Count, typename T0, typename T1 = std::uint8_t, typename T2 = std::uint8_t>
Writer<F, P> PackLeadingWords(const void* const lines[3], std::uint8_t* destination, const XieExportBand* bands,
                              std::uint32_t stride, std::uint32_t& done)
{
    // With three interleaved bands the line still has one bit position, and it lives in the first
    // band's record. FinishLine gets that same record.
    const XieExportBand& first = bands[0];
    // At offset 0 no byte is open, so the stored carry is ignored and the line starts from clear
    // bits.
    const std::uint32_t carried = first.bitOffset != 0 ? first.carried : 0u;
    done = 0;
    // Bands that do not exist get depth 0, so a one-band line does not read records past bands[0].
    const std::uint32_t depths[3] = {bands[0].depth, Count == 3 ? bands[1].depth : 0u,
                                     Count == 3 ? bands[2].depth : 0u};
    const xie_words::GroupPlan* plan = nullptr;
    // The plan is looked up by depths, stride and starting bit, since these settle where the
    // fields fall in the words. It may still come back null for a line that is wide enough.
    if (first.width >= WordPathWidth)
        plan = xie_words::CachedPlan<F, P, Count, T0, T1, T2, true>(depths, stride, first.bitOffset);
    // Without a plan nothing is packed here: done stays 0 and the caller's pixel loop does the
    // whole line from its start.
    if (plan == nullptr)
        return Writer<F, P>(destination, first.bitOffset, carried);
    // The bits carried from the line before become the first pending bits, so the first word
    // stored completes that byte instead of overwriting it.
    xie_words::Pending out = xie_words::StartPending<F>(destination, first.bitOffset, carried);
    // The line's whole bytes: the last partial one is carried, not stored.
    const std::uint8_t* end = destination + (first.bitOffset + first.pitch) / 8;
    // The end passed in bounds the line's stores. With bit offset 3 and a pitch of 29 bits it is
    // (3 + 29) / 8 = 4 bytes past the destination.
    done = PackWords<F, P, Count, T0, T1, T2>(*plan, stride, lines, first.width, out, end);
    // Bits still pending after the last word move into the writer, which lets the caller go on at
    // exactly the next pixel.
    return Writer<F, P>(out.at, out.count, xie_words::PendingByte<F>(out));
}

// Packs one band, a field of depth bits at every stride bits. The word path does the leading
// pixels and the loop does the rest through the writer, so both have to lay out bits identically
// for any split between them.
template <int F, int P, typename T>
std::uint32_t PackFields(const void* source, std::uint8_t* destination, XieExportBand& band)
{
    const T* line = static_cast<const T*>(source);
    const void* const lines[3] = {source, nullptr, nullptr};
    std::uint32_t i;
    // This call gives i its first value, the number of pixels already packed, so it has to come
    // before the loop.
    Writer<F, P> writer = PackLeadingWords<F, P, 1, T>(lines, destination, &band, band.stride, i);
    const std::uint32_t depth = band.depth;
    // The stride has to be at least the depth, because this difference is unsigned.
    const std::uint32_t padding = band.stride - depth;
    for (; i < band.width; ++i) {
        writer.Put(line[i], depth);
        writer.Skip(padding);
    }
    // The product is widened before multiplying: a width of 2^28 with stride 32 is 2^33 bits,
    // which 32 bits cannot hold.
    return FinishLine(writer, destination, band, static_cast<std::uint64_t>(band.width) * band.stride);
}

// Bit lines packed bit by bit (a stride other than 1, or a line that starts inside a byte).
template <int F>
std::uint32_t PackBitsFill(const void* source, std::uint8_t* destination, XieExportBand& band)
{
    const auto* line = static_cast<const std::uint8_t*>(source);
    // The fill order is passed for both template arguments, since a field of one bit has no parts
    // for a second order to arrange.
    Writer<F, F> writer(destination, band.bitOffset, band.bitOffset != 0 ? band.carried : 0u);
    const std::uint32_t padding = band.stride - 1u;
    for (std::uint32_t i = 0; i < band.width; ++i) {
        // The source holds eight pixels to a byte, so it is read through XieBitLinePixel and not
        // indexed by pixel like the other lines.
        writer.Put(XieBitLinePixel(line, i), 1);
        writer.Skip(padding);
    }
    return FinishLine(writer, destination, band, static_cast<std::uint64_t>(band.width) * band.stride);
}

// Zeroes the line's bytes from `from` to its last whole byte; lines of whole-byte routines
// always end on a byte boundary.
std::uint32_t ZeroTail(std::uint8_t* destination, std::uint64_t from, const XieExportBand& band)
{
    // The pitch is in bits and the start in bytes. Five one-byte pixels in a pitch of 64 bits give
    // 8 bytes, of which bytes 5 to 7 are cleared; when the pixels fill the line, nothing is
    // cleared.
    const std::uint64_t bytes = band.pitch / 8;
    if (bytes > from)
        std::memset(destination + from, 0, bytes - from);
    // The result is the length of the whole line, padding included, and not the number of bytes
    // cleared.
    return static_cast<std::uint32_t>(bytes);
}

// Packs three interleaved bands, one field from each per pixel and then the stride's padding. A
// deep band is read as 16-bit samples and any other as bytes, so a 1-bit band has to be expanded
// to bytes first, as XieRunTriplePacker does.
template <int F, int P, bool Deep0, bool Deep1, bool Deep2>
std::uint32_t PackGeneral(const void* field0, const void* field1, const void* field2, std::uint8_t* destination,
                          std::uint32_t stride, XieExportBand* bands)
{
    using T0 = std::conditional_t<Deep0, std::uint16_t, std::uint8_t>;
    using T1 = std::conditional_t<Deep1, std::uint16_t, std::uint8_t>;
    using T2 = std::conditional_t<Deep2, std::uint16_t, std::uint8_t>;
    const auto* line0 = static_cast<const T0*>(field0);
    const auto* line1 = static_cast<const T1*>(field1);
    const auto* line2 = static_cast<const T2*>(field2);
    XieExportBand& first = bands[0];
    const void* const lines[3] = {field0, field1, field2};
    std::uint32_t i;
    // The word path takes the leading pixels of all three bands together, so one index i serves
    // the three lines afterwards.
    Writer<F, P> writer = PackLeadingWords<F, P, 3, T0, T1, T2>(lines, destination, bands, stride, i);
    const std::uint32_t depth0 = bands[0].depth, depth1 = bands[1].depth, depth2 = bands[2].depth;
    // The three depths together must fit in the stride, or this unsigned difference wraps.
    const std::uint32_t padding = stride - depth0 - depth1 - depth2;
    for (; i < first.width; ++i) {
        writer.Put(line0[i], depth0);
        writer.Put(line1[i], depth1);
        writer.Put(line2[i], depth2);
        writer.Skip(padding);
    }
    // The line's end state goes into the first band's record, where PackLeadingWords looks for it
    // on the next line.
    return FinishLine(writer, destination, first, static_cast<std::uint64_t>(first.width) * stride);
}

template <int Index>
constexpr XieGeneralPacker GeneralMember()
{
    // Bits 3 and 4 of the index give the fill and pixel orders, and bits 2, 1 and 0 mark bands 0,
    // 1 and 2 as deep. Index 12 is 8 + 4: fill 2, pixel 1, with only band 0 deep.
    // XieChooseTriplePacker picks entries by GeneralIndex, so the two encodings have to stay the
    // same.
    return &PackGeneral < (Index & 8) ? 2 : 1, (Index & 16) ? 2 : 1, (Index & 4) != 0, (Index & 2) != 0,
           (Index & 1) != 0 > ;
}

template <std::size_t... Index>
constexpr auto GeneralTable(std::index_sequence<Index...>)
{
    return std::array<XieGeneralPacker, sizeof...(Index)>{GeneralMember<Index>()...};
}

// The 32 entries are the combinations of five two-way choices, built at compile time so that no
// choice is left to make per pixel.
constexpr auto GeneralPackers = GeneralTable(std::make_index_sequence<32>());

// Storing byte by byte fixes the stream's order whatever the processor's own order is, and needs
// no alignment of the destination. The value 0x1234 is stored as 34 12.
inline void StorePairLow(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}
// The high byte goes first, so 0x1234 is stored as 12 34.
inline void StorePairHigh(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}
inline void StoreQuadLow(std::uint8_t* at, std::uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        at[k] = static_cast<std::uint8_t>(value >> (8 * k));
}
// The shifts run 24, 16, 8, 0, so 0x01020304 is stored as 01 02 03 04.
inline void StoreQuadHigh(std::uint8_t* at, std::uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        at[k] = static_cast<std::uint8_t>(value >> (24 - 8 * k));
}

// A whole-word strided packer: the value's bytes, then 0 in the rest of the pixel.
template <typename T, std::uint32_t Size, void (*StoreValue)(std::uint8_t*, std::uint32_t)>
std::uint32_t PackWords(const void* source, std::uint8_t* destination, XieExportBand& band)
{
    const T* line = static_cast<const T*>(source);
    // The step comes from bytesPerPixel, which XieChooseSinglePacker fills in for strides of whole
    // bytes. It has to be at least Size, or one pixel would overwrite part of the one before.
    const std::uint32_t step = band.bytesPerPixel;
    std::uint8_t* at = destination;
    for (std::uint32_t i = 0; i < band.width; ++i, at += step) {
        StoreValue(at, line[i]);
        // A 16-bit value in a 32-bit stride has step 4 and Size 2, so two 0 bytes follow it. When
        // the value fills the stride there is nothing to clear.
        if (step > Size)
            std::memset(at + Size, 0, step - Size);
    }
    return ZeroTail(destination, static_cast<std::uint64_t>(band.width) * step, band);
}

}  // namespace

// The position in these tables encodes the orders: the fill order changes with the index's low bit
// and the pixel order with the next one. They are indexed by OrderIndex, so rearranging the
// entries would swap bit layouts silently.
const XieSinglePacker XiePackFieldsFromBytes[4] = {&PackFields<1, 1, std::uint8_t>, &PackFields<2, 1, std::uint8_t>,
                                                   &PackFields<1, 2, std::uint8_t>, &PackFields<2, 2, std::uint8_t>};
const XieSinglePacker XiePackFieldsFromPairs[4] = {&PackFields<1, 1, std::uint16_t>, &PackFields<2, 1, std::uint16_t>,
                                                   &PackFields<1, 2, std::uint16_t>, &PackFields<2, 2, std::uint16_t>};
const XieSinglePacker XiePackFieldsFromQuads[4] = {&PackFields<1, 1, std::uint32_t>, &PackFields<2, 1, std::uint32_t>,
                                                   &PackFields<1, 2, std::uint32_t>, &PackFields<2, 2, std::uint32_t>};
// The order is that of GeneralMember's index, and XieChooseTriplePacker relies on it.
const XieGeneralPacker XieGeneralPackers[32] = {
    GeneralPackers[0],  GeneralPackers[1],  GeneralPackers[2],  GeneralPackers[3],  GeneralPackers[4],
    GeneralPackers[5],  GeneralPackers[6],  GeneralPackers[7],  GeneralPackers[8],  GeneralPackers[9],
    GeneralPackers[10], GeneralPackers[11], GeneralPackers[12], GeneralPackers[13], GeneralPackers[14],
    GeneralPackers[15], GeneralPackers[16], GeneralPackers[17], GeneralPackers[18], GeneralPackers[19],
    GeneralPackers[20], GeneralPackers[21], GeneralPackers[22], GeneralPackers[23], GeneralPackers[24],
    GeneralPackers[25], GeneralPackers[26], GeneralPackers[27], GeneralPackers[28], GeneralPackers[29],
    GeneralPackers[30], GeneralPackers[31]};

std::uint32_t XiePackBitsCopy(const void* source, std::uint8_t* destination, XieExportBand& band)
{
    // The byte copy works only when the line both starts and ends on a byte boundary. Otherwise
    // the bits must be shifted into place and a partial byte carried, which the bit loop does.
    if (band.bitOffset != 0 || band.pitch % 8 != 0)
        return PackBitsFill<2>(source, destination, band);
    const std::uint32_t bytes = (band.width + 7) / 8;
    // For an empty line the last-byte index bytes - 1 would wrap, so the copy and the mask are
    // both skipped.
    if (bytes != 0) {
        std::memcpy(destination, source, bytes);
        // The last byte can hold source bits past the width. For width 11 the mask is 0xFF00 >> 3
        // cut to a byte, 0xE0, which keeps the three high bits where pixels 8 to 10 lie.
        if (band.width % 8 != 0)
            destination[bytes - 1] &= static_cast<std::uint8_t>(0xFF00u >> (band.width % 8));
    }
    return ZeroTail(destination, bytes, band);
}

std::uint32_t XiePackBitsReversed(const void* source, std::uint8_t* destination, XieExportBand& band)
{
    // The same condition as in XiePackBitsCopy, with the fallback filling from the low bit.
    if (band.bitOffset != 0 || band.pitch % 8 != 0)
        return PackBitsFill<1>(source, destination, band);
    const auto* line = static_cast<const std::uint8_t*>(source);
    const std::uint32_t bytes = (band.width + 7) / 8;
    // Canonical bit lines hold the first pixel in the high bit, so reversing each byte puts it in
    // the low bit, as this fill order needs.
    for (std::uint32_t i = 0; i < bytes; ++i)
        destination[i] = XieBitReverseTable[line[i]];
    // After the reversal the valid pixels are in the low bits, so the mask is the mirror of the
    // one in XiePackBitsCopy: width 11 gives 0xFF >> 5 = 0x07. A width that is not a multiple of 8
    // is at least 1, so the index is valid even without a test for an empty line.
    if (band.width % 8 != 0)
        destination[bytes - 1] &= static_cast<std::uint8_t>(0xFFu >> (8 - band.width % 8));
    return ZeroTail(destination, bytes, band);
}

std::uint32_t XiePackBitsMSFill(const void* source, std::uint8_t* destination, XieExportBand& band)
{
    return PackBitsFill<2>(source, destination, band);
}

std::uint32_t XiePackBitsLSFill(const void* source, std::uint8_t* destination, XieExportBand& band)
{
    return PackBitsFill<1>(source, destination, band);
}

std::uint32_t XiePackBytesCopy(const void* source, std::uint8_t* destination, XieExportBand& band)
{
    // At stride 8 a sample fills one byte of the stream, as it does in the canonical line, so
    // neither order matters.
    std::memcpy(destination, source, band.width);
    return ZeroTail(destination, band.width, band);
}

std::uint32_t XiePackBytesStrided(const void* source, std::uint8_t* destination, XieExportBand& band)
{
    const auto* line = static_cast<const std::uint8_t*>(source);
    const std::uint32_t step = band.bytesPerPixel;
    std::uint8_t* at = destination;
    for (std::uint32_t i = 0; i < band.width; ++i, at += step) {
        at[0] = line[i];
        // The step has to be at least 1, because step - 1 is unsigned. At a stride of 24 bits the
        // step is 3 and two 0 bytes follow the sample.
        std::memset(at + 1, 0, step - 1);
    }
    return ZeroTail(destination, static_cast<std::uint64_t>(band.width) * step, band);
}

std::uint32_t XiePackPairsCopy(const void* source, std::uint8_t* destination, XieExportBand& band)
{
    // On a little-endian processor the samples already lie in memory low byte first, as the stream
    // wants them. Elsewhere the bytes are stored one at a time, with the same result.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(destination, source, 2 * static_cast<std::size_t>(band.width));
        // The ull suffix makes the byte count 64 bits wide before it is multiplied by the width.
        return ZeroTail(destination, 2ull * band.width, band);
    } else {
        return PackWords<std::uint16_t, 2, &StorePairLow>(source, destination, band);
    }
}

std::uint32_t XiePackPairsSwapped(const void* source, std::uint8_t* destination, XieExportBand& band)
{
    // The high byte goes first, so the values cannot simply be copied from a little-endian
    // processor's memory.
    return PackWords<std::uint16_t, 2, &StorePairHigh>(source, destination, band);
}

std::uint32_t XiePackPairsStrided(const void* source, std::uint8_t* destination, XieExportBand& band)
{
    return PackWords<std::uint16_t, 2, &StorePairLow>(source, destination, band);
}

std::uint32_t XiePackPairsStridedSwapped(const void* source, std::uint8_t* destination, XieExportBand& band)
{
    return PackWords<std::uint16_t, 2, &StorePairHigh>(source, destination, band);
}

std::uint32_t XiePackQuadsCopy(const void* source, std::uint8_t* destination, XieExportBand& band)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(destination, source, 4 * static_cast<std::size_t>(band.width));
        return ZeroTail(destination, 4ull * band.width, band);
    } else {
        return PackWords<std::uint32_t, 4, &StoreQuadLow>(source, destination, band);
    }
}

std::uint32_t XiePackQuadsReversed(const void* source, std::uint8_t* destination, XieExportBand& band)
{
    return PackWords<std::uint32_t, 4, &StoreQuadHigh>(source, destination, band);
}

std::uint32_t XiePackQuadsStrided(const void* source, std::uint8_t* destination, XieExportBand& band)
{
    return PackWords<std::uint32_t, 4, &StoreQuadLow>(source, destination, band);
}

std::uint32_t XiePackQuadsStridedReversed(const void* source, std::uint8_t* destination, XieExportBand& band)
{
    return PackWords<std::uint32_t, 4, &StoreQuadHigh>(source, destination, band);
}

// The three-band field packers below write only their own bytes or bits; the line is cleared
// before them (the record's clear-line flag).
void XiePackPixelPairsStrided(const void* source, std::uint8_t* destination, const XieExportBand& band)
{
    const auto* line = static_cast<const std::uint16_t*>(source);
    // Starting at the band's own offset and stepping by a whole pixel leaves the other bands'
    // bytes alone, so the three bands can be written one after another.
    std::uint8_t* at = destination + band.byteOffset;
    for (std::uint32_t i = 0; i < band.width; ++i, at += band.bytesPerPixel)
        StorePairLow(at, line[i]);
}

void XiePackPixelPairsStridedSwapped(const void* source, std::uint8_t* destination, const XieExportBand& band)
{
    const auto* line = static_cast<const std::uint16_t*>(source);
    std::uint8_t* at = destination + band.byteOffset;
    for (std::uint32_t i = 0; i < band.width; ++i, at += band.bytesPerPixel)
        StorePairHigh(at, line[i]);
}

void XiePackPixelBytesStrided(const void* source, std::uint8_t* destination, const XieExportBand& band)
{
    const auto* line = static_cast<const std::uint8_t*>(source);
    std::uint8_t* at = destination + band.byteOffset;
    for (std::uint32_t i = 0; i < band.width; ++i, at += band.bytesPerPixel)
        *at = line[i];
}

void XiePackPixelField(const void* source, std::uint8_t* destination, const XieExportBand& band)
{
    const auto* line = static_cast<const std::uint8_t*>(source);
    std::uint8_t* at = destination + band.byteOffset;
    // Other bands may share this byte, so the field is ORed in, which works only if the byte was 0
    // before. The mask cuts off sample bits above the depth: a 3-bit field with shift 5 and mask
    // 0xE0 turns sample 5 into 0xA0.
    for (std::uint32_t i = 0; i < band.width; ++i, at += band.bytesPerPixel)
        *at |= static_cast<std::uint8_t>((static_cast<std::uint32_t>(line[i]) << band.shift) & band.mask);
}

void XiePackPixelBit(const void* source, std::uint8_t* destination, const XieExportBand& band)
{
    const auto* line = static_cast<const std::uint8_t*>(source);
    std::uint8_t* at = destination + band.byteOffset;
    // The source is a bit line. A 0 pixel writes nothing and relies on the line having been
    // cleared.
    for (std::uint32_t i = 0; i < band.width; ++i, at += band.bytesPerPixel)
        if (XieBitLinePixel(line, i))
            *at |= band.mask;
}

// Picks the routine for one band from depth, stride and orders, and fills the record that the
// routine will read. With toPhotomap set, the cases that would be straight copies leave the
// routine null and still return true, so a caller has to check the routine as well as the result.
bool XieChooseSinglePacker(XieExportBand& band, std::uint32_t depth, std::uint32_t stride, std::uint8_t fill,
                           std::uint8_t pixel, std::uint32_t width, std::uint64_t pitch, bool toPhotomap)
{
    // Starting from a new record keeps an earlier stream's bit offset and carried byte from
    // leaking into this one's first line.
    band = XieExportBand{};
    band.depth = static_cast<std::uint8_t>(depth);
    band.stride = static_cast<std::uint16_t>(stride);
    band.width = width;
    band.pitch = pitch;
    // The value 0 marks a stride that is not a whole number of bytes; the bit-level routines
    // picked for such strides use stride instead.
    band.bytesPerPixel = stride % 8 == 0 ? stride / 8 : 0;
    const int order = xie_fields::OrderIndex(fill, pixel);
    if (depth == 1) {
        // At stride 1 the canonical line needs either a reversal of its bytes, for fill 1, or no
        // change at all. Only the second case can leave the routine null.
        if (stride == 1)
            band.routine = fill == 1 ? &XiePackBitsReversed : toPhotomap ? nullptr : &XiePackBitsCopy;
        else
            band.routine = fill == 2 ? &XiePackBitsMSFill : &XiePackBitsLSFill;
    } else if (depth >= 2 && depth <= 8) {
        // Samples of 2 to 8 bits get a whole byte, low bits first, whenever the stride is whole
        // bytes. The order index matters only for the remaining strides.
        band.routine = stride == 8       ? &XiePackBytesCopy
                       : stride % 8 == 0 ? &XiePackBytesStrided
                                         : XiePackFieldsFromBytes[order];
    } else if (depth >= 9 && depth <= 16) {
        // The word routines need a stride that is a multiple of 16. Depth 12 at stride 48 takes
        // one of them, while depth 12 at stride 24 goes through the field packers.
        if (stride == 16 && fill == 2)
            band.routine = toPhotomap ? nullptr : &XiePackPairsCopy;
        else if (stride == 16)
            band.routine = &XiePackPairsSwapped;
        else if (stride % 16 == 0)
            band.routine = fill == 2 ? &XiePackPairsStrided : &XiePackPairsStridedSwapped;
        else
            band.routine = XiePackFieldsFromPairs[order];
    } else if (depth >= 17 && depth <= 32) {
        // The same pattern with 32-bit words. Depth 24 at stride 24 is not a multiple of 32 and so
        // is packed as fields.
        if (stride == 32 && fill == 2)
            band.routine = toPhotomap ? nullptr : &XiePackQuadsCopy;
        else if (stride == 32)
            band.routine = &XiePackQuadsReversed;
        else if (stride % 32 == 0)
            band.routine = fill == 2 ? &XiePackQuadsStrided : &XiePackQuadsStridedReversed;
        else
            band.routine = XiePackFieldsFromQuads[order];
    } else {
        // Depth 0 and depths over 32 have no routine. The record is already partly filled by then,
        // so it is of no use after a false result.
        return false;
    }
    return true;
}

// Chooses between two ways to pack three bands: separate passes, one per band, when the fields sit
// conveniently in whole bytes, or one general packer that interleaves them.
bool XieChooseTriplePacker(XieTriplePacker& chosen, const std::uint32_t depths[3], std::uint32_t stride,
                           std::uint8_t fill, std::uint8_t pixel, std::uint32_t width, std::uint64_t pitch)
{
    chosen = XieTriplePacker{};
    for (int k = 0; k < 3; ++k) {
        // A refusal at a later band leaves the earlier records filled, so the result has to be
        // checked before chosen is used.
        if (depths[k] < 1 || depths[k] > 16)
            return false;
        XieExportBand& band = chosen.bands[k];
        band.depth = static_cast<std::uint8_t>(depths[k]);
        band.stride = static_cast<std::uint16_t>(stride);
        band.band = static_cast<std::uint8_t>(k);
        band.width = width;
        band.pitch = pitch;
        // The division drops a remainder, which does no harm: the passes that use this value are
        // chosen only for strides that are a multiple of 8.
        band.bytesPerPixel = stride / 8;
    }
    const std::uint32_t total = depths[0] + depths[1] + depths[2];
    auto all = [&](std::uint32_t depth) { return depths[0] == depth && depths[1] == depth && depths[2] == depth; };
    if (stride % 8 == 0 && stride >= total) {
        // Whole-byte fields cover the line only when the pixels hold nothing else and the
        // line has no scanline padding.
        const bool covered = stride == total && pitch == static_cast<std::uint64_t>(width) * stride;
        if (all(16) || all(8)) {
            for (std::uint32_t k = 0; k < 3; ++k) {
                XieExportBand& band = chosen.bands[k];
                // The offset is the band number times the sample size: 0, 2, 4 for 16-bit bands
                // and 0, 1, 2 for 8-bit ones.
                band.byteOffset = static_cast<std::uint8_t>(k * depths[0] / 8);
                // With three bands the byte order of a 16-bit sample follows the pixel order,
                // whereas XieChooseSinglePacker goes by the fill order.
                band.fieldRoutine = depths[0] == 8 ? &XiePackPixelBytesStrided
                                    : pixel == 2   ? &XiePackPixelPairsStrided
                                                   : &XiePackPixelPairsStridedSwapped;
                // Three 8-bit bands at stride 32 leave a byte of each pixel unwritten, so the line
                // has to be cleared first. At stride 24 without padding each byte gets written and
                // the clearing is saved.
                band.clearLine = !covered;
            }
            return true;
        }
        // Three 4-bit bands take 12 bits but no field crosses a byte, and fields totalling at most
        // 8 bits share one byte. In both cases a band needs just one byte offset, shift and mask.
        if (all(4) || total <= 8) {
            std::uint32_t offsets[3] = {0, 0, 0}, shifts[3];
            if (all(4)) {
                // Bands 0 and 1 share the first byte and band 2 has half of the second; the fill
                // order decides which half comes first.
                offsets[2] = 1;
                const std::uint32_t ms[3] = {4, 0, 4}, ls[3] = {0, 4, 0};
                for (int k = 0; k < 3; ++k)
                    shifts[k] = fill == 2 ? ms[k] : ls[k];
            } else if (fill == 2) {
                // Fill 2 places the fields against the top of the byte. Depths 2, 2, 2 get shifts
                // 6, 4, 2.
                shifts[0] = 8 - depths[0];
                shifts[1] = shifts[0] - depths[1];
                shifts[2] = shifts[1] - depths[2];
            } else {
                // Here the fields sit against the bottom of the byte, with band 0 still the
                // highest: depths 2, 2, 2 get shifts 4, 2, 0.
                shifts[2] = 0;
                shifts[1] = depths[2];
                shifts[0] = depths[1] + depths[2];
            }
            for (int k = 0; k < 3; ++k) {
                XieExportBand& band = chosen.bands[k];
                band.byteOffset = static_cast<std::uint8_t>(offsets[k]);
                band.shift = static_cast<std::uint8_t>(shifts[k]);
                // A depth of 3 with shift 2 gives 7 << 2 = 0x1C.
                band.mask = static_cast<std::uint8_t>(((1u << depths[k]) - 1) << shifts[k]);
                // A 1-bit band arrives as a bit line and deeper ones as bytes, so the routine
                // depends on the source's form as well as on the field.
                band.fieldRoutine = depths[k] == 1 ? &XiePackPixelBit : &XiePackPixelField;
                // These routines OR into the byte, so the line is cleared even when the fields
                // cover it completely.
                band.clearLine = 1;
            }
            return true;
        }
    }
    // Layouts such as 5, 6, 5 in 16 bits end up here, because a field crosses a byte.
    const int index = xie_fields::GeneralIndex(fill, pixel, depths);
    chosen.general = XieGeneralPackers[index];
    chosen.bands[0].general = 1;
    return true;
}

std::uint32_t XieRunTriplePacker(XieTriplePacker& chosen, const void* const lines[3], std::uint8_t* destination)
{
    XieExportBand* bands = chosen.bands;
    // A non-null general packer decides the path; the field routines are not set in that case.
    if (chosen.general != nullptr) {
        const void* fields[3];
        for (int k = 0; k < 3; ++k) {
            fields[k] = lines[k];
            if (bands[k].depth == 1) {
                // The general packers read a byte per pixel for shallow bands, so a bit line is
                // expanded into the band's own buffer, which has to hold width bytes.
                XieExpandBitsToBytes(static_cast<const std::uint8_t*>(lines[k]), bands[k].expanded, bands[k].width);
                fields[k] = bands[k].expanded;
            }
        }
        return chosen.general(fields[0], fields[1], fields[2], destination, bands[0].stride, bands);
    }
    const std::uint64_t bytes = bands[0].pitch / 8;
    // The clearing must come before the passes, since it would wipe what they wrote. The first
    // band's flag speaks for the whole line, and the chooser sets it alike in all three.
    if (bands[0].clearLine)
        std::memset(destination, 0, bytes);
    for (int k = 0; k < 3; ++k)
        bands[k].fieldRoutine(lines[k], destination, bands[k]);
    return static_cast<std::uint32_t>(bytes);
}

std::uint32_t XieFlushPackedBand(XieExportBand& band, std::uint8_t* destination)
{
    // Called after the last line, this stores the byte that FinishLine kept back and returns the
    // number of bytes added. At offset 0 there is no open byte and destination is not touched.
    if (band.bitOffset == 0)
        return 0;
    *destination = band.carried;
    // With the state reset, a second flush adds nothing and a new line starts on a byte boundary.
    band.bitOffset = 0;
    band.carried = 0;
    return 1;
}
