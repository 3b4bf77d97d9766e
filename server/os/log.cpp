#include "server/os/log.h"

#include <cstdio>
#include <cstring>

// Interim logging to standard error until the trace library is wired in.

int TraceLogF(std::uint32_t category, const char* format, ...)
{
    char text[8192];
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length >= 2 && length < static_cast<int>(sizeof text))
        std::fprintf(stderr, "%08x %s", category, text);
    return length < 0 ? 0 : length;
}

void ServerLogV(const char* format, std::va_list arguments)
{
    char text[4096];
    std::vsnprintf(text, sizeof text, format, arguments);
    ServerLogWrite(text);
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
    if (std::strlen(text) >= 2)
        std::fprintf(stderr, "%08x %s", TraceGeneral, text);
}

void AuditLogF(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    ServerLogV(format, arguments);
    va_end(arguments);
}
