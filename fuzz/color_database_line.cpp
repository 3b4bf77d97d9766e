// Colour database text, split into lines as the loader reads them (at most 511 characters,
// a line end kept), loaded and then looked up by every name the parser found.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "server/os/color_database.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ResetColorDatabase();
    constexpr std::size_t LineBufferSize = 512;
    char line[LineBufferSize];
    int lineNumber = 0;
    std::size_t at = 0;
    while (at < size) {
        std::size_t length = 0;
        while (at + length < size && length < LineBufferSize - 1) {
            if (data[at + length++] == '\n')
                break;
        }
        std::memcpy(line, data + at, length);
        line[length] = '\0';
        at += length;
        AddColorDatabaseLine(line, "fuzz.txt", ++lineNumber);

        ColorDatabaseLine fields{};
        if (ParseColorDatabaseLine(line, &fields) == 4) {
            std::uint16_t red = 0, green = 0, blue = 0;
            LookupNamedColor(nullptr, fields.name, fields.nameLength, &red, &green, &blue);
        }
    }
    ResetColorDatabase();
    return 0;
}
