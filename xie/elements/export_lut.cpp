// LUT exports: ExportLUT hands the table strips on unchanged for its finish to store in the
// LUT resource; ExportClientLUT gives the client a range of entries of each band.

#include <algorithm>
#include <cstring>

#include "server/protocol/wire.h"
#include "xie/elements/element_runtime.h"
#include "xie/elements/export_support.h"
#include "xie/elements/selectors.h"
#include "xie/engine/element_classes.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/xie_extension.h"

namespace {

// Hands each band's strips to the output of the same number without copying the entries.
bool ActivateExportLUT(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    for (int b = 0; b < element->inputs[0].bandCount; ++b) {
        XieBand* band = &runtime->receptors[0].bands[b];
        // Consuming the strip after it is forwarded makes the next pass find the one behind it,
        // until none is at hand.
        while (XieLocateLines(flo, runtime, band, 1, false) != nullptr) {
            if (!XieForwardStrip(flo, runtime, &runtime->outputs[b], band->current))
                return false;
            XieConsumeCurrentStrip(flo, runtime, band);
        }
    }
    return true;
}

// The entries a band sends: its count, or with a count of 0 the rest of the table from the
// start entry (never past its end).
struct LutRange {
    // Where the range begins in the band's table, counted in bytes and not in entries.
    std::uint64_t firstByte;
    std::uint64_t bytes;
    // The number of entries, which is what the client's event reports.
    std::uint32_t entries;
};

// Works the range out from the request and the band's levels. With 2-byte entries, a start of 10
// and a count of 5 give first byte 20 and 10 bytes.
LutRange RangeOf(const XieElement* element, int band)
{
    const std::uint8_t* e = element->protocolElement;
    const XieBandFormat& format = element->inputs[0].formats[band];
    // Each band has its own start, at bytes 8, 12 and 16, and its own count, at 20, 24 and 28.
    // They are widened to 64 bits so the products below cannot wrap.
    const std::uint64_t start = GetCard32(e, 8 + 4 * band);
    std::uint64_t count = GetCard32(e, 20 + 4 * band);
    // In a table of 256 entries a start of 16 leaves 240; a start at or past the end leaves none
    // instead of wrapping below zero.
    if (count == 0)
        count = format.height > start ? format.height - start : 0;
    const std::uint32_t unit = XieLutDataUnit(format.levels);
    return LutRange{start * unit, count * unit, static_cast<std::uint32_t>(count)};
}

bool InitExportClientLUT(XiePhotoflo* flo, XieElement* element)
{
    if (!XieInitPlainExport(flo, element))
        return false;
    // The range is sent whole: the element runs once the band holds all of it.
    for (int b = 0; b < element->inputs[0].bandCount; ++b) {
        // The wait covers the bytes before the range as well, since it counts from the table's
        // beginning. A sum too large for 32 bits is held at the maximum rather than wrapping to a
        // small number.
        const LutRange range = RangeOf(element, b);
        XieWaitForBytes(&element->runtime->receptors[0].bands[b],
                        static_cast<std::uint32_t>(
                            std::min<std::uint64_t>(range.firstByte + range.bytes, UINT32_MAX)));
    }
    return true;
}

// Goes through the bands and sends each one whose range has arrived in full. A band still waiting
// is passed over and looked at again in a later activation.
bool ActivateExportClientLUT(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    const int bands = element->inputs[0].bandCount;
    // Three bands in any order but least significant first are sent in reverse: input bands 0, 1,
    // 2 go to outputs 2, 1, 0.
    const bool reversed = bands == 3 && element->protocolElement[7] != XieLeastSignificantFirst;
    const std::uint8_t notify = XieExportNotify(element);
    for (int b = 0; b < bands; ++b) {
        XieBand* in = &runtime->receptors[0].bands[b];
        if ((runtime->receptors[0].needed & (1u << b)) == 0)
            continue;
        const LutRange range = RangeOf(element, b);
        const std::uint64_t end = range.firstByte + range.bytes;
        // Too few bytes so far but more may come, so the band waits. Once the input is final a
        // short table goes on to the error below.
        if (in->endHeld < end && !in->final)
            continue;
        XieBand* out = &runtime->outputs[reversed ? 2 - b : b];
        // An output that is not emitting gets no data and no event; its input is closed so that no
        // more is asked of it.
        if ((runtime->emitting & (1u << out->band)) == 0) {
            XieCloseInputBand(flo, runtime, in, true);
            continue;
        }
        if (in->endHeld < end) {
            // The table ended short of the range the preparation accepted.
            XieFloElementError(flo, element, FloMatch);
            return false;
        }
        // An empty range closes the output without a block and still reports 0 entries if events
        // were asked for.
        if (range.bytes == 0) {
            XieCloseOutputBand(flo, runtime, out);
        } else {
            // Table bytes are addressed as lines here, one byte to a line, so the byte offset
            // serves as the line number and the byte count as the number of lines.
            in->line = static_cast<std::uint32_t>(range.firstByte);
            const std::uint8_t* from =
                XieLocateLines(flo, runtime, in, static_cast<std::uint32_t>(range.bytes), false);
            std::uint8_t* to =
                from != nullptr ? XieExportBlock(flo, runtime, out, static_cast<std::uint32_t>(range.bytes)) : nullptr;
            // Either the input lines or the output block could not be had. An error already
            // recorded is kept, and FloAlloc is set only when there is none.
            if (to == nullptr) {
                if (!XieFloHasError(flo))
                    XieFloElementError(flo, element, FloAlloc);
                return false;
            }
            std::memcpy(to, from, range.bytes);
            if (!XieFinishExportBlock(flo, runtime, out))
                return false;
        }
        XieCloseInputBand(flo, runtime, in, true);
        if (notify == 2 || notify == 3)
            XieSendExportAvailable(flo, element, b, range.entries);
    }
    return true;
}

constexpr XieElementOps ExportLUTOps{XieCreatePlainExport, XieInitPlainExport, ActivateExportLUT, nullptr,
                                     XieResetPlainExport,  XieDestroyExport};
// Differs from the table above in set-up, which adds the wait for the whole range, and in
// activation; creation, reset and destruction are the same.
constexpr XieElementOps ExportClientLUTOps{XieCreatePlainExport, InitExportClientLUT, ActivateExportClientLUT, nullptr,
                                           XieResetPlainExport,  XieDestroyExport};

}  // namespace

bool XieSelectExportLUTRuntime(XiePhotoflo*, XieElement* element)
{
    element->ops = ExportLUTOps;
    return true;
}

bool XieSelectExportClientLUTRuntime(XiePhotoflo*, XieElement* element)
{
    element->ops = ExportClientLUTOps;
    return true;
}
