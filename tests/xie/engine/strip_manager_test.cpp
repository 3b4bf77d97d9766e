// Strips on their own: the cache of a running photoflo, line strips of the standard size or
// of one long line, stream bytes joined across strips; and through the kit's photoflos, one
// strip shared by two consumers and client data gathered into standard strips.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/xie/engine/photoflo_fixture.h"
#include "xie/elements/element_runtime.h"
#include "xie/engine/flo_manager.h"
#include "xie/engine/resources.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/xie_extension.h"

namespace xietest {
namespace {

using namespace xiekit;

// The fixture builds a flo by hand with a runtime, a scheduler and a strip manager, so the strip
// functions can be called without executing a photoflo. Tests that go through Create and Execute
// leave this flo idle and look up the kit's running one by its resource id.
class Strips : public KitPhotoflos {
protected:
    void SetUp() override
    {
        KitPhotoflos::SetUp();
        flo = XieAllocFlo(client, 0);
        ASSERT_NE(flo, nullptr);
        flo->runtime = static_cast<XieFloRuntime*>(XieAllocateZeroed(sizeof(XieFloRuntime)));
        ASSERT_NE(flo->runtime, nullptr);
        XieInstallScheduler(flo);
        XieInstallStripManager(flo);
    }

    void TearDown() override
    {
        // A test that frees its own element stores the result of XieFreeElement back in this
        // field, which is what the check relies on. Otherwise the bands must let go of their
        // strips before the runtime that holds those bands is destroyed.
        if (element != nullptr) {
            XieResetReceptors(element);
            XieResetEmitter(element);
            XieDestroyElementRuntime(flo, element);
            XieFreeElement(element);
        }
        // This comes after the element's cleanup because a freed strip of the standard size puts
        // its buffer in the cache; emptied earlier, the cache would fill again.
        XieEmptyStripCache(flo);
        XieDeallocate(flo->runtime);
        // Cleared so that XieFreeFlo doesn't find a pointer to the block just deallocated.
        flo->runtime = nullptr;
        XieFreeFlo(flo);
        KitPhotoflos::TearDown();
    }

    // An element of one input and one output band, its runtime made.
    XieElementRuntime* MakeElement(const XieBandFormat& format)
    {
        // Input and output share one format, so a line has the same pitch on both sides; the
        // in-place test depends on that.
        element = XieAllocElement(1, 8, 0);
        element->outputBandCount = 1;
        element->outputFormats[0] = format;
        element->inputs[0].bandCount = 1;
        element->inputs[0].formats[0] = format;
        // The helper returns a value, and gtest's ASSERT macros work only in functions returning
        // void, so a failure here is recorded without stopping the test.
        EXPECT_TRUE(XieCreateElementRuntime(flo, element, 0, true, false));
        return element->runtime;
    }

    // The strips of a kit sink's band, as (count, final) pairs.
    std::vector<std::pair<int, int>> Held(std::uint32_t id, std::uint16_t tag)
    {
        // Elements are indexed by phototag, and a holding sink keeps what it received on its first
        // output band. The photoflo must still exist, so call this before Destroy.
        auto* running = static_cast<XiePhotoflo*>(LookupResourceByType(id, XiePhotofloResourceType));
        std::vector<std::pair<int, int>> held;
        for (XieStrip* s = running->elements[tag]->outputStrips[0].first; s != nullptr; s = s->next)
            held.emplace_back(s->count, s->final);
        return held;
    }

    XiePhotoflo* flo = nullptr;
    XieElement* element = nullptr;
};

TEST_F(Strips, ACacheSizedBufferIsReusedUnclearedAndFreedWithTheCache)
{
    // Eight bits a line makes one line of this stream one byte, so line numbers and counts are
    // byte offsets and byte counts.
    XieBandFormat format{XieStreamClass, 0, 0, 0, 0, 0, 0, 0, 8};
    // The counter is global, so the test compares against its value at the start instead of zero.
    const std::int32_t bytes = XieStripBytes;
    XieStrip* first = XieAllocStrip(flo, &format, 0, 8192, XieStandardStripSize, true);
    ASSERT_NE(first, nullptr);
    std::uint8_t* buffer = first->data;
    // The pattern marks the buffer. Finding 0x5a through the second strip proves both that the
    // buffer came back and that nobody cleared it, so code filling a strip of this size can't
    // count on zeros.
    std::memset(buffer, 0x5a, 8192);
    XieFreeStrip(flo, first);
    EXPECT_EQ(XieStripBytes, bytes + 8192) << "kept in the cache";
    XieStrip* second = XieAllocStrip(flo, &format, 0, 8192, XieStandardStripSize, true);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->data, buffer);
    EXPECT_EQ(second->data[4000], 0x5a);
    // A strip of another size takes no cached buffer.
    XieStrip* odd = XieAllocStrip(flo, &format, 0, 10, 10, true);
    ASSERT_NE(odd, nullptr);
    EXPECT_NE(odd->data, buffer);
    EXPECT_EQ(odd->data[3], 0);
    XieFreeStrip(flo, odd);
    XieFreeStrip(flo, second);
    // Freeing the second strip returned its 8192 bytes to the cache, where they still count, so
    // the total gets back to its starting value only after this call.
    XieEmptyStripCache(flo);
    EXPECT_EQ(XieStripBytes, bytes);
}

TEST_F(Strips, LineStripsHoldTheLinesThatFitOrOneLongLine)
{
    struct Case {
        std::uint32_t pitchBytes;
        std::uint32_t height;
        std::vector<int> lines;  // per strip
        std::int32_t buffer;
    };
    // A standard buffer of 8192 bytes holds 81 lines of 100 bytes (8100), so 200 lines split as 81
    // + 81 + 38, and the short last strip still has a full buffer. A line of 9000 bytes gets a
    // buffer of its own length, and one of exactly 8192 fills a standard buffer.
    const std::vector<Case> cases = {
        {100, 200, {81, 81, 38}, 8192},
        {9000, 3, {1, 1, 1}, 9000},
        {8192, 2, {1, 1}, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitchBytes);
        // The last field is the pitch in bits, while band->pitch is in bytes: 800 bits here gives
        // a band pitch of 100.
        XieBandFormat format{XieByteClass, 0, 0, 8, c.pitchBytes, c.height, 256, 8, c.pitchBytes * 8};
        XieElementRuntime* runtime = MakeElement(format);
        // The -1 means that no receptor lends its strips for output in place, so the lines come
        // from newly allocated strips.
        ASSERT_TRUE(XieInitEmitter(flo, element, 0, -1));
        XieBand* band = &runtime->outputs[0];
        EXPECT_EQ(band->pitch, c.pitchBytes);
        // XieGetLine works from band->line, so the caller moves that first. Asking in ascending
        // order lets strips be added one after the other as the previous one runs out.
        for (std::uint32_t line = 0; line < c.height; ++line) {
            band->line = line;
            std::uint8_t* at = XieGetLine(flo, runtime, band, false);
            ASSERT_NE(at, nullptr) << line;
            at[0] = static_cast<std::uint8_t>(line);
        }
        // Line numbers start at 0, so the height itself is the first line that doesn't exist. The
        // refused request must not add a strip either; the counts compared below would show one.
        band->line = c.height;
        EXPECT_EQ(XieGetLine(flo, runtime, band, false), nullptr) << "past the height";
        std::vector<int> lines;
        for (XieStrip* s = band->strips.first; s != nullptr; s = s->next) {
            lines.push_back(s->count);
            EXPECT_EQ(s->bufferSize, c.buffer);
            // The final flag sits on the last strip alone. A flag on an earlier one would tell a
            // consumer that the data ended there.
            EXPECT_EQ(s->final, s->next == nullptr ? 1 : 0);
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_TRUE(band->final);
        // Each round makes its own element, and MakeElement overwrites the field, so the old one
        // has to be taken down completely before the next round.
        XieResetEmitter(element);
        XieDestroyElementRuntime(flo, element);
        element = XieFreeElement(element);
    }
}

TEST_F(Strips, StreamBytesAcrossStripsAreJoinedIntoOne)
{
    XieBandFormat format{XieStreamClass, 0, 0, 0, 0, 0, 0, 0, 8};
    XieElementRuntime* runtime = MakeElement(format);
    ASSERT_TRUE(XieInitReceptors(flo, element, 0, 1));
    XieBand* band = &runtime->receptors[0].bands[0];
    // Three separate buffers hold bytes 0-9, 10-19 and 20-29, each byte equal to its offset, so a
    // misplaced byte shows up by its value.
    for (std::uint32_t first : {0u, 10u, 20u}) {
        XieStrip* strip = XieAllocStrip(flo, band->format, first, 10, 10, true);
        ASSERT_NE(strip, nullptr);
        for (int i = 0; i < 10; ++i)
            strip->data[i] = static_cast<std::uint8_t>(first + i);
        XieAppendStrip(&band->strips, strip);
    }
    // XieAppendStrip is given the list and not the band, so the band's totals have to be brought
    // in line by hand.
    band->endHeld = 30;
    band->amount = 30;
    // Seventeen bytes from 6 are bytes 6 to 22, which touch all three strips. No single buffer
    // holds them, so a pointer to one contiguous run requires a join.
    band->line = 6;
    std::uint8_t* at = XieLocateLines(flo, runtime, band, 17, false);
    ASSERT_NE(at, nullptr);
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(at[i], 6 + i);
    // Every byte is still held once, in line order.
    std::uint32_t next = 0;
    // Joining may move the borders between strips, so the walk checks the rule instead of fixed
    // sizes: each strip starts where the one before it ended, with no gap or overlap, up to byte
    // 30.
    for (XieStrip* s = band->strips.first; s != nullptr; s = s->next) {
        EXPECT_EQ(s->firstLine, next);
        for (int i = 0; i < s->count; ++i)
            EXPECT_EQ(s->data[i], next + static_cast<std::uint32_t>(i));
        next = static_cast<std::uint32_t>(XieStripEnd(s));
    }
    EXPECT_EQ(next, 30u);
}

TEST_F(Strips, OneStripSentToTwoConsumersIsFreedOnce)
{
    const std::uint32_t id = client->idBase | 1;
    // Each pair is an element and the phototag of its source, tags counting from 1 in list order.
    // Both sinks, tags 2 and 3, therefore read from the client source, tag 1.
    ASSERT_EQ(Create(client, id, 3, Elements(client, {{ClientSource, 0}, {HoldingSink, 1}, {HoldingSink, 1}})), 0);
    ASSERT_EQ(Execute(client, id), 0);
    ASSERT_EQ(Put(client, 0, id, 1, Bytes{1, 2, 3, 4, 5}, true), 0);
    auto* running = static_cast<XiePhotoflo*>(LookupResourceByType(id, XiePhotofloResourceType));
    XieStrip* one = running->elements[2]->outputStrips[0].first;
    XieStrip* two = running->elements[3]->outputStrips[0].first;
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    // Each consumer has its own strip record, but the two records point at the same bytes.
    EXPECT_EQ(one->data, two->data) << "shared, not copied";
    // Reading the first sink must leave the shared bytes intact for the second, which is why both
    // are read and compared.
    for (std::uint16_t tag : {2, 3}) {
        ASSERT_EQ(Get(client, 0, id, tag, 64), 0);
        const std::vector<Bytes> answers = Answers(client);
        ASSERT_FALSE(answers.empty());
        // The fixed 32 bytes of an X reply come before the data.
        EXPECT_EQ(Bytes(answers[0].begin() + 32, answers[0].begin() + 37), (Bytes{1, 2, 3, 4, 5}));
    }
}

TEST_F(Strips, ClientDataIsGatheredIntoStandardStripsTheLastFinal)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, bool>> puts;
        std::vector<std::pair<int, int>> held;
    };
    // Strip borders ignore put borders: 16384 and 8197 bytes make 24581, or three strips of 8192
    // and one of 5. With an empty final put, a partly filled strip of 3 bytes goes out as the
    // final one; after a whole strip that had already gone out as not final, the end needs an
    // empty strip to carry it.
    const std::vector<Case> cases = {
        {"one byte", {{1, true}}, {{1, 1}}},
        {"three strips and five bytes",
         {{8192 * 2, false}, {8192 + 5, true}},
         {{8192, 0}, {8192, 0}, {8192, 0}, {5, 1}}},
        {"an empty final put", {{8192 + 3, false}, {0, true}}, {{8192, 0}, {3, 1}}},
        {"an empty final put after a whole strip", {{8192, false}, {0, true}}, {{8192, 0}, {0, 1}}},
    };
    // Incremented before each Create, so every case runs under an id of its own.
    std::uint32_t id = client->idBase | 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Create(client, ++id, 2, Elements(client, {{ClientSource, 0}, {HoldingSink, 1}})), 0);
        ASSERT_EQ(Execute(client, id), 0);
        std::uint8_t value = 0;
        for (const auto& [size, final] : c.puts) {
            Bytes data(size);
            for (std::uint8_t& b : data)
                b = value++;
            ASSERT_EQ(Put(client, 0, id, 1, data, final), 0);
        }
        EXPECT_EQ(Held(id, 2), c.held);
        // Neither the execution nor the puts may have sent the client anything, an error included.
        EXPECT_TRUE(Answers(client).empty());
        ASSERT_EQ(Destroy(client, id), 0);
    }
}


// A strip of `count` lines from `first`, each line's first byte its number.
XieStrip* Numbered(XiePhotoflo* flo, XieBandFormat* format, std::uint32_t first, std::uint32_t count,
                   std::uint32_t pitch)
{
    // The count is widened first so that the product is computed in 64 bits. A null result is
    // passed on for the caller to check.
    XieStrip* strip = XieAllocStrip(flo, format, first, count, std::int64_t{count} * pitch, true);
    if (strip != nullptr) {
        for (std::uint32_t i = 0; i < count; ++i)
            strip->data[std::size_t{i} * pitch] = static_cast<std::uint8_t>(first + i);
    }
    return strip;
}

// Puts strips of the given line counts on an input band, as a source would have sent them.
void Receive(XiePhotoflo* flo, XieBand* band, const std::vector<std::uint32_t>& counts, bool final)
{
    // Starting from endHeld lets a later call continue the line numbers. On an empty band, counts
    // of 3, 2 and 4 give strips starting at 0, 3 and 5 and leave endHeld at 9.
    std::uint32_t first = band->endHeld;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        XieStrip* strip = Numbered(flo, band->format, first, counts[i], band->pitch);
        // A failure here leaves this helper only; the calling test carries on.
        ASSERT_NE(strip, nullptr);
        // The flag goes on the last strip of the call, matching the band's own flag set below.
        strip->final = final && i + 1 == counts.size() ? 1 : 0;
        XieAppendStrip(&band->strips, strip);
        band->amount += counts[i];
        first += counts[i];
    }
    band->endHeld = first;
    band->final = final ? 1 : 0;
}

TEST_F(Strips, ResourceStripsAreClonedOntoTheFirstReceptorsBand)
{
    XieBandFormat format{XieStreamClass, 0, 0, 0, 0, 0, 0, 0, 8};
    XieElementRuntime* runtime = MakeElement(format);
    ASSERT_TRUE(XieInitReceptors(flo, element, 0, 1));
    XieBand* band = &runtime->receptors[0].bands[0];
    EXPECT_EQ(runtime->pendingReceptors, 1);
    // A resource keeps its strips without a format.
    XieStripList resource{};
    for (std::uint32_t first : {0u, 5u, 12u}) {
        // The strips cover 0-4, 5-11 and 12-16, 17 lines in all, which the band's amount and end
        // must equal after the cloning.
        XieStrip* strip = Numbered(flo, nullptr, first, first == 5 ? 7 : 5, 1);
        ASSERT_NE(strip, nullptr);
        strip->final = first == 12 ? 1 : 0;
        XieAppendStrip(&resource, strip);
    }
    ASSERT_TRUE(XieCloneResourceStrips(flo, runtime, band, &resource));
    std::vector<std::uint32_t> firsts;
    const XieStrip* original = resource.first;
    for (XieStrip* s = band->strips.first; s != nullptr; s = s->next, original = original->next) {
        firsts.push_back(s->firstLine);
        EXPECT_EQ(s->data, original->data) << "shared, not copied";
        EXPECT_EQ(s->format, band->format);
        // Two holders, the resource and the band's clone, keep the bytes alive, so either may be
        // freed first.
        EXPECT_EQ(original->referenceCount, 2);
    }
    EXPECT_EQ(firsts, (std::vector<std::uint32_t>{0, 5, 12}));
    EXPECT_EQ(band->amount, 17u);
    EXPECT_EQ(band->endHeld, 17u);
    EXPECT_TRUE(band->final);
    EXPECT_EQ(runtime->receptors[0].attached, 0) << "nothing more to wait for";
    EXPECT_EQ(runtime->pendingReceptors, 0);
    EXPECT_EQ(runtime->receptors[0].ready & 1, 1);
    // The band lets go first, so that the counts below show the resource as sole holder again.
    XieResetReceptors(element);
    for (XieStrip* s = resource.first; s != nullptr; s = s->next)
        EXPECT_EQ(s->referenceCount, 1) << "the clones let go";
    // The list belongs to the test and hangs on no element, so TearDown wouldn't reach it.
    XieFreeStripList(&resource);

    // A resource without strips gives a band that is final and holds nothing.
    ASSERT_TRUE(XieInitReceptors(flo, element, 0, 1));
    const XieStripList none{};
    // Even an empty resource must complete the receptor; left pending, the element would wait for
    // data that nobody sends.
    ASSERT_TRUE(XieCloneResourceStrips(flo, runtime, band, &none));
    EXPECT_TRUE(band->final);
    EXPECT_EQ(band->amount, 0u);
    EXPECT_EQ(band->strips.first, nullptr);
    EXPECT_EQ(runtime->pendingReceptors, 0);
}

TEST_F(Strips, AnInputStripIsReusedInPlaceOnlyWhenNobodyElseHoldsIt)
{
    XieBandFormat format{XieByteClass, 0, 0, 8, 4, 10, 256, 8, 32};
    struct Case {
        const char* what;
        int inPlace;  // receptor index or -1
        bool shared;  // the strip's data is held elsewhere too
        bool clientOwned;
        std::uint32_t line;  // the output band's current line
        bool reused;
    };
    const std::vector<Case> cases = {
        {"private", 0, false, false, 3, true},
        {"held elsewhere", 0, true, false, 3, false},
        {"the client's", 0, false, true, 3, false},
        {"a line not held", 0, false, false, 9, false},
        {"no in-place source", -1, false, false, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XieElementRuntime* runtime = MakeElement(format);
        ASSERT_TRUE(XieInitReceptors(flo, element, 0, 1));
        ASSERT_TRUE(XieInitEmitter(flo, element, 0, c.inPlace));
        XieBand* in = &runtime->receptors[0].bands[0];
        Receive(flo, in, {6}, false);
        XieStrip* held = in->strips.first;
        std::uint8_t clientBytes[24] = {};
        XieStrip* other = nullptr;
        if (c.shared)
            other = XieCloneStrip(flo, held);
        // Imitates a strip whose bytes sit in the client's request. The manager's own buffer is
        // freed and taken off the counter by hand, since the strip now points at stack memory: 6
        // lines of 4 bytes, 24 in all.
        if (c.clientOwned) {
            held->clientOwned = 1;
            XieStripBytes -= held->bufferSize;
            XieDeallocate(held->data);
            held->data = clientBytes;
        }
        XieBand* out = &runtime->outputs[0];
        out->line = c.line;
        XieStrip* reused = XieReuseInputStrip(flo, runtime, out);
        EXPECT_EQ(reused != nullptr, c.reused);
        if (reused != nullptr) {
            EXPECT_EQ(reused->data, held->data);
            EXPECT_EQ(reused->firstLine, held->firstLine);
            // The reused strip is a second holder of the input's data. It has to be let go before
            // XieGetLine tries the same reuse, or the input would count as held elsewhere and be
            // refused.
            XieFreeStrip(flo, reused);
            // Through the strip manager the output line is the input's own.
            out->line = 2;
            EXPECT_EQ(XieGetLine(flo, runtime, out, false), held->data + 2 * 4);
        }
        if (other != nullptr)
            XieFreeStrip(flo, other);
        XieResetEmitter(element);
        XieResetReceptors(element);
        XieDestroyElementRuntime(flo, element);
        element = XieFreeElement(element);
    }
}

TEST_F(Strips, LinePointersSpanStripsAndRefuseWhatIsNotThere)
{
    XieBandFormat format{XieByteClass, 0, 0, 8, 4, 20, 256, 8, 32};
    XieElementRuntime* runtime = MakeElement(format);
    ASSERT_TRUE(XieInitReceptors(flo, element, 6, 1));
    XieBand* in = &runtime->receptors[0].bands[0];
    Receive(flo, in, {3, 2, 4}, false);  // lines 0-2, 3-4, 5-8
    ASSERT_EQ(in->linePointerCount, 6u);
    ASSERT_TRUE(XieFillLinePointers(flo, runtime, in, 1, 2, 5, false));
    for (std::uint32_t i = 0; i < 5; ++i) {
        ASSERT_NE(in->linePointers[1 + i], nullptr);
        EXPECT_EQ(in->linePointers[1 + i][0], 2 + i) << "line " << 2 + i;
    }
    // Filling walks over several lines, yet the band must end up positioned on the first of them,
    // because the caller processes from there.
    EXPECT_EQ(in->line, 2u) << "left at the first line";
    EXPECT_EQ(in->currentLine, in->linePointers[1]);
    struct Refusal {
        const char* what;
        std::uint32_t index, first, count;
    };
    for (const Refusal& r : {Refusal{"no line", 0, 0, 0}, Refusal{"past the array", 2, 0, 5},
                             Refusal{"the last line not held", 0, 7, 3}, Refusal{"lines released", 0, 0, 2}}) {
        SCOPED_TRACE(r.what);
        if (std::string(r.what) == "lines released") {
            in->line = 3;
            XieReleaseInputStrips(flo, runtime, in);
        }
        EXPECT_FALSE(XieFillLinePointers(flo, runtime, in, r.index, r.first, r.count, false));
    }
    // An output band's lines are made as they are asked for.
    ASSERT_TRUE(XieInitEmitter(flo, element, 3, -1));
    XieBand* out = &runtime->outputs[0];
    ASSERT_TRUE(XieFillLinePointers(flo, runtime, out, 0, 0, 3, false));
    EXPECT_EQ(out->linePointers[1], out->linePointers[0] + 4);
    EXPECT_EQ(out->linePointers[2], out->linePointers[0] + 8);
    // Only a lower bound is checked, since a strip made for three lines may have room for more.
    EXPECT_GE(out->endHeld, 3u);
}

}  // namespace
}  // namespace xietest
