#pragma once

// The JPEG-BASELINE decompressor: a record per input stream and a table of methods filled at
// run time. The strip driver JpegDecodeStrip takes the bytes of the current input strip into
// the decompressor's buffer, reads the markers up to the first scan and then delivers rows, a
// group at a time, into the decompressor's output rows. A step that runs out of input goes
// back to its checkpoint and is done again once more input has arrived.

#include <cstddef>
#include <cstdint>

#include "xie/codecs/jpeg_component.h"
#include "xie/codecs/jpeg_memory.h"

// Results of the decompressor's steps besides 0.
constexpr int JpegNeedInput = -1;  // a reading step found no byte
constexpr int JpegBadStream = -999;  // a bad or unsupported stream, or no memory

// The worst MCU: ten blocks of 63 coefficients, each a 16-bit code and 10 bits, every byte
// stuffed. The buffer holds it, so that a full buffer that still needs input is a bad stream.
constexpr int JpegInputBufferSize = 16384;
// Room in front of the buffer's data, for bytes put back.
constexpr int JpegInputSpare = 4;

constexpr int JpegDecodeMaximumComponents = 4;
constexpr int JpegDecodeMaximumBlocks = 10;

struct JpegDecompressor;

struct JpegDecodeQuantizationTable {
    std::uint16_t values[64];  // zig-zag order
};

struct JpegDecodeHuffmanTable {
    std::uint8_t counts[16];
    std::uint8_t values[256];
    // Derived at the scan's start: per length the largest code (-1 for none) and the offset of
    // its values; and, for the first 9 bits, the symbol and length of every code that short.
    std::int32_t maxCode[18];
    std::int32_t valueOffset[17];
    std::uint16_t lookahead[512];  // length << 8 | symbol, 0 when the code is longer
};

// A block of dequantised coefficients in natural order.
using JpegCoefficientBlock = std::int32_t[64];

// An upsampling method: one row of the component, with the rows above and below it, to the
// maximum vertical factor / its own factor rows at full size.
using JpegUpsampleMethod = void (*)(JpegDecompressor* decompressor, int component, const std::uint8_t* above,
                                    const std::uint8_t* row, const std::uint8_t* below, std::uint8_t* const* outputs);

struct JpegDecompressMethods {
    int (*readFileHeader)(JpegDecompressor*);
    int (*readScanHeader)(JpegDecompressor*);
    int (*resynchronize)(JpegDecompressor*, int marker);
    int (*huffmanStart)(JpegDecompressor*);
    int (*decodeMcuRow)(JpegDecompressor*);  // one component, or interleaved
    void (*inverseDctRow)(JpegDecompressor*, int blockRow);  // into the sample rows of the step
    void (*upsampleStart)(JpegDecompressor*);
    JpegUpsampleMethod upsample[JpegDecodeMaximumComponents];
};

struct JpegHuffmanDecoderState {
    std::uint64_t bitBuffer;  // the held bits in its low bits
    int bitCount;
    bool markerSeen;  // a marker stopped the reading; it gives zero bits
    std::int32_t lastDc[JpegDecodeMaximumComponents];
    int restartsToGo;
    int nextRestart;
};

struct JpegDecompressor {
    JpegDecompressMethods* methods;
    const JpegMemoryMethods* memory;
    int upsample;

    std::int32_t imageWidth;
    std::int32_t imageHeight;
    int precision;
    int componentCount;
    JpegComponent components[JpegDecodeMaximumComponents];

    JpegDecodeQuantizationTable* quantizationTables[4];
    JpegDecodeHuffmanTable* dcTables[4];
    JpegDecodeHuffmanTable* acTables[4];
    int densityUnit;
    int xDensity;
    int yDensity;
    int restartInterval;
    std::uint8_t dcConditioningLow[16];
    std::uint8_t dcConditioningHigh[16];
    std::uint8_t acConditioning[16];

    int maxHorizontalFactor;
    int maxVerticalFactor;
    int scanComponentCount;
    JpegComponent* scanComponents[JpegDecodeMaximumComponents];
    int mcusPerRow;
    int mcuRows;  // MCU rows of the scan: block rows for one component
    int mcuBlockComponent[JpegDecodeMaximumBlocks];
    int mcuBlockCount;
    int blockRowsPerStep;  // MCU rows decoded per step
    int rowsPerMcuRow;  // image rows per step: 8 x maximum vertical factor
    int paddedWidth;

    // Per component: the coefficients of one MCU row; the samples of the step being decoded
    // and of the one before it (kept for the upsampling's rows below); the last row above.
    JpegCoefficientBlock* coefficients[JpegDecodeMaximumComponents];
    JpegSampleRow* samples[JpegDecodeMaximumComponents][2];
    std::uint8_t* rowAbove[JpegDecodeMaximumComponents];
    JpegSampleRow* outputRows[JpegDecodeMaximumComponents];
    int outputRowCount[JpegDecodeMaximumComponents];  // rows delivered by the last step
    std::uint8_t rangeLimit[1024];

    int mcuRowsDone;  // MCU rows of the scan decoded
    int stepsDecoded;
    int rowsDelivered[JpegDecodeMaximumComponents];  // by component, at its delivered size
    int sampleSelector;
    int firstStep;

    std::uint8_t* input;  // JpegInputSpare bytes, then JpegInputBufferSize
    int readOffset;  // from input
    int bytesLeft;
    int checkpointOffset;
    int checkpointLeft;
    int beginState;
    long skipRemaining;  // of a segment passed over in pieces
    int resumeBlockRow;
    int mcuState;
    int resumeMcu;
    JpegHuffmanDecoderState huffman;

    JpegMemoryPool pool;
};

struct JpegDecodeIo {
    std::int32_t status;  // the driver's state: 0 at set-up, 1 done
    std::int32_t error;
    int upsample;
    int rowsDelivered;  // rows of the image given to the bands
    int rowsReady;  // rows waiting in the decompressor's output rows
    JpegDecompressor* decompressor;
    std::int32_t inputLength;
    const std::uint8_t* inputStart;
    const std::uint8_t* inputCursor;
    int needInput;
    int stripsHandedIn;
    int inputFinal;
    int inputEnded;
};

constexpr std::int32_t JpegDecodeStart = 0;
constexpr std::int32_t JpegDecodeDone = 1;

void JpegBindDecompressor(JpegDecompressor* decompressor, JpegDecompressMethods* methods, std::uint8_t* input);
// The rows ready in the output rows (0 when more input is needed), or -1 with the error set.
int JpegDecodeStrip(JpegDecodeIo* io);
// 0 the buffer is full and the strip holds more; 1 the strip is used up; 2 the final strip is
// used up; -1 called after that; -999 a full buffer that the decoder could not use.
int JpegFillInput(JpegDecodeIo* io);
// 0 ready to decode, 1 more input needed, -999 a bad or unsupported stream.
int JpegBeginDecode(JpegDecompressor* decompressor, int upsample);
// 0 nothing to deliver yet, 1 more input needed, 2 a group of rows ready, 3 the image is done.
int JpegDecodeStep(JpegDecompressor* decompressor);
void JpegReleaseDecompressor(JpegDecompressor* decompressor);
