// Logical: the sixteen boolean functions of a band with a second source or a constant, bit by
// bit over 32-bit words whatever the class; a pixel run of a domain is a bit range of its
// line.

#include <algorithm>
#include <array>
#include <utility>

#include "xie/elements/element_runtime.h"
#include "xie/elements/pointwise.h"
#include "xie/elements/selectors.h"
#include "xie/engine/element_parsing.h"

namespace {

// S is the first source's word, D the operand's (the X functions, S as the destination).
template <int Code>
constexpr std::uint32_t Apply(std::uint32_t s, std::uint32_t d)
{
    switch (Code) {
    case 0:
        return 0;
    case 1:
        return s & d;
    case 2:
        return d & ~s;
    case 3:
        return d;
    case 4:
        return s & ~d;
    case 5:
        return s;
    case 6:
        return s ^ d;
    case 7:
        return s | d;
    case 8:
        return ~(s | d);
    case 9:
        return ~(s ^ d);
    case 10:
        return ~s;
    case 11:
        return d | ~s;
    case 12:
        return ~d;
    case 13:
        return s | ~d;
    case 14:
        return ~(s & d);
    default:
        return 0xFFFFFFFFu;
    }
}

// Over bits [start, start + length) of `out`, S from `s` and D from `d` or, without a second
// line, the constant word.
using Operation = void (*)(std::uint8_t* out, const std::uint8_t* s, const std::uint8_t* d, std::uint32_t constant,
                           std::uint64_t start, std::uint64_t length);

template <int Code>
void Operate(std::uint8_t* out, const std::uint8_t* s, const std::uint8_t* d, std::uint32_t constant,
             std::uint64_t start, std::uint64_t length)
{
    if (start % 32 == 0 && length % 32 == 0) {
        // Whole words, as whole lines are.
        const std::uint64_t first = start / 32;
        const std::uint64_t end = first + length / 32;
        for (std::uint64_t w = first; w < end; ++w)
            XieStoreWord(out, w, Apply<Code>(XieLoadWord(s, w), d != nullptr ? XieLoadWord(d, w) : constant));
        return;
    }
    XieApplyBitRange(out, start, length, [&](std::uint64_t w) {
        return Apply<Code>(XieLoadWord(s, w), d != nullptr ? XieLoadWord(d, w) : constant);
    });
}

template <int... Codes>
constexpr std::array<Operation, sizeof...(Codes)> OperationsOf(std::integer_sequence<int, Codes...>)
{
    return {Operate<Codes>...};
}

constexpr auto Operations = OperationsOf(std::make_integer_sequence<int, 16>{});

struct LogicalBand {
    Operation operation;
    std::uint32_t constant;  // the constant's pixels filling a word, in the line's layout
    std::uint32_t bitsPerPixel;
    std::uint32_t width;  // pixels processed: with a second source the narrower width
    std::uint64_t firstBits;  // bits of a whole line of the first source
    // The bits of a line the second source covers: its pixels, not the padding behind them,
    // which holds nothing the client gave.
    std::uint64_t secondBits;
};

struct LogicalState {
    LogicalBand bands[XieMaxBands];
    std::uint8_t mask;
    std::uint8_t twoSources;
    std::uint8_t domain;
};

LogicalState* StateOf(XieElement* element)
{
    return static_cast<LogicalState*>(element->runtime->privateArea);
}

std::uint32_t BitsPerPixel(std::uint32_t levels)
{
    return levels <= 2 ? 1 : (levels <= 256 ? 8 : (levels <= 65536 ? 16 : 32));
}

// The constant of a band of `levels` repeated over a word of its pixels, as those pixels lie in
// a line.
std::uint32_t ConstantWord(double value, std::uint32_t levels)
{
    const std::uint32_t c = XieIntegerConstant(value, levels);
    std::uint8_t bytes[4];
    if (levels <= 2) {
        return (c & 1u) != 0 ? 0xFFFFFFFFu : 0;
    } else if (levels <= 256) {
        std::memset(bytes, static_cast<int>(c & 0xFF), 4);
    } else if (levels <= 65536) {
        const auto half = static_cast<std::uint16_t>(c);
        std::memcpy(bytes, &half, 2);
        std::memcpy(bytes + 2, &half, 2);
    } else {
        std::memcpy(bytes, &c, 4);
    }
    return XieLoadWord(bytes, 0);
}

bool CreateLogical(XiePhotoflo* flo, XieElement* element)
{
    return XieCreateElementRuntime(flo, element, sizeof(LogicalState), true, false);
}

bool InitLogical(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    LogicalState* state = StateOf(element);
    *state = LogicalState{};
    const XieElementInput& first = element->inputs[0];
    const std::uint16_t domainTag = XieField16(element, 16);
    const std::uint8_t code = element->protocolElement[18] & 0xF;
    const auto all = static_cast<std::uint8_t>((1u << first.bandCount) - 1);
    state->mask = element->protocolElement[19] & all;
    state->twoSources = XieField16(element, 6) != 0 ? 1 : 0;
    state->domain = domainTag != 0 ? 1 : 0;
    const auto* parameters = static_cast<const XieDyadicParameters*>(element->parsedParameters);
    for (int b = 0; b < first.bandCount; ++b) {
        LogicalBand& band = state->bands[b];
        const XieBandFormat& format = first.formats[b];
        band.operation = Operations[code];
        band.bitsPerPixel = BitsPerPixel(format.levels);
        band.width = format.width;
        band.firstBits = format.pitch;
        if (state->twoSources) {
            const XieBandFormat& other = element->inputs[1].formats[b];
            band.width = std::min(format.width, other.width);
            band.secondBits = other.width >= format.width ? band.firstBits
                                                          : std::uint64_t{other.width} * band.bitsPerPixel;
        } else {
            band.constant = ConstantWord(parameters->constants[b], format.levels);
        }
    }
    XieReceptor* receptors = runtime->receptors;
    if (!XieInitReceptor(flo, element, &receptors[0], 0, 1, state->mask,
                         static_cast<std::uint8_t>(all & ~state->mask)))
        return false;
    if (state->twoSources && state->mask != 0 && !XieInitReceptor(flo, element, &receptors[1], 0, 1, state->mask, 0))
        return false;
    if (!XieInitProcessDomain(flo, element, domainTag, static_cast<std::int32_t>(XieField32(element, 8)),
                              static_cast<std::int32_t>(XieField32(element, 12))))
        return false;
    if (state->mask != 0 && !XieInitEmitter(flo, element, 0, state->domain ? 0 : -1))
        return false;
    return !XieFloHasError(flo);
}

bool Line(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* out, const LogicalBand& band, bool domain,
          std::uint8_t* to, const std::uint8_t* s, const std::uint8_t* d)
{
    if (!domain) {
        if (d == nullptr || band.secondBits >= band.firstBits) {
            band.operation(to, s, d, band.constant, 0, band.firstBits);
        } else {
            // Beyond the second source's lines the first source's bits stay.
            band.operation(to, s, d, band.constant, 0, band.secondBits);
            XieApplyBitRange(to, band.secondBits, band.firstBits - band.secondBits,
                             [&](std::uint64_t w) { return XieLoadWord(s, w); });
        }
        return true;
    }
    if (to != s)
        std::memcpy(to, s, band.firstBits / 8);
    const std::uint32_t b = band.bitsPerPixel;
    return XieWalkDomainRuns(
        flo, runtime, out, band.width,
        [&](std::uint32_t x, std::uint32_t n) {
            band.operation(to, to, d, band.constant, std::uint64_t{x} * b, std::uint64_t{n} * b);
        },
        [](std::uint32_t, std::uint32_t) {});
}

bool ActivateLogical(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    LogicalState* state = StateOf(element);
    XieEachSelectedBand(flo, runtime, state->mask, state->twoSources != 0,
                        [&](XieBand* in, XieBand* out, std::uint8_t* to, const std::uint8_t* s,
                            const std::uint8_t* d) {
                            return Line(flo, runtime, out, state->bands[in->band], state->domain != 0, to, s, d);
                        });
    return !XieFloHasError(flo);
}

constexpr XieElementOps LogicalOps{
    CreateLogical, InitLogical, ActivateLogical, nullptr, XieResetPointwiseElement, XieDestroyElementRuntime};

}  // namespace

bool XieSelectLogicalRuntime(XiePhotoflo*, XieElement* element)
{
    element->ops = LogicalOps;
    return true;
}
