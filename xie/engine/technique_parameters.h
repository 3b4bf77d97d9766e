#pragma once

// The technique parameters in server form, as the copy-parameters functions store them in an
// element's technique-parameter block (the plain copies keep the client's bytes in the
// element's own copy instead).

#include <cstdint>

struct XieTechnique;

struct XieAllocAllParameters {
    std::uint32_t value;
};

struct XieClipScaleParameters {
    double inputLow[3];
    double inputHigh[3];
    std::uint32_t outputLow[3];
    std::uint32_t outputHigh[3];
};

// Every colour conversion, to or from RGB: which fields a technique fills is in its copy
// function (CIE: matrix, white point and the nested techniques; YCbCr: levels, luma, bias;
// YCC: levels, luma, scale; conversions to RGB also the gamut).
struct XieColorConversionParameters {
    double matrix[9];
    double whitePoint[3];
    const XieTechnique* whiteAdjust;
    std::uint16_t whiteAdjustNumber;
    std::uint16_t whiteAdjustUnits;
    const XieTechnique* gamut;
    std::uint16_t gamutNumber;
    std::uint16_t gamutUnits;
    std::uint32_t levels[3];
    double luma[3];
    double bias[3];
    double scale;
    std::uint32_t scaleBits;  // as sent, for the FloValue of a scale too small
};

struct XieConvolveConstantParameters {
    float constants[3];
};

// Pointers into the element's copy, null for a table of length 0.
struct XieJpegEncodeParameters {
    const std::uint8_t* tables[3];
    std::uint16_t lengths[3];
};

struct XieGeometryGaussianParameters {
    double sigma;
    double normalize;
    std::uint32_t radius;
    std::uint8_t simple;
};

struct XieNearestNeighborParameters {
    std::uint32_t modify;
};

struct XieHistogramGaussianParameters {
    double mean;
    double sigma;
};

struct XieHistogramHyperbolicParameters {
    double constant;
    std::uint8_t shape;
};

// The parsed parameters of ExportClientPhoto and ExportPhotomap.
struct XieExportEncodeParameters {
    std::uint32_t size;
    void* photomap;  // ExportPhotomap's record, once prepared
    std::uint8_t encodeBlockOwned;
    std::uint8_t passThrough;
    std::uint16_t encodeNumber;
    std::uint16_t encodeLength;  // bytes
    const std::uint8_t* encodeParameters;
    std::uint16_t decodeNumber;
    std::uint16_t decodeLength;  // bytes
    std::uint8_t* decodeParameters;  // owned while not handed to a photomap
    void* secondBlock;
};

struct ColormapRecord;
struct VisualRecord;
struct XieColorList;

// The parsed parameters of ConvertToIndex, filled when it is prepared.
struct XieConvertToIndexParameters {
    std::uint32_t size;
    XieColorList* colorList;
    ColormapRecord* colormap;
    std::int32_t visualClass;
    VisualRecord* visual;
    std::uint32_t entries;
    std::uint32_t masks[3];
    std::uint32_t shifts[3];
    std::uint8_t oneBand;
    std::uint8_t dynamic;  // an odd visual class
};

// The parsed parameters of ConvertFromIndex, filled when it is prepared.
struct XieConvertFromIndexParameters {
    std::uint32_t size;
    ColormapRecord* colormap;
    std::int32_t visualClass;
    VisualRecord* visual;
    std::uint32_t entries;
    std::uint32_t masks[3];
    std::uint32_t shifts[3];
    std::uint32_t precisionShift;  // 16 minus the precision
};
