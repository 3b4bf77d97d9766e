/*
 * Declares the two steps of a technique. The copy step gets the client's parameter bytes, a unit
 * count and a destination to write to. The prepare step then checks stored values against the
 * element's band formats and may rewrite those formats; false means it can't go on. Prepare
 * functions come in three shapes: plain ones take flo and element and find their values through
 * the element, decode ones also take the protocol element and the parameter bytes, and encode ones
 * add the parameter bytes alone. The plain shape is also the one called for a technique nested in
 * another.
 */
#pragma once

// Each technique's copy-parameters and prepare functions, as the technique table names them.

#include "xie/engine/techniques.h"

// The copy functions share one list of seven arguments, so a single function pointer type can hold
// each of them, and a changed argument has to change in the whole group. The client's bytes are
// const; destination is the writable side.
bool XieColorAllocAllCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                bool defaulted);
// The matching prepare function reads the result as XieClipScaleParameters, with doubles for the
// input ends and 32-bit integers for the output ends, and fails if the element has no block.
bool XieConstrainClipScaleCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                     const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                     bool defaulted);
// The prepare function for hard clipping looks at no values, so nothing stored here can make that
// step fail.
bool XieConstrainHardClipCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                    const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                    bool defaulted);
// Both CIE prepare functions read a XieColorConversionParameters block and follow its whiteAdjust
// pointer, so by then that pointer has to be null or point to a valid technique.
bool XieFromRGBCieCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                             const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                             bool defaulted);
bool XieToRGBCieCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                           const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                           bool defaulted);
// At prepare time only the levels of the shared colour block count for this conversion, and only
// for bands that arrive constrained.
bool XieFromRGBYCbCrCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                               const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                               bool defaulted);
// The scale is needed in two forms: the prepare step compares the double with its lower limit and
// reports scaleBits, the value as sent, when the scale is too small.
bool XieFromRGBYccCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                             const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                             bool defaulted);
bool XieToRGBYCbCrCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                             const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                             bool defaulted);
bool XieToRGBYccCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                           const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                           bool defaulted);
// The constants meet no range limit at prepare time, since that function returns true without
// reading a block.
bool XieConvolveConstantCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                   const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                   bool defaulted);
// The prepare step reads five bytes of the decode layout. The left pad at byte 3 has no place in
// the encode layout, so the two blocks can't be swapped byte for byte.
bool XieDecodeUncompressedSingleCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                           const std::uint8_t* parameters, std::uint8_t* destination,
                                           std::uint16_t units, bool defaulted);
// The prepare step reads up to byte 12, the interleave, which decides whether the strides and
// scanline pads of bands 1 and 2 count at all.
bool XieDecodeUncompressedTripleCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                           const std::uint8_t* parameters, std::uint8_t* destination,
                                           std::uint16_t units, bool defaulted);
// For the coded formats the prepare step checks byte 0 alone, a fill order; values in later bytes
// pass it unchecked.
bool XieDecodeG31DCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                             const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                             bool defaulted);
bool XieDecodeG32DCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                             const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                             bool defaulted);
bool XieDecodeG42DCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                             const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                             bool defaulted);
// Interleave is at byte 0 and band order at byte 1, and the prepare step checks both only when the
// data has three bands.
bool XieDecodeJpegBaselineCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                     const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                     bool defaulted);
bool XieDecodeTiff2CopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                              const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                              bool defaulted);
bool XieDecodePackBitsCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                 const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                 bool defaulted);
// Neither dither technique has its values checked in the prepare step, which returns true at once.
bool XieDitherErrorDiffusionCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                       const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                       bool defaulted);
bool XieDitherOrderedCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                bool defaulted);
// Four bytes are read at prepare time. XieMakeEncodeParams reads the same four to build the decode
// layout, where the scanline pad moves from byte 3 to byte 4.
bool XieEncodeUncompressedSingleCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                           const std::uint8_t* parameters, std::uint8_t* destination,
                                           std::uint16_t units, bool defaulted);
// Pixel strides come first here, at bytes 0 to 2, while the triple decode layout starts with left
// pads. Fill order is at byte 7 instead of byte 3.
bool XieEncodeUncompressedTripleCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                           const std::uint8_t* parameters, std::uint8_t* destination,
                                           std::uint16_t units, bool defaulted);
bool XieEncodeG31DCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                             const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                             bool defaulted);
bool XieEncodeG32DCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                             const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                             bool defaulted);
bool XieEncodeG42DCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                             const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                             bool defaulted);
// The table pointers in XieJpegEncodeParameters lead into the element's copy, so they are good
// only as long as that copy lives.
bool XieEncodeJpegBaselineCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                     const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                     bool defaulted);
bool XieEncodeTiff2CopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                              const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                              bool defaulted);
bool XieEncodePackBitsCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                 const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                 bool defaulted);
bool XieGamutCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                        const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                        bool defaulted);
bool XieGeometryAntialiasCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                    const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                    bool defaulted);
bool XieGeometryBilinearCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                   const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                   bool defaulted);
// The prepare step for this filter returns true without a look at sigma or radius.
bool XieGeometryGaussianCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                   const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                   bool defaulted);
bool XieGeometryNearestNeighborCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                          const std::uint8_t* parameters, std::uint8_t* destination,
                                          std::uint16_t units, bool defaulted);
bool XieHistogramFlatCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                bool defaulted);
// A sigma of 0, a negative one or a NaN is refused at prepare time; the mean isn't checked there.
bool XieHistogramGaussianCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                    const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                    bool defaulted);
// The constant must lie outside the range from -1 to 0, both ends included, or the prepare step
// fails. The shape isn't looked at there.
bool XieHistogramHyperbolicCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                      const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                      bool defaulted);
bool XieWhiteAdjustNoneCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                  const std::uint8_t* parameters, std::uint8_t* destination, std::uint16_t units,
                                  bool defaulted);
// A white adjustment can run nested in a CIE conversion, which finds its prepare function through
// the whiteAdjust pointer of the conversion's own block.
bool XieWhiteAdjustCieLabShiftCopyParams(XiePhotoflo* flo, XieElement* element, const XieTechnique* technique,
                                         const std::uint8_t* parameters, std::uint8_t* destination,
                                         std::uint16_t units, bool defaulted);

// Plain prepare functions that have something to check read it from the element: this one from the
// parsed parameters, the others from the technique-parameter block.
bool XieColorAllocAllPrepare(XiePhotoflo* flo, XieElement* element);
// Needs the levels of the output formats to be set beforehand, because the output ends are
// compared with levels minus 1.
bool XieConstrainClipScalePrepare(XiePhotoflo* flo, XieElement* element);
bool XieConstrainHardClipPrepare(XiePhotoflo* flo, XieElement* element);
// Replaces the formats of input 0 with its source's output formats, so those have to be final
// before this call.
bool XieFromRGBCiePrepare(XiePhotoflo* flo, XieElement* element);
// Accepts float bands only, the kind that XieFromRGBCiePrepare puts in its outputs.
bool XieToRGBCiePrepare(XiePhotoflo* flo, XieElement* element);
// Constrained bands get the technique's levels, and with them a new depth, class, stride and
// pitch. If no band is constrained, the source's formats pass through unchanged.
bool XieFromRGBYCbCrPrepare(XiePhotoflo* flo, XieElement* element);
bool XieToRGBYCbCrPrepare(XiePhotoflo* flo, XieElement* element);
bool XieFromRGBYccPrepare(XiePhotoflo* flo, XieElement* element);
bool XieToRGBYccPrepare(XiePhotoflo* flo, XieElement* element);
bool XieConvolveConstantPrepare(XiePhotoflo* flo, XieElement* element);
bool XieDitherErrorDiffusionPrepare(XiePhotoflo* flo, XieElement* element);
bool XieDitherOrderedPrepare(XiePhotoflo* flo, XieElement* element);
bool XieGamutPrepare(XiePhotoflo* flo, XieElement* element);
bool XieGeometryAntialiasPrepare(XiePhotoflo* flo, XieElement* element);
bool XieGeometryBilinearPrepare(XiePhotoflo* flo, XieElement* element);
bool XieGeometryGaussianPrepare(XiePhotoflo* flo, XieElement* element);
bool XieGeometryNearestNeighborPrepare(XiePhotoflo* flo, XieElement* element);
bool XieHistogramFlatPrepare(XiePhotoflo* flo, XieElement* element);
bool XieHistogramGaussianPrepare(XiePhotoflo* flo, XieElement* element);
bool XieHistogramHyperbolicPrepare(XiePhotoflo* flo, XieElement* element);
bool XieWhiteAdjustNonePrepare(XiePhotoflo* flo, XieElement* element);
bool XieWhiteAdjustCieLabShiftPrepare(XiePhotoflo* flo, XieElement* element);

// Decode prepares change both sides of the element: input 0 is described anew as stream data, and
// the outputs become the decoded bands. On entry the formats of input 0 must therefore hold the
// width, depth and levels of the decoded image.
bool XieDecodeUncompressedSinglePrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t* protocolElement,
                                        const std::uint8_t* parameters);
// Input 0 ends up with one band or three, depending on the interleave, while the output count is 3
// either way.
bool XieDecodeUncompressedTriplePrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t* protocolElement,
                                        const std::uint8_t* parameters);
// The G3, G4, TIFF 2 and PackBits decoders take protocolElement but don't read it; their band
// count is the one input 0 already has.
bool XieDecodeG31DPrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t* protocolElement,
                          const std::uint8_t* parameters);
bool XieDecodeG32DPrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t* protocolElement,
                          const std::uint8_t* parameters);
bool XieDecodeG42DPrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t* protocolElement,
                          const std::uint8_t* parameters);
// Tells one band from three by byte 5 of the protocol element and sets the input's band count
// itself.
bool XieDecodeJpegBaselinePrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t* protocolElement,
                                  const std::uint8_t* parameters);
bool XieDecodeTiff2Prepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t* protocolElement,
                           const std::uint8_t* parameters);
bool XieDecodePackBitsPrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t* protocolElement,
                              const std::uint8_t* parameters);

// Encode prepares work on the output formats in place, so width, depth and band count must already
// describe the image to be encoded. The input formats aren't touched.
bool XieEncodeUncompressedSinglePrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t* parameters);
bool XieEncodeUncompressedTriplePrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t* parameters);
// Changes band 0 alone and takes over the stride and pitch it already has.
bool XieEncodeG31DPrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t* parameters);
bool XieEncodeG32DPrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t* parameters);
bool XieEncodeG42DPrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t* parameters);
// For three bands interleaved by pixel the output count drops from 3 to 1.
bool XieEncodeJpegBaselinePrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t* parameters);
bool XieEncodeTiff2Prepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t* parameters);
bool XieEncodePackBitsPrepare(XiePhotoflo* flo, XieElement* element, const std::uint8_t* parameters);
