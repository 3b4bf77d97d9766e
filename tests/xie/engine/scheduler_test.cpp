// The scheduler's readiness rules over the receptors' masks, and the order in which it runs
// the elements of the kit's photoflos.

#include <gtest/gtest.h>

#include "tests/xie/engine/photoflo_fixture.h"
#include "xie/engine/flo_manager.h"
#include "xie/engine/resources.h"
#include "xie/engine/xie_extension.h"

namespace xietest {
namespace {

using namespace xiekit;

// Checks the readiness decision on its own, then its effect on whole photoflos. The readiness
// cases put receptor masks into a runtime built on the stack and call XieElementReady directly,
// with one bit per band in each mask and in the result. The scheduling tests go through client
// requests instead: they create and execute a photoflo, put data into its sources, and look at the
// log of activated elements or at the strips waiting in the sink. Work left in the queue has to be
// settled before the final output can be compared.
struct Masks {
    std::uint8_t ready;
    std::uint8_t needed;
    std::uint8_t active;
};

struct ReadinessCase {
    const char* what;
    bool allInputs;
    bool allBands;
    std::vector<Masks> receptors;
    std::uint8_t expected;
};

class Readiness : public ::testing::TestWithParam<ReadinessCase> {};

TEST_P(Readiness, FollowsTheRuleOfItsFlags)
{
    const ReadinessCase& c = GetParam();
    XiePhotoflo flo{};
    XieElement element{};
    // The element carries the number of receptors and the runtime carries the array, so both are
    // taken from the same row; a row without receptors gives a count of 0.
    element.inputCount = static_cast<std::uint16_t>(c.receptors.size());
    std::vector<XieReceptor> receptors(c.receptors.size());
    for (std::size_t i = 0; i < c.receptors.size(); ++i) {
        receptors[i].ready = c.receptors[i].ready;
        receptors[i].needed = c.receptors[i].needed;
        receptors[i].active = c.receptors[i].active;
    }
    XieElementRuntime runtime{};
    runtime.element = &element;
    runtime.receptors = receptors.data();
    runtime.allInputs = c.allInputs ? 1 : 0;
    runtime.allBands = c.allBands ? 1 : 0;
    EXPECT_EQ(XieElementReady(&flo, &runtime), c.expected);
    // The runtime is unchanged from the call above, so the error code in the packet is the only
    // thing that can turn a ready element into one that must not run.
    flo.errorPacket[11] = FloValue;
    EXPECT_EQ(XieElementReady(&flo, &runtime), 0) << "never with an error";
}

// With both flags, ready masks 0x3 and 0x1 that cover their needs give 0x3 & 0x1 = 0x1, while
// needing 0x3 with only 0x1 active counts as needing 0x1. All inputs alone also ANDs, so 0x1 and
// 0x2 give 0. All bands alone ORs them to 0x3, and neither flag gives any ready band. With no
// receptor nothing narrows the mask, hence 0xff. For all inputs alone, position matters: a
// receptor needing nothing gives 0 ahead of the first needing one, but changes nothing after it.
INSTANTIATE_TEST_SUITE_P(
    Rules, Readiness,
    ::testing::Values(
        ReadinessCase{"all, all: every needed band ready", true, true, {{0x3, 0x3, 0x7}, {0x1, 0x1, 0x1}}, 0x1},
        ReadinessCase{"all, all: one band short", true, true, {{0x1, 0x3, 0x7}, {0x1, 0x1, 0x1}}, 0},
        ReadinessCase{"all, all: inactive bands do not count", true, true, {{0x1, 0x3, 0x1}}, 0x1},
        ReadinessCase{"all, all: no receptor", true, true, {}, 0xff},
        ReadinessCase{"all, all: a receptor needing nothing", true, true, {{0x1, 0x1, 0x1}, {0, 0, 0x7}}, 0},
        ReadinessCase{"all inputs: each needing receptor has a ready band",
                      true,
                      false,
                      {{0x1, 0x3, 0x7}, {0x2, 0x2, 0x7}},
                      0},
        ReadinessCase{"all inputs: ANDed", true, false, {{0x3, 0x3, 0x7}, {0x1, 0x7, 0x7}}, 0x1},
        ReadinessCase{"all inputs: a needing receptor not ready", true, false, {{0x1, 0x1, 0x7}, {0, 0x1, 0x7}}, 0},
        ReadinessCase{"all inputs: none needing", true, false, {{0x1, 0, 0x7}}, 0},
        ReadinessCase{"all inputs: one needing nothing before the first that needs",
                      true,
                      false,
                      {{0, 0, 0x7}, {0x1, 0x1, 0x7}},
                      0},
        ReadinessCase{"all inputs: one needing nothing after", true, false, {{0x1, 0x1, 0x7}, {0, 0, 0x7}}, 0x1},
        ReadinessCase{"all bands: ORed", false, true, {{0x1, 0x1, 0x7}, {0x2, 0x2, 0x7}}, 0x3},
        ReadinessCase{"all bands: one band short", false, true, {{0x1, 0x3, 0x7}, {0x2, 0x2, 0x7}}, 0},
        ReadinessCase{"neither: any ready band", false, false, {{0, 0x1, 0x7}, {0x4, 0x4, 0x7}}, 0x4},
        ReadinessCase{"neither: nothing ready", false, false, {{0, 0x1, 0x7}}, 0}),
    [](const ::testing::TestParamInfo<ReadinessCase>& info) { return "Case" + std::to_string(info.index); });

class Scheduling : public KitPhotoflos {};

TEST_F(Scheduling, AConsumerRunsAsSoonAsItsInputArrives)
{
    // Two sources fed by one request's worth of data each: the pass-through behind the first
    // runs before the second source, ready since its own data came.
    const std::uint32_t id = client->idBase | 1;
    // Elements are numbered from 1 in list order and the second value of a pair names the source,
    // so 1-2-3 and 4-5-6 are two separate chains.
    ASSERT_EQ(Create(client, id, 6,
                     Elements(client, {{ClientSource, 0},
                                       {PassThrough, 1},
                                       {HoldingSink, 2},
                                       {ClientSource, 0},
                                       {PassThrough, 4},
                                       {HoldingSink, 5}})),
              0);
    ASSERT_EQ(Execute(client, id), 0);
    ASSERT_EQ(Put(client, 0, id, 4, Bytes{4, 5, 6}, false), 0);
    // The log is cleared after element 4 got its data, so what follows was set off by the data for
    // element 1. Only the first two entries are compared; the later order is left open.
    KitCounters().activated.clear();
    ASSERT_EQ(Put(client, 0, id, 1, Bytes{1, 2, 3}, true), 0);
    const std::vector<std::uint16_t> expected = {1, 2};
    ASSERT_GE(KitCounters().activated.size(), 2u);
    EXPECT_EQ(std::vector<std::uint16_t>(KitCounters().activated.begin(), KitCounters().activated.begin() + 2),
              expected);
}

TEST_F(Scheduling, ALongRunGivesTheOtherClientsTheirTurnBetweenStrips)
{
    const std::uint32_t id = client->idBase | 2;
    ASSERT_EQ(Create(client, id, 3, Elements(client, {{ClientSource, 0}, {SlowPassThrough, 1}, {HoldingSink, 2}})), 0);
    ASSERT_EQ(Execute(client, id, true), 0);
    // 40960 bytes make five strips of 8192.
    Bytes data(5 * 8192);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    // The request is run without settling the work queue, so that the photoflo can be seen halfway
    // through its run.
    ASSERT_EQ(RunUnsettled(
                  client,
                  Build(client, 22, 20,
                        {{8, 4, id}, {12, 2, 1}, {14, 1, 1}, {16, 4, static_cast<std::uint32_t>(data.size())}}, data)),
              0);
    auto* flo = static_cast<XiePhotoflo*>(LookupResourceByType(id, XiePhotofloResourceType));
    // Walks the sink's first band. The index 3 into elements is the same number the Get requests
    // below use.
    auto held = [&] {
        int strips = 0;
        for (XieStrip* s = flo->elements[3]->outputStrips[0].first; s != nullptr; s = s->next)
            ++strips;
        return strips;
    };
    EXPECT_FALSE(WorkQueueEmpty()) << "the run goes on later";
    // Five strips here would mean that the whole run was finished inside the one request, with no
    // turn for anyone else.
    EXPECT_LT(held(), 5);
    // Another client is answered meanwhile.
    ASSERT_EQ(Query(swappedClient, 0, id), 0);
    EXPECT_EQ(Answers(swappedClient)[0][1], 2);
    Settle();
    EXPECT_EQ(held(), 5);
    Bytes out;
    for (int strip = 0; strip < 5; ++strip) {
        ASSERT_EQ(Get(client, 0, id, 3, 8192), 0);
        const std::vector<Bytes> answers = Answers(client);
        ASSERT_FALSE(answers.empty());
        // The first 32 bytes of an answer are the fixed reply; the strip's data follows them.
        out.insert(out.end(), answers[0].begin() + 32, answers[0].end());
    }
    EXPECT_EQ(out, data);
    // The photoflo stays in the resource table after its run, so the pointer looked up earlier can
    // still be read.
    EXPECT_EQ(flo->flags & XieFloActive, 0u);
}

}  // namespace
}  // namespace xietest
