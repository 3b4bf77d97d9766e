// The TIFF PackBits coder: each line's bytes, in memory order, as packets of a control byte
// and literal bytes or one byte to repeat. No packet crosses a line's end.

#include <cstring>

#include "xie/codecs/fax_coder.h"
#include "xie/codecs/fax_encode_steps.h"
#include "xie/engine/counted_memory.h"

namespace {

// Turns lines of bytes into PackBits packets and back, each direction as a state machine that can
// stop between two bytes and go on in a later call. PackBitsBeginEncoder must run before
// PackBitsEncode, since it makes the run tables that hold one split line. The encoder cuts a line
// into runs, gathers short runs into literal packets and gives longer ones repeat packets. The
// decoder reads a control byte, fills part of a line from it and counts the line once it is full.
// Both keep their next step in machineState and their part-done counts outside the call, so a full
// buffer or a used-up strip loses nothing.
enum : std::int32_t {
    EncodeLine = 1,  // split the next line into runs of equal bytes
    EncodePacket = 2,  // choose the next packet
    EncodeRepeatControl = 3,
    EncodeLiteralControl = 4,
    EncodeLiteralBytes = 5,
    EncodeRepeatValue = 7,
};

// DecodeLiteral and DecodeRepeat can outlast a strip: the control byte is already read, and its
// remaining count waits in the state.
enum : std::int32_t {
    DecodeLine = 0,
    DecodeControl = 1,
    DecodeLiteral = 2,
    DecodeRepeat = 3,
    DecodePacketDone = 4,
};

// When the buffer is full nothing is written and the given state is saved, so the next call works
// out the same byte again. Callers must therefore change their counters only after this returns
// true.
bool PutByte(FaxEncodeIo* io, std::int32_t state, int value)
{
    if (io->cursor == io->end) {
        io->machineState = state;
        io->bufferState = FaxBufferFull;
        io->full = 1;
        return false;
    }
    *io->cursor++ = static_cast<std::uint8_t>(value);
    return true;
}

// Both tables need room for as many entries as there are bytes, because a line with no equal
// neighbours gives one run per byte. The bytes 5 5 9 give values 5, 9 and lengths 2, 1; an empty
// line gives 0 runs.
int SplitRuns(const std::uint8_t* line, int bytes, std::uint8_t* values, std::uint32_t* lengths)
{
    int count = 0;
    for (int at = 0; at < bytes;) {
        int next = at + 1;
        while (next < bytes && line[next] == line[at])
            ++next;
        values[count] = line[at];
        lengths[count] = static_cast<std::uint32_t>(next - at);
        ++count;
        at = next;
    }
    return count;
}

}  // namespace

bool PackBitsBeginEncoder(FaxEncodeIo* io, FaxEncodeFunction* encoder)
{
    // Rounds up to whole bytes, which the encoder relies on when it divides by 8: a width of 10
    // becomes 16, so 2 bytes.
    io->width = (io->width + 7) & ~7;
    const std::int64_t bytes = io->width / 8 > 0 ? io->width / 8 : 1;
    auto* record = static_cast<PackBitsRecord*>(XieAllocateZeroed(sizeof(PackBitsRecord)));
    if (record == nullptr)
        return false;
    io->coder = record;
    record->values = static_cast<std::uint8_t*>(XieAllocate(bytes));
    record->lengths = static_cast<std::uint32_t*>(XieAllocate(bytes * 4));
    // Either table may be the one that failed, so both go through the release before the record
    // itself is given up.
    if (record->values == nullptr || record->lengths == nullptr) {
        PackBitsEndEncoder(io);
        io->coder = XieDeallocate(io->coder);
        return false;
    }
    io->machineState = EncodeLine;
    *encoder = PackBitsEncode;
    return true;
}

// Releases only the two tables and leaves the record in io->coder, which must not be null here.
void PackBitsEndEncoder(FaxEncodeIo* io)
{
    auto* record = static_cast<PackBitsRecord*>(io->coder);
    record->values = static_cast<std::uint8_t*>(XieDeallocate(record->values));
    record->lengths = static_cast<std::uint32_t*>(XieDeallocate(record->lengths));
}

int PackBitsEncode(FaxEncodeIo* io)
{
    if (io == nullptr)
        return -1;
    int completed = 0;
    if (!FaxEnterEncoder(io, -1, &completed))
        return completed;
    io->pendingBits = 0;
    auto* record = static_cast<PackBitsRecord*>(io->coder);
    if (record == nullptr) {
        io->status = FaxEncodeNoBuffer;
        return -1;
    }
    for (;;) {
        switch (io->machineState) {
        case EncodeLine:
            if (completed >= io->linesGiven)
                return completed;
            // The runs are kept in the record, so a call that resumes inside this line does not
            // split it again.
            record->runCount = SplitRuns(io->linePointers[completed], io->width / 8, record->values, record->lengths);
            record->runIndex = 0;
            io->machineState = EncodePacket;
            break;
        case EncodePacket: {
            // Also ends a line of no bytes, which counts as completed without output.
            if (record->runIndex >= record->runCount) {
                ++completed;
                io->machineState = EncodeLine;
                break;
            }
            int end = record->runIndex;
            std::int32_t group = 0;
            // Gathers neighbouring runs of 1 or 2 bytes, which a repeat packet would not shorten.
            // Lengths 1, 2, 1, 5 give a group of 4 literal bytes ending at run 3; the run of 5
            // then gives group 0 and is sent as a repeat.
            while (end < record->runCount && record->lengths[end] <= 2)
                group += static_cast<std::int32_t>(record->lengths[end++]);
            record->runLeft = static_cast<std::int32_t>(record->lengths[record->runIndex]);
            record->groupCount = group;
            record->groupEnd = end;
            io->machineState = group == 0 ? EncodeRepeatControl : EncodeLiteralControl;
            break;
        }
        case EncodeRepeatControl: {
            const std::int32_t copies = record->runLeft > 128 ? 128 : record->runLeft;
            // The control byte is 1 - copies modulo 256: 3 copies give 254 and 128 give 129. The
            // cap at 128 keeps it from reaching 128, which the decoder skips.
            if (!PutByte(io, EncodeRepeatControl, (1 - copies) & 0xFF))
                return completed;
            io->machineState = EncodeRepeatValue;
            break;
        }
        case EncodeRepeatValue:
            if (!PutByte(io, EncodeRepeatValue, record->values[record->runIndex]))
                return completed;
            // Takes off the same capped amount the control byte announced, so a run of 300 goes
            // out as 128, 128 and 44.
            record->runLeft -= record->runLeft > 128 ? 128 : record->runLeft;
            if (record->runLeft > 0) {
                io->machineState = EncodeRepeatControl;
            } else {
                ++record->runIndex;
                io->machineState = EncodePacket;
            }
            break;
        case EncodeLiteralControl:
            // A group of 200 goes out as control 127 with 128 bytes, then control 71 with 72.
            record->control = (record->groupCount > 128 ? 128 : record->groupCount) - 1;
            if (!PutByte(io, EncodeLiteralControl, record->control))
                return completed;
            record->packetBytes = 0;
            io->machineState = EncodeLiteralBytes;
            break;
        case EncodeLiteralBytes:
            while (record->packetBytes <= record->control) {
                if (!PutByte(io, EncodeLiteralBytes, record->values[record->runIndex]))
                    return completed;
                ++record->packetBytes;
                --record->groupCount;
                // Moves to the next run once this one is spent, but reads no length at groupEnd,
                // which may lie past the last run. If a packet ends inside a run of 2, runLeft
                // carries the second byte into the next packet.
                if (--record->runLeft == 0 && ++record->runIndex < record->groupEnd)
                    record->runLeft = static_cast<std::int32_t>(record->lengths[record->runIndex]);
            }
            io->machineState = record->groupCount > 0 ? EncodeLiteralControl : EncodePacket;
            break;
        default:
            io->status = FaxEncodeNoBuffer;
            return -1;
        }
    }
}

namespace {

// The next input byte; false when the strip is used up (the state then asks for the next one,
// or reports the end of the final strip).
bool NextByte(FaxDecodeState* state, int* byte)
{
    if (state->cursor == state->end) {
        if (state->inputFinal) {
            state->status = FaxDecodeEnded;
        } else {
            state->usedUp = 1;
            state->inputState = FaxInputUsedUp;
        }
        return false;
    }
    *byte = *state->cursor++;
    return true;
}

}  // namespace

int PackBitsDecode(FaxDecodeState* state)
{
    if (state == nullptr)
        return -1;
    if (!state->started) {
        if (state->inputState != FaxInputNew) {
            state->status = FaxDecodeNotStarted;
            return -1;
        }
        state->cursor = state->input;
        state->end = state->input + state->inputLength;
        state->started = 1;
        state->inputState = FaxInputInUse;
        state->usedUp = 0;
    }
    // Must come before the next test: clearing usedUp lets the machine run on, and the empty range
    // makes the next read report the end.
    if (state->usedUp && state->inputState == FaxInputEnded) {
        state->inputFinal = 1;
        state->cursor = state->end;
        state->usedUp = 0;
    }
    if (state->usedUp) {
        if (state->inputState != FaxInputNew) {
            state->status = FaxDecodeNoStrip;
            return 0;
        }
        state->cursor = state->input;
        state->end = state->input + state->inputLength;
        state->inputState = FaxInputInUse;
        state->usedUp = 0;
    }
    const std::int32_t lineBytes = (state->width + 7) / 8;
    // Starts at 0 in each call, so after a stop inside a line, lines[0] must be that same line;
    // bytesDone says where to go on.
    int completed = 0;
    for (;;) {
        switch (state->machineState) {
        case DecodeLine:
            if (completed >= state->linesGiven)
                return completed;
            state->bytesDone = 0;
            state->machineState = DecodeControl;
            break;
        case DecodeControl: {
            int control = 0;
            if (!NextByte(state, &control))
                return completed;
            // 128 carries no data, so the state stays and the next byte is read as a control.
            if (control == 128)
                break;
            // Controls 0 to 127 mean 1 to 128 literal bytes; 129 to 255 mean 128 down to 2 copies.
            const std::int32_t count = control < 128 ? control + 1 : 257 - control;
            // Checked before any byte of the packet is stored; this bounds both the copy and the
            // fill below.
            if (state->bytesDone + count > lineBytes) {
                state->status = FaxDecodePastWidth;
                return completed;
            }
            state->count = count;
            state->machineState = control < 128 ? DecodeLiteral : DecodeRepeat;
            break;
        }
        case DecodeLiteral: {
            std::uint8_t* line = state->lines[completed] + state->bytesDone;
            const std::int32_t available = static_cast<std::int32_t>(state->end - state->cursor);
            // With 10 bytes due and 4 in the strip, 4 are copied and a count of 6 waits for the
            // next strip.
            const std::int32_t taken = available < state->count ? available : state->count;
            std::memcpy(line, state->cursor, static_cast<std::size_t>(taken));
            state->cursor += taken;
            state->bytesDone += taken;
            state->count -= taken;
            if (state->count > 0) {
                int ignored = 0;
                // The cursor is at the end here, so this call consumes nothing.
                NextByte(state, &ignored);  // marks the strip used up
                return completed;
            }
            state->machineState = DecodePacketDone;
            break;
        }
        case DecodeRepeat: {
            int value = 0;
            if (!NextByte(state, &value))
                return completed;
            std::memset(state->lines[completed] + state->bytesDone, value, static_cast<std::size_t>(state->count));
            state->bytesDone += state->count;
            state->count = 0;
            state->machineState = DecodePacketDone;
            break;
        }
        case DecodePacketDone:  // a packet done
            // Lines are counted only here, after a whole packet; linesDecoded keeps adding up
            // across calls, unlike completed.
            if (state->bytesDone >= lineBytes) {
                ++completed;
                ++state->linesDecoded;
                state->machineState = DecodeLine;
            } else {
                state->machineState = DecodeControl;
            }
            break;
        default:
            state->status = FaxDecodeBadState;
            return completed;
        }
    }
}
