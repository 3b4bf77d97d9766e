// ROI imports: the rectangles a client sends (ImportClientROI), banded into ROI data once the
// announced number has arrived, or the block an ROI resource stores (ImportROI). The announced
// number sizes nothing: boxes grow as rectangles arrive.

#include "server/protocol/wire.h"
#include "xie/elements/element_runtime.h"
#include "xie/elements/import_support.h"
#include "xie/elements/roi_data.h"
#include "xie/elements/selectors.h"
#include "xie/engine/resources.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/xie_extension.h"

namespace {

// Four signed 32-bit values, read at offsets 0, 4, 8 and 12 of each rectangle.
constexpr std::uint32_t RectangleBytes = 16;

// Kept across activations, so that a list arriving in several pieces continues where it stopped.
// The count is of rectangles already added to the boxes, not of bytes.
struct ClientRoiPrivate {
    XieRoiBoxList boxes;
    XieRoiRegion region;
    std::uint32_t received;
};

ClientRoiPrivate* PrivateOf(const XieElement* element)
{
    return static_cast<ClientRoiPrivate*>(element->runtime->privateArea);
}

std::uint32_t Announced(const XieElement* element)
{
    return GetCard32(element->protocolElement, 4);
}

// Called at each start, before anything has been built, as well as at reset, so it must work on
// empty lists too.
void FreeBuilt(ClientRoiPrivate* p)
{
    XieRoiFreeBoxes(p->boxes);
    XieRoiFreeRegion(p->region);
    p->received = 0;
}

bool CreateClientRoi(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(ClientRoiPrivate), false, false);
}

bool InitClientRoi(XiePhotoflo* flo, XieElement* element)
{
    FreeBuilt(PrivateOf(element));
    return XieInitReceptors(flo, element, 0, 1) && XieInitEmitter(flo, element, 0, -1);
}

// The banded union of what arrived, written as one final strip of ROI data at line 0.
bool EmitBlock(XiePhotoflo* flo, XieElement* element, ClientRoiPrivate* p)
{
    XieElementRuntime* runtime = element->runtime;
    if (!XieRoiBandBoxes(p->boxes, p->region)) {
        XieFloElementError(flo, element, FloAlloc);
        return false;
    }
    // The region now holds the union, so the boxes can go before space for the block is requested.
    XieRoiFreeBoxes(p->boxes);
    const std::uint64_t size = XieRoiBlockBytes(p->region);
    XieBand* out = &runtime->outputs[0];
    out->line = 0;
    // The block is requested in one piece, with its size in bytes serving as the line count,
    // because XieRoiWriteBlock writes it through a single pointer.
    std::uint8_t* block = XieGetLines(flo, runtime, out, static_cast<std::uint32_t>(size), false);
    if (block == nullptr) {
        // An error already recorded by the strip manager is kept; FloAlloc is added only when
        // there is none.
        if (!XieFloHasError(flo))
            XieFloElementError(flo, element, FloAlloc);
        return false;
    }
    XieRoiWriteBlock(p->region, block);
    XieRoiFreeRegion(p->region);
    // Strip and band are both marked final before the release below, since that hands the strip to
    // the consumers.
    if (out->strips.first != nullptr)
        out->strips.first->final = 1;
    out->final = 1;
    out->line = static_cast<std::uint32_t>(size);
    XieReleaseOutputStrips(flo, runtime, out);
    return !XieFloHasError(flo);
}

// Collects rectangles until the announced number is reached, then drops further input and emits
// the block. An announced number of zero skips the loop and emits the union of an empty list at
// once.
bool ActivateClientRoi(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    ClientRoiPrivate* p = PrivateOf(element);
    XieBand* in = &runtime->receptors[0].bands[0];
    if ((runtime->emitting & 1) == 0) {
        // Late data is dropped.
        XieConsumeAllInput(flo, runtime, in);
        return true;
    }
    const std::uint32_t announced = Announced(element);
    while (p->received < announced) {
        // A rectangle is taken only when all its bytes are held. If 40 bytes have arrived, two are
        // added, the position moves to 32 and the last 8 bytes wait for the rest.
        const std::uint8_t* at = XieLocateLines(flo, runtime, in, RectangleBytes, false);
        if (at == nullptr)
            break;
        if (!XieRoiAddRectangle(p->boxes, GetInt32(at, 0), GetInt32(at, 4), GetInt32(at, 8), GetInt32(at, 12))) {
            XieFloElementError(flo, element, FloAlloc);
            return false;
        }
        ++p->received;
        in->line += RectangleBytes;
    }
    if (p->received < announced) {
        // No more data can come, so the shortfall is an error that carries the announced number.
        if (in->final) {
            XieFloValueError(flo, element, announced);
            return false;
        }
        // Finished rectangles are released before the wait, which sets its threshold from the
        // amount the band holds.
        XieReleaseInputStrips(flo, runtime, in);
        XieWaitForMoreInput(in);
        return true;
    }
    // Undoes the raised threshold an earlier XieWaitForMoreInput may have left; bytes beyond the
    // announced rectangles are then discarded.
    in->threshold = 1;
    XieConsumeAllInput(flo, runtime, in);
    return EmitBlock(flo, element, p);
}

bool ResetClientRoi(XiePhotoflo*, XieElement* element)
{
    if (element->runtime != nullptr && element->runtime->privateArea != nullptr)
        FreeBuilt(PrivateOf(element));
    XieResetReceptors(element);
    XieResetEmitter(element);
    return true;
}

bool DestroyRoi(XiePhotoflo* flo, XieElement* element)
{
    return XieDestroyElementRuntime(flo, element);
}

bool CreateRoi(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, 0, false, false);
}

bool InitRoi(XiePhotoflo* flo, XieElement* element)
{
    return XieInitEmitter(flo, element, 0, -1);
}

// Sends the resource's stored strip on without copying it into a block of its own. A missing
// record and a record without strips both end in FloAccess.
bool ActivateRoi(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    auto* roi = static_cast<XieROI*>(XieImportedRecord(element));
    XieStrip* strip = roi != nullptr ? roi->strips.first : nullptr;
    if (strip == nullptr) {
        XieFloElementError(flo, element, FloAccess);
        return false;
    }
    if (!XieForwardStrip(flo, runtime, &runtime->outputs[0], strip))
        return false;
    // The block is one strip: a stored one not marked final must not go out again.
    XieCloseOutputBand(flo, runtime, &runtime->outputs[0]);
    return true;
}

bool ResetRoi(XiePhotoflo*, XieElement* element)
{
    XieResetEmitter(element);
    return true;
}

constexpr XieElementOps ClientRoiOps{CreateClientRoi, InitClientRoi,  ActivateClientRoi,
                                     nullptr,         ResetClientRoi, DestroyRoi};
constexpr XieElementOps RoiOps{CreateRoi, InitRoi, ActivateRoi, nullptr, ResetRoi, DestroyRoi};

}  // namespace

bool XieSelectImportClientROIRuntime(XiePhotoflo*, XieElement* element)
{
    // The table is copied into the element, so each element has its own entries.
    element->ops = ClientRoiOps;
    return true;
}

bool XieSelectImportROIRuntime(XiePhotoflo*, XieElement* element)
{
    element->ops = RoiOps;
    return true;
}
