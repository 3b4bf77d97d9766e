#pragma once

// Process domains: the optional last input of an element that restricts its work to part of
// the image, either an ROI (run data) or a control plane (a Bit image whose set pixels are
// inside), placed at an x and y offset. Each output line is cut into runs inside and outside
// the domain; an element processes the runs inside and copies the others from its source.
//
//   runtime->firstRun(flo, element, band, release)   at the start of each output line
//   while ((n = runtime->nextRun(flo, runtime, band)) != 0)
//       n > 0: n pixels inside; n < 0: -n pixels outside
//   (whatever the runs leave at the end of the line is outside)
//
// The bands iterated are the output bands; an export, whose output is no image, iterates the
// bands of its first input (their current lines). A band the domain cannot touch at all is
// marked (`domainMisses`): the element passes it on unprocessed.

#include <cstdint>

#include "xie/engine/xie_records.h"

// Called from an element's initialize once its receptors are set up. Tag 0: no domain, every
// line one run inside. Else the last input is the domain: its receptor is set up here (no
// line pointers, ready from one line or byte), the offsets kept and the iterator for its data
// class installed; a control plane that misses every output band is never waited for.
bool XieInitProcessDomain(XiePhotoflo* flo, XieElement* element, std::uint16_t domainTag, std::int32_t xOffset,
                          std::int32_t yOffset);

// Clears the iterators, the offsets, the cached ROI data and every output band's position;
// for the reset of elements that take a domain.
void XieResetDomainState(XieElement* element);

// The three iterator pairs, which XieInitProcessDomain installs.
bool XieWholeLineFirstRun(XiePhotoflo* flo, XieElement* element, XieBand* band, bool release);
std::int32_t XieWholeLineNextRun(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band);
bool XieRoiFirstRun(XiePhotoflo* flo, XieElement* element, XieBand* band, bool release);
std::int32_t XieRoiNextRun(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band);
bool XieControlPlaneFirstRun(XiePhotoflo* flo, XieElement* element, XieBand* band, bool release);
std::int32_t XieControlPlaneNextRun(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band);
