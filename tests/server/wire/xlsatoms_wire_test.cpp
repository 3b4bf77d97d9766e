#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/server/wire/wire_fixture.h"

namespace wire {
namespace {

struct ToolOutput {
    int status = -1;
    std::string text;
};

ToolOutput RunXlsatoms(int display)
{
    const std::string command = "DISPLAY=127.0.0.1:" + std::to_string(display) + " xlsatoms 2>&1";
    ToolOutput output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.text.append(buffer, got);
    const int status = pclose(pipe);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

TEST_F(WireTest, XlsatomsListsThePredefinedAtomsAndOnesInterned)
{
    StartServer();
    ToolOutput listed = RunXlsatoms(server->Display());
    EXPECT_EQ(listed.status, 0) << listed.text;
    EXPECT_EQ(listed.text.rfind("1\tPRIMARY\n", 0), 0u) << listed.text;
    EXPECT_NE(listed.text.find("\n68\tWM_TRANSIENT_FOR\n"), std::string::npos);
    EXPECT_EQ(listed.text.find("\tFOO\n"), std::string::npos);

    auto holder = Connected();
    ASSERT_TRUE(holder->Write(InternAtom(*holder, "FOO")));
    Bytes reply;
    ASSERT_TRUE(holder->ReadAnswer(&reply));
    const std::uint32_t foo = holder->Get32(reply, 8);
    listed = RunXlsatoms(server->Display());
    EXPECT_NE(listed.text.find("\n" + std::to_string(foo) + "\tFOO\n"), std::string::npos) << listed.text;
}

}  // namespace
}  // namespace wire
