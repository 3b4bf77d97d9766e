/*
 * Checks which texts the server's log functions pass to the trace and in what form. The fixture
 * opens the trace on a sink in memory, the tests call the log functions, and Records parses the
 * collected lines back. A test may call Open again with a narrower filter; the lines gathered so
 * far stay in the same memory.
 */
#include "server/os/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "win32/libraries/trace/trace_file.h"
#include "win32/libraries/trace/trace_library.h"

namespace {

class ServerLog : public testing::Test {
protected:
    void Open(const char* filter) { ASSERT_TRUE(TraceLibraryOpenSink(TraceMemorySink(memory), filter)); }
    void SetUp() override { Open("all"); }
    void TearDown() override { TraceLibraryClose(); }

    // The records written, read back as a trace reader reads them.
    std::vector<TraceFileLine> Records()
    {
        std::vector<TraceFileLine> records;
        for (const std::string& line : memory.lines) {
            TraceFileLine parsed;
            // A collected line ends with its line end, which the parser is not given, so the last
            // character is cut off.
            EXPECT_TRUE(ParseTraceFileLine(std::string_view(line).substr(0, line.size() - 1), parsed)) << line;
            // Opening the trace writes a start line of its own; leaving it out makes the counts
            // cover only what the test logged.
            if (parsed.kind != TraceLineKind::Start)
                records.push_back(parsed);
        }
        return records;
    }

    TraceMemory memory;
};

TEST_F(ServerLog, TraceLogFRecordsTextsOfTwoCharactersOrMore)
{
    // The result is the length of the formatted text even when nothing is recorded: 1 here, and 11
    // below for "font fixed" with its line end.
    EXPECT_EQ(TraceLogF(TraceFonts, "x"), 1);
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(TraceLogF(TraceFonts, "font %s\n", "fixed"), 11);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, TraceFonts);
    EXPECT_EQ(records[0].text, "font fixed\n");
}

TEST_F(ServerLog, FilteredCategoryIsNotFormatted)
{
    Open("general");
    // A result of 0 instead of 11 shows that the filter is asked before the text is formatted.
    EXPECT_EQ(TraceLogF(TraceFonts, "font %s\n", "fixed"), 0);
    EXPECT_EQ(TraceLogF(TraceClientTraffic, "traffic"), 0);
    EXPECT_TRUE(Records().empty());
}

TEST_F(ServerLog, TraceTextThatDoesNotFitIsDropped)
{
    // 8191 characters is the longest text recorded. One more and the whole text is dropped, not
    // cut, yet the result still tells the full length, such as 8191 + 2 = 8193.
    const std::string fits(8191, 'a');
    const std::string tooLong(8192, 'b');
    EXPECT_EQ(TraceLogF(TraceErrors, "%s", fits.c_str()), 8191);
    EXPECT_EQ(TraceLogF(TraceErrors, "%s", tooLong.c_str()), 8192);
    EXPECT_EQ(TraceLogF(TraceErrors, "%s%s", fits.c_str(), "cd"), 8193);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, fits);
}

TEST_F(ServerLog, LongServerLogTextIsCut)
{
    // Unlike TraceLogF, ServerLogF keeps the first 4095 of the 5000 characters, and ServerLogText
    // answers the same shortened text.
    const std::string text(5000, 'c');
    ServerLogF("%s", text.c_str());
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, TraceGeneral);
    EXPECT_EQ(records[0].text, text.substr(0, 4095));
    EXPECT_EQ(std::string(ServerLogText()), text.substr(0, 4095));
}

TEST_F(ServerLog, ServerLogWriteNeedsTwoCharactersAndTheGeneralCategory)
{
    ServerLogWrite("x");
    ServerLogWrite("ok");
    // The new filter turns off the general category alone. The "ok" written before it is still in
    // memory and remains the only record.
    Open("all,-general");
    ServerLogWrite("not wanted");
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "ok");
}

TEST_F(ServerLog, AuditLineIsPrefixThenText)
{
    // The first call makes two records, prefix and text. The second, whose text starts with a
    // space, makes one, which gives three in all.
    AuditLogF("client %d connected from %s\n", 3, "10.0.0.5");
    AuditLogF(" continues without a prefix\n");
    const auto records = Records();
    ASSERT_EQ(records.size(), 3u);
    for (const auto& record : records)
        EXPECT_EQ(record.category, TraceGeneral);
    // ctime's form: "Sun Dec 27 12:38:18 2026", without its line end.
    EXPECT_TRUE(
        std::regex_match(records[0].text,
                         std::regex(R"(AUDIT: [A-Z][a-z]{2} [A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d \d{4}: XServer: )")))
        << records[0].text;
    EXPECT_EQ(records[1].text, "client 3 connected from 10.0.0.5\n");
    EXPECT_EQ(records[2].text, " continues without a prefix\n");
}

}  // namespace
