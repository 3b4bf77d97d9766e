#pragma once

// The line routines between the uncompressed photo layouts (techniques UNCOMPRESSED-SINGLE and
// UNCOMPRESSED-TRIPLE) and the canonical lines of a running photoflo: unpackers for imports,
// packers for exports, and the choice of one routine per band.
//
// Layout parameters: fill order F and pixel order P (1 least significant first, 2 most
// significant first), pixel stride S in bits, left pad L in bits (imports only), scanline pad in
// bytes. Canonical lines: Bit class (depth 1) pixel i is bit 7 - (i mod 8) of byte i / 8; Byte
// class (2 to 8) one byte a pixel; Pair class (9 to 16) one native 16-bit value a pixel; Quad
// class (17 to 24, exports to 32) one native 32-bit value a pixel.

#include <cstddef>
#include <cstdint>

inline constexpr std::uint8_t XieOrderLSFirst = 1;
inline constexpr std::uint8_t XieOrderMSFirst = 2;

inline bool XieBitLinePixel(const std::uint8_t* line, std::uint32_t pixel)
{
    return (line[pixel >> 3] >> (7 - (pixel & 7))) & 1;
}

// Bits in one line of a stream: width pixels of stride bits after the left pad, rounded up to
// the scanline pad; 64 bits so that no width and stride the techniques accept can wrap.
std::uint64_t XieLinePitchBits(std::uint32_t width, std::uint32_t stride, std::uint32_t leftPad,
                               std::uint32_t scanlinePad);

// ---- Unpackers ---------------------------------------------------------------------------

// source: the byte holding the line's first bit; bitOffset: where the line's first pixel
// starts from bit 0 of that byte (left pad plus the offset carried from the previous line).
using XieSingleUnpacker = void (*)(const std::uint8_t* source, void* destination, std::uint32_t width,
                                   std::uint32_t bitOffset, std::uint32_t depth, std::uint32_t stride);
// Fields 0, 1, 2 in stream order; a field up to 8 bits deep goes to a byte line (a 1-bit
// field one byte 0 or 1 a pixel), a deeper one to a 16-bit line.
using XieGeneralUnpacker = void (*)(const std::uint8_t* source, void* field0, void* field1, void* field2,
                                    std::uint32_t width, std::uint32_t bitOffset, std::uint32_t depth0,
                                    std::uint32_t depth1, std::uint32_t depth2, std::uint32_t stride);

// One byte-aligned field of a pixel interleaved by pixel.
struct XiePixelField {
    std::uint32_t bytesPerPixel = 0;
    std::uint32_t byteOffset = 0;
    std::uint8_t mask = 0;
    std::uint8_t shift = 0;
};
using XieFieldUnpacker = void (*)(const std::uint8_t* source, void* destination, std::uint32_t width,
                                  const XiePixelField& field);

void XieUnpackBitsCopy(const std::uint8_t*, void*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void XieUnpackBitsReversed(const std::uint8_t*, void*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void XieUnpackBitsMSFill(const std::uint8_t*, void*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void XieUnpackBitsLSFill(const std::uint8_t*, void*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void XieUnpackBytesStrided(const std::uint8_t*, void*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void XieUnpackPairsCopy(const std::uint8_t*, void*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void XieUnpackPairsSwapped(const std::uint8_t*, void*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void XieUnpackQuadsCopy(const std::uint8_t*, void*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void XieUnpackQuadsReversed(const std::uint8_t*, void*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
// Members per P and F, indexed 2 x [P != 1] + [F != 1].
extern const XieSingleUnpacker XieUnpackFieldsToBytes[4];
extern const XieSingleUnpacker XieUnpackFieldsToPairs[4];
extern const XieSingleUnpacker XieUnpackFieldsToQuads[4];

void XieFetchPixelPairs(const std::uint8_t*, void*, std::uint32_t, const XiePixelField&);
void XieFetchPixelPairsSwapped(const std::uint8_t*, void*, std::uint32_t, const XiePixelField&);
void XieFetchPixelBytes(const std::uint8_t*, void*, std::uint32_t, const XiePixelField&);
void XieFetchPixelField(const std::uint8_t*, void*, std::uint32_t, const XiePixelField&);
void XieFetchPixelBit(const std::uint8_t*, void*, std::uint32_t, const XiePixelField&);

// Indexed 16 x [P != 1] + 8 x [F != 1] + 4 x [D0 > 8] + 2 x [D1 > 8] + [D2 > 8].
extern const XieGeneralUnpacker XieGeneralUnpackers[32];

// The routine for one band (a single band, or a band stored by plane); none above depth 24.
XieSingleUnpacker XieChooseSingleUnpacker(std::uint32_t depth, std::uint32_t stride, std::uint32_t leftPad,
                                          std::uint8_t fill, std::uint8_t pixel);

// Three bands interleaved by pixel: either the general routine, or one fetch per field.
struct XieTripleUnpacker {
    XieGeneralUnpacker general = nullptr;
    XieFieldUnpacker fetch[3] = {};
    XiePixelField fields[3];
};
// depths in stream order; false when a field is deeper than 16 bits.
bool XieChooseTripleUnpacker(const std::uint32_t depths[3], std::uint32_t stride, std::uint32_t leftPad,
                             std::uint8_t fill, std::uint8_t pixel, XieTripleUnpacker& chosen);

// Byte line to bit line: pixel x is set where byte x is at least the threshold.
void XiePackBytesToBits(const std::uint8_t* bytes, std::uint8_t* bitLine, std::uint32_t width, std::uint8_t threshold);
// Bit line to byte line of 0 and 1, as the general packers take a 1-bit field.
void XieExpandBitsToBytes(const std::uint8_t* bitLine, std::uint8_t* bytes, std::uint32_t width);

// ---- Packers -----------------------------------------------------------------------------

struct XieExportBand;
// Writes one line from the destination's first byte, the one the line starts in: its bits
// before bitOffset are the band's carried byte. Every byte of the line that no field reaches
// is written 0. A last partial byte is kept in the carried byte, not stored. Returns the
// number of whole bytes stored (the advance to the next line's first byte).
using XieSinglePacker = std::uint32_t (*)(const void* source, std::uint8_t* destination, XieExportBand& band);
// The depths, bit offset and carried byte are those of the three records (the offset and
// carried byte the first one's); a 1-bit field is given as a byte line of 0 and 1.
using XieGeneralPacker = std::uint32_t (*)(const void* field0, const void* field1, const void* field2,
                                           std::uint8_t* destination, std::uint32_t stride, XieExportBand* bands);
using XieFieldPacker = void (*)(const void* source, std::uint8_t* destination, const XieExportBand& band);

struct XieExportBand {
    XieSinglePacker routine = nullptr;
    XieFieldPacker fieldRoutine = nullptr;
    std::uint32_t bytesPerPixel = 0;
    std::uint8_t byteOffset = 0;
    std::uint8_t mask = 0;
    std::uint8_t shift = 0;
    std::uint8_t band = 0;
    std::uint8_t clearLine = 0;
    std::uint8_t bitOffset = 0;
    std::uint8_t carried = 0;
    std::uint8_t depth = 0;
    std::uint16_t stride = 0;
    std::uint8_t general = 0;
    std::uint32_t width = 0;
    std::uint64_t pitch = 0;
    std::uint8_t* expanded = nullptr;
};

std::uint32_t XiePackBitsCopy(const void*, std::uint8_t*, XieExportBand&);
std::uint32_t XiePackBitsReversed(const void*, std::uint8_t*, XieExportBand&);
std::uint32_t XiePackBitsMSFill(const void*, std::uint8_t*, XieExportBand&);
std::uint32_t XiePackBitsLSFill(const void*, std::uint8_t*, XieExportBand&);
std::uint32_t XiePackBytesCopy(const void*, std::uint8_t*, XieExportBand&);
std::uint32_t XiePackBytesStrided(const void*, std::uint8_t*, XieExportBand&);
std::uint32_t XiePackPairsCopy(const void*, std::uint8_t*, XieExportBand&);
std::uint32_t XiePackPairsSwapped(const void*, std::uint8_t*, XieExportBand&);
std::uint32_t XiePackPairsStrided(const void*, std::uint8_t*, XieExportBand&);
std::uint32_t XiePackPairsStridedSwapped(const void*, std::uint8_t*, XieExportBand&);
std::uint32_t XiePackQuadsCopy(const void*, std::uint8_t*, XieExportBand&);
std::uint32_t XiePackQuadsReversed(const void*, std::uint8_t*, XieExportBand&);
std::uint32_t XiePackQuadsStrided(const void*, std::uint8_t*, XieExportBand&);
std::uint32_t XiePackQuadsStridedReversed(const void*, std::uint8_t*, XieExportBand&);
// Members per P and F, indexed 2 x [P != 1] + [F != 1].
extern const XieSinglePacker XiePackFieldsFromBytes[4];
extern const XieSinglePacker XiePackFieldsFromPairs[4];
extern const XieSinglePacker XiePackFieldsFromQuads[4];

// Field packers of three bands interleaved by pixel in byte-aligned pixels.
void XiePackPixelPairsStrided(const void*, std::uint8_t*, const XieExportBand&);
void XiePackPixelPairsStridedSwapped(const void*, std::uint8_t*, const XieExportBand&);
void XiePackPixelBytesStrided(const void*, std::uint8_t*, const XieExportBand&);
void XiePackPixelField(const void*, std::uint8_t*, const XieExportBand&);
void XiePackPixelBit(const void*, std::uint8_t*, const XieExportBand&);

// Indexed as the general unpackers.
extern const XieGeneralPacker XieGeneralPackers[32];

// Fills the band's record for one band of the given depth (a single band, or a band stored by
// plane). toPhotomap: a canonical band that passes through as it is leaves the routine null.
// False when no routine packs the depth (above 32).
bool XieChooseSinglePacker(XieExportBand& band, std::uint32_t depth, std::uint32_t stride, std::uint8_t fill,
                           std::uint8_t pixel, std::uint32_t width, std::uint64_t pitch, bool toPhotomap);

struct XieTriplePacker {
    XieGeneralPacker general = nullptr;
    XieExportBand bands[3];  // fields in stream order
};
// depths in stream order; false when a field is deeper than 16 bits.
bool XieChooseTriplePacker(XieTriplePacker& chosen, const std::uint32_t depths[3], std::uint32_t stride,
                           std::uint8_t fill, std::uint8_t pixel, std::uint32_t width, std::uint64_t pitch);
// Packs one line of three canonical lines (fields in stream order). A 1-bit field given to
// the general routine is expanded into its record's buffer (width bytes). Returns the whole
// bytes stored.
std::uint32_t XieRunTriplePacker(XieTriplePacker& chosen, const void* const lines[3], std::uint8_t* destination);
// Stores what a band's last line left in its carried byte; returns the bytes stored (0 or 1).
std::uint32_t XieFlushPackedBand(XieExportBand& band, std::uint8_t* destination);

// Unpacks one line of three bands interleaved by pixel into canonical lines (fields in stream
// order); a 1-bit field is unpacked through a byte buffer of width bytes given in scratch[k].
void XieRunTripleUnpacker(const XieTripleUnpacker& chosen, const std::uint8_t* source, void* const lines[3],
                          std::uint32_t width, std::uint32_t bitOffset, const std::uint32_t depths[3],
                          std::uint32_t stride, std::uint8_t* const scratch[3]);
