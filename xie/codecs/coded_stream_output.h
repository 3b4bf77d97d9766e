#pragma once

// What the fax and JPEG glue share about the coded stream an export writes into its output
// band, a byte a line: the size of a strip of lines, and the stream's end.

#include <cstdint>

#include "xie/engine/xie_records.h"

// Lines of `pitchBits` bits that fill one standard strip; at least 1.
std::uint32_t XieLinesPerStandardStrip(std::uint32_t pitchBits);

// Ends the stream at the output band's current byte: its last strip is cut back to the bytes
// written, marked final and sent, and the band closes.
void XieEndCodedStream(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* output);
