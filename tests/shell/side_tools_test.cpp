// The side tools' command lines: every value comes back as one argument by the run-time
// library's rules.

#include "shell/side_tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/os/memory.h"
#include "shell/apply_config.h"
#include "shell/config.h"
#include "win32/kernel32/process.h"

namespace {

TEST(SideToolLines, EachValueIsOneArgument)
{
    // The values cover the awkward cases: a trailing backslash would escape the closing quote, an
    // empty value would vanish without quotes, and a blank or tab would split the argument.
    const char* values[] = {"lab",    "my \"s\"", "c:\\maps\\", "a b",      "\\\\server\\share\\",
                            "x\\\"y", "",         "\"",         "tab\there"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        // The argument after the value shows that quoting ends where it should; a swallowed
        // closing quote would change the count of three.
        const std::string line = "Tool " + QuoteArgument(value) + " -next";
        const std::vector<std::string> arguments = win32::kernel::CommandLineToArguments(line);
        ASSERT_EQ(arguments.size(), 3u) << line;
        EXPECT_EQ(arguments[1], value);
        EXPECT_EQ(arguments[2], "-next");
    }
    // Plain values keep the quoted form the tools have always had.
    EXPECT_EQ(QuoteArgument("lab"), "\"lab\"");
}

TEST(SideToolLines, ArgumentsFollowTheConfiguration)
{
    SetConfigDefaults(&ServerConfig);
    // ConfigurationName is a shared global, so it is put back once both forms have been checked.
    const char* savedName = ConfigurationName;
    ConfigurationName = nullptr;
    EXPECT_EQ(ConfigurationToolArguments(), "-default");
    ConfigurationName = "lab";
    EXPECT_EQ(ConfigurationToolArguments(), "-config \"lab\"");
    ConfigurationName = savedName;

    EXPECT_EQ(ApplicationManagerArguments(), "-noxserver");
    EXPECT_EQ(KeymapEditorArguments(), "");
    // The old strings are released before their pointers are overwritten. The duplicates belong to
    // the record, and FreeConfigStrings releases them at the end.
    xfree(ServerConfig.Session);
    xfree(ServerConfig.KeymapFileName);
    ServerConfig.Session = DuplicateString("my \"s\"");
    ServerConfig.KeymapFileName = DuplicateString("c:\\maps\\");
    EXPECT_EQ(ApplicationManagerArguments(), "\"my \\\"s\\\"\" -edit -noxserver");
    EXPECT_EQ(SessionArguments(), "\"my \\\"s\\\"\" -noxserver");
    EXPECT_EQ(KeymapEditorArguments(), "\"c:\\maps\\\\\"");
    FreeConfigStrings(&ServerConfig);
}

}  // namespace
