#pragma once

// Drives the fax and PackBits coders the way the coder glue does, over output buffers and
// input strips of a chosen size, on bitmaps held as most-significant-bit-first lines.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "xie/codecs/fax_coder.h"

struct FaxBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;  // (width + 7) / 8 bytes a line

    FaxBitmap() = default;
    FaxBitmap(int w, int h) : width(w), height(h), bytes(static_cast<std::size_t>(Stride() * h)) {}
    int Stride() const { return (width + 7) / 8; }
    std::uint8_t* Line(int y) { return bytes.data() + static_cast<std::size_t>(y) * Stride(); }
    const std::uint8_t* Line(int y) const { return bytes.data() + static_cast<std::size_t>(y) * Stride(); }
    void Set(int x, int y) { Line(y)[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8)); }
    bool Get(int x, int y) const { return (Line(y)[x / 8] & (0x80 >> (x % 8))) != 0; }
};

// The bytes of a string of '0' and '1' (spaces ignored), the last byte padded with zeros.
inline std::vector<std::uint8_t> FaxBits(const std::string& bits)
{
    std::vector<std::uint8_t> bytes;
    int count = 0;
    for (const char bit : bits) {
        if (bit != '0' && bit != '1')
            continue;
        if (count % 8 == 0)
            bytes.push_back(0);
        if (bit == '1')
            bytes.back() |= static_cast<std::uint8_t>(0x80 >> (count % 8));
        ++count;
    }
    return bytes;
}

// Encodes the bitmap with buffers of bufferSize bytes and at most linesPerCall lines a call;
// the pending bits at the end go out as the glue's last byte.
inline std::vector<std::uint8_t> FaxEncodeBitmap(FaxEncodeParameters parameters, const FaxBitmap& image,
                                                 std::size_t bufferSize = 1 << 20, int linesPerCall = 1 << 30)
{
    parameters.width = image.width;
    FaxEncodeIo io{};
    FaxEncodeFunction encoder = nullptr;
    std::vector<std::uint8_t> out;
    if (!FaxBeginEncoder(&io, parameters, &encoder)) {
        ADD_FAILURE() << "encoder refused";
        return out;
    }
    std::vector<const std::uint8_t*> pointers;
    for (int y = 0; y < image.height; ++y)
        pointers.push_back(image.Line(y));
    std::vector<std::uint8_t> buffer(bufferSize);
    io.buffer = buffer.data();
    io.bufferSize = static_cast<std::int32_t>(bufferSize);
    io.bufferState = FaxBufferNew;
    int done = 0;
    // After the last line, a full buffer still holds back whole bytes: the encoder is called
    // again with a new buffer and no lines until it stops with room to spare.
    for (int calls = 0; done < image.height || io.full; ++calls) {
        if (calls > 100000000) {
            ADD_FAILURE() << "the encoder does not advance";
            break;
        }
        const int given = image.height - done < linesPerCall ? image.height - done : linesPerCall;
        io.linePointers = pointers.data() + done;
        io.linesGiven = given;
        const int result = encoder(&io);
        if (result < 0 || io.status != 0) {
            ADD_FAILURE() << "encoder result " << result << " status " << io.status;
            break;
        }
        done += result;
        if (io.full) {
            EXPECT_EQ(io.bufferState, FaxBufferFull);
            out.insert(out.end(), buffer.begin(), buffer.end());
            io.bufferState = FaxBufferNew;
        }
    }
    if (io.started && !io.full)
        out.insert(out.end(), io.buffer, io.cursor);
    std::uint8_t last = 0;
    if (FaxPendingByte(&io, &last))
        out.push_back(last);
    FaxEndEncoder(&io, parameters.technique);
    return out;
}

struct FaxDecodeResult {
    FaxBitmap image;
    int lines = 0;
    std::int32_t status = 0;
    bool failed = false;  // the decoder answered -1
};

// Decodes with a decoder over strips of stripSize bytes, asking for every line in one call
// after another until the decoder stops short.
inline FaxDecodeResult FaxDecodeStream(FaxDecodeFunction decoder, FaxDecodeState& state,
                                       const std::vector<std::uint8_t>& stream, std::size_t stripSize)
{
    FaxDecodeResult result;
    result.image = FaxBitmap(state.width, state.height);
    std::vector<std::uint8_t*> pointers;
    for (int y = 0; y < state.height; ++y)
        pointers.push_back(result.image.Line(y));
    std::size_t position = 0;
    auto handIn = [&] {
        const std::size_t taken = stream.size() - position < stripSize ? stream.size() - position : stripSize;
        state.input = stream.data() + position;
        state.inputLength = static_cast<std::int32_t>(taken);
        position += taken;
        state.inputFinal = position == stream.size() ? 1 : 0;
        state.inputState = FaxInputNew;
    };
    handIn();
    for (int calls = 0; result.lines < state.height; ++calls) {
        if (calls > 100000000) {
            ADD_FAILURE() << "the decoder does not advance";
            break;
        }
        state.lines = pointers.data() + result.lines;
        state.linesGiven = state.height - result.lines;
        const int lines = decoder(&state);
        if (lines < 0) {
            result.failed = true;
            break;
        }
        result.lines += lines;
        if (state.status != 0)
            break;
        if (state.usedUp) {
            if (position == stream.size())
                break;
            handIn();
        }
    }
    // The decoder counts its lines in the state too, also those of a call that answered -1.
    if (!result.failed) {
        EXPECT_EQ(state.linesDecoded, result.lines);
    }
    result.lines = state.linesDecoded;
    result.status = state.status;
    return result;
}
