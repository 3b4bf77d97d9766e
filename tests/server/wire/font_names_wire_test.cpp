// Every name ListFonts gives can be listed with its information and opened, and the opened
// font answers QueryFont with that information: over the run configuration's font path (the
// prepared directories, named as drive paths), through libxcb.

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/server/wire/wire_fixture.h"
#include "tests/server/wire/xcb_client.h"

namespace wire {
namespace {

// 65535 is the largest maximum the 16-bit field can carry, so in practice the pattern alone
// decides the list. A missing reply gives no names, and the test's check for more than 10 then
// fails.
std::vector<std::string> ListedNames(xcb_connection_t* connection, const std::string& pattern)
{
    std::vector<std::string> names;
    XcbOwned<xcb_list_fonts_reply_t> reply{
        xcb_list_fonts_reply(connection,
                             xcb_list_fonts(connection, 65535, static_cast<std::uint16_t>(pattern.size()),
                                            pattern.c_str()),
                             nullptr),
        &std::free};
    if (reply == nullptr)
        return names;
    for (xcb_str_iterator_t it = xcb_list_fonts_names_iterator(reply.get()); it.rem > 0; xcb_str_next(&it))
        names.emplace_back(xcb_str_name(it.data), xcb_str_name_length(it.data));
    return names;
}

// What ListFontsWithInfo and QueryFont both tell of a font.
struct Information {
    std::vector<std::uint8_t> bounds;  // minimum and maximum bounds
    int minByte2, maxByte2, defaultChar, direction, minByte1, maxByte1, allExist, ascent, descent;
    std::vector<std::uint32_t> properties;  // name and value pairs

    // The defaulted comparison takes in each member, so a field added here is compared without
    // further work once InformationOf fills it.
    bool operator==(const Information&) const = default;
};

// An xcb_charinfo_t is six 16-bit fields, 12 bytes without padding, so comparing raw bytes
// compares bearings, width, ascent, descent and attributes at once. The minimum takes bytes 0 to
// 11 and the maximum 12 to 23.
std::vector<std::uint8_t> BoundsOf(const xcb_charinfo_t& minimum, const xcb_charinfo_t& maximum)
{
    std::vector<std::uint8_t> bytes(24);
    std::memcpy(bytes.data(), &minimum, 12);
    std::memcpy(bytes.data() + 12, &maximum, 12);
    return bytes;
}

// The pairs keep the reply's order, so the same properties in another order count as different
// information.
std::vector<std::uint32_t> PropertiesOf(const xcb_fontprop_t* properties, int count)
{
    std::vector<std::uint32_t> pairs;
    for (int i = 0; i < count; ++i) {
        pairs.push_back(properties[i].name);
        pairs.push_back(properties[i].value);
    }
    return pairs;
}

// The two reply types are unrelated but name these fields alike, hence the template. The values
// are given in the order of Information's members: reordering those without changing this list
// would silently swap numbers.
template <typename Reply>
Information InformationOf(const Reply& r, const xcb_fontprop_t* properties, int count)
{
    return {BoundsOf(r.min_bounds, r.max_bounds),
            r.min_char_or_byte2,
            r.max_char_or_byte2,
            r.default_char,
            r.draw_direction,
            r.min_byte1,
            r.max_byte1,
            r.all_chars_exist,
            r.font_ascent,
            r.font_descent,
            PropertiesOf(properties, count)};
}

std::string Describe(const Information& i)
{
    std::string text = "bounds";
    // Joins two bytes, low byte first, and restores the sign: 0xFE and 0xFF make 0xFFFE, printed
    // as -2. This matches the copied fields on a little-endian host.
    for (std::size_t k = 0; k < i.bounds.size(); k += 2)
        text += " " + std::to_string(static_cast<std::int16_t>(i.bounds[k] | (i.bounds[k + 1] << 8)));
    text += "; chars " + std::to_string(i.minByte1) + "/" + std::to_string(i.minByte2) + " to " +
            std::to_string(i.maxByte1) + "/" + std::to_string(i.maxByte2) + ", default " +
            std::to_string(i.defaultChar) + ", direction " + std::to_string(i.direction) + ", all " +
            std::to_string(i.allExist) + ", ascent " + std::to_string(i.ascent) + ", descent " +
            std::to_string(i.descent) + ", " + std::to_string(i.properties.size() / 2) + " properties:";
    for (std::uint32_t value : i.properties)
        text += " " + std::to_string(value);
    return text;
}

// How one listed name fared.
struct Outcome {
    // Counts only replies that carry a name; the closing one is left out, so a single match gives
    // 1.
    int infoReplies = 0;
    Information listed{};
    bool opened = false;
    bool queried = false;
    Information queriedInformation{};
};

// The names in turns of a few at a time, each turn's requests sent before its answers are read.
std::vector<Outcome> TryNames(xcb_connection_t* connection, const std::vector<std::string>& names)
{
    std::vector<Outcome> outcomes(names.size());
    // With four requests a name, at most 128 are waiting when reading begins. Seventy names go in
    // turns of 32, 32 and 6.
    constexpr std::size_t Turn = 32;
    for (std::size_t first = 0; first < names.size(); first += Turn) {
        const std::size_t end = std::min(names.size(), first + Turn);
        std::vector<xcb_list_fonts_with_info_cookie_t> infos;
        std::vector<xcb_void_cookie_t> opens;
        std::vector<xcb_query_font_cookie_t> queries;
        std::vector<xcb_font_t> fonts;
        for (std::size_t i = first; i < end; ++i) {
            const std::string& name = names[i];
            const auto length = static_cast<std::uint16_t>(name.size());
            // A maximum of 1 keeps a name that also works as a pattern from bringing a long
            // series.
            infos.push_back(xcb_list_fonts_with_info(connection, 1, length, name.c_str()));
            fonts.push_back(xcb_generate_id(connection));
            opens.push_back(xcb_open_font_checked(connection, fonts.back(), length, name.c_str()));
            // The query can go out before the open is known to have succeeded, because the server
            // takes one connection's requests in order. For the same reason the close below cannot
            // overtake the query.
            queries.push_back(xcb_query_font(connection, fonts.back()));
            xcb_close_font(connection, fonts.back());
        }
        for (std::size_t i = first; i < end; ++i) {
            Outcome& outcome = outcomes[i];
            // The same cookie is asked again for each reply of the series. The closing reply, with
            // a name length of 0, ends the loop, and so does a null one after an error.
            for (;;) {
                XcbOwned<xcb_list_fonts_with_info_reply_t> info{
                    xcb_list_fonts_with_info_reply(connection, infos[i - first], nullptr), &std::free};
                if (info == nullptr || info->name_len == 0)
                    break;
                // Only the first reply's information is kept. A further one still raises the
                // count, which the test then refuses.
                if (++outcome.infoReplies == 1)
                    outcome.listed = InformationOf(*info, xcb_list_fonts_with_info_properties(info.get()),
                                                   xcb_list_fonts_with_info_properties_length(info.get()));
            }
            // This waits until the outcome of the open is known; null means that no error came.
            XcbOwned<xcb_generic_error_t> error{xcb_request_check(connection, opens[i - first]), &std::free};
            outcome.opened = error == nullptr;
            XcbOwned<xcb_query_font_reply_t> query{xcb_query_font_reply(connection, queries[i - first], nullptr),
                                                   &std::free};
            outcome.queried = query != nullptr;
            if (query != nullptr)
                outcome.queriedInformation = InformationOf(*query, xcb_query_font_properties(query.get()),
                                                           xcb_query_font_properties_length(query.get()));
        }
    }
    return outcomes;
}

TEST_F(WireTest, EveryListedNameIsListedWithInformationAndOpens)
{
    StartServer();
    XcbClient x;
    ASSERT_TRUE(x.Connect(server->Display()));
    // The second pattern asks for upright fonts of 120 tenths of a point. The last asks for 17
    // pixels and an average width of 0, the field a scalable name leaves at 0.
    for (const std::string pattern :
         {"*", "-*-*-*-R-*-*-*-120-*-*-*-*", "-misc-fixed-*", "-*-*-*-*-*-*-17-*-*-*-*-0-*-*"}) {
        const std::vector<std::string> names = ListedNames(x.connection, pattern);
        // Without this an empty list would pass, since the loop below would have nothing to check.
        EXPECT_GT(names.size(), 10u) << pattern;
        const std::vector<Outcome> outcomes = TryNames(x.connection, names);
        int failures = 0;
        // Stops after 20 failures for a pattern, as each one prints both descriptions in full.
        for (std::size_t i = 0; i < names.size() && failures < 20; ++i) {
            const Outcome& o = outcomes[i];
            const bool good = o.infoReplies == 1 && o.opened && o.queried && o.queriedInformation == o.listed;
            EXPECT_TRUE(good) << pattern << ": " << names[i] << ": " << o.infoReplies << " information replies, "
                              << (o.opened ? "opened" : "not opened") << ", "
                              << (o.queried ? (o.queriedInformation == o.listed ? "the same" : "other information")
                                            : "not queried")
                              << "\n  listed:  " << Describe(o.listed)
                              << "\n  queried: " << Describe(o.queriedInformation);
            failures += !good;
        }
    }
}

// Xlib's font sets in a UTF-8 locale ask ListFontsWithInfo for each name ListFonts gave:
// every charset the path has fonts of is found, and Xt clients make their font sets silently.
TEST_F(WireTest, FontSetsOfAUtf8LocaleFindTheirCharsets)
{
    const char* build = std::getenv("XSERVER_BUILD_DIR");
    const std::string client =
        std::string(build != nullptr ? build : ".") + "/tests/server/wire/fontset/fontset_client";
    if (access(client.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no font set client: libX11's headers were missing at the build";
    StartServer();
    XcbClient x;  // the server stays in its generation between the clients
    ASSERT_TRUE(x.Connect(server->Display()));
    // The single quotes keep the shell from expanding the pattern's stars.
    const ToolOutput set =
        RunClientTool(server->Display(), "LC_ALL=C.UTF-8 " + client + " '-*-*-*-R-*-*-*-120-*-*-*-*'");
    EXPECT_EQ(set.status, 0) << set.text;
    EXPECT_NE(set.text.find("font "), std::string::npos) << set.text;
    for (const char* tool : {"xclock", "xcalc"}) {
        // `timeout` stops the tool after 3 seconds and then exits with 124, so that is the status
        // wanted. Any other means that the tool ended by itself.
        const ToolOutput run = RunClientTool(server->Display(), std::string("LC_ALL=C.UTF-8 timeout 3 ") + tool);
        // The output has to be searched, because a client that misses charsets only warns and goes
        // on running.
        EXPECT_EQ(run.text.find("Missing charsets"), std::string::npos) << tool << ": " << run.text;
        EXPECT_EQ(run.status, 124) << tool << ": " << run.text;  // still running when stopped
    }
}

}  // namespace
}  // namespace wire
