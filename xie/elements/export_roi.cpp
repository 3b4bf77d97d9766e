// ROI exports: ExportROI only collects the ROI block for its finish to store in the ROI
// resource; ExportClientROI turns the block back into the rectangles of its rows.

#include <cstring>

#include "server/protocol/wire.h"
#include "xie/elements/element_runtime.h"
#include "xie/elements/export_roi.h"
#include "xie/elements/export_support.h"
#include "xie/elements/roi_data.h"
#include "xie/elements/selectors.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/xie_extension.h"

namespace {

// Copies the bytes because a field need not be aligned for a direct read. The value is in native
// byte order, and the caller must have checked that four bytes lie at `at`.
std::int32_t Field(const std::uint8_t* block, std::uint64_t at)
{
    std::int32_t value;
    std::memcpy(&value, block + at, 4);
    return value;
}

// The emitter is not reset here, since XieInitCollectingExport sets up only the receptor.
bool ResetExportROI(XiePhotoflo*, XieElement* element)
{
    XieResetReceptors(element);
    return true;
}

// Works in a single step once the whole block is held. Until then it returns false without an
// error and raises the band's threshold, first to the header size and then to the size the header
// gives.
bool ActivateExportClientROI(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    XieBand* in = &runtime->receptors[0].bands[0];
    XieBand* out = &runtime->outputs[0];
    if ((runtime->emitting & 1u) == 0)
        return false;
    // Each attempt starts again at the beginning, as nothing is consumed until the block is
    // complete.
    in->line = 0;
    if (in->endHeld < XieRoiHeaderBytes) {
        // A source that has ended cannot supply the missing bytes, so waiting would never finish;
        // this is a source error.
        if (in->final) {
            XieFloElementError(flo, element, FloSource);
            return false;
        }
        XieWaitForBytes(in, XieRoiHeaderBytes);
        return false;
    }
    const std::uint8_t* header = XieLocateLines(flo, runtime, in, XieRoiHeaderBytes, false);
    if (header == nullptr)
        return false;
    const auto size = static_cast<std::uint32_t>(Field(header, 20));
    // The size includes the header, so a smaller value cannot be valid.
    if (size < XieRoiHeaderBytes) {
        XieFloElementError(flo, element, FloSource);
        return false;
    }
    if (in->endHeld < size) {
        if (in->final) {
            XieFloElementError(flo, element, FloSource);
            return false;
        }
        XieWaitForBytes(in, size);
        return false;
    }
    // Located anew over the full size, since the earlier request covered only the header.
    const std::uint8_t* block = XieLocateLines(flo, runtime, in, size, false);
    if (block == nullptr)
        return false;
    std::uint64_t rectangles = 0;
    // The output size has to fit in 32 bits: 268435455 rectangles take 4294967280 bytes, and one
    // more would pass the limit.
    if (!XieCountRoiRectangles(block, size, &rectangles) || rectangles * 16 > UINT32_MAX) {
        XieFloElementError(flo, element, FloSource);
        return false;
    }
    const auto bytes = static_cast<std::uint32_t>(rectangles * 16);
    // An ROI without rectangles has no block to write, and XieExportBlock needs at least one byte,
    // so the band is just closed.
    if (bytes == 0) {
        XieCloseOutputBand(flo, runtime, out);
    } else {
        std::uint8_t* to = XieExportBlock(flo, runtime, out, bytes);
        if (to == nullptr)
            return false;
        XieRoiToRectangles(block, to);
        if (!XieFinishExportBlock(flo, runtime, out))
            return false;
    }
    // Closed only after the conversion, because `block` points into the input's data.
    XieCloseInputBand(flo, runtime, in, true);
    const std::uint8_t notify = XieExportNotify(element);
    // The data comes as one block, so values 2 and 3 amount to the same here. The event carries
    // the number of rectangles, which may be 0.
    if (notify == 2 || notify == 3)
        XieSendExportAvailable(flo, element, 0, static_cast<std::uint32_t>(rectangles));
    return true;
}

constexpr XieElementOps ExportROIOps{XieCreatePlainExport, XieInitCollectingExport, nullptr, nullptr,
                                     ResetExportROI,       XieDestroyExport};
constexpr XieElementOps ExportClientROIOps{XieCreatePlainExport, XieInitPlainExport, ActivateExportClientROI, nullptr,
                                           XieResetPlainExport,  XieDestroyExport};

}  // namespace

bool XieCountRoiRectangles(const std::uint8_t* block, std::uint32_t size, std::uint64_t* rectangles)
{
    *rectangles = 0;
    if (size < XieRoiHeaderBytes)
        return false;
    std::uint64_t at = XieRoiHeaderBytes;
    while (at < size) {
        // Inside the loop `at` is below `size`, so the subtraction cannot wrap. A remainder
        // shorter than a row header makes the block invalid.
        if (size - at < XieRoiRowBytes)
            return false;
        const auto runs = static_cast<std::uint32_t>(Field(block, at + 8));
        at += XieRoiRowBytes;
        // Compares the runs that still fit with the number the row claims, so a huge count is
        // refused before `at` moves.
        if ((size - at) / XieRoiRunBytes < runs)
            return false;
        at += std::uint64_t{runs} * XieRoiRunBytes;
        *rectangles += runs;
    }
    return true;
}

// The destination needs 16 bytes for each counted rectangle. No bounds are tested here, which is
// why the block must have been accepted first.
void XieRoiToRectangles(const std::uint8_t* block, std::uint8_t* destination)
{
    const auto size = static_cast<std::uint32_t>(Field(block, 20));
    const std::int32_t left = Field(block, 0);
    std::uint64_t at = XieRoiHeaderBytes;
    while (at < size) {
        const std::int32_t y = Field(block, at);
        const std::int32_t height = Field(block, at + 4);
        const auto runs = static_cast<std::uint32_t>(Field(block, at + 8));
        at += XieRoiRowBytes;
        // Differences modulo 2^32: the edges come back as the block was written.
        std::uint32_t x = static_cast<std::uint32_t>(left);
        // Each gap counts from the end of the previous run. With left 10, a run of gap 2 and width
        // 5 starts at 12 and ends at 17, so a following gap of 3 gives 20.
        for (std::uint32_t k = 0; k < runs; ++k, at += XieRoiRunBytes) {
            const auto gap = static_cast<std::uint32_t>(Field(block, at));
            const std::int32_t width = Field(block, at + 4);
            const std::int32_t rectangle[4] = {static_cast<std::int32_t>(x + gap), y, width, height};
            std::memcpy(destination, rectangle, sizeof rectangle);
            destination += sizeof rectangle;
            x += gap + static_cast<std::uint32_t>(width);
        }
    }
}

bool XieSelectExportROIRuntime(XiePhotoflo*, XieElement* element)
{
    element->ops = ExportROIOps;
    return true;
}

bool XieSelectExportClientROIRuntime(XiePhotoflo*, XieElement* element)
{
    element->ops = ExportClientROIOps;
    return true;
}
