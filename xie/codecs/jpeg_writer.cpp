// The stream writer: every marker segment is a unit with a number. A unit that does not fit
// is dropped back to its first byte and the method answers JpegSuspended; called again after
// the buffer was emptied, the method skips the units it completed before and writes that one
// again, whole.

#include <cstdint>

#include "xie/codecs/jpeg_compress_methods.h"

namespace {

// Unit numbers: those of the file header, the scan header and the trailer never meet, so that
// a method resuming never takes another method's unit for its own.
constexpr int StartOfImageUnit = 1;
constexpr int QuantizationUnit = 2;
constexpr int FrameUnit = 3;
// Each scan component takes two units, DC then AC, and the scan header the one after them: with
// three components 16 to 21, then 22. The numbers must stay below TrailerUnit.
constexpr int FirstHuffmanUnit = 16;
constexpr int TrailerUnit = 64;

bool PutByte(JpegCompressor* compressor, int value)
{
    if (compressor->outputLength >= compressor->outputSize)
        return false;
    compressor->output[compressor->outputLength++] = static_cast<std::uint8_t>(value);
    return true;
}

// May write the high byte and then fail; UnitDidNotFit takes the half value back with the rest of
// the unit.
bool Put16(JpegCompressor* compressor, int value)
{
    return PutByte(compressor, (value >> 8) & 0xff) && PutByte(compressor, value & 0xff);
}

bool PutMarker(JpegCompressor* compressor, int code)
{
    return PutByte(compressor, 0xff) && PutByte(compressor, code);
}

// Whether the unit is to be written now: not when a suspension is pending and this unit was
// completed before it.
bool BeginUnit(JpegCompressor* compressor, int number)
{
    // If FrameUnit did not fit, the next call gets false for units 1 and 2 and true for 3, which
    // also clears the suspension, so that later units are written as usual. This needs the units
    // to come in the same order on each call.
    if (compressor->state > JpegSuspendedInRows && number != compressor->checkpointNumber)
        return false;
    compressor->checkpointNumber = number;
    compressor->state = JpegRunning;
    compressor->checkpointLength = compressor->outputLength;
    return true;
}

int UnitDidNotFit(JpegCompressor* compressor)
{
    // checkpointNumber stays as it is: it names the unit to resume with.
    compressor->outputLength = compressor->checkpointLength;
    compressor->state = JpegSuspendedInMarker;
    return JpegSuspended;
}

bool TableInUse(const JpegCompressor* compressor, int table)
{
    for (int index = 0; index < compressor->componentCount; ++index) {
        if (compressor->components[index].quantizationTable == table)
            return true;
    }
    return false;
}

// SOI and the JFIF segment are one unit. The segment's length of 16 counts itself (2), the
// identifier (5), the version (2), the density (5) and an empty thumbnail's size (2).
bool PutStartOfImage(JpegCompressor* compressor)
{
    if (!PutMarker(compressor, 0xd8))
        return false;
    if (!compressor->writeJfif)
        return true;
    static constexpr std::uint8_t Identifier[5] = {'J', 'F', 'I', 'F', 0};
    if (!PutMarker(compressor, 0xe0) || !Put16(compressor, 16))
        return false;
    for (std::uint8_t byte : Identifier) {
        if (!PutByte(compressor, byte))
            return false;
    }
    return PutByte(compressor, 1) && PutByte(compressor, 1) && PutByte(compressor, compressor->densityUnit) &&
           Put16(compressor, compressor->xDensity) && Put16(compressor, compressor->yDensity) &&
           PutByte(compressor, 0) && PutByte(compressor, 0);
}

// A missing table is an error; false alone means no room.
bool PutQuantizationTables(JpegCompressor* compressor, bool* missing)
{
    // All tables in use form one unit, at 69 bytes each, so up to 276 bytes must fit into the
    // buffer at once.
    for (int table = 0; table < 4; ++table) {
        if (!TableInUse(compressor, table))
            continue;
        const JpegQuantizationTable* values = compressor->quantizationTables[table];
        if (values == nullptr) {
            *missing = true;
            return false;
        }
        // 67 is the length itself, the selector and 64 values. A selector below 16 announces 8-bit
        // values, so the values have to fit a byte.
        if (!PutMarker(compressor, 0xdb) || !Put16(compressor, 67) || !PutByte(compressor, table))
            return false;
        for (std::uint16_t value : values->values) {
            if (!PutByte(compressor, value))
                return false;
        }
    }
    return true;
}

bool PutFrame(JpegCompressor* compressor)
{
    // 17 for three components: 8 fixed bytes and 3 for each.
    if (!PutMarker(compressor, 0xc0) || !Put16(compressor, 8 + 3 * compressor->componentCount) ||
        !PutByte(compressor, compressor->precision) || !Put16(compressor, compressor->imageHeight) ||
        !Put16(compressor, compressor->imageWidth) || !PutByte(compressor, compressor->componentCount))
        return false;
    for (int index = 0; index < compressor->componentCount; ++index) {
        const JpegComponent& component = compressor->components[index];
        if (!PutByte(compressor, component.id) ||
            !PutByte(compressor, component.horizontalFactor * 16 + component.verticalFactor) ||
            !PutByte(compressor, component.quantizationTable))
            return false;
    }
    return true;
}

bool PutHuffmanTable(JpegCompressor* compressor, JpegHuffmanTable* table, int classAndNumber)
{
    // Components that share a table cause one segment: for the second the unit completes without a
    // byte.
    if (table->written)
        return true;
    int count = 0;
    for (std::uint8_t codes : table->counts)
        count += codes;
    // 19 is the length itself (2), the selector (1) and the 16 counts; a table of 12 codes makes
    // it 31.
    if (!PutMarker(compressor, 0xc4) || !Put16(compressor, 19 + count) || !PutByte(compressor, classAndNumber))
        return false;
    for (std::uint8_t codes : table->counts) {
        if (!PutByte(compressor, codes))
            return false;
    }
    for (int index = 0; index < count; ++index) {
        if (!PutByte(compressor, table->values[index]))
            return false;
    }
    // Set only after the last byte, so that a table dropped for lack of room is written again in
    // full.
    table->written = true;
    return true;
}

bool PutScan(JpegCompressor* compressor)
{
    if (!PutMarker(compressor, 0xda) || !Put16(compressor, 6 + 2 * compressor->scanComponentCount) ||
        !PutByte(compressor, compressor->scanComponentCount))
        return false;
    for (int index = 0; index < compressor->scanComponentCount; ++index) {
        const JpegComponent& component = *compressor->scanComponents[index];
        if (!PutByte(compressor, component.id) || !PutByte(compressor, component.dcTable * 16 + component.acTable))
            return false;
    }
    // Coefficients 0 to 63 in a single pass, as the standard asks of a sequential scan.
    return PutByte(compressor, 0) && PutByte(compressor, 63) && PutByte(compressor, 0);
}

int WriteFileHeader(JpegCompressor* compressor)
{
    if (BeginUnit(compressor, StartOfImageUnit) && !PutStartOfImage(compressor))
        return UnitDidNotFit(compressor);
    if (BeginUnit(compressor, QuantizationUnit)) {
        bool missing = false;
        if (!PutQuantizationTables(compressor, &missing))
            return missing ? JpegFailed : UnitDidNotFit(compressor);
    }
    if (BeginUnit(compressor, FrameUnit)) {
        // Put16 keeps the low 16 bits, so a width of 65536 would be written as 0.
        if (compressor->imageWidth > 65535 || compressor->imageHeight > 65535)
            return JpegFailed;
        if (!PutFrame(compressor))
            return UnitDidNotFit(compressor);
    }
    return JpegDone;
}

int WriteScanHeader(JpegCompressor* compressor)
{
    for (int index = 0; index < compressor->scanComponentCount; ++index) {
        const JpegComponent& component = *compressor->scanComponents[index];
        JpegHuffmanTable* dc = compressor->dcTables[component.dcTable];
        JpegHuffmanTable* ac = compressor->acTables[component.acTable];
        // Tested outside the units, so on a resumed call also for components whose tables are
        // already written.
        if (dc == nullptr || ac == nullptr)
            return JpegFailed;
        if (BeginUnit(compressor, FirstHuffmanUnit + 2 * index) && !PutHuffmanTable(compressor, dc, component.dcTable))
            return UnitDidNotFit(compressor);
        // 0x10 in the selector marks an AC table; a DC table's selector is its bare number.
        if (BeginUnit(compressor, FirstHuffmanUnit + 2 * index + 1) &&
            !PutHuffmanTable(compressor, ac, 0x10 + component.acTable))
            return UnitDidNotFit(compressor);
    }
    // Comes after the tables, which a decoder must have before the scan that names them.
    if (BeginUnit(compressor, FirstHuffmanUnit + 2 * compressor->scanComponentCount) && !PutScan(compressor))
        return UnitDidNotFit(compressor);
    return JpegDone;
}

// No restart markers are written, so nothing ends a scan.
int WriteScanTrailer(JpegCompressor*)
{
    return JpegDone;
}

int WriteFileTrailer(JpegCompressor* compressor)
{
    // If only the 0xff fits, it is taken back, and the next call writes the marker whole.
    if (BeginUnit(compressor, TrailerUnit) && !PutMarker(compressor, 0xd9))
        return UnitDidNotFit(compressor);
    return JpegDone;
}

}  // namespace

void JpegInstallStreamWriter(JpegCompressMethods* methods)
{
    methods->writeFileHeader = WriteFileHeader;
    methods->writeScanHeader = WriteScanHeader;
    methods->writeScanTrailer = WriteScanTrailer;
    methods->writeFileTrailer = WriteFileTrailer;
}
