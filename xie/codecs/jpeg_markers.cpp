// The marker reader. A segment is parsed only once all of it is in the buffer: a read that
// finds no byte answers JpegNeedInput and the caller rewinds to the checkpoint of the marker
// search. Segments that are only passed over are consumed in pieces as input arrives, so that
// no segment is too long for the buffer.

#include <cstring>

#include "xie/codecs/jpeg_decompress_methods.h"
#include "xie/codecs/jpeg_tables.h"

namespace {

constexpr int MarkerSof0 = 0xc0;
constexpr int MarkerSof1 = 0xc1;
constexpr int MarkerDht = 0xc4;
constexpr int MarkerDac = 0xcc;
constexpr int MarkerSoi = 0xd8;
constexpr int MarkerEoi = 0xd9;
constexpr int MarkerSos = 0xda;
constexpr int MarkerDqt = 0xdb;
constexpr int MarkerDri = 0xdd;
constexpr int MarkerApp0 = 0xe0;

// Big-endian, so 0x01 0x2c gives 300. Both bytes must be there before either is taken: a refusal
// consumes nothing.
bool Read16(JpegDecompressor* decompressor, int* value)
{
    if (decompressor->bytesLeft < 2)
        return false;
    int high = 0;
    int low = 0;
    (void)JpegNextByte(decompressor, &high);
    (void)JpegNextByte(decompressor, &low);
    *value = high << 8 | low;
    return true;
}

// Counts the frame types this decoder cannot read too, so that ReadTables stops at them and
// ReadFileHeader refuses them instead of passing over them as unknown segments.
bool IsFrameMarker(int marker)
{
    return marker >= 0xc0 && marker <= 0xcf && marker != MarkerDht && marker != 0xc8 && marker != MarkerDac;
}

// The segment's length, and the whole of it in the buffer.
int WholeSegment(JpegDecompressor* decompressor, int* remaining)
{
    int length = 0;
    if (!Read16(decompressor, &length))
        return JpegNeedInput;
    // The length counts its own two bytes; below 2, the remainder would be negative.
    if (length < 2)
        return JpegBadStream;
    *remaining = length - 2;
    // After 0 the callers can read `remaining` bytes without testing each read. On JpegNeedInput
    // the length is already consumed, and the rewind puts it back together with the marker.
    return decompressor->bytesLeft < *remaining ? JpegNeedInput : 0;
}

// With 5000 bytes to skip and 2000 in the buffer, it takes 2000, leaves skipRemaining at 3000 and
// asks for input; ReadTables comes back here first on its next call.
int PassOver(JpegDecompressor* decompressor)
{
    const long taken = decompressor->skipRemaining < decompressor->bytesLeft ? decompressor->skipRemaining
                                                                             : decompressor->bytesLeft;
    decompressor->readOffset += static_cast<int>(taken);
    decompressor->bytesLeft -= static_cast<int>(taken);
    decompressor->skipRemaining -= taken;
    // What was passed over stays consumed when the caller rewinds.
    JpegTakeCheckpoint(decompressor);
    return decompressor->skipRemaining > 0 ? JpegNeedInput : 0;
}

// One segment may hold several tables, each a selector, 16 counts and as many values as the counts
// add up to. `remaining` falls with the bytes consumed, so the loop ends exactly at the segment's
// end or refuses the stream.
int ReadHuffmanTables(JpegDecompressor* decompressor)
{
    int remaining = 0;
    if (const int result = WholeSegment(decompressor, &remaining); result != 0)
        return result;
    while (remaining > 0) {
        if (remaining < 17)
            return JpegBadStream;
        int selector = 0;
        (void)JpegNextByte(decompressor, &selector);
        const int tableClass = selector >> 4;
        const int number = selector & 0x0f;
        if (tableClass > 1 || number > 3)
            return JpegBadStream;
        std::uint8_t counts[16];
        int total = 0;
        for (std::uint8_t& count : counts) {
            int byte = 0;
            (void)JpegNextByte(decompressor, &byte);
            count = static_cast<std::uint8_t>(byte);
            total += byte;
        }
        remaining -= 17;
        // Sixteen counts can add up to 4080, so the total is held to 256 and to what the segment
        // still has before it serves as a copy length.
        if (total > 256 || remaining < total)
            return JpegBadStream;
        JpegDecodeHuffmanTable** slot = tableClass == 0 ? &decompressor->dcTables[number]
                                                        : &decompressor->acTables[number];
        // A table defined again is overwritten in place, so the pool does not grow with each DHT
        // segment.
        if (*slot == nullptr)
            *slot = static_cast<JpegDecodeHuffmanTable*>(
                decompressor->memory->allocateSmall(&decompressor->pool, sizeof(JpegDecodeHuffmanTable)));
        if (*slot == nullptr)
            return JpegBadStream;
        std::memcpy((*slot)->counts, counts, sizeof counts);
        // Leaves no symbols of a longer earlier table behind the new ones.
        std::memset((*slot)->values, 0, sizeof(*slot)->values);
        std::memcpy((*slot)->values, decompressor->input + decompressor->readOffset, static_cast<std::size_t>(total));
        decompressor->readOffset += total;
        decompressor->bytesLeft -= total;
        remaining -= total;
    }
    return 0;
}

// A table takes 65 bytes with 8-bit values or 129 with 16-bit ones, selector included, so two
// 8-bit tables make a segment length of 2 + 2 * 65 = 132. Values stay in the order of the segment.
int ReadQuantizationTables(JpegDecompressor* decompressor)
{
    int remaining = 0;
    if (const int result = WholeSegment(decompressor, &remaining); result != 0)
        return result;
    while (remaining > 0) {
        int selector = 0;
        (void)JpegNextByte(decompressor, &selector);
        const int precision = selector >> 4;
        const int number = selector & 0x0f;
        const int size = precision == 0 ? 64 : 128;
        if (number > 3 || precision > 1 || remaining < 1 + size)
            return JpegBadStream;
        JpegDecodeQuantizationTable*& table = decompressor->quantizationTables[number];
        if (table == nullptr)
            table = static_cast<JpegDecodeQuantizationTable*>(
                decompressor->memory->allocateSmall(&decompressor->pool, sizeof(JpegDecodeQuantizationTable)));
        if (table == nullptr)
            return JpegBadStream;
        for (std::uint16_t& value : table->values) {
            int high = 0;
            int low = 0;
            if (precision == 1)
                (void)JpegNextByte(decompressor, &high);
            (void)JpegNextByte(decompressor, &low);
            value = static_cast<std::uint16_t>(high << 8 | low);
        }
        remaining -= 1 + size;
    }
    return 0;
}

// Does without WholeSegment, as the length is fixed. If input ends between length and interval,
// the rewind covers both, and restartInterval is still the old one.
int ReadRestartInterval(JpegDecompressor* decompressor)
{
    int length = 0;
    int interval = 0;
    if (!Read16(decompressor, &length))
        return JpegNeedInput;
    if (length != 4)
        return JpegBadStream;
    if (!Read16(decompressor, &interval))
        return JpegNeedInput;
    decompressor->restartInterval = interval;
    return 0;
}

// Each pair is a table index and a value. Indexes 0 to 15 are DC tables and 16 to 31 AC tables, so
// index 17 sets acConditioning[1].
int ReadConditioning(JpegDecompressor* decompressor)
{
    int remaining = 0;
    if (const int result = WholeSegment(decompressor, &remaining); result != 0)
        return result;
    if (remaining % 2 != 0)
        return JpegBadStream;
    for (; remaining > 0; remaining -= 2) {
        int index = 0;
        int value = 0;
        (void)JpegNextByte(decompressor, &index);
        (void)JpegNextByte(decompressor, &value);
        if (index > 31)
            return JpegBadStream;
        if (index < 16) {
            // The low four bits are the lower DC bound and the high four the upper: 0x10 gives 0
            // and 1, as the defaults in ReadFileHeader do, and 0x01 is refused.
            if ((value >> 4) < (value & 0x0f))
                return JpegBadStream;
            decompressor->dcConditioningLow[index] = static_cast<std::uint8_t>(value & 0x0f);
            decompressor->dcConditioningHigh[index] = static_cast<std::uint8_t>(value >> 4);
        } else {
            decompressor->acConditioning[index - 16] = static_cast<std::uint8_t>(value);
        }
    }
    return 0;
}

// Only the first 14 bytes of content must be in the buffer together; the rest is passed over in
// pieces. Shorter content is skipped without a look inside.
int ReadApp0(JpegDecompressor* decompressor)
{
    int length = 0;
    if (!Read16(decompressor, &length))
        return JpegNeedInput;
    if (length < 2)
        return JpegBadStream;
    long rest = length - 2;
    if (rest >= 14) {
        if (decompressor->bytesLeft < 14)
            return JpegNeedInput;
        const std::uint8_t* data = decompressor->input + decompressor->readOffset;
        // The five bytes include the terminating zero. Byte 5 is the major version; the minor one
        // in byte 6 is not tested. Content with another identifier leaves the density alone and is
        // passed over all the same.
        if (std::memcmp(data, "JFIF", 5) == 0) {
            if (data[5] != 1)
                return JpegBadStream;
            decompressor->densityUnit = data[7];
            decompressor->xDensity = data[8] << 8 | data[9];
            decompressor->yDensity = data[10] << 8 | data[11];
        }
        decompressor->readOffset += 14;
        decompressor->bytesLeft -= 14;
        rest -= 14;
    }
    decompressor->skipRemaining = rest;
    return PassOver(decompressor);
}

int SkipSegment(JpegDecompressor* decompressor)
{
    int length = 0;
    if (!Read16(decompressor, &length))
        return JpegNeedInput;
    if (length < 2)
        return JpegBadStream;
    decompressor->skipRemaining = length - 2;
    return PassOver(decompressor);
}

// Tables up to the next frame, SOI, EOI or SOS marker, which is answered.
int ReadTables(JpegDecompressor* decompressor, int* marker)
{
    // An unfinished skip comes first, since bytes inside the skipped segment could otherwise be
    // taken for markers.
    if (decompressor->skipRemaining > 0) {
        if (const int result = PassOver(decompressor); result != 0)
            return result;
    }
    for (;;) {
        int code = 0;
        // Taken anew for each marker, so that a rewind repeats the current segment alone and not
        // the tables already stored.
        JpegTakeCheckpoint(decompressor);
        if (const int result = JpegSearchMarker(decompressor, &code); result != 0)
            return result;
        int result = 0;
        // TEM and the restart markers stand alone, without a length; reading one would swallow the
        // bytes of the next marker.
        if (code == 0x01 || (code >= 0xd0 && code <= 0xd7))
            continue;
        if (IsFrameMarker(code) || code == MarkerSoi || code == MarkerEoi || code == MarkerSos) {
            *marker = code;
            // The checkpoint still lies before this marker. When ReadFrame or ReadScan then lacks
            // input, the next call finds the same marker again and starts its segment from the
            // top.
            return 0;
        }
        switch (code) {
        case MarkerDht:
            result = ReadHuffmanTables(decompressor);
            break;
        case MarkerDac:
            result = ReadConditioning(decompressor);
            break;
        case MarkerDqt:
            result = ReadQuantizationTables(decompressor);
            break;
        case MarkerDri:
            result = ReadRestartInterval(decompressor);
            break;
        case MarkerApp0:
            result = ReadApp0(decompressor);
            break;
        default:
            result = SkipSegment(decompressor);
            break;
        }
        if (result != 0)
            return result;
    }
}

int ReadFrame(JpegDecompressor* decompressor)
{
    int remaining = 0;
    if (const int result = WholeSegment(decompressor, &remaining); result != 0)
        return result;
    if (remaining < 6)
        return JpegBadStream;
    int precision = 0;
    int height = 0;
    int width = 0;
    int count = 0;
    (void)JpegNextByte(decompressor, &precision);
    (void)Read16(decompressor, &height);
    (void)Read16(decompressor, &width);
    (void)JpegNextByte(decompressor, &count);
    // The content is 6 fixed bytes and 3 for each component, so 15 for three. A height of 0, which
    // the standard lets a later segment fill in, is refused, as is 12-bit precision. No frame
    // field is set until all of this holds.
    if (precision != 8 || height < 1 || width < 1 || count < 1 || count > JpegDecodeMaximumComponents ||
        remaining != 6 + 3 * count)
        return JpegBadStream;
    decompressor->precision = precision;
    decompressor->imageHeight = height;
    decompressor->imageWidth = width;
    decompressor->componentCount = count;
    for (int index = 0; index < count; ++index) {
        JpegComponent& component = decompressor->components[index];
        component = {};
        int factors = 0;
        int table = 0;
        (void)JpegNextByte(decompressor, &component.id);
        (void)JpegNextByte(decompressor, &factors);
        (void)JpegNextByte(decompressor, &table);
        if (table > 3)
            return JpegBadStream;
        component.index = index;
        component.horizontalFactor = factors >> 4;
        component.verticalFactor = factors & 0x0f;
        component.quantizationTable = table;
    }
    return 0;
}

int ReadFileHeader(JpegDecompressor* decompressor)
{
    // beginState 1 means that SOI was read and the defaults were set. A call repeated for lack of
    // input must do neither again: it would look for SOI in the middle of the stream and undo
    // settings read since.
    if (decompressor->beginState != 1) {
        JpegTakeCheckpoint(decompressor);
        int first = 0;
        int second = 0;
        if (decompressor->bytesLeft < 2)
            return JpegNeedInput;
        (void)JpegNextByte(decompressor, &first);
        (void)JpegNextByte(decompressor, &second);
        if (first != 0xff || second != MarkerSoi)
            return JpegBadStream;
        decompressor->restartInterval = 0;
        decompressor->densityUnit = 0;
        decompressor->xDensity = 1;
        decompressor->yDensity = 1;
        for (int index = 0; index < 16; ++index) {
            decompressor->dcConditioningLow[index] = 0;
            decompressor->dcConditioningHigh[index] = 1;
            decompressor->acConditioning[index] = 5;
        }
        // From here a suspension resumes in the table loop.
        decompressor->beginState = 1;
        JpegTakeCheckpoint(decompressor);
    }
    int marker = 0;
    if (const int result = ReadTables(decompressor, &marker); result != 0)
        return result;
    // Baseline and extended sequential Huffman frames go on; progressive and arithmetic frames,
    // and an EOI or SOS ahead of any frame, end here.
    if (marker != MarkerSof0 && marker != MarkerSof1)
        return JpegBadStream;
    return ReadFrame(decompressor);
}

int ReadScan(JpegDecompressor* decompressor)
{
    int remaining = 0;
    if (const int result = WholeSegment(decompressor, &remaining); result != 0)
        return result;
    int count = 0;
    if (remaining < 1)
        return JpegBadStream;
    (void)JpegNextByte(decompressor, &count);
    // The count, two bytes for each component and three closing bytes: 10 for three components.
    if (count < 1 || count > JpegDecodeMaximumComponents || remaining != 4 + 2 * count)
        return JpegBadStream;
    decompressor->scanComponentCount = count;
    for (int index = 0; index < count; ++index) {
        int id = 0;
        int tables = 0;
        (void)JpegNextByte(decompressor, &id);
        (void)JpegNextByte(decompressor, &tables);
        JpegComponent* found = nullptr;
        // The search does not stop at a hit, so if two components share an id the last one is
        // taken.
        for (int frame = 0; frame < decompressor->componentCount; ++frame) {
            if (decompressor->components[frame].id == id)
                found = &decompressor->components[frame];
        }
        if (found == nullptr || (tables >> 4) > 3 || (tables & 0x0f) > 3)
            return JpegBadStream;
        for (int earlier = 0; earlier < index; ++earlier) {
            if (decompressor->scanComponents[earlier] == found)
                return JpegBadStream;
        }
        found->dcTable = tables >> 4;
        found->acTable = tables & 0x0f;
        decompressor->scanComponents[index] = found;
    }
    // Spectral selection and successive approximation: a sequential scan has no choice.
    decompressor->readOffset += 3;
    decompressor->bytesLeft -= 3;
    return 0;
}

// Tables between scans are taken on the way. Answers 1 at EOI, when no scan is left, and 0 with a
// scan ready; another frame or SOI is refused.
int ReadScanHeader(JpegDecompressor* decompressor)
{
    int marker = 0;
    if (const int result = ReadTables(decompressor, &marker); result != 0)
        return result;
    if (marker == MarkerEoi)
        return 1;
    if (marker != MarkerSos)
        return JpegBadStream;
    return ReadScan(decompressor);
}

bool IsRestart(int marker)
{
    return marker >= 0xd0 && marker <= 0xd7;
}

// The marker found where RST(expected) should be: markers below the frame markers are
// dropped, restarts just behind are passed over, and anything else stays for the decoding,
// which goes on as if the restart had been found.
int Resynchronize(JpegDecompressor* decompressor, int marker)
{
    // The caller has just read the marker. With expected 3, RST4 and RST5 are kept for later
    // restarts, RST2 and RST1 are dropped as late, and RST3, RST6, RST7 and RST0 are accepted. The
    // `& 7` wraps the numbers, so RST0 follows RST7.
    const int expected = decompressor->huffman.nextRestart;
    for (;;) {
        int action = 0;  // 0 keep it, 1 drop it and look again, 2 accept it
        if (marker < 0xc0) {
            action = 1;
        } else if (!IsRestart(marker)) {
            action = 0;
        } else {
            const int number = marker - 0xd0;
            if (number == ((expected + 1) & 7) || number == ((expected + 2) & 7))
                action = 0;
            else if (number == ((expected + 7) & 7) || number == ((expected + 6) & 7))
                action = 1;
            else
                action = 2;
        }
        if (action == 0) {
            // Puts back the code and the 0xff before it. Fill bytes do not change the step of 2,
            // as the last of them is 0xff too. Both bytes must still be in the buffer.
            decompressor->readOffset -= 2;
            decompressor->bytesLeft += 2;
            return 0;
        }
        if (action == 2)
            return 0;
        if (const int result = JpegSearchMarker(decompressor, &marker); result != 0)
            return result;
    }
}

}  // namespace

// Passes over bytes up to 0xff, then over fill bytes, and takes the next byte as the code. A zero
// there is a stuffed data byte, so the search goes on: 12 ff 00 34 ff ff da answers 0xda. Bytes
// are consumed even when input runs out; going back is up to the caller.
int JpegSearchMarker(JpegDecompressor* decompressor, int* marker)
{
    for (;;) {
        int byte = 0;
        do {
            if (!JpegNextByte(decompressor, &byte))
                return JpegNeedInput;
        } while (byte != 0xff);
        do {
            if (!JpegNextByte(decompressor, &byte))
                return JpegNeedInput;
        } while (byte == 0xff);
        if (byte != 0) {
            *marker = byte;
            return 0;
        }
    }
}

void JpegInstallMarkerReader(JpegDecompressMethods* methods)
{
    methods->readFileHeader = ReadFileHeader;
    methods->readScanHeader = ReadScanHeader;
    methods->resynchronize = Resynchronize;
}
