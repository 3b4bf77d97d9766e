#pragma once

// What the coded photo imports and exports call in the codecs: the coder states they keep as
// their runtime's private area (sized with sizeof), the set-up functions their initialize
// slots call, and the run functions their activate slots call. The glue moves strips through
// the photoflo's strip manager and hands the coders plain buffers; the coders never see a
// strip.
//
// Fax and PackBits decoding is driven by the import's own activation, which calls
// `state->coder.decoder(&state->coder)` with the input it has located; the glue only sets
// the decoder up.

#include <cstdint>

#include "xie/codecs/fax_coder.h"
#include "xie/codecs/jpeg_compress.h"
#include "xie/codecs/jpeg_decompress.h"
#include "xie/engine/xie_records.h"

struct XieJpegEncodeParameters;

// The input state the import's activation gives a fax decoder that used up its strip when the
// input turns out to be final: no more input will come, and the decoder finishes.
constexpr std::int32_t XieFaxInputEnded = FaxInputEnded;

// Bytes of the technique parameters a coder state keeps (G32D's K factor is the 32-bit word at
// byte 4, in server byte order).
constexpr int XieFaxParameterBytes = 8;

struct XieFaxEncodeState {
    FaxEncodeFunction encoder;
    FaxEncodeIo io;
    std::uint8_t notify;  // ExportClientPhoto's notify value, 0 for ExportPhotomap
    std::uint8_t fillOrder;  // 1 least significant bit first: the glue reverses every byte
    std::uint16_t technique;
    std::uint8_t parameters[XieFaxParameterBytes];
    std::int32_t height;
    std::int32_t outputChunk;  // XieStandardStripSize
    // The stream ended: the last bits are out and the output band is final.
    std::uint8_t flushed;
};

struct XieFaxDecodeState {
    // The decoder's own record: input strip, line pointers, lines decoded, machine state.
    FaxDecodeState coder;
    std::uint16_t technique;
    std::uint8_t encodedOrder;  // 1: the input bytes pass through XieBitReverseTable first
    // 0: the activation reverses the bits of every decoded byte.
    std::uint8_t normal;
    std::uint8_t notify;
    std::int32_t linesPerStrip;
    // The activation's copy of a shared strip's bytes, bit-reversed, and its size.
    std::uint8_t* copy;
    std::int32_t copySize;
    void* photomap;  // ImportPhotomap's resource, else null
};

// One stream of a JPEG export: its io record, its compressor with its own method table (the
// methods are filled per compressor, so no compressor runs on another's), and its buffer.
struct XieJpegEncodeBand {
    JpegEncodeIo io;
    JpegCompressor compressor;
    JpegCompressMethods methods;
    std::uint8_t buffer[JpegOutputBufferSize];
};

struct XieJpegEncodeState {
    // JpegEncodeStrip; a test may put another strip function here after set-up.
    int (*strip)(JpegEncodeIo* io);
    std::uint8_t inputKind;  // 2 when the input has three bands, else 1
    std::uint8_t outputBands;
    std::uint8_t inputBands;
    std::uint8_t interleaved;  // three input bands into one stream of three components
    std::uint8_t bandOrderReversed;  // encode parameter byte 1 is 2
    std::uint8_t notify;
    XieJpegEncodeBand bands[XieMaxBands];
};

struct XieJpegDecodeBand {
    JpegDecodeIo io;
    JpegDecompressor decompressor;
    JpegDecompressMethods methods;
    std::uint8_t buffer[JpegInputSpare + JpegInputBufferSize];
    std::uint32_t inputEnd;  // one past the last byte of the strip handed in
    std::int32_t rowsCopied;  // rows of the image in the bands, by whole groups
    std::int32_t groupCopied[XieMaxBands];  // rows of the ready group in each band
    std::uint8_t frameChecked;
    std::uint8_t finished;
};

struct XieJpegDecodeState {
    // JpegDecodeStrip; a test may put another strip function here after set-up.
    int (*strip)(JpegDecodeIo* io);
    std::uint8_t headerChecked;
    std::uint8_t dataClass;  // XieSingleBandData or XieTripleBandData
    std::uint8_t perBand;  // 1: one stream feeds three bands; 0: a stream per band
    std::uint8_t inputBands;
    std::uint8_t outputBands;
    std::uint8_t bandOrderReversed;  // decode parameter byte 1 is 2
    std::uint8_t notify;
    std::uint8_t parameters[4];  // interleave, band order, upsample
    void* photomap;  // ImportPhotomap's resource, else null
    XieJpegDecodeBand bands[XieMaxBands];
};

// Fax and PackBits encoding (encode techniques 4, 6, 8, 14, 16). The state is the element's
// runtime private area, cleared at creation. False after recording a flo error: FloAlloc,
// FloImplementation for another technique, FloTechnique (group Encode) for a G32D K factor of 0.
bool XieSetUpFaxEncoder(XiePhotoflo* flo, XieElement* element, const std::uint8_t* parameters,
                        std::uint16_t technique);
// Frees the coder record and its arrays; a state without one is left as it is.
void XieFreeFaxEncoder(XiePhotoflo* flo, XieElement* element);
// One activation of a fax or PackBits export; true, or false after recording a flo error.
bool XieRunFaxEncoder(XiePhotoflo* flo, XieElement* element, XieElementRuntime* runtime, XieFaxEncodeState* state,
                      XieBand* input, XieBand* output);

// Fax and PackBits decoding (decode techniques 4, 6, 8, 14, 16): the decoder, its change arrays,
// the receptors and the emitter. False after recording FloAlloc or FloImplementation.
bool XieSetUpFaxDecoder(XiePhotoflo* flo, XieElement* element, const std::uint8_t* parameters,
                        std::uint16_t technique);
// Frees the change arrays and the copy buffer; safe to call more than once.
void XieFreeFaxDecoder(XieFaxDecodeState* state);

// JPEG-BASELINE encoding. `parameters` are the encode technique's bytes (interleave, band
// order, sampling factors), `tables` the client's tables or null. False after recording a flo
// error.
bool XieSetUpJpegEncoder(XiePhotoflo* flo, XieElement* element, const std::uint8_t* parameters,
                         const XieJpegEncodeParameters* tables);
// One activation for one output stream; `second` and `third` only for three interleaved bands.
bool XieRunJpegEncoder(XiePhotoflo* flo, XieElement* element, XieElementRuntime* runtime, XieJpegEncodeState* state,
                       JpegEncodeIo* io, XieBand* input, XieBand* output, XieBand* second, XieBand* third);
// Copies what fits of the pending bytes into the output band's current strip at `destination`:
// 1 when nothing is left pending, 2 when the strip filled first.
int XieCopyJpegOutput(XieBand* output, std::uint8_t* destination, JpegEncodeIo* io);
// Gives back every compressor's memory; safe to call more than once.
void XieReleaseJpegEncoders(XieJpegEncodeState* state);

// JPEG-BASELINE decoding. `dataClass` is XieSingleBandData or XieTripleBandData, `parameters`
// the decode technique's bytes, `notify` the element's DecodeNotify flag.
bool XieSetUpJpegDecoder(XiePhotoflo* flo, XieElement* element, std::uint8_t dataClass, const std::uint8_t* parameters,
                         std::uint8_t notify);
// One activation for one input stream; `second` and `third` only when it feeds three bands.
bool XieRunJpegDecoder(XiePhotoflo* flo, XieElement* element, XieElementRuntime* runtime, XieJpegDecodeState* state,
                       JpegDecodeIo* io, XieBand* input, XieBand* output, XieBand* second, XieBand* third);
// Gives back every decompressor's memory; safe to call more than once.
void XieReleaseJpegDecoders(XieJpegDecodeState* state);
