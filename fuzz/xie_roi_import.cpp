// ImportClientROI of any announced count and any rectangles, from a client of either byte
// order, into a sink: the rectangles arrive in pieces of whole rectangles. The photoflo must
// end (its ROI built, or FloValue when fewer rectangles came than announced) without a fault,
// the count sizing nothing, and leave nothing counted behind.
//
// Input: byte 0: bit 0 the client sends most significant byte first, bit 1 the count is
// announced as the top of the 32-bit range less byte 1, else as byte 1; then pieces: one byte
// giving the rectangles in the piece (mod 8), then 16 bytes a rectangle (x, y, width, height as
// 32-bit values in the client's order); the last piece is final.

#include <cstdint>
#include <vector>

#include "fuzz/support/xie_import_flo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    XieImportFlo flo("xie roi import", (data[0] & 1) != 0);
    const std::uint32_t announced = (data[0] & 2) != 0 ? 0xffffffffu - data[1] : data[1];
    XieImportFlo::Request element(flo, 0, 8);
    element.Put16(0, 3);
    element.Put16(2, 2);
    element.Put32(4, announced);
    flo.Execute(element.Bytes());

    std::size_t at = 2;
    do {
        const std::size_t rectangles = at < size ? data[at++] % 8 : 0;
        const std::size_t length = std::min<std::size_t>(rectangles, (size - at) / 16) * 16;
        const bool final = at + length + 1 >= size;
        flo.PutClientData(0, final, data + at, length);
        at += length;
        if (final)
            break;
    } while (at < size);
    return 0;
}
