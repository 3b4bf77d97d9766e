/*
 * Supplies the two sources of a Keymap: a built-in US layout and a parser for binary keymap files.
 * ParseKeymapFile walks the bytes once through a KeymapReader, in file order: a header of three
 * integers, the keysyms, an optional modifier map and auto-repeat set, two texts, then compose
 * records up to the end. A fault before the compose records refuses the whole file and leaves the
 * caller's Keymap untouched; a bad compose record is traced and left out, and the map still loads.
 */
#include "shell/event/keymap_file.h"

#include <array>
#include <cinttypes>
#include <string_view>

#include "server/os/log.h"
#include "shell/compose/compose_table.h"

namespace {

// X keysyms of the built-in map.
constexpr std::uint32_t BackSpace = 0xff08, Tab = 0xff09, Return = 0xff0d, Pause = 0xff13, Escape = 0xff1b;
constexpr std::uint32_t Home = 0xff50, Left = 0xff51, Up = 0xff52, Right = 0xff53, Down = 0xff54, Prior = 0xff55,
                        Next = 0xff56, End = 0xff57, Insert = 0xff63, Delete = 0xffff;
constexpr std::uint32_t NumLock = 0xff7f, KpSpace = 0xff80, KpTab = 0xff89, KpEnter = 0xff8d, KpMultiply = 0xffaa,
                        KpAdd = 0xffab, KpSubtract = 0xffad, KpDecimal = 0xffae, KpDivide = 0xffaf, Kp0 = 0xffb0;
constexpr std::uint32_t F1 = 0xffbe, F11 = 0xffc8, F12 = 0xffc9;
constexpr std::uint32_t ShiftL = 0xffe1, ShiftR = 0xffe2, ControlL = 0xffe3, ControlR = 0xffe4, CapsLock = 0xffe5,
                        MetaL = 0xffe7, MetaR = 0xffe8;

// Keypad digits and function keys have consecutive keysyms: Kp(7) is 0xffb7, and F(10) is 0xffc7,
// one below F11.
constexpr std::uint32_t Kp(int digit)
{
    return Kp0 + static_cast<std::uint32_t>(digit);
}

constexpr std::uint32_t F(int number)
{
    return F1 + static_cast<std::uint32_t>(number - 1);
}

// A row names its key code itself, so gaps need no rows; key code 77, for one, has none and stays
// without a keysym. Columns left out of a row are filled with zero by aggregate initialisation.
struct BuiltInRow {
    std::uint8_t keyCode;
    std::array<std::uint32_t, BuiltInKeySymsPerKeyCode> keySyms;  // NoSymbol (0) where not given
};

constexpr std::array<std::uint32_t, 4> All(std::uint32_t keySym)
{
    return {keySym, keySym, keySym, keySym};
}

constexpr std::array<std::uint32_t, 4> Twice(std::uint32_t keySym)
{
    return {keySym, keySym, 0, 0};
}

// The US PC layout by key code (scan code + 7, 0x80 more for the extended keys).
constexpr BuiltInRow BuiltInRows[] = {
    {8, All(Escape)},        {9, {'1', '!'}},           {10, {'2', '@'}},        {11, {'3', '#'}},
    {12, {'4', '$'}},        {13, {'5', '%'}},          {14, {'6', '^'}},        {15, {'7', '&'}},
    {16, {'8', '*'}},        {17, {'9', '('}},          {18, {'0', ')'}},        {19, {'-', '_'}},
    {20, {'=', '+'}},        {21, {BackSpace, Delete}}, {22, {Tab, KpTab}},      {23, {'q', 'Q'}},
    {24, {'w', 'W'}},        {25, {'e', 'E'}},          {26, {'r', 'R'}},        {27, {'t', 'T'}},
    {28, {'y', 'Y'}},        {29, {'u', 'U'}},          {30, {'i', 'I'}},        {31, {'o', 'O'}},
    {32, {'p', 'P'}},        {33, {'[', '{'}},          {34, {']', '}'}},        {35, {Return}},
    {36, All(ControlL)},     {37, {'a', 'A'}},          {38, {'s', 'S'}},        {39, {'d', 'D'}},
    {40, {'f', 'F'}},        {41, {'g', 'G'}},          {42, {'h', 'H'}},        {43, {'j', 'J'}},
    {44, {'k', 'K'}},        {45, {'l', 'L'}},          {46, {';', ':'}},        {47, {'\'', '"'}},
    {48, {'`', '~'}},        {49, All(ShiftL)},         {50, {'\\', '|'}},       {51, {'z', 'Z'}},
    {52, {'x', 'X'}},        {53, {'c', 'C'}},          {54, {'v', 'V'}},        {55, {'b', 'B'}},
    {56, {'n', 'N'}},        {57, {'m', 'M'}},          {58, {',', '<'}},        {59, {'.', '>'}},
    {60, {'/', '?'}},        {61, All(ShiftR)},         {62, Twice(KpMultiply)}, {63, All(MetaL)},
    {64, Twice(' ')},        {65, All(CapsLock)},       {66, Twice(F(1))},       {67, Twice(F(2))},
    {68, Twice(F(3))},       {69, Twice(F(4))},         {70, Twice(F(5))},       {71, Twice(F(6))},
    {72, Twice(F(7))},       {73, Twice(F(8))},         {74, Twice(F(9))},       {75, Twice(F(10))},
    {76, Twice(Pause)},      {78, {Home, Kp(7)}},       {79, {Up, Kp(8)}},       {80, {Prior, Kp(9)}},
    {81, Twice(KpSubtract)}, {82, {Left, Kp(4)}},       {83, {KpSpace, Kp(5)}},  {84, {Right, Kp(6)}},
    {85, Twice(KpAdd)},      {86, {End, Kp(1)}},        {87, {Down, Kp(2)}},     {88, {Next, Kp(3)}},
    {89, {Insert, Kp(0)}},   {90, {Delete, KpDecimal}}, {94, Twice(F11)},        {95, Twice(F12)},
    {110, Twice(Kp(7))},     {111, Twice(Kp(8))},       {112, Twice(Kp(9))},     {113, Twice(KpDivide)},
    {114, Twice(Kp(4))},     {115, Twice(Kp(5))},       {116, Twice(Kp(6))},     {117, Twice(KpAdd)},
    {118, Twice(Kp(1))},     {119, Twice(Kp(2))},       {120, Twice(Kp(3))},     {121, Twice(Kp(0))},
    {122, Twice(KpDecimal)}, {163, All(KpEnter)},       {164, All(ControlR)},    {188, Twice(KpDivide)},
    {191, All(MetaR)},       {204, All(NumLock)},       {206, All(Home)},        {207, All(Up)},
    {208, All(Prior)},       {210, All(Left)},          {212, All(Right)},       {214, All(End)},
    {215, All(Down)},        {216, All(Next)},          {217, All(Insert)},      {218, All(Delete)},
};

constexpr std::int64_t SmallestKeyCode = 8;
constexpr std::int64_t LargestKeyCode = 255;
constexpr std::int64_t FewestKeySyms = 2;
constexpr std::int64_t MostKeySyms = 255;
constexpr std::size_t HeaderBytes = 12;
constexpr std::size_t ModifierMapBytes = 256;
constexpr std::size_t AutoRepeatBytes = 32;
// The first key of a compose record is an index rather than a key code, hence a range of its own
// that goes beyond 255.
constexpr std::int32_t SmallestComposeIndex = 32;
constexpr std::int32_t LargestComposeIndex = 1023;

// Reads the file front to back; every read checks what remains.
class KeymapReader {
public:
    // Keeps the pointer and copies nothing, so the bytes must outlive the reader and the texts
    // taken from it.
    KeymapReader(const std::uint8_t* bytes, std::size_t size) : bytes(bytes), size(size) {}

    std::size_t Offset() const { return at; }
    // Cannot underflow: the position moves on only after a read has been checked against what
    // remains, so it stays at or below size.
    std::size_t Remaining() const { return size - at; }

    // Little-endian whatever the host: the bytes F8 FF FF FF give -8. A read that fails leaves the
    // position where it was, so Offset then names the start of the missing item.
    bool Int32(std::int32_t* value)
    {
        if (Remaining() < 4)
            return false;
        const std::uint32_t raw =
            static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
            static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
        *value = static_cast<std::int32_t>(raw);
        at += 4;
        return true;
    }

    bool Bytes(std::uint8_t* out, std::size_t count)
    {
        if (Remaining() < count)
            return false;
        for (std::size_t i = 0; i < count; ++i)
            out[i] = bytes[at + i];
        at += count;
        return true;
    }

    // A text of an 8-bit length.
    bool Text(std::string_view* text)
    {
        if (Remaining() < 1)
            return false;
        const std::size_t length = bytes[at];
        // The length byte itself is taken off first, which the check above makes possible; a
        // length of 5 needs 6 bytes in all. Length 0 gives an empty text.
        if (Remaining() - 1 < length)
            return false;
        *text = std::string_view(reinterpret_cast<const char*>(bytes + at + 1), length);
        at += 1 + length;
        return true;
    }

private:
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t at = 0;
};

// Returns false so that a caller can report and leave in one statement; a null fault is allowed.
bool Fail(KeymapFileFault* fault, std::size_t offset, const char* reason)
{
    if (fault != nullptr)
        *fault = KeymapFileFault{offset, reason};
    return false;
}

void TraceComposeRecord(const char* fileName, std::size_t offset, const char* reason)
{
    TraceLogF(TraceErrors, "Keymap file %s: offset %zu: %s\n", fileName != nullptr ? fileName : "", offset, reason);
}

void ReadComposeRecords(KeymapReader* reader, const char* fileName, ComposeTableRecord* compose)
{
    while (reader->Remaining() > 0) {
        const std::size_t start = reader->Offset();
        std::int32_t firstIndex = 0, secondKey = 0, result = 0;
        std::string_view firstName, secondName;
        // Records vary in length, so all five fields are read before any is judged; a rejected
        // record can then be skipped with continue, and the next one starts at the right place.
        if (!reader->Int32(&firstIndex) || !reader->Text(&firstName) || !reader->Int32(&secondKey) ||
            !reader->Text(&secondName) || !reader->Int32(&result)) {
            // After a record cut short the start of a further one is unknown, so reading ends;
            // sequences added before it stay in the table.
            TraceComposeRecord(fileName, start, "compose record cut short");
            return;
        }
        if (firstIndex < SmallestComposeIndex || firstIndex > LargestComposeIndex) {
            TraceComposeRecord(fileName, start, "compose record's first key index out of range");
            continue;
        }
        if (secondKey < SmallestKeyCode || secondKey > LargestKeyCode) {
            TraceComposeRecord(fileName, start, "compose record's second key out of range");
            continue;
        }
        // The table sets its own range for results. With no table the records are read through but
        // not kept.
        if (compose != nullptr && (result < compose->firstResultKeycode || result > compose->maxKeycode)) {
            TraceComposeRecord(fileName, start, "compose record's result out of range");
            continue;
        }
        if (compose != nullptr &&
            AddComposeSequence(compose, firstIndex, firstName, secondKey, secondName, result) == 0)
            TraceComposeRecord(fileName, start, "compose record left out: out of memory");
    }
}

}  // namespace

Keymap BuiltInKeymap()
{
    Keymap keymap;
    keymap.minKeyCode = BuiltInMinKeyCode;
    keymap.maxKeyCode = BuiltInMaxKeyCode;
    keymap.keySymsPerKeyCode = BuiltInKeySymsPerKeyCode;
    // All keysyms start as NoSymbol, so the key codes that BuiltInRows skips have a defined value.
    keymap.keySyms.assign(static_cast<std::size_t>(BuiltInMaxKeyCode - BuiltInMinKeyCode + 1) *
                              BuiltInKeySymsPerKeyCode,
                          0);
    for (const BuiltInRow& row : BuiltInRows) {
        for (int column = 0; column < BuiltInKeySymsPerKeyCode; ++column) {
            keymap.keySyms[static_cast<std::size_t>(row.keyCode - BuiltInMinKeyCode) * BuiltInKeySymsPerKeyCode +
                           static_cast<std::size_t>(column)] = row.keySyms[static_cast<std::size_t>(column)];
        }
    }
    return keymap;
}

bool ParseKeymapFile(const std::uint8_t* bytes, std::size_t size, const char* fileName, Keymap* keymap,
                     ComposeTableRecord* compose, KeymapFileFault* fault)
{
    if (size > MaximumKeymapFileBytes)
        return Fail(fault, 0, "larger than 1 MiB");
    KeymapReader reader(bytes, size);
    std::int32_t first = 0, maximum = 0, width = 0;
    if (!reader.Int32(&first) || !reader.Int32(&maximum) || !reader.Int32(&width))
        return Fail(fault, reader.Offset(), "header cut short");
    // In 64 bits: the absolute value of the smallest int32 does not fit in 32.
    const std::int64_t minimum = first < 0 ? -static_cast<std::int64_t>(first) : first;
    // A negative first value announces the file's own modifier map and carries the minimum as its
    // absolute value: -8 means key codes from 8, with a map. The last test also catches a maximum
    // below 8, and a first value of -2147483648, whose absolute value exceeds any maximum.
    if (minimum < SmallestKeyCode || maximum > LargestKeyCode || minimum > maximum)
        return Fail(fault, 0, "key code range not within 8..255");
    if (width < FewestKeySyms || width > MostKeySyms)
        return Fail(fault, 8, "keysyms per key code not within 2..255");
    // Key codes 8 to 255 with four keysyms make 248 * 4 = 992 keysyms, or 3968 bytes. The limits
    // above keep the largest count at 248 * 255 = 63240.
    const std::int64_t count = (maximum - minimum + 1) * width;
    // Checked before the vector is sized, so memory is taken for keysyms that are really there,
    // and the reads in the loop below cannot fail.
    if (static_cast<std::uint64_t>(count) * 4 > reader.Remaining())
        return Fail(fault, HeaderBytes, "keysyms cut short");
    // Filled apart from the caller's keymap, which is replaced at the very end; a fault found half
    // way leaves that one as it was.
    Keymap read;
    read.minKeyCode = static_cast<std::uint8_t>(minimum);
    read.maxKeyCode = static_cast<std::uint8_t>(maximum);
    read.keySymsPerKeyCode = width;
    read.keySyms.resize(static_cast<std::size_t>(count));
    for (std::uint32_t& keySym : read.keySyms) {
        std::int32_t value = 0;
        reader.Int32(&value);
        keySym = static_cast<std::uint32_t>(value);
    }
    if (first < 0) {
        // The modifier map and the auto-repeat set come together or not at all; ReadKeymapKeys
        // relies on this when it computes neither.
        read.ownModifierMap = true;
        if (!reader.Bytes(read.modifierMap, ModifierMapBytes))
            return Fail(fault, reader.Offset(), "modifier map cut short");
        if (!reader.Bytes(read.autoRepeats, AutoRepeatBytes))
            return Fail(fault, reader.Offset(), "auto-repeat set cut short");
    }
    // The two texts are not used, yet they must be present, as the compose records begin right
    // after them.
    std::string_view ignored;
    if (!reader.Text(&ignored) || !reader.Text(&ignored))
        return Fail(fault, reader.Offset(), "texts cut short");
    // Past this point nothing refuses the file, so sequences are added to the table for accepted
    // files only.
    ReadComposeRecords(&reader, fileName, compose);
    *keymap = std::move(read);
    return true;
}
