#pragma once

// Drives the JPEG compressor's strip driver as the coder glue does: rows in strips, the
// output buffer copied out whenever bytes are pending, the finish asked for once every row is
// fed. The stops it sees are counted, so that tests can show which suspensions they reached.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "xie/codecs/jpeg_compress.h"

namespace jpegtest {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::vector<std::uint8_t>> bands;  // width * height samples each
};

struct EncodeParameters {
    std::array<std::int16_t, 3> horizontal{1, 1, 1};
    std::array<std::int16_t, 3> vertical{1, 1, 1};
    std::vector<std::uint8_t> quantization;
    std::vector<std::uint8_t> ac;
    std::vector<std::uint8_t> dc;
    int bufferSize = JpegOutputBufferSize;
    int rowsPerStrip = 16;
    // When set, the first call of the headers or of the finish finds only this much room, so
    // that a test can stop the compressor at any byte of them.
    int headerSpace = 0;
    int finishSpace = 0;
};

struct Stops {
    int header = 0;  // inside a marker of the headers
    int rows = 0;  // inside an MCU row, during the row calls
    int lastRows = 0;  // inside the last MCU row, during the finish
    int flush = 0;  // inside the entropy coder's last bits
    int trailer = 0;  // inside EOI
};

class StreamEncoder {
public:
    StreamEncoder(const Image& image, const EncodeParameters& parameters, JpegCompressMethods* methods = nullptr)
        : image_(image),
          parameters_(parameters),
          buffer_(static_cast<std::size_t>(parameters.bufferSize)),
          methods_(methods ? methods : &ownMethods_)
    {
        for (const auto& band : image.bands) {
            auto& pointers = rowPointers_.emplace_back();
            for (int row = 0; row < image.height; ++row)
                pointers.push_back(const_cast<std::uint8_t*>(band.data()) + std::size_t(row) * image.width);
        }
        JpegBindCompressor(&compressor_, methods_, buffer_.data(), parameters.bufferSize);
        io_.compressor = &compressor_;
        io_.components = static_cast<int>(image.bands.size());
        io_.width = image.width;
        io_.height = image.height;
        io_.outputChunk = 8192;
        io_.quantizationLength = static_cast<int>(parameters_.quantization.size());
        io_.quantizationData = parameters_.quantization.data();
        io_.acLength = static_cast<int>(parameters_.ac.size());
        io_.acData = parameters_.ac.data();
        io_.dcLength = static_cast<int>(parameters_.dc.size());
        io_.dcData = parameters_.dc.data();
        for (int band = 0; band < 3; ++band) {
            io_.horizontalFactors[band] = parameters.horizontal[band];
            io_.verticalFactors[band] = parameters.vertical[band];
        }
    }
    ~StreamEncoder() { JpegReleaseCompressor(&compressor_); }
    StreamEncoder(const StreamEncoder&) = delete;
    StreamEncoder& operator=(const StreamEncoder&) = delete;

    bool Done() const { return io_.status == JpegIoDone; }
    bool Failed() const { return failed_; }
    int Error() const { return io_.error; }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    const Stops& StopsSeen() const { return stops_; }
    JpegCompressor& Compressor() { return compressor_; }

    // One call of the strip driver; false once the stream is done or failed.
    bool Step()
    {
        if (Done() || failed_)
            return false;
        const bool rowState = io_.status == JpegIoNextRow || io_.status == JpegIoRows1 || io_.status == JpegIoRows3;
        if (rowState && io_.nextRow >= image_.height)
            io_.status = JpegIoFinish;
        io_.rowsAvailable = 0;
        if (io_.status != JpegIoFinish && io_.nextRow < image_.height) {
            for (std::size_t band = 0; band < rowPointers_.size(); ++band)
                io_.rows[band] = rowPointers_[band].data() + io_.nextRow;
            io_.rowsAvailable = std::min(parameters_.rowsPerStrip, image_.height - io_.nextRow);
        }
        const std::int32_t statusBefore = io_.status;
        int space = parameters_.bufferSize;
        if (statusBefore == JpegIoStart && parameters_.headerSpace > 0)
            space = parameters_.headerSpace;
        if (statusBefore == JpegIoFinish && parameters_.finishSpace > 0 && !finishStarted_)
            space = parameters_.finishSpace;
        finishStarted_ |= statusBefore == JpegIoFinish;
        compressor_.outputSize = space;
        const int taken = JpegEncodeStrip(&io_);
        if (taken < 0) {
            failed_ = true;
            return false;
        }
        if (io_.pending > 0) {
            CountStop(statusBefore);
            bytes_.insert(bytes_.end(), buffer_.begin(), buffer_.begin() + io_.pending);
            compressor_.outputLength = 0;
        }
        if (++calls_ > 10000000)
            failed_ = true;
        return !Done() && !failed_;
    }

private:
    void CountStop(std::int32_t statusBefore)
    {
        if (io_.status == JpegIoHeader)
            ++stops_.header;
        else if (compressor_.state == JpegSuspendedInTrailer)
            ++stops_.trailer;
        else if (compressor_.state == JpegSuspendedInRows && compressor_.pendingStep == JpegStepFinishFlush)
            ++stops_.flush;
        else if (compressor_.state == JpegSuspendedInRows && statusBefore == JpegIoFinish)
            ++stops_.lastRows;
        else if (compressor_.state == JpegSuspendedInRows)
            ++stops_.rows;
    }

    const Image& image_;
    EncodeParameters parameters_;
    std::vector<std::uint8_t> buffer_;
    JpegCompressMethods ownMethods_{};
    JpegCompressMethods* methods_;
    JpegCompressor compressor_{};
    JpegEncodeIo io_{};
    std::vector<std::vector<std::uint8_t*>> rowPointers_;
    std::vector<std::uint8_t> bytes_;
    Stops stops_;
    bool failed_ = false;
    bool finishStarted_ = false;
    long calls_ = 0;
};

struct EncodeResult {
    bool ok = false;
    int error = 0;
    std::vector<std::uint8_t> bytes;
    Stops stops;
};

inline EncodeResult Encode(const Image& image, const EncodeParameters& parameters = {})
{
    StreamEncoder encoder(image, parameters);
    while (encoder.Step()) {
    }
    return {encoder.Done(), encoder.Error(), encoder.Bytes(), encoder.StopsSeen()};
}

// Synthetic images: smooth gradients, a texture of crossing waves, and noise.
enum class Pattern { Flat, Smooth, Texture, Noise };

inline Image MakeImage(int width, int height, int bands, Pattern pattern, unsigned seed = 1)
{
    Image image{width, height, {}};
    std::mt19937 random(seed);
    for (int band = 0; band < bands; ++band) {
        auto& samples = image.bands.emplace_back(std::size_t(width) * height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                int value = 128;
                switch (pattern) {
                case Pattern::Flat:
                    value = 100 + 40 * band;
                    break;
                case Pattern::Smooth:
                    value = (x * 255 / std::max(1, width - 1) + y * 128 / std::max(1, height - 1) + 60 * band) / 2;
                    break;
                case Pattern::Texture:
                    value = 128 + static_cast<int>(60 * __builtin_sin(x * 0.35 + band) * __builtin_cos(y * 0.22) +
                                                   30 * __builtin_sin((x + y) * 0.09));
                    break;
                case Pattern::Noise:
                    value = static_cast<int>(random() & 0xff);
                    break;
                }
                samples[std::size_t(y) * width + x] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
            }
        }
    }
    return image;
}

// Client tables of the longest codes: quantisation 1, and Huffman tables whose codes for every
// baseline symbol are 16 bits, behind short codes for symbols no block uses; the AC codes
// start at 0xFF00, so that many of the bytes they give are stuffed.
inline void UseLongestCodes(EncodeParameters& parameters)
{
    auto table = [](const std::vector<std::uint8_t>& symbols, const std::vector<std::uint8_t>& spares) {
        std::vector<std::uint8_t> bytes(16, 0);
        for (std::size_t length = 1; length <= spares.size(); ++length)
            bytes[length - 1] = 1;
        bytes[15] = static_cast<std::uint8_t>(symbols.size());
        bytes.insert(bytes.end(), spares.begin(), spares.end());
        bytes.insert(bytes.end(), symbols.begin(), symbols.end());
        return bytes;
    };
    std::vector<std::uint8_t> acSymbols, dcSymbols;
    for (int run = 0; run < 16; ++run)
        for (int size = 0; size <= 10; ++size)
            if (size != 0 || run == 0 || run == 15)
                acSymbols.push_back(static_cast<std::uint8_t>(run * 16 + size));
    for (int size = 0; size <= 11; ++size)
        dcSymbols.push_back(static_cast<std::uint8_t>(size));
    // DC symbols stay below 16, so only four spare ones: the 16-bit codes start at 0xF000.
    const auto ac = table(acSymbols, {0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x1b, 0x1c, 0x1d});
    const auto dc = table(dcSymbols, {12, 13, 14, 15});
    parameters.quantization.assign(128, 1);
    parameters.ac = ac;
    parameters.ac.insert(parameters.ac.end(), ac.begin(), ac.end());
    parameters.dc = dc;
    parameters.dc.insert(parameters.dc.end(), dc.begin(), dc.end());
}

// The segments of a stream up to the scan data: marker code and the bytes after the length.
struct Segment {
    int marker;
    std::vector<std::uint8_t> body;
};

inline std::vector<Segment> HeaderSegments(const std::vector<std::uint8_t>& stream, std::size_t* scanStart = nullptr)
{
    std::vector<Segment> segments;
    std::size_t at = 0;
    while (at + 1 < stream.size() && stream[at] == 0xff) {
        const int marker = stream[at + 1];
        at += 2;
        if (marker == 0xd8 || marker == 0xd9) {
            segments.push_back({marker, {}});
            continue;
        }
        if (at + 2 > stream.size())
            break;
        const std::size_t length = std::size_t(stream[at]) << 8 | stream[at + 1];
        if (length < 2 || at + length > stream.size())
            break;
        segments.push_back({marker, {stream.begin() + at + 2, stream.begin() + at + length}});
        at += length;
        if (marker == 0xda)
            break;
    }
    if (scanStart)
        *scanStart = at;
    return segments;
}

}  // namespace jpegtest
