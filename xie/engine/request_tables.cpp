/*
 * Holds, by minor opcode, what each request looks like on the wire and which handler serves it.
 * For a client of the other byte order, the swapped table leads to SwapAndCall, which turns the
 * length, applies the opcode's length rule, turns the fixed fields listed in RequestShapes and
 * goes on through XieRequestTable. The shapes and both tables share one index, so a request added
 * or moved must take the same row in all three. QueryImageExtension has a swapped handler of its
 * own that goes round the tables.
 */
#include "xie/engine/request_tables.h"

#include "server/protocol/errors.h"
#include "server/swap.h"
#include "xie/engine/resources.h"
#include "xie/engine/techniques.h"

namespace {

// One fixed field a swapped handler turns around: its offset and width in bytes.
struct SwappedField {
    // Counted from the start of the request, so the first field after the four-byte header is at
    // 4.
    std::uint8_t offset;
    // Either 2 or 4: SwapAndCall takes a width other than 2 as four bytes.
    std::uint8_t width;
};

// The fields listed must lie within length.units, since the length check is what makes their bytes
// present. In the row {5, true} the last field, {16, 4}, ends at byte 20, just what five units of
// four bytes cover.
struct RequestShape {
    XieRequestLength length;
    SwappedField fields[4];
    // How many entries of fields count; the rest are zero and would otherwise turn the header
    // around.
    int fieldCount;
};

constexpr SwappedField Id{4, 4};

// By minor opcode; the two first rows are never reached through the tables.
constexpr RequestShape RequestShapes[XieRequestCount] = {
    {{0, true}, {}, 0},
    {{2, false}, {{4, 2}, {6, 2}}, 2},
    {{2, false}, {}, 0},
    {{2, false}, {Id}, 1},
    {{2, false}, {Id}, 1},
    {{2, false}, {Id}, 1},
    {{2, false}, {Id}, 1},
    {{2, false}, {Id}, 1},
    {{2, false}, {Id}, 1},
    {{2, false}, {Id}, 1},
    {{2, false}, {Id}, 1},
    {{2, false}, {Id}, 1},
    {{2, false}, {Id}, 1},
    {{2, false}, {Id}, 1},
    {{2, false}, {Id}, 1},
    {{2, false}, {Id}, 1},
    {{4, true}, {Id, {8, 4}, {12, 2}}, 3},
    {{3, true}, {Id, {8, 2}}, 2},
    {{2, false}, {Id}, 1},
    {{3, false}, {Id}, 1},
    {{3, true}, {Id, {8, 2}, {10, 2}}, 3},
    {{3, true}, {Id, {8, 2}}, 2},
    {{5, true}, {Id, {8, 4}, {12, 2}, {16, 4}}, 4},
    {{5, false}, {Id, {8, 4}, {12, 4}, {16, 2}}, 4},
    {{3, false}, {Id, {8, 4}}, 2},
    {{3, false}, {Id, {8, 4}}, 2},
    {{3, false}, {Id, {8, 4}}, 2},
};

// The length is checked before anything past it is turned around: a short request must not
// have bytes beyond its end swapped.
int SwapAndCall(ClientRecord* client, int minor)
{
    // The length sits in the header, so it can be turned before the check, which reads
    // client->requestLength and not these bytes.
    SwapCard16At(client->request + 2);
    if (!XieRequestLengthFits(client, minor))
        return BadLength;
    const RequestShape& shape = RequestShapes[minor];
    for (int i = 0; i < shape.fieldCount; ++i) {
        std::uint8_t* field = client->request + shape.fields[i].offset;
        if (shape.fields[i].width == 2)
            SwapCard16At(field);
        else
            SwapCard32At(field);
    }
    // Called through the table rather than by name, so one function serves all the twins made by
    // the macro below.
    return XieRequestTable[minor](client);
}

}  // namespace

// An opcode outside the table gets {0, true}, a rule that any length meets, so such an opcode
// never fails on its length.
XieRequestLength XieRequestLengthOf(int minorOpcode)
{
    if (minorOpcode < 0 || minorOpcode >= XieRequestCount)
        return {0, true};
    return RequestShapes[minorOpcode].length;
}

bool XieRequestLengthFits(const ClientRecord* client, int minorOpcode)
{
    const XieRequestLength rule = XieRequestLengthOf(minorOpcode);
    // With {3, true} a request of 3 or 7 units passes; with {3, false} only 3 does.
    return rule.atLeast ? client->requestLength >= rule.units : client->requestLength == rule.units;
}

// Calls its handler by name: the tables hold HandleXieBadRequest in their first two rows, so
// SwapAndCall would end there instead.
int HandleSwappedXieQueryImageExtension(ClientRecord* client)
{
    SwapCard16At(client->request + 2);
    if (!XieRequestLengthFits(client, XieQueryImageExtensionOpcode))
        return BadLength;
    SwapCard16At(client->request + 4);
    SwapCard16At(client->request + 6);
    return HandleXieQueryImageExtension(client);
}

// clang-format off
#define XIE_SWAPPED_HANDLER(name) \
    int HandleSwappedXie##name(ClientRecord* client) { return SwapAndCall(client, Xie##name##Opcode); }
// clang-format on
XIE_SWAPPED_HANDLER(QueryTechniques)
XIE_SWAPPED_HANDLER(CreateColorList)
XIE_SWAPPED_HANDLER(DestroyColorList)
XIE_SWAPPED_HANDLER(PurgeColorList)
XIE_SWAPPED_HANDLER(QueryColorList)
XIE_SWAPPED_HANDLER(CreateLUT)
XIE_SWAPPED_HANDLER(DestroyLUT)
XIE_SWAPPED_HANDLER(CreatePhotomap)
XIE_SWAPPED_HANDLER(DestroyPhotomap)
XIE_SWAPPED_HANDLER(QueryPhotomap)
XIE_SWAPPED_HANDLER(CreateROI)
XIE_SWAPPED_HANDLER(DestroyROI)
XIE_SWAPPED_HANDLER(CreatePhotospace)
XIE_SWAPPED_HANDLER(DestroyPhotospace)
XIE_SWAPPED_HANDLER(ExecuteImmediate)
XIE_SWAPPED_HANDLER(CreatePhotoflo)
XIE_SWAPPED_HANDLER(DestroyPhotoflo)
XIE_SWAPPED_HANDLER(ExecutePhotoflo)
XIE_SWAPPED_HANDLER(ModifyPhotoflo)
XIE_SWAPPED_HANDLER(RedefinePhotoflo)
XIE_SWAPPED_HANDLER(PutClientData)
XIE_SWAPPED_HANDLER(GetClientData)
XIE_SWAPPED_HANDLER(QueryPhotoflo)
XIE_SWAPPED_HANDLER(Await)
XIE_SWAPPED_HANDLER(Abort)
#undef XIE_SWAPPED_HANDLER

RequestHandler XieRequestTable[XieRequestCount] = {
    HandleXieBadRequest,
    HandleXieBadRequest,
    HandleXieQueryTechniques,
    HandleXieCreateColorList,
    HandleXieDestroyColorList,
    HandleXiePurgeColorList,
    HandleXieQueryColorList,
    HandleXieCreateLUT,
    HandleXieDestroyLUT,
    HandleXieCreatePhotomap,
    HandleXieDestroyPhotomap,
    HandleXieQueryPhotomap,
    HandleXieCreateROI,
    HandleXieDestroyROI,
    HandleXieCreatePhotospace,
    HandleXieDestroyPhotospace,
    HandleXieExecuteImmediate,
    HandleXieCreatePhotoflo,
    HandleXieDestroyPhotoflo,
    HandleXieExecutePhotoflo,
    HandleXieModifyPhotoflo,
    HandleXieRedefinePhotoflo,
    HandleXiePutClientData,
    HandleXieGetClientData,
    HandleXieQueryPhotoflo,
    HandleXieAwait,
    HandleXieAbort,
};

// The first two rows need no swapping twin, as they lead to the same refusal in either byte order.
RequestHandler XieSwappedRequestTable[XieRequestCount] = {
    HandleXieBadRequest,
    HandleXieBadRequest,
    HandleSwappedXieQueryTechniques,
    HandleSwappedXieCreateColorList,
    HandleSwappedXieDestroyColorList,
    HandleSwappedXiePurgeColorList,
    HandleSwappedXieQueryColorList,
    HandleSwappedXieCreateLUT,
    HandleSwappedXieDestroyLUT,
    HandleSwappedXieCreatePhotomap,
    HandleSwappedXieDestroyPhotomap,
    HandleSwappedXieQueryPhotomap,
    HandleSwappedXieCreateROI,
    HandleSwappedXieDestroyROI,
    HandleSwappedXieCreatePhotospace,
    HandleSwappedXieDestroyPhotospace,
    HandleSwappedXieExecuteImmediate,
    HandleSwappedXieCreatePhotoflo,
    HandleSwappedXieDestroyPhotoflo,
    HandleSwappedXieExecutePhotoflo,
    HandleSwappedXieModifyPhotoflo,
    HandleSwappedXieRedefinePhotoflo,
    HandleSwappedXiePutClientData,
    HandleSwappedXieGetClientData,
    HandleSwappedXieQueryPhotoflo,
    HandleSwappedXieAwait,
    HandleSwappedXieAbort,
};
