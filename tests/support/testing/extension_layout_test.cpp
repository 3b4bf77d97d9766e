// The extension layouts the wire tests name requests by: read from xcb-proto's files with the
// core protocol's types, fields after the 4-byte header, answers and events as in the core.

#include <gtest/gtest.h>

#include "tests/support/core_protocol.h"

namespace {

using ovx::test::ExtensionLayouts;
using ovx::test::xproto::Layout;
using ovx::test::xproto::Protocol;

// The result points into the given vector and lives no longer than it does. An unknown name gives
// nullptr, so callers assert before they read the layout.
const Layout* Find(const std::vector<Layout>& layouts, const std::string& name)
{
    for (const Layout& layout : layouts) {
        if (layout.name == name)
            return &layout;
    }
    return nullptr;
}

// Searches the fixed fields alone. A missing field gives -1, which equals no real offset, so a
// wrong name fails the comparison instead of passing unnoticed.
int OffsetOf(const Layout& layout, const std::string& field)
{
    for (const auto& scalar : layout.fixed) {
        if (scalar.name == field)
            return scalar.offset;
    }
    return -1;
}

TEST(ExtensionLayouts, TheFilesLoadUnderTheirExtensionNames)
{
    // The first name picks the description file, the second is the extension's name in the
    // protocol; the two can differ in more than case, as bigreq and BIG-REQUESTS do.
    const std::pair<const char*, const char*> files[] = {{"bigreq", "BIG-REQUESTS"},
                                                         {"xc_misc", "XC-MISC"},
                                                         {"xtest", "XTEST"},
                                                         {"shape", "SHAPE"},
                                                         {"sync", "SYNC"}};
    for (const auto& [file, name] : files) {
        const Protocol* protocol = ExtensionLayouts(file);
        ASSERT_NE(protocol, nullptr) << file;
        EXPECT_EQ(protocol->ExtensionName(), name);
        EXPECT_FALSE(protocol->Requests().empty()) << file;
    }
    EXPECT_EQ(ExtensionLayouts("xproto"), nullptr) << "the core protocol is no extension";
}

TEST(ExtensionLayouts, RequestFieldsStartAfterTheHeaderAndAnswersKeepTheCoreLayout)
{
    const Protocol* xtest = ExtensionLayouts("xtest");
    ASSERT_NE(xtest, nullptr);
    const Layout* fake = Find(xtest->Requests(), "FakeInput");
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(fake->number, 2);
    // Bytes 0 to 3 hold the major opcode, the minor opcode and the 16-bit length. Type and detail
    // fill bytes 4 and 5, and two bytes of padding bring time to 8.
    EXPECT_EQ(OffsetOf(*fake, "type"), 4);
    EXPECT_EQ(OffsetOf(*fake, "detail"), 5);
    EXPECT_EQ(OffsetOf(*fake, "time"), 8);
    EXPECT_EQ(OffsetOf(*fake, "root"), 12);
    // The root window ends at 16 and 8 bytes of padding follow, so rootX lands on 24.
    EXPECT_EQ(OffsetOf(*fake, "rootX"), 24);
    EXPECT_EQ(OffsetOf(*fake, "rootY"), 26);
    // rootY ends at 28; the fixed part runs 8 bytes further, which a size taken from the last
    // checked field would miss.
    EXPECT_EQ(fake->fixedSize, 36);
    const Layout* compare = Find(xtest->Replies(), "CompareCursor");
    ASSERT_NE(compare, nullptr);
    // A reply's first field sits in byte 1, between the reply type and the sequence number; later
    // ones start at 8, after the 32-bit length, as start_id does below.
    EXPECT_EQ(OffsetOf(*compare, "same"), 1);

    const Protocol* xcMisc = ExtensionLayouts("xc_misc");
    ASSERT_NE(xcMisc, nullptr);
    const Layout* list = Find(xcMisc->Requests(), "GetXIDList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(OffsetOf(*list, "count"), 4);
    const Layout* range = Find(xcMisc->Replies(), "GetXIDRange");
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(OffsetOf(*range, "start_id"), 8);
    EXPECT_EQ(OffsetOf(*range, "count"), 12);

    const Protocol* shape = ExtensionLayouts("shape");
    ASSERT_NE(shape, nullptr);
    const Layout* notify = Find(shape->Events(), "Notify");
    ASSERT_NE(notify, nullptr);
    EXPECT_EQ(notify->number, 0) << "counted from the extension's first event";
    // Events have no length field, so after the code, one byte of data and the 16-bit sequence
    // number the next field starts at 4.
    EXPECT_EQ(OffsetOf(*notify, "affected_window"), 4);
    const Protocol* sync = ExtensionLayouts("sync");
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->Errors().size(), 2u);
}

}  // namespace
