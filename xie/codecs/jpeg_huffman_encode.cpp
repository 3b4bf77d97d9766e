// The Huffman encoder and its bit writer. Every MCU is coded from a copy of the encoder's
// state and stored back only when all of its bits found room, so that an MCU that does not fit
// leaves the compressor as it was before it. The compressor is passed to every call: several
// compressors can be in the middle of their images at once.

#include <bit>
#include <cstdint>
#include <cstring>

#include "xie/codecs/jpeg_compress_methods.h"

namespace {

struct BitWriter {
    std::uint64_t buffer;
    int count;
    std::uint8_t* output;
    int length;
    int size;
};

constexpr int NoRoom = -1;

// The low `size` bits of `bits` (1 to 27 of them) after the pending ones; whole bytes go out,
// each 0xFF followed by a stuffed 0x00.
inline int PutBits(BitWriter& writer, std::uint32_t bits, int size)
{
    writer.buffer = (writer.buffer << size) | (bits & ((std::uint32_t{1} << size) - 1));
    writer.count += size;
    while (writer.count >= 8) {
        writer.count -= 8;
        const auto byte = static_cast<std::uint8_t>(writer.buffer >> writer.count);
        if (writer.length >= writer.size)
            return NoRoom;
        writer.output[writer.length++] = byte;
        if (byte == 0xff) {
            if (writer.length >= writer.size)
                return NoRoom;
            writer.output[writer.length++] = 0;
        }
    }
    return JpegDone;
}

// The code of a symbol followed by `extraSize` extra bits; a symbol without a code cannot be
// coded with this table.
inline int PutSymbol(BitWriter& writer, const JpegHuffmanTable& table, int symbol, std::uint32_t extra, int extraSize)
{
    const int length = table.length[symbol];
    if (length == 0)
        return JpegFailed;
    const std::uint32_t bits = (std::uint32_t{table.code[symbol]} << extraSize) |
                               (extra & ((std::uint32_t{1} << extraSize) - 1));
    return PutBits(writer, bits, length + extraSize);
}

inline int Category(int value)
{
    return std::bit_width(static_cast<unsigned>(value < 0 ? -value : value));
}

int EncodeBlock(BitWriter& writer, const std::int16_t* block, int* lastDc, const JpegHuffmanTable& dc,
                const JpegHuffmanTable& ac)
{
    const int difference = block[0] - *lastDc;
    *lastDc = block[0];
    int size = Category(difference);
    // A negative value is sent as its one's complement in `size` bits.
    int result =
        PutSymbol(writer, dc, size, static_cast<std::uint32_t>(difference < 0 ? difference - 1 : difference), size);
    if (result != JpegDone)
        return result;

    int run = 0;
    for (int index = 1; index < 64; ++index) {
        const int value = block[index];
        if (value == 0) {
            ++run;
            continue;
        }
        for (; run >= 16; run -= 16) {
            if ((result = PutSymbol(writer, ac, 0xf0, 0, 0)) != JpegDone)
                return result;
        }
        size = Category(value);
        result =
            PutSymbol(writer, ac, run * 16 + size, static_cast<std::uint32_t>(value < 0 ? value - 1 : value), size);
        if (result != JpegDone)
            return result;
        run = 0;
    }
    if (run > 0)
        return PutSymbol(writer, ac, 0x00, 0, 0);
    return JpegDone;
}

BitWriter WriterOf(JpegCompressor* compressor)
{
    return {compressor->huffman.bitBuffer, compressor->huffman.bitCount, compressor->output, compressor->outputLength,
            compressor->outputSize};
}

void Keep(JpegCompressor* compressor, const BitWriter& writer)
{
    compressor->huffman.bitBuffer = writer.buffer;
    compressor->huffman.bitCount = writer.count;
    compressor->outputLength = writer.length;
}

int StartEntropy(JpegCompressor* compressor)
{
    compressor->huffman = {};
    compressor->outputLength = 0;
    for (int index = 0; index < compressor->scanComponentCount; ++index) {
        const JpegComponent& component = *compressor->scanComponents[index];
        JpegHuffmanTable* dc = compressor->dcTables[component.dcTable];
        JpegHuffmanTable* ac = compressor->acTables[component.acTable];
        if (dc == nullptr || ac == nullptr)
            return JpegFailed;
        JpegDeriveHuffmanCodes(dc);
        JpegDeriveHuffmanCodes(ac);
    }
    compressor->huffman.restartsToGo = compressor->restartInterval;
    compressor->huffman.nextRestart = 0;
    return JpegDone;
}

int EncodeMcu(JpegCompressor* compressor, JpegBlock* blocks)
{
    BitWriter writer = WriterOf(compressor);
    int lastDc[JpegMaximumComponents];
    std::memcpy(lastDc, compressor->huffman.lastDc, sizeof lastDc);
    for (int block = 0; block < compressor->mcuBlockCount; ++block) {
        const int scanIndex = compressor->mcuBlockComponent[block];
        const JpegComponent& component = *compressor->scanComponents[scanIndex];
        const int result = EncodeBlock(writer, blocks[block], &lastDc[scanIndex],
                                       *compressor->dcTables[component.dcTable],
                                       *compressor->acTables[component.acTable]);
        if (result != JpegDone)
            return result;  // nothing of the MCU is kept
    }
    Keep(compressor, writer);
    std::memcpy(compressor->huffman.lastDc, lastDc, sizeof lastDc);
    return JpegDone;
}

// Seven 1-bits complete the last byte, so that it ends in 1-bits as a marker's fill would.
int EndEntropy(JpegCompressor* compressor)
{
    BitWriter writer = WriterOf(compressor);
    const int result = PutBits(writer, 0x7f, 7);
    if (result != JpegDone)
        return result;
    Keep(compressor, writer);
    compressor->huffman.bitBuffer = 0;
    compressor->huffman.bitCount = 0;
    return JpegDone;
}

}  // namespace

void JpegDeriveHuffmanCodes(JpegHuffmanTable* table)
{
    std::memset(table->length, 0, sizeof table->length);
    std::uint32_t code = 0;
    int symbol = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int count = 0; count < table->counts[length - 1] && symbol < 256; ++count, ++symbol) {
            const std::uint8_t value = table->values[symbol];
            table->code[value] = static_cast<std::uint16_t>(code++);
            table->length[value] = static_cast<std::uint8_t>(length);
        }
        code <<= 1;
    }
}

void JpegInstallHuffmanEncoder(JpegCompressMethods* methods)
{
    methods->entropyStart = StartEntropy;
    methods->entropyEncodeMcu = EncodeMcu;
    methods->entropyEnd = EndEntropy;
}
