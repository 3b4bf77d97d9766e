#pragma once

// Collects the trace lines written while it lives. The logger in place writes each record to
// standard error, so that is where they are read from.

#include <gtest/gtest.h>

#include <string>

class TraceCapture {
public:
    TraceCapture() { testing::internal::CaptureStderr(); }
    ~TraceCapture()
    {
        if (!finished_)
            testing::internal::GetCapturedStderr();
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    const std::string& Text()
    {
        if (!finished_) {
            text_ = testing::internal::GetCapturedStderr();
            finished_ = true;
        }
        return text_;
    }

private:
    bool finished_ = false;
    std::string text_;
};
