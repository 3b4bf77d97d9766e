/*
 * Replaces the parsers of a few element types with one that builds small counting test elements,
 * which pass strips on, stall or drop them. ParseKit sets an element's flags and formats from
 * eight bytes, SelectKitRuntimes gives it the vector for its type, and the steps that follow add
 * to one shared set of counters. InstallKit saves the server's tables before changing them and
 * RemoveKit restores them, so the two belong together; InstallKitAtEverySetUp works through the
 * device's set-up hook and saves nothing.
 */
#include "tests/xie/support/xie_test_kit.h"

#include <cstring>

#include "xie/elements/element_runtime.h"
#include "xie/engine/device_ops.h"
#include "xie/engine/element_parsing.h"
#include "xie/engine/flo_manager.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/xie_extension.h"

namespace xiekit {

namespace {

// Zeroed by InstallKit but not by RemoveKit, so the counts can still be read after the kit is
// gone.
Counters counters;
XieParseProc savedParsers[XieElementTypeCount + 1];
XieDeviceOps savedDevice{};
// Keeps a repeated install from saving the kit's own parsers as the ones to restore.
bool installed = false;

std::uint16_t Half(const std::uint8_t* at, bool swapped)
{
    std::uint16_t value = 0;
    std::memcpy(&value, at, 2);
    return swapped ? static_cast<std::uint16_t>(value >> 8 | value << 8) : value;
}

// A photoflo with no requester on record counts as unswapped.
bool Swapped(const XiePhotoflo* flo)
{
    return flo->latestRequester != nullptr && flo->latestRequester->swapped;
}

// Clears all the band records, not just those in use, so that no old format stays behind the last
// band.
void StreamFormats(XieBandFormat* formats, int bands)
{
    for (int b = 0; b < XieMaxBands; ++b) {
        formats[b] = XieBandFormat{};
        formats[b].band = static_cast<std::uint8_t>(b);
        if (b < bands)
            formats[b].dataClass = XieStreamClass;
    }
}

// Only counts; ParseKit has already filled in the formats.
bool Prepare(XiePhotoflo*, XieElement*)
{
    ++counters.prepared;
    return true;
}

constexpr XieElementClass KitClass{Prepare, nullptr};

// The eight bytes are type, length 2 and source tag as 16-bit values, then one byte each for the
// data unit and the band count. Another length, or fewer bytes available, gives a length error and
// null.
XieElement* ParseKit(XiePhotoflo* flo, std::uint16_t tag, const std::uint8_t* raw, std::int64_t available)
{
    const std::uint16_t type = Half(raw, false);
    const std::uint16_t units = Half(raw + 2, false);
    if (units != 2 || available < 8) {
        XieFloError(flo, tag, type, FloLength);
        return nullptr;
    }
    // Only the tag needs the client's order here; the two values after it are single bytes.
    const std::uint16_t source = Half(raw + 4, Swapped(flo));
    const std::uint8_t unit = raw[6];
    // Brought into 1 to 3: a count of 0 becomes 1 and a count of 7 becomes 3.
    const std::uint8_t bands = raw[7] == 0 ? 1 : (raw[7] > 3 ? 3 : raw[7]);
    XieElement* element = XieAllocElement(1, 8, 0);
    if (element == nullptr) {
        XieFloError(flo, tag, type, FloAlloc);
        return nullptr;
    }
    std::memcpy(element->protocolElement, raw, 8);
    // Overwrites the client's copy of the tag with the one in this machine's order.
    std::memcpy(element->protocolElement + 4, &source, 2);
    element->phototag = tag;
    element->elementClass = &KitClass;
    switch (type) {
    case ClientSource:
        element->flags |= XieElementImport | XieElementImportFromClient;
        break;
    case Stall:
        element->flags |= XieElementImport;
        break;
    case HoldingSink:
        element->flags |= XieElementExport | XieElementExportToClient;
        break;
    case DroppingSink:
        element->flags |= XieElementExport;
        break;
    // Both pass-through types come here; they differ only in the activation that OpsFor picks.
    default:
        element->flags |= XieElementProcess;
        break;
    }
    const bool import = (element->flags & XieElementImport) != 0;
    // An import takes nothing from another element, so whatever tag the client sent is ignored.
    // Its input record still carries the bands and formats that ClientSource receives data under.
    element->inputs[0].sourceTag = import ? 0 : source;
    element->inputs[0].bandCount = bands;
    StreamFormats(element->inputs[0].formats, bands);
    element->outputBandCount = bands;
    StreamFormats(element->outputFormats, bands);
    for (int b = 0; b < XieMaxBands; ++b)
        element->clientDataUnits[b] = unit;
    return element;
}

XieElementRuntime* RuntimeOf(XieElement* element)
{
    return element->runtime;
}

bool Create(XiePhotoflo* flo, XieElement* element)
{
    ++counters.created;
    const bool allInputs = (element->flags & XieElementImport) == 0;
    return XieCreateElementRuntime(flo, element, 16, allInputs, false);
}

bool Initialize(XiePhotoflo* flo, XieElement* element)
{
    ++counters.initialized;
    const std::uint16_t type = XieElementType(element);
    // A Stall gets no receptors, as no data ever comes into it.
    if (type != Stall) {
        if (!XieInitReceptors(flo, element, 0, 1))
            return false;
        // One bit for each of the three possible bands; ActivateClientSource forwards no strip
        // itself.
        if (type == ClientSource)
            element->runtime->receptors[0].passOn = 0x7;
    }
    return XieInitEmitter(flo, element, 0, -1);
}

bool Reset(XiePhotoflo*, XieElement* element)
{
    ++counters.reset;
    XieResetReceptors(element);
    XieResetEmitter(element);
    return true;
}

bool Destroy(XiePhotoflo* flo, XieElement* element)
{
    ++counters.destroyed;
    return XieDestroyElementRuntime(flo, element);
}

// Adds to both lists together, so the same index in each tells which element of which photoflo was
// activated.
void Count(const XiePhotoflo* flo, XieElement* element)
{
    ++counters.activations;
    counters.activated.push_back(element->phototag);
    counters.activatedFlos.push_back(flo->floId);
}

// Gathers what came into standard strips and sends them on; a band whose input is over
// closes its output.
bool ActivateClientSource(XiePhotoflo* flo, XieElement* element)
{
    Count(flo, element);
    XieElementRuntime* runtime = RuntimeOf(element);
    for (int b = 0; b < element->inputs[0].bandCount; ++b) {
        XieBand& band = runtime->receptors[0].bands[b];
        // Marks everything held as read, so the release below can let go of it.
        band.line = band.endHeld;
        XieReleaseInputStrips(flo, runtime, &band);
        if (XieFloHasError(flo))
            return false;
        if (band.final && band.strips.first == nullptr)
            XieCloseOutputBand(flo, runtime, &runtime->outputs[b]);
    }
    return true;
}

// Sends nothing and closes no band, so an element behind it gets neither data nor an end.
bool ActivateStall(XiePhotoflo* flo, XieElement* element)
{
    Count(flo, element);
    return true;
}

// Forwards held strips (at most `limit`) of every band to the output band of that number.
bool Forward(XiePhotoflo* flo, XieElement* element, int limit)
{
    Count(flo, element);
    XieElementRuntime* runtime = RuntimeOf(element);
    for (int b = 0; b < element->inputs[0].bandCount; ++b) {
        XieBand& band = runtime->receptors[0].bands[b];
        int sent = 0;
        // With three strips held and a limit of 1, one goes out and two wait for later
        // activations. The band is closed only when the last has gone, even if the final strip
        // arrived long before.
        while (band.strips.first != nullptr && sent < limit) {
            XieStrip* strip = band.strips.first;
            if (!XieForwardStrip(flo, runtime, &runtime->outputs[b], strip))
                return false;
            // The line must pass the strip's end before the release; otherwise the strip would
            // stay first in the list and be forwarded again.
            band.line = static_cast<std::uint32_t>(XieStripEnd(strip));
            XieReleaseInputStrips(flo, runtime, &band);
            ++sent;
        }
        if (band.final && band.strips.first == nullptr)
            XieCloseOutputBand(flo, runtime, &runtime->outputs[b]);
    }
    return true;
}

bool ActivatePassThrough(XiePhotoflo* flo, XieElement* element)
{
    // In practice no limit: everything held goes out in one activation.
    return Forward(flo, element, 1 << 30);
}

bool ActivateSlow(XiePhotoflo* flo, XieElement* element)
{
    return Forward(flo, element, 1);
}

// Reads no data: it skips to the end of what is held and lets it go, yet still closes each band at
// its end.
bool ActivateDroppingSink(XiePhotoflo* flo, XieElement* element)
{
    Count(flo, element);
    XieElementRuntime* runtime = RuntimeOf(element);
    for (int b = 0; b < element->inputs[0].bandCount; ++b) {
        XieBand& band = runtime->receptors[0].bands[b];
        band.line = band.endHeld;
        XieReleaseInputStrips(flo, runtime, &band);
        if (band.final && band.strips.first == nullptr)
            XieCloseOutputBand(flo, runtime, &runtime->outputs[b]);
    }
    return true;
}

// HoldingSink has no case of its own and forwards its strips just as PassThrough does; only its
// export flags set it apart.
XieElementOps OpsFor(std::uint16_t type)
{
    XieElementOps ops{Create, Initialize, nullptr, nullptr, Reset, Destroy};
    switch (type) {
    case ClientSource:
        ops.activate = ActivateClientSource;
        break;
    case Stall:
        ops.activate = ActivateStall;
        break;
    case SlowPassThrough:
        ops.activate = ActivateSlow;
        break;
    case DroppingSink:
        ops.activate = ActivateDroppingSink;
        break;
    default:
        ops.activate = ActivatePassThrough;
        break;
    }
    return ops;
}

// Gives kit vectors to every element whatever its type, so under the kit a photoflo should hold
// kit types only. The list is a ring, walked until it is back at the first element.
bool SelectKitRuntimes(XiePhotoflo* flo)
{
    XieInstallFloManager(flo);
    XieElement* first = flo->executionFirst;
    if (first == nullptr)
        return true;
    XieElement* element = first;
    do {
        element->ops = OpsFor(XieElementType(element));
        element = element->next;
    } while (element != first);
    return true;
}

constexpr std::uint16_t KitTypes[] = {ClientSource, Stall, PassThrough, SlowPassThrough, HoldingSink, DroppingSink};

// Shared by InstallKit and the set-up hook, which is why the device record comes in as an
// argument.
void InstallAfterSetUp(XieDeviceOps* device)
{
    device->selectRuntimes = SelectKitRuntimes;
    for (std::uint16_t type : KitTypes)
        XieParseTable[type] = ParseKit;
}

}  // namespace

Counters& KitCounters()
{
    return counters;
}

// A second call keeps the tables saved by the first but starts the counters afresh.
void InstallKit()
{
    if (!installed) {
        std::memcpy(savedParsers, XieParseTable, sizeof savedParsers);
        savedDevice = XieDevice;
        installed = true;
    }
    counters = Counters{};
    InstallAfterSetUp(&XieDevice);
}

// The ElementHarness fixture calls this before InstallHarness, so that the harness saves the
// server's parsers and not the kit's.
void RemoveKit()
{
    if (!installed)
        return;
    std::memcpy(XieParseTable, savedParsers, sizeof savedParsers);
    XieDevice = savedDevice;
    installed = false;
}

void InstallKitAtEverySetUp()
{
    XieDeviceSetUpHook = InstallAfterSetUp;
}

// Swaps only the three 16-bit fields. The band count is written as given, even out of range,
// because ParseKit does the limiting.
std::vector<std::uint8_t> KitElement(std::uint16_t type, std::uint16_t source, std::uint8_t unit, std::uint8_t bands,
                                     bool swapped)
{
    auto put16 = [&](std::vector<std::uint8_t>& bytes, int at, std::uint16_t value) {
        if (swapped)
            value = static_cast<std::uint16_t>(value >> 8 | value << 8);
        std::memcpy(bytes.data() + at, &value, 2);
    };
    std::vector<std::uint8_t> bytes(8, 0);
    put16(bytes, 0, type);
    put16(bytes, 2, 2);
    put16(bytes, 4, source);
    bytes[6] = unit;
    bytes[7] = bands;
    return bytes;
}

}  // namespace xiekit
