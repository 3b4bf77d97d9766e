#pragma once

// The run-length and mode codes of ITU-T T.4 and T.6, written once as one list of code
// strings; the encoders' tables and the decoders' indexed look-up tables are derived from that
// list at compile time, so the two directions cannot disagree.

#include <array>
#include <cstdint>

// What a code of the list stands for.
enum class FaxCodeKind : std::uint8_t {
    WhiteRun,  // terminating (0 to 63) or makeup (64 to 1728) code of a white run
    BlackRun,
    ExtendedMakeup,  // makeup 1792 to 2560, the same for both colours
    Mode,  // value: one of FaxMode
    EndOfLine,
};

// The two-dimensional coding modes; the vertical ones are ordered so that a1 = b1 + mode - 6.
enum FaxMode : std::uint8_t {
    FaxModeNone = 0,  // six leading zeros: an EOL or an extension code
    FaxModePass = 1,
    FaxModeHorizontal = 2,
    FaxModeVL3 = 3,
    FaxModeVL2 = 4,
    FaxModeVL1 = 5,
    FaxModeV0 = 6,
    FaxModeVR1 = 7,
    FaxModeVR2 = 8,
    FaxModeVR3 = 9,
};

struct FaxCodeSource {
    FaxCodeKind kind;
    std::int16_t value;  // run length or mode
    const char* bits;  // the code, first bit first
};

// A code as the bit writer takes it: left-aligned in 16 bits, with its length.
struct FaxCode {
    std::uint16_t code;
    std::uint16_t length;
};

// Entries 0 to 63: terminating codes of runs 0 to 63; 64 to 103: makeup codes of 64, 128,
// ..., 2560 (1792 and above the extended ones, shared by both colours).
constexpr int FaxRunCodeCount = 104;
extern const std::array<FaxCode, FaxRunCodeCount> FaxWhiteCodes;
extern const std::array<FaxCode, FaxRunCodeCount> FaxBlackCodes;
// Indexed by b1 - a1 + 3: VR3, VR2, VR1, V0, VL1, VL2, VL3, and an empty entry.
extern const std::array<FaxCode, 8> FaxVerticalCodes;
constexpr FaxCode FaxPassCode = {0x1000, 4};  // 0001
constexpr FaxCode FaxHorizontalCode = {0x2000, 3};  // 001
constexpr FaxCode FaxEndOfLineCode = {0x0010, 12};  // 000000000001

// A decode entry: the run length (-1 no code, -2 the EOL), whether it is a makeup code, and
// the code's length.
struct FaxRunEntry {
    std::int16_t value;
    std::uint8_t makeup;
    std::uint8_t length;
};
constexpr std::int16_t FaxInvalidCode = -1;
constexpr std::int16_t FaxEndOfLine = -2;

// Indexed by the next 12 (white) or 13 (black) bits of the stream.
extern const std::array<FaxRunEntry, 4096> FaxWhiteDecode;
extern const std::array<FaxRunEntry, 8192> FaxBlackDecode;
// Indexed by the next 8 bits: low byte the mode, high byte the code's length.
extern const std::array<std::uint16_t, 256> FaxModeDecode;

// The list itself, for tests that walk it.
extern const FaxCodeSource* const FaxCodeList;
extern const int FaxCodeListSize;
