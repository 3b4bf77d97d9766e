/*
 * Gives the export vectors their common steps: telling the client about new data, writing a single
 * output block, consuming input strip by strip and setting up or taking down a runtime. A
 * one-block export calls XieExportBlock, fills the space and then calls XieFinishExportBlock. For
 * notification, the caller notes before its run whether the band held data and passes that in
 * afterwards.
 */
#include "xie/elements/export_support.h"

#include <algorithm>
#include <cstring>

#include "server/protocol/wire.h"
#include "xie/elements/element_runtime.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/xie_extension.h"

std::uint8_t XieExportNotify(const XieElement* element)
{
    return element->protocolElement[6];
}

void XieSendExportAvailable(XiePhotoflo* flo, XieElement* element, int band, std::uint32_t count)
{
    std::uint8_t* event = flo->eventPacket;
    // The packet belongs to the flo and is reused, so it is cleared to keep old bytes out of the
    // fields not set here.
    std::memset(event, 0, XiePacketSize);
    event[0] = XieExportAvailableEvent;
    event[1] = static_cast<std::uint8_t>(band);
    PutCard16(event, 16, element->phototag);
    PutCard16(event, 18, XieElementType(element));
    PutCard32(event, 20, count);
    XieSendFloEvent(flo);
}

void XieNotifyExportData(XiePhotoflo* flo, XieElement* element, int band, bool hadData)
{
    const auto bit = static_cast<std::uint8_t>(1u << band);
    // Only the change from no data to some counts; a band that already held data, or still has
    // none, sends nothing.
    if (hadData || (element->exportBandsWithData & bit) == 0)
        return;
    const std::uint8_t notify = XieExportNotify(element);
    const XieStrip* first = element->outputStrips[band].first;
    if (notify == 3 || (notify == 2 && first != nullptr && first->firstLine == 0))
        XieSendExportAvailable(flo, element, band, 0);
}

std::uint8_t* XieExportBlock(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, std::uint32_t bytes)
{
    band->line = 0;
    return XieGetLines(flo, runtime, band, bytes, false);
}

bool XieFinishExportBlock(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band)
{
    if (band->strips.last != nullptr)
        band->strips.last->final = 1;
    band->final = 1;
    // Moves the position past everything held, so the release that follows covers the whole block.
    band->line = band->endHeld;
    XieReleaseOutputStrips(flo, runtime, band);
    return !XieFloHasError(flo);
}

void XieConsumeCurrentStrip(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band)
{
    // Without a current strip, everything the band holds counts as consumed.
    if (band->current != nullptr)
        band->line = static_cast<std::uint32_t>(XieStripEnd(band->current));
    else
        band->line = band->endHeld;
    XieReleaseInputStrips(flo, runtime, band);
}

bool XieCreatePlainExport(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, 0, false, false);
}

bool XieResetPlainExport(XiePhotoflo*, XieElement* element)
{
    XieResetReceptors(element);
    XieResetEmitter(element);
    return true;
}

bool XieDestroyExport(XiePhotoflo* flo, XieElement* element)
{
    return XieDestroyElementRuntime(flo, element);
}

bool XieInitPlainExport(XiePhotoflo* flo, XieElement* element)
{
    return XieInitReceptors(flo, element, 0, 1) && XieInitEmitter(flo, element, 0, -1);
}

bool XieInitCollectingExport(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    // The mask 0x7 lets bands 0 to 2 pass through.
    return XieInitReceptor(flo, element, &runtime->receptors[0], 0, 1, 0, 0x7);
}

void XieWaitForBytes(XieBand* band, std::uint32_t bytes)
{
    band->threshold = bytes == 0 ? 1 : bytes;
    // The ready bit is cleared only while the band is short: with 24 bytes held and 100 wanted it
    // goes, with 100 held it stays.
    if (band->receptor != nullptr && band->amount < band->threshold)
        band->receptor->ready &= static_cast<std::uint8_t>(~(1u << band->band));
}
