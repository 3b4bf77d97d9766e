// The compressor's set-up, its row pipeline and the strip driver over them.
//
// Rows are copied once into a full-size array of ten row groups per component. Groups 0 to 6
// of an MCU row are downsampled as soon as the MCU row is complete; group 7 waits for the next
// MCU row, which gives it the group below as context, and only then is the previous MCU row
// coded. Any coding step may stop for a full buffer; the step records where it stopped and the
// next call goes on from there before it takes another row.

#include "xie/codecs/jpeg_compress.h"

#include <algorithm>
#include <cstring>

#include "xie/codecs/jpeg_compress_methods.h"
#include "xie/codecs/jpeg_tables.h"

namespace {

constexpr int StepNone = JpegStepNone;
constexpr int StepRowCompress = JpegStepRowCompress;
constexpr int StepFinishCompress = JpegStepFinishCompress;
constexpr int StepFinishFlush = JpegStepFinishFlush;
constexpr int StepFinishTrailer = JpegStepFinishTrailer;

// With ScaleForQuality this gives 200 - 2 * 75 = 50, so the default quantization tables hold half
// the basic values.
constexpr int DefaultQuality = 75;

// Turns a quality into the percentage SetScaledQuantization applies: 25 gives 200, 50 gives 100,
// 75 gives 50 and 100 gives 0. The two formulas meet at 50.
int ScaleForQuality(int quality)
{
    // The lower bound keeps the division below away from zero, and the upper one keeps the result
    // from going negative.
    quality = std::clamp(quality, 1, 100);
    return quality < 50 ? 5000 / quality : 200 - 2 * quality;
}

// The slot is held by reference, so the first use allocates a table from the compressor's pool and
// stores it for later calls. A later load into the same number overwrites that table in place. The
// result is null when the allocation fails, and the caller has to check it.
JpegQuantizationTable* QuantizationSlot(JpegCompressor* compressor, int number)
{
    JpegQuantizationTable*& slot = compressor->quantizationTables[number];
    if (slot == nullptr)
        slot = static_cast<JpegQuantizationTable*>(
            compressor->memory->allocateSmall(&compressor->pool, sizeof(JpegQuantizationTable)));
    return slot;
}

// Works like QuantizationSlot, but the caller passes dcTables or acTables, so one function serves
// both kinds. The table belongs to the pool and must not be freed on its own.
JpegHuffmanTable* HuffmanSlot(JpegCompressor* compressor, JpegHuffmanTable** slots, int number)
{
    if (slots[number] == nullptr)
        slots[number] = static_cast<JpegHuffmanTable*>(
            compressor->memory->allocateSmall(&compressor->pool, sizeof(JpegHuffmanTable)));
    return slots[number];
}

// Fills a slot from a basic table and a percentage; false means that the slot could not be
// allocated.
[[nodiscard]] bool SetScaledQuantization(JpegCompressor* compressor, int number,
                                         const std::array<std::uint16_t, 64>& basic, int scale)
{
    JpegQuantizationTable* table = QuantizationSlot(compressor, number);
    if (table == nullptr)
        return false;
    for (int index = 0; index < 64; ++index) {
        // Adding 50 before the division rounds to the nearest integer: 11 at scale 50 becomes (550
        // + 50) / 100 = 6, where plain truncation would give 5.
        const long value = (static_cast<long>(basic[index]) * scale + 50) / 100;
        // The lower limit matters at quality 100, where the scale is 0 and every entry would
        // otherwise become 0. Zero cannot serve as a divisor when the reciprocals are derived.
        table->values[index] = static_cast<std::uint16_t>(std::clamp(value, 1L, 32767L));
    }
    return true;
}

// Replaces one Huffman table. The number of symbol values is not passed but follows from the
// counts, so the counts must add up to 256 at most and the value data must hold that many bytes.
// FindHuffmanPair proves both for client data before this is called.
[[nodiscard]] bool SetHuffman(JpegCompressor* compressor, JpegHuffmanTable** slots, int number,
                              const std::uint8_t counts[16], const std::uint8_t* values)
{
    JpegHuffmanTable* table = HuffmanSlot(compressor, slots, number);
    if (table == nullptr)
        return false;
    int total = 0;
    for (int length = 0; length < 16; ++length)
        total += counts[length];
    std::memcpy(table->counts, counts, sizeof table->counts);
    // Clearing comes first because a slot may be reused: a new table with fewer symbols would
    // otherwise keep the tail of the old one.
    std::memset(table->values, 0, sizeof table->values);
    std::memcpy(table->values, values, static_cast<std::size_t>(total));
    // The new contents have not gone out in a DHT segment yet, whatever was true of the table they
    // replace.
    table->written = false;
    return true;
}

// The offsets of the two tables in client Huffman data, or false when the data does not hold
// both completely or a table's counts cannot be coded.
[[nodiscard]] bool FindHuffmanPair(const std::uint8_t* data, int length, int offsets[2])
{
    // Both tables lie back to back, each as 16 counts followed by as many values as the counts add
    // up to. If the first table has 12 symbols, the offsets are 0 and 16 + 12 = 28. Bytes after
    // the second table are ignored.
    int offset = 0;
    for (int table = 0; table < 2; ++table) {
        // The 16 counts must be present before they are summed, and this is tested again for the
        // second table with what the first one left.
        if (data == nullptr || length - offset < 16)
            return false;
        int total = 0;
        for (int index = 0; index < 16; ++index)
            total += data[offset + index];
        // The limit of 256 matches the size of the values array that SetHuffman copies into. The
        // last test makes sure that the values, and not just the counts, lie inside the data.
        if (total > 256 || !JpegHuffmanCountsValid(data + offset) || length - offset - 16 < total)
            return false;
        offsets[table] = offset;
        offset += 16 + total;
    }
    return true;
}

// Puts the first table in slot 0 and the second in slot 1, the numbers JpegBeginEncode gives to
// component 0 and to the other components. Both are located and checked before either is stored,
// so malformed data leaves the slots as they were.
[[nodiscard]] bool LoadClientHuffman(JpegCompressor* compressor, JpegHuffmanTable** slots, const std::uint8_t* data,
                                     int length)
{
    int offsets[2];
    if (!FindHuffmanPair(data, length, offsets))
        return false;
    for (int table = 0; table < 2; ++table) {
        if (!SetHuffman(compressor, slots, table, data + offsets[table], data + offsets[table] + 16))
            return false;
    }
    return true;
}

// Replaces the default tables by the client's. A length of zero keeps the defaults of that kind,
// so a client may supply just some of the three. It has to run after JpegBeginEncode, which stores
// the defaults in the same slots, and before entropyStart, which derives the codes.
[[nodiscard]] bool LoadClientTables(JpegCompressor* compressor, const std::uint8_t* quantization,
                                    int quantizationLength, const std::uint8_t* ac, int acLength,
                                    const std::uint8_t* dc, int dcLength)
{
    if (quantizationLength > 0) {
        // The division drops an incomplete table at the end: 130 bytes hold two tables and the
        // last 2 bytes are not read. Fewer than 64 bytes give no table and are refused. The limit
        // of four is the number of slots.
        const int tables = quantizationLength / 64;
        if (quantization == nullptr || tables < 1 || tables > 4)
            return false;
        for (int number = 0; number < tables; ++number) {
            JpegQuantizationTable* table = QuantizationSlot(compressor, number);
            if (table == nullptr)
                return false;
            // The client's entries come in natural order and are stored in zig-zag order, hence
            // the lookup on the reading side. A zero entry is raised to 1 because the values are
            // divisors.
            for (int index = 0; index < 64; ++index)
                table->values[index] =
                    std::max<std::uint16_t>(1, quantization[64 * number + JpegZigZagToNatural[index]]);
        }
    }
    if (acLength > 0 && !LoadClientHuffman(compressor, compressor->acTables, ac, acLength))
        return false;
    if (dcLength > 0 && !LoadClientHuffman(compressor, compressor->dcTables, dc, dcLength))
        return false;
    return true;
}

int SelectImageMethods(JpegCompressor* compressor)
{
    // One-component input cuts the three components set up by JpegBeginEncode down to one. The
    // factors must be set here because JpegStartCompress copies the client's factors for three
    // components only; left at zero they would fail the range check in JpegBeginEncode.
    if (compressor->inputColorSpace == 1) {
        compressor->componentCount = 1;
        compressor->components[0].horizontalFactor = 1;
        compressor->components[0].verticalFactor = 1;
    }
    JpegInstallStreamWriter(compressor->methods);
    return JpegDone;
}

// Rounds up for values that are not negative and divisors above zero: 17 over 8 gives (17 + 7) / 8
// = 3, and 16 over 8 stays 2.
int CeilDivide(long value, long divisor)
{
    return static_cast<int>((value + divisor - 1) / divisor);
}

// Called through its slot at the end of SetUpScan. It refuses the scan when no downsampling method
// can be selected for the components.
int SelectScanMethods(JpegCompressor* compressor)
{
    if (!JpegSelectDownsampling(compressor))
        return JpegFailed;
    JpegInstallMcuBuilder(compressor->methods);
    return JpegDone;
}

// Lays out the one scan that carries all components: MCU sizes, padded component sizes and the
// component each block of an MCU belongs to. AllocateBuffers relies on the padded sizes, so it has
// to come afterwards.
int SetUpScan(JpegCompressor* compressor)
{
    if (compressor->componentCount > JpegMaximumComponents)
        return JpegFailed;
    compressor->scanComponentCount = compressor->componentCount;
    // These point into the record's own components array, so a compressor must not be copied or
    // moved once its scan is set up.
    for (int index = 0; index < compressor->componentCount; ++index)
        compressor->scanComponents[index] = &compressor->components[index];
    compressor->mcuBlockCount = 0;
    // With a single component an MCU is one 8 by 8 block. An image of 100 by 50 then has 13 MCUs
    // per row and 7 MCU rows, and is padded to 104 by 56 samples.
    if (compressor->componentCount == 1) {
        JpegComponent& component = compressor->components[0];
        component.mcuWidth = 1;
        component.mcuHeight = 1;
        component.blocksPerMcu = 1;
        compressor->mcusPerRow = CeilDivide(component.width, 8);
        compressor->mcuRows = CeilDivide(component.height, 8);
        component.paddedWidth = compressor->mcusPerRow * 8;
        component.paddedHeight = compressor->mcuRows * 8;
        compressor->mcuBlockComponent[compressor->mcuBlockCount++] = 0;
    } else {
        // With several components an MCU covers 8 times the largest factor in each direction. For
        // factors 2x2, 1x1 and 1x1, an image of 100 by 50 has 100 / 16 rounded up, or 7, MCUs per
        // row and 4 MCU rows.
        compressor->mcusPerRow = CeilDivide(compressor->imageWidth, 8L * compressor->maxHorizontalFactor);
        compressor->mcuRows = CeilDivide(compressor->imageHeight, 8L * compressor->maxVerticalFactor);
        for (int index = 0; index < compressor->componentCount; ++index) {
            JpegComponent& component = compressor->components[index];
            component.mcuWidth = component.horizontalFactor;
            component.mcuHeight = component.verticalFactor;
            component.blocksPerMcu = component.mcuWidth * component.mcuHeight;
            // Continuing that example, component 0 is 100 samples wide and is padded to 7 * 8 * 2
            // = 112, while the others are 50 wide and are padded to 7 * 8 = 56.
            component.paddedWidth = CeilDivide(component.width, 8L * component.mcuWidth) * 8 * component.mcuWidth;
            component.paddedHeight = compressor->mcuRows * 8 * component.mcuHeight;
            // The width padded from the component's own size must equal the width the scan walks
            // through. A mismatch would leave some MCUs without samples, or samples without an
            // MCU.
            if (component.paddedWidth != component.mcuWidth * compressor->mcusPerRow * 8)
                return JpegFailed;
            // Tested before the blocks are entered, since mcuBlockComponent has room for ten.
            if (compressor->mcuBlockCount + component.blocksPerMcu > JpegMaximumBlocksPerMcu)
                return JpegFailed;
            // Blocks of one component stand together, in component order. Factors 2x2, 1x1 and 1x1
            // give the list 0, 0, 0, 0, 1, 2.
            for (int block = 0; block < component.blocksPerMcu; ++block)
                compressor->mcuBlockComponent[compressor->mcuBlockCount++] = index;
        }
    }
    return compressor->methods->selectScanMethods(compressor);
}

// Everything comes from the compressor's pool, so a failure halfway needs no clean-up here:
// JpegStartCompress releases the whole pool when beginCompress fails.
int AllocateBuffers(JpegCompressor* compressor)
{
    // A row group is as many full-size rows as the largest vertical factor. With a factor of 2, an
    // MCU row has 16 rows and the array of ten groups has 20.
    const int groupRows = compressor->maxVerticalFactor;
    compressor->rowsPerMcuRow = 8 * groupRows;
    compressor->paddedRowWidth =
        CeilDivide(compressor->imageWidth, 8L * compressor->maxHorizontalFactor) * 8 * compressor->maxHorizontalFactor;
    const int arrayRows = 10 * groupRows;
    for (int index = 0; index < compressor->componentCount; ++index) {
        JpegSampleRow* rows =
            compressor->memory->allocateSampleArray(&compressor->pool,
                                                    static_cast<std::size_t>(compressor->paddedRowWidth),
                                                    static_cast<std::size_t>(arrayRows));
        // Two lists of row pointers share the one sample array. Switching lists renames the rows,
        // so the two groups kept from the previous MCU row never have to be copied.
        auto* first = static_cast<JpegSampleRow*>(
            compressor->memory->allocateSmall(&compressor->pool, sizeof(JpegSampleRow) * arrayRows));
        auto* second = static_cast<JpegSampleRow*>(
            compressor->memory->allocateSmall(&compressor->pool, sizeof(JpegSampleRow) * arrayRows));
        const JpegComponent& component = compressor->components[index];
        // The downsampled side holds a single MCU row. That is why a finished MCU row must be
        // coded before the next one is downsampled over it.
        JpegSampleRow* downsampled =
            compressor->memory->allocateSampleArray(&compressor->pool, static_cast<std::size_t>(component.paddedWidth),
                                                    static_cast<std::size_t>(8 * component.verticalFactor));
        if (rows == nullptr || first == nullptr || second == nullptr || downsampled == nullptr)
            return JpegFailed;
        for (int row = 0; row < arrayRows; ++row) {
            first[row] = rows[row];
            second[row] = rows[row];
        }
        // With two rows per group, entries 12 to 15 of the second list point at rows 16 to 19 and
        // entries 16 to 19 at rows 12 to 15. Filling groups 0 to 7 through one list therefore
        // leaves alone the rows that the other list calls groups 6 and 7.
        for (int row = 0; row < 2 * groupRows; ++row) {
            second[6 * groupRows + row] = rows[8 * groupRows + row];
            second[8 * groupRows + row] = rows[6 * groupRows + row];
        }
        compressor->fullSizeRows[index][0] = first;
        compressor->fullSizeRows[index][1] = second;
        compressor->downsampledRows[index] = downsampled;
    }
    return JpegDone;
}

// The rows of one row group of the current list.
JpegSampleRow* Group(JpegCompressor* compressor, int component, int list, int group)
{
    return compressor->fullSizeRows[component][list] + group * compressor->maxVerticalFactor;
}

// Groups 0 to 6 of the MCU row just filled.
void DownsampleNewGroups(JpegCompressor* compressor)
{
    // The group below is always in the same list here, because group 6 reaches no further than
    // group 7. The group above group 0 is the previous MCU row's group 7, now found as group 9.
    // This overwrites the downsampled rows of groups 0 to 6, so the previous MCU row must already
    // be coded.
    const int list = compressor->rowList;
    for (int group = 0; group < 7; ++group) {
        for (int index = 0; index < compressor->componentCount; ++index) {
            JpegSampleRow* current = Group(compressor, index, list, group);
            // The image's first group takes its own first row for the one above.
            JpegSampleRow* above = group > 0                 ? current - compressor->maxVerticalFactor
                                   : compressor->firstMcuRow ? current
                                                             : Group(compressor, index, list, 9);
            compressor->methods->downsample[index](compressor, index, above, current,
                                                   current + compressor->maxVerticalFactor,
                                                   compressor->downsampledRows[index] +
                                                       group * compressor->components[index].verticalFactor);
        }
    }
}

// Group 7 of the previous MCU row, which the current list reaches as group 9.
void DownsampleHeldGroup(JpegCompressor* compressor, int list, bool last)
{
    // While rows are still coming, the group above the held one is group 8 and the group below is
    // group 0 of the MCU row just filled. For the last MCU row the caller passes the list it was
    // filled through, where the group is still number 7. Nothing follows it, so its own last row
    // serves as the one below.
    for (int index = 0; index < compressor->componentCount; ++index) {
        JpegSampleRow* held = Group(compressor, index, list, last ? 7 : 9);
        JpegSampleRow* below = last ? held + compressor->maxVerticalFactor - 1 : Group(compressor, index, list, 0);
        compressor->methods->downsample[index](compressor, index, held - compressor->maxVerticalFactor, held, below,
                                               compressor->downsampledRows[index] +
                                                   7 * compressor->components[index].verticalFactor);
    }
}

// Steps 3 and 4 of an MCU row once its rows are in: the previous MCU row is completed and coded,
// then the new one downsampled as far as it can be.
int CompleteMcuRow(JpegCompressor* compressor)
{
    // The first MCU row has no predecessor to code, so coding runs one MCU row behind the input
    // and the last one is left to FinishCompress.
    if (!compressor->firstMcuRow) {
        // After a stop the held group is already downsampled, and only the coding has to go on.
        if (compressor->pendingStep != StepRowCompress)
            DownsampleHeldGroup(compressor, compressor->rowList, false);
        const int result = compressor->methods->buildMcus(compressor, 1);
        if (result == JpegBufferFull) {
            // Returning here leaves rowList and rowsInBuffer unchanged. The full-size rows just
            // filled thus wait untouched until the coding is through.
            compressor->pendingStep = StepRowCompress;
            return JpegSuspended;
        }
        if (result != JpegDone)
            return JpegFailed;
        ++compressor->mcuRowsDone;
    }
    compressor->pendingStep = StepNone;
    // This must follow the coding above, since it writes into the downsampled rows the coding
    // reads. The list is exchanged after it, because the new groups are read through the list they
    // were filled with.
    DownsampleNewGroups(compressor);
    compressor->firstMcuRow = 0;
    compressor->rowList ^= 1;
    compressor->rowsInBuffer = 0;
    return JpegDone;
}

// Takes one row of samples per component; rowsFed is the number of rows fed before it. Most of the
// work happens on the row that completes an MCU row, and the others are just stored.
int WriteRows(JpegCompressor* compressor, int rowsFed, const std::uint8_t* const* rows)
{
    // A stopped call is resumed without looking at the rows, which may be null. The row that led
    // to the stop was stored before the coding began, so nothing is lost.
    if (compressor->state == JpegSuspendedInRows && compressor->pendingStep == StepRowCompress)
        return CompleteMcuRow(compressor);
    if (compressor->state != JpegRunning || compressor->pendingStep != StepNone)
        return JpegFailed;
    if (compressor->rowsInBuffer == 0) {
        // The last MCU row may have fewer real rows: with a height of 50 and 16 rows per MCU row,
        // it starts at row 48 and takes 2. Rows beyond the image height are accepted and ignored.
        compressor->rowsInMcuRow = std::min(compressor->rowsPerMcuRow, compressor->imageHeight - rowsFed);
        if (compressor->rowsInMcuRow <= 0)
            return JpegDone;
    }
    // Copying lets the caller reuse its rows as soon as the call returns. The copy covers the
    // image width and not the padding up to paddedRowWidth.
    for (int index = 0; index < compressor->componentCount; ++index)
        std::memcpy(compressor->fullSizeRows[index][compressor->rowList][compressor->rowsInBuffer], rows[index],
                    static_cast<std::size_t>(compressor->imageWidth));
    if (++compressor->rowsInBuffer < compressor->rowsInMcuRow)
        return JpegDone;
    // Runs once per MCU row, before any of it is downsampled. A resumed call enters CompleteMcuRow
    // directly and does not repeat it.
    compressor->methods->expandEdges(compressor);
    return CompleteMcuRow(compressor);
}

void ReleaseMemory(JpegCompressor* compressor)
{
    // The memory methods are still null on a compressor that was bound but never started, and
    // there is nothing to free then.
    if (compressor->memory != nullptr)
        compressor->memory->freeAll(&compressor->pool);
    // The slots must be cleared along with the pool. QuantizationSlot and HuffmanSlot take a slot
    // that is not null for a usable table and would hand out freed memory.
    for (int index = 0; index < 4; ++index) {
        compressor->quantizationTables[index] = nullptr;
        compressor->dcTables[index] = nullptr;
        compressor->acTables[index] = nullptr;
    }
    for (int index = 0; index < JpegMaximumComponents; ++index) {
        compressor->fullSizeRows[index][0] = nullptr;
        compressor->fullSizeRows[index][1] = nullptr;
        compressor->downsampledRows[index] = nullptr;
    }
}

// Slot 4: the held group and the coding of the last MCU row, the entropy coder's last bits,
// and the memory given back. Each stop records the step to go on with.
int FinishCompress(JpegCompressor* compressor)
{
    // The steps run in order and each falls through to the next, so a resumed call enters at the
    // recorded step and skips those before it. On failure the memory is left for
    // JpegFinishCompress to release.
    int step = compressor->pendingStep;
    // The last row call may itself have stopped while coding the MCU row before the last. That has
    // to be completed first, as it also downsamples the last MCU row.
    if (step == StepRowCompress) {
        const int result = CompleteMcuRow(compressor);
        if (result != JpegDone)
            return result;
        step = StepNone;
    }
    if (step == StepNone) {
        // Every MCU row must be in: the last one is coded here, all others before.
        if (compressor->rowsInBuffer != 0 || compressor->firstMcuRow ||
            compressor->mcuRowsDone + 1 != compressor->mcuRows)
            return JpegFailed;
        // CompleteMcuRow has already exchanged the lists, so the other one is the list the last
        // MCU row was filled through.
        DownsampleHeldGroup(compressor, compressor->rowList ^ 1, true);
        step = StepFinishCompress;
    }
    if (step == StepFinishCompress) {
        // One MCU row is left at this point. The count is the same on a retry, because mcuRowsDone
        // is raised only after the coding succeeds.
        const int result = compressor->methods->buildMcus(compressor, compressor->mcuRows - compressor->mcuRowsDone);
        if (result == JpegBufferFull) {
            compressor->pendingStep = StepFinishCompress;
            return JpegSuspended;
        }
        if (result != JpegDone)
            return JpegFailed;
        compressor->mcuRowsDone = compressor->mcuRows;
        compressor->methods->mcuEnd(compressor);
        compressor->methods->downsampleEnd(compressor);
        step = StepFinishFlush;
    }
    if (step == StepFinishFlush) {
        // The encoder keeps its bits until the whole flush fits, so trying again repeats none.
        const int result = compressor->methods->entropyEnd(compressor);
        if (result == JpegBufferFull) {
            compressor->pendingStep = StepFinishFlush;
            compressor->state = JpegSuspendedInRows;
            return JpegSuspended;
        }
        if (result != JpegDone)
            return JpegFailed;
        // The row arrays and tables are no longer needed, as only the trailers remain to be
        // written.
        ReleaseMemory(compressor);
        compressor->state = JpegRunning;
    }
    // Marks the memory as given back, so that JpegFinishCompress does not enter this function
    // again.
    compressor->pendingStep = StepFinishTrailer;
    return JpegDone;
}

}  // namespace

// Sets the defaults, then derives sizes, scan and buffers from them. The order matters: the
// component count must be final before the largest factors are found, those before the component
// sizes, and the sizes before SetUpScan and AllocateBuffers.
int JpegBeginEncode(JpegCompressor* compressor)
{
    compressor->memory = &JpegMemoryManager;
    compressor->methods->selectImageMethods = SelectImageMethods;

    const int scale = ScaleForQuality(DefaultQuality);
    // Component 0 uses tables number 0, and the other two share number 1.
    for (int index = 0; index < 3; ++index) {
        JpegComponent& component = compressor->components[index];
        component.id = index + 1;
        component.index = index;
        component.quantizationTable = index == 0 ? 0 : 1;
        component.dcTable = index == 0 ? 0 : 1;
        component.acTable = index == 0 ? 0 : 1;
    }
    compressor->componentCount = 3;
    compressor->precision = 8;
    compressor->writeJfif = 1;
    compressor->densityUnit = 0;
    compressor->xDensity = 1;
    compressor->yDensity = 1;
    compressor->arithmeticCoding = 0;
    compressor->restartInterval = 0;
    compressor->restartRows = 0;
    if (!SetScaledQuantization(compressor, 0, JpegLuminanceQuantization, scale) ||
        !SetScaledQuantization(compressor, 1, JpegChrominanceQuantization, scale) ||
        !SetHuffman(compressor, compressor->dcTables, 0, JpegLuminanceDc.counts.data(), JpegLuminanceDc.values) ||
        !SetHuffman(compressor, compressor->acTables, 0, JpegLuminanceAc.counts.data(), JpegLuminanceAc.values) ||
        !SetHuffman(compressor, compressor->dcTables, 1, JpegChrominanceDc.counts.data(), JpegChrominanceDc.values) ||
        !SetHuffman(compressor, compressor->acTables, 1, JpegChrominanceAc.counts.data(), JpegChrominanceAc.values))
        return JpegFailed;

    // Comes after the defaults because it may reduce the component count from 3 to 1.
    if (compressor->methods->selectImageMethods(compressor) != JpegDone)
        return JpegFailed;

    compressor->maxHorizontalFactor = 1;
    compressor->maxVerticalFactor = 1;
    for (int index = 0; index < compressor->componentCount; ++index) {
        const JpegComponent& component = compressor->components[index];
        if (component.horizontalFactor < 1 || component.horizontalFactor > 4 || component.verticalFactor < 1 ||
            component.verticalFactor > 4)
            return JpegFailed;
        compressor->maxHorizontalFactor = std::max(compressor->maxHorizontalFactor, component.horizontalFactor);
        compressor->maxVerticalFactor = std::max(compressor->maxVerticalFactor, component.verticalFactor);
    }
    for (int index = 0; index < compressor->componentCount; ++index) {
        JpegComponent& component = compressor->components[index];
        // Sizes are rounded up so that no edge sample is dropped: a width of 101 with factor 1
        // against a largest factor of 2 gives 51.
        component.width =
            CeilDivide(long{compressor->imageWidth} * component.horizontalFactor, compressor->maxHorizontalFactor);
        component.height =
            CeilDivide(long{compressor->imageHeight} * component.verticalFactor, compressor->maxVerticalFactor);
    }

    JpegInstallHuffmanEncoder(compressor->methods);
    // The slot must be filled before SetUpScan, which calls it as its last act.
    compressor->methods->selectScanMethods = SelectScanMethods;
    if (compressor->componentCount > JpegMaximumComponents)
        return JpegFailed;
    if (SetUpScan(compressor) != JpegDone)
        return JpegFailed;
    if (AllocateBuffers(compressor) != JpegDone)
        return JpegFailed;
    compressor->rowList = 0;
    compressor->mcuRowsDone = 0;
    compressor->firstMcuRow = 1;
    compressor->rowsInBuffer = 0;
    compressor->pendingStep = StepNone;
    return JpegDone;
}

// Clears the whole record, the memory pool included, without freeing anything, so a compressor
// that holds memory must be released first. The methods table and the output buffer are kept by
// pointer and must outlive the compressor. Only two slots are filled here; the others follow when
// compression starts.
void JpegBindCompressor(JpegCompressor* compressor, JpegCompressMethods* methods, std::uint8_t* output, int outputSize)
{
    *compressor = {};
    compressor->methods = methods;
    compressor->output = output;
    compressor->outputSize = outputSize;
    compressor->state = JpegRunning;
    methods->beginCompress = JpegBeginEncode;
    methods->finishCompress = FinishCompress;
}

int JpegStartCompress(JpegCompressor* compressor, int components, std::int32_t width, std::int32_t height,
                      const std::uint8_t* quantizationData, int quantizationLength, const std::uint8_t* acData,
                      int acLength, const std::uint8_t* dcData, int dcLength, const std::int16_t* horizontalFactors,
                      const std::int16_t* verticalFactors)
{
    // In state 4 the headers stopped for a full buffer: the set-up is done, they go on.
    if (compressor->state == JpegRunning) {
        // A JPEG frame header stores height and width in 16 bits each, hence the limit of 65535.
        if ((components != 1 && components != 3) || width < 1 || height < 1 || width > 65535 || height > 65535)
            return JpegFailed;
        compressor->inputComponents = components;
        compressor->imageWidth = width;
        compressor->imageHeight = height;
        compressor->inputColorSpace = components == 1 ? 1 : 2;
        // The factor arrays are not read for a single component, so the client's factors have no
        // effect there.
        if (components > 1) {
            int blocks = 0;
            int maxH = 1;
            int maxV = 1;
            for (int index = 0; index < components; ++index) {
                const int h = horizontalFactors[index];
                const int v = verticalFactors[index];
                if (h < 1 || h > 4 || v < 1 || v > 4)
                    return JpegFailed;
                blocks += h * v;
                maxH = std::max(maxH, h);
                maxV = std::max(maxV, v);
            }
            // Factors 2x2, 1x1 and 1x1 make 6 blocks and pass, while 4x2, 2x1 and 1x1 make 11 and
            // are refused.
            if (blocks > JpegMaximumBlocksPerMcu)
                return JpegFailed;
            // Factors that do not divide the largest ones have no downsampling method.
            for (int index = 0; index < components; ++index) {
                // A factor of 2 beside a largest factor of 3 is refused, for example, while 1
                // beside 3 passes.
                if (maxH % horizontalFactors[index] != 0 || maxV % verticalFactors[index] != 0)
                    return JpegFailed;
            }
            for (int index = 0; index < components; ++index) {
                compressor->components[index].horizontalFactor = horizontalFactors[index];
                compressor->components[index].verticalFactor = verticalFactors[index];
            }
        }
        // The client's tables are loaded second because beginCompress fills the same slots with
        // the defaults.
        if (compressor->methods->beginCompress(compressor) != JpegDone ||
            !LoadClientTables(compressor, quantizationData, quantizationLength, acData, acLength, dcData, dcLength)) {
            ReleaseMemory(compressor);
            return JpegFailed;
        }
        // The coder's codes come from the same tables the DHT segments carry.
        if (compressor->methods->entropyStart(compressor) != JpegDone) {
            ReleaseMemory(compressor);
            return JpegFailed;
        }
        compressor->methods->downsampleStart(compressor);
        compressor->methods->mcuStart(compressor);
    } else if (compressor->state != JpegSuspendedInMarker) {
        return JpegFailed;
    }
    // A resumed call goes through the file header again even when the stop came in the scan
    // header, so continuing at the right place rests on the checkpoint kept in the compressor.
    int result = compressor->methods->writeFileHeader(compressor);
    if (result == JpegDone)
        result = compressor->methods->writeScanHeader(compressor);
    // A suspended result keeps the memory, since the next call continues with the same tables and
    // buffers.
    if (result == JpegFailed)
        ReleaseMemory(compressor);
    return result;
}

// The count test also refuses rows before a successful start, when componentCount is still zero
// after binding. The row may be null when a stopped call is being resumed.
int JpegWriteRow(JpegCompressor* compressor, int rowsFed, const std::uint8_t* row)
{
    if (compressor->componentCount != 1)
        return JpegFailed;
    const std::uint8_t* rows[1] = {row};
    return WriteRows(compressor, rowsFed, rows);
}

int JpegWriteRow3(JpegCompressor* compressor, int rowsFed, const std::uint8_t* row0, const std::uint8_t* row1,
                  const std::uint8_t* row2)
{
    if (compressor->componentCount != 3)
        return JpegFailed;
    const std::uint8_t* rows[3] = {row0, row1, row2};
    return WriteRows(compressor, rowsFed, rows);
}

// Ends the stream in three stages: the remaining MCU rows and bits, the scan trailer, the file
// trailer. It is called again after each suspension, and the state together with pendingStep
// decides where it enters.
int JpegFinishCompress(JpegCompressor* compressor)
{
    if (compressor->state == JpegRunning || compressor->state == JpegSuspendedInRows) {
        if (compressor->pendingStep != StepFinishTrailer) {
            const int result = compressor->methods->finishCompress(compressor);
            if (result == JpegSuspended) {
                compressor->state = JpegSuspendedInRows;
                return JpegSuspended;
            }
            if (result != JpegDone) {
                ReleaseMemory(compressor);
                return JpegFailed;
            }
        }
        compressor->methods->writeScanTrailer(compressor);
    }
    if (compressor->state != JpegRunning && compressor->state != JpegSuspendedInTrailer)
        return JpegFailed;
    const int result = compressor->methods->writeFileTrailer(compressor);
    if (result == JpegSuspended) {
        // With this state the next call skips the first two stages and retries the file trailer
        // alone.
        compressor->state = JpegSuspendedInTrailer;
        return JpegSuspended;
    }
    return result;
}

void JpegReleaseCompressor(JpegCompressor* compressor)
{
    ReleaseMemory(compressor);
}

// Advances the stream by one strip. The status moves from start through header and header-out to
// the row states; the caller sets the finish state once all rows are fed. Whenever pending is
// above zero, the caller has to take those bytes out of the output buffer before calling again.
int JpegEncodeStrip(JpegEncodeIo* io)
{
    JpegCompressor* compressor = io->compressor;
    io->pending = 0;
    int rowsTaken = 0;
    switch (io->status) {
    case JpegIoStart:
        compressor->outputLength = 0;
        [[fallthrough]];
    case JpegIoHeader: {
        const int result = JpegStartCompress(compressor, io->components, io->width, io->height, io->quantizationData,
                                             io->quantizationLength, io->acData, io->acLength, io->dcData,
                                             io->dcLength, io->horizontalFactors, io->verticalFactors);
        if (result == JpegFailed) {
            io->error = 4;
            return -1;
        }
        // The headers need more than one buffer only when it is smaller than the glue's.
        if (result == JpegSuspended && compressor->outputLength > 0) {
            io->status = JpegIoHeader;
            io->pending = compressor->outputLength;
            return 0;
        }
        if (result != JpegDone) {
            io->error = 5;
            return -1;
        }
        io->status = JpegIoHeaderOut;
        [[fallthrough]];
    }
    case JpegIoHeaderOut:
        // The headers are handed over by themselves, before any row is taken. The rows offered
        // with this call stay available for the next one.
        io->status = JpegIoNextRow;
        io->headerOut = 1;
        io->pending = compressor->outputLength;
        return 0;
    case JpegIoNextRow:
    case JpegIoRows3:
    case JpegIoRows1: {
        io->status = io->components == 3 ? JpegIoRows3 : JpegIoRows1;
        // A row call that stopped goes on before another row is taken; the row it is given
        // is not taken.
        bool resuming = compressor->state == JpegSuspendedInRows;
        // A resumption needs one pass even when no new rows are available, hence the two
        // conditions.
        while (resuming || io->rowsAvailable > 0) {
            // The line pointers start at the next row to feed, so they are indexed by the rows
            // taken in this call and not by nextRow.
            const std::uint8_t* row0 = resuming ? nullptr : io->rows[0][rowsTaken];
            const int result = io->components == 3 ? JpegWriteRow3(compressor, io->nextRow, row0,
                                                                   resuming ? nullptr : io->rows[1][rowsTaken],
                                                                   resuming ? nullptr : io->rows[2][rowsTaken])
                                                   : JpegWriteRow(compressor, io->nextRow, row0);
            // A new row counts as taken even when its call is suspended, because WriteRows has
            // stored it by then. Feeding it again would duplicate it in the image.
            if (!resuming) {
                ++rowsTaken;
                ++io->nextRow;
                --io->rowsAvailable;
            }
            resuming = false;
            if (result == JpegSuspended) {
                io->pending = compressor->outputLength;
                return rowsTaken;
            }
            if (result == JpegFailed) {
                io->error = 7;
                return -1;
            }
            if (result != JpegDone) {
                io->error = 2;
                return -1;
            }
            // Returns as soon as there is output, even if more rows are available, so that the
            // next MCU row starts with an emptied buffer. The caller learns from the return value
            // how many rows were used.
            if (compressor->outputLength > 0) {
                io->pending = compressor->outputLength;
                return rowsTaken;
            }
        }
        io->pending = compressor->outputLength;
        return rowsTaken;
    }
    // After a suspension the status stays at finish, so the caller empties the buffer and calls
    // again until the status becomes done.
    case JpegIoFinish: {
        const int result = JpegFinishCompress(compressor);
        io->pending = compressor->outputLength;
        if (result == JpegDone) {
            io->status = JpegIoDone;
        } else if (result == JpegFailed) {
            io->error = 10;
            return -1;
        } else if (result != JpegSuspended || io->pending == 0) {
            // A stop that leaves nothing to copy out would be called again forever.
            io->error = 11;
            return -1;
        }
        return rowsTaken;
    }
    // Calling again after the stream is done also ends here, as that status has no case of its
    // own.
    default:
        io->error = 1;
        return -1;
    }
}
