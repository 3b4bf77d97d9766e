// ConvertToIndex on the wire in both byte orders: images into pixels of a colormap, the
// cells handed to the ColorList, and ColorAlloc once the colormap is full.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>

#include "tests/xie/wire/xie_connection.h"

namespace {

using namespace xiewire;
using ovx::test::CoreRequest;

// The requests and answers the tests below share; each fixture starts its own server.
class XieToIndexOnTheWire : public XieOnTheWire {
protected:
    // Valid only once a derived fixture's SetUp has made the connection.
    RawClient& Raw() { return xie->Raw(); }

    // The first visual of the class at the root depth, or null.
    const ovx::test::SetupVisual* VisualOf(std::uint8_t visualClass) const
    {
        if (answer.screens.empty())
            return nullptr;
        // Only the first screen and its root depth are searched. The pointer returned points into
        // the stored setup answer, so it holds only as long as that answer is left unchanged.
        for (const auto& depth : answer.screens[0].depths)
            if (depth.depth == answer.screens[0].rootDepth)
                for (const auto& visual : depth.visuals)
                    if (visual.visualClass == visualClass)
                        return &visual;
        return nullptr;
    }

    // Sends a core request with an optional tail of 32-bit values, such as the pixels of
    // FreeColors and QueryColors. Whatever comes back is returned unchecked, so each caller
    // decides whether an error is acceptable.
    std::vector<Bytes> Core(const std::string& name, const xie::Fields& fields,
                            const std::vector<std::uint32_t>& tail = {})
    {
        return xie->Run(CoreRequest(Raw(), name, fields, tail));
    }

    // Creates a stored photoflo from the elements and starts it, returning the answers to both
    // requests in order. With an empty result the photoflo is running and waits for its client
    // data. Because it is stored, it can be executed again under the same id once it has finished.
    std::vector<Bytes> CreateAndExecute(std::uint32_t id, const std::vector<Bytes>& elements)
    {
        Bytes all;
        for (const Bytes& e : elements)
            all.insert(all.end(), e.begin(), e.end());
        const auto count = static_cast<std::uint32_t>(elements.size());
        std::vector<Bytes> answers =
            xie->Run(xie->Request("CreatePhotoflo", {{"floId", id}, {"numElements", count}, {"notify", 0}}, all));
        const std::vector<Bytes> more = xie->Run(xie->Request("ExecutePhotoflo", {{"floId", id}, {"notify", 0}}));
        answers.insert(answers.end(), more.begin(), more.end());
        return answers;
    }

    // Sends all the data of one import in a single final piece. That can be enough for the
    // photoflo to run, so events such as ColorAlloc may already be among the answers, and callers
    // have to keep them.
    std::vector<Bytes> Put(std::uint32_t id, std::uint16_t tag, const Bytes& data)
    {
        return xie->Run(xie->Request(
            "PutClientData",
            {{"floId", id}, {"element", tag}, {"final", 1}, {"byteCount", static_cast<std::uint32_t>(data.size())}},
            data));
    }

    // Everything the export holds; the other answers (the events of the photoflo's end) are
    // kept in `stray`.
    Bytes Get(std::uint32_t id, std::uint16_t tag)
    {
        Bytes data;
        bool replied = false;
        for (const Bytes& a :
             xie->Run(xie->Request("GetClientData",
                                   {{"floId", id}, {"element", tag}, {"maxBytes", 1u << 20}, {"bandNumber", 0}}),
                      true)) {
            // The first reply is the data. Its length comes from the byte count at offset 8, not
            // from the size of the reply, because replies are padded to 4 bytes. One request is
            // enough, since the limit of 1 MiB is far above any image used here.
            if (a[0] == 1 && !replied) {
                data = Bytes(a.begin() + 32, a.begin() + 32 + Raw().Get32(a, 8));
                replied = true;
            } else {
                stray.push_back(a);
            }
        }
        EXPECT_TRUE(replied) << "no GetClientData reply";
        return data;
    }

    // Reads the cells the ColorList holds now. They are 32-bit values behind the 32-byte reply
    // header, so the reply's size gives their number with no padding to remove. A reply too short
    // for a header gives an empty list.
    std::vector<std::uint32_t> ColorListCells(std::uint32_t list)
    {
        const Bytes reply = xie->One(xie->Request("QueryColorList", {{"id", list}}));
        std::vector<std::uint32_t> cells;
        if (reply.size() < 32)
            return cells;
        for (std::size_t at = 32; at + 4 <= reply.size(); at += 4)
            cells.push_back(Raw().Get32(reply, at));
        return cells;
    }

    // Imports one band at a byte per pixel whatever the number of levels, so 16-level bands are
    // sent in the same layout as 256-level ones.
    Bytes ByteImport(std::uint32_t width, std::uint32_t height, std::uint32_t levels)
    {
        return xie::Element(Raw(), "ImportClientPhoto",
                            {{"class", 1},
                             {"width0", width},
                             {"height0", height},
                             {"levels0", levels},
                             {"technique", 2},
                             {"lengthParams", 2}},
                            Bytes{2, 2, 8, 0, 4, 0, 0, 0});
    }
    // The fill is the pixel written for a colour that finds no cell, and notify decides whether a
    // ColorAlloc event reports that. The fill is a 32-bit parameter and must be written in the
    // client's byte order, unlike the single-byte parameters of the import and export.
    Bytes ToIndex(std::uint16_t source, std::uint32_t colormap, std::uint32_t list, std::uint32_t fill,
                  std::uint8_t notify = 1)
    {
        return xie::Element(Raw(), "ConvertToIndex",
                            {{"src", source},
                             {"notify", notify},
                             {"colormap", colormap},
                             {"colorList", list},
                             {"technique", 2},
                             {"lengthParams", 1}},
                            xie::Words(Raw(), {fill}));
    }
    // Bytes of 8 bits a pixel, lines padded to 32 bits.
    Bytes ByteExport(std::uint16_t source)
    {
        return xie::Element(Raw(), "ExportClientPhoto",
                            {{"src", source}, {"notify", 1}, {"technique", 2}, {"lengthParams", 1}},
                            Bytes{2, 2, 8, 4});
    }

    // The setup answer has to be filled before VisualOf is called; while it is empty, no visual is
    // found.
    ovx::test::SetupAnswer answer;
    std::unique_ptr<XieConnection> xie;
    // Get adds to this list and ColorAllocs empties it, so events that arrive with the exported
    // data are still counted.
    std::vector<Bytes> stray;
};

// Lines of bytes padded to 32 bits, as the byte import and export lay them out.
Bytes PaddedLines(const std::vector<std::uint8_t>& pixels, std::uint32_t width)
{
    // Rounds the width up to a multiple of 4: 7 and 6 become 8, while 4 and 40 stay as they are.
    const std::uint32_t pitch = (width + 3) / 4 * 4;
    Bytes data;
    // The pixel count must be a whole number of lines, because each step copies a full width.
    for (std::size_t at = 0; at < pixels.size(); at += width) {
        data.insert(data.end(), pixels.begin() + static_cast<std::ptrdiff_t>(at),
                    pixels.begin() + static_cast<std::ptrdiff_t>(at + width));
        // Growing the buffer fills the padding with zeros.
        data.resize(data.size() + pitch - width);
    }
    return data;
}

// Undoes PaddedLines. Only lines that are present in full are taken, so a short export gives fewer
// pixels, and the callers' size checks fail instead of the copy reading past the end.
std::vector<std::uint8_t> Unpadded(const Bytes& data, std::uint32_t width, std::uint32_t height)
{
    const std::uint32_t pitch = (width + 3) / 4 * 4;
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t y = 0; y < height && (y + 1) * pitch <= data.size(); ++y)
        pixels.insert(pixels.end(), data.begin() + y * pitch, data.begin() + y * pitch + width);
    return pixels;
}

// The server on its 8-bit palette display, where a client's colormaps are PseudoColor.
class XieToIndexOnThePalette : public XieToIndexOnTheWire {
protected:
    void SetUp() override
    {
        StartServer({}, {{"XSERVER_DESKTOP", "640x480,pal8"}});
        // A first connection in the byte order under test serves to read the setup answer. The
        // connection the tests use is opened next, while this one is still there.
        std::unique_ptr<RawClient> probe = Connected(GetParam(), &answer);
        xie = Connect();
        ASSERT_FALSE(answer.screens.empty());
        // Class 3 is PseudoColor, whose colormap cells can be allocated one by one. Without such a
        // visual there is nothing to test, so the test is skipped rather than failed.
        const ovx::test::SetupVisual* visual = VisualOf(3);
        if (visual == nullptr)
            GTEST_SKIP() << "no PseudoColor visual";
        bitsPerRgb = visual->bitsPerRgb;
        // Offsets 0x40 and 0x41 keep the colormap and the ColorList clear of the photoflo ids,
        // which use offset 1.
        colormap = xie->IdBase() + 0x40;
        // An alloc of 0 creates the colormap with no cells allocated, so what the tests find free
        // is not reduced by this client.
        EXPECT_TRUE(
            Core("CreateColormap", {{"alloc", 0}, {"mid", colormap}, {"window", xie->Root()}, {"visual", visual->id}})
                .empty());
        list = xie->IdBase() + 0x41;
        EXPECT_TRUE(xie->Run(xie->Request("CreateColorList", {{"id", list}})).empty());
    }

    // The colours of the pixels, 16 bits a component.
    std::vector<std::array<std::uint16_t, 3>> Colours(const std::vector<std::uint32_t>& pixels)
    {
        // The colours come back in the order of the request and repeat where a pixel repeats, so
        // entry i belongs to pixel i. Each is 8 bytes, three 16-bit components and 2 bytes of
        // padding.
        std::vector<std::array<std::uint16_t, 3>> colours;
        const Bytes reply = xie->One(CoreRequest(Raw(), "QueryColors", {{"cmap", colormap}}, pixels));
        for (std::size_t at = 32; at + 8 <= reply.size(); at += 8)
            colours.push_back({Raw().Get16(reply, at), Raw().Get16(reply, at + 2), Raw().Get16(reply, at + 4)});
        return colours;
    }

    // A 16-bit component at the visual's precision, its significant bits repeated to 16.
    std::uint16_t Precise(std::uint32_t value) const
    {
        // Keeps the top bits and repeats them until at least 16 are filled. With 8 bits, 0x1111
        // keeps 0x11 and stays 0x1111. With 6 bits it keeps 4, and three copies make the 18-bit
        // value 16644.
        const std::uint32_t top = value >> (16 - bitsPerRgb);
        std::uint32_t widened = 0;
        for (int bits = 0; bits < 16; bits += bitsPerRgb)
            widened = widened << bitsPerRgb | top;
        // Drops the bits beyond 16 that the last copy added. With 6 bits that is 18 - 16 = 2, so
        // 16644 becomes 4161, or 0x1041; with 8 bits the shift is 0.
        return static_cast<std::uint16_t>(widened >> (bitsPerRgb * ((16 + bitsPerRgb - 1) / bitsPerRgb) - 16));
    }

    // The ColorAlloc events among the answers: their data.
    std::vector<std::uint32_t> ColorAllocs(const std::vector<Bytes>& answers)
    {
        std::vector<std::uint32_t> counts;
        // Events may have come with the requests or with the exported data, so both sources are
        // joined. The stray list is then cleared so that a later call does not count the same
        // event twice.
        std::vector<Bytes> all = answers;
        all.insert(all.end(), stray.begin(), stray.end());
        stray.clear();
        for (const Bytes& a : all) {
            // Replies and unrelated events are passed over. Errors are not: each one is recorded
            // as a failure, so a call that expects no ColorAlloc also checks that the photoflo ran
            // without an error.
            if (a[0] != 0 && a[0] != xie->EventBase())
                continue;
            if (a[0] == xie->EventBase()) {
                EXPECT_EQ(Raw().Get32(a, 20), colormap);
                EXPECT_EQ(Raw().Get16(a, 24), 2u) << "technique";
                // The event's data is expected to equal the number of cells the conversion
                // obtained before the colormap was full.
                counts.push_back(Raw().Get32(a, 28));
            } else {
                ADD_FAILURE() << "answer " << int{a[0]} << " code " << int{a[1]} << " flo code "
                              << int{a.size() > 11 ? a[11] : 0};
            }
        }
        return counts;
    }

    // Takes every free cell of the colormap for the client's own use, one at a time; the
    // pixels.
    std::vector<std::uint32_t> TakeFreeCells()
    {
        std::vector<std::uint32_t> pixels;
        // An 8-bit colormap has at most 256 cells, which bounds the loop. Cells are asked for
        // singly because a request for more than are free fails as a whole and would take none.
        // The first answer that is not a reply means the colormap is full.
        for (int i = 0; i < 256; ++i) {
            const std::vector<Bytes> answers =
                Core("AllocColorCells", {{"contiguous", 0}, {"cmap", colormap}, {"colors", 1}, {"planes", 0}});
            if (answers.size() != 1 || answers[0][0] != 1)
                break;
            pixels.push_back(Raw().Get32(answers[0], 32));
        }
        return pixels;
    }
    // Leaves `free` cells free (all when it is 0), the rest taken; the number the colormap had
    // free.
    std::size_t LeaveFree(std::size_t free)
    {
        // Everything is taken first, since that is how the number of free cells is found, and then
        // the last ones taken are given back. The rest stay with this client as private cells,
        // which the conversion cannot share.
        std::vector<std::uint32_t> taken = TakeFreeCells();
        EXPECT_GE(taken.size(), free);
        // Zero stands for all of them. Otherwise the number is capped at what was taken, so the
        // iterator arithmetic below stays inside the list even after the check above has failed.
        free = free == 0 ? taken.size() : std::min(free, taken.size());
        EXPECT_TRUE(Core("FreeColors", {{"cmap", colormap}, {"plane_mask", 0}},
                         std::vector<std::uint32_t>(taken.end() - static_cast<std::ptrdiff_t>(free), taken.end()))
                        .empty());
        return taken.size();
    }

    // SetUp replaces this with the visual's own precision, on which the colours expected by
    // Precise depend.
    int bitsPerRgb = 8;
    std::uint32_t colormap = 0;
    std::uint32_t list = 0;
};

TEST_P(XieToIndexOnThePalette, GreysAllocateOnceIntoTheColorList)
{
    constexpr std::uint32_t width = 7, height = 3;
    // The 21 pixels hold five distinct greys, 0, 17, 128, 200 and 255, each met several times. The
    // width of 7 also gives every line a byte of padding.
    const std::vector<std::uint8_t> greys = {0, 255, 17,  17,  0,  128, 255, 128, 128, 17, 0,
                                             0, 0,   255, 200, 17, 200, 200, 0,   255, 17};
    const std::uint32_t flo = xie->IdBase() + 1;
    // The second round executes the same stored photoflo with the same ColorList. The list must
    // still hold five cells afterwards, so a repeated run may not pile new cells on top of the old
    // ones.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(testing::Message() << "execution " << run);
        std::vector<Bytes> answers = run == 0
                                         ? CreateAndExecute(flo, {ByteImport(width, height, 256),
                                                                  ToIndex(1, colormap, list, 0xEE), ByteExport(2)})
                                         : xie->Run(xie->Request("ExecutePhotoflo", {{"floId", flo}, {"notify", 0}}));
        const std::vector<Bytes> put = Put(flo, 1, PaddedLines(greys, width));
        answers.insert(answers.end(), put.begin(), put.end());
        EXPECT_TRUE(ColorAllocs(answers).empty()) << "the colormap had room";
        const std::vector<std::uint8_t> indexes = Unpadded(Get(flo, 3), width, height);
        ASSERT_EQ(indexes.size(), greys.size());

        // Five distinct greys: five cells, each pixel standing for its grey only.
        std::vector<std::uint32_t> cells = ColorListCells(list);
        // binary_search below needs the cells in order.
        std::sort(cells.begin(), cells.end());
        EXPECT_EQ(cells.size(), 5u);
        EXPECT_EQ(std::set<std::uint32_t>(cells.begin(), cells.end()).size(), cells.size());
        std::vector<std::uint32_t> pixels(indexes.begin(), indexes.end());
        const auto colours = Colours(pixels);
        ASSERT_EQ(colours.size(), greys.size());
        for (std::size_t i = 0; i < greys.size(); ++i) {
            EXPECT_TRUE(std::binary_search(cells.begin(), cells.end(), pixels[i])) << "pixel " << i;
            // Multiplying by 257 spreads a byte over 16 bits, so 17 becomes 0x1111 and 255 becomes
            // 0xFFFF. The visual's precision is applied after that.
            const std::uint16_t expected = Precise(greys[i] * 257u);
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(colours[i][c], expected) << "pixel " << i << " component " << c;
            // Compares every pair in both directions: equal greys must share a pixel, and
            // different greys must not.
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_EQ(pixels[i] == pixels[j], greys[i] == greys[j]) << i << " and " << j;
        }
    }
}

TEST_P(XieToIndexOnThePalette, AFullColormapGivesTheFillAndOneColorAlloc)
{
    // Two free cells for five distinct greys, so the colormap fills up partway through the image.
    LeaveFree(2);
    constexpr std::uint32_t width = 6, height = 2;
    // 10 and 20 come first and take the two cells. 30, 40 and 50 then fail at six pixels, and both
    // return after the first failure, so the cells they hold must still be found once the colormap
    // is full.
    const std::vector<std::uint8_t> greys = {10, 20, 10, 30, 40, 20, 30, 10, 40, 40, 20, 50};
    const std::uint32_t flo = xie->IdBase() + 1;
    std::vector<Bytes> answers =
        CreateAndExecute(flo, {ByteImport(width, height, 256), ToIndex(1, colormap, list, 0xEE), ByteExport(2)});
    const std::vector<Bytes> put = Put(flo, 1, PaddedLines(greys, width));
    answers.insert(answers.end(), put.begin(), put.end());
    const std::vector<std::uint8_t> indexes = Unpadded(Get(flo, 3), width, height);
    ASSERT_EQ(indexes.size(), greys.size());
    // Six pixels fail but only one event may come, and it carries the two cells obtained. The
    // check stands after Get so that events delivered with the data are included.
    EXPECT_EQ(ColorAllocs(answers), std::vector<std::uint32_t>{2});
    // The first two greys found room; every later one is the fill value.
    for (std::size_t i = 0; i < greys.size(); ++i) {
        // The fill 0xEE must differ from the two pixels left free, or a grey that did find a cell
        // could not be told from one that did not.
        if (greys[i] == 10 || greys[i] == 20)
            EXPECT_NE(indexes[i], 0xEE) << "pixel " << i;
        else
            EXPECT_EQ(indexes[i], 0xEE) << "pixel " << i;
    }
    EXPECT_EQ(ColorListCells(list).size(), 2u);
}

TEST_P(XieToIndexOnThePalette, NoColorAllocWithoutNotify)
{
    // One free cell for four greys makes the conversion run out, which is the condition for an
    // event; only the notify of 0 in ToIndex holds it back.
    LeaveFree(1);
    const std::uint32_t flo = xie->IdBase() + 1;
    std::vector<Bytes> answers =
        CreateAndExecute(flo, {ByteImport(4, 1, 256), ToIndex(1, colormap, list, 0, 0), ByteExport(2)});
    const std::vector<Bytes> put = Put(flo, 1, PaddedLines({1, 2, 3, 4}, 4));
    answers.insert(answers.end(), put.begin(), put.end());
    // Reading the export first collects the late answers in the stray list, so the check for no
    // events covers them too.
    EXPECT_EQ(Unpadded(Get(flo, 3), 4, 1).size(), 4u);
    EXPECT_TRUE(ColorAllocs(answers).empty());
    EXPECT_EQ(ColorListCells(list).size(), 1u);
}

// Three bands of 256 levels need 24 bits: the hash table, with more colours than cells.
TEST_P(XieToIndexOnThePalette, ManyColoursGoThroughTheHashTable)
{
    // Takes every cell and gives all of them back, which leaves the colormap as it was but tells
    // how many cells the conversion can get.
    const std::size_t cellsFree = LeaveFree(0);
    // The image has 300 distinct colours, so it can only overflow the colormap if fewer cells than
    // that are free.
    ASSERT_LT(cellsFree, 300u);
    constexpr std::uint32_t width = 40, height = 10;
    std::vector<std::uint8_t> bands[3];
    for (std::uint32_t i = 0; i < width * height; ++i) {
        // 300 distinct colours, the first 100 met twice before any new one of the rest.
        const std::uint32_t colour = i < 100 ? i % 50 : i - 100 + 50 > 299 ? i % 300 : i - 50;
        // The first and third bands repeat every 256 colours; the second keeps them apart. Colour
        // 0 is (0, 0, 90) and colour 256 is (0, 85, 90).
        bands[0].push_back(static_cast<std::uint8_t>(colour * 7));
        bands[1].push_back(static_cast<std::uint8_t>(colour / 3));
        bands[2].push_back(static_cast<std::uint8_t>(colour % 256 ^ 0x5A));
    }
    std::set<std::array<std::uint8_t, 3>> distinct;
    for (std::uint32_t i = 0; i < width * height; ++i)
        distinct.insert({bands[0][i], bands[1][i], bands[2][i]});
    // More than 256 colours cannot each have their own 8-bit pixel, so some are certain to get the
    // fill.
    ASSERT_GT(distinct.size(), 256u);
    const std::uint32_t flo = xie->IdBase() + 1;
    // Elements 1 to 3 are the bands, 4 combines them, 5 converts and 6 exports. That is why the
    // conversion reads source 4 and the data is fetched from tag 6.
    std::vector<Bytes> answers =
        CreateAndExecute(flo, {ByteImport(width, height, 256), ByteImport(width, height, 256),
                               ByteImport(width, height, 256),
                               xie::Element(Raw(), "BandCombine", {{"src1", 1}, {"src2", 2}, {"src3", 3}}),
                               ToIndex(4, colormap, list, 0), ByteExport(5)});
    for (std::uint16_t band = 0; band < 3; ++band) {
        const std::vector<Bytes> put = Put(flo, static_cast<std::uint16_t>(band + 1), PaddedLines(bands[band], width));
        answers.insert(answers.end(), put.begin(), put.end());
    }
    const std::vector<std::uint8_t> indexes = Unpadded(Get(flo, 6), width, height);
    ASSERT_EQ(indexes.size(), width * height);
    // One event for the whole image, carrying every cell that was free, although many colours
    // failed after the last cell was gone.
    EXPECT_EQ(ColorAllocs(answers), std::vector<std::uint32_t>{static_cast<std::uint32_t>(cellsFree)});
    std::vector<std::uint32_t> cells = ColorListCells(list);
    EXPECT_EQ(cells.size(), cellsFree);
    EXPECT_EQ(std::set<std::uint32_t>(cells.begin(), cells.end()).size(), cellsFree) << "each colour allocated once";
    // The colours that found a cell read back at the visual's precision; the colour of a
    // pixel is always the same pixel.
    std::vector<std::uint32_t> pixels(indexes.begin(), indexes.end());
    const auto colours = Colours(pixels);
    ASSERT_EQ(colours.size(), pixels.size());
    std::map<std::array<std::uint8_t, 3>, std::uint32_t> seen;
    for (std::uint32_t i = 0; i < width * height; ++i) {
        const std::array<std::uint8_t, 3> colour = {bands[0][i], bands[1][i], bands[2][i]};
        // The first pixel of a colour is remembered and each later one must match it. This also
        // holds for colours that found no cell, as they all become the fill.
        const auto [at, inserted] = seen.emplace(colour, pixels[i]);
        EXPECT_EQ(at->second, pixels[i]) << "pixel " << i;
        // Only the first 100 pixels are compared by colour. They use 50 colours and come before
        // any others, so they get their cells while there is room; a later pixel may be the fill,
        // whose colour says nothing about its source.
        if (i < 100) {
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(colours[i][c], Precise(colour[c] * 257u)) << "pixel " << i << " component " << c;
        }
    }
}

// A band of 16 levels each: twelve bits, the direct cache.
TEST_P(XieToIndexOnThePalette, SmallColourSpacesUseTheDirectCache)
{
    constexpr std::uint32_t width = 9, height = 1;
    // Read by column, the nine pixels hold six distinct colours. (7, 7, 7) and (7, 7, 8) differ by
    // one level in one band, and (15, 15, 15) and (15, 0, 15) only in the middle one, so a lookup
    // that loses bits of a band would merge them and leave fewer than six cells.
    const std::vector<std::uint8_t> bands[3] = {{0, 15, 3, 3, 0, 15, 7, 7, 0},
                                                {0, 15, 9, 9, 0, 0, 7, 7, 0},
                                                {0, 15, 1, 1, 0, 15, 7, 8, 0}};
    const std::uint32_t flo = xie->IdBase() + 1;
    std::vector<Bytes> answers =
        CreateAndExecute(flo,
                         {ByteImport(width, height, 16), ByteImport(width, height, 16), ByteImport(width, height, 16),
                          xie::Element(Raw(), "BandCombine", {{"src1", 1}, {"src2", 2}, {"src3", 3}}),
                          ToIndex(4, colormap, list, 0), ByteExport(5)});
    for (std::uint16_t band = 0; band < 3; ++band) {
        const std::vector<Bytes> put = Put(flo, static_cast<std::uint16_t>(band + 1), PaddedLines(bands[band], width));
        answers.insert(answers.end(), put.begin(), put.end());
    }
    const std::vector<std::uint8_t> indexes = Unpadded(Get(flo, 6), width, height);
    ASSERT_EQ(indexes.size(), width);
    EXPECT_TRUE(ColorAllocs(answers).empty());
    EXPECT_EQ(ColorListCells(list).size(), 6u);
    std::vector<std::uint32_t> pixels(indexes.begin(), indexes.end());
    const auto colours = Colours(pixels);
    ASSERT_EQ(colours.size(), width);
    // A band of 16 levels is spread over 16 bits by 4369, or 0x1111: level 3 becomes 0x3333 and
    // level 15 becomes 0xFFFF.
    for (std::uint32_t x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(colours[x][c], Precise(bands[c][x] * 4369u)) << "pixel " << x << " component " << c;
}

TEST_P(XieToIndexOnThePalette, AColormapFreedWhileWaitingEndsTheFlo)
{
    const std::uint32_t flo = xie->IdBase() + 1;
    // Silence here means the photoflo was accepted with a valid colormap and now waits for pixels,
    // so the error below can only come from what happens afterwards.
    EXPECT_TRUE(CreateAndExecute(flo, {ByteImport(4, 2, 256), ToIndex(1, colormap, list, 0), ByteExport(2)}).empty());
    // The first line, then the colormap goes, then the last line.
    const Bytes first = {1, 2, 3, 4};
    // Sends one line of the two, not marked final, so the photoflo is still active when the
    // colormap goes. At a width of 4 a line needs no padding.
    EXPECT_TRUE(xie->Run(xie->Request("PutClientData",
                                      {{"floId", flo}, {"element", 1}, {"final", 0}, {"byteCount", 4}}, first))
                    .empty());
    EXPECT_TRUE(Core("FreeColormap", {{"cmap", colormap}}).empty());
    std::vector<Bytes> answers = xie->Run(
        xie->Request("PutClientData", {{"floId", flo}, {"element", 1}, {"final", 1}, {"byteCount", 4}}, first), true);
    // The run may go on from the work queue: its error can come behind the next request.
    for (const Bytes& a : xie->Run(xie->Request("QueryPhotoflo", {{"floId", flo}}), true))
        if (a[0] != 1)
            answers.push_back(a);
    // The photoflo must end with exactly one error, and the first answer has to exist before its
    // bytes are read.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0][1], xie->ErrorBase() + 6);
    EXPECT_EQ(answers[0][11], 3) << "FloColormap";
    // The error must also name the colormap that was freed, in the 32-bit field at offset 20.
    EXPECT_EQ(Raw().Get32(answers[0], 20), colormap);
}

// Only the palette suite is instantiated. The base fixture has no tests of its own and just lends
// its helpers.
INSTANTIATE_TEST_SUITE_P(ByteOrders, XieToIndexOnThePalette, ::testing::Values('l', 'B'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             return std::string(info.param == 'l' ? "LsbFirst" : "MsbFirst");
                         });

}  // namespace
