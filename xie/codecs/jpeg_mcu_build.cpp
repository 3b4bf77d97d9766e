// MCU building: the blocks of each MCU from the downsampled rows, level-shifted, transformed
// and quantised, then handed to the entropy encoder. An MCU whose bits do not fit is dropped
// and, on the next call, built and coded again from the same place.

#include <cstdint>

#include "xie/codecs/jpeg_compress_methods.h"

namespace {

void LoadBlock(const JpegSampleRow* rows, int column, std::int32_t block[64])
{
    for (int y = 0; y < 8; ++y) {
        const std::uint8_t* samples = rows[y] + column;
        for (int x = 0; x < 8; ++x)
            block[y * 8 + x] = samples[x] - 128;
    }
}

void StartMcus(JpegCompressor* compressor)
{
    for (JpegQuantizationTable* table : compressor->quantizationTables) {
        if (table == nullptr)
            continue;
        for (int index = 0; index < 64; ++index) {
            const std::uint64_t value = table->values[index];
            table->reciprocals[index] = ((std::uint64_t{1} << 40) + value - 1) / value;
        }
    }
}

// The downsampled rows hold `mcuRows` MCU rows.
int BuildMcus(JpegCompressor* compressor, int mcuRows)
{
    int firstRow = 0;
    int firstColumn = 0;
    if (compressor->state == JpegSuspendedInRows) {
        firstRow = compressor->resumeMcuRow;
        firstColumn = compressor->resumeMcuColumn;
        compressor->state = JpegRunning;
    }
    JpegBlock blocks[JpegMaximumBlocksPerMcu];
    std::int32_t samples[64];
    for (int mcuRow = firstRow; mcuRow < mcuRows; ++mcuRow) {
        for (int column = mcuRow == firstRow ? firstColumn : 0; column < compressor->mcusPerRow; ++column) {
            int block = 0;
            for (int scanIndex = 0; scanIndex < compressor->scanComponentCount; ++scanIndex) {
                const JpegComponent& component = *compressor->scanComponents[scanIndex];
                const JpegQuantizationTable& table = *compressor->quantizationTables[component.quantizationTable];
                const JpegSampleRow* rows = compressor->downsampledRows[component.index];
                for (int y = 0; y < component.mcuHeight; ++y) {
                    for (int x = 0; x < component.mcuWidth; ++x) {
                        LoadBlock(rows + (component.mcuHeight * mcuRow + y) * 8, (component.mcuWidth * column + x) * 8,
                                  samples);
                        JpegForwardDct(samples);
                        JpegQuantize(samples, table, blocks[block++]);
                    }
                }
            }
            compressor->mcuStartLength = compressor->outputLength;
            const int result = compressor->methods->entropyEncodeMcu(compressor, blocks);
            if (result == JpegBufferFull) {
                // An MCU that does not fit into an empty buffer never will.
                if (compressor->mcuStartLength == 0)
                    return JpegFailed;
                compressor->resumeMcuRow = mcuRow;
                compressor->resumeMcuColumn = column;
                compressor->state = JpegSuspendedInRows;
                compressor->outputLength = compressor->mcuStartLength;
                return JpegBufferFull;
            }
            if (result != JpegDone)
                return result;
        }
    }
    return JpegDone;
}

void Nothing(JpegCompressor*)
{
}

}  // namespace

void JpegInstallMcuBuilder(JpegCompressMethods* methods)
{
    methods->mcuStart = StartMcus;
    methods->buildMcus = BuildMcus;
    methods->mcuEnd = Nothing;
}
