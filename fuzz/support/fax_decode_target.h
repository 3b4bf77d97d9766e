#pragma once

// A coded stream through the fax or PackBits decoder of a technique, handed in strips whose
// sizes the header chooses. Header bytes: technique (modulo 5, when the target leaves it
// open), width (2 bytes, 1 to 4096), height (1 to 64), flags (bit 0 polarity, bit 1 encoded
// order 1: every byte reversed, as the decode activation does), split seed. Every call must
// finish lines, use up its strip or stop with a status: a call that does none of these would
// make the element spin.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "xie/codecs/bit_reverse.h"
#include "xie/codecs/fax_coder.h"

// technique < 0: the first header byte chooses it.
inline int FuzzFaxDecode(const std::uint8_t* data, std::size_t size, int technique)
{
    if (size < 6)
        return 0;
    static const int techniques[] = {FaxTechniqueG31D, FaxTechniqueG32D, FaxTechniqueG42D, FaxTechniqueTiff2,
                                     FaxTechniquePackBits};
    if (technique < 0)
        technique = techniques[data[0] % 5];
    const int width = 1 + (data[1] | data[2] << 8) % 4096;
    const int height = 1 + data[3] % 64;
    const int polarity = data[4] & 1;
    const bool reversed = (data[4] & 2) != 0;
    unsigned seed = data[5] * 2654435761u + 1;
    std::vector<std::uint8_t> stream(data + 6, data + size);
    if (reversed)
        XieReverseBits(stream.data(), stream.size());

    FaxDecodeState state{};
    if (!FaxBeginDecoder(&state, technique, width, height, polarity))
        return 0;
    const std::size_t stride = static_cast<std::size_t>(width + 7) / 8;
    std::vector<std::uint8_t> image(stride * static_cast<std::size_t>(height));
    std::vector<std::uint8_t*> lines;
    for (int y = 0; y < height; ++y)
        lines.push_back(image.data() + stride * static_cast<std::size_t>(y));
    std::size_t position = 0;
    int done = 0;
    bool handIn = true;
    while (done < height) {
        if (handIn) {
            seed = seed * 1103515245u + 12345u;
            const std::size_t strip = 1 + (seed >> 16) % 64;
            const std::size_t taken = strip < stream.size() - position ? strip : stream.size() - position;
            state.input = stream.data() + position;
            state.inputLength = static_cast<std::int32_t>(taken);
            position += taken;
            state.inputFinal = position == stream.size() ? 1 : 0;
            state.inputState = FaxInputNew;
        }
        state.lines = lines.data() + done;
        state.linesGiven = height - done;
        const int completed = state.decoder(&state);
        if (completed < 0 || state.status != 0)
            break;
        done += completed;
        handIn = state.usedUp != 0;
        if (handIn && position == stream.size())
            break;
        if (completed == 0 && !handIn && done < height)
            __builtin_trap();
    }
    if (state.linesDecoded > height)
        __builtin_trap();
    FaxEndDecoder(&state);
    return 0;
}
