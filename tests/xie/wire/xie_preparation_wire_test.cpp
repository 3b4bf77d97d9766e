// Preparation on the wire, in both byte orders: every element's checks refuse it with the Flo
// error, tag, type and value they name.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/xie/wire/xie_connection.h"

namespace {

using namespace xiewire;

// These are the values expected in the floCode field of a Flo error. It is separate from the X
// error code, which is the same for every refusal below and is checked on its own.
constexpr std::uint8_t FloAccessCode = 1;
constexpr std::uint8_t FloDrawableCode = 6;
constexpr std::uint8_t FloGCCode = 8;
constexpr std::uint8_t FloMatchCode = 12;
constexpr std::uint8_t FloSourceCode = 16;
constexpr std::uint8_t FloTechniqueCode = 17;
constexpr std::uint8_t FloValueCode = 18;
constexpr std::uint8_t FloImplementationCode = 19;

// A suite name of its own lets the byte-order instantiation at the end apply to this test alone.
class XiePreparationOnTheWire : public XieOnTheWire {};

// The checks of every element's preparation, each with its Flo error, tag, type and value; a
// photoflo that prepares cleanly goes on to its runtimes (and ends with FloImplementation at
// the first element that has none).
TEST_P(XiePreparationOnTheWire, EachElementIsRefusedWithItsFloError)
{
    auto xie = Connect();
    // This is a reference into the connection that xie owns, and the lambdas below capture it, so
    // xie has to live until the last of them has run.
    RawClient& raw = xie->Raw();
    // Resource ids are fixed offsets from the client's id base. Offsets 1 to 9 are created below;
    // 60 is left uncreated on purpose, for the case that names a GC which does not exist.
    const std::uint32_t base = xie->IdBase();
    // Sends one core request and expects total silence. An answer here would be an error in the
    // setup, and the cases below would then fail for the wrong reason.
    auto core = [&](const std::string& name, const ovx::test::FieldValues& fields) {
        EXPECT_TRUE(xie->Run(extwire::CoreRequest(raw, name, fields)).empty()) << name;
    };
    // Creates a 40 by 30 InputOutput window, the size the drawable cases measure against, and maps
    // it only when asked. It returns the id so that the windows can be declared in one step each.
    auto window = [&](std::uint32_t id, std::uint32_t parent, bool map) {
        core("CreateWindow", {{"wid", id}, {"parent", parent}, {"width", 40}, {"height", 30}, {"class", 1}});
        if (map)
            core("MapWindow", {{"window", id}});
        return id;
    };
    const std::uint32_t mapped = window(base + 1, xie->Root(), true);
    const std::uint32_t unmapped = window(base + 2, xie->Root(), false);
    // This window is mapped, but its parent is not, so it is not viewable. It has to be created
    // after that parent, and it separates a check of the window's own map state from a check of
    // its whole ancestry.
    const std::uint32_t underUnmapped = window(base + 3, unmapped, true);
    const std::uint32_t space = base + 4, photomap = base + 5, lut = base + 6, roi = base + 7;
    const std::uint32_t inputOnly = base + 8, gc = base + 9;
    // Class 2 is InputOnly. Such a window has no pixels, and the export into it must be refused
    // even though both the window and its GC exist.
    core("CreateWindow", {{"wid", inputOnly}, {"parent", xie->Root()}, {"width", 4}, {"height", 4}, {"class", 2}});
    core("CreateGC", {{"cid", gc}, {"drawable", xie->Root()}});
    // The four resources are created empty. The photomap and the LUT must stay that way: the cases
    // that call them never filled depend on it, so a new case that fills either one should use a
    // resource of its own.
    for (const auto& [request, id] : std::vector<std::pair<std::string, std::uint32_t>>{{"CreatePhotospace", space},
                                                                                        {"CreatePhotomap", photomap},
                                                                                        {"CreateLUT", lut},
                                                                                        {"CreateROI", roi}})
        ASSERT_TRUE(xie->Run(xie->Request(request, {{"id", id}})).empty()) << request;

    // Builds a one-band import of 16 by 4 pixels. The third parameter byte is the pixel stride in
    // bits; the cases with about 16 million levels pass 32, because 8 bits hold only 256 levels.
    // The eight parameter bytes match the lengthParams of 2, which counts 4-byte units.
    auto photo = [&](std::uint32_t levels, std::uint8_t stride = 8) {
        return xie::Element(
            raw, "ImportClientPhoto",
            {{"class", 1}, {"width0", 16}, {"height0", 4}, {"levels0", levels}, {"technique", 2}, {"lengthParams", 2}},
            Bytes{2, 2, stride, 0, 1, 0, 0, 0});
    };
    // Builds a three-band import of 8 by 2 pixels whose first two bands have 256 levels. Only the
    // third band's levels vary, so a refusal can be traced to that number. The 16 parameter bytes
    // make up the lengthParams of 4.
    auto triple = [&](std::uint32_t levels2) {
        return xie::Element(raw, "ImportClientPhoto",
                            {{"class", 2},
                             {"width0", 8},
                             {"width1", 8},
                             {"width2", 8},
                             {"height0", 2},
                             {"height1", 2},
                             {"height2", 2},
                             {"levels0", 256},
                             {"levels1", 256},
                             {"levels2", levels2},
                             {"technique", 3},
                             {"lengthParams", 4}},
                            Bytes{0, 0, 0, 2, 8, 8, 8, 2, 1, 1, 1, 1, 2, 0, 0, 0});
    };
    // The table has 255 entries, one short of the 256 levels of the bands it is applied to in the
    // Point case.
    const Bytes clientLut =
        xie::Element(raw, "ImportClientLUT", {{"class", 1}, {"bandOrder", 1}, {"length0", 255}, {"levels0", 256}});
    // Note the order of the arguments: band mask, combine flag, operator. A call such as
    // compare(7, 1, 4) takes all three bands, combines them and uses operator 4.
    auto compare = [&](std::uint32_t mask, std::uint32_t combine, std::uint32_t op) {
        return xie::Element(raw, "Compare", {{"src1", 1}, {"operator", op}, {"combine", combine}, {"bandMask", mask}});
    };
    // Only what an export reaches is prepared: an import alone feeds a histogram.
    auto histogramOf = [&](std::uint32_t source) {
        // The source is the tag of the last element under test, so it has to follow the length of
        // the case: 1 behind a lone import, 2 behind an import and one operation.
        return xie::Element(raw, "ExportClientHistogram", {{"src", source}, {"notify", 1}});
    };
    const Bytes histogram = histogramOf(1);
    // The root depth gives the first plane that is out of range. At depth 24 that is 1 << 24, one
    // above the last real plane at 1 << 23. Shifting a 32-bit value by 32 or more is undefined, so
    // the case falls back to plane 0 there.
    const std::uint8_t depth = xie->RootDepth();
    // Zero is not among the Flo codes above, so it can mark a case that preparation must let
    // through.
    constexpr std::uint8_t Accepted = 0;
    // One case is a list of encoded elements and the error they must cause. Tags count from 1, so
    // tag 2 in the compare cases is the compare behind its import. The value is compared only for
    // error codes that carry one; elsewhere its 0 is just a filler.
    struct Case {
        const char* what;
        std::vector<Bytes> elements;
        std::uint8_t code;
        std::uint16_t tag;
        std::uint16_t type;
        std::uint32_t value;
    };
    // Many cases sit right beside a limit. 16777216 levels pass and 16777217 do not; a 40-wide
    // window read from x = 1 for 40 pixels ends at 41; plane 3 has two bits set where a plane
    // needs exactly one. An uncombined compare of three bands yields three bands, so that accepted
    // case picks one before the histogram, while the combined compare feeds the histogram
    // directly.
    const std::vector<Case> cases = {
        {"photo of 16777216 levels", {photo(16777216, 32), histogram}, Accepted, 0, 0, 0},
        {"photo of 16777217 levels", {photo(16777217, 32), histogram}, FloMatchCode, 1, 2, 0},
        {"triple band of 65537 levels", {triple(65537), histogram}, FloMatchCode, 1, 2, 0},
        {"drawable one past the width",
         {xie::Element(raw, "ImportDrawable", {{"drawable", mapped}, {"srcX", 1}, {"width", 40}, {"height", 30}}),
          histogram},
         FloValueCode,
         1,
         4,
         40},
        {"unmapped window",
         {xie::Element(raw, "ImportDrawable", {{"drawable", unmapped}, {"width", 4}, {"height", 4}}), histogram},
         FloDrawableCode,
         1,
         4,
         unmapped},
        {"mapped window under an unmapped parent",
         {xie::Element(raw, "ImportDrawable", {{"drawable", underUnmapped}, {"width", 4}, {"height", 4}}), histogram},
         FloDrawableCode,
         1,
         4,
         underUnmapped},
        {"plane 3",
         {xie::Element(raw, "ImportDrawablePlane",
                       {{"drawable", mapped}, {"width", 4}, {"height", 4}, {"bitPlane", 3}}),
          histogram},
         FloValueCode,
         1,
         5,
         3},
        {"plane past the depth",
         {xie::Element(
              raw, "ImportDrawablePlane",
              {{"drawable", mapped}, {"width", 4}, {"height", 4}, {"bitPlane", depth >= 32 ? 0 : 1u << depth}}),
          histogram},
         FloValueCode,
         1,
         5,
         depth >= 32 ? 0 : 1u << depth},
        // FloAccess goes out without tag and type.
        {"photomap never filled",
         {xie::Element(raw, "ImportPhotomap", {{"photomap", photomap}}), histogram},
         FloAccessCode,
         0,
         0,
         0},
        {"compare of three bands, mask 3", {triple(256), compare(3, 0, 1), histogramOf(2)}, FloMatchCode, 2, 14, 0},
        {"compare of three bands, mask 7",
         {triple(256), compare(7, 0, 1), xie::Element(raw, "BandSelect", {{"src", 2}}), histogramOf(3)},
         Accepted,
         0,
         0,
         0},
        {"compare combining with operator 1", {triple(256), compare(7, 1, 1), histogramOf(2)}, FloMatchCode, 2, 14, 0},
        {"compare combining with operator 4", {triple(256), compare(7, 1, 4), histogramOf(2)}, Accepted, 0, 0, 0},
        {"blend at 1.5 without alpha plane",
         {photo(256),
          xie::Element(raw, "Blend", {{"src1", 1}, {"bandMask", 1}, {"alphaConstant", xie::FloatBits(1.5f)}}),
          histogramOf(2)},
         FloValueCode,
         2,
         13,
         xie::FloatBits(1.5f)},
        {"point of a 255-entry LUT on three bands",
         {triple(256), clientLut, xie::Element(raw, "Point", {{"src", 1}, {"lut", 2}, {"bandMask", 7}}),
          histogramOf(3)},
         FloMatchCode,
         3,
         27,
         0},
        {"multiply by a second source",
         {photo(256), photo(256),
          xie::Element(raw, "Arithmetic", {{"src1", 1}, {"src2", 2}, {"operator", 4}, {"bandMask", 1}}),
          histogramOf(3)},
         FloSourceCode,
         3,
         9,
         0},
        {"logical on 200 levels",
         {photo(200), xie::Element(raw, "Logical", {{"src1", 1}, {"operator", 3}, {"bandMask", 1}}), histogramOf(2)},
         FloMatchCode,
         2,
         23,
         0},
        {"band 3 selected",
         {triple(256), xie::Element(raw, "BandSelect", {{"src", 1}, {"bandNumber", 3}}), histogramOf(2)},
         FloValueCode,
         2,
         12,
         3},
        {"client photo notify 4",
         {photo(256),
          xie::Element(raw, "ExportClientPhoto", {{"src", 1}, {"notify", 4}, {"technique", 2}, {"lengthParams", 1}},
                       Bytes{2, 2, 8, 1})},
         FloValueCode,
         2,
         31,
         4},
        {"client photo stride below the depth",
         {photo(256),
          xie::Element(raw, "ExportClientPhoto", {{"src", 1}, {"notify", 1}, {"technique", 2}, {"lengthParams", 1}},
                       Bytes{2, 2, 4, 1})},
         FloTechniqueCode,
         2,
         31,
         0},
        {"LUT export without merge from 5",
         {clientLut, xie::Element(raw, "ExportLUT", {{"src", 1}, {"lut", lut}, {"start1", 5}})},
         FloValueCode,
         2,
         35,
         5},
        {"LUT merge of 100 at 200 into a LUT never filled",
         {xie::Element(raw, "ImportClientLUT", {{"class", 1}, {"bandOrder", 1}, {"length0", 100}, {"levels0", 256}}),
          xie::Element(raw, "ExportLUT", {{"src", 1}, {"merge", 1}, {"lut", lut}, {"start0", 200}})},
         FloMatchCode,
         2,
         35,
         0},
        {"ROI export of pixels",
         {photo(256), xie::Element(raw, "ExportROI", {{"src", 1}, {"roi", roi}})},
         FloSourceCode,
         1,
         37,
         0},
        {"drawable export without its GC",
         {photo(256), xie::Element(raw, "ExportDrawable", {{"src", 1}, {"drawable", mapped}, {"gc", base + 60}})},
         FloGCCode,
         2,
         33,
         base + 60},
        {"drawable export into an input-only window",
         {photo(256), xie::Element(raw, "ExportDrawable", {{"src", 1}, {"drawable", inputOnly}, {"gc", gc}})},
         FloMatchCode,
         2,
         33,
         0},
        {"plane export of bytes",
         {photo(256), xie::Element(raw, "ExportDrawablePlane", {{"src", 1}, {"drawable", mapped}, {"gc", gc}})},
         FloMatchCode,
         2,
         34,
         0},
        {"photomap left to the server, preference 3",
         {photo(256), xie::Element(raw, "ExportPhotomap",
                                   {{"src", 1}, {"photomap", photomap}, {"technique", 1}, {"lengthParams", 1}},
                                   Bytes{3, 0, 0, 0})},
         FloTechniqueCode,
         2,
         36,
         0},
    };
    std::uint32_t flo = 0;
    for (const Case& c : cases) {
        // Each case gets a new id, starting at 1. The id is compared with the error's resource
        // later, so a late error from an earlier case cannot pass for this one.
        ++flo;
        // The elements travel as one run of bytes behind the request, in tag order; numElements
        // counts the elements, not their bytes.
        Bytes list;
        for (const Bytes& element : c.elements)
            list.insert(list.end(), element.begin(), element.end());
        const std::vector<Bytes> answers = xie->Run(xie->Request(
            "ExecuteImmediate",
            {{"photospace", space}, {"floId", flo}, {"numElements", static_cast<std::uint32_t>(c.elements.size())}},
            list));
        // An accepted photoflo would go on waiting for client data that never comes, so it is
        // aborted before the next case. After a refusal there may be nothing left to abort, and
        // the answers to this request are dropped for that reason.
        xie->Run(xie->Request("Abort", {{"nameSpace", space}, {"floId", flo}}));
        // Only a lone answer whose first byte is 0, which marks an X error, is parsed. Otherwise
        // the fields keep their defaults, and a case that expects a refusal fails on the checks
        // below.
        const xie::ErrorFields error = answers.size() == 1 && answers[0][0] == 0 ? xie::ParseError(raw, answers[0])
                                                                                 : xie::ErrorFields{};
        if (c.code == Accepted) {
            // Prepared cleanly: nothing, or an element's missing runtime.
            EXPECT_LE(answers.size(), 1u) << c.what;
            // A clean preparation may still end at an element that has no runtime. That is the one
            // Flo error an accepted case may give.
            if (error.floCode != 0) {
                EXPECT_EQ(error.floCode, FloImplementationCode) << c.what;
            }
            continue;
        }
        // This has to be an ASSERT, because the lines below index the first answer and would read
        // past an empty list.
        ASSERT_EQ(answers.size(), 1u) << c.what;
        // Byte 1 holds the X error code. An extension's codes start at a base the server assigns
        // at run time, and the Flo error is the one at offset 6.
        EXPECT_EQ(answers[0][1], xie->ErrorBase() + 6) << c.what;
        EXPECT_EQ(error.floCode, c.code) << c.what;
        EXPECT_EQ(error.tag, c.tag) << c.what;
        EXPECT_EQ(error.type, c.type) << c.what;
        // The error must name the photoflo, not the photospace it was executed in.
        EXPECT_EQ(error.resource, flo) << c.what;
        // What follows the common fields depends on the code. A technique error names the
        // technique's group, 16 for both exports tested here. Of the other codes used, value,
        // drawable and GC errors carry the offending number or id, while match, access and source
        // errors have nothing more to compare.
        if (c.code == FloTechniqueCode) {
            EXPECT_EQ(error.techniqueGroup, 16) << c.what;
        } else if (c.code != FloMatchCode && c.code != FloAccessCode && c.code != FloSourceCode) {
            EXPECT_EQ(error.value, c.value) << c.what;
        }
    }
}

// Both byte orders matter here because tags, types and values are multi-byte fields: a swap missed
// in the request or in the error would change them.
INSTANTIATE_TEST_SUITE_P(ByteOrders, XiePreparationOnTheWire, ::testing::Values('l', 'B'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             return std::string(info.param == 'l' ? "LsbFirst" : "MsbFirst");
                         });

}  // namespace
