// The decompressor's set-up, its input buffering, the decode steps and the strip driver over
// them.
//
// With upsampling a step's rows are delivered one step late: a component at half height needs
// the first row of the next step for its last output rows. The samples of two steps are kept
// for that, and the last row of the step before them.

#include "xie/codecs/jpeg_decompress.h"

#include <algorithm>
#include <cstring>

#include "xie/codecs/jpeg_decompress_methods.h"

namespace {

// Turns the JPEG stream handed in strip by strip into groups of sample rows. JpegDecodeStrip loops
// over a state number: it fills the buffer, has JpegBeginDecode read the headers and run SetUp
// once, then calls JpegDecodeStep until a group of rows is ready or input runs out. SetUp works
// out the geometry before it allocates, as the buffer sizes depend on it. Every step writes one of
// two sample buffers, chosen by the parity of stepsDecoded, so the step before it stays readable
// for the upsampling. The buffers come from the decompressor's pool and last until
// JpegReleaseDecompressor.
int CeilDivide(long value, long divisor)
{
    // For values from 0 and a positive divisor: 17 over 8 gives 24 / 8 = 3, and 16 over 8 gives 23
    // / 8 = 2.
    return static_cast<int>((value + divisor - 1) / divisor);
}

// The pool is freed first and the pointers are cleared after it, so none is left pointing into
// freed memory. The memory pointer is still null when JpegBeginDecode was never called. It is not
// cleared here, so a later JpegBeginDecode would skip its first-call set-up unless the record is
// bound again.
void ReleaseMemory(JpegDecompressor* decompressor)
{
    if (decompressor->memory != nullptr)
        decompressor->memory->freeAll(&decompressor->pool);
    for (int index = 0; index < 4; ++index) {
        decompressor->quantizationTables[index] = nullptr;
        decompressor->dcTables[index] = nullptr;
        decompressor->acTables[index] = nullptr;
    }
    for (int index = 0; index < JpegDecodeMaximumComponents; ++index) {
        decompressor->coefficients[index] = nullptr;
        decompressor->samples[index][0] = nullptr;
        decompressor->samples[index][1] = nullptr;
        decompressor->rowAbove[index] = nullptr;
        decompressor->outputRows[index] = nullptr;
    }
}

// Rounded up, since a one-component scan may end inside a step: 5 block rows at 2 per step make 3
// steps. Needs mcuRows and blockRowsPerStep to be set.
int TotalSteps(const JpegDecompressor* decompressor)
{
    return CeilDivide(decompressor->mcuRows, decompressor->blockRowsPerStep);
}

// Sets the MCU geometry from the component sizes, which must be known by now. A scan of one
// component has one block per MCU whatever its factors; an interleaved one has horizontal x
// vertical factor blocks of each component.
int SetUpScan(JpegDecompressor* decompressor)
{
    decompressor->mcuBlockCount = 0;
    if (decompressor->scanComponentCount == 1) {
        JpegComponent& component = *decompressor->scanComponents[0];
        component.mcuWidth = 1;
        component.mcuHeight = 1;
        component.blocksPerMcu = 1;
        decompressor->mcusPerRow = CeilDivide(component.width, 8);
        decompressor->mcuRows = CeilDivide(component.height, 8);
        // A step takes as many block rows as the vertical factor, so that it still yields 8 x that
        // factor rows, the same as rowsPerMcuRow.
        decompressor->blockRowsPerStep = component.verticalFactor;
        component.blocksPerRow = decompressor->mcusPerRow;
        component.paddedWidth = decompressor->mcusPerRow * 8;
        // TotalSteps reads the two values set just above. At height 40 and factor 2 there are 5
        // block rows and 3 steps, giving 48 rows.
        component.paddedHeight = TotalSteps(decompressor) * 8 * component.verticalFactor;
        decompressor->mcuBlockComponent[decompressor->mcuBlockCount++] = 0;
        return 0;
    }
    decompressor->mcusPerRow = CeilDivide(decompressor->imageWidth, 8L * decompressor->maxHorizontalFactor);
    decompressor->mcuRows = CeilDivide(decompressor->imageHeight, 8L * decompressor->maxVerticalFactor);
    decompressor->blockRowsPerStep = 1;
    for (int index = 0; index < decompressor->scanComponentCount; ++index) {
        JpegComponent& component = *decompressor->scanComponents[index];
        component.mcuWidth = component.horizontalFactor;
        component.mcuHeight = component.verticalFactor;
        component.blocksPerMcu = component.mcuWidth * component.mcuHeight;
        component.blocksPerRow = decompressor->mcusPerRow * component.mcuWidth;
        component.paddedWidth = CeilDivide(component.width, 8L * component.mcuWidth) * 8 * component.mcuWidth;
        component.paddedHeight = decompressor->mcuRows * 8 * component.mcuHeight;
        // The sample rows are sized by paddedWidth but filled by MCUs, so both must agree. Image
        // width 100 with factor 1 of 2 gives a component width of 50: 7 MCUs of 8 samples, and 100
        // over 16 is 7 MCUs as well.
        if (component.paddedWidth != component.mcuWidth * decompressor->mcusPerRow * 8)
            return JpegBadStream;
        // Checked before the loop writes, as mcuBlockComponent has room for only
        // JpegDecodeMaximumBlocks entries. Factors 2x2, 1x1 and 1x1 take 4 + 1 + 1 = 6.
        if (decompressor->mcuBlockCount + component.blocksPerMcu > JpegDecodeMaximumBlocks)
            return JpegBadStream;
        for (int block = 0; block < component.blocksPerMcu; ++block)
            decompressor->mcuBlockComponent[decompressor->mcuBlockCount++] = index;
    }
    return 0;
}

// A failure part way leaves the earlier buffers in the pool, to be freed by the release. Lack of
// memory is reported as JpegBadStream too.
int AllocateBuffers(JpegDecompressor* decompressor)
{
    const JpegMemoryMethods* memory = decompressor->memory;
    int outputWidth = 0;
    for (int index = 0; index < decompressor->componentCount; ++index) {
        const JpegComponent& component = decompressor->components[index];
        // The widest component once brought to full size; the output rows of all components get
        // this width. A padded width of 56 at factor 1 of 2 counts as 112.
        outputWidth = std::max(outputWidth,
                               component.paddedWidth * decompressor->maxHorizontalFactor / component.horizontalFactor);
    }
    for (int index = 0; index < decompressor->componentCount; ++index) {
        const JpegComponent& component = decompressor->components[index];
        // Coefficients are held for one MCU row only. In a one-component scan that is a single
        // block row, even when a step covers several.
        const std::size_t blockRows = decompressor->scanComponentCount == 1 ? 1 : component.mcuHeight;
        const std::size_t blocks = blockRows * static_cast<std::size_t>(component.blocksPerRow);
        decompressor->coefficients[index] = static_cast<JpegCoefficientBlock*>(
            memory->allocateSmall(&decompressor->pool, blocks * sizeof(JpegCoefficientBlock)));
        const auto width = static_cast<std::size_t>(component.paddedWidth);
        const auto rows = static_cast<std::size_t>(8 * component.verticalFactor);
        decompressor->samples[index][0] = memory->allocateSampleArray(&decompressor->pool, width, rows);
        decompressor->samples[index][1] = memory->allocateSampleArray(&decompressor->pool, width, rows);
        decompressor->rowAbove[index] = static_cast<std::uint8_t*>(memory->allocateSmall(&decompressor->pool, width));
        if (decompressor->coefficients[index] == nullptr || decompressor->samples[index][0] == nullptr ||
            decompressor->samples[index][1] == nullptr || decompressor->rowAbove[index] == nullptr)
            return JpegBadStream;
        // Without upsampling no output rows are allocated: DeliverOwnSize points them at the
        // sample buffers.
        if (decompressor->upsample) {
            decompressor->outputRows[index] =
                memory->allocateSampleArray(&decompressor->pool, static_cast<std::size_t>(outputWidth),
                                            static_cast<std::size_t>(decompressor->rowsPerMcuRow));
            if (decompressor->outputRows[index] == nullptr)
                return JpegBadStream;
        }
    }
    JpegFillRangeLimit(decompressor->rangeLimit);
    return 0;
}

int SetUp(JpegDecompressor* decompressor)
{
    // Only the first scan is decoded: it must hold every component of the frame.
    if (decompressor->scanComponentCount != decompressor->componentCount)
        return JpegBadStream;
    decompressor->maxHorizontalFactor = 1;
    decompressor->maxVerticalFactor = 1;
    for (int index = 0; index < decompressor->componentCount; ++index) {
        const JpegComponent& component = decompressor->components[index];
        // This has to come before the divisions by these factors below.
        if (component.horizontalFactor < 1 || component.horizontalFactor > 4 || component.verticalFactor < 1 ||
            component.verticalFactor > 4)
            return JpegBadStream;
        decompressor->maxHorizontalFactor = std::max(decompressor->maxHorizontalFactor, component.horizontalFactor);
        decompressor->maxVerticalFactor = std::max(decompressor->maxVerticalFactor, component.verticalFactor);
    }
    for (int index = 0; index < decompressor->componentCount; ++index) {
        JpegComponent& component = decompressor->components[index];
        // Rounded up, so that a partly covered sample still counts: image height 101 at factor 1
        // of 2 gives 51 rows.
        component.width =
            CeilDivide(long{decompressor->imageWidth} * component.horizontalFactor, decompressor->maxHorizontalFactor);
        component.height =
            CeilDivide(long{decompressor->imageHeight} * component.verticalFactor, decompressor->maxVerticalFactor);
    }
    JpegInstallHuffmanDecoder(decompressor->methods);
    JpegInstallInverseDct(decompressor->methods);
    decompressor->rowsPerMcuRow = 8 * decompressor->maxVerticalFactor;
    decompressor->paddedWidth = CeilDivide(decompressor->imageWidth, 8L * decompressor->maxHorizontalFactor) * 8 *
                                decompressor->maxHorizontalFactor;
    if (SetUpScan(decompressor) != 0)
        return JpegBadStream;
    if (decompressor->upsample && !JpegSelectUpsampling(decompressor))
        return JpegBadStream;
    if (AllocateBuffers(decompressor) != 0)
        return JpegBadStream;
    if (decompressor->methods->huffmanStart(decompressor) != 0)
        return JpegBadStream;
    if (decompressor->upsample)
        decompressor->methods->upsampleStart(decompressor);
    decompressor->mcuRowsDone = 0;
    decompressor->stepsDecoded = 0;
    decompressor->sampleSelector = 0;
    decompressor->firstStep = 1;
    decompressor->resumeBlockRow = 0;
    decompressor->mcuState = 0;
    for (int& rows : decompressor->rowsDelivered)
        rows = 0;
    return 0;
}

// The samples of step `step` upsampled into the output rows; the step after it gives the rows
// below, unless this is the last.
void UpsampleStep(JpegDecompressor* decompressor, int step, bool last)
{
    for (int index = 0; index < decompressor->componentCount; ++index) {
        const JpegComponent& component = decompressor->components[index];
        // The buffer of this step; the other one holds the following step, or older samples when
        // this is the last.
        JpegSampleRow* rows = decompressor->samples[index][step & 1];
        JpegSampleRow* next = decompressor->samples[index][(step + 1) & 1];
        const int stepRows = 8 * component.verticalFactor;
        // A component at vertical factor 1 of 2 gives 2 output rows per row, so its 8 rows fill
        // the 16 of the step.
        const int outputsPerRow = decompressor->maxVerticalFactor / component.verticalFactor;
        for (int row = 0; row < stepRows; ++row) {
            const int absolute = step * stepRows + row;
            // The first row of a step takes the saved last row of the step before; the very first
            // row of the image stands in for its own missing neighbour.
            const std::uint8_t* above = row > 0 ? rows[row - 1] : step > 0 ? decompressor->rowAbove[index] : rows[0];
            // The component's true height is tested first, so padding rows are not blended into
            // the last real row. With height 51, row 50 is its own row below. Only a step's last
            // row reaches into the next step, which must therefore be decoded already, unless
            // `last` is set.
            const std::uint8_t* below = absolute + 1 >= component.height ? rows[row]
                                        : row + 1 < stepRows             ? rows[row + 1]
                                        : last                           ? rows[row]
                                                                         : next[0];
            decompressor->methods->upsample[index](decompressor, index, above, rows[row], below,
                                                   decompressor->outputRows[index] + row * outputsPerRow);
        }
        // Must follow the loop, whose first row still reads the old copy. The copy is needed
        // because the step after next overwrites this buffer before the next step is upsampled.
        std::memcpy(decompressor->rowAbove[index], rows[stepRows - 1],
                    static_cast<std::size_t>(component.paddedWidth));
        decompressor->outputRowCount[index] = decompressor->rowsPerMcuRow;
    }
}

// Hands out the sample rows without copying, so they hold only until a later step reuses the same
// buffer. The count stops at the component's true height: 51 rows at 8 per step come as six groups
// of 8 and one of 3.
void DeliverOwnSize(JpegDecompressor* decompressor, int step)
{
    for (int index = 0; index < decompressor->componentCount; ++index) {
        const JpegComponent& component = decompressor->components[index];
        decompressor->outputRows[index] = decompressor->samples[index][step & 1];
        const int rows = std::min(8 * component.verticalFactor, component.height - decompressor->rowsDelivered[index]);
        decompressor->outputRowCount[index] = rows;
        decompressor->rowsDelivered[index] += rows;
    }
}

}  // namespace

// Clearing the whole record leaves the memory pointer null and beginState 0, by which
// JpegBeginDecode knows its first call. Reading starts behind the spare bytes, so that there is
// room to put bytes back.
void JpegBindDecompressor(JpegDecompressor* decompressor, JpegDecompressMethods* methods, std::uint8_t* input)
{
    *decompressor = {};
    decompressor->methods = methods;
    decompressor->input = input;
    decompressor->readOffset = JpegInputSpare;
}

// Can be called again after each result of 1, once the buffer has been refilled. State 2 means the
// file header is done and only the scan header is awaited; `upsample` is taken from the first call
// alone.
int JpegBeginDecode(JpegDecompressor* decompressor, int upsample)
{
    if (decompressor->beginState == 0 && decompressor->memory == nullptr) {
        decompressor->memory = &JpegMemoryManager;
        decompressor->upsample = upsample;
        JpegInstallMarkerReader(decompressor->methods);
    }
    if (decompressor->beginState != 2) {
        // The reader moves the begin state to 1 once SOI is behind it.
        const int result = decompressor->methods->readFileHeader(decompressor);
        if (result == JpegNeedInput) {
            // Goes back to the last checkpoint, so the interrupted unit is read again from its
            // start after the refill.
            JpegRewind(decompressor);
            return 1;
        }
        if (result != 0)
            return JpegBadStream;
        decompressor->beginState = 0;
        // From here a rewind returns to the point behind the file header, which is why state 2 can
        // skip reading it.
        JpegTakeCheckpoint(decompressor);
    }
    const int result = decompressor->methods->readScanHeader(decompressor);
    if (result == JpegNeedInput) {
        JpegRewind(decompressor);
        decompressor->beginState = 2;
        return 1;
    }
    // No scan at all (EOI first) gives nothing to decode.
    if (result != 0)
        return JpegBadStream;
    decompressor->beginState = 0;
    return SetUp(decompressor) == 0 ? 0 : JpegBadStream;
}

// Decodes one step, or continues one that ran out of input. With upsampling, the first step
// delivers nothing and one extra call after the last step delivers the rows still held back.
int JpegDecodeStep(JpegDecompressor* decompressor)
{
    const int totalSteps = TotalSteps(decompressor);
    if (decompressor->stepsDecoded == totalSteps) {
        if (decompressor->upsample)
            UpsampleStep(decompressor, totalSteps - 1, true);
        return 3;
    }
    const int selector = decompressor->stepsDecoded & 1;
    decompressor->sampleSelector = selector;
    // Block rows before resumeBlockRow already have their samples in the buffer and must not be
    // decoded twice.
    for (int row = decompressor->resumeBlockRow; row < decompressor->blockRowsPerStep; ++row) {
        const int blockRow = decompressor->stepsDecoded * decompressor->blockRowsPerStep + row;
        if (blockRow >= decompressor->mcuRows) {
            // Below the last block row of a one-component scan: the last row repeated.
            const JpegComponent& component = *decompressor->scanComponents[0];
            JpegSampleRow* rows = decompressor->samples[component.index][selector];
            // `row` is at least 1 here, because a step's first block row lies within the scan, so
            // the row copied from exists. With 5 block rows and factor 2, the last step copies row
            // 7 into rows 8 to 15.
            for (int y = row * 8; y < row * 8 + 8; ++y)
                std::memcpy(rows[y], rows[row * 8 - 1], static_cast<std::size_t>(component.paddedWidth));
            continue;
        }
        const int result = decompressor->methods->decodeMcuRow(decompressor);
        if (result == JpegNeedInput) {
            decompressor->resumeBlockRow = row;
            return 1;
        }
        if (result != 0)
            return JpegBadStream;
        // Done at once, as the next MCU row reuses the same coefficient buffer.
        decompressor->methods->inverseDctRow(decompressor, row);
        ++decompressor->mcuRowsDone;
    }
    decompressor->resumeBlockRow = 0;
    const int step = decompressor->stepsDecoded++;
    if (!decompressor->upsample) {
        DeliverOwnSize(decompressor, step);
        return decompressor->stepsDecoded == totalSteps ? 3 : 2;
    }
    if (decompressor->firstStep) {
        decompressor->firstStep = 0;
        return 0;
    }
    // The step just decoded supplies the rows below for the one before it, which can now be
    // delivered.
    UpsampleStep(decompressor, step - 1, false);
    return 2;
}

// Appends strip bytes behind the unread ones. Callers that ran short must have rewound first,
// since the position on entry becomes the new checkpoint.
int JpegFillInput(JpegDecodeIo* io)
{
    JpegDecompressor* decompressor = io->decompressor;
    if (io->inputEnded)
        return -1;
    const int room = JpegInputBufferSize - decompressor->bytesLeft;
    // A full buffer that still needs input holds a unit larger than any a stream may need.
    if (room == 0)
        return JpegBadStream;
    const long available = io->inputStart + io->inputLength - io->inputCursor;
    const int taken = static_cast<int>(available < room ? available : room);
    // The unread bytes move to the front only when the new ones would not fit behind them.
    if (decompressor->readOffset + decompressor->bytesLeft + taken > JpegInputSpare + JpegInputBufferSize) {
        std::memmove(decompressor->input + JpegInputSpare, decompressor->input + decompressor->readOffset,
                     static_cast<std::size_t>(decompressor->bytesLeft));
        decompressor->readOffset = JpegInputSpare;
    }
    std::memcpy(decompressor->input + decompressor->readOffset + decompressor->bytesLeft, io->inputCursor,
                static_cast<std::size_t>(taken));
    io->inputCursor += taken;
    decompressor->bytesLeft += taken;
    // The old checkpoint no longer matches after a move, and its count would leave out the new
    // bytes.
    JpegTakeCheckpoint(decompressor);
    // A strip that exactly fills the room still returns 0; the next call finds no bytes and
    // reports it as used up.
    if (available < room) {
        if (io->inputFinal) {
            io->inputEnded = 1;
            return 2;
        }
        return 1;
    }
    return 0;
}

// The status is kept in `io` between calls, so each call resumes where the last returned. States 2
// and 6 fill the buffer before and after the headers are complete, 3 reads headers and 5 decodes;
// a call after the end, in state 1, gives error 1.
int JpegDecodeStrip(JpegDecodeIo* io)
{
    JpegDecompressor* decompressor = io->decompressor;
    io->rowsReady = 0;
    for (;;) {
        switch (io->status) {
        case 0:
            io->status = 2;
            break;
        case 2:
        case 6: {
            const int result = JpegFillInput(io);
            if (result == 1) {
                // The status stays as it is, so the next call goes on filling. Decoding resumes
                // only with a full buffer or after the final strip.
                io->needInput = 1;
                return 0;
            }
            if (result == 0 || result == 2) {
                io->status = io->status == 2 ? 3 : 5;
                break;
            }
            io->error = result == JpegBadStream ? 4 : io->status == 2 ? 3 : 8;
            return -1;
        }
        case 3: {
            const int result = JpegBeginDecode(decompressor, io->upsample);
            if (result == JpegBadStream) {
                io->error = 4;
                return -1;
            }
            if (result == 1) {
                io->status = 2;
                break;
            }
            if (result != 0) {
                io->error = 5;
                return -1;
            }
            io->status = 5;
            break;
        }
        case 5: {
            const int result = JpegDecodeStep(decompressor);
            if (result == 0)
                break;
            if (result == 1) {
                io->status = 6;
                break;
            }
            if (result == 2) {
                // Counted in image rows. Without upsampling a component may have fewer, as its
                // outputRowCount tells.
                io->rowsDelivered += decompressor->rowsPerMcuRow;
                io->rowsReady = decompressor->rowsPerMcuRow;
                return io->rowsReady;
            }
            if (result == 3) {
                io->status = 1;
                // The last group is cut to what the image has left: at height 101 and 16 rows per
                // step, 96 are out and 5 remain.
                io->rowsReady = decompressor->imageHeight - io->rowsDelivered;
                io->rowsDelivered = decompressor->imageHeight;
                return io->rowsReady;
            }
            io->error = result == JpegBadStream ? 7 : 2;
            return -1;
        }
        default:
            io->error = 1;
            return -1;
        }
    }
}

// Has to come before the record is bound again, as binding clears the pool's record without
// freeing it.
void JpegReleaseDecompressor(JpegDecompressor* decompressor)
{
    ReleaseMemory(decompressor);
}
