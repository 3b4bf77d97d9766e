/*
 * Small helpers shared by the import elements: they fetch the record kept with the parsed
 * parameters, report an aborted decode, and move or pause a band's input. The input helpers work
 * on the band's own position and threshold, which the strip manager uses too.
 */
#include "xie/elements/import_support.h"

#include <cstring>

#include "server/protocol/wire.h"
#include "xie/engine/element_parsing.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/xie_extension.h"

void* XieImportedRecord(const XieElement* element)
{
    const auto* held = static_cast<const XieRecordParameters*>(element->parsedParameters);
    return held != nullptr ? held->record : nullptr;
}

void XieSendDecodeNotify(XiePhotoflo* flo, const XieElement* element, std::uint8_t band, std::uint16_t technique,
                         std::uint32_t width, std::uint32_t lines)
{
    std::uint8_t* event = flo->eventPacket;
    std::memset(event, 0, XiePacketSize);
    event[0] = XieDecodeNotifyEvent;
    event[1] = band;
    PutCard16(event, 16, element->phototag);
    PutCard16(event, 18, XieElementType(element));
    PutCard16(event, 20, technique);
    event[22] = 1;  // aborted
    PutCard32(event, 24, width);
    PutCard32(event, 28, lines);
    XieSendFloEvent(flo);
}

void XieConsumeAllInput(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band)
{
    band->line = band->endHeld;
    XieReleaseInputStrips(flo, runtime, band);
}

void XieWaitForMoreInput(XieBand* band)
{
    // One more than is held: an amount of 40 gives 41. The ready bit is cleared too, so the band
    // stops counting as ready.
    band->threshold = band->amount + 1;
    if (band->receptor != nullptr)
        band->receptor->ready &= static_cast<std::uint8_t>(~(1u << band->band));
}

void XieClearLineTail(std::uint8_t* line, std::uint64_t written, std::uint32_t pitch)
{
    // The test also keeps the unsigned subtraction from wrapping when the line is already full.
    if (written < pitch)
        std::memset(line + written, 0, pitch - written);
}
