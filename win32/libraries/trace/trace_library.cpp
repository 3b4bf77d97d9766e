/*
 * Builds trace lines in one growing buffer and hands each finished line to a sink, by default a
 * size-limited file. The state sits in the single `library` object, which the first call that
 * needs it opens from the environment unless TraceLibraryOpenSink did so before. A record passes
 * the filter, then BeginRecord reserves room for the whole line, the Append functions fill it
 * without further checks, and EmitLine sends it. TraceLibraryClose returns everything to the
 * unopened state.
 */
#include "win32/libraries/trace/trace_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "win32/libraries/trace/trace_file.h"
#include "win32/libraries/trace/trace_filter.h"

namespace {

// The default size limit of the trace file: past it the file is renamed to "<file>.1",
// replacing an older one, and a fresh file begins, so a trace never takes more than about
// twice this much of the disk.
constexpr long long DefaultTraceLimit = 4LL << 20;

// The size counts the bytes in the file now open, so the limit can be checked without asking the
// system for each line.
struct TraceFileState {
    int fd = -1;
    std::string path;
    long long size = 0;
    long long limit = 0;  // 0: none
};

struct LibraryState {
    bool opened = false;
    TraceSink sink{};  // no write function: nothing is wanted
    TraceFileState file;
    TraceFilter filter{};
    std::timespec start{};
    // The line being built; grown as records need, kept between records.
    char* line = nullptr;
    std::size_t capacity = 0;
    std::size_t length = 0;
};

LibraryState library;

void WriteAll(int fd, const char* line, std::size_t length)
{
    // write may take only part of the line, so the loop goes on from where it stopped; a signal
    // (EINTR) just repeats the call.
    while (length > 0) {
        const ssize_t written = ::write(fd, line, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;  // a trace that cannot be written is given up, never reported
        line += written;
        length -= static_cast<std::size_t>(written);
    }
}

int OpenTraceFile(const std::string& path, int extraFlags)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | extraFlags, 0600);
}

int StartLine(char* line, std::size_t size)
{
    return std::snprintf(line, size, "%%trace 1 pid=%lld\n", static_cast<long long>(getpid()));
}

// The file is renamed once to "<file>.1" and begun again, with its start line.
void RotateTraceFile(TraceFileState& file)
{
    ::close(file.fd);
    const std::string older = file.path + ".1";
    // A failed rename is ignored: O_TRUNC below then empties the file that stayed in place, so the
    // limit holds either way.
    static_cast<void>(::rename(file.path.c_str(), older.c_str()));
    file.fd = OpenTraceFile(file.path, O_TRUNC);
    // With size 0 and a failed open, WriteToFile neither rotates again nor writes, so the old
    // descriptor is not closed twice.
    file.size = 0;
    if (file.fd < 0)
        return;
    char start[64];
    const int count = StartLine(start, sizeof start);
    if (count > 0) {
        WriteAll(file.fd, start, static_cast<std::size_t>(count));
        file.size += count;
    }
}

void WriteToFile(void* context, const char* line, std::size_t length)
{
    auto& file = *static_cast<TraceFileState*>(context);
    // A record moves whole to the new file: at limit 100 and size 90, a 20-byte line gives 110 and
    // rotates, while a 10-byte one still fits. A line longer than the limit is written in full
    // after the rotation.
    if (file.limit > 0 && file.size > 0 && file.size + static_cast<long long>(length) > file.limit)
        RotateTraceFile(file);
    if (file.fd < 0)
        return;
    WriteAll(file.fd, line, length);
    file.size += static_cast<long long>(length);
}

// Makes room for `more` bytes past the current length; false when memory runs out.
bool Reserve(std::size_t more)
{
    if (more > SIZE_MAX - library.length - 1)
        return false;
    // The extra byte is for the line end that EmitLine adds unchecked. A 100-byte text behind a
    // 20-byte prefix asks for 422, needs 423 and takes a new buffer from 256 to 512.
    const std::size_t needed = library.length + more + 1;
    if (needed <= library.capacity)
        return true;
    std::size_t capacity = library.capacity == 0 ? 256 : library.capacity;
    while (capacity < needed)
        capacity = capacity > SIZE_MAX / 2 ? needed : capacity * 2;
    // Kept apart from library.line until it is known to be good, since a failed realloc leaves the
    // old buffer allocated.
    auto* grown = static_cast<char*>(std::realloc(library.line, capacity));
    if (grown == nullptr)
        return false;
    library.line = grown;
    library.capacity = capacity;
    return true;
}

// Appends within room already reserved.
void Append(const char* bytes, std::size_t count)
{
    std::memcpy(library.line + library.length, bytes, count);
    library.length += count;
}

// The caller must have reserved 4 * count + 2 bytes: two quotes and, at worst, four characters a
// byte, as when 0x07 becomes \x07.
void AppendQuoted(const char* text, std::size_t count)
{
    static constexpr char hexDigits[] = "0123456789abcdef";
    library.line[library.length++] = '"';
    for (std::size_t i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        char* out = library.line + library.length;
        if (IsPlainTraceByte(byte)) {
            *out = static_cast<char>(byte);
            library.length += 1;
            continue;
        }
        char escape = 0;
        switch (byte) {
        case '\\':
            escape = '\\';
            break;
        case '"':
            escape = '"';
            break;
        case '\n':
            escape = 'n';
            break;
        case '\t':
            escape = 't';
            break;
        case '\r':
            escape = 'r';
            break;
        default:
            break;
        }
        if (escape != 0) {
            out[0] = '\\';
            out[1] = escape;
            library.length += 2;
        } else {
            out[0] = '\\';
            out[1] = 'x';
            out[2] = hexDigits[byte >> 4];
            out[3] = hexDigits[byte & 0xF];
            library.length += 4;
        }
    }
    library.line[library.length++] = '"';
}

void AppendHex(const std::uint8_t* bytes, std::size_t count)
{
    static constexpr char hexDigits[] = "0123456789abcdef";
    char* out = library.line + library.length;
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = hexDigits[bytes[i] >> 4];
        out[2 * i + 1] = hexDigits[bytes[i] & 0xF];
    }
    library.length += 2 * count;
}

// The start of a record line: kind, category and the seconds since the library opened.
bool BeginRecord(char kind, std::uint32_t category, std::size_t more)
{
    std::timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond parts may differ by a negative amount, which the sum absorbs: from 10.9 s to
    // 12.15 s is 2000000000 - 750000000 = 1250000000, written 1.250000.
    long long nanoseconds = (static_cast<long long>(now.tv_sec) - library.start.tv_sec) * 1000000000LL +
                            (now.tv_nsec - library.start.tv_nsec);
    if (nanoseconds < 0)
        nanoseconds = 0;
    char prefix[64];
    const int count = std::snprintf(prefix, sizeof prefix, "%c %08x %lld.%06lld ", kind, category,
                                    nanoseconds / 1000000000LL, nanoseconds / 1000 % 1000000);
    library.length = 0;
    // `more` must cover all that the caller appends after the prefix; on false the line must not
    // be emitted.
    if (count <= 0 || !Reserve(static_cast<std::size_t>(count) + more))
        return false;
    Append(prefix, static_cast<std::size_t>(count));
    return true;
}

void EmitLine()
{
    library.line[library.length++] = '\n';
    library.sink.write(library.sink.context, library.line, library.length);
    library.length = 0;
}

void StartTrace(TraceSink sink, const TraceFilter& filter)
{
    library.opened = true;
    library.sink = sink;
    library.filter = filter;
    clock_gettime(CLOCK_MONOTONIC, &library.start);
    char line[64];
    const int count = StartLine(line, sizeof line);
    if (count > 0)
        library.sink.write(library.sink.context, line, static_cast<std::size_t>(count));
}

const char* SettingOrNull(const char* name)
{
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset.
    return value == nullptr || *value == '\0' ? nullptr : value;
}

void OpenFromEnvironment()
{
    // Set before any return, so a missing or unusable file is tried once and not again on every
    // trace call; TraceLibraryClose clears it.
    library.opened = true;
    const char* path = SettingOrNull("XSERVER_TRACE_FILE");
    if (path == nullptr)
        return;
    TraceFilter filter = DefaultTraceFilter();
    std::string badItem;
    if (const char* text = SettingOrNull("XSERVER_TRACE_FILTER");
        text != nullptr && !ParseTraceFilter(text, filter, badItem)) {
        std::fprintf(stderr, "XSERVER_TRACE_FILTER: unknown item \"%s\", tracing the default categories\n",
                     badItem.c_str());
        filter = DefaultTraceFilter();
    }
    long long limit = DefaultTraceLimit;
    if (const char* text = SettingOrNull("XSERVER_TRACE_LIMIT"); text != nullptr) {
        char* end = nullptr;
        // strtoll reports overflow through errno, which it does not clear on success. "4096"
        // passes, "4k" stops at the k and is refused, and "0" is valid and means no limit.
        errno = 0;
        const long long value = std::strtoll(text, &end, 10);
        if (errno != 0 || *end != '\0' || value < 0)
            std::fprintf(stderr, "XSERVER_TRACE_LIMIT: not a size in bytes: \"%s\", keeping %lld\n", text, limit);
        else
            limit = value;
    }
    TraceFileState& file = library.file;
    file.path = path;
    file.limit = limit;
    file.fd = OpenTraceFile(file.path, 0);
    if (file.fd < 0) {
        std::fprintf(stderr, "XSERVER_TRACE_FILE: cannot open %s: %s\n", path, std::strerror(errno));
        return;
    }
    struct stat status {};
    // The file is appended to, so what earlier runs left counts: 3 MiB already there leaves 1 MiB
    // of the default limit before rotation.
    file.size = ::fstat(file.fd, &status) == 0 ? static_cast<long long>(status.st_size) : 0;
    StartTrace(TraceSink{&file, WriteToFile}, filter);
}

bool Wanted(std::uint32_t category)
{
    if (!library.opened)
        OpenFromEnvironment();
    return library.sink.write != nullptr && TraceFilterAccepts(library.filter, category);
}

}  // namespace

void TrIdentify(const char* identity, win32::HWND window)
{
    if (!library.opened)
        OpenFromEnvironment();
    if (library.sink.write == nullptr)
        return;
    const std::size_t count = identity == nullptr ? 0 : std::strlen(identity);
    char windowText[48];
    const int windowCount = std::snprintf(windowText, sizeof windowText, " window=%llx",
                                          static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
    library.length = 0;
    // Checking count first keeps 4 * count from wrapping. The 16 covers the ten bytes of
    // "%identify " and the two quotes.
    if (windowCount <= 0 || count > SIZE_MAX / 8 || !Reserve(16 + 4 * count + static_cast<std::size_t>(windowCount)))
        return;
    Append("%identify ", 10);
    AppendQuoted(identity == nullptr ? "" : identity, count);
    Append(windowText, static_cast<std::size_t>(windowCount));
    EmitLine();
}

win32::BOOL TrInFilter(win32::DWORD category)
{
    return Wanted(category) ? win32::TRUE : win32::FALSE;
}

void TrRecord(win32::DWORD category, const TraceRecordDescriptor* descriptor, const void* data)
{
    if (descriptor == nullptr || !Wanted(category))
        return;
    const std::size_t count = descriptor->dataLength;
    // Empty data may come with a null pointer; the append loops then do not read it.
    if (data == nullptr && count > 0)
        return;
    const char* bytes = static_cast<const char*>(data);
    if (descriptor->headerLength == 0) {
        if (!BeginRecord('T', category, 4 * count + 2))
            return;
        AppendQuoted(bytes, count);
    } else if (descriptor->headerLength == TracePacketHeaderLength) {
        if (!BeginRecord('P', category, 2 * TracePacketHeaderLength + 1 + 2 * count))
            return;
        AppendHex(descriptor->packetHeader, TracePacketHeaderLength);
        Append(" ", 1);
        AppendHex(reinterpret_cast<const std::uint8_t*>(bytes), count);
    } else {
        return;
    }
    EmitLine();
}

bool TraceLibraryOpenSink(TraceSink sink, const char* filterText)
{
    // Closing first drops any earlier sink, and a false answer leaves the library closed, so its
    // next use opens it from the environment.
    TraceLibraryClose();
    TraceFilter filter = DefaultTraceFilter();
    std::string badItem;
    // Null means the default, but an empty text is parsed and wants nothing, unlike an empty
    // XSERVER_TRACE_FILTER.
    if (filterText != nullptr && !ParseTraceFilter(filterText, filter, badItem))
        return false;
    if (sink.write == nullptr)
        return false;
    StartTrace(sink, filter);
    return true;
}

// The sink holds a plain pointer, so `memory` must outlive its use. Each line is copied because
// the library reuses its buffer.
TraceSink TraceMemorySink(TraceMemory& memory)
{
    return TraceSink{&memory, [](void* context, const char* line, std::size_t length) {
                         static_cast<TraceMemory*>(context)->lines.emplace_back(line, length);
                     }};
}

void TraceLibraryClose()
{
    if (library.file.fd >= 0)
        ::close(library.file.fd);
    std::free(library.line);
    // Clears the freed pointer and the closed descriptor along with the rest; the next Reserve
    // would otherwise work on a buffer that is gone.
    library = LibraryState{};
}
