// The photo imports and exports choose their vector by what their consumers take and by their
// technique: photoflos built and prepared from real elements, in both byte orders.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/protocol/wire.h"
#include "tests/xie/engine/element_flo.h"
#include "tests/xie/engine/xie_fixture.h"
#include "xie/elements/photo_selection.h"
#include "xie/elements/photo_vectors.h"
#include "xie/engine/photoflo.h"
#include "xie/engine/techniques.h"

namespace xietest {
namespace {

// The parameter picks the byte order: false runs a case with the native client, true with the
// swapped one. A test calls Prepared, which leaves the ready photoflo in `flo`, then hands single
// elements, fetched by phototag with Tag, straight to the selection functions. Code and ErrorTag
// read what a failed selection recorded on that same photoflo.
class PhotoSelection : public XieInProcess, public testing::WithParamInterface<bool> {
protected:
    ClientRecord* Who() const { return GetParam() ? swappedClient : client; }

    // The photoflo of the elements, in phototag order, built and prepared.
    XiePhotoflo* Prepared(const std::vector<Piece>& pieces)
    {
        // A test may call this repeatedly. The new ElementFlo is constructed before the assignment
        // destroys the previous one, and element pointers taken earlier must not be used
        // afterwards.
        built = std::make_unique<ElementFlo>(Who(), pieces);
        EXPECT_TRUE(built->Prepare());
        flo = built->Flo();
        return flo;
    }

    void TearDown() override
    {
        // The photoflo was built for a client record of the base fixture, so it goes before the
        // base tears down.
        built.reset();
        XieInProcess::TearDown();
    }

    // Phototags count from 1 and index the array directly: the first piece given to Prepared is
    // Tag(1). Valid only after Prepared.
    XieElement* Tag(int tag) const { return flo->elements[tag]; }
    std::uint8_t Code() const { return XieFloErrorCode(flo); }
    std::uint16_t ErrorTag() const { return GetCard16(flo->errorPacket, 16); }

    std::unique_ptr<ElementFlo> built;
    XiePhotoflo* flo = nullptr;
};

// One band of 8 bits a pixel, least significant first, no pad: as decode and as encode
// parameters of UNCOMPRESSED-SINGLE.
const Bytes SingleDecode{2, 2, 8, 0, 1, 0, 0, 0};
// Four bytes, so exports pass it with a parameter length of 1; the eight bytes of SingleDecode
// make the 2 in SinglePhoto.
const Bytes SingleEncode{2, 2, 8, 1};

// Lowering `levels` changes only the declared levels; the decode parameters stay at 8 bits a
// pixel.
Piece SinglePhoto(std::uint32_t levels = 256)
{
    return {"ImportClientPhoto",
            {{"class", 1}, {"width0", 16}, {"height0", 4}, {"levels0", levels}, {"technique", 2}, {"lengthParams", 2}},
            SingleDecode};
}

// Three bands of 8 bits, stored by pixel (1) or by plane (2).
Piece TriplePhoto(std::uint8_t interleave)
{
    // The stride is in bits: three interleaved bands of 8 take 24 a pixel, a plane of its own
    // takes 8.
    const std::uint8_t stride = interleave == 1 ? 24 : 8;
    return {"ImportClientPhoto",
            {{"class", 2},
             {"width0", 8},
             {"width1", 8},
             {"width2", 8},
             {"height0", 2},
             {"height1", 2},
             {"height2", 2},
             {"levels0", 256},
             {"levels1", 256},
             {"levels2", 256},
             {"technique", 3},
             {"lengthParams", 4}},
            Bytes{0, 0, 0, 2, stride, stride, stride, 2, 1, 1, 1, 1, interleave, 0, 0, 0}};
}

// `units` counts the parameters in groups of four bytes and has to match them: 4 bytes give 1, 12
// give 3, 16 give 4.
Piece ClientPhotoOut(std::uint16_t source, std::uint16_t technique, std::uint16_t units, const Bytes& parameters)
{
    return {"ExportClientPhoto",
            {{"src", source}, {"notify", 1}, {"technique", technique}, {"lengthParams", units}},
            parameters};
}

// Serves as the consumer that needs pixels, which forces the import before it to decode.
Piece Histogram(std::uint16_t source)
{
    return {"ExportClientHistogram", {{"src", source}, {"notify", 1}}, {}};
}

TEST_P(PhotoSelection, AnImportForwardsItsDataUntilAConsumerTakesPixels)
{
    // The only consumer wants the encoding the data already has, so both ends just hand it on.
    Prepared({SinglePhoto(), ClientPhotoOut(1, 2, 1, SingleEncode)});
    EXPECT_EQ(XieImportPhotoVector(flo, Tag(1)), &XieImportPhotoPassThroughOps);
    EXPECT_EQ(XieExportPhotoVector(flo, Tag(2)), &XieExportPhotoPassThroughOps);

    // The histogram makes the import decode, yet the export beside it keeps its pass-through
    // vector: one import serves both kinds of consumer.
    Prepared({SinglePhoto(), ClientPhotoOut(1, 2, 1, SingleEncode), Histogram(1)});
    EXPECT_EQ(XieImportPhotoVector(flo, Tag(1)), &XieImportPhotoSingleOps);
    EXPECT_EQ(XieExportPhotoVector(flo, Tag(2)), &XieExportPhotoPassThroughOps);
}

TEST_P(PhotoSelection, ImportVectorsByTechniqueAndInterleave)
{
    struct Case {
        const char* what;
        Piece import;
        const XieElementOps* expected;
    };
    // Planes are decoded one band at a time, so three of them share the vector of a single band;
    // only interleaving by pixel needs the triple one.
    const std::vector<Case> cases = {
        {"single", SinglePhoto(), &XieImportPhotoSingleOps},
        {"triple by plane", TriplePhoto(2), &XieImportPhotoSingleOps},
        {"triple by pixel", TriplePhoto(1), &XieImportPhotoTripleOps},
    };
    for (const Case& each : cases) {
        // BandSelect takes a three-band source as pixels, the histogram a one-band one.
        const bool triple = each.import.fields.at("class") == 2;
        // BandSelect becomes element 2 here, so the histogram reads from 2 instead of from the
        // import.
        if (triple)
            Prepared({each.import, {"BandSelect", {{"src", 1}, {"bandNumber", 0}}, {}}, Histogram(2)});
        else
            Prepared({each.import, Histogram(1)});
        EXPECT_EQ(XieImportPhotoVector(flo, Tag(1)), each.expected) << each.what;
    }
}

TEST_P(PhotoSelection, ADecodeNumberWithoutARuntimeIsFloImplementation)
{
    Prepared({SinglePhoto(), Histogram(1)});
    // The number as an element of another server generation might name it.
    PutCard16(Tag(1)->protocolElement, 44, 99);
    // The number was changed after preparation had succeeded, so it is selection that meets 99,
    // returns null and records the error against element 1.
    EXPECT_EQ(XieImportPhotoVector(flo, Tag(1)), nullptr);
    EXPECT_EQ(Code(), FloImplementation);
    EXPECT_EQ(ErrorTag(), 1);
}

TEST_P(PhotoSelection, ExportVectorsByTechnique)
{
    // Constrain between them: the export's data then never arrives encoded.
    const Piece constrain{"Constrain",
                          {{"src", 1}, {"levels0", 256}, {"levels1", 256}, {"levels2", 256}, {"technique", 4}},
                          {}};
    struct Case {
        const char* what;
        Piece export_;
        bool triple;
        const XieElementOps* expected;
    };
    // Each export names source 2, the Constrain that the loop below places between the photo and
    // the export.
    const std::vector<Case> cases = {
        {"single", ClientPhotoOut(2, 2, 1, SingleEncode), false, &XieExportPhotoUncompressedOps},
        {"triple by pixel", ClientPhotoOut(2, 3, 3, Bytes{24, 24, 24, 2, 1, 1, 1, 2, 1, 1, 0, 0}), true,
         &XieExportPhotoByPixelOps},
        {"triple by plane", ClientPhotoOut(2, 3, 3, Bytes{8, 8, 8, 2, 1, 1, 1, 2, 1, 2, 0, 0}), true,
         &XieExportPhotoUncompressedOps},
        {"G4", ClientPhotoOut(2, 8, 1, Bytes{2, 0, 0, 0}), false, &XieExportPhotoFaxOps},
        {"PackBits", ClientPhotoOut(2, 16, 1, Bytes{2, 0, 0, 0}), false, &XieExportPhotoFaxOps},
        {"JPEG", ClientPhotoOut(2, 10, 4, Bytes(16, 0)), false, &XieExportPhotoJpegOps},
    };
    for (const Case& each : cases) {
        // A G4 or PackBits export takes one bit a pixel.
        const bool bilevel = each.export_.fields.at("technique") == 8 || each.export_.fields.at("technique") == 16;
        // Both the photo and the Constrain drop to two levels for a bilevel export, since the
        // export sees the levels of the Constrain's output.
        Piece source = each.triple ? TriplePhoto(2) : SinglePhoto(bilevel ? 2 : 256);
        Piece middle = constrain;
        if (bilevel)
            middle.fields["levels0"] = 2;
        Prepared({source, middle, each.export_});
        EXPECT_EQ(XieExportPhotoVector(flo, Tag(3)), each.expected) << each.what;
    }
}

TEST_P(PhotoSelection, AJpegExportOfFourBitBandsIsFloTechniqueAtSelection)
{
    const Piece constrain{"Constrain", {{"src", 1}, {"levels0", 16}, {"technique", 4}}, {}};
    // Sixteen levels make four-bit bands. Prepared expects success, so the refusal has to come
    // from the selection call that follows.
    Prepared({SinglePhoto(16), constrain, ClientPhotoOut(2, 10, 4, Bytes(16, 0))});
    EXPECT_EQ(XieExportPhotoVector(flo, Tag(3)), nullptr);
    EXPECT_EQ(Code(), FloTechnique);
    EXPECT_EQ(ErrorTag(), 3);
    // Byte 24 of the error packet tells which group the refused technique belongs to.
    EXPECT_EQ(flo->errorPacket[24], XieEncodeGroup);
}

// Bool() yields false and true, and the lambda turns them into readable suffixes for the test
// names.
INSTANTIATE_TEST_SUITE_P(ByteOrders, PhotoSelection, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Swapped" : "Native"; });

}  // namespace
}  // namespace xietest
