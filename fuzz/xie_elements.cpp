// One photoflo element of any type, length and bytes, from a client of either byte order,
// parsed from a block of exactly its size: the parser must refuse what does not fit without
// reading past the block, and whatever it keeps must free cleanly with nothing counted left.
//
// Input: one byte whose bit 0 says the client sends most significant byte first, then the
// element as the client sends it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "server/client.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/element_parsing.h"
#include "xie/engine/techniques.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const bool techniquesReady = XieInitTechniques();
    if (!techniquesReady)
        std::abort();
    ClientRecord client{};
    client.swapped = (data[0] & 1) != 0;
    const std::int32_t before = XieAllocationCount;
    XiePhotoflo* flo = XieAllocFlo(&client, 1);
    if (flo == nullptr)
        return 0;
    const std::size_t length = size - 1;
    auto block = std::make_unique<std::uint8_t[]>(length == 0 ? 1 : length);
    std::memcpy(block.get(), data + 1, length);
    XieElement* element = XieParseElement(flo, 1, block.get(), static_cast<std::int64_t>(length));
    if (element == nullptr && XieFloErrorCode(flo) == 0) {
        std::fprintf(stderr, "xie elements fuzz: refused without an error\n");
        std::abort();
    }
    flo->elements[1] = element;
    XieFreeFlo(flo);
    if (XieAllocationCount != before) {
        std::fprintf(stderr, "xie elements fuzz: %d blocks left\n", XieAllocationCount - before);
        std::abort();
    }
    return 0;
}
