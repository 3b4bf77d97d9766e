// The colour elements on the wire in both byte orders: RGB through YCbCr and back, and
// colormap pixels of the default TrueColor colormap turned into their components.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "tests/xie/codecs/support/uncompressed_model.h"
#include "tests/xie/wire/xie_connection.h"

namespace {

using namespace xiewire;
using uncompressedtest::Stream;
using uncompressedtest::Values;

// Drives photoflos on a test server over a real connection and checks the colour values that come
// back. A test lists its elements for Execute, which stores and starts the photoflo, then feeds
// the imports with Put and reads the exports with Get, in that order. Elements refer to each other
// by tag, which is the position in the list counted from 1, so inserting an element shifts the
// later numbers. Every test runs once for each byte order.
class XieColorOnTheWire : public XieOnTheWire {
protected:
    void SetUp() override
    {
        // The base starts the server, so it has to come before Connect.
        XieOnTheWire::SetUp();
        xie = Connect();
    }

    RawClient& Raw() { return xie->Raw(); }

    // A stored photoflo of these elements, created and executed; any answer is a failure.
    bool Execute(std::uint32_t id, const std::vector<Bytes>& elements)
    {
        // The elements travel as one run of bytes behind the create request, with numElements
        // telling how many there are.
        Bytes all;
        for (const Bytes& e : elements)
            all.insert(all.end(), e.begin(), e.end());
        const auto count = static_cast<std::uint32_t>(elements.size());
        // One field list serves both requests; only the create carries the element bytes.
        for (const char* request : {"CreatePhotoflo", "ExecutePhotoflo"}) {
            const std::vector<Bytes> answers =
                xie->Run(xie->Request(request, {{"floId", id}, {"numElements", count}, {"notify", 0}},
                                      std::string(request) == "CreatePhotoflo" ? all : Bytes{}));
            for (const Bytes& a : answers)
                ADD_FAILURE() << request << ": error " << int{a[1]} << " flo code " << int{a[11]} << " tag "
                              << Raw().Get16(a, 16) << " type " << Raw().Get16(a, 18);
            // A photoflo that could not be created is not executed, so the first failure is the
            // one reported.
            if (!answers.empty())
                return false;
        }
        return true;
    }

    void Put(std::uint32_t id, std::uint16_t tag, const Bytes& data)
    {
        // The band goes in a single request, so final is set at once and byteCount is the whole
        // size.
        const std::vector<Bytes> answers = xie->Run(xie->Request(
            "PutClientData",
            {{"floId", id}, {"element", tag}, {"final", 1}, {"byteCount", static_cast<std::uint32_t>(data.size())}},
            data));
        // Only a first byte of 0 marks an error. Events may arrive here too, since ByteExport asks
        // for notification, and they pass.
        for (const Bytes& a : answers)
            EXPECT_NE(a[0], 0) << "error " << int{a[1]} << " code " << int{a.size() > 11 ? a[11] : 0};
    }

    // Everything the export holds, read in one reply.
    Bytes Get(std::uint32_t id, std::uint16_t tag)
    {
        // Answers that are not replies, such as events, are skipped. The data follows the 32-byte
        // header, and its length in bytes stands at offset 8, in the connection's byte order.
        for (const Bytes& a :
             xie->Run(xie->Request("GetClientData",
                                   {{"floId", id}, {"element", tag}, {"maxBytes", 1u << 20}, {"bandNumber", 0}}))) {
            if (a[0] == 1)
                return Bytes(a.begin() + 32, a.begin() + 32 + Raw().Get32(a, 8));
        }
        ADD_FAILURE() << "no GetClientData reply";
        return {};
    }

    // A band of bytes (8 bits a pixel, lines padded to 32 bits) in and out.
    Bytes ByteImport(std::uint32_t width, std::uint32_t height, std::uint32_t levels, std::uint8_t stride = 8)
    {
        // The two parameter words are given as single bytes, so they are the same in both byte
        // orders. The third is the bits per pixel, the fifth the line padding in bytes.
        return xie::Element(Raw(), "ImportClientPhoto",
                            {{"class", 1},
                             {"width0", width},
                             {"height0", height},
                             {"levels0", levels},
                             {"technique", 2},
                             {"lengthParams", 2}},
                            Bytes{2, 2, stride, 0, 4, 0, 0, 0});
    }
    Bytes ByteExport(std::uint16_t source, std::uint8_t stride = 8)
    {
        return xie::Element(Raw(), "ExportClientPhoto",
                            {{"src", source}, {"notify", 1}, {"technique", 2}, {"lengthParams", 1}},
                            Bytes{2, 2, stride, 4});
    }
    // YCbCr of 256 levels, luma 0.299, 0.587, 0.114 and bias (0, 128, 128).
    Bytes YCbCr(const char* element, std::uint16_t source)
    {
        // Both elements begin with the same nine words; only the way back to RGB has a tenth, for
        // the gamut.
        const bool toRgb = std::string(element) == "ConvertToRGB";
        std::vector<std::uint32_t> words = {256,
                                            256,
                                            256,
                                            xie::FloatBits(0.299f),
                                            xie::FloatBits(0.587f),
                                            xie::FloatBits(0.114f),
                                            xie::FloatBits(0.0f),
                                            xie::FloatBits(128.0f),
                                            xie::FloatBits(128.0f)};
        if (toRgb)
            words.push_back(0);
        Bytes parameters = xie::Words(Raw(), words);
        // The gamut is a 16-bit field at byte 9 * 4 = 36, so it is written over the zero word.
        // Pushing 1 as a whole word would put it in the wrong half on a most significant byte
        // first connection.
        if (toRgb)
            Raw().Put16(parameters, 36, 1);  // gamut NONE
        return xie::Element(Raw(), element,
                            {{"src", source},
                             {"technique", 6},
                             {"lengthParams", static_cast<std::uint32_t>(words.size())}},
                            parameters);
    }

    // The member has the same name as the namespace alias. Before "::" only namespaces and types
    // are looked up, so xie::Element still finds the alias.
    std::unique_ptr<XieConnection> xie;
};

// Lines of bytes padded to 32 bits, as the byte import and export above lay them out.
Bytes PaddedLines(const std::vector<std::uint8_t>& pixels, std::uint32_t width)
{
    // Rounds up to a multiple of four: a width of 7 gives (7 + 3) / 4 * 4 = 8, and a width of 8
    // stays 8.
    const std::uint32_t pitch = (width + 3) / 4 * 4;
    Bytes data;
    // The pixels must be whole lines, as each step copies a full width.
    for (std::size_t at = 0; at < pixels.size(); at += width) {
        data.insert(data.end(), pixels.begin() + static_cast<std::ptrdiff_t>(at),
                    pixels.begin() + static_cast<std::ptrdiff_t>(at + width));
        // The added bytes are zero, one a line for a width of 7.
        data.resize(data.size() + pitch - width);
    }
    return data;
}

TEST_P(XieColorOnTheWire, RgbThroughYCbCrAndBackComesWithinOneLevel)
{
    // A width that is no multiple of four, so the line padding is exercised as well.
    constexpr std::uint32_t width = 7, height = 3;
    // The fixed seed gives the same samples on every run.
    std::mt19937 random(58);
    std::vector<std::uint8_t> bands[3];
    for (auto& band : bands)
        for (std::uint32_t i = 0; i < width * height; ++i)
            band.push_back(static_cast<std::uint8_t>(random()));
    // Three byte imports combined, converted there and back, and each band exported.
    const std::uint32_t flo = xie->IdBase() + 1;
    // The tags are 1 to 3 for the imports, 4 for the combined image, 5 for YCbCr, 6 for RGB again,
    // 7 to 9 for the selected bands and 10 to 12 for the exports.
    ASSERT_TRUE(
        Execute(flo, {ByteImport(width, height, 256), ByteImport(width, height, 256), ByteImport(width, height, 256),
                      xie::Element(Raw(), "BandCombine", {{"src1", 1}, {"src2", 2}, {"src3", 3}}),
                      YCbCr("ConvertFromRGB", 4), YCbCr("ConvertToRGB", 5),
                      xie::Element(Raw(), "BandSelect", {{"src", 6}, {"bandNumber", 0}}),
                      xie::Element(Raw(), "BandSelect", {{"src", 6}, {"bandNumber", 1}}),
                      xie::Element(Raw(), "BandSelect", {{"src", 6}, {"bandNumber", 2}}), ByteExport(7), ByteExport(8),
                      ByteExport(9)}));
    for (std::uint16_t band = 0; band < 3; ++band)
        Put(flo, static_cast<std::uint16_t>(band + 1), PaddedLines(bands[band], width));
    for (std::uint16_t band = 0; band < 3; ++band) {
        const Bytes got = Get(flo, static_cast<std::uint16_t>(10 + band));
        // Padded like the export, so sizes match at 3 * 8 = 24 bytes and the pad bytes are
        // compared too.
        const Bytes sent = PaddedLines(bands[band], width);
        ASSERT_EQ(got.size(), sent.size()) << "band " << band;
        // Rounding YCbCr to whole levels costs up to half a level in each band. For blue that is
        // at most 0.5 + 1.772 * 0.5 = 1.386, which still rounds to a change of one.
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_LE(std::abs(int{got[i]} - int{sent[i]}), 1) << "band " << band << " byte " << i;
    }
}

TEST_P(XieColorOnTheWire, TrueColorPixelsBecomeTheirComponents)
{
    // Connect does not keep the colormap from the setup answer, so a second client is opened to
    // read it.
    ovx::test::SetupAnswer answer;
    std::unique_ptr<RawClient> probe = Connected(GetParam(), &answer);
    ASSERT_FALSE(answer.screens.empty());
    const std::uint32_t colormap = answer.screens[0].defaultColormap;
    // 24-bit pixels of the default TrueColor colormap, 32 bits each, lines padded to 32 bits.
    constexpr std::uint32_t width = 5;
    // Black, white and three pixels whose components differ, so that swapped bands would show.
    const std::vector<std::uint32_t> pixels = {0x000000, 0xffffff, 0x123456, 0xff0080, 0x01fe7f};
    // This layout has to agree with the import element below: 32 bits a pixel and lines padded to
    // 4 bytes.
    Stream in;
    in.depths[0] = 24;
    in.stride = 32;
    in.scanlinePad = 4;
    in.width = width;
    const Bytes data = uncompressedtest::Encode(in, Values{pixels});
    std::uint32_t flo = xie->IdBase() + 1;
    for (std::uint8_t band = 0; band < 3; ++band) {
        SCOPED_TRACE(testing::Message() << "band " << int{band});
        // The import is tag 1, the conversion 2, the selected band 3 and the export 4. The levels,
        // 1 << 24, cover every 24-bit pixel.
        ASSERT_TRUE(
            Execute(flo, {xie::Element(Raw(), "ImportClientPhoto",
                                       {{"class", 1},
                                        {"width0", width},
                                        {"height0", 1},
                                        {"levels0", 1u << 24},
                                        {"technique", 2},
                                        {"lengthParams", 2}},
                                       Bytes{2, 2, 32, 0, 4, 0, 0, 0}),
                          xie::Element(Raw(), "ConvertFromIndex",
                                       {{"src", 1}, {"class", 2}, {"precision", 8}, {"colormap", colormap}}),
                          xie::Element(Raw(), "BandSelect", {{"src", 2}, {"bandNumber", band}}), ByteExport(3)}));
        Put(flo, 1, data);
        const Bytes got = Get(flo, 4);
        // Five pixels of one byte, padded to 8; the three pad bytes are not compared.
        ASSERT_EQ(got.size(), 8u);
        // Band 0 is the top component: 0x123456 shifted by 16, 8 and 0 gives 0x12, 0x34 and 0x56.
        for (std::uint32_t x = 0; x < width; ++x)
            EXPECT_EQ(got[x], (pixels[x] >> (16 - 8 * band)) & 0xff) << "pixel " << x;
        // The stored photoflo is not destroyed, so the next band needs an id of its own.
        ++flo;
    }
}

// The parameters are the byte order marks of the X connection setup, passed on to Connected.
INSTANTIATE_TEST_SUITE_P(ByteOrders, XieColorOnTheWire, ::testing::Values('l', 'B'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             return std::string(info.param == 'l' ? "LsbFirst" : "MsbFirst");
                         });

}  // namespace
