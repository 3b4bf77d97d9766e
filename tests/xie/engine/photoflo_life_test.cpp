// Photoflos built, ordered, executed, modified and ended through the request handlers, with the
// test element kit in place of the element runtimes, in both byte orders.

#include <gtest/gtest.h>

#include "tests/xie/engine/photoflo_fixture.h"
#include "xie/engine/flo_manager.h"
#include "xie/engine/photoflo.h"
#include "xie/engine/resources.h"
#include "xie/engine/xie_extension.h"

namespace xietest {
namespace {

using namespace xiekit;

// Adds to the kit fixture a reading of flo errors that keeps the phototag and type beside the
// code. Most tests below create a photoflo, run it until it waits for client data, then act on it
// and check the answers together with the kit's counters or the flo's own fields.
class PhotofloLife : public KitPhotoflos {
protected:
    // The Flo error's code, tag and type among the answers; zeros when there is none.
    struct FloError {
        std::uint8_t code;
        std::uint16_t tag;
        std::uint16_t type;
    };
    // Empties the client's output, so the other packets are lost to the caller; a test that needs
    // them too calls Answers itself.
    FloError ErrorOf(ClientRecord* who)
    {
        for (const Bytes& answer : Answers(who)) {
            if (answer[0] == 0 && answer[1] == XieErrorBase + XieFloErrorKind)
                return {answer[11], Read16(who, answer, 16), Read16(who, answer, 18)};
        }
        return {0, 0, 0};
    }
};

TEST_F(PhotofloLife, BuildErrorsNameTheElementWhereTheyAre)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> elements;
        // Kept apart from the list so that a row can announce more elements than it holds.
        std::uint16_t count;
        FloError expected;
    };
    // In the loop of two, elements 1 and 2 feed each other and the error names 1. In the row with
    // a count of 3 but two elements, the error names phototag 3 with type 0, as there is no third
    // element to take a type from.
    const std::vector<Case> cases = {
        {"its own source", {{PassThrough, 1}, {HoldingSink, 1}}, 2, {FloSource, 1, PassThrough}},
        {"a loop of two", {{PassThrough, 2}, {PassThrough, 1}, {HoldingSink, 2}}, 3, {FloSource, 1, PassThrough}},
        {"an export as source",
         {{ClientSource, 0}, {HoldingSink, 1}, {PassThrough, 2}, {DroppingSink, 3}},
         4,
         {FloSource, 3, PassThrough}},
        {"a source above the count", {{ClientSource, 0}, {HoldingSink, 3}}, 2, {FloSource, 2, HoldingSink}},
        {"a count above the elements", {{ClientSource, 0}, {HoldingSink, 1}}, 3, {FloLength, 3, 0}},
    };
    for (ClientRecord* who : {client, swappedClient}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (who->swapped ? " swapped" : ""));
            Bytes elements;
            for (const auto& e : c.elements) {
                const Bytes one = Elements(who, {e});
                elements.insert(elements.end(), one.begin(), one.end());
            }
            // The same id serves every case, which works because a failed Create registers nothing
            // under it, as the lookup at the end of the loop confirms.
            const std::uint32_t id = who->idBase | 1;
            EXPECT_EQ(Create(who, id, c.count, elements), 0);
            const FloError error = ErrorOf(who);
            EXPECT_EQ(error.code, c.expected.code);
            EXPECT_EQ(error.tag, c.expected.tag);
            EXPECT_EQ(error.type, c.expected.type);
            EXPECT_EQ(LookupResourceByType(id, XiePhotofloResourceType), nullptr);
        }
        // An element whose length reaches past the request.
        Bytes elements = Elements(who, {{ClientSource, 0}, {HoldingSink, 1}});
        // Sets the high byte of the second element's length, at byte 11 in native order and 10
        // when swapped, which adds 256 to it. The first element is still whole, so the error names
        // phototag 2.
        elements[who->swapped ? 10 : 11] = 1;
        EXPECT_EQ(Create(who, who->idBase | 1, 2, elements), 0);
        const FloError error = ErrorOf(who);
        EXPECT_EQ(error.code, FloLength);
        EXPECT_EQ(error.tag, 2);
        EXPECT_EQ(error.type, HoldingSink);
    }
}

TEST_F(PhotofloLife, ElementsNoExportReachesAreNeverPrepared)
{
    const std::uint32_t id = client->idBase | 2;
    ASSERT_EQ(Create(client, id, 4,
                     Elements(client, {{ClientSource, 0}, {HoldingSink, 1}, {ClientSource, 0}, {PassThrough, 3}})),
              0);
    EXPECT_TRUE(Answers(client).empty());
    ASSERT_EQ(Execute(client, id), 0);
    // Elements 3 and 4 feed each other but no export, so only 1 and 2 are counted, out of the four
    // that were created in the request.
    EXPECT_EQ(KitCounters().prepared, 2);
    EXPECT_EQ(KitCounters().created, 2);
    // Nothing was put, so the run is still waiting for data and is ended here.
    EXPECT_EQ(Abort(client, 0, id), 0);
}

TEST_F(PhotofloLife, ALongChainIsOrderedEveryElementAfterItsSource)
{
    // The largest count a 16-bit field can hold, which makes the chain of sources as deep as it
    // can be.
    constexpr int count = 65535;
    Bytes elements = Elements(client, {{ClientSource, 0}});
    for (int tag = 2; tag < count; ++tag) {
        const Bytes one = Elements(client, {{PassThrough, static_cast<std::uint16_t>(tag - 1)}});
        elements.insert(elements.end(), one.begin(), one.end());
    }
    const Bytes sink = Elements(client, {{HoldingSink, count - 1}});
    elements.insert(elements.end(), sink.begin(), sink.end());
    // Built directly because a request this long would not fit: its length is a 16-bit number of
    // 4-byte words, and 65535 elements of more than 4 bytes each need more than that.
    XiePhotoflo* flo = XieBuildFlo(client, count, elements.data(), static_cast<std::int64_t>(elements.size()));
    ASSERT_NE(flo, nullptr);
    EXPECT_EQ(XieFloErrorCode(flo), 0);
    XieElement* element = flo->executionFirst;
    for (int tag = 1; tag <= count; ++tag) {
        ASSERT_EQ(element->phototag, tag);
        element = element->next;
    }
    // The execution list is a ring: one step past the last element leads back to the first.
    EXPECT_EQ(element, flo->executionFirst);
    // This flo was never registered as a resource, so deleting all resources in TearDown would
    // miss it and the counters would not match.
    XieDeletePhotoflo(flo, 0);
}

TEST_F(PhotofloLife, ModifyReplacesElementsUpToTheFirstThatDiffers)
{
    for (ClientRecord* who : {client, swappedClient}) {
        SCOPED_TRACE(who->swapped ? "swapped" : "native");
        const std::uint32_t id = who->idBase | 3;
        ASSERT_EQ(Create(who, id, 3, Elements(who, {{ClientSource, 0}, {PassThrough, 1}, {HoldingSink, 2}}, 1)), 0);
        // Looked up once and used throughout, since Modify changes the elements inside the same
        // flo.
        auto* flo = static_cast<XiePhotoflo*>(LookupResourceByType(id, XiePhotofloResourceType));
        ASSERT_NE(flo, nullptr);
        // Byte 6 is the unit given to Elements. Each request below uses its own unit, so this byte
        // tells whether an element was replaced or kept.
        auto unitOf = [&](int tag) { return flo->elements[tag]->protocolElement[6]; };

        // Phototags start at 1, so a start of 0 is refused, and the error carries the 0 back as
        // its phototag.
        EXPECT_EQ(Modify(who, id, 0, 1, Elements(who, {{ClientSource, 0}})), 0);
        FloError error = ErrorOf(who);
        EXPECT_EQ(error.code, FloSource);
        EXPECT_EQ(error.tag, 0);

        // The first is replaced; the second changes its type, so it and the third stay.
        EXPECT_EQ(Modify(who, id, 1, 3, Elements(who, {{ClientSource, 0}, {SlowPassThrough, 1}, {HoldingSink, 2}}, 4)),
                  0);
        error = ErrorOf(who);
        EXPECT_EQ(error.code, FloElement);
        EXPECT_EQ(error.tag, 2);
        // The type reported is the one the request asked for, not that of the PassThrough still in
        // place.
        EXPECT_EQ(error.type, SlowPassThrough);
        EXPECT_EQ(unitOf(1), 4);
        EXPECT_EQ(unitOf(2), 1);

        // A changed source is FloSource on the old element.
        EXPECT_EQ(Modify(who, id, 2, 2, Elements(who, {{PassThrough, 1}, {HoldingSink, 1}}, 2)), 0);
        error = ErrorOf(who);
        EXPECT_EQ(error.code, FloSource);
        EXPECT_EQ(error.tag, 3);
        EXPECT_EQ(unitOf(2), 2);
        EXPECT_EQ(unitOf(3), 1);

        // Past the end: FloElement with the element count.
        EXPECT_EQ(Modify(who, id, 3, 2, Elements(who, {{HoldingSink, 2}, {HoldingSink, 2}})), 0);
        error = ErrorOf(who);
        EXPECT_EQ(error.code, FloElement);
        EXPECT_EQ(error.tag, 3);

        // After a failed run, a Modify applies and is not answered with the old error.
        flo->errorPacket[11] = FloValue;
        EXPECT_EQ(Modify(who, id, 3, 1, Elements(who, {{HoldingSink, 2}}, 8)), 0);
        EXPECT_EQ(ErrorOf(who).code, 0);
        EXPECT_EQ(unitOf(3), 8);
        EXPECT_NE(flo->flags & XieFloNewOrChanged, 0u);
        EXPECT_EQ(Destroy(who, id), 0);
    }
}

TEST_F(PhotofloLife, AFailedRedefineKeepsTheOldDefinition)
{
    const std::uint32_t id = client->idBase | 4;
    ASSERT_EQ(Create(client, id, 2, Elements(client, {{ClientSource, 0}, {HoldingSink, 1}})), 0);
    auto* old = LookupResourceByType(id, XiePhotofloResourceType);
    // The sink names itself, phototag 2, as its source, so the new definition fails while it is
    // being built.
    EXPECT_EQ(Redefine(client, id, 2, Elements(client, {{ClientSource, 0}, {HoldingSink, 2}})), 0);
    EXPECT_EQ(ErrorOf(client).code, FloSource);
    EXPECT_EQ(LookupResourceByType(id, XiePhotofloResourceType), old);
    EXPECT_EQ(Redefine(client, id, 3, Elements(client, {{ClientSource, 0}, {PassThrough, 1}, {HoldingSink, 2}})), 0);
    EXPECT_TRUE(Answers(client).empty());
    // Looked up again because a successful Redefine puts a new definition under the id; `old` must
    // not be used from here on.
    auto* redefined = static_cast<XiePhotoflo*>(LookupResourceByType(id, XiePhotofloResourceType));
    ASSERT_NE(redefined, nullptr);
    EXPECT_EQ(redefined->elementCount, 3);
}

TEST_F(PhotofloLife, AnElementThatMovesNothingEndsWithFloImplementation)
{
    const std::uint32_t id = client->idBase | 5;
    ASSERT_EQ(Create(client, id, 2, Elements(client, {{Stall, 0}, {DroppingSink, 1}})), 0);
    ASSERT_EQ(Execute(client, id, true), 0);
    const std::vector<Bytes> answers = Answers(client);
    EXPECT_EQ(FloCode(answers), FloImplementation);
    // The kit's Stall element is activated without moving data until the limit is reached, and
    // that is what turns an endless run into an error.
    EXPECT_EQ(KitCounters().activations, XieStallLimit);
    bool done = false;
    // The done event is sent even for a failed run, with the outcome in its second byte.
    for (const Bytes& answer : answers)
        done = done || (answer[0] == XieEventBase + XiePhotofloDoneEvent && answer[1] == XieFloOutcomeError);
    EXPECT_TRUE(done);
    auto* flo = static_cast<XiePhotoflo*>(LookupResourceByType(id, XiePhotofloResourceType));
    // The failure ends the run but not the resource: the photoflo is still found under its id and
    // is no longer active.
    EXPECT_EQ(flo->flags & XieFloActive, 0u);
}

TEST_F(PhotofloLife, ASecondExecutionSkipsSetUp)
{
    const std::uint32_t id = client->idBase | 6;
    ASSERT_EQ(Create(client, id, 2, Elements(client, {{ClientSource, 0}, {HoldingSink, 1}})), 0);
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(Execute(client, id), 0);
        // Data goes in at element 1 and comes out at element 2. Marking it final lets the run
        // finish once the Get has fetched it, so the next Execute is accepted.
        ASSERT_EQ(Put(client, 0, id, 1, Bytes{1, 2, 3, 4}, true), 0);
        ASSERT_EQ(Get(client, 0, id, 2, 100), 0);
        const std::vector<Bytes> answers = Answers(client);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0][1], 1) << "the final data was fetched";
    }
    // Two elements over two runs: each is created once, giving 2, but initialized and reset in
    // both runs, giving 4 of each.
    EXPECT_EQ(KitCounters().created, 2);
    EXPECT_EQ(KitCounters().initialized, 4);
    EXPECT_EQ(KitCounters().reset, 4);
}

TEST_F(PhotofloLife, ARunningPhotofloRefusesExecuteModifyAndRedefineFromAnyone)
{
    const std::uint32_t id = client->idBase | 7;
    ASSERT_EQ(Create(client, id, 2, Elements(client, {{ClientSource, 0}, {HoldingSink, 1}})), 0);
    // With no data put yet, the photoflo stays active and waits, which is the state the refusals
    // below depend on.
    ASSERT_EQ(Execute(client, id, true), 0);
    EXPECT_EQ(Execute(swappedClient, id), 0);
    EXPECT_EQ(ErrorOf(swappedClient).code, FloAccess);
    EXPECT_EQ(Modify(swappedClient, id, 1, 1, Elements(swappedClient, {{ClientSource, 0}})), 0);
    EXPECT_EQ(ErrorOf(swappedClient).code, FloAccess);
    // Even the client that created and started the photoflo is refused while it runs.
    EXPECT_EQ(Redefine(client, id, 1, Elements(client, {{ClientSource, 0}})), 0);
    EXPECT_EQ(ErrorOf(client).code, FloAccess);
    // The run goes on untouched and completes.
    ASSERT_EQ(Put(client, 0, id, 1, Bytes{9, 8, 7, 6}, true), 0);
    ASSERT_EQ(Get(client, 0, id, 2, 4), 0);
    const std::vector<Bytes> answers = Answers(client);
    // The reply with the data comes first and the done event after it, because fetching the last 4
    // bytes is what completes the run.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0][0], 1);
    EXPECT_EQ(Bytes(answers[0].begin() + 32, answers[0].end()), (Bytes{9, 8, 7, 6}));
    EXPECT_EQ(answers[1][0], XieEventBase + XiePhotofloDoneEvent);
    EXPECT_EQ(answers[1][1], XieFloOutcomeDone);
}

TEST_F(PhotofloLife, AbortWhileWaitingEndsTheRunAndResumesTheAwaitingClients)
{
    const std::uint32_t id = client->idBase | 8;
    ASSERT_EQ(Create(client, id, 2, Elements(client, {{ClientSource, 0}, {HoldingSink, 1}})), 0);
    ASSERT_EQ(Execute(client, id, true), 0);
    ASSERT_EQ(Await(swappedClient, 0, id), 0);
    auto* flo = static_cast<XiePhotoflo*>(LookupResourceByType(id, XiePhotofloResourceType));
    // Await gives no answer yet; the waiting client is only counted in the flo.
    ASSERT_EQ(flo->waitingClientCount, 1);
    ASSERT_EQ(Abort(client, 0, id), 0);
    // The flo pointer is still good, since Abort ends the run and leaves the photoflo resource in
    // place.
    EXPECT_EQ(flo->waitingClientCount, 0);
    EXPECT_EQ(flo->flags & XieFloActive, 0u);
    const std::vector<Bytes> answers = Answers(client);
    ASSERT_EQ(answers.size(), 1u);
    // The only answer is the done event, asked for at Execute, and its second byte tells that the
    // run was aborted.
    EXPECT_EQ(answers[0][1], XieFloOutcomeAborted);
    EXPECT_EQ(KitCounters().reset, 2);
}

TEST_F(PhotofloLife, DestroyingAPhotospaceEndsItsWaitingFlosWithoutAnEvent)
{
    const std::uint32_t space = client->idBase | 9;
    ASSERT_EQ(CreatePhotospace(client, space), 0);
    // These ids are meaningful only within the photospace, so they need no client id base, unlike
    // resource ids.
    for (std::uint32_t id : {1u, 2u})
        ASSERT_EQ(Immediate(client, space, id, 2, Elements(client, {{ClientSource, 0}, {HoldingSink, 1}}), true), 0);
    // Id 2 is already running in this photospace, so the second use is refused with FloID.
    EXPECT_EQ(Immediate(client, space, 2, 2, Elements(client, {{ClientSource, 0}, {HoldingSink, 1}})), 0);
    EXPECT_EQ(FloCode(Answers(client)), FloID);
    ASSERT_EQ(Query(client, space, 2), 0);
    // The second byte of the Query reply is the state: 2 for a photoflo that is waiting, and 3
    // below once its photospace is gone.
    EXPECT_EQ(Answers(client)[0][1], 2);
    ASSERT_EQ(DestroyPhotospace(client, space), 0);
    // Both photoflos asked to be notified, yet ending them along with the photospace sends no done
    // event.
    EXPECT_TRUE(Answers(client).empty());
    EXPECT_EQ(Query(client, space, 1), 0);
    EXPECT_EQ(Answers(client)[0][1], 3);
}

TEST_F(PhotofloLife, ClientsThatGoMidRunLeaveNothingBehindThatIsRead)
{
    // The executing client runs a photoflo in another client's photospace, the swapped client
    // waits on it, and a third becomes its latest requester; all three go mid-run.
    ClientRecord* owner = generation.AddClient(3);
    ClientRecord* requester = generation.AddClient(4);
    // The photospace belongs to a client that stays, so the photoflo in it survives when the
    // others' resources are freed.
    const std::uint32_t space = owner->idBase | 1;
    ASSERT_EQ(CreatePhotospace(owner, space), 0);
    ASSERT_EQ(Immediate(client, space, 5, 2, Elements(client, {{ClientSource, 0}, {HoldingSink, 1}}), true), 0);
    ASSERT_EQ(Await(swappedClient, space, 5), 0);
    ASSERT_EQ(Query(requester, space, 5), 0);
    // Not marked final, so the run is still open when the clients go. This request, after the
    // Query, makes the requester the latest client to have used the photoflo.
    ASSERT_EQ(Put(requester, space, 5, 1, Bytes{1, 2, 3, 4}, false), 0);
    for (ClientRecord* who : {client, swappedClient, requester})
        FreeClientResources(who);
    // The remaining client finishes the run itself, so completion has to cope with an executing
    // client and a waiting client that are gone.
    ASSERT_EQ(Put(owner, space, 5, 1, Bytes{5, 6, 7, 8}, true), 0);
    // Data was put in two parts of 4 bytes, so a second Get follows in case the first does not
    // return all 8.
    ASSERT_EQ(Get(owner, space, 5, 2, 8), 0);
    ASSERT_EQ(Get(owner, space, 5, 2, 8), 0);
    const std::vector<Bytes> answers = Answers(owner);
    ASSERT_GE(answers.size(), 2u);
    ASSERT_EQ(Query(owner, space, 5), 0);
    // State 3 again: a finished immediate photoflo is no longer found in its photospace.
    EXPECT_EQ(Answers(owner)[0][1], 3);
}

}  // namespace
}  // namespace xietest
