/*
 * Holds the code list and expands it into the tables that encoding and decoding index. For
 * encoding, a code string becomes a left-aligned code with its length, placed by run length or
 * vertical offset. For decoding, it is spread over every index that begins with it, so one look-up
 * on the next bits of the stream yields both meaning and length. The decode expansion is also run
 * inside static_asserts, so a list in which two codes claim the same index does not compile.
 */
#include "xie/codecs/fax_tables.h"

namespace {

// ITU-T T.4 Tables 2 and 3 (terminating and makeup codes), its extended makeup codes, the
// two-dimensional mode codes of its Table 4 and the EOL.
constexpr FaxCodeSource Codes[] = {
    // white terminating codes
    {FaxCodeKind::WhiteRun, 0, "00110101"},
    {FaxCodeKind::WhiteRun, 1, "000111"},
    {FaxCodeKind::WhiteRun, 2, "0111"},
    {FaxCodeKind::WhiteRun, 3, "1000"},
    {FaxCodeKind::WhiteRun, 4, "1011"},
    {FaxCodeKind::WhiteRun, 5, "1100"},
    {FaxCodeKind::WhiteRun, 6, "1110"},
    {FaxCodeKind::WhiteRun, 7, "1111"},
    {FaxCodeKind::WhiteRun, 8, "10011"},
    {FaxCodeKind::WhiteRun, 9, "10100"},
    {FaxCodeKind::WhiteRun, 10, "00111"},
    {FaxCodeKind::WhiteRun, 11, "01000"},
    {FaxCodeKind::WhiteRun, 12, "001000"},
    {FaxCodeKind::WhiteRun, 13, "000011"},
    {FaxCodeKind::WhiteRun, 14, "110100"},
    {FaxCodeKind::WhiteRun, 15, "110101"},
    {FaxCodeKind::WhiteRun, 16, "101010"},
    {FaxCodeKind::WhiteRun, 17, "101011"},
    {FaxCodeKind::WhiteRun, 18, "0100111"},
    {FaxCodeKind::WhiteRun, 19, "0001100"},
    {FaxCodeKind::WhiteRun, 20, "0001000"},
    {FaxCodeKind::WhiteRun, 21, "0010111"},
    {FaxCodeKind::WhiteRun, 22, "0000011"},
    {FaxCodeKind::WhiteRun, 23, "0000100"},
    {FaxCodeKind::WhiteRun, 24, "0101000"},
    {FaxCodeKind::WhiteRun, 25, "0101011"},
    {FaxCodeKind::WhiteRun, 26, "0010011"},
    {FaxCodeKind::WhiteRun, 27, "0100100"},
    {FaxCodeKind::WhiteRun, 28, "0011000"},
    {FaxCodeKind::WhiteRun, 29, "00000010"},
    {FaxCodeKind::WhiteRun, 30, "00000011"},
    {FaxCodeKind::WhiteRun, 31, "00011010"},
    {FaxCodeKind::WhiteRun, 32, "00011011"},
    {FaxCodeKind::WhiteRun, 33, "00010010"},
    {FaxCodeKind::WhiteRun, 34, "00010011"},
    {FaxCodeKind::WhiteRun, 35, "00010100"},
    {FaxCodeKind::WhiteRun, 36, "00010101"},
    {FaxCodeKind::WhiteRun, 37, "00010110"},
    {FaxCodeKind::WhiteRun, 38, "00010111"},
    {FaxCodeKind::WhiteRun, 39, "00101000"},
    {FaxCodeKind::WhiteRun, 40, "00101001"},
    {FaxCodeKind::WhiteRun, 41, "00101010"},
    {FaxCodeKind::WhiteRun, 42, "00101011"},
    {FaxCodeKind::WhiteRun, 43, "00101100"},
    {FaxCodeKind::WhiteRun, 44, "00101101"},
    {FaxCodeKind::WhiteRun, 45, "00000100"},
    {FaxCodeKind::WhiteRun, 46, "00000101"},
    {FaxCodeKind::WhiteRun, 47, "00001010"},
    {FaxCodeKind::WhiteRun, 48, "00001011"},
    {FaxCodeKind::WhiteRun, 49, "01010010"},
    {FaxCodeKind::WhiteRun, 50, "01010011"},
    {FaxCodeKind::WhiteRun, 51, "01010100"},
    {FaxCodeKind::WhiteRun, 52, "01010101"},
    {FaxCodeKind::WhiteRun, 53, "00100100"},
    {FaxCodeKind::WhiteRun, 54, "00100101"},
    {FaxCodeKind::WhiteRun, 55, "01011000"},
    {FaxCodeKind::WhiteRun, 56, "01011001"},
    {FaxCodeKind::WhiteRun, 57, "01011010"},
    {FaxCodeKind::WhiteRun, 58, "01011011"},
    {FaxCodeKind::WhiteRun, 59, "01001010"},
    {FaxCodeKind::WhiteRun, 60, "01001011"},
    {FaxCodeKind::WhiteRun, 61, "00110010"},
    {FaxCodeKind::WhiteRun, 62, "00110011"},
    {FaxCodeKind::WhiteRun, 63, "00110100"},
    // white makeup codes
    {FaxCodeKind::WhiteRun, 64, "11011"},
    {FaxCodeKind::WhiteRun, 128, "10010"},
    {FaxCodeKind::WhiteRun, 192, "010111"},
    {FaxCodeKind::WhiteRun, 256, "0110111"},
    {FaxCodeKind::WhiteRun, 320, "00110110"},
    {FaxCodeKind::WhiteRun, 384, "00110111"},
    {FaxCodeKind::WhiteRun, 448, "01100100"},
    {FaxCodeKind::WhiteRun, 512, "01100101"},
    {FaxCodeKind::WhiteRun, 576, "01101000"},
    {FaxCodeKind::WhiteRun, 640, "01100111"},
    {FaxCodeKind::WhiteRun, 704, "011001100"},
    {FaxCodeKind::WhiteRun, 768, "011001101"},
    {FaxCodeKind::WhiteRun, 832, "011010010"},
    {FaxCodeKind::WhiteRun, 896, "011010011"},
    {FaxCodeKind::WhiteRun, 960, "011010100"},
    {FaxCodeKind::WhiteRun, 1024, "011010101"},
    {FaxCodeKind::WhiteRun, 1088, "011010110"},
    {FaxCodeKind::WhiteRun, 1152, "011010111"},
    {FaxCodeKind::WhiteRun, 1216, "011011000"},
    {FaxCodeKind::WhiteRun, 1280, "011011001"},
    {FaxCodeKind::WhiteRun, 1344, "011011010"},
    {FaxCodeKind::WhiteRun, 1408, "011011011"},
    {FaxCodeKind::WhiteRun, 1472, "010011000"},
    {FaxCodeKind::WhiteRun, 1536, "010011001"},
    {FaxCodeKind::WhiteRun, 1600, "010011010"},
    {FaxCodeKind::WhiteRun, 1664, "011000"},
    {FaxCodeKind::WhiteRun, 1728, "010011011"},
    // black terminating codes
    {FaxCodeKind::BlackRun, 0, "0000110111"},
    {FaxCodeKind::BlackRun, 1, "010"},
    {FaxCodeKind::BlackRun, 2, "11"},
    {FaxCodeKind::BlackRun, 3, "10"},
    {FaxCodeKind::BlackRun, 4, "011"},
    {FaxCodeKind::BlackRun, 5, "0011"},
    {FaxCodeKind::BlackRun, 6, "0010"},
    {FaxCodeKind::BlackRun, 7, "00011"},
    {FaxCodeKind::BlackRun, 8, "000101"},
    {FaxCodeKind::BlackRun, 9, "000100"},
    {FaxCodeKind::BlackRun, 10, "0000100"},
    {FaxCodeKind::BlackRun, 11, "0000101"},
    {FaxCodeKind::BlackRun, 12, "0000111"},
    {FaxCodeKind::BlackRun, 13, "00000100"},
    {FaxCodeKind::BlackRun, 14, "00000111"},
    {FaxCodeKind::BlackRun, 15, "000011000"},
    {FaxCodeKind::BlackRun, 16, "0000010111"},
    {FaxCodeKind::BlackRun, 17, "0000011000"},
    {FaxCodeKind::BlackRun, 18, "0000001000"},
    {FaxCodeKind::BlackRun, 19, "00001100111"},
    {FaxCodeKind::BlackRun, 20, "00001101000"},
    {FaxCodeKind::BlackRun, 21, "00001101100"},
    {FaxCodeKind::BlackRun, 22, "00000110111"},
    {FaxCodeKind::BlackRun, 23, "00000101000"},
    {FaxCodeKind::BlackRun, 24, "00000010111"},
    {FaxCodeKind::BlackRun, 25, "00000011000"},
    {FaxCodeKind::BlackRun, 26, "000011001010"},
    {FaxCodeKind::BlackRun, 27, "000011001011"},
    {FaxCodeKind::BlackRun, 28, "000011001100"},
    {FaxCodeKind::BlackRun, 29, "000011001101"},
    {FaxCodeKind::BlackRun, 30, "000001101000"},
    {FaxCodeKind::BlackRun, 31, "000001101001"},
    {FaxCodeKind::BlackRun, 32, "000001101010"},
    {FaxCodeKind::BlackRun, 33, "000001101011"},
    {FaxCodeKind::BlackRun, 34, "000011010010"},
    {FaxCodeKind::BlackRun, 35, "000011010011"},
    {FaxCodeKind::BlackRun, 36, "000011010100"},
    {FaxCodeKind::BlackRun, 37, "000011010101"},
    {FaxCodeKind::BlackRun, 38, "000011010110"},
    {FaxCodeKind::BlackRun, 39, "000011010111"},
    {FaxCodeKind::BlackRun, 40, "000001101100"},
    {FaxCodeKind::BlackRun, 41, "000001101101"},
    {FaxCodeKind::BlackRun, 42, "000011011010"},
    {FaxCodeKind::BlackRun, 43, "000011011011"},
    {FaxCodeKind::BlackRun, 44, "000001010100"},
    {FaxCodeKind::BlackRun, 45, "000001010101"},
    {FaxCodeKind::BlackRun, 46, "000001010110"},
    {FaxCodeKind::BlackRun, 47, "000001010111"},
    {FaxCodeKind::BlackRun, 48, "000001100100"},
    {FaxCodeKind::BlackRun, 49, "000001100101"},
    {FaxCodeKind::BlackRun, 50, "000001010010"},
    {FaxCodeKind::BlackRun, 51, "000001010011"},
    {FaxCodeKind::BlackRun, 52, "000000100100"},
    {FaxCodeKind::BlackRun, 53, "000000110111"},
    {FaxCodeKind::BlackRun, 54, "000000111000"},
    {FaxCodeKind::BlackRun, 55, "000000100111"},
    {FaxCodeKind::BlackRun, 56, "000000101000"},
    {FaxCodeKind::BlackRun, 57, "000001011000"},
    {FaxCodeKind::BlackRun, 58, "000001011001"},
    {FaxCodeKind::BlackRun, 59, "000000101011"},
    {FaxCodeKind::BlackRun, 60, "000000101100"},
    {FaxCodeKind::BlackRun, 61, "000001011010"},
    {FaxCodeKind::BlackRun, 62, "000001100110"},
    {FaxCodeKind::BlackRun, 63, "000001100111"},
    // black makeup codes
    {FaxCodeKind::BlackRun, 64, "0000001111"},
    {FaxCodeKind::BlackRun, 128, "000011001000"},
    {FaxCodeKind::BlackRun, 192, "000011001001"},
    {FaxCodeKind::BlackRun, 256, "000001011011"},
    {FaxCodeKind::BlackRun, 320, "000000110011"},
    {FaxCodeKind::BlackRun, 384, "000000110100"},
    {FaxCodeKind::BlackRun, 448, "000000110101"},
    {FaxCodeKind::BlackRun, 512, "0000001101100"},
    {FaxCodeKind::BlackRun, 576, "0000001101101"},
    {FaxCodeKind::BlackRun, 640, "0000001001010"},
    {FaxCodeKind::BlackRun, 704, "0000001001011"},
    {FaxCodeKind::BlackRun, 768, "0000001001100"},
    {FaxCodeKind::BlackRun, 832, "0000001001101"},
    {FaxCodeKind::BlackRun, 896, "0000001110010"},
    {FaxCodeKind::BlackRun, 960, "0000001110011"},
    {FaxCodeKind::BlackRun, 1024, "0000001110100"},
    {FaxCodeKind::BlackRun, 1088, "0000001110101"},
    {FaxCodeKind::BlackRun, 1152, "0000001110110"},
    {FaxCodeKind::BlackRun, 1216, "0000001110111"},
    {FaxCodeKind::BlackRun, 1280, "0000001010010"},
    {FaxCodeKind::BlackRun, 1344, "0000001010011"},
    {FaxCodeKind::BlackRun, 1408, "0000001010100"},
    {FaxCodeKind::BlackRun, 1472, "0000001010101"},
    {FaxCodeKind::BlackRun, 1536, "0000001011010"},
    {FaxCodeKind::BlackRun, 1600, "0000001011011"},
    {FaxCodeKind::BlackRun, 1664, "0000001100100"},
    {FaxCodeKind::BlackRun, 1728, "0000001100101"},
    // extended makeup codes, both colours
    {FaxCodeKind::ExtendedMakeup, 1792, "00000001000"},
    {FaxCodeKind::ExtendedMakeup, 1856, "00000001100"},
    {FaxCodeKind::ExtendedMakeup, 1920, "00000001101"},
    {FaxCodeKind::ExtendedMakeup, 1984, "000000010010"},
    {FaxCodeKind::ExtendedMakeup, 2048, "000000010011"},
    {FaxCodeKind::ExtendedMakeup, 2112, "000000010100"},
    {FaxCodeKind::ExtendedMakeup, 2176, "000000010101"},
    {FaxCodeKind::ExtendedMakeup, 2240, "000000010110"},
    {FaxCodeKind::ExtendedMakeup, 2304, "000000010111"},
    {FaxCodeKind::ExtendedMakeup, 2368, "000000011100"},
    {FaxCodeKind::ExtendedMakeup, 2432, "000000011101"},
    {FaxCodeKind::ExtendedMakeup, 2496, "000000011110"},
    {FaxCodeKind::ExtendedMakeup, 2560, "000000011111"},
    // modes
    {FaxCodeKind::Mode, FaxModePass, "0001"},
    {FaxCodeKind::Mode, FaxModeHorizontal, "001"},
    {FaxCodeKind::Mode, FaxModeVL3, "0000010"},
    {FaxCodeKind::Mode, FaxModeVL2, "000010"},
    {FaxCodeKind::Mode, FaxModeVL1, "010"},
    {FaxCodeKind::Mode, FaxModeV0, "1"},
    {FaxCodeKind::Mode, FaxModeVR1, "011"},
    {FaxCodeKind::Mode, FaxModeVR2, "000011"},
    {FaxCodeKind::Mode, FaxModeVR3, "0000011"},
    {FaxCodeKind::EndOfLine, 0, "000000000001"},
};

// Written out because std::strlen is not constexpr and the tables are built in constant
// expressions.
constexpr int CodeLength(const char* bits)
{
    int length = 0;
    while (bits[length] != '\0')
        ++length;
    return length;
}

// Reads the string as a binary number, first character highest. Leading zeros vanish, so 010 and
// 0010 both give 2; callers need CodeLength as well to tell them apart.
constexpr unsigned CodeValue(const char* bits)
{
    unsigned value = 0;
    for (int index = 0; bits[index] != '\0'; ++index)
        value = value << 1 | (bits[index] == '1' ? 1u : 0u);
    return value;
}

// Moves the code's first bit to bit 15, the form FaxPutBits shifts into its accumulator. White run
// 2, 0111, has value 7 and length 4 and becomes 7 << 12 = 0x7000. A code may have at most 16 bits;
// the longest here has 13.
constexpr FaxCode LeftAligned(const char* bits)
{
    const int length = CodeLength(bits);
    return {static_cast<std::uint16_t>(CodeValue(bits) << (16 - length)), static_cast<std::uint16_t>(length)};
}

// Terminating runs keep their own value as index and the makeup runs follow: 63 gives 63, 64 gives
// 64, 1792 gives 91 and 2560 gives 103, the last entry. From 64 up the run must be a multiple of
// 64; 100 would land on the makeup code for 64.
constexpr int RunSlot(int run)
{
    return run < 64 ? run : 63 + run / 64;
}

constexpr std::array<FaxCode, FaxRunCodeCount> RunCodes(FaxCodeKind colour)
{
    std::array<FaxCode, FaxRunCodeCount> table{};
    // The slot comes from the run length, so the order of the list does not matter. The 64
    // terminating, 27 makeup and 13 extended codes fill all 104 slots; a code dropped from the
    // list would leave a slot of length 0, for which FaxPutBits adds no bits.
    for (const FaxCodeSource& source : Codes)
        if (source.kind == colour || source.kind == FaxCodeKind::ExtendedMakeup)
            table[RunSlot(source.value)] = LeftAligned(source.bits);
    return table;
}

// Only the vertical codes are taken from the list here. The pass, horizontal and EOL codes for
// encoding are constants in fax_tables.h and must be kept equal to the strings above.
constexpr std::array<FaxCode, 8> VerticalCodes()
{
    std::array<FaxCode, 8> table{};
    // The comparison relies on pass and horizontal coming before VL3 in FaxMode. The index falls
    // as the mode rises: VL3 goes to 6, V0 to 3, VR3 to 0. With a1 one pixel right of b1, b1 - a1
    // + 3 is 2, the slot of VR1.
    for (const FaxCodeSource& source : Codes)
        if (source.kind == FaxCodeKind::Mode && source.value >= FaxModeVL3)
            table[3 - (source.value - FaxModeV0)] = LeftAligned(source.bits);
    return table;
}

// Fills every index whose leading bits are a code of the colour (and the EOL); an index two
// codes would claim leaves the table unfinished, which the static_asserts below refuse.
template <int Bits>
constexpr std::array<FaxRunEntry, (1 << Bits)> RunDecode(FaxCodeKind colour, bool* conflict)
{
    std::array<FaxRunEntry, (1 << Bits)> table{};
    // A zeroed entry would read as a run of 0, a valid length, so unclaimed indexes get the
    // invalid value. Their length of 0 is what the conflict test below looks for.
    for (FaxRunEntry& entry : table)
        entry = {FaxInvalidCode, 0, 0};
    for (const FaxCodeSource& source : Codes) {
        // Extended makeup codes and the EOL are shared by both colours, so they enter both tables
        // and both conflict checks.
        if (source.kind != colour && source.kind != FaxCodeKind::ExtendedMakeup &&
            source.kind != FaxCodeKind::EndOfLine)
            continue;
        const int length = CodeLength(source.bits);
        // The bits after the code are unknown, so it claims the whole block of indexes that start
        // with it. White 0111 in 12 bits gives first = 7 << 8 = 0x700 and 256 entries, up to
        // 0x7FF. Bits must be at least the longest code's length, since a negative shift is not
        // allowed in a constant expression.
        const unsigned first = CodeValue(source.bits) << (Bits - length);
        for (unsigned index = first; index < first + (1u << (Bits - length)); ++index) {
            // After a clash the loop goes on and the later code takes the entry; the flag alone
            // reports it.
            if (table[index].length != 0)
                *conflict = true;
            // The EOL has value 0 in the list and would otherwise look like a run of 0. For runs,
            // makeup is 1 from 64 up, where T.4 requires a terminating code to complete the run.
            if (source.kind == FaxCodeKind::EndOfLine)
                table[index] = {FaxEndOfLine, 0, static_cast<std::uint8_t>(length)};
            else
                table[index] = {source.value, static_cast<std::uint8_t>(source.value >= 64 ? 1 : 0),
                                static_cast<std::uint8_t>(length)};
        }
    }
    return table;
}

// Spreads the mode codes over 8-bit indexes as RunDecode does for runs. V0, the single bit 1,
// fills 0x80 to 0xFF with 1 << 8 | 6 = 0x0106. Indexes 0 to 3, with six leading zeros, belong to
// no mode and keep 0, which reads as FaxModeNone with length 0.
constexpr std::array<std::uint16_t, 256> ModeDecode(bool* conflict)
{
    std::array<std::uint16_t, 256> table{};
    for (const FaxCodeSource& source : Codes) {
        if (source.kind != FaxCodeKind::Mode)
            continue;
        const int length = CodeLength(source.bits);
        const unsigned first = CodeValue(source.bits) << (8 - length);
        for (unsigned index = first; index < first + (1u << (8 - length)); ++index) {
            // Zero can mean unclaimed because a stored entry has a length of at least 1 in its
            // high byte.
            if (table[index] != 0)
                *conflict = true;
            table[index] = static_cast<std::uint16_t>(length << 8 | source.value);
        }
    }
    return table;
}

// Repeats the table's expansion and keeps just the flag. When one code is the prefix of another,
// the longer one's block lies inside the shorter one's, so the clash shows in either list order.
template <int Bits>
constexpr bool RunDecodeConflicts(FaxCodeKind colour)
{
    bool conflict = false;
    RunDecode<Bits>(colour, &conflict);
    return conflict;
}

constexpr bool ModeDecodeConflicts()
{
    bool conflict = false;
    ModeDecode(&conflict);
    return conflict;
}

// The widths must match the tables defined below. White needs 12 bits for the longest extended
// makeup codes and the EOL, black 13 for its makeup codes from 512 to 1728.
static_assert(!RunDecodeConflicts<12>(FaxCodeKind::WhiteRun), "a white code is the prefix of another");
static_assert(!RunDecodeConflicts<13>(FaxCodeKind::BlackRun), "a black code is the prefix of another");
static_assert(!ModeDecodeConflicts(), "a mode code is the prefix of another");

}  // namespace

// A constexpr object at namespace scope has internal linkage by default; the extern declarations
// in fax_tables.h make these tables visible to other sources.
constexpr std::array<FaxCode, FaxRunCodeCount> FaxWhiteCodes = RunCodes(FaxCodeKind::WhiteRun);
constexpr std::array<FaxCode, FaxRunCodeCount> FaxBlackCodes = RunCodes(FaxCodeKind::BlackRun);
constexpr std::array<FaxCode, 8> FaxVerticalCodes = VerticalCodes();
// The lambda, called on the spot, gives the builder a local flag to write to. The flag is dropped,
// as the static_asserts have already ruled out a conflict for this colour and width.
constexpr std::array<FaxRunEntry, 4096> FaxWhiteDecode = [] {
    bool conflict = false;
    return RunDecode<12>(FaxCodeKind::WhiteRun, &conflict);
}();
constexpr std::array<FaxRunEntry, 8192> FaxBlackDecode = [] {
    bool conflict = false;
    return RunDecode<13>(FaxCodeKind::BlackRun, &conflict);
}();
constexpr std::array<std::uint16_t, 256> FaxModeDecode = [] {
    bool conflict = false;
    return ModeDecode(&conflict);
}();

// Codes has internal linkage, so other sources reach the list through this pointer; a pointer
// carries no element count, hence the separate size.
const FaxCodeSource* const FaxCodeList = Codes;
const int FaxCodeListSize = static_cast<int>(sizeof Codes / sizeof Codes[0]);
