#pragma once

// Drives the JPEG decompressor's strip driver as the coder glue does: the stream handed in
// strips of a chosen size, the rows ready copied out of the output rows after every call.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "xie/codecs/jpeg_decompress.h"

namespace jpegtest {

struct DecodeResult {
    bool ok = false;
    int error = 0;
    int width = 0;
    int height = 0;
    int callsBeforeFirstRows = 0;
    // One plane per component: full size when upsampling, else at the component's own size.
    std::vector<int> planeWidth;
    std::vector<int> planeHeight;
    std::vector<std::vector<std::uint8_t>> planes;
};

class StreamDecoder {
public:
    explicit StreamDecoder(bool upsample) : input_(JpegInputSpare + JpegInputBufferSize)
    {
        JpegBindDecompressor(&decompressor_, &methods_, input_.data());
        io_.decompressor = &decompressor_;
        io_.upsample = upsample ? 1 : 0;
        io_.needInput = 1;
    }
    ~StreamDecoder() { JpegReleaseDecompressor(&decompressor_); }
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    JpegDecompressor& Decompressor() { return decompressor_; }
    // Called whenever rows are ready, while the coefficients of the MCU row they came from are
    // still in the decompressor (without upsampling a step is one MCU row).
    void OnRows(std::function<void(const JpegDecompressor&)> callback) { onRows_ = std::move(callback); }

    DecodeResult Decode(const std::vector<std::uint8_t>& stream, std::size_t stripSize)
    {
        DecodeResult result;
        std::size_t position = 0;
        for (long calls = 0; calls < 100000000; ++calls) {
            if (io_.needInput) {
                const std::size_t length = std::min(stripSize, stream.size() - position);
                io_.inputStart = stream.data() + position;
                io_.inputCursor = io_.inputStart;
                io_.inputLength = static_cast<std::int32_t>(length);
                position += length;
                io_.inputFinal = position == stream.size();
                io_.needInput = 0;
                ++io_.stripsHandedIn;
            }
            const int ready = JpegDecodeStrip(&io_);
            if (ready < 0) {
                result.error = io_.error;
                return result;
            }
            if (ready > 0) {
                if (onRows_)
                    onRows_(decompressor_);
                Collect(result, ready);
            } else if (result.planes.empty())
                ++result.callsBeforeFirstRows;
            if (io_.status == JpegDecodeDone) {
                result.ok = true;
                return result;
            }
            if (ready == 0 && !io_.needInput) {
                result.error = -2;  // neither rows nor a request for input
                return result;
            }
        }
        return result;
    }

private:
    void Collect(DecodeResult& result, int ready)
    {
        const JpegDecompressor& d = decompressor_;
        if (result.planes.empty()) {
            result.width = d.imageWidth;
            result.height = d.imageHeight;
            for (int c = 0; c < d.componentCount; ++c) {
                const int width = io_.upsample ? d.imageWidth : d.components[c].width;
                const int height = io_.upsample ? d.imageHeight : d.components[c].height;
                result.planeWidth.push_back(width);
                result.planeHeight.push_back(height);
                result.planes.emplace_back();
                result.planes.back().reserve(std::size_t(width) * height);
            }
        }
        for (int c = 0; c < d.componentCount; ++c) {
            const int rows = io_.upsample ? ready : d.outputRowCount[c];
            for (int row = 0; row < rows; ++row)
                result.planes[c].insert(result.planes[c].end(), d.outputRows[c][row],
                                        d.outputRows[c][row] + result.planeWidth[c]);
        }
    }

    std::vector<std::uint8_t> input_;
    std::function<void(const JpegDecompressor&)> onRows_;
    JpegDecompressMethods methods_{};
    JpegDecompressor decompressor_{};
    JpegDecodeIo io_{};
};

inline DecodeResult Decode(const std::vector<std::uint8_t>& stream, std::size_t stripSize = 1 << 20,
                           bool upsample = true)
{
    StreamDecoder decoder(upsample);
    return decoder.Decode(stream, stripSize);
}

}  // namespace jpegtest
