// The raw client's reading of the set-up answer against xcb-proto's description of the
// protocol: every fixed field's offset and size, in order, up to the first list.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/raw_client.h"

namespace {

// One fixed field or run of padding; the offset counts bytes from the start of its struct.
struct Field {
    std::string name;  // "" for padding
    int offset;
    int size;
};

// The fixed fields of a struct of xproto.xml, up to its first list or variable pad.
std::vector<Field> FixedFields(const std::string& xml, const std::string& structName)
{
    // The closing quote is part of the search text, so "Setup" cannot match "SetupFailed" or
    // another longer name.
    const std::string open = "<struct name=\"" + structName + "\">";
    const std::size_t start = xml.find(open);
    // An unknown struct gives an empty list, which the caller notices as a wrong field count.
    if (start == std::string::npos)
        return {};
    const std::size_t end = xml.find("</struct>", start);
    const std::string body = xml.substr(start, end - start);
    // Sizes on the wire in bytes. A struct that uses a type not listed here cannot be laid out, so
    // a new type has to be added before its struct is checked.
    static const std::map<std::string, int> sizes = {
        {"CARD8", 1}, {"BYTE", 1},   {"BOOL", 1},  {"KEYCODE", 1}, {"INT8", 1},     {"CARD16", 2},
        {"INT16", 2}, {"CARD32", 4}, {"INT32", 4}, {"WINDOW", 4},  {"COLORMAP", 4}, {"VISUALID", 4},
    };
    std::vector<Field> fields;
    int offset = 0;
    // Matches opening tags, with the kind in group 1 and the attributes in group 2. The whitespace
    // after the kind keeps out longer tag names such as fieldref.
    const std::regex item(R"(<(field|pad|list)\s([^>]*)>)");
    for (std::sregex_iterator it(body.begin(), body.end(), item), done; it != done; ++it) {
        const std::string kind = (*it)[1];
        const std::string attributes = (*it)[2];
        // Whatever follows a list moves with the list's length and has no fixed offset.
        if (kind == "list")
            break;
        std::smatch value;
        if (kind == "pad") {
            // A pad without a byte count aligns to a boundary instead, so its width can depend on
            // what came before; the fixed part ends here too.
            if (!std::regex_search(attributes, value, std::regex(R"re(bytes="(\d+)")re")))
                break;
            const int size = std::stoi(value[1]);
            // Padding is kept as a nameless entry, so the comparison also covers its place and
            // width, such as the 4 bytes at 36 in Setup.
            fields.push_back({"", offset, size});
            offset += size;
            continue;
        }
        std::smatch type;
        std::regex_search(attributes, type, std::regex(R"re(type="(\w+)")re"));
        std::regex_search(attributes, value, std::regex(R"re(name="(\w+)")re"));
        const auto size = sizes.find(type[1]);
        // Guessing a size would shift the offsets of the fields after it, so the whole struct is
        // given up.
        if (size == sizes.end())
            return {};
        fields.push_back({value[1], offset, size->second});
        // The running sum gives the next offset: in Setup, status (1) and a pad (1) put
        // protocol_major_version at 2.
        offset += size->second;
    }
    return fields;
}

// The offsets the raw client reads, relative to each record (the set-up answer's from its
// first byte, the 8-byte prefix included).
const std::map<std::string, std::vector<Field>> clientLayout = {
    {"Setup",
     {{"status", 0, 1},
      {"", 1, 1},
      {"protocol_major_version", 2, 2},
      {"protocol_minor_version", 4, 2},
      {"length", 6, 2},
      {"release_number", 8, 4},
      {"resource_id_base", 12, 4},
      {"resource_id_mask", 16, 4},
      {"motion_buffer_size", 20, 4},
      {"vendor_len", 24, 2},
      {"maximum_request_length", 26, 2},
      {"roots_len", 28, 1},
      {"pixmap_formats_len", 29, 1},
      {"image_byte_order", 30, 1},
      {"bitmap_format_bit_order", 31, 1},
      {"bitmap_format_scanline_unit", 32, 1},
      {"bitmap_format_scanline_pad", 33, 1},
      {"min_keycode", 34, 1},
      {"max_keycode", 35, 1},
      {"", 36, 4}}},
    {"SetupFailed",
     {{"status", 0, 1},
      {"reason_len", 1, 1},
      {"protocol_major_version", 2, 2},
      {"protocol_minor_version", 4, 2},
      {"length", 6, 2}}},
    {"FORMAT", {{"depth", 0, 1}, {"bits_per_pixel", 1, 1}, {"scanline_pad", 2, 1}, {"", 3, 5}}},
    {"SCREEN",
     {{"root", 0, 4},
      {"default_colormap", 4, 4},
      {"white_pixel", 8, 4},
      {"black_pixel", 12, 4},
      {"current_input_masks", 16, 4},
      {"width_in_pixels", 20, 2},
      {"height_in_pixels", 22, 2},
      {"width_in_millimeters", 24, 2},
      {"height_in_millimeters", 26, 2},
      {"min_installed_maps", 28, 2},
      {"max_installed_maps", 30, 2},
      {"root_visual", 32, 4},
      {"backing_stores", 36, 1},
      {"save_unders", 37, 1},
      {"root_depth", 38, 1},
      {"allowed_depths_len", 39, 1}}},
    {"DEPTH", {{"depth", 0, 1}, {"", 1, 1}, {"visuals_len", 2, 2}, {"", 4, 4}}},
    {"VISUALTYPE",
     {{"visual_id", 0, 4},
      {"class", 4, 1},
      {"bits_per_rgb_value", 5, 1},
      {"colormap_entries", 6, 2},
      {"red_mask", 8, 4},
      {"green_mask", 12, 4},
      {"blue_mask", 16, 4},
      {"", 20, 4}}},
};

// Ties the table above to the installed description: a field that is missing, extra, renamed,
// moved or resized on either side fails, with the struct's name in the trace.
TEST(RawClientLayout, SetupRecordsMatchTheProtocolDescription)
{
    std::ifstream file("/usr/share/xcb/xproto.xml");
    ASSERT_TRUE(file) << "xcb-proto is not installed";
    std::stringstream text;
    text << file.rdbuf();
    const std::string xml = text.str();
    for (const auto& [name, expected] : clientLayout) {
        SCOPED_TRACE(name);
        const std::vector<Field> described = FixedFields(xml, name);
        // Must stop the test on a mismatch, because the loop below indexes both lists up to the
        // expected count.
        ASSERT_EQ(described.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(described[i].name, expected[i].name);
            EXPECT_EQ(described[i].offset, expected[i].offset) << expected[i].name;
            EXPECT_EQ(described[i].size, expected[i].size) << expected[i].name;
        }
    }
}

// A block built by these offsets reads back field for field, in both byte orders.
TEST(RawClientLayout, ParserReadsTheOffsetsAbove)
{
    for (const bool msb : {false, true}) {
        ovx::test::RawClient writer;
        writer.SetByteOrder(msb ? 'B' : 'l');
        // The parts in order: 32 bytes of fixed fields, the vendor padded to 4, one FORMAT (8),
        // one SCREEN (40), one DEPTH (8) and one VISUALTYPE (24), 116 in all. The block leaves out
        // the 8-byte prefix, so Setup offsets here are 8 less than in the table: release_number is
        // at 0, not 8.
        std::vector<std::uint8_t> block(32 + 4 + 8 + 40 + 8 + 24, 0);
        writer.Put32(block, 0, 6020);
        writer.Put32(block, 4, 0x00400000);
        writer.Put32(block, 8, 0x3FFFFF);
        writer.Put32(block, 12, 256);
        // vendor_len, 24 in the table. The three letters go to 32 and are padded to four bytes, so
        // the FORMAT record starts at 36.
        writer.Put16(block, 16, 3);
        writer.Put16(block, 18, 65535);
        // The counts of screens and of pixmap formats. They must agree with the records laid out
        // below, as the parser has nothing else to tell it how many follow.
        block[20] = 1;
        block[21] = 1;
        block[26] = 8;
        block[27] = 255;
        block[32] = 'a';
        block[33] = 'b';
        block[34] = 'c';
        block[36] = 24;
        block[37] = 32;
        block[38] = 32;
        // 32 fixed bytes, 4 of vendor and 8 of format come before the screen.
        const std::size_t root = 44;
        writer.Put32(block, root + 0, 0x20);
        writer.Put16(block, root + 20, 1280);
        writer.Put16(block, root + 22, 1024);
        writer.Put32(block, root + 32, 0x21);
        block[root + 38] = 24;
        // allowed_depths_len, the last byte of the SCREEN record; the one DEPTH record starts
        // right behind it at root + 40.
        block[root + 39] = 1;
        block[root + 40] = 24;
        // visuals_len is at 2 within DEPTH. That record takes 8 bytes, so its visual starts at
        // root + 48.
        writer.Put16(block, root + 42, 1);
        writer.Put32(block, root + 48, 0x21);
        // The visual's class is at 4 within its record, thus root + 52, and red_mask at 8, thus
        // root + 56. Class 4 is TrueColor.
        block[root + 52] = 4;
        writer.Put32(block, root + 56, 0xFF0000);
        ovx::test::SetupAnswer answer;
        ASSERT_TRUE(ovx::test::ParseSetupBlock(block, msb, &answer));
        // Following the counts ends at 44 + 40 + 8 + 24 = 116, exactly the block's size.
        EXPECT_TRUE(answer.parsedWhole);
        EXPECT_EQ(answer.release, 6020u);
        EXPECT_EQ(answer.idBase, 0x00400000u);
        EXPECT_EQ(answer.maximumRequestLength, 65535);
        EXPECT_EQ(answer.vendor, "abc");
        ASSERT_EQ(answer.formats.size(), 1u);
        EXPECT_EQ(answer.formats[0].bitsPerPixel, 32);
        ASSERT_EQ(answer.screens.size(), 1u);
        EXPECT_EQ(answer.screens[0].width, 1280);
        EXPECT_EQ(answer.screens[0].rootVisual, 0x21u);
        ASSERT_EQ(answer.screens[0].depths.size(), 1u);
        ASSERT_EQ(answer.screens[0].depths[0].visuals.size(), 1u);
        EXPECT_EQ(answer.screens[0].depths[0].visuals[0].visualClass, 4);
        EXPECT_EQ(answer.screens[0].depths[0].visuals[0].redMask, 0xFF0000u);
    }
}

}  // namespace
