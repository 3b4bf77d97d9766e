// tracedump reads trace files of any origin, one line at a time.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "win32/libraries/trace/trace_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TraceFileLine line;
    if (ParseTraceFileLine(std::string_view(reinterpret_cast<const char*>(data), size), line) &&
        line.kind == TraceLineKind::Packet &&
        line.data.size() + 22 !=
            (line.header[0] | line.header[1] << 8 | line.header[2] << 16 | std::size_t{line.header[3]} << 24))
        __builtin_trap();
    return 0;
}
