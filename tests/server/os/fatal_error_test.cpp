/*
 * Checks what a fatal error and a plain error box print, record and do to the process. A fatal
 * case runs in the child of a death test: the child writes its box line to standard error, which
 * the death test matches, and its record to a trace file. The parent learns nothing else from the
 * child, so it reads that file back through RecordedTexts afterwards. The environment variables
 * set by the fixture carry the file's path into the child. Plain error boxes return, so they run
 * in the test process itself.
 */
#include "server/os/fatal_error.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "server/os/log.h"
#include "server/os/string_ids.h"
#include "tests/support/temporary_directory.h"
#include "win32/libraries/trace/trace_file.h"
#include "win32/libraries/trace/trace_library.h"
#include "win32/user32/strings.h"

namespace {

// Fatal errors end the process, so they are run as death tests; what they record goes to a
// trace file that outlives the process.
class FatalError : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("XSERVER_TRACE_FILE", path.c_str(), 1);
        setenv("XSERVER_TRACE_FILTER", "general", 1);
        // A trace still open from an earlier test would keep its old destination. Once closed, the
        // next record opens it with the variables just set.
        TraceLibraryClose();
    }
    void TearDown() override
    {
        TraceLibraryClose();
        // ErrorBoxGoesOn marks a string missing in this process, not in a child, so the mark has
        // to be taken off before the next test.
        win32::ClearMissingStringsForTest();
        unsetenv("XSERVER_TRACE_FILE");
        unsetenv("XSERVER_TRACE_FILTER");
    }
    // The texts of the records in the trace file.
    std::vector<std::string> RecordedTexts()
    {
        std::vector<std::string> texts;
        std::ifstream in(path);
        std::string line;
        TraceFileLine parsed;
        while (std::getline(in, line)) {
            EXPECT_TRUE(ParseTraceFileLine(line, parsed)) << line;
            // Lines of other kinds are parsed and checked too, but only the text records are
            // returned.
            if (parsed.kind == TraceLineKind::Text) {
                EXPECT_EQ(parsed.category, TraceGeneral);
                texts.push_back(parsed.text);
            }
        }
        return texts;
    }
    // Has to stay declared before path, whose initializer calls it.
    TemporaryDirectory directory;
    const std::string path = directory.File("trace.log");
};

// Opens the trace anew in the child, as the server opens it at its first record.
void Fatal(int id)
{
    TraceLibraryClose();
    FatalErrorById(id);
}

// As with the core-dump option set, but without leaving a core file behind.
void FatalWithCoreDump(int id)
{
    // The limit and the option are changed in the death test's child only, so later tests in the
    // parent do not see them.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    CoreDumpOnFatal = true;
    Fatal(id);
}

TEST_F(FatalError, OutOfMemoryShowsTheBoxRecordsAndExits)
{
    EXPECT_EXIT(Fatal(StringOutOfMemory), testing::ExitedWithCode(1),
                "message box \"Fatal Error\": Out of Memory -> ok\n");
    EXPECT_EQ(RecordedTexts(), std::vector<std::string>{"Out of Memory"});
}

TEST_F(FatalError, CoreDumpOptionAborts)
{
    EXPECT_EXIT(FatalWithCoreDump(StringOutOfMemory), testing::KilledBySignal(SIGABRT), "Out of Memory");
    EXPECT_EQ(RecordedTexts(), std::vector<std::string>{"Out of Memory"});
}

TEST_F(FatalError, ArgumentsAreFormatted)
{
    // Fatal passes on only an id, so its two steps are written out here to hand over the argument
    // that fills the format.
    EXPECT_EXIT(
        {
            TraceLibraryClose();
            FatalErrorById(311, 0);
        },
        testing::ExitedWithCode(1), "message box \"Fatal Error\": Couldn't add screen 0 -> ok\n");
}

TEST_F(FatalError, MissingStringsFallBack)
{
    struct Case {
        int missing;  // 0: none
        int id;
        const char* line;
        const char* recorded;
    };
    // The rows cover an id without a string (300), the format for that message missing as well, a
    // known id whose own string is missing, and a missing title. In the last row the text is kept
    // and the title becomes the shorter "Error".
    const Case cases[] = {
        {0, 300, "message box \"Fatal Error\": Cannot load error dialog format string - Error 300 -> ok\n",
         "Cannot load error dialog format string - Error 300"},
        {StringMissingFormat, 300, "message box \"Fatal Error\": Cannot load error dialog format - Error 300 -> ok\n",
         "Cannot load error dialog format - Error 300"},
        {StringOutOfMemory, StringOutOfMemory,
         "message box \"Fatal Error\": Cannot load error dialog format string - Error 297 -> ok\n",
         "Cannot load error dialog format string - Error 297"},
        {StringFatalErrorTitle, StringOutOfMemory, "message box \"Error\": Out of Memory -> ok\n", "Out of Memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "missing " << c.missing << ", id " << c.id);
        // Each case expects exactly one record, so the file of the case before must be gone.
        std::remove(path.c_str());
        // The string is marked missing in the child, so the parent's strings stay whole for the
        // next row.
        EXPECT_EXIT(
            {
                if (c.missing != 0)
                    win32::SetStringMissingForTest(static_cast<win32::UINT>(c.missing), true);
                Fatal(c.id);
            },
            testing::ExitedWithCode(1), c.line);
        EXPECT_EQ(RecordedTexts(), std::vector<std::string>{c.recorded});
    }
}

TEST_F(FatalError, ErrorBoxGoesOn)
{
    testing::internal::CaptureStderr();
    ErrorBoxById(279, "/usr/share/fonts/X11/misc");
    // The box line shows the message's line break as a backslash and an n, so that it stays one
    // line. The record compared below has the real line break.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "message box \"Error\": Could not open font path '/usr/share/fonts/X11/misc'.\\n"
              "Please ensure correct font path specified. -> ok\n");
    // With its title string missing the box still says "Error", the same title as before.
    win32::SetStringMissingForTest(StringErrorTitle, true);
    testing::internal::CaptureStderr();
    ErrorBoxById(StringOutOfMemory);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "message box \"Error\": Out of Memory -> ok\n");
    TraceLibraryClose();
    EXPECT_EQ(RecordedTexts(),
              (std::vector<std::string>{"Could not open font path '/usr/share/fonts/X11/misc'.\nPlease ensure correct "
                                        "font path specified.",
                                        "Out of Memory"}));
}

// The second request adds its bit to the first one's instead of replacing it. The flags are
// globals that outlive the test, so they are cleared before and after.
TEST(RequestFlags, SetTheFlagAndYield)
{
    dispatchFlags = 0;
    yieldNow = 0;
    RequestReset();
    EXPECT_EQ(dispatchFlags, ResetRequested);
    EXPECT_EQ(yieldNow, 1);
    RequestTerminate();
    EXPECT_EQ(dispatchFlags, ResetRequested | TerminateRequested);
    dispatchFlags = 0;
    yieldNow = 0;
}

}  // namespace
