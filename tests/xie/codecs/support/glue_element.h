#pragma once

// One element of a running photoflo, alone: its runtime made with a coder state as private
// area, strips put into its receptor bands by hand as a source would send them, and the
// strips its output bands send collected in its per-band lists, as an export's are. The
// photoflo runs on the real strip manager; the extension's counters are checked back at
// their start when the test ends.

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "tests/xie/engine/xie_fixture.h"
#include "xie/elements/element_runtime.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/flo_manager.h"
#include "xie/engine/strip_manager.h"

namespace gluetest {

using Bytes = std::vector<std::uint8_t>;

inline XieBandFormat BitFormat(std::uint32_t width, std::uint32_t height)
{
    // Bit lines are whole 32-bit words.
    return XieBandFormat{XieBitClass, 0, 0, 1, width, height, 2, 1, (width + 31) / 32 * 32};
}

inline XieBandFormat ByteFormat(std::uint32_t width, std::uint32_t height, std::uint8_t band = 0)
{
    return XieBandFormat{XieByteClass, band, 0, 8, width, height, 256, 8, (width + 3) / 4 * 32};
}

inline XieBandFormat StreamFormat(std::uint32_t width, std::uint32_t height, std::uint8_t band = 0)
{
    return XieBandFormat{XieStreamClass, band, 0, 1, width, height, 2, 1, 8};
}

class GlueElement : public xietest::XieInProcess {
protected:
    void SetUp() override
    {
        XieInProcess::SetUp();
        allocations = XieAllocationCount;
        strips = XieStripCount;
        stripBytes = XieStripBytes;
        flo = XieAllocFlo(client, 1);
        ASSERT_NE(flo, nullptr);
        flo->executingClient = client;
        flo->runtime = static_cast<XieFloRuntime*>(XieAllocateZeroed(sizeof(XieFloRuntime)));
        ASSERT_NE(flo->runtime, nullptr);
        flo->runtime->standardStripSize = XieStandardStripSize;
        XieInstallScheduler(flo);
        XieInstallStripManager(flo);
    }

    void TearDown() override
    {
        Drop();
        XieEmptyStripCache(flo);
        XieDeallocate(flo->runtime);
        flo->runtime = nullptr;
        flo = XieFreeFlo(flo);
        EXPECT_EQ(XieAllocationCount, allocations);
        EXPECT_EQ(XieStripCount, strips);
        EXPECT_EQ(XieStripBytes, stripBytes);
        XieInProcess::TearDown();
    }

    // The element of the type with one input of the given bands and the given output bands,
    // its runtime made with `privateBytes` of private area.
    XieElement* Make(std::uint16_t type, std::uint32_t flags, const std::vector<XieBandFormat>& inputs,
                     const std::vector<XieBandFormat>& outputs, std::size_t privateBytes)
    {
        Drop();
        element = XieAllocElement(1, 8, 0);
        EXPECT_NE(element, nullptr);
        std::memcpy(element->protocolElement, &type, sizeof type);
        element->phototag = 1;
        element->flags = flags;
        flo->elements[1] = element;
        element->inputs[0].bandCount = static_cast<std::uint8_t>(inputs.size());
        for (std::size_t band = 0; band < inputs.size(); ++band)
            element->inputs[0].formats[band] = inputs[band];
        element->outputBandCount = static_cast<std::uint8_t>(outputs.size());
        for (std::size_t band = 0; band < outputs.size(); ++band)
            element->outputFormats[band] = outputs[band];
        EXPECT_TRUE(XieCreateElementRuntime(flo, element, static_cast<std::int64_t>(privateBytes), false, false));
        return element;
    }

    // Takes the element down as its reset and destroy would, so that another can be made.
    void Drop()
    {
        if (element == nullptr)
            return;
        if (element->runtime != nullptr) {
            if (release)
                release(element->runtime->privateArea);
            XieResetReceptors(element);
            XieResetEmitter(element);
            XieDestroyElementRuntime(flo, element);
        }
        flo->elements[1] = XieFreeElement(element);
        element = nullptr;
        std::memset(flo->errorPacket, 0, sizeof flo->errorPacket);
    }

    XieElementRuntime* Runtime() const { return element->runtime; }
    XieBand* Input(int band = 0) const { return &element->runtime->receptors[0].bands[band]; }
    XieBand* Output(int band = 0) const { return &element->runtime->outputs[band]; }

    // A strip of `count` lines (bytes, for stream data) from `firstLine`, as a source sends it.
    void Feed(int band, const std::uint8_t* data, std::uint32_t firstLine, std::uint32_t count, std::size_t bytes,
              bool final)
    {
        XieBand* in = Input(band);
        XieStrip* strip = XieAllocStrip(flo, in->format, firstLine, count, static_cast<std::int64_t>(bytes), true);
        ASSERT_NE(strip, nullptr);
        if (bytes > 0)
            std::memcpy(strip->data, data, bytes);
        strip->final = final ? 1 : 0;
        XieAppendStrip(&in->strips, strip);
        in->endHeld = firstLine + count;
        in->amount += count;
        in->final = final ? 1 : 0;
    }

    // The bytes the output band sent, and its strips as (count, final) pairs.
    Bytes Sent(int band = 0) const
    {
        Bytes all;
        for (XieStrip* strip = element->outputStrips[band].first; strip != nullptr; strip = strip->next)
            all.insert(all.end(), strip->data, strip->data + strip->count);
        return all;
    }
    std::vector<std::pair<int, int>> SentStrips(int band = 0) const
    {
        std::vector<std::pair<int, int>> list;
        for (XieStrip* strip = element->outputStrips[band].first; strip != nullptr; strip = strip->next)
            list.emplace_back(strip->count, strip->final);
        return list;
    }

    std::uint8_t ErrorCode() const { return XieFloErrorCode(flo); }
    std::uint32_t ErrorWord(int offset) const
    {
        std::uint32_t value = 0;
        std::memcpy(&value, flo->errorPacket + offset, sizeof value);
        return value;
    }
    std::uint16_t ErrorHalf(int offset) const
    {
        std::uint16_t value = 0;
        std::memcpy(&value, flo->errorPacket + offset, sizeof value);
        return value;
    }

    XiePhotoflo* flo = nullptr;
    XieElement* element = nullptr;
    // Gives back what the coder state holds before the runtime goes.
    void (*release)(void* state) = nullptr;

private:
    std::int32_t allocations = 0;
    std::int32_t strips = 0;
    std::int32_t stripBytes = 0;
};

}  // namespace gluetest
