/*
 * Sends malformed ClearArea requests and then valid ones over a raw connection to pin down which
 * error wins when several apply. ClearArea builds each request, the table pairs it with the
 * expected error, and the sequence counter follows the requests sent so that every answer can be
 * tied to its cause.
 */
#include <cstdint>

#include "tests/server/wire/wire_fixture.h"

namespace wire {
namespace {

// ClearArea of the root: window, x, y, width, height; `units` 4-byte units.
Bytes ClearArea(const RawClient& client, std::uint32_t window, int exposures, std::uint16_t units = 4)
{
    Bytes request = client.Request(61, units, static_cast<std::uint8_t>(exposures));
    // A request of one unit is just the 4-byte header, with no room for the window.
    if (units >= 2)
        client.Put32(request, 4, window);
    return request;
}

TEST_F(WireTest, ClearAreaErrorsComeInOrderAndAClearOfTheRootSucceeds)
{
    SetupAnswer answer;
    StartServer();
    auto client = Connected('l', &answer);
    ASSERT_EQ(answer.screens.size(), 1u);
    const std::uint32_t root = answer.screens[0].root;
    const std::uint32_t missing = answer.idBase | 0x55;
    struct Case {
        const char* name;
        Bytes request;
        int error;
        std::uint32_t value;
    };
    // Each request also carries the faults of the cases after it, so the error shows which check
    // ran first: the first has a short length, an unknown window and exposures 2, yet must give
    // Length (16).
    const Case cases[] = {
        {"length before window", ClearArea(*client, missing, 2, 3), 16, 0},
        {"window before exposures", ClearArea(*client, missing, 2), 3, missing},
        {"exposures", ClearArea(*client, root, 2), 2, 2},
    };
    std::uint16_t sequence = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++sequence;
        ASSERT_TRUE(client->Write(c.request));
        Bytes error;
        ASSERT_TRUE(client->ReadAnswer(&error));
        EXPECT_EQ(error[0], 0);
        EXPECT_EQ(error[1], c.error);
        EXPECT_EQ(client->Get16(error, 2), sequence);
        if (c.error != 16) {
            EXPECT_EQ(client->Get32(error, 4), c.value);
        }
        EXPECT_EQ(error[10], 61);
    }
    // A clear of the whole root, with and without exposures, answers nothing: the next
    // request's reply comes next.
    ASSERT_TRUE(client->Write(ClearArea(*client, root, 1)));
    ASSERT_TRUE(client->Write(ClearArea(*client, root, 0)));
    ASSERT_TRUE(client->Write(GetAtomName(*client, 1)));
    Bytes reply;
    ASSERT_TRUE(client->ReadAnswer(&reply));
    EXPECT_EQ(reply[0], 1);
    // Three failed requests and two silent clears precede it, so the reply carries sequence 6.
    EXPECT_EQ(client->Get16(reply, 2), sequence + 3);
    EXPECT_EQ(AtomNameOf(*client, reply), "PRIMARY");
}

}  // namespace
}  // namespace wire
