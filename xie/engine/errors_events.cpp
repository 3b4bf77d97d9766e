/*
 * Records what went wrong in a photoflo and builds the error and event packets that clients
 * receive. The recorders write into the photoflo's own errorPacket in the server's order, and a
 * later record replaces an earlier one. The error senders fill in the header from the client's
 * current request and swap the packet last, if the client needs it. Events go out from the
 * photoflo's eventPacket, with their swap functions entered in eventSwapTable.
 */
#include <cstring>

#include "server/dispatch.h"
#include "server/os/fatal_error.h"
#include "server/protocol/errors.h"
#include "server/reply.h"
#include "server/swap.h"
#include "windowing/events.h"
#include "windowing/timestamps.h"
#include "xie/engine/xie_extension.h"

namespace {

// The senders check this before they touch the client, and report Success when there is nobody
// left to tell.
bool Gone(const ClientRecord* client)
{
    return client == nullptr || client->gone != 0;
}

// The opcodes of the receiving client's current request, at bytes 8 to 10 of an error.
void PutRequestOpcodes(std::uint8_t* packet, const ClientRecord* client)
{
    // An extension request has its major opcode in byte 0 and its minor opcode in byte 1, whereas
    // the error holds the minor one first, as 16 bits at byte 8, and the major one at byte 10.
    // Without a current request both are 0.
    PutCard16(packet, 8, client->request != nullptr ? client->request[1] : 0);
    packet[10] = client->request != nullptr ? client->request[0] : 0;
}

void SendError(ClientRecord* client, std::uint8_t* packet)
{
    WriteBytesToClient(client, ErrorSize, packet);
    yieldNow = 1;
}

// The code-specific fields of a Flo error, bytes 20 on, as the code lays them out.
void SwapFloErrorFields(std::uint8_t* packet)
{
    // The code is a single byte, so it reads the same before and after the header is swapped. A
    // FloOperator error needs no case, since its operator is a single byte as well.
    switch (packet[11]) {
    case FloColormap:
    case FloColorList:
    case FloDrawable:
    case FloGC:
    case FloLUT:
    case FloPhotomap:
    case FloROI:
    case FloValue:
        SwapCard32At(packet + 20);
        break;
    case FloDomain:
        SwapCard16At(packet + 20);
        break;
    case FloTechnique:
        // Number and parameter units are two separate 16-bit fields; the group at byte 24 is one
        // byte and stays as it is.
        SwapCard16At(packet + 20);
        SwapCard16At(packet + 22);
        break;
    default:
        break;
    }
}

void SwapFloErrorPacket(std::uint8_t* packet)
{
    // Bytes 10 and 11, the major opcode and the error code, are single bytes and are passed over.
    SwapCard16At(packet + 2);
    SwapCard32At(packet + 4);
    SwapCard16At(packet + 8);
    SwapCard32At(packet + 12);
    SwapCard16At(packet + 16);
    SwapCard16At(packet + 18);
    SwapFloErrorFields(packet);
}

// The kind-specific fields of each event, bytes 20 on.
void SwapEventFields(std::uint8_t kind, std::uint8_t* event)
{
    switch (kind) {
    case XieColorAllocEvent:
        SwapCard32At(event + 20);
        SwapCard16At(event + 24);
        SwapCard32At(event + 28);
        break;
    case XieDecodeNotifyEvent:
        SwapCard16At(event + 20);
        SwapCard32At(event + 24);
        SwapCard32At(event + 28);
        break;
    case XieExportAvailableEvent:
        SwapCard32At(event + 20);
        SwapCard32At(event + 24);
        SwapCard32At(event + 28);
        break;
    case XieImportObscuredEvent:
        SwapCard32At(event + 20);
        // Four 16-bit fields, at 24, 26, 28 and 30.
        for (int offset = 24; offset < 32; offset += 2)
            SwapCard16At(event + offset);
        break;
    // XiePhotofloDoneEvent comes here: none of its bytes from 20 on are swapped.
    default:
        break;
    }
}

void SwapEvent(std::uint8_t kind, const void* event, void* swapped)
{
    auto* out = static_cast<std::uint8_t*>(swapped);
    // Only the copy is swapped; the caller's event keeps the server's order.
    std::memcpy(out, event, EventSize);
    SwapCard16At(out + 2);
    SwapCard32At(out + 4);
    SwapCard32At(out + 8);
    SwapCard32At(out + 12);
    SwapCard16At(out + 16);
    SwapCard16At(out + 18);
    SwapEventFields(kind, out);
}

// A table entry receives just the event and the destination, so the kind is fixed at compile time,
// with one instance for each kind.
template <std::uint8_t Kind>
void SwapXieEvent(const void* event, void* swapped)
{
    SwapEvent(Kind, event, swapped);
}

void RecordFromElement(XiePhotoflo* flo, const XieElement* element, std::uint8_t code)
{
    XieFloError(flo, element->phototag, XieElementType(element), code);
}

}  // namespace

// The table is indexed by the event code as sent, base plus kind, so XieEventBase must have its
// final value before this runs.
void XieInstallEventSwappers()
{
    eventSwapTable[XieEventBase + XieColorAllocEvent] = SwapXieEvent<XieColorAllocEvent>;
    eventSwapTable[XieEventBase + XieDecodeNotifyEvent] = SwapXieEvent<XieDecodeNotifyEvent>;
    eventSwapTable[XieEventBase + XieExportAvailableEvent] = SwapXieEvent<XieExportAvailableEvent>;
    eventSwapTable[XieEventBase + XieImportObscuredEvent] = SwapXieEvent<XieImportObscuredEvent>;
    eventSwapTable[XieEventBase + XiePhotofloDoneEvent] = SwapXieEvent<XiePhotofloDoneEvent>;
}

int XieSendResourceError(ClientRecord* client, int kind, std::uint32_t id)
{
    if (Gone(client))
        return Success;
    std::uint8_t packet[ErrorSize] = {};
    packet[0] = ErrorPacketType;
    packet[1] = static_cast<std::uint8_t>(XieErrorBase + kind);
    PutCard16(packet, 2, static_cast<std::uint16_t>(client->sequence));
    // The offending resource id takes the place that a Flo error gives to the photoflo's id.
    PutCard32(packet, 4, id);
    PutRequestOpcodes(packet, client);
    if (client->swapped) {
        SwapCard16At(packet + 2);
        SwapCard32At(packet + 4);
        SwapCard16At(packet + 8);
    }
    SendError(client, packet);
    return Success;
}

// Works on a copy of the recorded packet, so the photoflo's record stays in the server's order
// whatever the client's byte order. A photoflo without a recorded error (code 0) is refused with
// BadImplementation, even when the client is gone.
int XieSendFloError(ClientRecord* client, XiePhotoflo* flo)
{
    const std::uint8_t code = XieFloErrorCode(flo);
    // FloID belongs to a request that names a photospace, never to a photoflo's own record.
    if (code == 0 || code == FloID || code > FloImplementation)
        return BadImplementation;
    if (Gone(client))
        return Success;
    std::uint8_t packet[ErrorSize];
    std::memcpy(packet, flo->errorPacket, ErrorSize);
    packet[0] = ErrorPacketType;
    packet[1] = static_cast<std::uint8_t>(XieErrorBase + XieFloErrorKind);
    PutCard16(packet, 2, static_cast<std::uint16_t>(client->sequence));
    PutCard32(packet, 4, flo->floId);
    PutRequestOpcodes(packet, client);
    PutCard32(packet, 12, flo->photospaceId);
    // A FloAccess error names no element: tag and type go out as 0 whatever was recorded.
    if (code == FloAccess) {
        PutCard16(packet, 16, 0);
        PutCard16(packet, 18, 0);
    }
    // Swapping has to follow the last field written, because the fields above are put in the
    // server's order.
    if (client->swapped)
        SwapFloErrorPacket(packet);
    SendError(client, packet);
    return Success;
}

// Takes both ids from the caller instead of a photoflo record; the tag and type fields stay 0.
int XieSendFloIdError(ClientRecord* client, std::uint32_t photospaceId, std::uint32_t floId)
{
    if (Gone(client))
        return Success;
    std::uint8_t packet[ErrorSize] = {};
    packet[1] = static_cast<std::uint8_t>(XieErrorBase + XieFloErrorKind);
    PutCard16(packet, 2, static_cast<std::uint16_t>(client->sequence));
    PutCard32(packet, 4, floId);
    PutRequestOpcodes(packet, client);
    packet[11] = FloID;
    PutCard32(packet, 12, photospaceId);
    if (client->swapped)
        SwapFloErrorPacket(packet);
    SendError(client, packet);
    return Success;
}

int XieSendFloEvent(XiePhotoflo* flo)
{
    // The first byte of the stored event is the kind counted from 0; the base is added only in the
    // copy, so the stored packet keeps a kind that this check accepts.
    const std::uint8_t kind = flo->eventPacket[0];
    if (kind > XiePhotofloDoneEvent)
        return BadImplementation;
    ClientRecord* client = flo->executingClient;
    if (Gone(client))
        return Success;
    std::uint8_t event[EventSize];
    std::memcpy(event, flo->eventPacket, EventSize);
    event[0] = static_cast<std::uint8_t>(XieEventBase + kind);
    PutCard16(event, 2, static_cast<std::uint16_t>(client->sequence));
    PutCard32(event, 4, ClockNow.milliseconds);
    PutCard32(event, 8, flo->photospaceId);
    PutCard32(event, 12, flo->floId);
    WriteClientEvents(client, 1, event);
    return Success;
}

// Because this clears everything from byte 20 on, the recorders below call it first and write
// their own fields afterwards. Errors of the photoflo as a whole are recorded with tag and type 0.
void XieFloError(XiePhotoflo* flo, std::uint16_t tag, std::uint16_t type, std::uint8_t code)
{
    flo->errorPacket[11] = code;
    PutCard16(flo->errorPacket, 16, tag);
    PutCard16(flo->errorPacket, 18, type);
    // A code's own fields start clear: an earlier error's values must not show through.
    std::memset(flo->errorPacket + 20, 0, XiePacketSize - 20);
}

void XieFloElementError(XiePhotoflo* flo, const XieElement* element, std::uint8_t code)
{
    RecordFromElement(flo, element, code);
}

// The id is stored as 32 bits, so the code should be one that SwapFloErrorFields swaps as 32 bits
// at byte 20, such as FloPhotomap or FloROI.
void XieFloResourceError(XiePhotoflo* flo, const XieElement* element, std::uint8_t code, std::uint32_t id)
{
    RecordFromElement(flo, element, code);
    PutCard32(flo->errorPacket, 20, id);
}

void XieFloDomainError(XiePhotoflo* flo, const XieElement* element, std::uint16_t domainTag)
{
    RecordFromElement(flo, element, FloDomain);
    PutCard16(flo->errorPacket, 20, domainTag);
}

void XieFloOperatorError(XiePhotoflo* flo, const XieElement* element, std::uint8_t op)
{
    RecordFromElement(flo, element, FloOperator);
    flo->errorPacket[20] = op;
}

// The packet order differs from the argument order: number at 20, units at 22, then the group, cut
// to one byte, at 24.
void XieFloTechniqueError(XiePhotoflo* flo, const XieElement* element, std::uint16_t group, std::uint16_t number,
                          std::uint16_t parameterUnits)
{
    RecordFromElement(flo, element, FloTechnique);
    PutCard16(flo->errorPacket, 20, number);
    PutCard16(flo->errorPacket, 22, parameterUnits);
    flo->errorPacket[24] = static_cast<std::uint8_t>(group);
}

void XieFloValueError(XiePhotoflo* flo, const XieElement* element, std::uint32_t value)
{
    RecordFromElement(flo, element, FloValue);
    PutCard32(flo->errorPacket, 20, value);
}
