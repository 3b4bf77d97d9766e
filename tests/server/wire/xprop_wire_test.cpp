// The property tools of Xlib against the server: xprop and xrdb. Xlib needs graphics contexts
// and GetInputFocus on every connection, which the probe checks first. Each test keeps its
// probe connected: the last client leaving would reset the server and lose the atoms
// and properties the tools leave behind.

#include <fstream>
#include <string>

#include "tests/server/wire/wire_fixture.h"
#include "tests/support/temporary_directory.h"

namespace wire {
namespace {

class XlibTools : public WireTest {
protected:
    // True when the server answers what every Xlib connection asks: CreateGC on the root and
    // GetInputFocus.
    bool ServesXlib()
    {
        SetupAnswer answer;
        probe = Connected('l', &answer);
        if (answer.screens.empty())
            return false;
        Bytes createGC = probe->Request(55, 4);
        probe->Put32(createGC, 4, answer.idBase);
        probe->Put32(createGC, 8, answer.screens[0].root);
        Bytes reply;
        if (!probe->Write(createGC) || !probe->Write(probe->Request(43, 1)) || !probe->ReadAnswer(&reply))
            return false;
        return reply[0] == 1;
    }

    std::unique_ptr<RawClient> probe;
};

TEST_F(XlibTools, XpropSetsReadsAndRemovesARootProperty)
{
    StartServer();
    ASSERT_TRUE(ServesXlib());
    const int display = server->Display();
    ToolOutput out = RunClientTool(display, "xprop -root -f TEST 8s -set TEST hello");
    EXPECT_EQ(out.status, 0) << out.text;
    out = RunClientTool(display, "xprop -root TEST");
    EXPECT_EQ(out.text, "TEST(STRING) = \"hello\"\n");
    out = RunClientTool(display, "xprop -root -remove TEST");
    EXPECT_EQ(out.status, 0) << out.text;
    out = RunClientTool(display, "xprop -root TEST");
    EXPECT_EQ(out.text, "TEST:  not found.\n");
}

TEST_F(XlibTools, XrdbSeesAndChangesTheLoadedResources)
{
    TemporaryDirectory directory;
    const std::string path = directory.File("xdefaults");
    std::ofstream(path) << "xterm*background: gray\n";
    StartServer({{"EnableResourceLoad", "1"}, {"ResourceFile", path}});
    ASSERT_TRUE(ServesXlib());
    const int display = server->Display();
    // The file is loaded as it is written; xrdb writes its own form back on a merge.
    ToolOutput out = RunClientTool(display, "xrdb -query");
    EXPECT_EQ(out.text, "xterm*background: gray\n");
    out = RunClientTool(display, "xprop -root RESOURCE_MANAGER");
    EXPECT_NE(out.text.find("xterm*background: gray"), std::string::npos) << out.text;
    const std::string more = directory.File("more");
    std::ofstream(more) << "xclock*update: 1\n";
    out = RunClientTool(display, "xrdb -nocpp -merge " + more);
    EXPECT_EQ(out.status, 0) << out.text;
    out = RunClientTool(display, "xrdb -query");
    EXPECT_NE(out.text.find("xclock*update:\t1\n"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("xterm*background:\tgray\n"), std::string::npos) << out.text;
}

}  // namespace
}  // namespace wire
