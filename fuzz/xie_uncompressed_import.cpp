// ImportClientPhoto of uncompressed data of any layout the techniques accept, from a client of
// either byte order, into a sink that takes pixels: the data arrives in pieces cut anywhere,
// short or long. The photoflo must end (completed, or FloValue when the data is short) without
// a fault, reading nothing outside its strips, and leave nothing counted behind.
//
// Input: byte 0: bit 0 the client sends most significant byte first, bit 1 three bands, bit 2
// notify; bytes 1-2 the width less 1 (mod 4096), byte 3 the height less 1 (mod 64), bytes 4-6
// the bands' levels as depths less 1 (mod 24, or mod 16 for three bands), bytes 7-22 the
// technique's parameters as sent. Then pieces of data: one byte giving the band (bits 6-7) and
// the length in bytes (bits 0-5, times 7), then that many bytes; the last piece is final.

#include <cstdint>
#include <vector>

#include "fuzz/support/xie_import_flo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t Header = 23;
    if (size < Header)
        return 0;
    const bool triple = (data[0] & 2) != 0;
    XieImportFlo flo("xie uncompressed import", (data[0] & 1) != 0);
    const std::uint32_t width = 1 + ((std::uint32_t{data[1]} << 8 | data[2]) % 4096);
    const std::uint32_t height = 1 + data[3] % 64;
    const int bands = triple ? 3 : 1;
    const std::size_t parameterBytes = triple ? 16 : 8;

    XieImportFlo::Request element(flo, 0, 48);
    element.Put16(0, 2);
    element.Put16(2, static_cast<std::uint32_t>((48 + parameterBytes) / 4));
    element.Put8(4, (data[0] & 4) != 0 ? 1 : 0);
    element.Put8(5, triple ? 2 : 1);
    for (int band = 0; band < bands; ++band) {
        const std::uint32_t depth = 1 + data[4 + band] % (triple ? 16 : 24);
        element.Put32(8 + 4 * static_cast<std::size_t>(band), width);
        element.Put32(20 + 4 * static_cast<std::size_t>(band), height);
        element.Put32(32 + 4 * static_cast<std::size_t>(band), 1u << depth);
    }
    element.Put16(44, triple ? 3 : 2);
    element.Put16(46, static_cast<std::uint32_t>(parameterBytes / 4));
    element.Append(data + 7, parameterBytes);
    flo.Execute(element.Bytes());

    std::size_t at = Header;
    while (at < size) {
        const std::uint8_t head = data[at++];
        const std::size_t length = std::min<std::size_t>(std::size_t{head & 63u} * 7, size - at);
        const bool final = at + length >= size;
        flo.PutClientData(static_cast<std::uint8_t>((head >> 6) % bands), final, data + at, length);
        at += length;
    }
    return 0;
}
