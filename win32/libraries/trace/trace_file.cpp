/*
 * Parses one line of a trace file into a TraceFileLine. ParseTraceFileLine picks the kind of line
 * by its prefix and reads the start and identify lines itself, while text and packet lines go to
 * ParseRecord, which reads their common category and time first and then the part that differs.
 * The helpers check the form strictly and answer false at the first deviation. The result may then
 * be partly filled, so it counts only when the answer is true.
 */
#include "win32/libraries/trace/trace_file.h"

#include <charconv>

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Splits off the next field up to a blank (or the end); false when there is none.
bool TakeField(std::string_view& rest, std::string_view& field)
{
    // Fields are parted by exactly one space. A second space in a row yields an empty field, which
    // the field parsers then refuse.
    if (rest.empty())
        return false;
    const std::size_t blank = rest.find(' ');
    field = rest.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
    return true;
}

// Needs exactly two digits for each byte, the high one first: "4f" gives 4 * 16 + 15 = 79. Bytes
// before a bad digit have already been written when it answers false. A count of 0 accepts the
// empty text.
bool ParseHexBytes(std::string_view hex, std::uint8_t* out, std::size_t count)
{
    if (hex.size() != 2 * count)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        const int high = HexValue(hex[2 * i]);
        const int low = HexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

// Reads a quoted text from the front of `rest`, leaving what follows the closing quote.
bool ParseQuoted(std::string_view& rest, std::string& text)
{
    if (rest.empty() || rest.front() != '"')
        return false;
    text.clear();
    std::size_t i = 1;
    while (i < rest.size()) {
        const char c = rest[i];
        if (c == '"') {
            rest.remove_prefix(i + 1);
            return true;
        }
        // Bytes that are not plain must be written as escapes; the backslash is let through here
        // because it starts one.
        if (!IsPlainTraceByte(static_cast<unsigned char>(c)) && c != '\\')
            return false;
        if (c != '\\') {
            text.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 >= rest.size())
            return false;
        switch (rest[i + 1]) {
        case '\\':
            text.push_back('\\');
            break;
        case '"':
            text.push_back('"');
            break;
        case 'n':
            text.push_back('\n');
            break;
        case 't':
            text.push_back('\t');
            break;
        case 'r':
            text.push_back('\r');
            break;
        // Exactly two hex digits must follow, at i + 2 and i + 3. The extra step of 2 here and the
        // common one below together pass all four characters of \x0a.
        case 'x': {
            std::uint8_t byte = 0;
            if (i + 3 >= rest.size() || !ParseHexBytes(rest.substr(i + 2, 2), &byte, 1))
                return false;
            text.push_back(static_cast<char>(byte));
            i += 2;
            break;
        }
        default:
            return false;
        }
        i += 2;
    }
    return false;
}

// Eight hex digits with the highest byte first: "0001002a" gives 65536 + 42 = 65578.
bool ParseCategory(std::string_view field, std::uint32_t& category)
{
    if (field.size() != 8)
        return false;
    std::uint8_t bytes[4];
    if (!ParseHexBytes(field, bytes, 4))
        return false;
    category = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
    return true;
}

// Wants at least one digit before the dot and exactly six after it, as in "12.000345", where 9 - 2
// - 1 = 6. A second dot fails the digit test. The time is only checked here and is kept as text by
// the caller.
bool ParseSeconds(std::string_view field)
{
    const std::size_t dot = field.find('.');
    if (dot == 0 || dot == std::string_view::npos || field.size() - dot - 1 != 6)
        return false;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (i != dot && (field[i] < '0' || field[i] > '9'))
            return false;
    }
    return true;
}

// Reads what follows the letter and space of a text or packet line. `parsed.kind` must be set
// beforehand, as it decides how the line goes on after the time.
bool ParseRecord(std::string_view rest, TraceFileLine& parsed)
{
    std::string_view field;
    if (!TakeField(rest, field) || !ParseCategory(field, parsed.category))
        return false;
    if (!TakeField(rest, field) || !ParseSeconds(field))
        return false;
    parsed.seconds.assign(field);
    if (parsed.kind == TraceLineKind::Text)
        return ParseQuoted(rest, parsed.text) && rest.empty();
    if (!TakeField(rest, field) || !ParseHexBytes(field, parsed.header.data(), parsed.header.size()))
        return false;
    // The data field is empty for an empty packet; it is the rest of the line.
    if (rest.find(' ') != std::string_view::npos || rest.size() % 2 != 0)
        return false;
    parsed.data.resize(rest.size() / 2);
    if (!ParseHexBytes(rest, parsed.data.data(), parsed.data.size()))
        return false;
    // The header's first field is the total length, header included.
    const std::uint64_t total = std::uint64_t{parsed.header[0]} | std::uint64_t{parsed.header[1]} << 8 |
                                std::uint64_t{parsed.header[2]} << 16 | std::uint64_t{parsed.header[3]} << 24;
    // The four bytes are read lowest first: 2c 01 00 00 gives 44 + 256 = 300. A line whose data
    // was cut short or extended fails this comparison.
    return total == parsed.data.size() + parsed.header.size();
}

}  // namespace

bool ParseTraceFileLine(std::string_view line, TraceFileLine& parsed)
{
    // Cleared first so that nothing from an earlier line remains when the caller reuses the
    // object.
    parsed = TraceFileLine{};
    if (line.starts_with("%trace 1 pid=")) {
        const std::string_view number = line.substr(13);
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed.pid);
        parsed.kind = TraceLineKind::Start;
        // The number must reach to the end of the line; anything after its digits is refused.
        return error == std::errc{} && end == number.data() + number.size() && !number.empty();
    }
    if (line.starts_with("%identify ")) {
        std::string_view rest = line.substr(10);
        parsed.kind = TraceLineKind::Identify;
        if (!ParseQuoted(rest, parsed.identity) || !rest.starts_with(" window="))
            return false;
        const std::string_view number = rest.substr(8);
        // Read as hex without a prefix: for "0x1f" the reading stops after the 0, and the rest
        // makes the line fail.
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed.window, 16);
        return error == std::errc{} && end == number.data() + number.size() && !number.empty();
    }
    if (line.starts_with("T ")) {
        // Set before the call because ParseRecord branches on it.
        parsed.kind = TraceLineKind::Text;
        return ParseRecord(line.substr(2), parsed);
    }
    if (line.starts_with("P ")) {
        parsed.kind = TraceLineKind::Packet;
        return ParseRecord(line.substr(2), parsed);
    }
    return false;
}
