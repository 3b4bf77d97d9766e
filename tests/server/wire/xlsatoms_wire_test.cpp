/*
 * Checks the atom table through the text xlsatoms prints, first on a fresh server and then after a
 * raw client has interned FOO.
 */
#include <string>

#include "tests/server/wire/wire_fixture.h"

namespace wire {
namespace {

TEST_F(WireTest, XlsatomsListsThePredefinedAtomsAndOnesInterned)
{
    StartServer();
    ToolOutput listed = RunClientTool(server->Display(), "xlsatoms");
    EXPECT_EQ(listed.status, 0) << listed.text;
    EXPECT_EQ(listed.text.rfind("1\tPRIMARY\n", 0), 0u) << listed.text;
    EXPECT_NE(listed.text.find("\n68\tWM_TRANSIENT_FOR\n"), std::string::npos);
    EXPECT_EQ(listed.text.find("\tFOO\n"), std::string::npos);

    // holder stays connected while the tool runs again: the last client leaving would reset the
    // server and drop FOO.
    auto holder = Connected();
    ASSERT_TRUE(holder->Write(InternAtom(*holder, "FOO")));
    Bytes reply;
    ASSERT_TRUE(holder->ReadAnswer(&reply));
    const std::uint32_t foo = holder->Get32(reply, 8);
    listed = RunClientTool(server->Display(), "xlsatoms");
    EXPECT_NE(listed.text.find("\n" + std::to_string(foo) + "\tFOO\n"), std::string::npos) << listed.text;
}

}  // namespace
}  // namespace wire
