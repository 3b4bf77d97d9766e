// The JPEG glue inside one element: against scripted strip functions (bytes copied out over
// output strips of any size, a suspended row resumed, rows out of order, refusals, frames of
// another size), and with the real compressor and decompressor, whose streams and rows through
// the glue are those the coders give on their own.

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "tests/xie/codecs/support/glue_element.h"
#include "tests/xie/codecs/support/jpeg_decode_harness.h"
#include "tests/xie/codecs/support/jpeg_encode_harness.h"
#include "xie/codecs/coder_interface.h"
#include "xie/engine/techniques.h"
#include "xie/engine/xie_extension.h"

namespace {

using gluetest::Bytes;

constexpr std::uint16_t ExportClientPhoto = 31;
constexpr std::uint16_t ImportClientPhoto = 23;

// What a scripted compressor does: header bytes first, then per call it takes at most
// `rowsPerCall` rows and writes `bytesPerRow` bytes for each (never more than its buffer
// holds), and the trailer at the finish.
// Its bytes count up from 0, so the stream shows any byte lost, doubled or reordered.
struct EncodeScript {
    // Written by the first call, which takes no row.
    int header = 10;
    int bytesPerRow = 3000;
    int rowsPerCall = 1;
    int trailer = 2;
    // Rows count from 0, so -1 matches none and switches this off, as it does for skipRowAt.
    int suspendAtRow = -1;  // the row whose bytes come out in two calls
    int skipRowAt = -1;  // claims a row more than it took at this row
    bool fail = false;
    // Seen: the first sample of every row taken, and the bytes written.
    std::vector<int> rowsSeen;
    // Runs on over the whole stream; its low eight bits are the next byte's value.
    int written = 0;
    // Set while half a row's bytes are still owed; the next call pays them and takes no row.
    bool suspended = false;
};
// The strip function gets nothing but the io, so its script has to be global. A test assigns a new
// one first, which also clears what the last test saw.
EncodeScript encodeScript;

// Writes from the start of the buffer, so what an earlier call left there must have been sent by
// then. The count goes both into pending and into the compressor's outputLength.
int Emit(JpegEncodeIo* io, int count)
{
    for (int index = 0; index < count; ++index)
        io->outputBuffer[index] = static_cast<std::uint8_t>(encodeScript.written++);
    io->pending = count;
    io->compressor->outputLength = count;
    return count;
}

// Answers the rows taken, or -1 for a failure. The first call gives the header and moves the
// status on to JpegIoNextRow; later calls take rows. Nothing here sets JpegIoFinish, so the glue
// has to do so after the last row to get the trailer, after which the status is JpegIoDone.
int ScriptedEncodeStrip(JpegEncodeIo* io)
{
    EncodeScript& script = encodeScript;
    // A call that writes nothing must not leave the previous call's count behind, or those bytes
    // would go out twice.
    io->pending = 0;
    if (script.fail)
        return -1;
    switch (io->status) {
    case JpegIoStart:
        io->status = JpegIoNextRow;
        Emit(io, script.header);
        return 0;
    case JpegIoFinish:
        io->status = JpegIoDone;
        Emit(io, script.trailer);
        return 0;
    default:
        break;
    }
    if (script.suspended) {
        // The rest of the suspended row, before any row given now is taken.
        script.suspended = false;
        // Subtracting the half already sent keeps odd sizes whole: 5001 bytes come as 2500 and
        // then 2501.
        Emit(io, script.bytesPerRow - script.bytesPerRow / 2);
        return 0;
    }
    int taken = 0;
    int bytes = 0;
    // Stops when the rows given run out or the script's limit is reached, so the glue has to cope
    // with rows left over for another call.
    while (io->rowsAvailable > 0 && taken < script.rowsPerCall) {
        const int row = io->nextRow;
        // Index taken counts from the first row of this call, not from the top of the image. With
        // RowNumber as the samples, the value kept is the row's number.
        script.rowsSeen.push_back(io->rows[0][taken][0]);
        ++taken;
        ++io->nextRow;
        --io->rowsAvailable;
        // nextRow moves by two while rowsAvailable and the result count one row: after row 3 it
        // says 5 and not 4.
        if (row == script.skipRowAt)
            ++io->nextRow;
        // The row counts as taken, but only half its bytes are written, and the rows behind it
        // wait. With 5000 bytes a row and rows 6 and 7 taken together, this call writes 7500 bytes
        // and the next one 2500.
        if (row == script.suspendAtRow) {
            script.suspended = true;
            bytes += script.bytesPerRow / 2;
            break;
        }
        bytes += script.bytesPerRow;
    }
    if (bytes > 0)
        Emit(io, bytes);
    return taken;
}

// A test calls SetUpEncoder, may then put ScriptedEncodeStrip in place of the real strip function,
// and alternates FeedRows and Run. The replacement must come after the set-up, which makes the
// element and its state, and before the first Run.
class JpegEncodeGlue : public gluetest::GlueElement {
protected:
    XieJpegEncodeState* State() const { return static_cast<XieJpegEncodeState*>(Runtime()->privateArea); }

    bool SetUpEncoder(int width, int height, int bands, const Bytes& parameters, bool interleaved)
    {
        std::vector<XieBandFormat> inputs;
        std::vector<XieBandFormat> outputs;
        for (int band = 0; band < bands; ++band) {
            inputs.push_back(gluetest::ByteFormat(static_cast<std::uint32_t>(width),
                                                  static_cast<std::uint32_t>(height),
                                                  static_cast<std::uint8_t>(band)));
            // Interleaved bands share the single output stream of band 0; otherwise there is one
            // output for each input.
            if (!interleaved || band == 0)
                outputs.push_back(gluetest::StreamFormat(static_cast<std::uint32_t>(width),
                                                         static_cast<std::uint32_t>(height),
                                                         static_cast<std::uint8_t>(band)));
        }
        Make(ExportClientPhoto, XieElementExport | XieElementExportToClient, inputs, outputs,
             sizeof(XieJpegEncodeState));
        release = [](void* state) { XieReleaseJpegEncoders(static_cast<XieJpegEncodeState*>(state)); };
        return XieSetUpJpegEncoder(flo, element, parameters.data(), nullptr);
    }

    // Band b's rows from `first`, `count` of them, sample (x, y) of band b being `at(b, x, y)`.
    template <typename At>
    void FeedRows(int band, int width, int first, int count, bool final, At at)
    {
        // Rows are laid out at the element's pitch with zeros behind the samples, and y is given
        // to `at` as the row within the image, not within this strip.
        const std::uint32_t pitch = Input(band)->pitch;
        Bytes lines(std::size_t(count) * pitch, 0);
        for (int y = 0; y < count; ++y)
            for (int x = 0; x < width; ++x)
                lines[std::size_t(y) * pitch + std::size_t(x)] = at(band, x, first + y);
        Feed(band, lines.data(), static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(count), lines.size(),
             final);
    }

    // The stream number picks the compressor's io. Bands 1 and 2 are handed over only when
    // interleaved; a null there leaves the encoder with the one input band.
    bool Run(int stream, int inputBand, int outputBand, bool interleaved)
    {
        return XieRunJpegEncoder(flo, element, Runtime(), State(), &State()->bands[stream].io, Input(inputBand),
                                 Output(outputBand), interleaved ? Input(1) : nullptr,
                                 interleaved ? Input(2) : nullptr);
    }
};

// Wraps after 255 just as the bytes of Emit do, so it is the stream a script should give when
// nothing is lost or moved.
Bytes Counting(int count)
{
    Bytes bytes(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index)
        bytes[static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(index);
    return bytes;
}

auto RowNumber = [](int, int, int y) { return static_cast<std::uint8_t>(y); };

TEST_F(JpegEncodeGlue, PendingBytesGoOutOverOutputStripsOfAnySize)
{
    for (const int firstChunk : {1, 7, 4096, 8192}) {
        SCOPED_TRACE(firstChunk);
        encodeScript = EncodeScript{};
        ASSERT_TRUE(SetUpEncoder(16, 20, 1, {1, 1, 1, 1, 1, 1, 1, 1}, false));
        State()->strip = ScriptedEncodeStrip;
        // Sets the size of the first strip only; those after it are expected to hold 8192 bytes.
        // The stream has 60012, so a first strip of 1 leaves 60011: seven full strips and a final
        // one of 2667.
        State()->bands[0].io.outputChunk = firstChunk;
        // Gives rows 0 to 5, 6 to 11, 12 to 17 and the last two, 18 and 19, which are marked
        // final.
        for (int first = 0; first < 20; first += 6) {
            FeedRows(0, 16, first, std::min(6, 20 - first), first + 6 >= 20, RowNumber);
            ASSERT_TRUE(Run(0, 0, 0, false));
        }
        EXPECT_EQ(Sent(), Counting(10 + 20 * 3000 + 2));
        const auto strips = SentStrips();
        ASSERT_GE(strips.size(), 2u);
        EXPECT_EQ(strips.front().first, firstChunk);
        for (std::size_t index = 1; index + 1 < strips.size(); ++index)
            EXPECT_EQ(strips[index], std::make_pair(8192, 0));
        EXPECT_EQ(strips.back().second, 1);
        std::vector<int> rows(20);
        std::iota(rows.begin(), rows.end(), 0);
        EXPECT_EQ(encodeScript.rowsSeen, rows) << "every row once, in order";
        EXPECT_EQ(Runtime()->emitting & 1, 0);
    }
}

// The twelve rows are there from the start, so the glue could hand over row 8 while half of row 7
// is still owed. If the resumed call, which takes no row, were counted as taking one, rowsSeen
// would show a gap.
TEST_F(JpegEncodeGlue, SuspendedRowIsResumedBeforeTheNextRowIsTaken)
{
    encodeScript = EncodeScript{};
    encodeScript.bytesPerRow = 5000;
    encodeScript.rowsPerCall = 2;
    encodeScript.suspendAtRow = 7;
    ASSERT_TRUE(SetUpEncoder(8, 12, 1, {1, 1, 1, 1, 1, 1, 1, 1}, false));
    State()->strip = ScriptedEncodeStrip;
    FeedRows(0, 8, 0, 12, true, RowNumber);
    ASSERT_TRUE(Run(0, 0, 0, false));
    EXPECT_EQ(Sent(), Counting(10 + 12 * 5000 + 2));
    std::vector<int> rows(12);
    std::iota(rows.begin(), rows.end(), 0);
    EXPECT_EQ(encodeScript.rowsSeen, rows);
}

// The script claims one row more than it took at row 3, so nextRow and the result no longer agree.
// The glue has to notice this and stop instead of coding on with a row missing.
TEST_F(JpegEncodeGlue, RowOutOfOrderIsAnOperatorError)
{
    encodeScript = EncodeScript{};
    encodeScript.skipRowAt = 3;
    ASSERT_TRUE(SetUpEncoder(8, 12, 1, {1, 1, 1, 1, 1, 1, 1, 1}, false));
    State()->strip = ScriptedEncodeStrip;
    FeedRows(0, 8, 0, 12, true, RowNumber);
    EXPECT_FALSE(Run(0, 0, 0, false));
    EXPECT_EQ(ErrorCode(), FloOperator);
    EXPECT_EQ(flo->errorPacket[20], 123);
}

// The scripted function answers -1 from its very first call, before a header exists.
TEST_F(JpegEncodeGlue, StripFunctionFailureIsAnImplementationError)
{
    encodeScript = EncodeScript{};
    encodeScript.fail = true;
    ASSERT_TRUE(SetUpEncoder(8, 8, 1, {1, 1, 1, 1, 1, 1, 1, 1}, false));
    State()->strip = ScriptedEncodeStrip;
    FeedRows(0, 8, 0, 8, true, RowNumber);
    EXPECT_FALSE(Run(0, 0, 0, false));
    EXPECT_EQ(ErrorCode(), FloImplementation);
}

TEST_F(JpegEncodeGlue, RefusedParametersAreAnImplementationErrorWithNothingSent)
{
    // Factors 3, 2, 1 do not divide the largest factor.
    ASSERT_TRUE(SetUpEncoder(16, 16, 3, {1, 1, 3, 2, 1, 1, 1, 1}, true));
    for (int band = 0; band < 3; ++band)
        FeedRows(band, 16, 0, 16, true, RowNumber);
    EXPECT_FALSE(Run(0, 0, 0, true));
    EXPECT_EQ(ErrorCode(), FloImplementation);
    EXPECT_TRUE(Sent().empty());
}

// Depends on band, column and row, so swapped bands or shifted rows change the stream. Band 1 at x
// 2, y 3 gives 14 + 39 + 50 + 6 * 3 = 121; larger sums wrap at 256.
auto Texture = [](int band, int x, int y) {
    return static_cast<std::uint8_t>((x * 7 + y * 13 + band * 50 + ((x * y) % 23) * 3) & 0xff);
};

// Rows are packed at the width with no padding, unlike those FeedRows lays out at the pitch. Both
// take their samples from Texture, which is why the two streams can be compared.
jpegtest::Image TextureImage(int width, int height, int bands)
{
    jpegtest::Image image{width, height, {}};
    for (int band = 0; band < bands; ++band) {
        auto& samples = image.bands.emplace_back(std::size_t(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                samples[std::size_t(y) * width + x] = Texture(band, x, y);
    }
    return image;
}

TEST_F(JpegEncodeGlue, RealCompressorGivesTheStreamItGivesAlone)
{
    struct Case {
        int width, height, linesPerStrip;
    };
    // The last strip may be short: 33 rows in strips of 5 end with one of 3. A single pixel and an
    // image fed whole are the other extremes.
    for (const Case& test : {Case{1, 1, 1}, Case{17, 33, 5}, Case{640, 48, 48}, Case{300, 200, 7}}) {
        SCOPED_TRACE(testing::Message() << test.width << " x " << test.height);
        ASSERT_TRUE(SetUpEncoder(test.width, test.height, 1, {1, 1, 1, 1, 1, 1, 1, 1}, false));
        for (int first = 0; first < test.height; first += test.linesPerStrip) {
            const int count = std::min(test.linesPerStrip, test.height - first);
            FeedRows(0, test.width, first, count, first + count == test.height, Texture);
            ASSERT_TRUE(Run(0, 0, 0, false));
        }
        const auto alone = jpegtest::Encode(TextureImage(test.width, test.height, 1));
        ASSERT_TRUE(alone.ok);
        EXPECT_EQ(Sent(), alone.bytes);
        EXPECT_FALSE(XieFloHasError(flo));
    }
}

TEST_F(JpegEncodeGlue, AStoredPhotofloRunAgainAfterItsResetGivesTheSameStream)
{
    const Bytes parameters{1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_TRUE(SetUpEncoder(50, 30, 1, parameters, false));
    // Feeds 30 rows as 8, 8, 8 and 6 and answers what was sent. It relies on the element being
    // freshly set up and its output list empty.
    auto run = [&] {
        for (int first = 0; first < 30; first += 8) {
            FeedRows(0, 50, first, std::min(8, 30 - first), first + 8 >= 30, Texture);
            EXPECT_TRUE(Run(0, 0, 0, false));
        }
        return Sent();
    };
    const Bytes first = run();
    ASSERT_FALSE(first.empty());
    XieResetReceptors(element);
    XieResetEmitter(element);
    // The compressors of the first run are released while the state still refers to them, before
    // the set-up makes new ones. The strips go too, as Sent() would otherwise put the first stream
    // before the second.
    XieReleaseJpegEncoders(State());
    XieFreeStripList(&element->outputStrips[0]);
    ASSERT_TRUE(XieSetUpJpegEncoder(flo, element, parameters.data(), nullptr));
    EXPECT_EQ(run(), first);
}

// The compressor's own stream of the texture in three components, band 0 at 2 x 2.
Bytes ThreeComponentsAlone(int width, int height)
{
    jpegtest::EncodeParameters parameters;
    // Bands 1 and 2 have half of band 0's factor each way, so the compressor samples them down
    // itself and is given all three at the same size.
    parameters.horizontal = {2, 1, 1};
    parameters.vertical = {2, 1, 1};
    const auto alone = jpegtest::Encode(TextureImage(width, height, 3), parameters);
    EXPECT_TRUE(alone.ok);
    return alone.bytes;
}

TEST_F(JpegEncodeGlue, ThreeBandsInterleavedMakeOneStreamOfThreeComponents)
{
    // Bytes 2 to 4 and 5 to 7 are the factors of the three bands, 2, 1, 1 in both directions, the
    // same as ThreeComponentsAlone uses.
    ASSERT_TRUE(SetUpEncoder(40, 24, 3, {1, 1, 2, 1, 1, 2, 1, 1}, true));
    EXPECT_EQ(State()->interleaved, 1);
    EXPECT_EQ(State()->bands[0].io.components, 3);
    // Rows arrive as 10, 10 and 4. Each round feeds the three bands before the one Run, so the
    // encoder has matching rows of every component.
    for (int first = 0; first < 24; first += 10) {
        const int count = std::min(10, 24 - first);
        for (int band = 0; band < 3; ++band)
            FeedRows(band, 40, first, count, first + count == 24, Texture);
        ASSERT_TRUE(Run(0, 0, 0, true));
    }
    EXPECT_EQ(Sent(), ThreeComponentsAlone(40, 24));
}

TEST_F(JpegEncodeGlue, ThreeBandsInterleavedArrivingOneAfterTheOther)
{
    ASSERT_TRUE(SetUpEncoder(77, 51, 3, {1, 1, 2, 1, 1, 2, 1, 1}, true));
    // Band 0 arrives whole before the first row of band 1. Run must still succeed when it cannot
    // code anything yet, and keep the rows until the other bands have theirs; the stream can only
    // grow once band 2 comes in.
    for (int band = 0; band < 3; ++band) {
        for (int first = 0; first < 51; first += 20) {
            const int count = std::min(20, 51 - first);
            FeedRows(band, 77, first, count, first + count == 51, Texture);
            ASSERT_TRUE(Run(0, 0, 0, true));
        }
        // Until the last band comes, the bands that are here do not make the element ready:
        // it would run for nothing.
        if (band < 2) {
            EXPECT_EQ(Runtime()->receptors[0].ready, 0) << band;
        }
    }
    EXPECT_EQ(Sent(), ThreeComponentsAlone(77, 51));
}

TEST_F(JpegEncodeGlue, ThreeBandsByPlaneMakeThreeStreams)
{
    ASSERT_TRUE(SetUpEncoder(24, 16, 3, {2, 1, 1, 1, 1, 1, 1, 1}, false));
    EXPECT_EQ(State()->interleaved, 0);
    for (int band = 0; band < 3; ++band)
        FeedRows(band, 24, 0, 16, true, Texture);
    // Each band has an io and an output of its own, so the three streams are coded apart, after
    // all the input has arrived.
    for (int band = 0; band < 3; ++band)
        ASSERT_TRUE(Run(band, band, band, false));
    for (int band = 0; band < 3; ++band) {
        // The reference is the band alone as an image of one component, so a plane's stream must
        // not depend on its neighbours.
        jpegtest::Image one{24, 16, {TextureImage(24, 16, 3).bands[static_cast<std::size_t>(band)]}};
        EXPECT_EQ(Sent(band), jpegtest::Encode(one).bytes) << band;
    }
}

// What a scripted decompressor does: rows of `width` samples, `rowsPerGroup` a call, their
// samples the row number, over a frame of the size it claims.
struct DecodeScript {
    int width = 8;
    int height = 8;
    int components = 1;
    int rowsPerGroup = 8;
    bool fail = false;
    // Rows given so far over all calls; it is also the number of the next row and so the value of
    // its samples.
    int delivered = 0;
    // The glue reads the rows after the strip function has returned, so they are kept here and not
    // in the function; pointers leads into them.
    std::vector<std::vector<std::uint8_t>> rows;
    std::vector<std::uint8_t*> pointers;
};
DecodeScript decodeScript;

// Reads none of the stream bytes, so what a test feeds only serves to activate the element. Each
// call claims the script's frame size and gives the next group of rows, or answers -1.
int ScriptedDecodeStrip(JpegDecodeIo* io)
{
    DecodeScript& script = decodeScript;
    JpegDecompressor* decompressor = io->decompressor;
    io->rowsReady = 0;
    if (script.fail)
        return -1;
    decompressor->imageWidth = script.width;
    decompressor->imageHeight = script.height;
    decompressor->componentCount = script.components;
    // The last group may be short: 21 rows by 8 come as 8, 8 and 5.
    const int rows = std::min(script.rowsPerGroup, script.height - script.delivered);
    // Replaces the rows of the previous call, so the glue must have copied them by now. The
    // pointers are rebuilt for the same reason.
    script.rows.assign(static_cast<std::size_t>(rows), std::vector<std::uint8_t>(std::size_t(script.width)));
    script.pointers.clear();
    for (int row = 0; row < rows; ++row) {
        std::fill(script.rows[std::size_t(row)].begin(), script.rows[std::size_t(row)].end(),
                  static_cast<std::uint8_t>(script.delivered + row));
        script.pointers.push_back(script.rows[std::size_t(row)].data());
    }
    // The components share one set of row pointers, so each shows the same samples.
    for (int component = 0; component < script.components; ++component) {
        decompressor->components[component].width = script.width;
        decompressor->components[component].height = script.height;
        decompressor->outputRows[component] = script.pointers.data();
        decompressor->outputRowCount[component] = rows;
    }
    script.delivered += rows;
    // The status becomes JpegDecodeDone in the very call that gives the last rows, so the glue has
    // to store rowsReady rows before it acts on the status.
    if (script.delivered >= script.height)
        io->status = JpegDecodeDone;
    io->rowsReady = rows;
    io->rowsDelivered = script.delivered;
    return rows;
}

class JpegDecodeGlue : public gluetest::GlueElement {
protected:
    XieJpegDecodeState* State() const { return static_cast<XieJpegDecodeState*>(Runtime()->privateArea); }

    bool SetUpDecoder(int width, int height, bool upsample, bool notify)
    {
        // Collected as an export's strips are, so that the test sees the rows.
        Make(ImportClientPhoto, XieElementExport,
             {gluetest::StreamFormat(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height))},
             {gluetest::ByteFormat(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height))},
             sizeof(XieJpegDecodeState));
        release = [](void* state) { XieReleaseJpegDecoders(static_cast<XieJpegDecodeState*>(state)); };
        // The third byte asks for upsampling. Whether a failure sends an event is not among the
        // parameters and goes to the set-up as its own argument.
        const std::uint8_t parameters[4] = {1, 1, static_cast<std::uint8_t>(upsample ? 1 : 0), 0};
        return XieSetUpJpegDecoder(flo, element, XieSingleBandData, parameters, notify ? 1 : 0);
    }

    // Decodes one stream into output band 0; the two null outputs are the places of bands 1 and 2.
    bool Run()
    {
        return XieRunJpegDecoder(flo, element, Runtime(), State(), &State()->bands[0].io, Input(), Output(), nullptr,
                                 nullptr);
    }

    // Feeds the stream in strips of `stripSize` bytes, activating after each.
    bool FeedStream(const Bytes& stream, std::size_t stripSize)
    {
        // The strip that ends the vector is marked final, whether or not the JPEG data are
        // complete. A failed Run ends the feeding, and an empty stream activates nothing.
        for (std::size_t at = 0; at < stream.size(); at += stripSize) {
            const std::size_t count = std::min(stripSize, stream.size() - at);
            Feed(0, stream.data() + at, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(count), count,
                 at + count == stream.size());
            if (!Run())
                return false;
        }
        return true;
    }

    // The band's lines as one plane of `width` samples a line.
    Bytes Plane(int width, int band = 0) const
    {
        // Takes the first `width` bytes of each line and leaves out the padding up to the pitch,
        // so the result compares directly with a packed plane.
        Bytes plane;
        const std::uint32_t pitch = Output(band)->pitch;
        for (XieStrip* strip = element->outputStrips[band].first; strip != nullptr; strip = strip->next)
            for (int line = 0; line < strip->count; ++line)
                plane.insert(plane.end(), strip->data + std::size_t(line) * pitch,
                             strip->data + std::size_t(line) * pitch + std::size_t(width));
        return plane;
    }

    // The last event written to the client.
    Bytes LastEvent()
    {
        // X events are 32 bytes long, so the last 32 bytes of the client's output are the latest
        // event, provided nothing was written after it. With less output than that the answer is
        // empty.
        const Bytes& out = XieInProcess::Output(client);
        if (out.size() < 32)
            return {};
        return Bytes(out.end() - 32, out.end());
    }
};

TEST_F(JpegDecodeGlue, ScriptedRowsFillTheBandInOrder)
{
    decodeScript = DecodeScript{};
    decodeScript.width = 20;
    decodeScript.height = 21;
    ASSERT_TRUE(SetUpDecoder(20, 21, true, false));
    State()->strip = ScriptedDecodeStrip;
    // One strip of five bytes activates the element once, yet 21 rows are expected: the glue has
    // to go on calling the strip function, three times here, until it is done.
    ASSERT_TRUE(FeedStream(Bytes(5, 0), 5));
    Bytes expected;
    for (int y = 0; y < 21; ++y)
        expected.insert(expected.end(), 20, static_cast<std::uint8_t>(y));
    EXPECT_EQ(Plane(20), expected);
    EXPECT_EQ(Runtime()->emitting & 1, 0);
    EXPECT_FALSE(XieFloHasError(flo));
}

TEST_F(JpegDecodeGlue, BadStreamSendsDecodeNotifyThenFloValueWithTheHeight)
{
    decodeScript = DecodeScript{};
    decodeScript.fail = true;
    ASSERT_TRUE(SetUpDecoder(30, 17, true, true));
    State()->strip = ScriptedDecodeStrip;
    EXPECT_FALSE(FeedStream(Bytes(5, 0), 5));
    EXPECT_EQ(ErrorCode(), FloValue);
    // The error carries the height, 17, whereas the event carries the width, 30, so different
    // sizes tell the two apart.
    EXPECT_EQ(ErrorWord(20), 17u);
    const Bytes event = LastEvent();
    ASSERT_EQ(event.size(), 32u);
    EXPECT_EQ(event[0], XieEventBase + XieDecodeNotifyEvent);
    EXPECT_EQ(event[1], 0);  // the band
    std::uint16_t technique = 0;
    std::uint32_t width = 0;
    // Copied out because the event is a plain byte vector; the fields are in the machine's byte
    // order.
    std::memcpy(&technique, event.data() + 20, 2);
    std::memcpy(&width, event.data() + 24, 4);
    EXPECT_EQ(technique, XieJpegBaseline);
    EXPECT_EQ(event[22], 1);  // aborted
    EXPECT_EQ(width, 30u);
}

TEST_F(JpegDecodeGlue, BadStreamWithoutNotifySendsNoEvent)
{
    decodeScript = DecodeScript{};
    decodeScript.fail = true;
    ASSERT_TRUE(SetUpDecoder(30, 17, true, false));
    State()->strip = ScriptedDecodeStrip;
    // Measured after the set-up, so that only what decoding writes can change it.
    const std::size_t before = XieInProcess::Output(client).size();
    EXPECT_FALSE(FeedStream(Bytes(5, 0), 5));
    EXPECT_EQ(ErrorCode(), FloValue);
    EXPECT_EQ(XieInProcess::Output(client).size(), before);
}

TEST_F(JpegDecodeGlue, FrameOfAnotherSizeIsAnImplementationError)
{
    // One frame is a column too wide and the other a row too short for the 20 x 16 band, so both
    // dimensions have to be checked.
    for (const auto& [width, height] : {std::pair{21, 16}, std::pair{20, 15}}) {
        decodeScript = DecodeScript{};
        decodeScript.width = width;
        decodeScript.height = height;
        ASSERT_TRUE(SetUpDecoder(20, 16, true, false));
        State()->strip = ScriptedDecodeStrip;
        EXPECT_FALSE(FeedStream(Bytes(5, 0), 5));
        EXPECT_EQ(ErrorCode(), FloImplementation);
    }
}

TEST_F(JpegDecodeGlue, RealDecompressorGivesTheRowsItGivesAlone)
{
    const auto encoded = jpegtest::Encode(TextureImage(37, 29, 1));
    ASSERT_TRUE(encoded.ok);
    const auto alone = jpegtest::StreamDecoder(true).Decode(encoded.bytes, 1 << 20);
    ASSERT_TRUE(alone.ok);
    // Strips of one byte cut through each marker and code, so the decoder has to suspend and
    // resume wherever the data stop.
    for (const std::size_t strip : {std::size_t{1}, std::size_t{3}, std::size_t{4097}, encoded.bytes.size()}) {
        SCOPED_TRACE(strip);
        ASSERT_TRUE(SetUpDecoder(37, 29, true, false));
        ASSERT_TRUE(FeedStream(encoded.bytes, strip));
        EXPECT_EQ(Plane(37), alone.planes[0]);
        EXPECT_FALSE(XieFloHasError(flo));
    }
}

TEST_F(JpegDecodeGlue, OneStreamOfThreeComponentsFillsThreeBands)
{
    jpegtest::EncodeParameters parameters;
    parameters.horizontal = {2, 1, 1};
    parameters.vertical = {2, 1, 1};
    const auto encoded = jpegtest::Encode(TextureImage(40, 24, 3), parameters);
    ASSERT_TRUE(encoded.ok);
    for (const bool upsample : {true, false}) {
        SCOPED_TRACE(upsample);
        const auto alone = jpegtest::StreamDecoder(upsample).Decode(encoded.bytes, 1 << 20);
        ASSERT_TRUE(alone.ok);
        std::vector<XieBandFormat> outputs;
        // The band sizes follow the planes the decoder gives alone. Without upsampling, bands 1
        // and 2 of the 40 x 24 image are 20 x 12.
        for (std::uint8_t band = 0; band < 3; ++band)
            outputs.push_back(gluetest::ByteFormat(static_cast<std::uint32_t>(alone.planeWidth[band]),
                                                   static_cast<std::uint32_t>(alone.planeHeight[band]), band));
        Make(ImportClientPhoto, XieElementExport, {gluetest::StreamFormat(40, 24)}, outputs,
             sizeof(XieJpegDecodeState));
        release = [](void* state) { XieReleaseJpegDecoders(static_cast<XieJpegDecodeState*>(state)); };
        const std::uint8_t bytes[4] = {1, 1, static_cast<std::uint8_t>(upsample ? 1 : 0), 0};
        ASSERT_TRUE(XieSetUpJpegDecoder(flo, element, XieTripleBandData, bytes, 0));
        EXPECT_EQ(State()->perBand, 1);
        for (std::size_t at = 0; at < encoded.bytes.size(); at += 333) {
            const std::size_t count = std::min<std::size_t>(333, encoded.bytes.size() - at);
            Feed(0, encoded.bytes.data() + at, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(count),
                 count, at + count == encoded.bytes.size());
            // The three outputs are filled from the one io of band 0, since a single stream holds
            // all the components.
            ASSERT_TRUE(XieRunJpegDecoder(flo, element, Runtime(), State(), &State()->bands[0].io, Input(), Output(0),
                                          Output(1), Output(2)));
        }
        for (int band = 0; band < 3; ++band)
            EXPECT_EQ(Plane(alone.planeWidth[static_cast<std::size_t>(band)], band),
                      alone.planes[static_cast<std::size_t>(band)])
                << band;
        // Compares the whole mask and not just bit 0, because three bands have to be closed here.
        EXPECT_EQ(Runtime()->emitting, 0) << "every band closed";
        EXPECT_FALSE(XieFloHasError(flo));
    }
}

TEST_F(JpegDecodeGlue, TruncatedStreamIsAValueError)
{
    const auto encoded = jpegtest::Encode(TextureImage(37, 29, 1));
    ASSERT_TRUE(encoded.ok);
    ASSERT_TRUE(SetUpDecoder(37, 29, true, true));
    // Half of a good stream. FeedStream marks its last strip final, so the decoder learns that no
    // more data will come and cannot simply wait for the rest.
    const Bytes cut(encoded.bytes.begin(), encoded.bytes.begin() + static_cast<long>(encoded.bytes.size() / 2));
    EXPECT_FALSE(FeedStream(cut, 100));
    EXPECT_EQ(ErrorCode(), FloValue);
    // The word at byte 20 is the band's height again, as for a stream that fails at once.
    EXPECT_EQ(ErrorWord(20), 29u);
    EXPECT_EQ(LastEvent()[0], XieEventBase + XieDecodeNotifyEvent);
}

}  // namespace
