#pragma once

// The runtime block every element of a running photoflo works through: its creation, the
// set-up of its receptors, bands and emitter at each start, their reset at each stop, and the
// band masks its consumers ask for.
//
// An element's activate works on what its bands hold at the moment: it reaches its input lines
// through the strip manager, and where a line has not arrived it keeps its place in the band
// and returns true, for the scheduler drops it until a strip arrives (an element never waits).
// Before it returns it lets go of what it consumed and sends on what it produced, since its
// consumers and the strip cache see nothing else; it closes a band once its last line is
// through, and returns false only with a flo error recorded.

#include <cstdint>

#include "xie/engine/xie_records.h"

// One zeroed block for the head, a receptor per input and `privateBytes` (8-byte aligned),
// stored as the element's runtime; false with FloAlloc recorded for the element.
bool XieCreateElementRuntime(XiePhotoflo* flo, XieElement* element, std::int64_t privateBytes, bool allInputs,
                             bool allBands);
// Frees the runtime block, clears the element's runtime and its vector's slots; true.
bool XieDestroyElementRuntime(XiePhotoflo* flo, XieElement* element);

bool XieInitReceptors(XiePhotoflo* flo, XieElement* element, std::uint32_t lines, std::uint32_t threshold);
bool XieInitReceptor(XiePhotoflo* flo, XieElement* element, XieReceptor* receptor, std::uint32_t lines,
                     std::uint32_t threshold, std::uint8_t bandMask, std::uint8_t bypassMask);
// `inPlace`: the receptor whose band of the same number an output band may overwrite, or -1.
bool XieInitBand(XiePhotoflo* flo, XieElement* element, XieBand* band, std::uint32_t lines, std::uint32_t threshold,
                 int inPlace);
bool XieInitEmitter(XiePhotoflo* flo, XieElement* element, std::uint32_t lines, int inPlace);

void XieResetReceptors(XieElement* element);
void XieResetEmitter(XieElement* element);
void XieResetBand(XieBand* band);

// Output bands that some consumer takes as pixels (canonical classes), or as stream data.
std::uint8_t XieCanonicalBandMask(XiePhotoflo* flo, XieElement* element);
std::uint8_t XieStreamBandMask(XiePhotoflo* flo, XieElement* element);
