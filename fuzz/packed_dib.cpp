// A CF_DIB from another program through the checks: whatever they accept, every row they
// promise lies inside the block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "win32/gdi32/packed_dib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A block of exactly the input's size, so that a read past it is caught.
    const std::vector<std::uint8_t> block(data, data + size);
    win32::PackedDibLayout layout;
    if (!win32::CheckPackedDib(block.data(), block.size(), &layout))
        return 0;
    unsigned sum = 0;
    for (win32::LONG row = 0; row < layout.rows; ++row) {
        const std::uint8_t* bytes = block.data() + layout.bitsOffset + static_cast<std::size_t>(row) * layout.rowBytes;
        sum += bytes[0] + bytes[layout.rowBytes - 1];
    }
    if (layout.bitsOffset + static_cast<std::size_t>(layout.rows) * layout.rowBytes > block.size())
        std::abort();
    // Two bytes a row: also what keeps the reads from being optimised away.
    if (sum > 2u * 255u * 32767u)
        std::abort();
    return 0;
}
