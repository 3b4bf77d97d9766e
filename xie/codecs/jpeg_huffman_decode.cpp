// The Huffman decoder, its bit reader and the MCU decoding. Every MCU is decoded from a copy
// of the decoder's state and its input position; when its data is not all in the buffer the
// MCU is dropped and decoded again, from the same place, once more input has arrived. The
// decompressor is passed to every call: several can be in the middle of their streams at once.

#include <cstring>

#include "xie/codecs/jpeg_decompress_methods.h"
#include "xie/codecs/jpeg_tables.h"

namespace {

// Turns the entropy-coded bytes of a scan into dequantised coefficient blocks, one MCU row per
// call. HuffmanStart has to run first, since it derives the lookup tables and resets the state
// that the row decoder goes on from. DecodeMcuRow then calls DecodeMcu for each MCU, which handles
// a due restart marker and runs DecodeBlock on each block. Symbols come from a table indexed by
// the next nine bits, with a search by length for longer codes. Need for input and bad data travel
// up as non-zero results.
constexpr int LookaheadBits = 9;

// The unread bits are the low `count` bits of the buffer, the oldest one highest; whatever lies
// above them is stale and masked off by Peek. The offset and the bytes left move together.
struct BitReader {
    std::uint64_t buffer;
    int count;
    bool markerSeen;
    const std::uint8_t* data;
    int offset;
    int left;
};

// At least `needed` bits (at most 25) held; a marker gives zero bits from where it stands.
inline bool Ensure(BitReader& reader, int needed)
{
    while (reader.count < needed) {
        int byte = 0;
        if (reader.markerSeen) {
            // Zero bytes are supplied without moving the offset, so the marker is still there for
            // ProcessRestart to find.
            byte = 0;
        } else {
            if (reader.left == 0)
                return false;
            byte = reader.data[reader.offset];
            if (byte == 0xff) {
                // A 0xff at the end of the buffer cannot be judged without the byte after it,
                // which tells a stuffed byte from a marker.
                if (reader.left < 2)
                    return false;
                if (reader.data[reader.offset + 1] != 0) {
                    reader.markerSeen = true;
                    continue;
                }
                // The pair 0xff 0x00 takes two input bytes but yields a single 0xff of data.
                reader.offset += 2;
                reader.left -= 2;
            } else {
                ++reader.offset;
                --reader.left;
            }
        }
        reader.buffer = (reader.buffer << 8) | static_cast<std::uint64_t>(byte);
        reader.count += 8;
    }
    return true;
}

// Fills as far as the data goes without asking for more, for the look-ahead.
inline void Prefetch(BitReader& reader)
{
    // From 48 bits one more byte gives 56, which fits the 64-bit buffer. Requiring two bytes keeps
    // the look past a 0xff inside the input; a last single byte is left to Ensure.
    while (reader.count <= 48 && !reader.markerSeen && reader.left >= 2) {
        const int byte = reader.data[reader.offset];
        if (byte == 0xff) {
            if (reader.data[reader.offset + 1] != 0) {
                reader.markerSeen = true;
                break;
            }
            reader.offset += 2;
            reader.left -= 2;
        } else {
            ++reader.offset;
            --reader.left;
        }
        reader.buffer = (reader.buffer << 8) | static_cast<std::uint64_t>(byte);
        reader.count += 8;
    }
}

// Does not consume the bits. At least `bits` of them must be held, or the shift count would be
// negative.
inline std::uint32_t Peek(const BitReader& reader, int bits)
{
    return static_cast<std::uint32_t>(reader.buffer >> (reader.count - bits)) & ((1u << bits) - 1);
}

// A symbol, -1 for no input, -999 for a code no table holds.
inline int DecodeSymbol(BitReader& reader, const JpegDecodeHuffmanTable& table)
{
    Prefetch(reader);
    // Failing to get nine bits is not yet an error: the last code in the input may be shorter, so
    // the search below asks for one bit at a time.
    if (reader.count >= LookaheadBits || Ensure(reader, LookaheadBits)) {
        const std::uint16_t entry = table.lookahead[Peek(reader, LookaheadBits)];
        // Zero means that no code of up to nine bits matches. A real entry has its length in the
        // high byte, so it is non-zero even for symbol 0. Entry 0x0305 consumes 3 bits and gives
        // symbol 5.
        if (entry != 0) {
            reader.count -= entry >> 8;
            return entry & 0xff;
        }
    }
    int length = 1;
    if (!Ensure(reader, 1))
        return JpegNeedInput;
    std::int32_t code = static_cast<std::int32_t>(Peek(reader, 1));
    // A prefix above the largest code of its length belongs to a longer code. Each round peeks the
    // whole prefix again, and nothing is consumed until the length is known.
    while (code > table.maxCode[length]) {
        if (++length > 16)
            return JpegBadStream;
        if (!Ensure(reader, length))
            return JpegNeedInput;
        code = static_cast<std::int32_t>(Peek(reader, length));
    }
    reader.count -= length;
    return table.values[(table.valueOffset[length] + code) & 0xff];
}

// `size` bits (1 to 15) as a signed value: below 2^(size - 1) they stand for negative ones.
inline bool ReceiveExtend(BitReader& reader, int size, std::int32_t* value)
{
    if (!Ensure(reader, size))
        return false;
    // With size 3, bits 101 give 5, while 010 gives 2 - 8 + 1 = -5. A size of zero must not come
    // here, as the shift by size - 1 would be negative; DecodeBlock handles it apart.
    const auto bits = static_cast<std::int32_t>(Peek(reader, size));
    reader.count -= size;
    *value = bits < (1 << (size - 1)) ? bits - (1 << size) + 1 : bits;
    return true;
}

// The block must arrive zeroed, because skipped coefficients are not written. On failure the block
// and *lastDc may be partly updated; DecodeMcu passes a prediction from its own copy of the state,
// which it then drops.
int DecodeBlock(BitReader& reader, const JpegDecodeHuffmanTable& dc, const JpegDecodeHuffmanTable& ac,
                const std::uint16_t* quantization, std::int32_t* lastDc, std::int32_t* block)
{
    int size = DecodeSymbol(reader, dc);
    if (size < 0)
        return size;
    if (size > 11)
        return JpegBadStream;
    std::int32_t difference = 0;
    if (size > 0 && !ReceiveExtend(reader, size, &difference))
        return JpegNeedInput;
    // Added as unsigned, so that a corrupt stream wraps the prediction instead of overflowing a
    // signed value.
    const auto dcValue =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(*lastDc) + static_cast<std::uint32_t>(difference));
    *lastDc = dcValue;
    block[0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(dcValue) * quantization[0]);
    for (int index = 1; index < 64; ++index) {
        const int symbol = DecodeSymbol(reader, ac);
        if (symbol < 0)
            return symbol;
        // The high four bits count the zeros before the coefficient, the low four give its size.
        // Symbol 0x32 at index 1 skips three and stores a 2-bit value at index 4.
        const int run = symbol >> 4;
        size = symbol & 0x0f;
        if (size == 0) {
            if (run != 15)
                break;  // end of block
            // Fifteen here and one from the loop's increment make sixteen. From index 48 this
            // reaches 63 and fills the block exactly.
            index += 15;
            if (index > 63)
                return JpegBadStream;  // sixteen zeros past the block's end
            continue;
        }
        index += run;
        // Checked before the index is used: a run of 5 from index 60 would reach 65, beyond the
        // zigzag table.
        if (index > 63 || size > 10)
            return JpegBadStream;
        std::int32_t value = 0;
        if (!ReceiveExtend(reader, size, &value))
            return JpegNeedInput;
        // The quantization table is read in zigzag order, like the stream; only the destination is
        // in natural order.
        block[JpegZigZagToNatural[index]] = value * quantization[index];
    }
    return 0;
}

int HuffmanStart(JpegDecompressor* decompressor)
{
    decompressor->huffman = {};
    for (int index = 0; index < decompressor->scanComponentCount; ++index) {
        const JpegComponent& component = *decompressor->scanComponents[index];
        JpegDecodeHuffmanTable* dc = decompressor->dcTables[component.dcTable];
        JpegDecodeHuffmanTable* ac = decompressor->acTables[component.acTable];
        // DecodeMcu dereferences these tables without a check, so a missing one has to stop the
        // scan here.
        if (dc == nullptr || ac == nullptr || decompressor->quantizationTables[component.quantizationTable] == nullptr)
            return JpegBadStream;
        if (!JpegDeriveDecodingTable(dc) || !JpegDeriveDecodingTable(ac))
            return JpegBadStream;
    }
    decompressor->huffman.restartsToGo = decompressor->restartInterval;
    decompressor->huffman.nextRestart = 0;
    return 0;
}

// The restart marker due before this MCU, searched from where the bits were dropped.
int ProcessRestart(JpegDecompressor* decompressor, JpegHuffmanDecoderState& state, BitReader& reader)
{
    // The marker search works on the decompressor's own position, so the reader's is stored first
    // and fetched again afterwards. Leftover bits can be dropped, since the reader does not go
    // past a marker.
    decompressor->readOffset = reader.offset;
    decompressor->bytesLeft = reader.left;
    int marker = 0;
    if (const int result = JpegSearchMarker(decompressor, &marker); result != 0)
        return result;
    if (marker != 0xd0 + state.nextRestart) {
        decompressor->huffman.nextRestart = state.nextRestart;
        if (const int result = decompressor->methods->resynchronize(decompressor, marker); result != 0)
            return result;
    }
    reader.offset = decompressor->readOffset;
    reader.left = decompressor->bytesLeft;
    reader.buffer = 0;
    reader.count = 0;
    reader.markerSeen = false;
    // DC prediction starts again from zero after a restart marker.
    for (std::int32_t& dc : state.lastDc)
        dc = 0;
    state.restartsToGo = decompressor->restartInterval;
    // The expected markers run from 0xd0 to 0xd7 and then begin again.
    state.nextRestart = (state.nextRestart + 1) & 7;
    return 0;
}

int DecodeMcu(JpegDecompressor* decompressor, int mcu)
{
    JpegHuffmanDecoderState state = decompressor->huffman;
    BitReader reader{state.bitBuffer,     state.bitCount,           state.markerSeen,
                     decompressor->input, decompressor->readOffset, decompressor->bytesLeft};
    if (decompressor->restartInterval != 0) {
        // With an interval of 4, the count reaches zero after four MCUs, and the fifth looks for
        // the marker before its first block.
        if (state.restartsToGo == 0) {
            if (const int result = ProcessRestart(decompressor, state, reader); result != 0)
                return result;
        }
        --state.restartsToGo;
    }
    // A scan of one component is not interleaved: its MCU is a single block, whatever the sampling
    // factors.
    const bool single = decompressor->scanComponentCount == 1;
    int block = 0;
    for (int scanIndex = 0; scanIndex < decompressor->scanComponentCount; ++scanIndex) {
        const JpegComponent& component = *decompressor->scanComponents[scanIndex];
        const JpegDecodeHuffmanTable& dc = *decompressor->dcTables[component.dcTable];
        const JpegDecodeHuffmanTable& ac = *decompressor->acTables[component.acTable];
        const std::uint16_t* quantization = decompressor->quantizationTables[component.quantizationTable]->values;
        const int rows = single ? 1 : component.mcuHeight;
        const int columns = single ? 1 : component.mcuWidth;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < columns; ++x, ++block) {
                std::int32_t* coefficients =
                    decompressor->coefficients[component.index][y * component.blocksPerRow + mcu * columns + x];
                // Also clears what an abandoned attempt at this MCU left behind.
                std::memset(coefficients, 0, sizeof(JpegCoefficientBlock));
                if (const int result =
                        DecodeBlock(reader, dc, ac, quantization, &state.lastDc[scanIndex], coefficients);
                    result != 0)
                    return result;
            }
        }
    }
    // Stored only after the last block, so an early return leaves the saved bits, predictions and
    // restart count as they were.
    state.bitBuffer = reader.buffer;
    state.bitCount = reader.count;
    state.markerSeen = reader.markerSeen;
    decompressor->huffman = state;
    decompressor->readOffset = reader.offset;
    decompressor->bytesLeft = reader.left;
    return 0;
}

// The MCUs of one MCU row; an MCU without all its data ends the call and is decoded again on
// the next one.
int DecodeMcuRow(JpegDecompressor* decompressor)
{
    int first = 0;
    // State 3 marks a row that stopped for input. The MCUs before resumeMcu are not decoded again,
    // so their coefficients must survive between the calls.
    if (decompressor->mcuState == 3) {
        first = decompressor->resumeMcu;
        decompressor->mcuState = 0;
    }
    for (int mcu = first; mcu < decompressor->mcusPerRow; ++mcu) {
        // Kept because ProcessRestart can move the position and still ask for input; the restored
        // position has to match the unchanged bit buffer.
        const int offset = decompressor->readOffset;
        const int left = decompressor->bytesLeft;
        const int result = DecodeMcu(decompressor, mcu);
        if (result == JpegNeedInput) {
            decompressor->readOffset = offset;
            decompressor->bytesLeft = left;
            decompressor->resumeMcu = mcu;
            decompressor->mcuState = 3;
            return JpegNeedInput;
        }
        if (result != 0)
            return JpegBadStream;
    }
    return 0;
}

}  // namespace

// Works from the counts and values alone, so deriving a table shared by several components again
// gives the same result.
bool JpegDeriveDecodingTable(JpegDecodeHuffmanTable* table)
{
    if (!JpegHuffmanCountsValid(table->counts))
        return false;
    std::memset(table->lookahead, 0, sizeof table->lookahead);
    std::int32_t code = 0;
    int symbol = 0;
    for (int length = 1; length <= 16; ++length) {
        const int count = table->counts[length - 1];
        // Turns a code into its index in values. With one code of length 2 and then codes of
        // length 3 from 010, the offset is 1 - 2 = -1, and code 100 finds values[3].
        table->valueOffset[length] = symbol - code;
        for (int k = 0; k < count; ++k, ++symbol, ++code) {
            if (length <= LookaheadBits) {
                // Every nine-bit pattern that starts with the code gets its entry: code 010 fills
                // the 64 entries from 128 to 191.
                const int spread = 1 << (LookaheadBits - length);
                for (int fill = 0; fill < spread; ++fill)
                    table->lookahead[(code << (LookaheadBits - length)) + fill] =
                        static_cast<std::uint16_t>(length << 8 | table->values[symbol]);
            }
        }
        // With -1 for a length without codes, no prefix of that length matches and the search goes
        // on.
        table->maxCode[length] = count ? code - 1 : -1;
        code <<= 1;
    }
    table->maxCode[17] = 0xfffff;
    return true;
}

void JpegInstallHuffmanDecoder(JpegDecompressMethods* methods)
{
    methods->huffmanStart = HuffmanStart;
    methods->decodeMcuRow = DecodeMcuRow;
}
