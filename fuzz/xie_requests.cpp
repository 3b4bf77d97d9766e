// XIE requests of any minor opcode, length and content from a client of each byte order,
// through the server's request tables: the front end, the resources and the technique
// queries must answer or refuse each without a fault, and once the generation's resources and
// extensions are gone, no counted block may be left.
//
// Input: a sequence of requests, each one byte whose low bit picks the client (the second sends
// the other byte order), one byte of minor opcode, one byte giving the length in units (1 to
// 16), then that many 4-byte words less the first, as the client sends them. A word whose top
// byte (as sent) is 0xC0 stands for an id of the client, its low byte the id's own part.

#include <cstdint>

#include "fuzz/support/xie_request_world.h"
#include "xie/engine/counted_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    XieFuzzWorld world("xie requests");
    const std::int32_t before = XieAllocationCount;
    XieSetUp();

    std::size_t at = 0;
    while (at + 3 <= size) {
        ClientRecord* client = world.Client(data[at]);
        const std::uint8_t minor = data[at + 1];
        const std::uint32_t units = 1 + (data[at + 2] & 15);
        at = world.Send(client, minor, units, data, at + 3, size);
    }
    world.End();
    XieFuzzRequire(XieAllocationCount == before, world.name, "counted blocks left");
    return 0;
}
