/*
 * Exercises the building of file paths from a directory, a name and an extension, and the
 * expansion of %NAME% variables inside them. The variables come from the process environment, so
 * the fixture clears the ones used here around each test. Results are allocated texts that pass
 * through Taken, which frees them and makes a refusal visible as "<null>". One test covers
 * ordinary joins, the other the limits on length and nesting.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "server/os/memory.h"
#include "shell/config.h"
#include "tests/server/trace_capture.h"
#include "tests/shell/shell_test_support.h"

namespace {

// The text of an allocated result, "<null>" for none; the result is freed.
std::string Taken(char* text)
{
    // The copy has to be made before the block is freed.
    std::string result = text != nullptr ? text : "<null>";
    xfree(text);
    return result;
}

class ConfigurationPaths : public ConfigurationTest {
protected:
    void SetUp() override
    {
        // Variables inherited from the calling shell would change the expected paths, so they are
        // removed before a test sets its own.
        ConfigurationTest::SetUp();
        for (const char* name : {"OVX_A", "OVX_B", "OVX_FONTS", "OVX_LONG", "OVX_DEEP0", "OVX_UNSET"})
            unsetenv(name);
    }
    void TearDown() override
    {
        for (const char* name : {"OVX_A", "OVX_B", "OVX_FONTS", "OVX_LONG"})
            unsetenv(name);
        for (int level = 0; level <= 10; ++level)
            unsetenv(("OVX_DEEP" + std::to_string(level)).c_str());
        ConfigurationTest::TearDown();
    }
};

TEST_F(ConfigurationPaths, BuildFilePathCases)
{
    setenv("OVX_FONTS", "%XINSTALLDIR%\\fonts", 1);
    // A separator is added only where the directory does not already end in a slash, backslash or
    // colon: "c:" and "us" give "c:us.kmp", while "c:\keys" gains a backslash. An extension
    // already present is matched without regard to case.
    const struct {
        const char* directory;
        const char* name;
        const char* extension;
        const char* expected;
    } cases[] = {
        {"%XINSTALLDIR%", "rgb", nullptr, "c:\\ovx\\rgb"},
        {nullptr, "%XINSTALLDIR%\\rgb", nullptr, "c:\\ovx\\rgb"},
        {nullptr, "%xinstalldir%\\fonts\\misc", nullptr, "c:\\ovx\\fonts\\misc"},
        {"c:\\keys", "c:\\maps\\us.kmp", "kmp", "c:\\maps\\us.kmp"},  // absolute: no directory, no second extension
        {"c:\\keys", "/maps/us.KMP", "kmp", "/maps/us.KMP"},
        {"c:\\keys\\", "us", "kmp", "c:\\keys\\us.kmp"},
        {"c:", "us", "kmp", "c:us.kmp"},
        {"/usr/share", "rgb", nullptr, "/usr/share\\rgb"},
        {"/usr/share/", "rgb", nullptr, "/usr/share/rgb"},
        {"c:\\x", "\\abs", nullptr, "\\abs"},
        {"c:\\x", ":odd", nullptr, ":odd"},
        {"", "bare", "ini", "bare.ini"},  // an empty directory is none
        {nullptr, "xserver.ini", "ini", "xserver.ini"},
        {nullptr, "xserver.INI", "ini", "xserver.INI"},
        {nullptr, "%OVX_UNSET%\\fonts", nullptr, "\\fonts"},  // an unset variable is nothing
        {nullptr, "%OVX_FONTS%\\misc", nullptr, "c:\\ovx\\fonts\\misc"},  // expanded again
        {nullptr, "50%", nullptr, "50"},  // the name runs to the end
        {nullptr, "a%%b", nullptr, "ab"},
        {nullptr, nullptr, "kmp", "<null>"},
    };
    for (const auto& c : cases) {
        // A null pointer cannot be made into a std::string, so absent parts get a placeholder.
        SCOPED_TRACE(std::string(c.directory ? c.directory : "(none)") + " | " + (c.name ? c.name : "(none)"));
        EXPECT_EQ(Taken(BuildFilePath(c.directory, c.name, c.extension)), c.expected);
    }
    EXPECT_EQ(Taken(ExpandPathVariables(nullptr)), "<null>");
}

TEST_F(ConfigurationPaths, RunawayExpansionsAreRefused)
{
    // These two name each other, so every round adds a letter and leaves another variable to
    // expand.
    setenv("OVX_A", "x%OVX_B%", 1);
    setenv("OVX_B", "y%OVX_A%", 1);
    setenv("OVX_LONG", std::string(5000, 'l').c_str(), 1);
    // OVX_DEEP0 leads to OVX_DEEP1 and so on to OVX_DEEP10, so starting at level n passes through
    // 11 - n variables: eight from level 3, nine from level 2.
    for (int level = 0; level < 10; ++level)
        setenv(("OVX_DEEP" + std::to_string(level)).c_str(), ("%OVX_DEEP" + std::to_string(level + 1) + "%").c_str(),
               1);
    setenv("OVX_DEEP10", "bottom", 1);
    const std::string longName = "%" + std::string(2000, 'N') + "%";
    const std::string longText(4096, 't');
    TraceCapture trace("errors");
    for (const std::string& text :
         {std::string("%OVX_A%"), std::string("%OVX_LONG%"), longName, longText, std::string("%OVX_DEEP0%")}) {
        SCOPED_TRACE(text.substr(0, 20));
        EXPECT_EQ(Taken(ExpandPathVariables(text.c_str())), "<null>");
        // The refusal must come through as null, not as the bare directory.
        EXPECT_EQ(Taken(BuildFilePath("c:\\x", text.c_str(), nullptr)), "<null>");
    }
    EXPECT_NE(trace.Text().find("ExpandPathVariables: "), std::string::npos);
    // Just inside the limits.
    EXPECT_EQ(Taken(ExpandPathVariables(std::string(4095, 't').c_str())).size(), 4095u);
    // An unset variable with a name of acceptable length gives empty text, which differs from the
    // null of a refusal.
    EXPECT_EQ(Taken(ExpandPathVariables(("%" + std::string(1023, 'N') + "%").c_str())), "");
    EXPECT_EQ(Taken(ExpandPathVariables("%OVX_DEEP3%")), "bottom");  // eight variables deep
    EXPECT_EQ(Taken(ExpandPathVariables("%OVX_DEEP2%")), "<null>");  // nine
}

}  // namespace
