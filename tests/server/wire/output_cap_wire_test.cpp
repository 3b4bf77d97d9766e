// The cap on a client's unsent output is for clients that stop reading: a reply larger than
// the cap reaches a client that reads it in small pieces, while a client that lets replies
// pile up is still closed and the others are served on.

#include <string>

#include "tests/server/wire/wire_fixture.h"
#include "tests/support/core_protocol.h"

namespace wire {
namespace {

using ovx::test::CoreRequest;

constexpr std::uint32_t ZPixmap = 2;

class OutputCapTest : public WireTest, public ::testing::WithParamInterface<char> {
protected:
    // A pixmap of the root's depth, 32 bits a pixel, of `megabytes` MiB, 8192 pixels wide.
    std::uint32_t MakePixmap(RawClient& client, const SetupAnswer& answer, std::uint32_t id, int megabytes)
    {
        const std::uint32_t height = static_cast<std::uint32_t>(megabytes) * 32;
        EXPECT_TRUE(client.Write(CoreRequest(client, "CreatePixmap",
                                             {{"depth", answer.screens.at(0).rootDepth},
                                              {"pid", id},
                                              {"drawable", answer.screens.at(0).root},
                                              {"width", 8192},
                                              {"height", height}})));
        return height;
    }

    void ReadLargeReplyThenFloodUnread(char order);

    static Bytes GetWholeImage(RawClient& client, std::uint32_t pixmap, std::uint32_t height)
    {
        return CoreRequest(client, "GetImage",
                           {{"format", ZPixmap},
                            {"drawable", pixmap},
                            {"width", 8192},
                            {"height", height},
                            {"plane_mask", 0xFFFFFFFF}});
    }
};

TEST_P(OutputCapTest, SlowReaderGetsAReplyLargerThanTheCapWhileANonReaderIsClosed)
{
    // A pixmap is bounded by the free page file, which on a busy machine's free memory alone
    // would refuse the 256 MiB.
    StartServer({}, {{"XSERVER_PAGEFILE", "4294967296"}});
    ReadLargeReplyThenFloodUnread(GetParam());
}

void OutputCapTest::ReadLargeReplyThenFloodUnread(char order)
{
    SetupAnswer answer;
    auto reader = Connected(order, &answer);
    auto other = Connected();
    ASSERT_EQ(answer.screens.at(0).rootDepth, 24);

    // 256 MiB, four times the cap, read 64 KB at a time.
    const std::uint32_t pixmap = answer.idBase | 1;
    const std::uint32_t height = MakePixmap(*reader, answer, pixmap, 256);
    ASSERT_TRUE(reader->Write(GetWholeImage(*reader, pixmap, height)));
    Bytes header;
    ASSERT_TRUE(reader->Read(32, &header, 120000));
    ASSERT_EQ(header[0], 1) << "error " << int(header[1]);
    const std::uint64_t length = std::uint64_t{reader->Get32(header, 4)} * 4;
    ASSERT_EQ(length, std::uint64_t{256} << 20);
    std::uint64_t received = 0;
    Bytes piece;
    while (received < length) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(65536, length - received));
        ASSERT_TRUE(reader->Read(step, &piece, 120000)) << "closed after " << received << " bytes";
        received += step;
    }
    // The reader is still served.
    ASSERT_TRUE(reader->Write(GetAtomName(*reader, 1)));
    Bytes reply;
    ASSERT_TRUE(reader->ReadAnswer(&reply));
    EXPECT_EQ(AtomNameOf(*reader, reply), "PRIMARY");
    ASSERT_TRUE(reader->Write(CoreRequest(*reader, "FreePixmap", {{"pixmap", pixmap}})));

    // A client that sends requests and never reads their replies is closed past the cap, and
    // the others are served on.
    auto stuck = Connected(order == 'l' ? 'B' : 'l');
    Bytes batch;
    for (int i = 0; i < 8192; ++i) {
        const Bytes request = GetAtomName(*stuck, 1);
        batch.insert(batch.end(), request.begin(), request.end());
    }
    bool closed = false;
    for (std::size_t sent = 0; sent < (std::size_t{64} << 20) && !closed; sent += batch.size())
        closed = !stuck->Write(batch);
    EXPECT_TRUE(closed);
    ASSERT_TRUE(other->Write(GetAtomName(*other, 2)));
    ASSERT_TRUE(other->ReadAnswer(&reply));
    EXPECT_EQ(AtomNameOf(*other, reply), "SECONDARY");
    // The closed connection's socket number may go to the next connection, which is served.
    auto next = Connected(order);
    ASSERT_TRUE(next->Write(GetAtomName(*next, 3)));
    ASSERT_TRUE(next->ReadAnswer(&reply));
    EXPECT_EQ(AtomNameOf(*next, reply), "ARC");
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, OutputCapTest, ::testing::Values('l', 'B'));

}  // namespace
}  // namespace wire
