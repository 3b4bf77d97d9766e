/*
 * Runs the configwriter tool to put keys into a registry file in a temporary directory, then
 * checks what comes out at the other end. The first two tests read the file back in this process,
 * with WriteKeys, ReadWritten and Release called in that order, because ReadWritten selects the
 * file as the process-wide registry store and Release lets it go. The last test starts the real
 * server on such a file, rewrites a key, sends SIGHUP, and learns the result only from the trace
 * file that the server writes.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/config.h"
#include "shell/display_info.h"
#include "tests/support/server_process.h"
#include "tests/support/temporary_directory.h"
#include "win32/advapi32/registry.h"

namespace {

// A file that does not exist yet gives an empty string and no error, so WaitForText can poll for a
// trace that the server has still to create.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits until the file holds the text (the trace is written as records come, their texts
// escaped).
bool WaitForText(const std::string& path, const std::string& text)
{
    // 200 tries with 50 ms between them give a slow start about ten seconds before the wait fails.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (ReadFile(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The settings go to the shell as they stand, so a value with a space must bring its own single
// quotes, as in 'Title=A Title'. The result is true only when the tool exits with status 0.
bool WriteKeys(const std::string& registry, const std::string& settings, const std::string& options = "")
{
    const std::string command =
        "'" + ovx::test::BuildPath("tools/configwriter") + "' " + options + " '" + registry + "' xserver " + settings;
    return std::system(command.c_str()) == 0;
}

// Reads the configuration "xserver" of the registry file without making it: the writer made
// it exist. The store stays in use until the test frees the configuration with Release.
bool ReadWritten(const std::string& registry, ServerConfigRecord* config)
{
    win32::RegistryUseStore(registry.c_str());
    SetConfigDefaults(config);
    WinDisplayInfo info;
    info.WindowsPlatformId = 2;
    return ReadConfiguration(&info, config, nullptr, false, false) == 0;
}

// Frees the strings that the read put into the record, then takes the file out of use so that
// later registry calls no longer go to it.
void Release(ServerConfigRecord* config)
{
    FreeConfigStrings(config);
    win32::RegistryUseStore(nullptr);
}

TEST(ConfigurationOfTheProgram, WriterAndReaderAgreeOnValueForms)
{
    TemporaryDirectory directory;
    const std::string registry = directory.File("registry.reg");
    ASSERT_TRUE(WriteKeys(registry, "DisplayNumber=42 WindowMode=2 LoggingMode=-1 EmulationTime=0x1234 "
                                    "PassKeyCount=3 PassKey=10,20,255 'Title=A Title'"));
    // 255 is accepted above and 300 is refused here. Both refused writes run before the read, so
    // the checks below also show that they left 42 and 10,20,255 in place.
    EXPECT_FALSE(WriteKeys(registry, "PassKey=10,300"));
    EXPECT_FALSE(WriteKeys(registry, "DisplayNumber=many"));
    ServerConfigRecord config;
    ASSERT_TRUE(ReadWritten(registry, &config));
    EXPECT_EQ(config.DisplayNumber, 42);
    EXPECT_EQ(config.WindowMode, 2);
    EXPECT_EQ(config.LoggingMode, -1);
    EXPECT_EQ(config.EmulationTime, 0x1234);
    // Stops the test on a wrong count, since the next check reads three elements.
    ASSERT_EQ(config.PassKeyCount, 3);
    EXPECT_EQ(std::vector<int>(config.PassKey, config.PassKey + 3), (std::vector<int>{10, 20, 255}));
    EXPECT_STREQ(config.Title, "A Title");
    // This key was not among the settings given to the writer.
    EXPECT_STREQ(config.DefaultDirectory, "c:\\ovx");
    Release(&config);
}

// The run configuration that ./run.sh and the test launcher write; keys given after it win.
TEST(ConfigurationOfTheProgram, RunConfigurationComesFirst)
{
    TemporaryDirectory directory;
    const std::string registry = directory.File("registry.reg");
    ASSERT_TRUE(WriteKeys(registry, "DisplayNumber=7 LoggingMode=2", "--default"));
    ServerConfigRecord config;
    ASSERT_TRUE(ReadWritten(registry, &config));
    EXPECT_EQ(config.DisplayNumber, 7);
    EXPECT_EQ(config.LoggingMode, 2);
    // The install directory variable comes back as written: the read does not expand it.
    EXPECT_STREQ(config.FontPath,
                 "%XINSTALLDIR%\\fonts\\misc,%XINSTALLDIR%\\fonts\\75dpi,%XINSTALLDIR%\\fonts\\Type1");
    EXPECT_STREQ(config.RGBFile, "/usr/share/X11/rgb");
    EXPECT_EQ(config.XdmStartupMode, 0);
    EXPECT_EQ(config.EnableAccessControl, 1);
    EXPECT_STREQ(config.AccessControlFile, "c:\\ovx\\hosts.txt");
    EXPECT_EQ(config.WindowMode, 0);
    EXPECT_STREQ(config.DefaultDirectory, "c:\\ovx");
    Release(&config);
}

// The server program is watched through its trace. It listens on its display, so the display
// is one reserved for this test, which also gives it two digits.
TEST(ConfigurationOfTheProgram, HangUpRereadsTheRegistry)
{
    TemporaryDirectory directory;
    const ovx::test::DisplayReservation reservation;
    const std::string display = std::to_string(reservation.Display());
    const std::string registry = directory.File("registry.reg");
    const std::string trace = directory.File("trace.log");
    ASSERT_TRUE(WriteKeys(registry, "DisplayNumber=" + display +
                                        " XdmStartupMode=0 RGBFile=/usr/share/X11/rgb 'Title=First Title' "
                                        "FontPath=" +
                                        ovx::test::BuildPath("fonts/misc")));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Set after the fork, so only the child sees these variables and the test's own
        // environment stays as it was.
        setenv("XSERVER_REGISTRY", registry.c_str(), 1);
        setenv("XSERVER_TRACE_FILE", trace.c_str(), 1);
        setenv("XSERVER_TRACE_FILTER", "statistics,general,errors", 1);
        setenv("XSERVER_DATA_DIR", directory.Path().c_str(), 1);
        const std::string program = ovx::test::BuildPath("xserver");
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // If the program could not be started, the child exits with 127 and this wait runs out, so the
    // failure message shows an empty or short trace.
    const bool first = WaitForText(trace, "  title = First Title");
    EXPECT_TRUE(first) << ReadFile(trace);
    // A display number of two digits keeps both.
    EXPECT_NE(ReadFile(trace).find("  Display Number = " + display + "\\n"), std::string::npos);
    // The signal goes out only once the first title is traced. SIGHUP ends a process that has not
    // yet installed a handler for it.
    if (first) {
        EXPECT_TRUE(WriteKeys(registry, "'Title=Second Title'"));
        ::kill(pid, SIGHUP);
        EXPECT_TRUE(WaitForText(trace, "  title = Second Title")) << ReadFile(trace);
    }
    ::kill(pid, SIGTERM);
    // Collects the child so that no zombie stays behind. The test asks only that the process
    // ended, not with which status.
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
}

}  // namespace
