// The command-line tools, run as programs on files of the test's own.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temporary_directory.h"
#include "win32/libraries/trace/trace_library.h"

namespace {

struct ToolRun {
    int status;
    std::string output;  // standard output, then standard error
};

// Each test gets a new fixture object and with it its own directory member. If the build variable
// is missing, the assertion in SetUp keeps the test body from running.
class Tools : public testing::Test {
protected:
    void SetUp() override
    {
        const char* build = std::getenv("XSERVER_BUILD_DIR");
        ASSERT_NE(build, nullptr) << "XSERVER_BUILD_DIR names the build";
        tools = std::string(build) + "/tools/";
    }
    // Runs after a failed test too. The trace variables belong to the whole process, so left set
    // they would carry over into later tests and the programs those start.
    void TearDown() override
    {
        TraceLibraryClose();
        unsetenv("XSERVER_TRACE_FILE");
        unsetenv("XSERVER_TRACE_FILTER");
    }

    // The arguments go to the shell as they are, so callers put paths in single quotes. Every run
    // overwrites "out" and "err" in the test's directory; a test must not use these names for its
    // own files.
    ToolRun RunTool(const std::string& arguments)
    {
        const std::string command = tools + arguments + " >'" + Path("out") + "' 2>'" + Path("err") + "'";
        const int status = std::system(command.c_str());
        // std::system gives a wait status, not the exit code: on Linux a tool that returns 2
        // yields 512, from which WEXITSTATUS takes the 2. A command that did not exit normally
        // becomes -1, which no test expects.
        return ToolRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read("out") + Read("err")};
    }
    std::string Read(const std::string& name) { return directory.Read(name); }
    void Write(const std::string& name, const std::string& text) { directory.Write(name, text); }
    std::string Path(const std::string& name) { return directory.File(name); }

    TemporaryDirectory directory;
    std::string tools;
};

// A trace written by the library: identity, texts and a packet.
void WriteTrace(const std::string& path)
{
    setenv("XSERVER_TRACE_FILE", path.c_str(), 1);
    setenv("XSERVER_TRACE_FILTER", "all", 1);
    TraceLibraryClose();
    TrIdentify("Ovela X - xserver", nullptr);
    // One text is recorded under two ids, 0x1000000C for fonts and 0x10000009 for general, so only
    // the category tells the two lines apart when the filter is tested. The descriptor carries its
    // length, 13 bytes.
    const std::string text = "font \"fixed\"\n";
    const TraceRecordDescriptor textDescriptor{0, static_cast<std::uint32_t>(text.size()), {}};
    TrRecord(0x1000000C, &textDescriptor, text.data());
    TrRecord(0x10000009, &textDescriptor, text.data());
    // 22 header bytes and 18 data bytes. The ports stand low byte first: 0xB8 0x0B is 0x0BB8, or
    // 3000, and 0x70 0x17 is 0x1770, or 6000.
    const TraceRecordDescriptor packet{22, 18, {40, 0, 0,  0, 7, 0, 0,    15,   6,    10,   0,
                                                0,  5, 10, 0, 0, 1, 0xB8, 0x0B, 0x70, 0x17, 1}};
    // Two bytes more than a dump row of 16, so the expected text has a full row and a short one at
    // offset 000010.
    const std::uint8_t data[18] = {'B', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0xFF};
    TrRecord(0x80000001, &packet, data);
    // Closed before the tool is started, so that it reads a finished file.
    TraceLibraryClose();
}

TEST_F(Tools, TracedumpShowsTextsAndDecodesPackets)
{
    WriteTrace(Path("trace"));
    const ToolRun run = RunTool("tracedump '" + Path("trace") + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("identify \"Ovela X - xserver\" window 0\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" fonts: font \"fixed\"\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" general: font \"fixed\"\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" client-traffic: tcp 10.0.0.5:3000 -> 10.0.0.1:6000 flag 1, 18 bytes\n"
                              "  000000  42 00 0b 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                              "  000010  fe ff\n"),
              std::string::npos)
        << run.output;

    const ToolRun filtered = RunTool("tracedump -c general '" + Path("trace") + "'");
    EXPECT_EQ(filtered.status, 0);
    EXPECT_EQ(filtered.output.find("fonts:"), std::string::npos) << filtered.output;
    EXPECT_EQ(filtered.output.find("client-traffic:"), std::string::npos) << filtered.output;
    EXPECT_NE(filtered.output.find(" general: font"), std::string::npos) << filtered.output;
}

TEST_F(Tools, TracedumpReportsMalformedLinesByNumber)
{
    Write("trace", "%trace 1 pid=12\nT 10000009 0.000001 \"fine\"\nT 10000009 garbage\n"
                   "P 80000001 0.000002 0000\nT 10000009 0.000003 \"still read\"\n");
    const ToolRun run = RunTool("tracedump '" + Path("trace") + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("general: still read\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(":3: malformed line"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(":4: malformed line"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(":2: malformed line"), std::string::npos) << run.output;
    // An unknown category is a usage error with status 2, while a file that cannot be opened gives
    // 1 like malformed input.
    EXPECT_EQ(RunTool("tracedump -c nonsense '" + Path("trace") + "'").status, 2);
    EXPECT_EQ(RunTool("tracedump '" + Path("missing") + "'").status, 1);
}

TEST_F(Tools, RescompFailsOnBadFilesWithoutOutput)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // A repeated number is reported at its second use and names the line of the first; a misspelt
    // keyword is reported at its own line.
    const Case cases[] = {
        {"string 1 \"a\"\nstring 1 \"b\"\n", ":2: string 1 already given on line 1"},
        {"string 1 \"a\"\nstrin 2 \"b\"\n", ":2: expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Write("bad.res", c.text);
        const ToolRun run = RunTool("rescomp '" + Path("bad.res") + "' '" + Path("bad.cpp") + "' table");
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        // The stream is good only if the file could be opened, so this shows that no output was
        // left behind.
        EXPECT_FALSE(std::ifstream(Path("bad.cpp")).good());
    }
    Write("good.res", "string 9 \"nine\\n\"\nstring 3 \"three?\"\n");
    const ToolRun run = RunTool("rescomp '" + Path("good.res") + "' '" + Path("good.cpp") + "' table");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string generated = Read("good.cpp");
    // Entries are sorted by number, 3 before 9, though the source gives 9 first. The lengths count
    // the string's bytes, not the escapes: "nine" and a newline make 5, and "three?" makes 6.
    EXPECT_LT(generated.find("{3, \"three\\077\", 6}"), generated.find("{9, \"nine\\012\", 5}")) << generated;
    EXPECT_NE(generated.find("const CompiledStringTable table{entries, 2};"), std::string::npos) << generated;
}

}  // namespace
