#pragma once

// Collects the texts the trace records while it lives, in memory, under the given categories
// (the trace filter's syntax).

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "win32/libraries/trace/trace_file.h"
#include "win32/libraries/trace/trace_library.h"

class TraceCapture {
public:
    explicit TraceCapture(const char* filter = "all")
    {
        if (!TraceLibraryOpenSink(TraceMemorySink(memory_), filter))
            ADD_FAILURE() << "trace filter refused: " << filter;
    }
    ~TraceCapture() { TraceLibraryClose(); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Every text record so far, one after the other.
    std::string Text() const
    {
        std::string text;
        for (const std::string& line : memory_.lines) {
            TraceFileLine parsed;
            if (ParseTraceFileLine(std::string_view(line).substr(0, line.size() - 1), parsed) &&
                parsed.kind == TraceLineKind::Text)
                text += parsed.text;
        }
        return text;
    }

private:
    TraceMemory memory_;
};
