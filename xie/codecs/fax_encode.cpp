// The CCITT-G31D, G32D, G42D and TIFF-2 encoders. Every state that puts a code first stores
// the accumulator's whole bytes; when the buffer runs out there, the encoder stops in that
// state, and the next call, with a new buffer, stores the same bits and goes on, so the
// stream does not depend on how the output was cut.

#include <cstring>

#include "xie/codecs/fax_coder.h"
#include "xie/codecs/fax_encode_steps.h"
#include "xie/codecs/fax_tables.h"
#include "xie/engine/counted_memory.h"

namespace {

// A line's path: StateEol, StateLine, then StateRun once for each code of its runs, StateLineEnd,
// and round again. TIFF-2 never enters StateEol, and two-dimensional lines alternate StateMode
// with StateRun for horizontal mode. The value stays in io->machineState between calls, so a state
// that can stop for space must be safe to enter twice.
enum : std::int32_t {
    StateEol = 1,
    StateLine = 7,  // count the runs of the next line
    StateRun = 3,
    StateLineEnd = 5,
    StateEolTag = 6,  // two-dimensional: after the run lists were exchanged
    StateMode = 8,
};

// What a coded run of the two-dimensional encoder goes on to.
enum : std::int32_t {
    AfterRunInLine = 0,  // a one-dimensional line's run
    AfterFirstHorizontal = 1,
    AfterSecondHorizontal = 2,
};

// Puts the code of the next part of the run being coded; true when the run is complete.
bool PutRunPart(FaxEncodeIo* io)
{
    std::uint16_t code = 0;
    int terminating = 0;
    const int length = FaxPutCode(io->colour, &io->remainder, &code, &terminating);
    FaxPutBits(io, code, length);
    return terminating != 0;
}

// A negative tag puts the plain 12-bit EOL; 0 or 1 puts 13 bits, with the tag bit right behind the
// EOL.
void PutEndOfLine(FaxEncodeIo* io, int alignEol, int tag)
{
    // Pads with zero bits until 4 bits of a byte are taken, so that the 12-bit EOL ends on a byte
    // boundary: 0 to 4 pending bits become 4, and 5 to 7 become 12. A tag bit then opens the next
    // byte. The formula expects at most 7 pending bits, hence the drain before each call.
    if (alignEol)
        io->pendingBits = ((io->pendingBits + 3) & ~7) | 4;
    if (tag < 0)
        FaxPutBits(io, FaxEndOfLineCode.code, FaxEndOfLineCode.length);
    else
        FaxPutBits(io, static_cast<std::uint16_t>(FaxEndOfLineCode.code | (tag ? 0x0008 : 0)), 13);
}

// Both one-dimensional encoders: G31D frames every line by EOLs, TIFF-2 ends every line on a
// byte boundary.
int EncodeRuns(FaxEncodeIo* io, bool withEol)
{
    int completed = 0;
    if (!FaxEnterEncoder(io, -1, &completed))
        return completed;
    auto* record = static_cast<FaxRunRecord*>(io->coder);
    if (record == nullptr) {
        io->status = FaxEncodeNoBuffer;
        return -1;
    }
    for (;;) {
        switch (io->machineState) {
        case StateEol:
            if (!FaxDrain(io))
                return completed;
            // Put before it is known whether another line follows, so n lines carry n + 1 EOLs.
            PutEndOfLine(io, record->alignEol, -1);
            io->machineState = StateLine;
            break;
        case StateLine:
            // The machine stays in StateLine here, so the next call begins directly with its first
            // new line and puts no second EOL.
            if (completed >= io->linesGiven) {
                FaxDrain(io);  // when it cannot, the buffer is marked full
                return completed;
            }
            record->runCount = FaxCountRun(io->linePointers[completed], io->width, record->runs, io->polarity);
            record->runIndex = 0;
            io->colour = 0;
            io->remainder = static_cast<std::int32_t>(record->runs[0]);
            io->machineState = StateRun;
            break;
        case StateRun:
            if (!FaxDrain(io))
                return completed;
            // A run that is not complete leaves the state unchanged; the next pass drains again
            // and codes the next part.
            if (PutRunPart(io)) {
                if (++record->runIndex == record->runCount) {
                    io->machineState = StateLineEnd;
                } else {
                    io->colour ^= 1;
                    io->remainder = static_cast<std::int32_t>(record->runs[record->runIndex]);
                }
            }
            break;
        case StateLineEnd:
            // Rounding up counts the zero bits behind the last code as data: 13 pending bits
            // become 16. Repeating it after a stop for space changes nothing, as a multiple of 8
            // stays as it is.
            if (!withEol)
                io->pendingBits = (io->pendingBits + 7) & ~7;
            if (!FaxDrain(io))
                return completed;
            // Counted only once the whole bytes of the line are stored; a stop just above leaves
            // the line uncounted and the state at StateLineEnd.
            ++completed;
            io->machineState = withEol ? StateEol : StateLine;
            break;
        default:
            io->status = FaxEncodeNoBuffer;
            return -1;
        }
    }
}

// The changes of a line from its runs: the end of every run, the last one the width, then the
// width twice more.
int RunsToChanges(const std::uint32_t* runs, int runCount, int width, std::int32_t* changes)
{
    std::int32_t position = 0;
    for (int index = 0; index < runCount; ++index) {
        position += static_cast<std::int32_t>(runs[index]);
        changes[index] = position;
    }
    changes[runCount] = width;
    changes[runCount + 1] = width;
    return runCount;
}

}  // namespace

int FaxEncodeG31D(FaxEncodeIo* io)
{
    return io == nullptr ? -1 : EncodeRuns(io, true);
}

int FaxEncodeTiff2(FaxEncodeIo* io)
{
    return io == nullptr ? -1 : EncodeRuns(io, false);
}

int FaxEncode2D(FaxEncodeIo* io)
{
    if (io == nullptr)
        return -1;
    int completed = 0;
    if (!FaxEnterEncoder(io, 0, &completed))
        return completed;
    auto* record = static_cast<Fax2DRecord*>(io->coder);
    if (record == nullptr) {
        io->status = FaxEncodeNoBuffer;
        return -1;
    }
    const std::int32_t width = io->width;
    for (;;) {
        switch (io->machineState) {
        // The line just coded becomes the reference, and its old reference array is reused for the
        // next line. This state never stops for space; the EOL has its own state because repeating
        // the exchange after a full buffer would swap the two lines back.
        case StateEol: {
            std::int32_t* exchanged = record->reference;
            record->reference = record->coding;
            record->coding = exchanged;
            io->machineState = record->group4 ? StateLine : StateEolTag;
            break;
        }
        case StateEolTag:
            if (!FaxDrain(io))
                return completed;
            PutEndOfLine(io, record->alignEol, record->lineCounter % record->kFactor == 0 ? 1 : 0);
            io->machineState = StateLine;
            break;
        case StateLine:
            if (completed >= io->linesGiven) {
                FaxDrain(io);
                return completed;
            }
            record->runCount = FaxCountRun(io->linePointers[completed], width, record->runs, io->polarity);
            // Needed for one-dimensional lines too, since the next line may use this one as its
            // reference.
            record->codingCount = RunsToChanges(record->runs, record->runCount, width, record->coding);
            io->colour = 0;
            if (!record->group4 && record->lineCounter % record->kFactor == 0) {
                record->runIndex = 0;
                io->remainder = static_cast<std::int32_t>(record->runs[0]);
                record->afterRun = AfterRunInLine;
                io->machineState = StateRun;
            } else {
                // Left of the first pixel, so that a change at position 0 still counts as lying to
                // the right of a0.
                record->a0 = -1;
                record->runIndex = 0;
                record->referenceIndex = 0;
                io->machineState = StateMode;
            }
            break;
        case StateRun:
            if (!FaxDrain(io))
                return completed;
            if (!PutRunPart(io))
                break;
            if (record->afterRun == AfterRunInLine) {
                if (++record->runIndex == record->runCount) {
                    io->machineState = StateLineEnd;
                } else {
                    io->colour ^= 1;
                    io->remainder = static_cast<std::int32_t>(record->runs[record->runIndex]);
                }
            } else if (record->afterRun == AfterFirstHorizontal) {
                // The first run of horizontal mode had a0's colour; the second, of length a2 - a1,
                // has the other.
                io->colour ^= 1;
                io->remainder = record->a2;
                record->afterRun = AfterSecondHorizontal;
            } else {
                // The second flip restores the colour that held before the horizontal code, which
                // is the colour at a2. StateMode already moved a0 to a2, so the line is finished
                // when a0 has reached the width.
                io->colour ^= 1;
                io->machineState = record->a0 >= width ? StateLineEnd : StateMode;
            }
            break;
        case StateMode: {
            if (!FaxDrain(io))
                return completed;
            const std::int32_t a0 = record->a0;
            const std::int32_t* coding = record->coding;
            const std::int32_t* reference = record->reference;
            int codingIndex = record->runIndex;
            // Both searches go on from the saved indices, as a0 only moves right within a line.
            // They end without a bounds check because a0 is below the width in this state and each
            // list contains the width.
            while (coding[codingIndex] <= a0)
                ++codingIndex;
            int referenceIndex = record->referenceIndex;
            while (reference[referenceIndex] <= a0)
                ++referenceIndex;
            record->runIndex = codingIndex;
            record->referenceIndex = referenceIndex;
            // b1 starts a run of the colour opposite to a0's: black runs start at even indices.
            const int b1Index = (referenceIndex & 1) != io->colour ? referenceIndex + 1 : referenceIndex;
            // The index is at most that of the last run's end, so b1 and b2 fall at the latest on
            // the two extra copies of the width.
            const std::int32_t b1 = reference[b1Index];
            const std::int32_t b2 = reference[b1Index + 1];
            const std::int32_t a1 = coding[codingIndex];
            // Pass mode: the reference run b1 to b2 ends before the next change of this line. The
            // colour stays, and a1 is still the next change on the following pass.
            if (b2 < a1) {
                FaxPutBits(io, FaxPassCode.code, FaxPassCode.length);
                record->a0 = b2;
            } else if (a1 - b1 <= 3 && b1 - a1 <= 3) {
                const FaxCode code = FaxVerticalCodes[b1 - a1 + 3];
                FaxPutBits(io, code.code, code.length);
                record->a0 = a1;
                io->colour ^= 1;
                if (a1 >= width)
                    io->machineState = StateLineEnd;
            } else {
                const std::int32_t a2 = coding[codingIndex + 1];
                FaxPutBits(io, FaxHorizontalCode.code, FaxHorizontalCode.length);
                // The starting a0 of -1 counts as 0 here: a1 = 10 and a2 = 14 at the line's start
                // give runs of 10 and 4. When a1 is the width, a2 is too, and the second run is 0.
                io->remainder = a1 - (a0 < 0 ? 0 : a0);
                record->a2 = a2 - a1;  // the second run, once the first is coded
                record->a0 = a2;
                record->afterRun = AfterFirstHorizontal;
                io->machineState = StateRun;
            }
            break;
        }
        case StateLineEnd:
            // No drain is needed here: the states that follow store the line's last bits before
            // they put more or return.
            ++completed;
            ++record->lineCounter;
            io->machineState = StateEol;
            break;
        default:
            io->status = FaxEncodeNoBuffer;
            return -1;
        }
    }
}

// Compares 32 pixels at a time, so long runs cost one step a word. The array needs width + 1
// entries, for a line that starts black and changes at every pixel.
int FaxCountRun(const std::uint8_t* line, int width, std::uint32_t* runs, int polarity)
{
    const int bytes = (width + 7) / 8;
    const std::uint32_t invert = polarity ? ~0u : 0u;  // makes black pixels the set bits
    int count = 0;
    int position = 0;
    std::uint32_t colour = 0;  // 0 white, ~0 black
    while (position < width) {
        int next = position;
        for (;;) {
            const int word = next >> 5;
            // Sets the bits of pixels that differ from the current colour and masks off those left
            // of next. With next = 35 the top 3 bits of word 1 are cleared; if pixel 40 is the
            // first to differ, 8 leading zeros give 32 + 8 = 40.
            const std::uint32_t differ = (FaxLoadWord(line, bytes, word) ^ invert ^ colour) & (~0u >> (next & 31));
            if (differ != 0) {
                next = (word << 5) + __builtin_clz(differ);
                break;
            }
            next = (word + 1) << 5;
            if (next >= width)
                break;
        }
        // Bits behind the width in the last word can look like a change, or the search can step
        // past the end.
        if (next > width)
            next = width;
        runs[count++] = static_cast<std::uint32_t>(next - position);
        position = next;
        colour = ~colour;
    }
    // A width of 0 still yields one run, so callers may read runs[0] without a check.
    if (count == 0)
        runs[count++] = 0;
    return count;
}

int FaxPutCode(int colour, std::int32_t* remainder, std::uint16_t* code, int* terminating)
{
    const auto& table = colour == 0 ? FaxWhiteCodes : FaxBlackCodes;
    std::int32_t left = *remainder;
    // The remainder and both outputs are left untouched.
    if (left < 0)
        return -1;
    FaxCode chosen;
    // Entries 0 to 63 are the terminating codes, and entry 63 + n is the makeup code for n x 64:
    // 64 is entry 64, 2560 is entry 103. An exact multiple of 64 leaves 0, so its run still ends
    // with the terminating code for 0.
    if (left >= 64) {
        if (left > 2560) {
            chosen = table[63 + 2560 / 64];
            left -= 2560;
        } else {
            chosen = table[63 + left / 64];
            left %= 64;
        }
        *terminating = 0;
    } else {
        chosen = table[left];
        left = 0;
        *terminating = 1;
    }
    *remainder = left;
    *code = chosen.code;
    return chosen.length;
}

bool FaxPendingByte(const FaxEncodeIo* io, std::uint8_t* byte)
{
    // The pending bits stay in place, so calling again gives the same byte.
    if (io->pendingBits <= 0)
        return false;
    *byte = static_cast<std::uint8_t>(io->accumulator >> 24);
    return true;
}

bool FaxBeginEncoder(FaxEncodeIo* io, const FaxEncodeParameters& parameters, FaxEncodeFunction* encoder)
{
    // Held in 64 bits so that the array sizes below are not computed in int, where a large width
    // would overflow.
    const std::int64_t width = parameters.width;
    io->machineState = StateEol;
    io->polarity = parameters.polarity ? 1 : 0;
    io->width = parameters.width;
    switch (parameters.technique) {
    case FaxTechniqueG31D:
    case FaxTechniqueTiff2: {
        auto* record = static_cast<FaxRunRecord*>(XieAllocateZeroed(sizeof(FaxRunRecord)));
        if (record == nullptr)
            return false;
        record->runs = static_cast<std::uint32_t*>(XieAllocate((width + 1) * 4));
        if (record->runs == nullptr) {
            XieDeallocate(record);
            return false;
        }
        record->alignEol = parameters.technique == FaxTechniqueG31D && parameters.alignEol ? 1 : 0;
        // Set only when both allocations have succeeded, so the failure paths above leave
        // io->coder as it was.
        io->coder = record;
        if (parameters.technique == FaxTechniqueTiff2)
            io->machineState = StateLine;
        *encoder = parameters.technique == FaxTechniqueG31D ? FaxEncodeG31D : FaxEncodeTiff2;
        return true;
    }
    case FaxTechniqueG32D:
    case FaxTechniqueG42D: {
        const bool group4 = parameters.technique == FaxTechniqueG42D;
        // The K factor is a divisor in FaxEncode2D, so negative values are refused along with 0.
        if (!group4 && parameters.kFactor <= 0)
            return false;
        auto* record = static_cast<Fax2DRecord*>(XieAllocateZeroed(sizeof(Fax2DRecord)));
        if (record == nullptr)
            return false;
        // Attached before the arrays are allocated, so that FaxEndEncoder can reach the record and
        // free whichever arrays were obtained. The zeroed record makes the others null.
        io->coder = record;
        record->runs = static_cast<std::uint32_t*>(XieAllocate((width + 1) * 4));
        record->coding = static_cast<std::int32_t*>(XieAllocate((width + 4) * 4));
        record->reference = static_cast<std::int32_t*>(XieAllocate((width + 4) * 4));
        if (record->runs == nullptr || record->coding == nullptr || record->reference == nullptr) {
            FaxEndEncoder(io, parameters.technique);
            return false;
        }
        // Exchanged into the reference at the first line: the imaginary white line of G4.
        for (int index = 0; index < 3; ++index)
            record->coding[index] = parameters.width;
        record->reference[0] = parameters.width;
        record->codingCount = 1;
        record->kFactor = group4 ? 1 : parameters.kFactor;
        record->alignEol = !group4 && parameters.alignEol ? 1 : 0;
        record->uncompressed = parameters.uncompressed ? 1 : 0;
        record->group4 = group4 ? 1 : 0;
        *encoder = FaxEncode2D;
        return true;
    }
    case FaxTechniquePackBits:
        return PackBitsBeginEncoder(io, encoder);
    default:
        return false;
    }
}

// The technique must be the one given to FaxBeginEncoder, since it alone tells which record type
// io->coder points to.
void FaxEndEncoder(FaxEncodeIo* io, int technique)
{
    if (io->coder == nullptr)
        return;
    switch (technique) {
    case FaxTechniqueG31D:
    case FaxTechniqueTiff2: {
        auto* record = static_cast<FaxRunRecord*>(io->coder);
        record->runs = static_cast<std::uint32_t*>(XieDeallocate(record->runs));
        break;
    }
    case FaxTechniqueG32D:
    case FaxTechniqueG42D: {
        auto* record = static_cast<Fax2DRecord*>(io->coder);
        record->runs = static_cast<std::uint32_t*>(XieDeallocate(record->runs));
        record->coding = static_cast<std::int32_t*>(XieDeallocate(record->coding));
        record->reference = static_cast<std::int32_t*>(XieDeallocate(record->reference));
        break;
    }
    case FaxTechniquePackBits:
        PackBitsEndEncoder(io);
        break;
    default:
        break;
    }
    // The record goes last because the pointers to its arrays are read from it above.
    io->coder = XieDeallocate(io->coder);
}
