/*
 * Turns constants and computed results into integer levels, sizes lookup tables, and handles the
 * end of bands and the domain setup for point-wise elements. The band ending runs after the line
 * walk has used up the lines at hand, and decides from both sources' positions what is released,
 * closed or copied through. Domain setup precedes the walk over runs, and reset clears what it
 * left in the runtime.
 */
#include "xie/elements/pointwise.h"

#include "xie/elements/element_runtime.h"
#include "xie/elements/process_domain.h"

std::uint32_t XieIntegerConstant(double value, std::uint32_t levels)
{
    if (!(value > 0.0) || levels == 0)
        return 0;
    if (value >= static_cast<double>(levels))
        return levels - 1;
    const double nearest = std::floor(value + 0.5);
    // Rounding can still reach levels: 255.7 with 256 levels gives 256, held here to 255.
    const double top = static_cast<double>(levels - 1);
    return static_cast<std::uint32_t>(nearest < top ? nearest : top);
}

std::uint32_t XieFit(long double value, std::uint32_t levels)
{
    const float single = static_cast<float>(value);
    if (std::isnan(single) || !(single > 0.0f))
        return 0;
    // Truncation follows, so 254.9 stays 254, while anything above 255.5 with 256 levels ends as
    // 255.
    const double top = static_cast<double>(levels) - 0.5;
    const double held = static_cast<double>(single) > top ? top : static_cast<double>(single);
    return static_cast<std::uint32_t>(held);
}

std::uint64_t XieTableSize(std::uint64_t value)
{
    std::uint64_t size = 2;
    while (size < value)
        size <<= 1;
    return size;
}

void XieEndTwoSourceBand(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* first, XieBand* second, XieBand* out)
{
    const std::uint8_t secondBit = static_cast<std::uint8_t>(1u << second->band);
    // Tested first, so that when both sources end together nothing is copied through.
    if (XieInputEnded(first)) {
        // A second source already detached and empty needs no closing.
        if ((second->receptor->attached & secondBit) != 0 || second->strips.first != nullptr)
            XieCloseInputBand(flo, runtime, second, true);
        XieFinishBandPass(flo, runtime, first, out);
        return;
    }
    if (!XieInputEnded(second)) {
        XieReleaseInputStrips(flo, runtime, second);
        XieFinishBandPass(flo, runtime, first, out);
        return;
    }
    XieReleaseInputStrips(flo, runtime, second);
    XieCopyBandThrough(flo, runtime, first);
}


// Replication is cleared before the domain is set up, because readiness is looked up through that
// mask: with it zero, every output band waits on domain band 0.
bool XieInitPointwiseDomain(XiePhotoflo* flo, XieElement* element, std::uint16_t domainTag, std::int32_t xOffset,
                            std::int32_t yOffset)
{
    // The domain's one band serves every output band alike.
    if (domainTag != 0 && element->inputCount > 0)
        element->runtime->receptors[element->inputCount - 1].bands[0].replication = 0;
    return XieInitProcessDomain(flo, element, domainTag, xOffset, yOffset);
}

void XieResetPointwiseDomain(XieElement* element)
{
    XieResetDomainState(element);
}

bool XieResetPointwiseElement(XiePhotoflo*, XieElement* element)
{
    XieResetReceptors(element);
    // The cached ROI block points into the domain band's strips, so it must not outlive them.
    XieResetDomainState(element);
    XieResetEmitter(element);
    return true;
}
