#pragma once

// The CCITT fax, TIFF-2 and PackBits coders: resumable state machines over the I/O records
// the coder glue shares with them. An encoder stops when its output buffer is full and goes on
// from the same point with the next buffer; a decoder stops when its lines are done or its
// strip is used up. Neither ever moves strips itself.
//
// Lines are bit lines, most significant bit first: pixel j is bit 7 - (j mod 8) of byte j / 8
// of the line, which is bit 31 - (j mod 32) of big-endian word j / 32.

#include <cstdint>

// The coded techniques these coders serve.
constexpr int FaxTechniqueG31D = 4;
constexpr int FaxTechniqueG32D = 6;
constexpr int FaxTechniqueG42D = 8;
constexpr int FaxTechniqueTiff2 = 14;
constexpr int FaxTechniquePackBits = 16;

// Encoder statuses: the glue broke the calling contract.
constexpr std::int32_t FaxEncodeNoBuffer = 2;  // full flag set and no new buffer, or an unknown state
constexpr std::int32_t FaxEncodeNotStarted = 7;  // first call without a buffer

// Buffer states of the encoder's I/O record.
constexpr std::int32_t FaxBufferNew = 1;
constexpr std::int32_t FaxBufferInUse = 2;
constexpr std::int32_t FaxBufferFull = 3;

struct FaxEncodeIo;
using FaxEncodeFunction = int (*)(FaxEncodeIo* io);

struct FaxEncodeIo {
    std::int32_t status;
    const std::uint8_t* const* linePointers;  // one per line given
    std::int32_t linesDone;  // kept by the glue
    std::int32_t linesGiven;
    std::uint8_t* buffer;  // null asks the glue for space
    std::int32_t bufferSize;
    std::int32_t bufferState;
    std::int32_t full;
    std::int32_t started;
    std::uint8_t* cursor;
    std::uint8_t* end;
    std::int32_t pendingBits;  // left-aligned in the accumulator, 0 to 7 between codes
    void* coder;  // the technique's record, below
    std::int32_t machineState;
    std::int32_t colour;  // 0 white, 1 black
    std::int32_t remainder;  // of the run being coded
    std::uint32_t accumulator;
    std::int32_t width;  // PackBits: rounded up to a multiple of 8
    std::int32_t polarity;  // 1: set bits are white
};

// G31D and TIFF-2.
struct FaxRunRecord {
    std::uint32_t* runs;  // width + 1 entries, white first
    std::int32_t runCount;
    std::int32_t runIndex;
    std::int32_t alignEol;
};

// G32D and G42D. Changes are the positions where the colour changes along a line (a black
// run starts at an even index), ended by the width and two more copies of it, so that b1 and
// b2 are always found.
struct Fax2DRecord {
    std::uint32_t* runs;  // width + 1 entries, of the line being coded
    std::int32_t* coding;  // width + 4 entries each
    std::int32_t* reference;
    std::int32_t runCount;
    std::int32_t runIndex;
    std::int32_t codingCount;
    std::int32_t kFactor;
    std::int32_t lineCounter;
    std::int32_t alignEol;
    std::int32_t uncompressed;  // accepted, never used
    std::int32_t group4;
    std::int32_t a0;
    std::int32_t a2;
    std::int32_t referenceIndex;  // the first reference change to the right of a0
    std::int32_t afterRun;  // the state a coded run goes on to
};

struct PackBitsRecord {
    std::uint8_t* values;  // width / 8 entries each
    std::uint32_t* lengths;
    std::int32_t runCount;
    std::int32_t runIndex;
    std::int32_t groupCount;  // bytes of the literal group not yet written
    std::int32_t groupEnd;  // the run after the group
    std::int32_t runLeft;  // bytes of the current run not yet written
    std::int32_t control;
    std::int32_t packetBytes;  // bytes written into the current literal packet
};

// Allocates and sets up the coder record for a technique: its encoder function in *encoder,
// machine state 1. The parameters are the technique's bytes as the encode technique carries
// them (for G32D the K factor in kFactor, refused when 0). False when memory runs out or the
// technique is not one of these; nothing is left allocated then.
struct FaxEncodeParameters {
    int technique;
    int width;  // pixels
    int alignEol;
    int polarity;
    int uncompressed;
    int kFactor;
};
[[nodiscard]] bool FaxBeginEncoder(FaxEncodeIo* io, const FaxEncodeParameters& parameters, FaxEncodeFunction* encoder);
// Frees the coder record and its arrays; a missing record is ignored.
void FaxEndEncoder(FaxEncodeIo* io, int technique);

// Run lengths of a line, alternately white and black starting with white (0 when the line
// starts black); their sum is the width. Returns the number of runs.
int FaxCountRun(const std::uint8_t* line, int width, std::uint32_t* runs, int polarity);
// The code of the next part of a run of the colour (0 white): makeup codes of 2560 while more
// than 2560 remain, then one other makeup code, then the terminating code. Returns the code's
// length and sets *terminating, or -1 for a negative remainder.
int FaxPutCode(int colour, std::int32_t* remainder, std::uint16_t* code, int* terminating);

// The encoders: the number of lines completed in this call, or -1.
int FaxEncodeG31D(FaxEncodeIo* io);
int FaxEncodeTiff2(FaxEncodeIo* io);
int FaxEncode2D(FaxEncodeIo* io);
int PackBitsEncode(FaxEncodeIo* io);

// The bits still pending at the image's end, as one byte padded with zeros; true when there
// are any. An encoder that stopped without filling its buffer holds fewer than 8; one that
// stopped full after its last line is called again with a new buffer and no lines first.
[[nodiscard]] bool FaxPendingByte(const FaxEncodeIo* io, std::uint8_t* byte);

// Decoder statuses (FloValue reports status x 65536 + lines decoded when the image is short).
constexpr std::int32_t FaxDecodeEnded = 1;  // the final strip is used up
constexpr std::int32_t FaxDecodeNoEol = 2;  // the data ended during the EOL search
constexpr std::int32_t FaxDecodeBadState = 4;  // an unknown machine state; G42D: a bad mode
constexpr std::int32_t FaxDecodeNoStrip = 5;  // called with the strip used up and no new one
constexpr std::int32_t FaxDecodeNotStarted = 6;  // first call without a strip
constexpr std::int32_t FaxDecodePastWidth = 7;  // a run, a2 or a packet passes the line's end
constexpr std::int32_t FaxDecodeInvalidCode = 8;
constexpr std::int32_t FaxDecodeZeroCode = 10;  // an invalid code of all zeros
constexpr std::int32_t FaxDecodeEolInLine = 13;
constexpr std::int32_t FaxDecodePassPastWidth = 14;
constexpr std::int32_t FaxDecodePassNoReference = 15;

// Input states of the decode state.
constexpr std::int32_t FaxInputNew = 1;
constexpr std::int32_t FaxInputInUse = 2;
constexpr std::int32_t FaxInputUsedUp = 3;
// Given with the used-up flag still set: no more input will come, the strip used up was the
// last (its final flag came later, on no data). The decoder finishes as after a final strip.
constexpr std::int32_t FaxInputEnded = 4;

struct FaxDecodeState;
using FaxDecodeFunction = int (*)(FaxDecodeState* state);

struct FaxDecodeState {
    std::int32_t inputFinal;  // the current strip is the last
    std::int32_t status;
    std::int32_t started;
    const std::uint8_t* input;  // the current strip, most significant bit first
    std::int32_t inputLength;
    std::int32_t inputState;
    std::int32_t usedUp;  // set by the decoder when it needs the next strip
    std::int32_t linesGiven;
    std::uint8_t* const* lines;  // one pointer per line given
    std::int32_t linesDecoded;  // counted by the decoder, also in a call that answers -1
    const std::uint8_t* cursor;
    const std::uint8_t* end;
    // The stream's bits taken from strips and not yet used, left-aligned: a code split across
    // strips of any length waits here for the rest of its bits.
    std::uint64_t bits;
    std::int32_t bitCount;
    std::int32_t machineState;
    // Saved between calls: the line being built and the run being read.
    std::int32_t a0;
    std::int32_t colour;
    std::int32_t run;
    std::int32_t changeCount;
    std::int32_t referenceCount;
    std::int32_t referenceIndex;
    std::int32_t oneDimensional;  // G32D: the tag bit of the line
    std::int32_t count;  // PackBits: bytes left of the packet
    std::int32_t bytesDone;  // PackBits: bytes of the line written
    std::int32_t* coding;  // the changes of the line being decoded, width + 2 entries each
    std::int32_t* reference;
    std::int32_t height;
    std::int32_t width;
    std::int32_t polarity;  // 1 fills white pixels as set bits
    FaxDecodeFunction decoder;
};

// Sets up the state of a technique's decoder: its function in state->decoder, its initial
// machine state and, for the fax techniques, the two change arrays (width + 2 entries each).
// False when memory runs out or the technique is not one of these; nothing is left allocated
// then.
[[nodiscard]] bool FaxBeginDecoder(FaxDecodeState* state, int technique, int width, int height, int polarity);
void FaxEndDecoder(FaxDecodeState* state);

// The decoders: the number of lines completed and filled in this call, or -1.
int FaxDecodeG31D(FaxDecodeState* state);
int FaxDecodeG32D(FaxDecodeState* state);
int FaxDecodeG42D(FaxDecodeState* state);
int FaxDecodeTiff2(FaxDecodeState* state);
int PackBitsDecode(FaxDecodeState* state);

// Sets the line's (width + 7) / 8 bytes to the background (0xFF with polarity 1) and inverts
// the pixels from each even-indexed change to the next; an unpaired last change is ignored.
void FaxFillRuns(std::uint8_t* line, const std::int32_t* changes, int count, int width, int polarity);
