#include "server/os/log.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "win32/base/clock.h"
#include "win32/libraries/trace/trace_library.h"

namespace {

// Texts are formatted with bounds: a trace text that does not fit its buffer is dropped
// rather than cut, since a cut trace line reads as a whole one; a log text is cut.
char traceText[8192];
char logText[4096];

void RecordText(std::uint32_t category, const char* text, std::size_t length)
{
    const TraceRecordDescriptor descriptor{0, static_cast<std::uint32_t>(length), {}};
    TrRecord(category, &descriptor, text);
}

}  // namespace

int TraceLogF(std::uint32_t category, const char* format, ...)
{
    if (!TrInFilter(category))
        return 0;
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(traceText, sizeof traceText, format, arguments);
    va_end(arguments);
    if (length < 0)
        return 0;
    if (length >= 2 && static_cast<std::size_t>(length) < sizeof traceText)
        RecordText(category, traceText, static_cast<std::size_t>(length));
    return length;
}

void ServerLogV(const char* format, std::va_list arguments)
{
    if (std::vsnprintf(logText, sizeof logText, format, arguments) < 0)
        logText[0] = '\0';
    ServerLogWrite(logText);
}

void ServerLogF(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    ServerLogV(format, arguments);
    va_end(arguments);
}

void ServerLogWrite(const char* text)
{
    const std::size_t length = std::strlen(text);
    if (length >= 2 && TrInFilter(TraceGeneral))
        RecordText(TraceGeneral, text, length);
}

const char* ServerLogText()
{
    return logText;
}

void AuditLogF(const char* format, ...)
{
    // A format that begins with a blank continues an audit line, so it gets no prefix.
    if (format[0] != ' ') {
        // The platform's wall clock, so that a test on the manual clock controls this too.
        win32::_timeb now{};
        win32::_ftime(&now);
        char when[64] = "";
        if (const char* text = std::ctime(&now.time); text != nullptr) {
            std::snprintf(when, sizeof when, "%s", text);
            when[std::strcspn(when, "\n")] = '\0';
        }
        ServerLogF("AUDIT: %s: %s: ", when, "XServer");
    }
    std::va_list arguments;
    va_start(arguments, format);
    ServerLogV(format, arguments);
    va_end(arguments);
}
