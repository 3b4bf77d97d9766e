#pragma once

// Diagnostics and traffic records, all handed to the trace library by category.

#include <cstdarg>
#include <cstdint>

constexpr std::uint32_t TraceStatistics = 0x10000001;
constexpr std::uint32_t TraceColors = 0x10000003;
constexpr std::uint32_t TracePixmaps = 0x10000004;
constexpr std::uint32_t TraceCursors = 0x10000005;
constexpr std::uint32_t TraceWindowManager = 0x10000006;
constexpr std::uint32_t TraceWindowsEvents = 0x10000007;
constexpr std::uint32_t TracePanning = 0x10000008;
constexpr std::uint32_t TraceGeneral = 0x10000009;
constexpr std::uint32_t TraceErrors = 0x1000000A;
constexpr std::uint32_t TraceResources = 0x1000000B;
constexpr std::uint32_t TraceFonts = 0x1000000C;
constexpr std::uint32_t TraceClientTraffic = 0x80000001;
constexpr std::uint32_t TraceXdmcpTraffic = 0x80000002;
constexpr std::uint32_t TraceFontServerTraffic = 0x80000003;

// Formats and records the text when the category is wanted and the text has at least two
// characters; answers the text length, 0 when the category is filtered out. A text of 8192
// characters or more is not recorded.
int TraceLogF(std::uint32_t category, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats into the shared log text (cut to 4095 characters), then ServerLogWrite.
void ServerLogF(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ServerLogV(const char* format, std::va_list arguments) __attribute__((format(printf, 1, 0)));
// Records a text of at least two characters under TraceGeneral.
void ServerLogWrite(const char* text);
// The text ServerLogV formatted last (at most 4095 characters): the error boxes show it.
const char* ServerLogText();
// Unless the format begins with a blank, first a record "AUDIT: <time>: XServer: ", then the
// formatted text as a record of its own.
void AuditLogF(const char* format, ...) __attribute__((format(printf, 1, 2)));
