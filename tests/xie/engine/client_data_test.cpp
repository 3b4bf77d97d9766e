// Client data with the kit's photoflos: GetClientData that terminates a band, and two long
// photoflos of two clients taking turns.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/xie/engine/photoflo_fixture.h"
#include "xie/engine/photoflo.h"
#include "xie/engine/resources.h"
#include "xie/engine/xie_extension.h"

namespace xietest {
namespace {

using namespace xiekit;

class ClientData : public KitPhotoflos {
protected:
    XiePhotoflo* Flo(std::uint32_t id) const
    {
        return static_cast<XiePhotoflo*>(LookupResourceByType(id, XiePhotofloResourceType));
    }

    // The reply to GetClientData among the answers: its state and its data.
    struct Reply {
        // No reply has this state, so a missing reply fails the tests' comparison with 1 instead
        // of passing as a default.
        int state = -1;
        Bytes data;
    };
    // Finds the first answer whose leading byte is 1, the mark of a reply in the X protocol, and
    // skips events and errors. The data follows the 32-byte header; its length comes from the
    // field at byte 8, read in the client's byte order, so padding behind the data is left out.
    Reply ReplyOf(const ClientRecord* who, const std::vector<Bytes>& answers) const
    {
        for (const Bytes& answer : answers) {
            if (answer[0] == 1)
                return Reply{answer[1], Bytes(answer.begin() + 32,
                                              answer.begin() + 32 + static_cast<long>(Read32(who, answer, 8)))};
        }
        return Reply{};
    }

    // Bytes step by 7 modulo 256, so any 256 in a row are all different. Two seeds that differ,
    // such as 1 and 2, give data that differs at every position, which tells the two clients'
    // outputs apart.
    static Bytes Numbers(std::size_t size, std::uint8_t seed)
    {
        Bytes data(size);
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<std::uint8_t>(i * 7 + seed);
        return data;
    }
};

TEST_F(ClientData, TerminateClosesABandThatStillHoldsData)
{
    // The whole sequence runs once in each byte order, with ids from the client's own range.
    for (ClientRecord* who : {client, swappedClient}) {
        SCOPED_TRACE(who->swapped ? "swapped" : "native");
        const std::uint32_t id = who->idBase | 7;
        ASSERT_EQ(Create(who, id, 2, Elements(who, {{ClientSource, 0}, {HoldingSink, 1}})), 0);
        ASSERT_EQ(Execute(who, id, true), 0);
        // 8232 bytes come in and only 100 are asked for, so 8132 are still held when the band is
        // terminated.
        const Bytes data = Numbers(8192 + 40, 3);
        ASSERT_EQ(Put(who, 0, id, 1, data, true), 0);
        // The import has all its data, yet no done event may appear: the sink still waits for the
        // client to fetch.
        ASSERT_TRUE(Answers(who).empty());
        ASSERT_EQ(Get(who, 0, id, 2, 100, true), 0);
        const std::vector<Bytes> answers = Answers(who);
        const Reply reply = ReplyOf(who, answers);
        EXPECT_EQ(reply.state, 1) << "done at once";
        EXPECT_EQ(reply.data, Bytes(data.begin(), data.begin() + 100));
        // The photoflo has nothing left to wait for: it is done, and says so.
        const bool done = std::any_of(answers.begin(), answers.end(),
                                      [&](const Bytes& a) { return a[0] == XieEventBase + XiePhotofloDoneEvent; });
        EXPECT_TRUE(done);
        EXPECT_EQ(Flo(id)->flags & XieFloActive, 0u);
        // What was left is never sent: the photoflo is no longer running.
        ASSERT_EQ(Get(who, 0, id, 2, 100), 0);
        EXPECT_EQ(FloCode(Answers(who)), FloAccess);
        ASSERT_EQ(Destroy(who, id), 0);
    }
}

// Here the order is reversed: the output band is closed first and the input arrives afterwards.
// The photoflo has to accept and drop that input, and it ends only when the final Put has been
// taken.
TEST_F(ClientData, TerminateBeforeAnyDataLetsTheRestOfTheRunGoNowhere)
{
    const std::uint32_t id = client->idBase | 8;
    ASSERT_EQ(Create(client, id, 2, Elements(client, {{ClientSource, 0}, {HoldingSink, 1}})), 0);
    ASSERT_EQ(Execute(client, id), 0);
    ASSERT_EQ(Get(client, 0, id, 2, 64, true), 0);
    EXPECT_EQ(ReplyOf(client, Answers(client)).state, 1);
    EXPECT_NE(Flo(id)->flags & XieFloActive, 0u) << "the import still waits for its data";
    // Two Puts, so that data arrives both with and without the final flag after the sink's band
    // has closed.
    ASSERT_EQ(Put(client, 0, id, 1, Numbers(9000, 1), false), 0);
    ASSERT_EQ(Put(client, 0, id, 1, Numbers(10, 2), true), 0);
    EXPECT_EQ(FloCode(Answers(client)), 0);
    EXPECT_EQ(Flo(id)->flags & XieFloActive, 0u);
    XieElement* sink = Flo(id)->elements[2];
    EXPECT_EQ(sink->outputStrips[0].first, nullptr) << "nothing was kept for the client";
}

TEST_F(ClientData, TwoLongPhotoflosOfTwoClientsTakeTurns)
{
    const std::uint32_t first = client->idBase | 9;
    const std::uint32_t second = swappedClient->idBase | 9;
    const Bytes one = Numbers(5 * 8192, 1);
    const Bytes two = Numbers(5 * 8192, 2);
    for (auto [who, id] : {std::pair{client, first}, std::pair{swappedClient, second}}) {
        ASSERT_EQ(Create(who, id, 3, Elements(who, {{ClientSource, 0}, {SlowPassThrough, 1}, {HoldingSink, 2}})), 0);
        ASSERT_EQ(Execute(who, id), 0);
    }
    // Cleared after both Executes, so the log holds only activations caused by the Puts below.
    KitCounters().activated.clear();
    KitCounters().activatedFlos.clear();
    // Each Put starts a long run that gives the others their turn; the work queue goes on with
    // both.
    for (auto [who, id, data] : {std::tuple{client, first, &one}, std::tuple{swappedClient, second, &two}}) {
        // The request is built by hand because it must go through RunUnsettled: the two checks
        // that follow need both photoflos still active, before Settle runs the remaining work.
        // Each triple is an offset, a size and a value, for example the photoflo id in 4 bytes at
        // offset 8.
        ASSERT_EQ(
            RunUnsettled(who,
                         Build(who, 22, 20,
                               {{8, 4, id}, {12, 2, 1}, {14, 1, 1}, {16, 4, static_cast<std::uint32_t>(data->size())}},
                               *data)),
            0);
    }
    EXPECT_NE(Flo(first)->flags & XieFloActive, 0u);
    EXPECT_NE(Flo(second)->flags & XieFloActive, 0u);
    Settle();
    // The slow elements' activations alternate between the photoflos rather than one running
    // to its end before the other.
    std::vector<std::uint32_t> turns;
    // The two logs run in parallel: one entry gives the element's tag, the other its photoflo.
    // Only tag 2, the slow element, counts, and repeats of one photoflo collapse into one turn, so
    // A A B B A gives three turns. Running one photoflo to its end before the other would give
    // just two.
    for (std::size_t i = 0; i < KitCounters().activated.size(); ++i) {
        if (KitCounters().activated[i] == 2 && (turns.empty() || turns.back() != KitCounters().activatedFlos[i]))
            turns.push_back(KitCounters().activatedFlos[i]);
    }
    EXPECT_GE(turns.size(), 4u) << "turns of the two slow elements";
    // Both outputs are whole.
    for (auto [who, id, data] : {std::tuple{client, first, &one}, std::tuple{swappedClient, second, &two}}) {
        // Takes the answers gathered so far, so that the first reply found below belongs to the
        // Get just sent.
        Answers(who);
        Bytes out;
        // Five fetches of 8192 bytes cover the 40960 that were put; the last one leaves the
        // photoflo with nothing to wait for.
        for (int strip = 0; strip < 5; ++strip) {
            ASSERT_EQ(Get(who, 0, id, 3, 8192), 0);
            const Reply reply = ReplyOf(who, Answers(who));
            out.insert(out.end(), reply.data.begin(), reply.data.end());
        }
        EXPECT_EQ(out, *data);
        EXPECT_EQ(Flo(id)->flags & XieFloActive, 0u);
    }
}

}  // namespace
}  // namespace xietest
