#pragma once

// The trace library "DrelnTrace.dll": the server hands it every diagnostic text and traffic
// packet by category; the library decides which categories it wants and where records go.
//
// This stand-in writes one line per record to the file XSERVER_TRACE_FILE names (appended,
// created with mode 0600), filtered by XSERVER_TRACE_FILTER; without a file it wants nothing.
// Each record is one write(), so a process that ends abruptly loses no finished record.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "win32/base/types.h"

// What accompanies every record: a text record has header length 0, a packet record 22 and
// the packet header. Multi-byte values are little-endian.
struct TraceRecordDescriptor {
    std::uint32_t headerLength;
    std::uint32_t dataLength;
    std::uint8_t packetHeader[22];
};

constexpr std::uint32_t TracePacketHeaderLength = 22;

// Names the process (and its main window, once there is one) in the trace.
void TrIdentify(const char* identity, win32::HWND window);
// Whether records of the category are wanted: a table look-up, cheap enough to ask first.
win32::BOOL TrInFilter(win32::DWORD category);
// Records `descriptor->dataLength` bytes of `data`; the descriptor is used during the call only.
void TrRecord(win32::DWORD category, const TraceRecordDescriptor* descriptor, const void* data);

// Where the library's lines go. `write` receives one whole line, its line end included.
struct TraceSink {
    void* context;
    void (*write)(void* context, const char* line, std::size_t length);
};

// Opens the library on a sink of the caller's (tests, benchmarks) with a filter in the
// XSERVER_TRACE_FILTER syntax; null means the default. Answers false for a bad filter.
[[nodiscard]] bool TraceLibraryOpenSink(TraceSink sink, const char* filter);
// Closes the library; its next use opens it again from the environment.
void TraceLibraryClose();

// A sink that keeps the lines in memory, for tests and benchmarks.
struct TraceMemory {
    std::vector<std::string> lines;  // each with its line end
};
[[nodiscard]] TraceSink TraceMemorySink(TraceMemory& memory);
