// The JPEG compressor with parameters a client chooses: sampling factors, quantisation data
// and Huffman tables, on a small image, with an output buffer of a chosen size. Every stream
// it completes must decode again with the decompressor, to the frame it was given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "xie/codecs/jpeg_compress.h"
#include "xie/codecs/jpeg_decompress.h"

namespace {

// Layout: bands (bit 0: three), 3 horizontal and 3 vertical factors, width, height, buffer
// size, then 2-byte lengths of the quantisation, AC and DC data and the data itself.
struct Reader {
    // The cursor only moves forward, so the order of the calls below fixes which input byte feeds
    // which parameter.
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    // Past the end every byte reads as 0 and the cursor stays put, so an input of any length gives
    // a full set of parameters; an empty one gives one band, factors of 0 and a 1 x 1 image.
    int Byte() { return at < size ? data[at++] : 0; }
    int Word() { return Byte() << 8 | Byte(); }
};

// Hands over the whole stream as one final strip and adds up the rows each call delivers. Only the
// frame's shape is checked, not its samples, which JPEG does not keep exactly.
void Decodes(const std::vector<std::uint8_t>& stream, int width, int height, int components)
{
    std::vector<std::uint8_t> input(JpegInputSpare + JpegInputBufferSize);
    JpegDecompressMethods methods{};
    JpegDecompressor decompressor{};
    JpegBindDecompressor(&decompressor, &methods, input.data());
    JpegDecodeIo io{};
    io.decompressor = &decompressor;
    io.upsample = 1;
    io.inputStart = stream.data();
    io.inputCursor = stream.data();
    io.inputLength = static_cast<std::int32_t>(stream.size());
    io.inputFinal = 1;
    int rows = 0;
    for (int calls = 0; calls < 100000 && io.status != JpegDecodeDone; ++calls) {
        const int ready = JpegDecodeStrip(&io);
        // All the data is already there, so a request for more means the stream stops short, as
        // bad as an error.
        if (ready < 0 || io.needInput)
            __builtin_trap();  // a stream of ours that does not decode
        rows += ready;
    }
    // Running out of calls also ends here, since the status is then not done. The rows delivered
    // stand for the height.
    if (io.status != JpegDecodeDone || rows != height || decompressor.imageWidth != width ||
        decompressor.componentCount != components)
        __builtin_trap();
    JpegReleaseDecompressor(&decompressor);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader reader{data, size};
    const int bands = reader.Byte() & 1 ? 3 : 1;
    // Each factor is 0 to 5, so it also takes values outside the 1 to 4 that JPEG allows, which
    // the compressor may refuse.
    std::int16_t horizontal[3];
    std::int16_t vertical[3];
    for (std::int16_t& factor : horizontal)
        factor = static_cast<std::int16_t>(reader.Byte() % 6);
    for (std::int16_t& factor : vertical)
        factor = static_cast<std::int16_t>(reader.Byte() % 6);
    const int width = 1 + reader.Byte() % 64;
    const int height = 1 + reader.Byte() % 64;
    // From 200 to 16520 bytes, so that larger streams have to leave the compressor in several
    // pieces.
    const int bufferSize = 200 + reader.Byte() * 64;
    std::vector<std::uint8_t> tables[3];
    // All three lengths, 0 to 1023 each, are read before any table data; a braced list is
    // evaluated left to right.
    const int lengths[3] = {reader.Word() % 1024, reader.Word() % 1024, reader.Word() % 1024};
    for (int index = 0; index < 3; ++index)
        for (int k = 0; k < lengths[index]; ++k)
            tables[index].push_back(static_cast<std::uint8_t>(reader.Byte()));

    std::vector<std::vector<std::uint8_t>> planes(static_cast<std::size_t>(bands));
    std::vector<std::vector<std::uint8_t*>> rows(static_cast<std::size_t>(bands));
    for (int band = 0; band < bands; ++band) {
        planes[band].resize(std::size_t(width) * height);
        // The samples come from a formula, leaving the input bytes to the parameters. Sample 10 of
        // band 1 is 370 + 91 + 12 = 473, kept as 217.
        for (std::size_t k = 0; k < planes[band].size(); ++k)
            planes[band][k] = static_cast<std::uint8_t>(k * 37 + band * 91 + (k * k >> 3));
        // These pointers stay good because the plane has its final size before they are taken.
        for (int row = 0; row < height; ++row)
            rows[band].push_back(planes[band].data() + std::size_t(row) * width);
    }

    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bufferSize));
    JpegCompressMethods methods{};
    JpegCompressor compressor{};
    JpegBindCompressor(&compressor, &methods, buffer.data(), bufferSize);
    JpegEncodeIo io{};
    io.compressor = &compressor;
    io.components = bands;
    io.width = width;
    io.height = height;
    io.quantizationData = tables[0].data();
    io.quantizationLength = lengths[0];
    io.acData = tables[1].data();
    io.acLength = lengths[1];
    io.dcData = tables[2].data();
    io.dcLength = lengths[2];
    for (int band = 0; band < 3; ++band) {
        io.horizontalFactors[band] = horizontal[band];
        io.verticalFactors[band] = vertical[band];
    }
    std::vector<std::uint8_t> stream;
    bool failed = false;
    for (int calls = 0; calls < 1000000 && io.status != JpegIoDone; ++calls) {
        // When the driver would take more rows but all have been consumed, the status is moved on
        // to finishing here.
        const bool rowState = io.status == JpegIoNextRow || io.status == JpegIoRows1 || io.status == JpegIoRows3;
        if (rowState && io.nextRow >= height)
            io.status = JpegIoFinish;
        io.rowsAvailable = 0;
        // Offers at most 5 rows from nextRow on: with height 12 and nextRow 10, 2 rows. This loop
        // never changes nextRow; the driver has to advance it.
        if (io.status != JpegIoFinish && io.nextRow < height) {
            for (int band = 0; band < bands; ++band)
                io.rows[band] = rows[band].data() + io.nextRow;
            io.rowsAvailable = height - io.nextRow < 5 ? height - io.nextRow : 5;
        }
        if (JpegEncodeStrip(&io) < 0) {
            failed = true;
            break;
        }
        // The pending bytes are copied out before the next call, which reuses the same buffer from
        // its start.
        stream.insert(stream.end(), buffer.begin(), buffer.begin() + io.pending);
        compressor.outputLength = 0;
    }
    JpegReleaseCompressor(&compressor);
    // A refusal is a fair answer to odd parameters; only a stream that was completed has to
    // decode.
    if (!failed) {
        if (io.status != JpegIoDone)
            __builtin_trap();  // the driver neither finished nor refused
        Decodes(stream, width, height, bands);
    }
    return 0;
}
