// LUT imports: a table the client sends (ImportClientLUT), or the one a LUT resource stores
// (ImportLUT). Each band becomes one strip of LUT data whose size is the table's rounded up to
// a power of two; every byte of it that the table does not fill reads as 0.

#include <algorithm>
#include <cstring>

#include "server/protocol/wire.h"
#include "xie/elements/element_runtime.h"
#include "xie/elements/import_support.h"
#include "xie/elements/selectors.h"
#include "xie/engine/resources.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/xie_extension.h"

namespace {

struct LutBand {
    std::uint64_t received;  // table bytes so far
    std::uint64_t tableBytes;
    std::uint32_t stripBytes;  // the power of two
    std::uint8_t entryBytes;
    std::uint8_t output;
    std::uint8_t cleared;  // the output strip is zeroed
};

struct ClientLutPrivate {
    LutBand bands[XieMaxBands];
};

std::uint8_t EntryBytes(std::uint32_t levels)
{
    if (levels == 0 || levels > 65536)
        return 4;
    return levels <= 256 ? 1 : 2;
}

// The smallest power of two of at least 2 bytes that holds the table; 1 for an empty table.
std::uint32_t StripBytes(std::uint64_t tableBytes)
{
    if (tableBytes == 0)
        return 1;
    std::uint64_t size = 2;
    while (size < tableBytes)
        size *= 2;
    return static_cast<std::uint32_t>(size);
}

ClientLutPrivate* PrivateOf(const XieElement* element)
{
    return static_cast<ClientLutPrivate*>(element->runtime->privateArea);
}

bool CreateClientLut(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(ClientLutPrivate), false, false);
}

bool InitClientLut(XiePhotoflo* flo, XieElement* element)
{
    ClientLutPrivate* p = PrivateOf(element);
    *p = ClientLutPrivate{};
    const std::uint8_t* e = element->protocolElement;
    const bool single = e[4] == XieSingleBandData;
    const bool reversed = !single && e[5] != XieLeastSignificantFirst;
    const XieElementInput& input = element->inputs[0];
    for (int i = 0; i < input.bandCount; ++i) {
        LutBand& band = p->bands[i];
        band.output = static_cast<std::uint8_t>(reversed ? 2 - i : i);
        band.entryBytes = EntryBytes(input.formats[i].levels);
        band.tableBytes = std::uint64_t{band.entryBytes} * GetCard32(e, 8 + 4 * i);
        band.stripBytes = StripBytes(band.tableBytes);
    }
    return XieInitReceptors(flo, element, 0, 1) && XieInitEmitter(flo, element, 0, -1);
}

// The output band's strip of the whole table at line 0, zeroed once.
std::uint8_t* TableStrip(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* out, LutBand& band)
{
    out->line = 0;
    std::uint8_t* table = XieGetLines(flo, runtime, out, band.stripBytes, false);
    if (table != nullptr && !band.cleared) {
        std::memset(table, 0, band.stripBytes);
        band.cleared = 1;
    }
    return table;
}

bool ActivateClientLut(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    ClientLutPrivate* p = PrivateOf(element);
    XieReceptor& receptor = runtime->receptors[0];
    for (int i = 0; i < receptor.input->bandCount; ++i) {
        LutBand& band = p->bands[i];
        XieBand* in = &receptor.bands[i];
        XieBand* out = &runtime->outputs[band.output];
        if ((runtime->emitting & (1u << band.output)) == 0) {
            XieConsumeAllInput(flo, runtime, in);
            continue;
        }
        std::uint8_t* table = TableStrip(flo, runtime, out, band);
        if (table == nullptr)
            return false;
        while (const std::uint8_t* bytes = XieLocateLines(flo, runtime, in, 1, false)) {
            const std::uint32_t count = in->currentEnd - in->line;
            const std::uint64_t room = band.tableBytes - band.received;
            const std::uint64_t taken = std::min<std::uint64_t>(count, room);
            std::memcpy(table + band.received, bytes, taken);
            band.received += taken;
            in->line += count;
        }
        XieReleaseInputStrips(flo, runtime, in);
        if (in->final && in->strips.first == nullptr) {
            XieStrip* strip = out->strips.first;
            if (strip != nullptr)
                strip->final = 1;
            out->final = 1;
            out->line = band.stripBytes;
            XieReleaseOutputStrips(flo, runtime, out);
        }
        if (XieFloHasError(flo))
            return false;
    }
    return true;
}

bool ResetClientLut(XiePhotoflo*, XieElement* element)
{
    XieResetReceptors(element);
    XieResetEmitter(element);
    return true;
}

bool DestroyLut(XiePhotoflo* flo, XieElement* element)
{
    return XieDestroyElementRuntime(flo, element);
}

bool CreateLut(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, 0, false, false);
}

bool InitLut(XiePhotoflo* flo, XieElement* element)
{
    return XieInitEmitter(flo, element, 0, -1);
}

// Each band's stored strip goes on as it is.
bool ActivateLut(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    auto* lut = static_cast<XieLUT*>(XieImportedRecord(element));
    for (int n = 0; n < element->outputBandCount; ++n) {
        if ((runtime->emitting & (1u << n)) == 0)
            continue;
        XieStrip* strip = lut != nullptr && n < lut->bandCount ? lut->strips[n].first : nullptr;
        if (strip == nullptr) {
            XieFloElementError(flo, element, FloAccess);
            return false;
        }
        if (!XieForwardStrip(flo, runtime, &runtime->outputs[n], strip))
            return false;
        // A table is one strip: a stored one not marked final must not go out again.
        XieCloseOutputBand(flo, runtime, &runtime->outputs[n]);
    }
    return true;
}

bool ResetLut(XiePhotoflo*, XieElement* element)
{
    XieResetEmitter(element);
    return true;
}

constexpr XieElementOps ClientLutOps{CreateClientLut, InitClientLut,  ActivateClientLut,
                                     nullptr,         ResetClientLut, DestroyLut};
constexpr XieElementOps LutOps{CreateLut, InitLut, ActivateLut, nullptr, ResetLut, DestroyLut};

}  // namespace

bool XieSelectImportClientLUTRuntime(XiePhotoflo*, XieElement* element)
{
    element->ops = ClientLutOps;
    return true;
}

bool XieSelectImportLUTRuntime(XiePhotoflo*, XieElement* element)
{
    element->ops = LutOps;
    return true;
}
