/*
 * Checks the trace library from its filter to its file. A record passes the category filter, is
 * formatted as one line and goes to a sink, which is either memory or the file named in the
 * environment; the reader then has to take the same lines back. The library's state is shared by
 * the whole process, so the fixtures close it around each test. Closing also matters within a
 * test, because the environment settings are read only when the library opens.
 */
#include "win32/libraries/trace/trace_library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/temporary_directory.h"
#include "win32/libraries/trace/trace_file.h"
#include "win32/libraries/trace/trace_filter.h"

namespace {

// Runs the library on a sink that collects lines in memory. TearDown closes the library while
// memory still exists, because the sink writes into that member.
class TraceLibrary : public testing::Test {
protected:
    void Open(const char* filter = nullptr) { ASSERT_TRUE(TraceLibraryOpenSink(TraceMemorySink(memory), filter)); }
    void TearDown() override { TraceLibraryClose(); }

    // Text records carry no packet header, so the first field is 0; packet records put
    // TracePacketHeaderLength there. The length is passed along, so the text needs no terminator.
    void RecordText(std::uint32_t category, const std::string& text)
    {
        const TraceRecordDescriptor descriptor{0, static_cast<std::uint32_t>(text.size()), {}};
        TrRecord(category, &descriptor, text.data());
    }

    TraceMemory memory;
};

TEST(TraceFilterTable, ItemsAddAndRemoveCategories)
{
    struct Case {
        const char* filter;
        std::uint32_t category;
        bool wanted;
    };
    // Items apply from left to right and a minus takes categories away: "text,-fonts" first adds
    // 0x1000000C and then removes it, but keeps 0x10000001. In the same way "none" drops whatever
    // came before it, so "none,general" still wants 0x10000009. Only "all" covers a category that
    // belongs to no named group, such as 0x12345678.
    const Case cases[] = {
        {"text", 0x10000009, true},
        {"text", 0x80000001, false},
        {"traffic", 0x80000003, true},
        {"traffic", 0x1000000C, false},
        {"general", 0x10000009, true},
        {"general", 0x1000000A, false},
        {"client-traffic", 0x80000001, true},
        {"client-traffic", 0x80000002, false},
        {"font-server-traffic,window-manager", 0x10000006, true},
        {"1000000b", 0x1000000B, true},
        {"0x1000000B", 0x1000000B, true},
        {"text,-fonts", 0x1000000C, false},
        {"text,-fonts", 0x10000001, true},
        {"all,-traffic", 0x80000002, false},
        {"all", 0x12345678, true},
        {"text,traffic", 0x12345678, false},
        {"all,none", 0x10000009, false},
        {"none,general", 0x10000009, true},
        {"", 0x10000009, false},
        {" general , errors ", 0x1000000A, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.filter << "\" " << std::hex << c.category);
        TraceFilter filter;
        std::string bad;
        ASSERT_TRUE(ParseTraceFilter(c.filter, filter, bad));
        EXPECT_EQ(TraceFilterAccepts(filter, c.category), c.wanted);
    }
}

TEST(TraceFilterTable, UnknownItemsAreNamed)
{
    // One bad item fails the whole filter even after a good one. Ten hex digits are too many for a
    // 32-bit category, and names are spelled with hyphens, not underscores.
    for (const char* text : {"genral", "text,1234567890", "0x", "-", "client_traffic"}) {
        SCOPED_TRACE(text);
        TraceFilter filter;
        std::string bad;
        EXPECT_FALSE(ParseTraceFilter(text, filter, bad));
        EXPECT_FALSE(bad.empty());
    }
}

TEST_F(TraceLibrary, DefaultFilterWantsTextOnly)
{
    Open();
    EXPECT_TRUE(TrInFilter(0x10000001));
    EXPECT_TRUE(TrInFilter(0x1000000C));
    EXPECT_FALSE(TrInFilter(0x80000001));
    RecordText(0x80000001, "dropped");
    EXPECT_EQ(memory.lines.size(), 1u);  // the start line only
}

TEST_F(TraceLibrary, LinesHaveTheirExactForm)
{
    Open("all");
    TrIdentify("Ovela X - srv", reinterpret_cast<win32::HWND>(0x2a));
    // The text holds one byte of each kind that needs escaping. Tab, newline and carriage return
    // have short forms; other control bytes, 0x7f and 0xff are written as \x and two lowercase
    // digits.
    RecordText(0x10000009, std::string("a\\b\"c\nd\te\rf\x01g\x7f\xffh", 16));
    TraceRecordDescriptor packet{TracePacketHeaderLength, 3, {}};
    // The 22 header bytes count up from 0, so a swapped or missing byte shows in the 44 hex digits
    // expected below.
    for (int i = 0; i < 22; ++i)
        packet.packetHeader[i] = static_cast<std::uint8_t>(i);
    const std::uint8_t data[] = {0x00, 0xAB, 0xFF};
    TrRecord(0x80000001, &packet, data);
    TraceRecordDescriptor empty{TracePacketHeaderLength, 0, {}};
    // With a length of 0 the data may be null. The line still has the blank after the header, with
    // nothing behind it.
    TrRecord(0x80000002, &empty, nullptr);

    ASSERT_EQ(memory.lines.size(), 5u);
    EXPECT_EQ(memory.lines[0], "%trace 1 pid=" + std::to_string(getpid()) + "\n");
    EXPECT_EQ(memory.lines[1], "%identify \"Ovela X - srv\" window=2a\n");
    EXPECT_TRUE(std::regex_match(memory.lines[2],
                                 std::regex(R"(T 10000009 \d+\.\d{6} "a\\\\b\\"c\\nd\\te\\rf\\x01g\\x7f\\xffh"\n)")))
        << memory.lines[2];
    EXPECT_TRUE(
        std::regex_match(memory.lines[3],
                         std::regex(R"(P 80000001 \d+\.\d{6} 000102030405060708090a0b0c0d0e0f101112131415 00abff\n)")))
        << memory.lines[3];
    EXPECT_TRUE(std::regex_match(memory.lines[4], std::regex(R"(P 80000002 \d+\.\d{6} 0{44} \n)"))) << memory.lines[4];
}

TEST_F(TraceLibrary, EveryLineReadsBack)
{
    Open("all");
    TrIdentify("quote\" and \\ and \n", nullptr);
    std::string allBytes;
    // Bytes 1 to 255, so that each one but zero makes the trip through escaping and back.
    for (int i = 1; i < 256; ++i)
        allBytes.push_back(static_cast<char>(i));
    RecordText(0x1000000A, allBytes);
    // The first header byte is the total length, 22 + 2 = 24. The reader compares it with the data
    // it finds, so it has to agree with the two bytes below.
    TraceRecordDescriptor packet{TracePacketHeaderLength, 2, {24}};
    const std::uint8_t data[] = {1, 2};
    TrRecord(0x80000003, &packet, data);

    ASSERT_EQ(memory.lines.size(), 4u);
    TraceFileLine line;
    for (const std::string& text : memory.lines) {
        ASSERT_EQ(text.back(), '\n');
        // The reader takes a line without its newline, which the writer does include.
        ASSERT_TRUE(ParseTraceFileLine(std::string_view(text).substr(0, text.size() - 1), line)) << text;
    }
    ASSERT_TRUE(ParseTraceFileLine(std::string_view(memory.lines[1]).substr(0, memory.lines[1].size() - 1), line));
    EXPECT_EQ(line.kind, TraceLineKind::Identify);
    EXPECT_EQ(line.identity, "quote\" and \\ and \n");
    ASSERT_TRUE(ParseTraceFileLine(std::string_view(memory.lines[2]).substr(0, memory.lines[2].size() - 1), line));
    EXPECT_EQ(line.kind, TraceLineKind::Text);
    EXPECT_EQ(line.category, 0x1000000Au);
    EXPECT_EQ(line.text, allBytes);
    ASSERT_TRUE(ParseTraceFileLine(std::string_view(memory.lines[3]).substr(0, memory.lines[3].size() - 1), line));
    EXPECT_EQ(line.kind, TraceLineKind::Packet);
    EXPECT_EQ(line.header[0], 24);
    EXPECT_EQ(line.data, (std::vector<std::uint8_t>{1, 2}));
}

TEST(TraceFileLines, MalformedLinesAreRefused)
{
    const char* lines[] = {
        "",
        "%trace 1 pid=",
        "%trace 2 pid=5",
        "%identify \"x\" window=",
        "%identify x window=1",
        "T 1000009 0.000001 \"short category\"",
        "T 10000009 0.00001 \"five decimals\"",
        "T 10000009 0.000001 \"unterminated",
        "T 10000009 0.000001 \"bad \\q escape\"",
        "T 10000009 0.000001 \"raw\ttab\"",
        "T 10000009 0.000001 \"text\" trailing",
        "P 80000001 0.000001 0000 00",
        "P 80000001 0.000001 170000000700000f060a0000050a000001b80b701700 0",
        "P 80000001 0.000001 170000000700000f060a0000050a000001b80b701700 ",  // the total says 1 byte
        "X 10000009 0.000001 \"unknown kind\"",
    };
    TraceFileLine parsed;
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(ParseTraceFileLine(line, parsed));
    }
    // The same header as in the refused lines above, now with the one byte it announces (0x17 = 23
    // = 22 + 1). This shows that those were refused for their data and not for the header.
    EXPECT_TRUE(ParseTraceFileLine("P 80000001 0.000001 170000000700000f060a0000050a000001b80b701700 ff", parsed));
}

// The library as the server meets it: opened from the environment at first use.
class TraceFile : public testing::Test {
protected:
    // A library left open by an earlier test would keep its old sink and never look at the
    // variables set here.
    void SetUp() override { TraceLibraryClose(); }
    void TearDown() override
    {
        TraceLibraryClose();
        unsetenv("XSERVER_TRACE_FILE");
        unsetenv("XSERVER_TRACE_FILTER");
        unsetenv("XSERVER_TRACE_LIMIT");
    }
    TemporaryDirectory directory;
    const std::string path = directory.File("trace.log");
};

TEST_F(TraceFile, WithoutAFileNothingIsWanted)
{
    unsetenv("XSERVER_TRACE_FILE");
    EXPECT_FALSE(TrInFilter(0x10000009));
    // The first query has already settled that there is no file, so the library must be closed
    // before the empty name can be tried.
    TraceLibraryClose();
    setenv("XSERVER_TRACE_FILE", "", 1);
    EXPECT_FALSE(TrInFilter(0x10000009));
}

TEST_F(TraceFile, CreatedPrivateAndAppended)
{
    setenv("XSERVER_TRACE_FILE", path.c_str(), 1);
    setenv("XSERVER_TRACE_FILTER", "general", 1);
    ASSERT_TRUE(TrInFilter(0x10000009));
    EXPECT_FALSE(TrInFilter(0x1000000A));
    const TraceRecordDescriptor descriptor{0, 5, {}};
    TrRecord(0x10000009, &descriptor, "first");
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    TraceLibraryClose();
    // This record opens the library again, which adds a second start line and keeps the old
    // contents. The file is read while the library is still open, so a record must reach it
    // without waiting for a close.
    TrRecord(0x10000009, &descriptor, "again");
    const std::string text = directory.Read("trace.log");
    EXPECT_TRUE(std::regex_match(text, std::regex("%trace 1 pid=\\d+\nT 10000009 [0-9.]+ \"first\"\n"
                                                  "%trace 1 pid=\\d+\nT 10000009 [0-9.]+ \"again\"\n")))
        << text;
}

TEST_F(TraceFile, ABadFilterFallsBackToTheDefault)
{
    setenv("XSERVER_TRACE_FILE", path.c_str(), 1);
    setenv("XSERVER_TRACE_FILTER", "general,nonsense", 1);
    // Capturing has to start before the first query, because that query opens the library and
    // prints the complaint.
    testing::internal::CaptureStderr();
    // "general" alone would refuse this category, so accepting it shows that the whole setting was
    // dropped for the default and not just its bad item.
    EXPECT_TRUE(TrInFilter(0x1000000A));
    EXPECT_FALSE(TrInFilter(0x80000001));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("nonsense"), std::string::npos);
}

// Past its limit the file is renamed once to "<file>.1" and begun again, so the two together
// never hold much more than twice the limit, and each begins with its start line.
TEST_F(TraceFile, RotatedOncePastItsLimit)
{
    struct Case {
        const char* limit;
        long long bound;
    };
    const Case cases[] = {{"2000", 2000}, {nullptr, 4LL << 20}};
    const std::string text(60, 'x');
    const TraceRecordDescriptor descriptor{0, static_cast<std::uint32_t>(text.size()), {}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit == nullptr ? "default" : c.limit);
        // Both cases use the same path, so the library is closed and both files are removed before
        // the new limit is set.
        TraceLibraryClose();
        unlink(path.c_str());
        unlink((path + ".1").c_str());
        setenv("XSERVER_TRACE_FILE", path.c_str(), 1);
        if (c.limit != nullptr)
            setenv("XSERVER_TRACE_LIMIT", c.limit, 1);
        else
            unsetenv("XSERVER_TRACE_LIMIT");
        // Three limits' worth of records.
        const long long records = 3 * c.bound / 80;
        // A line takes at least 83 bytes: 11 for the kind and category, 8 for the time, a blank,
        // 62 for the quoted text and the newline. Counting 80 for each, a limit of 2000 gives 75
        // records, or over 6200 bytes, enough to pass the limit more than once.
        for (long long i = 0; i < records; ++i)
            TrRecord(0x10000009, &descriptor, text.data());
        const TraceRecordDescriptor last{0, 4, {}};
        TrRecord(0x10000009, &last, "last");
        TraceLibraryClose();
        const std::string current = directory.Read("trace.log");
        const std::string older = directory.Read("trace.log.1");
        EXPECT_LE(static_cast<long long>(current.size()), c.bound);
        EXPECT_LE(static_cast<long long>(older.size()), c.bound);
        // A file is given up only when the next line would not fit, so the older one ends less
        // than a line short of the limit.
        EXPECT_GT(static_cast<long long>(older.size()), c.bound - 100);
        EXPECT_TRUE(current.starts_with("%trace 1 pid=")) << current.substr(0, 40);
        EXPECT_TRUE(older.starts_with("%trace 1 pid=")) << older.substr(0, 40);
        // The newest record has to be in the current file, however often the files were changed.
        EXPECT_TRUE(current.ends_with("\"last\"\n"));
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
}

}  // namespace
