// Which extensions a server starts, in which order, under which configuration, also in the
// generation after a reset; as a raw client and xdpyinfo see them.

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <thread>

#include "tests/extensions/wire/extension_wire.h"

namespace extwire {
namespace {

using Names = std::vector<std::string>;

// The order matters twice: it is compared with the ListExtensions reply, and a name's index is
// added to 128 to get its expected opcode.
const Names AllStarted = {"SHAPE", "Multi-Buffering", "XTEST", "BIG-REQUESTS", "MIT-SUNDRY-NONSTANDARD", "XIE",
                          "SYNC",  "XC-MISC"};

class Registration : public ExtensionWireTest {
protected:
    // Opens a session of its own for each call, so it also works after Reset(). A reply shorter
    // than the 32-byte header gives an empty list, which then fails the caller's comparison
    // instead of being indexed past its end.
    Names Listed()
    {
        auto session = Open();
        const Outcome outcome = session->Run(CoreRequest(session->Raw(), "ListExtensions"));
        Names names;
        if (outcome.reply.size() < 32)
            return names;
        std::size_t at = 32;
        // Byte 1 of the reply holds the number of names. Counting by it keeps the padding after
        // the last name from being read as another name.
        for (int i = 0; i < outcome.reply[1] && at < outcome.reply.size(); ++i) {
            const std::size_t length = outcome.reply[at];
            names.emplace_back(outcome.reply.begin() + static_cast<std::ptrdiff_t>(at + 1),
                               outcome.reply.begin() + static_cast<std::ptrdiff_t>(at + 1 + length));
            // A name is one length byte and its characters, with no terminator: SHAPE has its
            // length 5 at offset 32 and its letters at 33 to 37, so the next length is at 38.
            at += 1 + length;
        }
        return names;
    }

    // Each name's major opcode as QueryExtension answers it; 0 when absent.
    std::vector<int> Opcodes(const Names& names)
    {
        auto session = Open();
        std::vector<int> opcodes;
        for (const std::string& name : names) {
            ExtensionProtocol extension;
            EXPECT_TRUE(extension.QueryByName(session->Raw(), name));
            // The query above goes to the raw client and not through Run, so the session is told
            // of it here.
            session->CountQuery();
            // An absent name still takes a place in the result, so the vector stays parallel to
            // the names asked for.
            opcodes.push_back(extension.Present() ? extension.MajorOpcode() : 0);
        }
        return opcodes;
    }

    // The "name (opcode: N[, base event: E])" lines of xdpyinfo -queryExtensions, in its (alphabetical) order.
    std::map<std::string, int> XdpyinfoOpcodes()
    {
        const wire::ToolOutput output = wire::RunClientTool(server->Display(), "xdpyinfo -queryExtensions");
        EXPECT_EQ(output.status, 0) << output.text;
        std::map<std::string, int> opcodes;
        // The opcode may be followed by a comma, when a base event comes next, or by the closing
        // bracket. The expression is a named object because the iterator keeps a pointer to it.
        const std::regex line(R"(\n\s+(\S+)\s+\(opcode: (\d+)[,)])");
        for (auto it = std::sregex_iterator(output.text.begin(), output.text.end(), line);
             it != std::sregex_iterator(); ++it)
            opcodes[(*it)[1]] = std::stoi((*it)[2]);
        return opcodes;
    }

    // Changes the registry file while the server runs; the tests call Reset() before they expect
    // an effect. A failed ASSERT leaves this helper but not the calling test.
    void Configure(const std::string& assignment)
    {
        const std::string command =
            ovx::test::BuildPath("tools/configwriter") + " " + server->RegistryFile() + " xserver " + assignment;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // SIGHUP, then waits until a new client is served.
    void Reset()
    {
        ASSERT_EQ(kill(server->Pid(), SIGHUP), 0);
        // Up to 200 tries with 50 ms before each, so about ten seconds of waiting besides the
        // connection attempts. Setup status 1 means that the client was accepted.
        for (int attempt = 0; attempt < 200; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            RawClient probe;
            ovx::test::SetupAnswer answer;
            if (probe.Connect(server->Port()) && probe.Setup(&answer) && answer.status == 1)
                return;
        }
        FAIL() << "no client served after the reset";
    }
};

TEST_F(Registration, TheServersExtensionsHaveOpcodesFrom128InTheirOrder)
{
    StartServer();
    EXPECT_EQ(Listed(), AllStarted);
    EXPECT_EQ(Opcodes(AllStarted), (std::vector<int>{128, 129, 130, 131, 132, 133, 134, 135}));
    std::map<std::string, int> expected;
    // The map sorts by name, so xdpyinfo's alphabetical listing can be compared with the start
    // order.
    for (std::size_t i = 0; i < AllStarted.size(); ++i)
        expected[AllStarted[i]] = 128 + static_cast<int>(i);
    EXPECT_EQ(XdpyinfoOpcodes(), expected);

    const wire::ToolOutput all = wire::RunClientTool(server->Display(), "xdpyinfo -ext all");
    EXPECT_EQ(all.status, 0) << all.text;
    EXPECT_NE(all.text.find("SHAPE version 1.0 opcode: 128, base event: 64"), std::string::npos) << all.text;
    EXPECT_NE(all.text.find("XTEST version 2.2 opcode: 130"), std::string::npos) << all.text;
    EXPECT_NE(all.text.find("Multi-Buffering version 1.1 opcode: 129"), std::string::npos) << all.text;
    // One mono type per visual of the one screen, none stereo.
    EXPECT_TRUE(std::regex_search(all.text, std::regex(R"(screen 0 number of mono multibuffer types:\s+1\n)")))
        << all.text;
    EXPECT_TRUE(std::regex_search(all.text, std::regex(R"(visual id, max buffers, depth:\s+0x[0-9a-f]+, 0, 24\n)")))
        << all.text;
    EXPECT_TRUE(std::regex_search(all.text, std::regex(R"(number of stereo multibuffer types:\s+0\n)"))) << all.text;
    const wire::ToolOutput queried = wire::RunClientTool(server->Display(), "xdpyinfo -queryExtensions");
    EXPECT_TRUE(std::regex_search(queried.text, std::regex(R"(SHAPE\s+\(opcode: 128, base event: 64\))")))
        << queried.text;
    // XIE's five events and seven errors come before SYNC's.
    std::smatch xie;
    // The matches hold iterators into queried.text, which must outlive them. The bases are
    // compared by their difference, so the test does not fix where XIE's own events and errors
    // begin.
    std::smatch sync;
    ASSERT_TRUE(std::regex_search(queried.text, xie,
                                  std::regex(R"(XIE\s+\(opcode: 133, base event: (\d+), base error: (\d+)\))")))
        << queried.text;
    ASSERT_TRUE(std::regex_search(queried.text, sync,
                                  std::regex(R"(SYNC\s+\(opcode: 134, base event: (\d+), base error: (\d+)\))")))
        << queried.text;
    EXPECT_EQ(std::stoi(sync[1]), std::stoi(xie[1]) + 5);
    EXPECT_EQ(std::stoi(sync[2]), std::stoi(xie[2]) + 7);
}

TEST_F(Registration, ASwitchedOffExtensionIsAbsentAndTheLaterOnesMoveDown)
{
    StartServer({{"EnableExtXtest", "0"}});
    EXPECT_EQ(Listed(),
              (Names{"SHAPE", "Multi-Buffering", "BIG-REQUESTS", "MIT-SUNDRY-NONSTANDARD", "XIE", "SYNC", "XC-MISC"}));
    // XTEST would have had 130. Its place here is 0, and BIG-REQUESTS takes 130 instead of 131,
    // with the later ones following.
    EXPECT_EQ(Opcodes(AllStarted), (std::vector<int>{128, 129, 0, 130, 131, 132, 133, 134}));
    EXPECT_EQ(XdpyinfoOpcodes().count("XTEST"), 0u);

    // The next generation reads the configuration again.
    Reset();
    // The same numbers again show that the new generation counts from 128 afresh and does not go
    // on after 134.
    EXPECT_EQ(Opcodes(AllStarted), (std::vector<int>{128, 129, 0, 130, 131, 132, 133, 134}));

    // Two changes are picked up by one reset: XTEST is back at 130, and without
    // MIT-SUNDRY-NONSTANDARD XIE has 132 instead of 133.
    Configure("EnableExtXtest=1");
    Configure("EnableExtMITMisc=0");
    Reset();
    EXPECT_EQ(Listed(), (Names{"SHAPE", "Multi-Buffering", "XTEST", "BIG-REQUESTS", "XIE", "SYNC", "XC-MISC"}));
    EXPECT_EQ(Opcodes(AllStarted), (std::vector<int>{128, 129, 130, 131, 0, 132, 133, 134}));

    Configure("EnableExtShape=0");
    Reset();
    EXPECT_EQ(Listed(), (Names{"Multi-Buffering", "XTEST", "BIG-REQUESTS", "XIE", "SYNC", "XC-MISC"}));
    // The switches set earlier stay in the file, so two names are now absent: Multi-Buffering
    // drops by one to 128, XIE by two to 131.
    EXPECT_EQ(Opcodes(AllStarted), (std::vector<int>{0, 128, 129, 130, 0, 131, 132, 133}));

    // XIE follows its own switch, and SYNC moves down to its place.
    Configure("EnableExtImage=0");
    Reset();
    EXPECT_EQ(Listed(), (Names{"Multi-Buffering", "XTEST", "BIG-REQUESTS", "SYNC", "XC-MISC"}));
}

}  // namespace
}  // namespace extwire
