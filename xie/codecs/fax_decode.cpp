// The CCITT-G31D, G32D, G42D and TIFF-2 decoders, one table look-up a code. The stream's bits
// pass through an accumulator kept in the decode state: a code split across strips, whatever
// their length, waits there for its remaining bits, so strips of any size from one byte on
// are safe and nothing is read beyond a strip.
//
// Corrupt data may place changes out of order, outside the line or more of them than the
// line can hold; every change is checked before it is recorded, and such a line is bad data,
// answered as the technique answers an invalid code.

#include "xie/codecs/fax_coder.h"
#include "xie/codecs/fax_tables.h"
#include "xie/engine/counted_memory.h"

namespace {

enum class Kind { G31D, G32D, G42D, Tiff2 };

enum : std::int32_t {
    StatePass = 1,
    StateHorizontalFirst = 2,  // the run in a0's colour
    StateRun = 14,  // a one-dimensional line's run
    StateLine = 12,
    StateMode = 13,
    StateHorizontalSecond = 15,
    StateBeforeEol = 19,
    StateTag = 20,
    StateEolSearch = 25,
};

enum class Bits { Ready, Wait, End };

// At least `count` bits in the accumulator, or the reason there are not. After the final strip
// the missing bits read as zeros as long as any remain.
Bits Fill(FaxDecodeState* state, int count)
{
    while (state->bitCount <= 56 && state->cursor < state->end) {
        state->bits |= static_cast<std::uint64_t>(*state->cursor++) << (56 - state->bitCount);
        state->bitCount += 8;
    }
    if (state->bitCount >= count)
        return Bits::Ready;
    if (!state->inputFinal) {
        state->usedUp = 1;
        state->inputState = FaxInputUsedUp;
        return Bits::Wait;
    }
    return state->bitCount > 0 ? Bits::Ready : Bits::End;
}

unsigned Peek(const FaxDecodeState* state, int count)
{
    return static_cast<unsigned>(state->bits >> (64 - count));
}

// False when the code runs past the end of the data.
bool Consume(FaxDecodeState* state, int count)
{
    if (count > state->bitCount) {
        state->bits = 0;
        state->bitCount = 0;
        return false;
    }
    state->bits <<= count;
    state->bitCount -= count;
    return true;
}

// Records a change; false when it would go back, leave the line or overflow the array.
bool AddChange(FaxDecodeState* state, std::int32_t position)
{
    const std::int32_t previous = state->changeCount > 0 ? state->coding[state->changeCount - 1] : 0;
    if (position < previous || position > state->width || state->changeCount >= state->width + 2)
        return false;
    state->coding[state->changeCount++] = position;
    return true;
}

void FillLine(FaxDecodeState* state, int line)
{
    FaxFillRuns(state->lines[line], state->coding, state->changeCount, state->width, state->polarity);
    ++state->linesDecoded;
}

// Whether a look-up of `count` bits that found no code only read the zeros past the data's
// end: the data ended, it did not go bad.
bool OnlyPadding(const FaxDecodeState* state, int count)
{
    return state->inputFinal && state->cursor == state->end && state->bitCount < count;
}

// The reference change at an index; past the recorded ones, the width.
std::int32_t Reference(const FaxDecodeState* state, int index)
{
    return index < state->referenceCount ? state->reference[index] : state->width;
}

// How a run read ended.
enum class Run { Complete, Wait, End, Invalid, ZeroCode, EndOfLine };

// Reads the rest of a run of the state's colour into state->run.
Run ReadRun(FaxDecodeState* state)
{
    for (;;) {
        const bool black = state->colour != 0;
        const Bits bits = Fill(state, black ? 13 : 12);
        if (bits == Bits::Wait)
            return Run::Wait;
        if (bits == Bits::End)
            return Run::End;
        const unsigned index = Peek(state, black ? 13 : 12);
        const FaxRunEntry& entry = black ? FaxBlackDecode[index] : FaxWhiteDecode[index];
        if (entry.value < 0 && OnlyPadding(state, entry.value == FaxEndOfLine ? entry.length : (black ? 13 : 12)))
            return Run::End;
        if (entry.value == FaxEndOfLine)
            return Run::EndOfLine;
        if (entry.value == FaxInvalidCode)
            return index == 0 ? Run::ZeroCode : Run::Invalid;
        if (!Consume(state, entry.length))
            return Run::End;
        state->run += entry.value;
        if (!entry.makeup)
            return Run::Complete;
    }
}

int Decode(FaxDecodeState* state, Kind kind)
{
    if (state == nullptr)
        return -1;
    if (!state->started) {
        if (state->inputState != FaxInputNew) {
            if (kind != Kind::G32D)
                state->status = FaxDecodeNotStarted;
            return -1;
        }
        state->started = 1;
        state->usedUp = 1;
    }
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
    const std::int32_t width = state->width;
    int completed = 0;
    // What stops a call: the lines done, input to wait for, the data's end, or an error.
    auto ended = [&](std::int32_t status) {
        state->status = status;
        return completed;
    };
    // A line that cannot be decoded: G31D keeps what it has and looks for the next EOL.
    auto badLine = [&](std::int32_t status) -> int {
        switch (kind) {
        case Kind::G31D:
            FillLine(state, completed++);
            state->machineState = StateEolSearch;
            return -2;  // go on
        case Kind::G32D:
            return -1;
        default:
            return ended(status);
        }
    };
    auto lineDone = [&](std::int32_t next) {
        FillLine(state, completed++);
        state->machineState = next;
    };
    const std::int32_t afterLine = kind == Kind::G31D   ? StateEolSearch
                                   : kind == Kind::G32D ? StateBeforeEol
                                                        : StateLine;
    for (;;) {
        switch (state->machineState) {
        case StateBeforeEol:
            state->machineState = StateEolSearch;
            break;
        case StateEolSearch:
            for (;;) {
                const Bits bits = Fill(state, 12);
                if (bits == Bits::Wait)
                    return completed;
                if (bits == Bits::End || state->bitCount < 12)
                    return ended(FaxDecodeNoEol);
                if (Peek(state, 12) == 1) {
                    Consume(state, 12);
                    break;
                }
                Consume(state, 1);
            }
            state->machineState = kind == Kind::G32D ? StateTag : StateLine;
            break;
        case StateTag: {
            const Bits bits = Fill(state, 1);
            if (bits == Bits::Wait)
                return completed;
            if (bits == Bits::End)
                return ended(FaxDecodeEnded);
            state->oneDimensional = static_cast<std::int32_t>(Peek(state, 1));
            Consume(state, 1);
            state->machineState = StateLine;
            break;
        }
        case StateLine: {
            if (kind == Kind::Tiff2) {
                state->bits <<= state->bitCount % 8;
                state->bitCount -= state->bitCount % 8;
            }
            if (completed >= state->linesGiven)
                return completed;
            std::int32_t* exchanged = state->reference;
            state->reference = state->coding;
            state->coding = exchanged;
            state->referenceCount = state->changeCount;
            const bool oneDimensional = kind == Kind::G31D || kind == Kind::Tiff2 ||
                                        (kind == Kind::G32D && state->oneDimensional);
            state->changeCount = 0;
            state->colour = 0;
            state->run = 0;
            state->referenceIndex = 0;
            state->a0 = oneDimensional ? 0 : -1;
            state->machineState = oneDimensional ? StateRun : StateMode;
            break;
        }
        case StateRun: {
            const Run run = ReadRun(state);
            if (run == Run::Wait)
                return completed;
            if (run == Run::End)
                return ended(FaxDecodeEnded);
            if (run != Run::Complete) {
                if (kind == Kind::Tiff2)
                    return ended(run == Run::EndOfLine  ? FaxDecodeEolInLine
                                 : run == Run::ZeroCode ? FaxDecodeZeroCode
                                                        : FaxDecodeInvalidCode);
                // The line so far, a black run being read with its length so far.
                if (state->colour != 0 && state->run > 0)
                    AddChange(state, state->a0 + state->run > width ? width : state->a0 + state->run);
                if (run == Run::EndOfLine) {
                    Consume(state, 12);
                    lineDone(kind == Kind::G32D ? StateTag : StateLine);
                } else {
                    lineDone(StateEolSearch);
                }
                break;
            }
            std::int32_t position = state->a0 + state->run;
            if (position > width) {
                if (kind == Kind::Tiff2)
                    return ended(FaxDecodePastWidth);
                position = width;
            }
            if (!AddChange(state, position)) {
                const int result = badLine(FaxDecodeInvalidCode);
                if (result != -2)
                    return result;
                break;
            }
            state->a0 = position;
            state->run = 0;
            state->colour ^= 1;
            if (position >= width)
                lineDone(afterLine);
            break;
        }
        case StateMode: {
            const Bits bits = Fill(state, 8);
            if (bits == Bits::Wait)
                return completed;
            if (bits == Bits::End)
                return ended(FaxDecodeEnded);
            const std::uint16_t entry = FaxModeDecode[Peek(state, 8)];
            const int mode = entry & 0xFF;
            if (mode == FaxModeNone && OnlyPadding(state, 8))
                return ended(FaxDecodeEnded);
            if (mode == FaxModeNone) {
                if (kind == Kind::G32D) {
                    state->machineState = StateEolSearch;
                    break;
                }
                return ended(FaxDecodeBadState);
            }
            if (!Consume(state, entry >> 8))
                return ended(FaxDecodeEnded);
            const std::int32_t a0 = state->a0;
            while (state->referenceIndex < state->referenceCount && state->reference[state->referenceIndex] <= a0)
                ++state->referenceIndex;
            // b1 starts a run of the colour opposite to a0's: black runs start at even indices.
            const int b1Index = (state->referenceIndex & 1) != state->colour ? state->referenceIndex + 1
                                                                             : state->referenceIndex;
            const std::int32_t b1 = Reference(state, b1Index);
            if (mode == FaxModePass) {
                if (state->referenceCount == 0)
                    return kind == Kind::G32D ? -1 : ended(FaxDecodePassNoReference);
                if (b1Index + 1 >= state->referenceCount) {
                    if (state->changeCount % 2 == 1 && !AddChange(state, width))
                        return kind == Kind::G32D ? -1 : ended(FaxDecodePastWidth);
                    lineDone(afterLine);
                    break;
                }
                const std::int32_t b2 = state->reference[b1Index + 1];
                if (b2 >= width)
                    return kind == Kind::G32D ? -1 : ended(FaxDecodePassPastWidth);
                if (b2 < a0)
                    return kind == Kind::G32D ? -1 : ended(FaxDecodePastWidth);
                state->a0 = b2;
                break;
            }
            if (mode == FaxModeHorizontal) {
                state->run = 0;
                state->machineState = StateHorizontalFirst;
                break;
            }
            if (mode > FaxModeV0 && b1Index >= state->referenceCount)
                return kind == Kind::G32D ? -1 : ended(FaxDecodeBadState);
            const std::int32_t a1 = b1 + mode - FaxModeV0;
            if (a1 < (a0 < 0 ? 0 : a0) || a1 > width)
                return kind == Kind::G32D ? -1 : ended(FaxDecodePastWidth);
            state->colour ^= 1;
            if (a1 < width) {
                if (!AddChange(state, a1))
                    return kind == Kind::G32D ? -1 : ended(FaxDecodePastWidth);
                state->a0 = a1;
                break;
            }
            if (state->changeCount % 2 == 1 && !AddChange(state, width))
                return kind == Kind::G32D ? -1 : ended(FaxDecodePastWidth);
            lineDone(afterLine);
            break;
        }
        case StateHorizontalFirst:
        case StateHorizontalSecond: {
            const bool first = state->machineState == StateHorizontalFirst;
            if (!first)
                state->colour ^= 1;  // the second run has the other colour while it is read
            const Run run = ReadRun(state);
            if (!first)
                state->colour ^= 1;
            if (run == Run::Wait)
                return completed;
            if (run == Run::End)
                return ended(FaxDecodeEnded);
            // Any other ending leaves the code unread and the run at the length summed so far.
            if (first) {
                const std::int32_t a1 = (state->a0 < 0 ? 0 : state->a0) + state->run;
                if (a1 > width)
                    return kind == Kind::G32D ? -1 : ended(FaxDecodePastWidth);
                if (!AddChange(state, a1))
                    return kind == Kind::G32D ? -1 : ended(FaxDecodePastWidth);
                state->a0 = a1;
                state->run = 0;
                state->machineState = StateHorizontalSecond;
                break;
            }
            const std::int32_t a2 = state->a0 + state->run;
            if (a2 > width || !AddChange(state, a2))
                return kind == Kind::G32D ? -1 : ended(FaxDecodePastWidth);
            state->a0 = a2;
            state->run = 0;
            if (a2 == width)
                lineDone(afterLine);
            else
                state->machineState = StateMode;
            break;
        }
        default:
            return kind == Kind::G32D ? -1 : ended(FaxDecodeBadState);
        }
    }
}

}  // namespace

int FaxDecodeG31D(FaxDecodeState* state)
{
    return Decode(state, Kind::G31D);
}
int FaxDecodeG32D(FaxDecodeState* state)
{
    return Decode(state, Kind::G32D);
}
int FaxDecodeG42D(FaxDecodeState* state)
{
    return Decode(state, Kind::G42D);
}
int FaxDecodeTiff2(FaxDecodeState* state)
{
    return Decode(state, Kind::Tiff2);
}

bool FaxBeginDecoder(FaxDecodeState* state, int technique, int width, int height, int polarity)
{
    state->width = width;
    state->height = height;
    state->polarity = polarity ? 1 : 0;
    switch (technique) {
    case FaxTechniqueG31D:
        state->decoder = FaxDecodeG31D;
        state->machineState = StateEolSearch;
        break;
    case FaxTechniqueG32D:
        state->decoder = FaxDecodeG32D;
        state->machineState = StateBeforeEol;
        break;
    case FaxTechniqueG42D:
        state->decoder = FaxDecodeG42D;
        state->machineState = StateLine;
        break;
    case FaxTechniqueTiff2:
        state->decoder = FaxDecodeTiff2;
        state->machineState = StateLine;
        break;
    case FaxTechniquePackBits:
        state->decoder = PackBitsDecode;
        state->machineState = 0;
        return true;
    default:
        return false;
    }
    const std::int64_t entries = static_cast<std::int64_t>(width) + 2;
    state->coding = static_cast<std::int32_t*>(XieAllocate(entries * 4));
    state->reference = static_cast<std::int32_t*>(XieAllocate(entries * 4));
    if (state->coding == nullptr || state->reference == nullptr) {
        FaxEndDecoder(state);
        return false;
    }
    return true;
}

void FaxEndDecoder(FaxDecodeState* state)
{
    state->coding = static_cast<std::int32_t*>(XieDeallocate(state->coding));
    state->reference = static_cast<std::int32_t*>(XieDeallocate(state->reference));
}
