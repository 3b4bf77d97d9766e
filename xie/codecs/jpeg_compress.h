#pragma once

// The JPEG-BASELINE compressor: a record per output stream and a table of methods filled at
// run time. The strip driver JpegEncodeStrip takes rows from its io record and leaves the
// coded bytes in the compressor's output buffer; any step stops when the buffer is full and
// is redone, from its checkpoint, once the buffer has been emptied.

#include <cstddef>
#include <cstdint>

#include "xie/codecs/jpeg_component.h"
#include "xie/codecs/jpeg_memory.h"

// Results of the compressor's steps.
constexpr int JpegDone = 0;
constexpr int JpegBufferFull = -1;  // a writing step found no room
constexpr int JpegSuspended = 2;  // a row, marker or finish step stopped for a full buffer
constexpr int JpegFailed = -999;  // refused parameters, missing table or memory

// Compressor states.
constexpr std::int32_t JpegRunning = 0;
constexpr std::int32_t JpegSuspendedInRows = 3;
constexpr std::int32_t JpegSuspendedInMarker = 4;
constexpr std::int32_t JpegSuspendedInTrailer = 7;

// The worst MCU: ten blocks of 63 coded coefficients under 16-bit codes, every byte stuffed,
// plus the bits pending before it. The glue's buffer is this size so that every MCU fits in an
// empty buffer; an MCU that does not is refused rather than retried forever.
constexpr int JpegOutputBufferSize = 16384;

// Where a suspended row or finish step goes on (the compressor's pendingStep).
constexpr int JpegStepNone = 0;
constexpr int JpegStepRowCompress = 1;  // coding the previous MCU row, inside a row call
constexpr int JpegStepFinishCompress = 2;  // coding the last MCU row
constexpr int JpegStepFinishFlush = 3;  // the entropy coder's last bits
constexpr int JpegStepFinishTrailer = 4;  // memory given back, the end of image to write

constexpr int JpegMaximumComponents = 4;
constexpr int JpegMaximumBlocksPerMcu = 10;

struct JpegCompressor;

struct JpegQuantizationTable {
    std::uint16_t values[64];  // zig-zag order
    // Derived at MCU building start: ceil(2^40 / value), so that a multiply and a shift divide
    // every coefficient exactly.
    std::uint64_t reciprocals[64];
};

struct JpegHuffmanTable {
    std::uint8_t counts[16];
    std::uint8_t values[256];
    bool written;  // its DHT segment is complete in this stream
    // Derived at entropy start: code and length by symbol value, length 0 for no code.
    std::uint16_t code[256];
    std::uint8_t length[256];
};

// Quantised coefficients of one block, in zig-zag order.
using JpegBlock = std::int16_t[64];

// A downsampling method: one row group of the component's full-size rows (maximum vertical
// factor rows, with the groups above and below as context) to its own rows.
using JpegDownsampleMethod = void (*)(JpegCompressor* compressor, int component, JpegSampleRow* above,
                                      JpegSampleRow* group, JpegSampleRow* below, JpegSampleRow* output);

// The compressor's method slots, in slot order; the numbers are the slots'.
struct JpegCompressMethods {
    int (*selectImageMethods)(JpegCompressor*);  // 0
    int (*beginCompress)(JpegCompressor*);  // 2
    int (*finishCompress)(JpegCompressor*);  // 4: the last MCU rows and the end of the scan
    void (*expandEdges)(JpegCompressor*);  // 8
    void (*downsampleStart)(JpegCompressor*);  // 9
    JpegDownsampleMethod downsample[JpegMaximumComponents];  // 10 to 13
    void (*downsampleEnd)(JpegCompressor*);  // 14
    void (*mcuStart)(JpegCompressor*);  // 15
    int (*buildMcus)(JpegCompressor*, int mcuRows);  // 16
    void (*mcuEnd)(JpegCompressor*);  // 17
    int (*entropyStart)(JpegCompressor*);  // 19
    int (*entropyEncodeMcu)(JpegCompressor*, JpegBlock* blocks);  // 20
    int (*entropyEnd)(JpegCompressor*);  // 21
    int (*writeFileHeader)(JpegCompressor*);  // 22
    int (*writeScanHeader)(JpegCompressor*);  // 23
    int (*writeScanTrailer)(JpegCompressor*);  // 25
    int (*writeFileTrailer)(JpegCompressor*);  // 26
    int (*selectScanMethods)(JpegCompressor*);  // 29
};

struct JpegHuffmanEncoderState {
    std::uint64_t bitBuffer;  // the pending bits in its low bits
    int bitCount;  // 0 to 7 between calls
    int lastDc[JpegMaximumComponents];
    int restartsToGo;
    int nextRestart;
};

struct JpegCompressor {
    JpegCompressMethods* methods;
    const JpegMemoryMethods* memory;

    std::int32_t imageWidth;
    std::int32_t imageHeight;
    int inputComponents;
    int inputColorSpace;  // 1 for one component, 2 for three
    int precision;

    int writeJfif;
    int densityUnit;
    int xDensity;
    int yDensity;

    int componentCount;
    JpegComponent components[JpegMaximumComponents];

    JpegQuantizationTable* quantizationTables[4];
    JpegHuffmanTable* dcTables[4];
    JpegHuffmanTable* acTables[4];

    int arithmeticCoding;
    int restartInterval;
    int restartRows;

    int maxHorizontalFactor;
    int maxVerticalFactor;
    int scanComponentCount;
    JpegComponent* scanComponents[JpegMaximumComponents];
    int mcusPerRow;
    int mcuRows;
    int mcuBlockComponent[JpegMaximumBlocksPerMcu];  // the scan component of each block
    int mcuBlockCount;

    int rowsPerMcuRow;
    int paddedRowWidth;
    // Per component: two row lists over one array of 10 groups; the second exchanges groups 6
    // and 7 with 8 and 9, so that the last two groups of the previous MCU row stay in reach as
    // groups 8 and 9 of the next one.
    JpegSampleRow* fullSizeRows[JpegMaximumComponents][2];
    JpegSampleRow* downsampledRows[JpegMaximumComponents];
    int rowsInMcuRow;  // real rows of the MCU row being filled
    int rowsInBuffer;
    int rowList;
    int mcuRowsDone;
    int firstMcuRow;

    std::uint8_t* output;
    int outputSize;
    int outputLength;
    std::int32_t state;
    int checkpointNumber;
    int checkpointLength;
    // MCU building resumes here after a full buffer.
    int resumeMcuRow;
    int resumeMcuColumn;
    int mcuStartLength;
    int pendingStep;
    JpegHuffmanEncoderState huffman;

    JpegMemoryPool pool;
};

// The io record between the glue and the strip driver, one per output stream.
struct JpegEncodeIo {
    std::int32_t status;  // the driver's state: 0 at set-up, 13 once all rows are fed, 1 done
    std::int32_t error;
    int components;  // 3 interleaved, else 1
    std::int32_t width;
    std::int32_t height;
    int pending;  // bytes waiting in the compressor's output buffer
    int rowsAvailable;
    int nextRow;  // rows fed so far
    std::uint8_t** rows[3];  // line pointers of up to three input bands, from the next row on
    JpegCompressor* compressor;
    const std::uint8_t* outputRead;
    std::uint8_t* outputBuffer;
    int headerOut;
    int outputChunk;
    int quantizationLength;
    int acLength;
    int dcLength;
    const std::uint8_t* quantizationData;
    const std::uint8_t* acData;
    const std::uint8_t* dcData;
    std::int16_t horizontalFactors[3];
    std::int16_t verticalFactors[3];
};

// Driver states beyond those the glue sets.
constexpr std::int32_t JpegIoStart = 0;
constexpr std::int32_t JpegIoDone = 1;
constexpr std::int32_t JpegIoHeader = 2;
constexpr std::int32_t JpegIoHeaderOut = 4;
constexpr std::int32_t JpegIoNextRow = 5;
constexpr std::int32_t JpegIoRows3 = 10;
constexpr std::int32_t JpegIoRows1 = 11;
constexpr std::int32_t JpegIoFinish = 13;

void JpegBindCompressor(JpegCompressor* compressor, JpegCompressMethods* methods, std::uint8_t* output,
                        int outputSize);
// The rows taken in this call, or -1 with the io's error set.
int JpegEncodeStrip(JpegEncodeIo* io);

int JpegStartCompress(JpegCompressor* compressor, int components, std::int32_t width, std::int32_t height,
                      const std::uint8_t* quantizationData, int quantizationLength, const std::uint8_t* acData,
                      int acLength, const std::uint8_t* dcData, int dcLength, const std::int16_t* horizontalFactors,
                      const std::int16_t* verticalFactors);
int JpegWriteRow(JpegCompressor* compressor, int rowsFed, const std::uint8_t* row);
int JpegWriteRow3(JpegCompressor* compressor, int rowsFed, const std::uint8_t* row0, const std::uint8_t* row1,
                  const std::uint8_t* row2);
int JpegFinishCompress(JpegCompressor* compressor);
// Gives back the compressor's memory, as when a photoflo is aborted; it may be bound again.
void JpegReleaseCompressor(JpegCompressor* compressor);
