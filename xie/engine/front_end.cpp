/*
 * Sets the XIE extension up in the server, routes its requests and keeps one record per client.
 * XieSetUp makes the resource types and registers the two dispatch entries, which both end in
 * Dispatch with a flag for swapped clients. Dispatch makes sure the client has a record in
 * XieClientTable, then calls the handler through the request table that the record points to. The
 * record is also filed as a resource, so XieDeleteClient empties the slot when that resource is
 * deleted. XieReset clears the table and logs allocations and strips that are still counted.
 */
#include <cstring>

#include "extensions/request_conventions.h"
#include "server/dispatch.h"
#include "server/extension.h"
#include "server/os/fatal_error.h"
#include "server/os/log.h"
#include "server/protocol/errors.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/swap.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/device_ops.h"
#include "xie/engine/photoflo.h"
#include "xie/engine/request_tables.h"
#include "xie/engine/resources.h"
#include "xie/engine/techniques.h"
#include "xie/engine/xie_extension.h"

// Indexed by client index. A fakeId of 0 marks a slot whose client has no record yet, which is why
// clearing the table to zero bytes is enough to empty it.
XieClientRecord XieClientTable[MaxClients];
std::uint32_t XieClientSerials[MaxClients];
ExtensionRecord* XieExtensionEntry = nullptr;
int XieEventBase = 0;
int XieErrorBase = 0;

std::uint32_t XieResourceClass = 0;
std::uint32_t XieColorListResourceType = 0;
std::uint32_t XieLUTResourceType = 0;
std::uint32_t XiePhotofloResourceType = 0;
std::uint32_t XiePhotomapResourceType = 0;
std::uint32_t XiePhotospaceResourceType = 0;
std::uint32_t XieROIResourceType = 0;
std::uint32_t XieClientResourceType = 0;

namespace {

constexpr int StringXieNotAdded = 310;

// Indexed by minor opcode, so the position of each name matters: entry 16 must stay
// "XieExecuteImmediate".
const char* const XieRequestNames[XieRequestCount] = {
    "Xie0Command",
    "XieQueryImageExtension",
    "XieQueryTechniques",
    "XieCreateColorList",
    "XieDestroyColorList",
    "XiePurgeColorList",
    "XieQueryColorList",
    "XieCreateLUT",
    "XieDestroyLUT",
    "XieCreatePhotomap",
    "XieDestroyPhotomap",
    "XieQueryPhotomap",
    "XieCreateROI",
    "XieDestroyROI",
    "XieCreatePhotospace",
    "XieDestroyPhotospace",
    "XieExecuteImmediate",
    "XieCreatePhotoflo",
    "XieDestroyPhotoflo",
    "XieExecutePhotoflo",
    "XieModifyPhotoflo",
    "XieRedefinePhotoflo",
    "XiePutClientData",
    "XieGetClientData",
    "XieQueryPhotoflo",
    "XieAwait",
    "XieAbort",
};

void ClearClientTable()
{
    std::memset(XieClientTable, 0, sizeof XieClientTable);
}

std::uint32_t NewXieType(DeleteResourceProc deleteFunction)
{
    // The raw type is tested before the class bits are added; afterwards a failed 0 could no
    // longer be told from a real type.
    const std::uint32_t type = NewResourceType(deleteFunction);
    if (type == 0)
        FatalErrorById(StringXieNotAdded);
    return type | XieResourceClass;
}

XieClientRecord& RecordOf(const ClientRecord* client)
{
    return XieClientTable[client->index];
}

// Minor 1 comes first: it makes the record with the version the client asked for.
int Dispatch(ClientRecord* client, bool swapped)
{
    const std::uint8_t minor = client->request[1];
    if (minor == XieQueryImageExtensionOpcode)
        return swapped ? HandleSwappedXieQueryImageExtension(client) : HandleXieQueryImageExtension(client);
    XieClientRecord& record = RecordOf(client);
    // A client may send another request before QueryImageExtension. It then gets its record here,
    // with version 0, even if the minor opcode is refused just below.
    if (record.fakeId == 0 && !XieAddClient(client, 0))
        return BadAlloc;
    if (minor == 0 || minor >= XieRequestCount)
        return BadRequest;
    RequestHandler* table = swapped ? record.swappedRequestTable : record.requestTable;
    return table[minor](client);
}

}  // namespace

void XieSetUp()
{
    // The class comes first because NewXieType adds it to each type made below.
    XieResourceClass = NewResourceClass();
    XieColorListResourceType = NewXieType(XieDeleteColorList);
    XieLUTResourceType = NewXieType(XieDeleteLUT);
    XiePhotofloResourceType = NewXieType(XieDeletePhotoflo);
    XiePhotomapResourceType = NewXieType(XieDeletePhotomap);
    XiePhotospaceResourceType = NewXieType(XieDeletePhotospace);
    XieROIResourceType = NewXieType(XieDeleteROI);
    XieClientResourceType = NewXieType(XieDeleteClient);
    XieExtensionEntry = RegisterExtension("XIE", XieEventCount, XieErrorCount, XieDispatchRequest,
                                          XieDispatchSwappedRequest, XieReset, SecondByteMinorOpcode, XieRequestName);
    // FatalErrorById must not return here, since the next lines read the event and error bases
    // through the entry.
    if (XieExtensionEntry == nullptr)
        FatalErrorById(StringXieNotAdded);
    XieEventBase = XieExtensionEntry->firstEvent;
    XieErrorBase = XieExtensionEntry->firstError;
    XieInstallEventSwappers();
    ClearClientTable();
    if (!XieInitTechniques() || XieInitDevice() != 0)
        FatalErrorById(StringXieNotAdded);
}

int XieInitDevice()
{
    // The operations are assigned before the hook runs, so what the hook changes stays; in the
    // other order this assignment would overwrite it.
    XieDevice = XieDeviceOpsAtSetUp();
    if (XieDeviceSetUpHook != nullptr)
        XieDeviceSetUpHook(&XieDevice);
    return 0;
}

void XieReset(ExtensionRecord*)
{
    ClearClientTable();
    XieExtensionEntry = nullptr;
    if (XieAllocationCount != 0)
        ServerLogF("XieReset: %d allocs still outstanding.\n", static_cast<int>(XieAllocationCount));
    if (XieStripCount != 0 || XieStripBytes != 0)
        ServerLogF("XieReset: %d strips with %d data bytes still outstanding.\n", static_cast<int>(XieStripCount),
                   static_cast<int>(XieStripBytes));
}

const char* XieRequestName(int minorOpcode)
{
    if (minorOpcode < 0 || minorOpcode >= XieRequestCount)
        return "Invalid";
    return XieRequestNames[minorOpcode];
}

// The version is ignored: each client gets the same pair of tables.
void XieGetRequestTables(std::uint16_t, RequestHandler** table, RequestHandler** swappedTable)
{
    *table = XieRequestTable;
    *swappedTable = XieSwappedRequestTable;
}

bool XieAddClient(ClientRecord* client, std::uint16_t version)
{
    // The resource points into the static table, so deleting it has no memory to free, only a slot
    // to clear.
    XieClientRecord& record = RecordOf(client);
    record.fakeId = FakeClientID(client->index);
    record.version = version;
    XieGetRequestTables(version, &record.requestTable, &record.swappedRequestTable);
    return AddResource(record.fakeId, XieClientResourceType, &record);
}

int XieDeleteClient(void*, std::uint32_t id)
{
    const int index = ClientIndexOfId(id);
    // The client's record may be freed or reused once it goes: no photoflo may keep it.
    if (clientSlots != nullptr && clientSlots[index] != nullptr)
        XieForgetClient(clientSlots[index]);
    // Goes up each time a record in this slot is deleted, so a number kept from before differs
    // from the current one when the slot has a new client. XieReset leaves these counts alone.
    ++XieClientSerials[index];
    XieClientRecord& record = XieClientTable[index];
    record = XieClientRecord{};
    return 0;
}

int XieDispatchRequest(ClientRecord* client)
{
    return Dispatch(client, false);
}

int XieDispatchSwappedRequest(ClientRecord* client)
{
    return Dispatch(client, true);
}

int HandleXieBadRequest(ClientRecord*)
{
    return BadRequest;
}

int HandleXieQueryImageExtension(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    const std::uint16_t askedMinor = RequestCard16(client, 6);
    // Only a client without a record gets the version it asks for; a later query leaves the stored
    // version as it is.
    if (RecordOf(client).fakeId == 0 && !XieAddClient(client, askedMinor))
        return BadAlloc;
    // Bytes the protocol leaves unused are zero: no server memory reaches the client.
    std::uint8_t reply[ReplySize] = {};
    // The 4 units announced are the 16 bytes of `levels`, written after the fixed reply. A change
    // to that array must change this number too.
    BeginExtensionReply(reply, client, 4);
    PutCard16(reply, 8, XieMajorVersion);
    PutCard16(reply, 10, XieMinorVersion);
    reply[12] = 1;  // service class: full
    reply[13] = 2;  // alignment: arbitrary
    PutCard16(reply, 14, 24);
    PutCard32(reply, 16, 128);
    PutInt32(reply, 20, -126);
    std::uint32_t levels[4] = {2, 256, 65536, 16777216};
    // The offsets name the 16-bit and 32-bit fields to turn around for a swapped client; bytes 12
    // and 13 are single and need nothing.
    SendExtensionReply(client, reply, {8, 10, 14}, {16, 20});
    WriteListToClient(client, WriteSwapped32, sizeof levels, levels);
    return Success;
}
