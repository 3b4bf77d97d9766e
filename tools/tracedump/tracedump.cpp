// Prints a trace file for people: tracedump [-c categories] file
// Texts are shown unescaped, packets decoded (addresses, ports, protocol, byte-order flag,
// data in hex). -c keeps only the records of the categories given, in the filter syntax of
// XSERVER_TRACE_FILTER. A line that is not a trace line is reported by its number; the status
// is then 1.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "win32/libraries/trace/trace_file.h"
#include "win32/libraries/trace/trace_filter.h"

namespace {

// A category without a name is printed as eight hex digits, so 0x20 would appear as 00000020.
void PrintCategory(std::uint32_t category)
{
    if (const char* name = TraceCategoryName(category); name != nullptr)
        std::printf("%s", name);
    else
        std::printf("%08x", category);
}

// The address bytes are printed in stored order, while the port has its low byte first: 0x70 0x17
// gives 0x1770, port 6000.
void PrintEndpoint(const std::uint8_t* address, const std::uint8_t* port)
{
    std::printf("%u.%u.%u.%u:%u", address[0], address[1], address[2], address[3], port[0] | port[1] << 8);
}

// Reads the header by fixed offsets up to byte 21, with no length check here: the protocol at 8 (6
// is TCP, 17 is UDP), the two addresses at 9 and 13, their ports at 17 and 19, and the flag at 21.
void PrintPacket(const TraceFileLine& line)
{
    const std::uint8_t* header = line.header.data();
    const char* protocol = header[8] == 6 ? "tcp" : header[8] == 17 ? "udp" : "other";
    std::printf("%s ", protocol);
    PrintEndpoint(header + 9, header + 17);
    std::printf(" -> ");
    PrintEndpoint(header + 13, header + 19);
    std::printf(" flag %u, %zu bytes\n", header[21], line.data.size());
    // Each row shows its hex offset and up to 16 bytes: 20 bytes make a full row at 000000 and one
    // of four at 000010. Empty data prints no row.
    for (std::size_t offset = 0; offset < line.data.size(); offset += 16) {
        std::printf("  %06zx ", offset);
        for (std::size_t i = offset; i < offset + 16 && i < line.data.size(); ++i)
            std::printf(" %02x", line.data[i]);
        std::printf("\n");
    }
}

void PrintLine(const TraceFileLine& line)
{
    switch (line.kind) {
    case TraceLineKind::Start:
        std::printf("trace of process %lld\n", line.pid);
        return;
    case TraceLineKind::Identify:
        std::printf("identify \"%s\" window %llx\n", line.identity.c_str(),
                    static_cast<unsigned long long>(line.window));
        return;
    case TraceLineKind::Text:
        std::printf("%s ", line.seconds.c_str());
        PrintCategory(line.category);
        std::printf(": ");
        // Written by length, so zero bytes and percent signs in the text come out as they are. A
        // newline is added only where the text lacks one, which keeps the next record on its own
        // line.
        std::fwrite(line.text.data(), 1, line.text.size(), stdout);
        if (line.text.empty() || line.text.back() != '\n')
            std::printf("\n");
        return;
    case TraceLineKind::Packet:
        std::printf("%s ", line.seconds.c_str());
        PrintCategory(line.category);
        std::printf(": ");
        PrintPacket(line);
        return;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Starts with everything accepted, so that without -c no record is dropped.
    TraceFilter filter;
    filter.text.fill(true);
    filter.traffic.fill(true);
    filter.others = true;
    int argument = 1;
    if (argc == 4 && std::strcmp(argv[1], "-c") == 0) {
        std::string badItem;
        if (!ParseTraceFilter(argv[2], filter, badItem)) {
            std::fprintf(stderr, "tracedump: unknown category \"%s\"\n", badItem.c_str());
            return 2;
        }
        argument = 3;
    } else if (argc != 2) {
        std::fprintf(stderr, "usage: tracedump [-c categories] file\n");
        return 2;
    }
    const char* path = argv[argument];
    std::ifstream input(path, std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "tracedump: cannot open %s\n", path);
        return 1;
    }
    int status = 0;
    long lineNumber = 0;
    std::string text;
    TraceFileLine line;
    while (std::getline(input, text)) {
        // Counted before parsing and filtering, so the number reported is the line's place in the
        // file, not among the records shown.
        ++lineNumber;
        if (!ParseTraceFileLine(text, line)) {
            // stdout may be buffered; flushing it first keeps the message in its place among the
            // printed lines when both streams go to one terminal or file.
            std::fflush(stdout);
            std::fprintf(stderr, "tracedump: %s:%ld: malformed line\n", path, lineNumber);
            status = 1;
            continue;
        }
        // Only text and packet records are held against the filter; start and identify lines are
        // printed whatever -c names.
        const bool isRecord = line.kind == TraceLineKind::Text || line.kind == TraceLineKind::Packet;
        if (isRecord && !TraceFilterAccepts(filter, line.category))
            continue;
        PrintLine(line);
    }
    return status;
}
