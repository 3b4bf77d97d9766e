// The photoflo requests (minor opcodes 16 to 26, with the photospaces' 14 and 15) of any content from two clients of either
// byte order, through the server's request tables: builds, runs, client data and the ends of
// photoflos must answer or refuse each without a fault, and once the clients go, no counted
// block, strip or strip byte may be left.
//
// Input: one byte whose low bit puts the test element kit in place of the element parsers and
// runtime selection (so that photoflos run); then a sequence of blocks, each one byte whose
// low bit picks the client (the second sends the other byte order), one byte picking the minor
// opcode (14 + value mod 13), one byte giving the length in units (1 to 64), then that many
// 4-byte words less the first, as the client sends them. A word whose top byte (as sent) is
// 0xC0 stands for an id of the client, its low byte the id's own part.

#include <cstdint>

#include "fuzz/support/xie_request_world.h"
#include "tests/xie/support/xie_test_kit.h"
#include "xie/engine/counted_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    XieFuzzWorld world("xie photoflo requests");
    const std::int32_t blocks = XieAllocationCount;
    const std::int32_t strips = XieStripCount;
    const std::int32_t stripBytes = XieStripBytes;
    XieSetUp();
    const bool kit = (data[0] & 1) != 0;
    if (kit)
        xiekit::InstallKit();

    std::size_t at = 1;
    while (at + 3 <= size) {
        ClientRecord* client = world.Client(data[at]);
        const auto minor = static_cast<std::uint8_t>(14 + data[at + 1] % 13);
        const std::uint32_t units = 1 + (data[at + 2] & 63);
        at = world.Send(client, minor, units, data, at + 3, size);
    }
    // The two clients go first, with photoflos of theirs perhaps still running.
    FreeClientResources(world.Nth(1));
    FreeClientResources(world.Nth(2));
    world.End();
    if (kit)
        xiekit::RemoveKit();
    XieFuzzRequire(XieAllocationCount == blocks, world.name, "counted blocks left");
    XieFuzzRequire(XieStripCount == strips, world.name, "strips left");
    XieFuzzRequire(XieStripBytes == stripBytes, world.name, "strip bytes left");
    return 0;
}
