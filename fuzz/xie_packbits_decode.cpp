// The PackBits decoder alone; its first header byte is not used
// (fuzz/support/fax_decode_target.h).
#include "fuzz/support/fax_decode_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return FuzzFaxDecode(data, size, FaxTechniquePackBits);
}
