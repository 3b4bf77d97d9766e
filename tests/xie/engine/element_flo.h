#pragma once

// A photoflo of protocol elements built by name in a client's byte order, as a request's
// element list would bring them: built, prepared on demand, finished and freed when it goes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/client.h"
#include "server/protocol/wire.h"
#include "tests/support/xie_wire.h"
#include "xie/engine/photoflo.h"

namespace xietest {

struct Piece {
    std::string name;
    ovx::test::xie::Fields fields;
    std::vector<std::uint8_t> parameters;  // technique parameters and other variable parts
};

class ElementFlo {
public:
    ElementFlo(ClientRecord* who, const std::vector<Piece>& pieces)
    {
        struct Ordered : ovx::test::RawClient {
            explicit Ordered(char order) { SetByteOrder(order); }
        } raw(who->swapped ? 'B' : 'l');
        for (const Piece& piece : pieces) {
            const auto one = ovx::test::xie::Element(raw, piece.name, piece.fields, piece.parameters);
            list.insert(list.end(), one.begin(), one.end());
        }
        flo = XieBuildFlo(who, static_cast<std::uint16_t>(pieces.size()), list.data(),
                          static_cast<std::int64_t>(list.size()));
        EXPECT_NE(flo, nullptr);
        EXPECT_EQ(XieFloErrorCode(flo), 0) << "built";
        flo->executingClient = who;
    }
    ~ElementFlo()
    {
        if (prepared)
            Finish(false);
        XieFreeFlo(flo);
    }
    ElementFlo(const ElementFlo&) = delete;
    ElementFlo& operator=(const ElementFlo&) = delete;

    // Prepares every element in execution order; the recorded error is cleared first.
    bool Prepare()
    {
        std::memset(flo->errorPacket, 0, sizeof flo->errorPacket);
        prepared = true;
        return XiePrepareFlo(flo) && !XieFloHasError(flo);
    }
    // The finishes, as the photoflo's completion calls them.
    void Finish(bool ok)
    {
        for (int tag = 1; tag <= flo->elementCount; ++tag) {
            XieElement* element = flo->elements[tag];
            if (element != nullptr && element->elementClass != nullptr && element->elementClass->finish != nullptr)
                element->elementClass->finish(flo, element, ok);
        }
        prepared = false;
    }

    XiePhotoflo* Flo() const { return flo; }
    XieElement* Tag(int tag) const { return flo->elements[tag]; }
    std::uint8_t Code() const { return XieFloErrorCode(flo); }
    std::uint16_t ErrorTag() const { return GetCard16(flo->errorPacket, 16); }
    std::uint16_t ErrorType() const { return GetCard16(flo->errorPacket, 18); }
    std::uint32_t Value() const { return GetCard32(flo->errorPacket, 20); }
    std::uint8_t TechniqueGroup() const { return flo->errorPacket[24]; }

private:
    std::vector<std::uint8_t> list;
    XiePhotoflo* flo = nullptr;
    bool prepared = false;
};

}  // namespace xietest
