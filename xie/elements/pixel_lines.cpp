/*
 * Steps bands through their lines, with a plain pointer step inside the current strip and a call
 * to the strip manager otherwise. A band's line number and its currentLine pointer must move
 * together, so both advance functions change them in one place.
 */
#include "xie/elements/pixel_lines.h"

namespace {

bool WithinCurrent(const XieBand* band)
{
    return band->current != nullptr && band->currentLine != nullptr && band->line >= band->currentFirst &&
           band->line < band->currentEnd;
}

}  // namespace

std::uint8_t* XieInputLine(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band)
{
    return flo->stripManager->locateLines(flo, runtime, band, 1, false);
}

std::uint8_t* XieOutputLine(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, bool purge)
{
    return flo->stripManager->getLine(flo, runtime, band, purge);
}

std::uint8_t* XieNextInputLine(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band)
{
    const bool had = WithinCurrent(band);
    ++band->line;
    if (had && band->line < band->currentEnd) {
        band->currentLine += band->pitch;
        return band->currentLine;
    }
    band->currentLine = nullptr;
    return XieInputLine(flo, runtime, band);
}

std::uint8_t* XieNextOutputLine(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band)
{
    const bool had = WithinCurrent(band);
    ++band->line;
    if (had && band->line < band->currentEnd) {
        band->currentLine += band->pitch;
        return band->currentLine;
    }
    band->currentLine = nullptr;
    return XieOutputLine(flo, runtime, band, true);
}
