#pragma once

// One element under test between test sources and a test sink, run by the engine's real
// build, preparation, flo manager, scheduler and strip manager.
//
// How to use it (tests/xie/support/element_harness_fixture.h wraps these steps in a fixture):
//   1. InstallHarness() once the extension is set up; RemoveHarness() at the end.
//   2. Plan the photoflo by phototag: PlanSource for the sources (given lines per band, in
//      strips of a chosen size), PlanSink for the element that collects what the element
//      under test sends (its input formats are those of its source), PlanElement for an element
//      of the test's own. Every phototag not planned is parsed, prepared and given its runtime
//      by the server's own tables: its parser, its preparation, and the selector that
//      `XieRuntimeSelectors` holds for its type (a test may put its own selector there).
//   3. Send the element list: HarnessElement(type, sources) for each planned element, and the
//      element under test as the protocol has it, naming the planned sources by phototag.
//   4. After the run, HarnessSink(tag) holds every line (or byte) the sink received, per band.
//
// The bytes of a planned element are three words: its type, length 3, and three source tags.

#include <cstdint>
#include <vector>

#include "xie/engine/xie_records.h"

namespace xiekit {

// A band format of a canonical class: Bit, Byte, Pair or Quad by the levels (Float when
// `levels` is 0), lines padded to 32-bit words.
XieBandFormat PixelFormat(std::uint32_t width, std::uint32_t height, std::uint32_t levels, int band = 0);
// A band of data that is not pixels (LUT, run or stream data): a line is a byte.
XieBandFormat ByteFormat(std::uint8_t dataClass, std::uint32_t bytes, int band = 0);

// Pixel x of a canonical line (Bit lines in the word layout; Pair, Quad and Float values in the
// machine's order; a Float pixel as its bits).
std::uint32_t GetPixel(const XieBandFormat& format, const std::uint8_t* line, std::uint32_t x);
void SetPixel(const XieBandFormat& format, std::uint8_t* line, std::uint32_t x, std::uint32_t value);
// Bytes per line of a band as the strips hold it.
std::uint32_t LineBytes(const XieBandFormat& format);

struct SourceBand {
    XieBandFormat format{};
    // Canonical classes: the lines one after the other, LineBytes each (missing bytes read as
    // 0); other classes: the bytes.
    std::vector<std::uint8_t> data;
};

struct Source {
    std::vector<SourceBand> bands;  // 1 to 3
    // Lines (bytes) sent per activation, each batch in strips of its own; 0: one whole strip
    // (as many lines as a standard strip holds) per activation.
    std::uint32_t linesPerActivation = 0;
    bool importFromClient = false;  // flags it as the client's import, for what looks at that
};

struct SinkBand {
    XieBandFormat format{};
    std::vector<std::uint8_t> data;  // every line (byte) received, in order
    std::uint32_t lines = 0;
    bool final = false;  // the last strip arrived
    std::uint32_t strips = 0;
};

struct Sink {
    std::vector<SinkBand> bands;
    int activations = 0;
};

// An element of the test's own: its flags (XieElementProcess, XieElementExport...), its inputs
// (sources named in its bytes), what its preparation does (null: take the formats of every
// source and the first source's as output) and its runtime vector.
struct Custom {
    std::uint32_t flags = XieElementProcess;
    int inputs = 1;
    XiePrepareProc prepare = nullptr;
    XieElementOps ops{};
};

void InstallHarness();
void RemoveHarness();

// Forgets every planned element and what the sinks collected.
void ClearPlan();
void PlanSource(std::uint16_t tag, Source source);
void PlanSink(std::uint16_t tag);
void PlanElement(std::uint16_t tag, Custom custom);
// What the sink of that phototag received in the last run; empty for a tag without a sink.
const Sink& HarnessSink(std::uint16_t tag);

// A planned element's bytes in the byte order of a client (`swapped`: the other one than this
// machine's).
std::vector<std::uint8_t> HarnessElement(std::uint16_t type, std::vector<std::uint16_t> sources, bool swapped);

// Preparation that takes every input's formats from its source and the first one's as output;
// for Custom elements.
bool TakeSourceFormats(XiePhotoflo* flo, XieElement* element);

}  // namespace xiekit
