/*
 * Puts a recording sink into the engine's parse and selector tables and gives the tests helpers to
 * build, start, feed and read back a photoflo. The sink passes through ParseSink, PrepareSink and
 * SelectSink, whose procedures then run it; an activation copies newly arrived lines into
 * `captured` under the sink's phototag. That map is shared by all tests of the process and grows
 * with each run, so a test clears it before reusing a tag. SetUp saves the table entries it
 * replaces, and TearDown puts them back.
 */
#include "tests/xie/elements/import_fixture.h"

#include <algorithm>
#include <cstring>

#include "xie/elements/element_runtime.h"
#include "xie/engine/element_classes.h"
#include "xie/engine/resources.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/xie_extension.h"

namespace importtest {

namespace {

namespace xie = ovx::test::xie;

std::map<std::uint16_t, std::array<SinkBand, 3>> captured;

// Carries a byte order for the wire helpers. A swapped client is the big-endian one, which takes
// the host to be little-endian.
struct Ordered : ovx::test::RawClient {
    explicit Ordered(bool swapped) { SetByteOrder(swapped ? 'B' : 'l'); }
};

bool PrepareSink(XiePhotoflo*, XieElement* element)
{
    XieElementInput& input = element->inputs[0];
    if (input.source == nullptr)
        return false;
    input.bandCount = input.source->outputBandCount;
    std::memcpy(input.formats, input.source->outputFormats, sizeof input.formats);
    // Byte 6 is the stream flag that Sink writes. It overrides the class just copied from the
    // source, so this must follow the memcpy.
    if (element->protocolElement[6] != 0) {
        for (XieBandFormat& format : input.formats)
            format.dataClass = XieStreamClass;
    }
    return true;
}

constexpr XieElementClass SinkClass{PrepareSink, nullptr};

XieElement* ParseSink(XiePhotoflo* flo, std::uint16_t tag, const std::uint8_t* raw, std::int64_t available)
{
    if (available < 8) {
        XieFloError(flo, tag, SinkType, FloLength);
        return nullptr;
    }
    std::uint16_t source = 0;
    std::memcpy(&source, raw + 4, 2);
    if (flo->latestRequester != nullptr && flo->latestRequester->swapped)
        source = static_cast<std::uint16_t>(source >> 8 | source << 8);
    XieElement* element = XieAllocElement(1, 8, 0);
    if (element == nullptr) {
        XieFloError(flo, tag, SinkType, FloAlloc);
        return nullptr;
    }
    // The copy stays in the client's byte order. PrepareSink reads back just the single byte 6, so
    // nothing needs swapping here.
    std::memcpy(element->protocolElement, raw, 8);
    element->phototag = tag;
    element->elementClass = &SinkClass;
    element->flags |= XieElementExport;
    element->inputs[0].sourceTag = source;
    return element;
}

bool CreateSink(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, 0, false, false);
}

bool InitSink(XiePhotoflo* flo, XieElement* element)
{
    return XieInitReceptors(flo, element, 0, 1);
}

bool ActivateSink(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    XieReceptor& receptor = runtime->receptors[0];
    auto& bands = captured[element->phototag];
    for (int b = 0; b < receptor.input->bandCount; ++b) {
        XieBand& band = receptor.bands[b];
        SinkBand& into = bands[b];
        into.dataClass = band.format->dataClass;
        into.pitch = band.pitch;
        for (XieStrip* strip = band.strips.first; strip != nullptr; strip = strip->next) {
            const std::uint64_t end = XieStripEnd(strip);
            if (end <= band.line)
                continue;
            const std::uint32_t from = std::max(band.line, strip->firstLine);
            // Kept as an address to compare. The strip is released below, so the pointer must not
            // be followed later.
            into.stripData.push_back(strip->data);
            into.stripCounts.push_back(static_cast<std::uint32_t>(strip->count));
            const std::uint8_t* at = strip->data + std::uint64_t{from - strip->firstLine} * band.pitch;
            into.bytes.insert(into.bytes.end(), at, at + (end - from) * band.pitch);
            into.final = into.final || strip->final != 0;
            band.line = static_cast<std::uint32_t>(end);
        }
        // Comes after the copy, since the strips' data may be gone once they are released.
        XieReleaseInputStrips(flo, runtime, &band);
    }
    return true;
}

bool ResetSink(XiePhotoflo*, XieElement* element)
{
    XieResetReceptors(element);
    return true;
}

bool DestroySink(XiePhotoflo* flo, XieElement* element)
{
    return XieDestroyElementRuntime(flo, element);
}

bool SelectSink(XiePhotoflo*, XieElement* element)
{
    element->ops = XieElementOps{CreateSink, InitSink, ActivateSink, nullptr, ResetSink, DestroySink};
    return true;
}

}  // namespace

// The line may have any alignment, so wider values are copied out and not read through a cast. At
// depth 1, pixel 10 is bit 5 of byte 1.
std::uint32_t CanonicalPixel(const std::uint8_t* line, std::uint32_t depth, std::uint32_t x)
{
    if (depth == 1)
        return (line[x / 8] >> (7 - x % 8)) & 1;
    if (depth <= 8)
        return line[x];
    if (depth <= 16) {
        std::uint16_t value = 0;
        std::memcpy(&value, line + 2 * x, 2);
        return value;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, line + 4 * x, 4);
    return value;
}

std::map<std::uint16_t, std::array<SinkBand, 3>>& Captured()
{
    return captured;
}

void ImportFlos::SetUp()
{
    KitPhotoflos::SetUp();
    xiekit::RemoveKit();
    captured.clear();
    // Saved after RemoveKit, so TearDown restores the entries as they stood at this point.
    savedParser = XieParseTable[SinkType];
    std::memcpy(savedSelectors, XieRuntimeSelectors, sizeof savedSelectors);
    XieParseTable[SinkType] = ParseSink;
    XieRuntimeSelectors[SinkType] = SelectSink;
    ASSERT_EQ(CreatePhotospace(client, SpaceOf(client)), 0);
    ASSERT_EQ(CreatePhotospace(swappedClient, SpaceOf(swappedClient)), 0);
}

void ImportFlos::TearDown()
{
    captured.clear();
    // Resources go while the sink's table entries are still in place; the old entries return
    // afterwards.
    DeleteAllResources();
    XieParseTable[SinkType] = savedParser;
    std::memcpy(XieRuntimeSelectors, savedSelectors, sizeof savedSelectors);
    KitPhotoflos::TearDown();
}

Bytes ImportFlos::Element(const ClientRecord* who, const std::string& name, const xie::Fields& fields,
                          const Bytes& variable) const
{
    Ordered raw(who->swapped);
    return xie::Element(raw, name, fields, variable);
}

Bytes ImportFlos::Sink(const ClientRecord* who, std::uint16_t source, bool stream) const
{
    Bytes bytes(8, 0);
    const auto put = [&](int at, std::uint16_t value) {
        if (who->swapped)
            value = static_cast<std::uint16_t>(value >> 8 | value << 8);
        std::memcpy(bytes.data() + at, &value, 2);
    };
    put(0, SinkType);
    put(2, 2);
    put(4, source);
    bytes[6] = stream ? 1 : 0;
    return bytes;
}

Bytes ImportFlos::Words(const ClientRecord* who, const std::vector<std::uint32_t>& words) const
{
    Ordered raw(who->swapped);
    return xie::Words(raw, words);
}

// True says no more than that the request was accepted. Errors found later in the flo show up in
// Collect.
bool ImportFlos::Start(ClientRecord* who, std::uint16_t count, const Bytes& elements, bool notify)
{
    const std::uint32_t space = SpaceOf(who);
    return Immediate(who, space, Flo, count, elements, notify) == 0;
}

void ImportFlos::Send(ClientRecord* who, std::uint16_t tag, const Bytes& data, const std::vector<std::size_t>& cuts,
                      std::uint8_t band, bool final)
{
    const std::uint32_t space = SpaceOf(who);
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        // The limit lets cuts run past the data: 3 bytes cut at {1, 4, 2} go out as 1, 2 and 0
        // bytes, then an empty last piece, which alone carries `final`.
        const std::size_t n = std::min(cut, data.size() - at);
        Put(who, space, Flo, tag,
            Bytes(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n)), false, band);
        at += n;
    }
    Put(who, space, Flo, tag, Bytes(data.begin() + static_cast<long>(at), data.end()), final, band);
}

ImportFlos::Outcome ImportFlos::Collect(ClientRecord* who)
{
    Outcome outcome;
    for (const Bytes& answer : Answers(who)) {
        if (answer[0] == 0 && answer[1] == XieErrorBase + XieFloErrorKind) {
            // The first one: a photoflo that ended early makes the data after it name no flo.
            if (outcome.floCode != 0)
                continue;
            outcome.floCode = answer[11];
            outcome.floValue = Read32(who, answer, 20);
        } else if (answer[0] == XieEventBase + XiePhotofloDoneEvent) {
            outcome.done = true;
        } else if (answer[0] >= XieEventBase && answer[0] < XieEventBase + XieEventCount) {
            // Replies and errors of other kinds match no branch and are dropped.
            outcome.events.push_back(answer);
        }
    }
    return outcome;
}

}  // namespace importtest
