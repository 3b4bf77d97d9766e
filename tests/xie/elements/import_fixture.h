#pragma once

// Photoflos of a real import element and a capturing sink, run in process through the real
// parsing, preparation, runtime selection, scheduler, strip manager and data manager. The sink
// takes the element type of ExportROI (37): two words, its source's phototag and whether it
// takes the source's bands as stream data (1) or as they come (0); it keeps every line and
// strip it receives.

#include <array>
#include <map>
#include <string>
#include <vector>

#include "tests/support/xie_wire.h"
#include "tests/xie/engine/photoflo_fixture.h"
#include "xie/elements/runtime_selection.h"
#include "xie/engine/element_parsing.h"

namespace importtest {

using Bytes = std::vector<std::uint8_t>;

struct SinkBand {
    Bytes bytes;  // every line received, pitch bytes each (a byte a line for other classes)
    std::vector<const std::uint8_t*> stripData;  // where each strip's data lay
    std::vector<std::uint32_t> stripCounts;
    bool final = false;
    std::uint8_t dataClass = 0;
    std::uint32_t pitch = 0;
};
// By the sink's phototag.
std::map<std::uint16_t, std::array<SinkBand, 3>>& Captured();

constexpr std::uint16_t SinkType = 37;

// The value of pixel x of a canonical line of the depth's class.
std::uint32_t CanonicalPixel(const std::uint8_t* line, std::uint32_t depth, std::uint32_t x);

class ImportFlos : public xietest::KitPhotoflos {
protected:
    using KitPhotoflos::KitPhotoflos;

    void SetUp() override;
    void TearDown() override;

    // An element by name in the client's byte order.
    Bytes Element(const ClientRecord* who, const std::string& name, const ovx::test::xie::Fields& fields,
                  const Bytes& variable = {}) const;
    Bytes Sink(const ClientRecord* who, std::uint16_t source, bool stream = false) const;
    Bytes Words(const ClientRecord* who, const std::vector<std::uint32_t>& words) const;

    // Runs an immediate photoflo (id 1 in the client's photospace) of the elements; true when it was
    // accepted.
    bool Start(ClientRecord* who, std::uint16_t count, const Bytes& elements, bool notify = true);
    // Sends the data in pieces cut at the given sizes (the last piece takes the rest).
    void Send(ClientRecord* who, std::uint16_t tag, const Bytes& data, const std::vector<std::size_t>& cuts,
              std::uint8_t band = 0, bool final = true);

    // The events of a kind and the Flo error among the answers written since the last call.
    struct Outcome {
        std::uint8_t floCode = 0;
        std::uint32_t floValue = 0;
        std::vector<Bytes> events;  // of the XIE event kinds other than PhotofloDone
        bool done = false;
    };
    Outcome Collect(ClientRecord* who);

    // Each client's photospace.
    static std::uint32_t SpaceOf(const ClientRecord* who) { return who->idBase | 0x100; }
    static constexpr std::uint32_t Flo = 1;

private:
    XieParseProc savedParser = nullptr;
    XieSelectorProc savedSelectors[XieLastElementType + 1] = {};
};

}  // namespace importtest
