#pragma once

// The steps every encoder of fax_coder.h shares: the entry checks of a call, the bit writer
// and the reading of a line's pixels a word at a time.

#include <cstdint>
#include <cstring>

#include "xie/codecs/fax_coder.h"

// The checks at the start of a call: a first call takes the buffer handed in, a call after a
// full buffer the new one. False when the call must end at once with *result (the status set).
inline bool FaxEnterEncoder(FaxEncodeIo* io, int noNewBufferResult, int* result)
{
    if (!io->started) {
        if (io->bufferState != FaxBufferNew) {
            io->status = FaxEncodeNotStarted;
            *result = -1;
            return false;
        }
        io->cursor = io->buffer;
        io->end = io->buffer + io->bufferSize;
        io->pendingBits = 0;
        io->accumulator = 0;
        io->started = 1;
        io->bufferState = FaxBufferInUse;
        io->full = 0;
    }
    if (io->full) {
        if (io->bufferState != FaxBufferNew) {
            io->status = FaxEncodeNoBuffer;
            *result = noNewBufferResult;
            return false;
        }
        io->cursor = io->buffer;
        io->end = io->buffer + io->bufferSize;
        io->bufferState = FaxBufferInUse;
        io->full = 0;
    }
    return true;
}

// Stores the accumulator's whole bytes. False when the buffer ran out first: the record is
// marked full and the bits stay pending for the next buffer.
inline bool FaxDrain(FaxEncodeIo* io)
{
    while (io->pendingBits >= 8) {
        if (io->cursor == io->end) {
            io->bufferState = FaxBufferFull;
            io->full = 1;
            return false;
        }
        *io->cursor++ = static_cast<std::uint8_t>(io->accumulator >> 24);
        io->accumulator <<= 8;
        io->pendingBits -= 8;
    }
    return true;
}

// A left-aligned code of up to 16 bits after the pending ones (fewer than 8 between codes,
// so even two codes fit the accumulator).
inline void FaxPutBits(FaxEncodeIo* io, std::uint16_t code, int length)
{
    io->accumulator |= (static_cast<std::uint32_t>(code) << 16) >> io->pendingBits;
    io->pendingBits += length;
}

// Big-endian word `word` of a line of `bytes` bytes; bytes past the line read as 0.
inline std::uint32_t FaxLoadWord(const std::uint8_t* line, int bytes, int word)
{
    const int at = word * 4;
    if (at + 4 <= bytes) {
        std::uint32_t value;
        std::memcpy(&value, line + at, 4);
        return __builtin_bswap32(value);
    }
    std::uint32_t value = 0;
    for (int index = 0; index < 4; ++index)
        value = value << 8 | (at + index < bytes ? line[at + index] : 0u);
    return value;
}

// PackBits' part of FaxBeginEncoder and FaxEndEncoder (io->width already rounded up to 8).
bool PackBitsBeginEncoder(FaxEncodeIo* io, FaxEncodeFunction* encoder);
void PackBitsEndEncoder(FaxEncodeIo* io);
