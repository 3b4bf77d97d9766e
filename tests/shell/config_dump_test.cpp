/*
 * Checks the text DumpConfiguration writes from a server configuration record. The tests change
 * the fixture's record, open a TraceCapture for one category, run the dump and search the captured
 * text. The capture must exist before the dump runs, because its category decides whether
 * statistics are wanted at all. The last test reaches the same dump through ReadConfiguration.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/os/memory.h"
#include "shell/config.h"
#include "tests/server/trace_capture.h"
#include "tests/shell/shell_test_support.h"

namespace {

using ConfigurationDump = ConfigurationTest;

TEST_F(ConfigurationDump, FirstRecordNamesTheBuildAndHidesTheAccessKey)
{
    // The record holds its texts as heap blocks, so the old one is freed before its pointer is
    // replaced.
    xfree(config.XdmAccessKey);
    config.XdmAccessKey = DuplicateString("secret-key");
    config.WindowMode = 2;
    config.MouseType = 7;
    TraceCapture trace("statistics");
    DumpConfiguration(&config, nullptr);
    const std::string text = trace.Text();
    EXPECT_EQ(text.rfind("Ovela X 3.05 (Build 348)\n  Directory = c:\\ovx\n", 0), 0u) << text;
    EXPECT_NE(text.find("  Count of keys to Windows = 1: 3f, 0\n"), std::string::npos);  // 0 past the count
    EXPECT_NE(text.find("  Startup Mode = Broadcast\t"), std::string::npos);
    EXPECT_NE(text.find("  windowMode = Multi/Remote WM\n"), std::string::npos);
    EXPECT_NE(text.find("  Mouse Type = Too Many Buttons\n"), std::string::npos);
    EXPECT_NE(text.find("AccessControl = True\t"), std::string::npos);
    EXPECT_EQ(text.find("secret-key"), std::string::npos);
}

TEST_F(ConfigurationDump, LongFontPathIsWrittenInPieces)
{
    const std::string path = std::string(100, 'a') + std::string(100, 'b') + std::string(50, 'c');
    xfree(config.FontPath);
    config.FontPath = DuplicateString(path.c_str());
    TraceCapture trace("statistics");
    DumpConfiguration(&config, nullptr);
    // 250 characters cut after every 100 give pieces of 100, 100 and 50; the fontCacheDir line
    // shows that no extra break follows the last.
    const std::string expected = "  fontPath = " + std::string(100, 'a') + "\n\t" + std::string(100, 'b') + "\n\t" +
                                 std::string(50, 'c') + "\n  fontCacheDir = %XINSTALLDIR%\n";
    EXPECT_NE(trace.Text().find(expected), std::string::npos) << trace.Text();
}

TEST_F(ConfigurationDump, NothingIsFormattedWhenStatisticsAreNotWanted)
{
    TraceCapture trace("general");
    DumpConfiguration(&config, nullptr);
    EXPECT_EQ(trace.Text(), "");
}

TEST_F(ConfigurationDump, ReadingWithDumpWritesIt)
{
    win32::HKEY key = MakeConfiguration();
    SetText(key, "Title", "Dumped");
    win32::RegCloseKey(key);
    TraceCapture trace("statistics");
    // The fourth argument asks for the dump; the fifth, false here, would allow a missing
    // configuration to be created.
    ASSERT_EQ(ReadConfiguration(&info, &config, nullptr, true, false), 0);
    EXPECT_NE(trace.Text().find("  title = Dumped\n"), std::string::npos);
}

}  // namespace
