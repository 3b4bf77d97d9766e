// A JPEG stream through the decompressor's strip driver, handed in strips whose sizes the
// first two bytes choose; the third byte's low bit asks for upsampling. Frames larger than
// 256 x 256 are given up once their header is read, as the glue refuses frames of another
// size than its element's.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "xie/codecs/jpeg_decompress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const unsigned seed = data[0] | data[1] << 8;
    const bool upsample = (data[2] & 1) != 0;
    const std::uint8_t* stream = data + 3;
    const std::size_t length = size - 3;

    std::vector<std::uint8_t> input(JpegInputSpare + JpegInputBufferSize);
    JpegDecompressMethods methods{};
    JpegDecompressor decompressor{};
    JpegBindDecompressor(&decompressor, &methods, input.data());
    JpegDecodeIo io{};
    io.decompressor = &decompressor;
    io.upsample = upsample ? 1 : 0;
    io.needInput = 1;
    std::size_t position = 0;
    unsigned state = seed * 2654435761u + 1;
    // Every call either consumes a strip or delivers rows, so the calls are bounded by the
    // strips and the rows of a 256 x 256 frame.
    for (int calls = 0; calls < 1000000; ++calls) {
        if (io.needInput) {
            state = state * 1103515245u + 12345u;
            const std::size_t strip = 1 + (state >> 16) % (seed % 4096 + 1);
            const std::size_t taken = strip < length - position ? strip : length - position;
            io.inputStart = stream + position;
            io.inputCursor = io.inputStart;
            io.inputLength = static_cast<std::int32_t>(taken);
            position += taken;
            io.inputFinal = position == length ? 1 : 0;
            io.needInput = 0;
        }
        const int ready = JpegDecodeStrip(&io);
        if (ready < 0 || io.status == JpegDecodeDone)
            break;
        if (decompressor.imageWidth > 256 || decompressor.imageHeight > 256)
            break;
        if (ready == 0 && !io.needInput)
            __builtin_trap();  // neither rows nor a request for input: the glue would spin
    }
    JpegReleaseDecompressor(&decompressor);
    return 0;
}
