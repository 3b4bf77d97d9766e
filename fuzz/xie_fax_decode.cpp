// The fax, TIFF-2 and PackBits decoders, the first byte choosing the technique
// (fuzz/support/fax_decode_target.h).
#include "fuzz/support/fax_decode_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return FuzzFaxDecode(data, size, -1);
}
