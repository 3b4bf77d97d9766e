// libxcb-sync between two clients: one's Await holds its next request until the other's
// counter meets the condition.

#include <poll.h>
#include <xcb/sync.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "tests/extensions/wire/extension_wire.h"
#include "tests/server/wire/xcb_client.h"

namespace extwire {
namespace {

using wire::XcbClient;
using wire::XcbOwned;

// Whether an answer is readable on the connection within the time.
bool Readable(xcb_connection_t* connection, int milliseconds)
{
    // This looks at the socket alone: an answer libxcb has already read into its own queue would
    // not count. A failed poll gives -1 and so reads as false.
    pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
    return poll(&descriptor, 1, milliseconds) > 0;
}

xcb_sync_int64_t Int64(std::int32_t high, std::uint32_t low)
{
    return xcb_sync_int64_t{high, low};
}

class XcbSync : public ExtensionWireTest {
protected:
    void SetUp() override
    {
        StartServer();
        ASSERT_TRUE(a.Connect(server->Display()));
        ASSERT_TRUE(b.Connect(server->Display()));
        for (XcbClient* client : {&a, &b}) {
            XcbOwned<xcb_sync_initialize_reply_t> version{
                xcb_sync_initialize_reply(client->connection, xcb_sync_initialize(client->connection, 3, 1), nullptr),
                &std::free};
            ASSERT_NE(version.get(), nullptr);
            EXPECT_EQ(version->major_version, 3);
            EXPECT_EQ(version->minor_version, 0);
        }
        // The extension's event codes start at a base the server assigns. The record belongs to
        // the connection and is not freed here.
        const xcb_query_extension_reply_t* sync = xcb_get_extension_data(b.connection, &xcb_sync_id);
        ASSERT_NE(sync, nullptr);
        eventBase = sync->first_event;
    }

    void Set(xcb_sync_counter_t counter, std::uint32_t value)
    {
        // A failed assertion leaves just this helper, and the calling test runs on.
        ASSERT_EQ(a.Checked(xcb_sync_set_counter_checked(a.connection, counter, Int64(0, value))), nullptr);
    }

    XcbClient a;
    XcbClient b;
    std::uint8_t eventBase = 0;
};

TEST_F(XcbSync, AnAwaitHoldsTheNextRequestUntilTheCounterMeetsIt)
{
    const xcb_sync_counter_t counter = xcb_generate_id(a.connection);
    // The creation is confirmed before b names the counter, since requests on two connections have
    // no order between them.
    ASSERT_EQ(a.Checked(xcb_sync_create_counter_checked(a.connection, counter, Int64(0, 0))), nullptr);

    xcb_sync_waitcondition_t condition{};
    condition.trigger.counter = counter;
    condition.trigger.wait_type = XCB_SYNC_VALUETYPE_ABSOLUTE;
    condition.trigger.wait_value = Int64(0, 5);
    // The condition holds once the counter is at least 5.
    condition.trigger.test_type = XCB_SYNC_TESTTYPE_POSITIVE_COMPARISON;
    // With a threshold of 0 an event is due even when the counter lands exactly on 5, a difference
    // of 0.
    condition.event_threshold = Int64(0, 0);
    xcb_sync_await(b.connection, 1, &condition);
    const xcb_get_input_focus_cookie_t focus = xcb_get_input_focus(b.connection);
    // libxcb buffers requests; unsent, they would make the silence checked below meaningless.
    xcb_flush(b.connection);

    EXPECT_FALSE(Readable(b.connection, 300)) << "held before any change";
    Set(counter, 3);
    EXPECT_FALSE(Readable(b.connection, 300)) << "3 is below 5";
    Set(counter, 5);

    XcbOwned<xcb_generic_event_t> event{xcb_wait_for_event(b.connection), &std::free};
    ASSERT_NE(event.get(), nullptr);
    // The mask drops the top bit, which marks events sent by another client.
    ASSERT_EQ(event->response_type & 0x7F, eventBase + XCB_SYNC_COUNTER_NOTIFY);
    const auto* notify = reinterpret_cast<const xcb_sync_counter_notify_event_t*>(event.get());
    EXPECT_EQ(notify->counter, counter);
    EXPECT_EQ(notify->wait_value.lo, 5u);
    EXPECT_EQ(notify->counter_value.lo, 5u);
    // No further counter event follows for this Await.
    EXPECT_EQ(notify->count, 0);
    EXPECT_EQ(notify->destroyed, 0);
    // The cookie picks out the reply to the held request, which shows that b is being served
    // again.
    XcbOwned<xcb_get_input_focus_reply_t> reply{xcb_get_input_focus_reply(b.connection, focus, nullptr), &std::free};
    EXPECT_NE(reply.get(), nullptr);
}

}  // namespace
}  // namespace extwire
