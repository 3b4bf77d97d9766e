/*
 * Checks in which order a photoflo's elements are handed to the functions of the
 * XieRuntimeSelectors table, and what the flo holds when one refuses or its type has none. The
 * tests put stubs in the table that log the phototag they are called with, run XieSelectRuntimes
 * on a small chain built by hand, then compare the log and the flo's error. Table and log are
 * globals, so the fixture resets both before a test and the table again after it.
 */
#include "xie/elements/runtime_selection.h"

#include "xie/engine/xie_extension.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A photoflo of elements of the given types, chained in the order given.
class SelectionFlo {
public:
    // The type at index i gets phototag and slot i + 1, so {1, 27, 30} fills slots 1 to 3. The
    // type itself goes into the first two bytes of the protocol element.
    explicit SelectionFlo(const std::vector<std::uint16_t>& types)
        : flo_(XieAllocFlo(nullptr, static_cast<std::uint16_t>(types.size())))
    {
        XieElement* previous = nullptr;
        for (std::size_t i = 0; i < types.size(); ++i) {
            XieElement* element = XieAllocElement(0, 4, 0);
            std::memcpy(element->protocolElement, &types[i], sizeof types[i]);
            element->phototag = static_cast<std::uint16_t>(i + 1);
            flo_->elements[i + 1] = element;
            if (previous == nullptr) {
                flo_->executionFirst = element;
            } else {
                previous->next = element;
                element->previous = previous;
            }
            previous = element;
        }
        // The last element links back to the first, which closes the chain into a ring. Without
        // types there is nothing to link.
        if (previous != nullptr) {
            previous->next = flo_->executionFirst;
            flo_->executionFirst->previous = previous;
        }
    }
    ~SelectionFlo() { XieFreeFlo(flo_); }
    SelectionFlo(const SelectionFlo&) = delete;
    SelectionFlo& operator=(const SelectionFlo&) = delete;

    XiePhotoflo* get() const { return flo_; }
    std::uint16_t ErrorTag() const
    {
        std::uint16_t tag = 0;
        std::memcpy(&tag, flo_->errorPacket + 16, sizeof tag);
        return tag;
    }

private:
    XiePhotoflo* flo_;
};

std::vector<std::uint16_t> asked;

bool AcceptingSelector(XiePhotoflo*, XieElement* element)
{
    asked.push_back(element->phototag);
    return true;
}

// Sets the error before returning false, so the code and tag read back by the test come from this
// call.
bool RefusingSelector(XiePhotoflo* flo, XieElement* element)
{
    asked.push_back(element->phototag);
    XieFloElementError(flo, element, FloTechnique);
    return false;
}

class RuntimeSelection : public ::testing::Test {
protected:
    void SetUp() override
    {
        XieInitRuntimeSelectors();
        asked.clear();
    }
    void TearDown() override { XieInitRuntimeSelectors(); }
};

TEST_F(RuntimeSelection, EveryTypeHasASelector)
{
    for (std::uint16_t type = 1; type <= XieLastElementType; ++type)
        EXPECT_NE(XieRuntimeSelectors[type], nullptr) << "type " << type;
}

TEST_F(RuntimeSelection, SelectorsAreAskedInExecutionOrderUntilOneFails)
{
    XieRuntimeSelectors[1] = AcceptingSelector;
    XieRuntimeSelectors[27] = RefusingSelector;
    XieRuntimeSelectors[30] = AcceptingSelector;
    SelectionFlo flo({1, 27, 30});
    EXPECT_FALSE(XieSelectRuntimes(flo.get()));
    // The log holds phototags, not types: tag 2 is the element of type 27 that refused, and tag 3
    // was never asked.
    EXPECT_EQ(asked, (std::vector<std::uint16_t>{1, 2}));
    EXPECT_EQ(XieFloErrorCode(flo.get()), FloTechnique);
    EXPECT_EQ(flo.ErrorTag(), 2);
    EXPECT_NE(flo.get()->floManager, nullptr);

    asked.clear();
    XieRuntimeSelectors[27] = AcceptingSelector;
    SelectionFlo whole({1, 27, 30});
    EXPECT_TRUE(XieSelectRuntimes(whole.get()));
    EXPECT_EQ(asked, (std::vector<std::uint16_t>{1, 2, 3}));
}

TEST_F(RuntimeSelection, ATypeWithoutASelectorIsFloElement)
{
    XieRuntimeSelectors[1] = AcceptingSelector;
    XieRuntimeSelectors[27] = nullptr;
    // 27 has just lost its entry, 0 lies below the first type and 0xffff is the largest value the
    // field can hold. The type under test stands in the middle, so tag 1 is asked and tag 3 must
    // not be.
    for (std::uint16_t type : {std::uint16_t{27}, std::uint16_t{0}, std::uint16_t{38}, std::uint16_t{0xffff}}) {
        asked.clear();
        SelectionFlo flo({1, type, 1});
        EXPECT_FALSE(XieSelectRuntimes(flo.get())) << "type " << type;
        EXPECT_EQ(XieFloErrorCode(flo.get()), FloElement) << "type " << type;
        EXPECT_EQ(flo.ErrorTag(), 2) << "type " << type;
        EXPECT_EQ(asked, (std::vector<std::uint16_t>{1})) << "type " << type;
    }
}

}  // namespace
