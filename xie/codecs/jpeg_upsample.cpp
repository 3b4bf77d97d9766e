// Upsampling of a component to full size: the triangle filters for half width and for half
// width and height, replication for the other factors that divide the maximum ones.

#include <cstring>

#include "xie/codecs/jpeg_decompress_methods.h"

namespace {

void FullSize(JpegDecompressor* decompressor, int component, const std::uint8_t*, const std::uint8_t* row,
              const std::uint8_t*, std::uint8_t* const* outputs)
{
    std::memcpy(outputs[0], row, static_cast<std::size_t>(decompressor->components[component].width));
}

// Each sample becomes two, weighted 3 : 1 with its neighbour on their side; the edges repeat.
void HalfWidth(JpegDecompressor* decompressor, int component, const std::uint8_t*, const std::uint8_t* in,
               const std::uint8_t*, std::uint8_t* const* outputs)
{
    const int width = decompressor->components[component].width;
    std::uint8_t* out = outputs[0];
    out[0] = in[0];
    for (int k = 0; k + 1 < width; ++k) {
        out[2 * k + 1] = static_cast<std::uint8_t>((3 * in[k] + in[k + 1] + 2) >> 2);
        out[2 * k + 2] = static_cast<std::uint8_t>((in[k] + 3 * in[k + 1] + 2) >> 2);
    }
    out[2 * width - 1] = in[width - 1];
}

// Each sample becomes a 2 x 2 square: the column sums weigh this row 3 : 1 against the row
// above (for the upper output row) or below (for the lower one), then across as for half width.
void HalfWidthHalfHeight(JpegDecompressor* decompressor, int component, const std::uint8_t* above,
                         const std::uint8_t* in, const std::uint8_t* below, std::uint8_t* const* outputs)
{
    const int width = decompressor->components[component].width;
    for (int half = 0; half < 2; ++half) {
        const std::uint8_t* other = half == 0 ? above : below;
        std::uint8_t* out = outputs[half];
        int current = 3 * in[0] + other[0];
        out[0] = static_cast<std::uint8_t>((4 * current + 8) >> 4);
        for (int k = 0; k + 1 < width; ++k) {
            const int next = 3 * in[k + 1] + other[k + 1];
            out[2 * k + 1] = static_cast<std::uint8_t>((3 * current + next + 8) >> 4);
            out[2 * k + 2] = static_cast<std::uint8_t>((current + 3 * next + 8) >> 4);
            current = next;
        }
        out[2 * width - 1] = static_cast<std::uint8_t>((4 * current + 8) >> 4);
    }
}

void Replicate(JpegDecompressor* decompressor, int component, const std::uint8_t*, const std::uint8_t* in,
               const std::uint8_t*, std::uint8_t* const* outputs)
{
    const JpegComponent& source = decompressor->components[component];
    const int across = decompressor->maxHorizontalFactor / source.horizontalFactor;
    const int down = decompressor->maxVerticalFactor / source.verticalFactor;
    for (int x = 0; x < source.width; ++x)
        std::memset(outputs[0] + x * across, in[x], static_cast<std::size_t>(across));
    for (int row = 1; row < down; ++row)
        std::memcpy(outputs[row], outputs[0], static_cast<std::size_t>(source.width * across));
}

void Nothing(JpegDecompressor*)
{
}

}  // namespace

bool JpegSelectUpsampling(JpegDecompressor* decompressor)
{
    JpegDecompressMethods* methods = decompressor->methods;
    methods->upsampleStart = Nothing;
    const int maxH = decompressor->maxHorizontalFactor;
    const int maxV = decompressor->maxVerticalFactor;
    for (int index = 0; index < decompressor->componentCount; ++index) {
        const int h = decompressor->components[index].horizontalFactor;
        const int v = decompressor->components[index].verticalFactor;
        if (h == maxH && v == maxV)
            methods->upsample[index] = FullSize;
        else if (2 * h == maxH && v == maxV)
            methods->upsample[index] = HalfWidth;
        else if (2 * h == maxH && 2 * v == maxV)
            methods->upsample[index] = HalfWidthHalfHeight;
        else if (maxH % h == 0 && maxV % v == 0)
            methods->upsample[index] = Replicate;
        else
            return false;
    }
    return true;
}
