// Listing fonts and the font path on the wire: raw clients of both byte orders, libxcb, and the
// stock tools xlsfonts and xset over the prepared font directories.

#include <sys/stat.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/prepared_fonts.h"
#include "tests/support/temporary_directory.h"
#include "tests/server/wire/wire_fixture.h"
#include "windowing/font_alias_lexer.h"

namespace wire {
namespace {

// These are the core protocol's major opcodes. An error carries the opcode of the request it
// refuses in byte 10, which is where the tests below compare them.
constexpr std::uint8_t ListFontsOpcode = 49;
constexpr std::uint8_t ListFontsWithInfoOpcode = 50;
constexpr std::uint8_t SetFontPathOpcode = 51;
constexpr std::uint8_t GetFontPathOpcode = 52;
// An error has 0 in byte 0 and its code in byte 1; 16 is the protocol's Length error.
constexpr std::uint8_t BadLengthCode = 16;

std::string PreparedDirectory(const std::string& name)
{
    return PreparedFonts(name);
}

// ListFonts and ListFontsWithInfo share this form, so only the opcode tells them apart: the
// maximum at byte 4, the pattern's length at 6 and the pattern from 8.
Bytes PatternRequest(const RawClient& client, std::uint8_t opcode, const std::string& pattern, std::uint16_t maximum)
{
    // Request lengths count units of four bytes: two for the fixed part, then the pattern rounded
    // up. "fixed" has 5 bytes, so 2 + 8 / 4 gives 4 units, or 16 bytes, the last three of them
    // padding.
    Bytes request = client.Request(opcode, static_cast<std::uint16_t>(2 + (pattern.size() + 3) / 4));
    client.Put16(request, 4, maximum);
    client.Put16(request, 6, static_cast<std::uint16_t>(pattern.size()));
    std::copy(pattern.begin(), pattern.end(), request.begin() + 8);
    return request;
}

// The counted names after a reply's 32 bytes.
std::vector<std::string> CountedNames(const RawClient& client, const Bytes& reply)
{
    std::vector<std::string> names;
    // ListFonts and GetFontPath replies both hold their count at byte 8, in the client's byte
    // order, which is why one reader serves both.
    const std::size_t count = client.Get16(reply, 8);
    std::size_t at = 32;
    // Names are packed without padding, each behind its own length byte: for "fixed" the length 5
    // stands at 32 and the next name would begin at 38. The size check ends the loop at the
    // reply's end even when the count promises more.
    for (std::size_t i = 0; i < count && at < reply.size(); ++i) {
        const std::size_t length = reply[at];
        names.emplace_back(reply.begin() + static_cast<std::ptrdiff_t>(at + 1),
                           reply.begin() + static_cast<std::ptrdiff_t>(at + 1 + length));
        at += 1 + length;
    }
    return names;
}

// The entries are packed back to back and only the whole body is padded. An empty list gives a
// request of two units with a count of 0, which the tests use to get the configured path back.
Bytes SetFontPath(const RawClient& client, const std::vector<std::string>& entries)
{
    Bytes body;
    for (const std::string& entry : entries) {
        // The length has one byte, so an entry must not be longer than 255 bytes.
        body.push_back(static_cast<std::uint8_t>(entry.size()));
        body.insert(body.end(), entry.begin(), entry.end());
    }
    // For {"/a"} the body is 3 bytes, so the request has 2 + 6 / 4 = 3 units: 12 bytes.
    Bytes request = client.Request(SetFontPathOpcode, static_cast<std::uint16_t>(2 + (body.size() + 3) / 4));
    client.Put16(request, 4, static_cast<std::uint16_t>(entries.size()));
    std::copy(body.begin(), body.end(), request.begin() + 8);
    return request;
}

// Failures are reported with EXPECT because gtest's ASSERT can only leave a function that returns
// void. A failed read or an error answer gives an empty path, which then fails the caller's
// comparison or its check for three elements.
std::vector<std::string> FontPathOf(RawClient& client)
{
    Bytes reply;
    EXPECT_TRUE(client.Write(client.Request(GetFontPathOpcode, 1)));
    EXPECT_TRUE(client.ReadAnswer(&reply));
    // The first byte tells the kinds of answer apart: 1 is a reply, 0 an error.
    if (reply.empty() || reply[0] != 1)
        return {};
    return CountedNames(client, reply);
}

// The parameter is the letter a client sends first when it connects, so each TEST_P of this
// fixture runs once for each byte order.
class FontListWire : public WireTest, public ::testing::WithParamInterface<char> {};

// One connection carries the whole sequence, so the answers to a request must all be read before
// the next one is sent. An answer left over would be taken for that of the following request.
TEST_P(FontListWire, ListsErrorsAndThePath)
{
    StartServer();
    auto client = Connected(GetParam());
    Bytes reply;
    ASSERT_TRUE(client->Write(PatternRequest(*client, ListFontsOpcode, "fixed", 10)));
    ASSERT_TRUE(client->ReadAnswer(&reply));
    ASSERT_EQ(reply[0], 1);
    EXPECT_EQ(CountedNames(*client, reply), (std::vector<std::string>{"fixed"}));

    // "*" matches many names, so it is the maximum of 1 that cuts the list here.
    ASSERT_TRUE(client->Write(PatternRequest(*client, ListFontsOpcode, "*", 1)));
    ASSERT_TRUE(client->ReadAnswer(&reply));
    EXPECT_EQ(CountedNames(*client, reply).size(), 1u);

    // This request is answered by a series: one reply for each font and then a closing one. One
    // matching font therefore means two reads.
    ASSERT_TRUE(client->Write(PatternRequest(*client, ListFontsWithInfoOpcode, "fixed", 10)));
    ASSERT_TRUE(client->ReadAnswer(&reply));
    ASSERT_EQ(reply[0], 1);
    ASSERT_EQ(reply[1], 5);  // the name's length
    EXPECT_EQ(static_cast<std::int16_t>(client->Get16(reply, 52)), 11);  // 6x13's ascent
    // Ascent 11 and descent 2 add up to the 13 rows of 6x13.
    EXPECT_EQ(static_cast<std::int16_t>(client->Get16(reply, 54)), 2);
    const std::size_t properties = client->Get16(reply, 46);
    // The name comes after the 60 fixed bytes and the properties, which take 8 bytes each. With 2
    // properties it would lie from byte 76 up to, but not including, byte 81.
    EXPECT_EQ(std::string(reply.begin() + static_cast<std::ptrdiff_t>(60 + 8 * properties),
                          reply.begin() + static_cast<std::ptrdiff_t>(65 + 8 * properties)),
              "fixed");
    ASSERT_TRUE(client->ReadAnswer(&reply));
    ASSERT_EQ(reply.size(), 60u);  // the final reply
    // A name length of 0 marks the end of the series.
    EXPECT_EQ(reply[1], 0);

    // Lengths: a pattern longer than the request, and path entries running past it or leaving
    // a whole unit over.
    Bytes longPattern = PatternRequest(*client, ListFontsOpcode, "fixed", 10);
    // The request's 16 bytes leave 8 for the pattern, so 9 is the smallest length that runs past
    // the end.
    client->Put16(longPattern, 6, 9);
    ASSERT_TRUE(client->Write(longPattern));
    ASSERT_TRUE(client->ReadAnswer(&reply));
    EXPECT_EQ(reply[0], 0);
    EXPECT_EQ(reply[1], BadLengthCode);
    EXPECT_EQ(reply[10], ListFontsOpcode);
    Bytes runsPast = SetFontPath(*client, {"/a"});
    // Byte 8 is the length of the only entry. It now claims 9 bytes, where the 12-byte request has
    // 3 left after it.
    runsPast[8] = 9;
    ASSERT_TRUE(client->Write(runsPast));
    ASSERT_TRUE(client->ReadAnswer(&reply));
    EXPECT_EQ(reply[1], BadLengthCode);
    // No entry is put into this request, so the third unit, after the fixed eight bytes, belongs
    // to nothing.
    Bytes unitOver = client->Request(SetFontPathOpcode, 3);
    ASSERT_TRUE(client->Write(unitOver));
    ASSERT_TRUE(client->ReadAnswer(&reply));
    EXPECT_EQ(reply[1], BadLengthCode);
    EXPECT_EQ(reply[10], SetFontPathOpcode);
    // GetFontPath has no body, so its length must be exactly 1.
    ASSERT_TRUE(client->Write(client->Request(GetFontPathOpcode, 2)));
    ASSERT_TRUE(client->ReadAnswer(&reply));
    EXPECT_EQ(reply[1], BadLengthCode);

    // This is the path the later checks compare with. The size check also stops the test if the
    // read failed, since two empty paths would compare as equal.
    const std::vector<std::string> configured = FontPathOf(*client);
    ASSERT_EQ(configured.size(), 3u);
    // A name no element type takes: BadValue naming its place, and the path unchanged.
    ASSERT_TRUE(client->Write(SetFontPath(*client, {PreparedDirectory("misc"), "nowhere"})));
    ASSERT_TRUE(client->ReadAnswer(&reply));
    EXPECT_EQ(reply[0], 0);
    EXPECT_EQ(reply[1], 2);  // BadValue
    // The error's value is the zero-based place of the refused entry: "nowhere" is the second, so
    // 1.
    EXPECT_EQ(client->Get32(reply, 4), 1u);
    EXPECT_EQ(FontPathOf(*client), configured);
    // SetFontPath has no reply when it succeeds, so the next answer is the one to GetFontPath. Had
    // the path been refused, FontPathOf would read the error first and return an empty path.
    ASSERT_TRUE(client->Write(SetFontPath(*client, {PreparedDirectory("misc"), PreparedDirectory("Type1")})));
    EXPECT_EQ(FontPathOf(*client), (std::vector<std::string>{PreparedDirectory("misc"), PreparedDirectory("Type1")}));
    // Setting an empty list brings the configured path back; it does not leave the server without
    // fonts.
    ASSERT_TRUE(client->Write(SetFontPath(*client, {})));
    EXPECT_EQ(FontPathOf(*client), configured);
}

// An entry the server cannot use is refused with its place, and nobody's fonts go away.
TEST_P(FontListWire, UnusableEntriesLeaveThePathAsItWas)
{
    StartServer();
    auto client = Connected(GetParam());
    const std::vector<std::string> configured = FontPathOf(*client);
    ASSERT_EQ(configured.size(), 3u);
    TemporaryDirectory scratch;
    const std::string fifo = scratch.File("fifo");
    // Opening a FIFO for reading waits until a writer opens it, and this test has none. A server
    // that simply opened the entry would hang instead of answering.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string misc = PreparedDirectory("misc");
    Bytes reply;
    // The entries are unusable in different ways: a missing path, a directory that is no font
    // directory, a device, the FIFO, the address of a font server, and a plain word that is no
    // path.
    for (const std::string& unusable : {std::string("/nonexistent"), std::string("/etc"), std::string("/dev/null"),
                                        fifo, std::string("tcp/host:7100"), std::string("windows2")}) {
        // Each entry is tried alone and behind two usable ones, so the place reported must be 0
        // and then 2. Because misc stands there twice, a server that dropped duplicates before
        // counting would report 1 and fail.
        for (const std::vector<std::string>& path :
             {std::vector<std::string>{unusable}, std::vector<std::string>{misc, misc, unusable}}) {
            ASSERT_TRUE(client->Write(SetFontPath(*client, path)));
            ASSERT_TRUE(client->ReadAnswer(&reply));
            EXPECT_EQ(reply[0], 0) << unusable;
            EXPECT_EQ(reply[1], 2) << unusable;  // BadValue
            EXPECT_EQ(client->Get32(reply, 4), path.size() - 1) << unusable;
            EXPECT_EQ(reply[10], SetFontPathOpcode);
            // Reading the path after each refusal shows that the usable entries ahead of the bad
            // one were not kept either.
            EXPECT_EQ(FontPathOf(*client), configured) << unusable;
        }
    }
    // Comparing the path shows only its text. Finding a name shows that the fonts behind its
    // elements are still served.
    ASSERT_TRUE(client->Write(PatternRequest(*client, ListFontsOpcode, "cursor", 10)));
    ASSERT_TRUE(client->ReadAnswer(&reply));
    ASSERT_EQ(reply[0], 1);
    EXPECT_EQ(CountedNames(*client, reply), (std::vector<std::string>{"cursor"}));
    // A good path after the refusals is taken.
    ASSERT_TRUE(client->Write(SetFontPath(*client, {misc})));
    EXPECT_EQ(FontPathOf(*client), (std::vector<std::string>{misc}));
}

// The protocol's letters: 'l' puts the least significant byte first, 'B' the most significant.
INSTANTIATE_TEST_SUITE_P(ByteOrders, FontListWire, ::testing::Values('l', 'B'));

// Every name of the prepared files, lower-cased: the fonts of each "fonts.dir" and the
// aliases of each "fonts.ali".
std::set<std::string> PreparedNames()
{
    // A set, since a name may turn up in more than one directory, or as both a font and an alias,
    // while xlsfonts must print it once.
    std::set<std::string> names;
    // The listed names are compared as they come, so the expected ones are folded here. The cast
    // matters because std::tolower is undefined for negative char values.
    auto lower = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    // These directories must stay in step with the server's configured path:
    // XlsfontsListsEveryNameOnce refuses a listed name that is not found here unless its sizes are
    // 0.
    for (const char* directory : {"misc", "75dpi", "Type1"}) {
        std::ifstream fontsDir(PreparedDirectory(directory) + "/fonts.dir");
        std::string line;
        // The first line of "fonts.dir" is the number of entries and names no font.
        std::getline(fontsDir, line);
        while (std::getline(fontsDir, line)) {
            // A line is a file name, blanks and the font name. Everything after the first run of
            // blanks is kept whole because a font name may hold blanks itself: "a.pcf  My Font"
            // gives "my font".
            const std::size_t blank = line.find(' ');
            if (blank != std::string::npos)
                names.insert(lower(line.substr(line.find_first_not_of(' ', blank))));
        }
        // Alias names may be quoted and hold blanks: read as the server reads them.
        std::ifstream fontsAli(PreparedDirectory(directory) + "/fonts.ali", std::ios::binary);
        std::stringstream whole;
        whole << fontsAli.rdbuf();
        const std::string text = whole.str();
        // The input points into `text` rather than holding a copy, so `text` must stay alive and
        // unchanged while tokens are read.
        FontAliasInput input{text.data(), text.size(), 0, {}, 0};
        std::vector<std::string> words;
        // An alias line is two words, the alias and its target. The alias is recorded when the
        // second word arrives, so a word alone on its line adds nothing, and neither does a third.
        // A token of another kind clears the words for the next line.
        for (int token = FontFileAliasToken(&input); token != AliasEndOfFile; token = FontFileAliasToken(&input)) {
            if (token == AliasWord)
                words.push_back(input.word);
            if (token == AliasWord && words.size() == 2)
                names.insert(lower(words[0]));
            if (token != AliasWord)
                words.clear();
        }
    }
    return names;
}

// An XLFD name whose pixel and point sizes are 0.
bool ZeroSized(const std::string& name)
{
    std::vector<std::string> fields;
    std::istringstream parts(name);
    for (std::string field; std::getline(parts, field, '-');)
        fields.push_back(field);
    // The hyphen a full name begins with makes an empty first field, so its 14 parts become 15
    // fields. That puts the pixel size at index 7 and the point size at index 8.
    return fields.size() == 15 && fields[7] == "0" && fields[8] == "0";
}

// The check runs both ways: each prepared name must be listed, and a listed name must be prepared
// or have zero sizes.
TEST_F(WireTest, XlsfontsListsEveryNameOnce)
{
    StartServer();
    const ToolOutput listed = RunClientTool(server->Display(), "xlsfonts");
    ASSERT_EQ(listed.status, 0) << listed.text;
    std::istringstream lines(listed.text);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);)
        names.push_back(line);
    const std::set<std::string> unique(names.begin(), names.end());
    // A name printed twice would leave the set smaller than the vector.
    EXPECT_EQ(unique.size(), names.size());
    const std::set<std::string> prepared = PreparedNames();
    for (const std::string& name : prepared)
        EXPECT_EQ(unique.count(name), 1u) << name;
    // Beside them only the scalable forms the sized bitmap names give: their sizes are 0.
    for (const std::string& name : unique) {
        if (prepared.count(name) == 0) {
            EXPECT_TRUE(ZeroSized(name)) << name;
        }
    }
}

// The columns of xlsfonts -l for one font: direction, first and last character, exist,
// default, properties, ascent, descent, name.
std::vector<std::string> LongListingColumns(const std::string& text, const std::string& name)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> columns;
        // Splitting at blanks works for a name that has none itself; only then can it equal the
        // last column.
        for (std::string word; words >> word;)
            columns.push_back(word);
        if (!columns.empty() && columns.back() == name)
            return columns;
    }
    // No line ends with the name; the caller's check of the column count then fails and prints the
    // listing.
    return {};
}

// The first number after the first whole word `word` of the text (its label), or -1.
int NumberAfter(const std::string& text, const std::string& word)
{
    // Occurrences are tried in turn until one stands as a whole word and has a number. "min"
    // within "minimum" is passed over because a letter follows it. Only letters count for this, so
    // "min:" is taken.
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool starts = at == 0 || !std::isalpha(static_cast<unsigned char>(text[at - 1]));
        const std::size_t end = at + word.size();
        if (!starts || (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))))
            continue;
        std::size_t digit = end;
        // The search ends at the line's end or 24 characters after the word, so a label without a
        // number nearby gives way to the next occurrence. A minus sign is skipped like other
        // characters: "descent -2" gives 2.
        while (digit < text.size() && digit < end + 24 && !std::isdigit(static_cast<unsigned char>(text[digit])) &&
               text[digit] != '\n')
            ++digit;
        if (digit < text.size() && std::isdigit(static_cast<unsigned char>(text[digit])))
            return std::atoi(text.c_str() + digit);
    }
    return -1;
}

TEST_F(WireTest, XlsfontsShowsSixByThirteenForFixed)
{
    StartServer();
    const ToolOutput listed = RunClientTool(server->Display(), "xlsfonts -l -fn fixed");
    ASSERT_EQ(listed.status, 0) << listed.text;
    const std::vector<std::string> columns = LongListingColumns(listed.text, "fixed");
    // The columns are then counted from the end, where the name is last, the descent before it and
    // the ascent before that.
    ASSERT_GE(columns.size(), 5u) << listed.text;
    EXPECT_EQ(columns[columns.size() - 3], "11") << listed.text;  // ascent
    EXPECT_EQ(columns[columns.size() - 2], "2") << listed.text;  // descent

    // The character metrics come through QueryFont, answered once the font requests serve it.
    auto probe = Connected();
    // Opcode 47 is QueryFont, sent here for id 0, which names no font. A server that serves it
    // answers with a Font error, code 7. Only the Request error, code 1, means the opcode is not
    // served, and then the rest is skipped.
    Bytes query = probe->Request(47, 2);
    probe->Put32(query, 4, 0);
    Bytes answer;
    ASSERT_TRUE(probe->Write(query));
    ASSERT_TRUE(probe->ReadAnswer(&answer));
    if (answer[0] == 0 && answer[1] == 1)
        GTEST_SKIP() << "QueryFont is not served yet";
    const ToolOutput metrics = RunClientTool(server->Display(), "xlsfonts -ll -fn fixed");
    ASSERT_EQ(metrics.status, 0) << metrics.text;
    EXPECT_EQ(NumberAfter(metrics.text, "ascent"), 11) << metrics.text;
    EXPECT_EQ(NumberAfter(metrics.text, "descent"), 2) << metrics.text;
    // The bounds rows begin with the character width: 6 for every character of 6x13.
    EXPECT_EQ(NumberAfter(metrics.text, "min"), 6) << metrics.text;
    EXPECT_EQ(NumberAfter(metrics.text, "max"), 6) << metrics.text;
}

TEST_F(WireTest, XsetChangesTheFontPath)
{
    StartServer();
    // With an empty record passed in, libxcb sends no authorisation. A null pointer would have it
    // look in the user's authority file instead.
    xcb_auth_info_t noAuthorisation = {};
    const std::string display = "127.0.0.1:" + std::to_string(server->Display());
    // X servers by default reset when their last client leaves. Keeping this connection open
    // across the xset runs lets the path set by one run still be there for the next.
    xcb_connection_t* connection = xcb_connect_to_display_with_auth_info(display.c_str(), &noAuthorisation, nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
    // Asks the server anew at each call. A missing reply gives an empty list, which cannot equal
    // the three configured elements.
    auto path = [connection] {
        std::vector<std::string> entries;
        xcb_get_font_path_reply_t* reply = xcb_get_font_path_reply(connection, xcb_get_font_path(connection), nullptr);
        if (reply == nullptr)
            return entries;
        // The strings are counted and have no terminating null, so the length has to go with the
        // pointer. They are copied here because the reply that holds them is freed below.
        for (xcb_str_iterator_t it = xcb_get_font_path_path_iterator(reply); it.rem > 0; xcb_str_next(&it))
            entries.emplace_back(xcb_str_name(it.data), xcb_str_name_length(it.data));
        std::free(reply);
        return entries;
    };
    const std::vector<std::string> configured = path();
    ASSERT_EQ(configured.size(), 3u);

    TemporaryDirectory added;
    // A "fonts.dir" that counts 0 fonts makes the directory a usable element which adds no names.
    // The stream is a temporary, so the file is written and closed before xset runs.
    std::ofstream(added.File("fonts.dir")) << "0\n";
    std::ofstream(added.File("fonts.ali")) << "";
    ToolOutput run = RunClientTool(server->Display(), "xset fp+ " + added.Path());
    EXPECT_EQ(run.status, 0) << run.text;
    std::vector<std::string> expected = configured;
    // "fp+" appends, so the new directory must come last.
    expected.push_back(added.Path());
    EXPECT_EQ(path(), expected);
    // A rehash has the server read the directories again; the elements and their order must come
    // out unchanged.
    run = RunClientTool(server->Display(), "xset fp rehash");
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_EQ(path(), expected);
    run = RunClientTool(server->Display(), "xset fp default");
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_EQ(path(), configured);
    // xset reports the refusal, and the path stays.
    run = RunClientTool(server->Display(), "xset +fp /nonexistent");
    EXPECT_NE(run.text.find("bad font path element (#0)"), std::string::npos) << run.text;  // +fp puts it first
    EXPECT_EQ(path(), configured);
    run = RunClientTool(server->Display(), "xset q");
    // xset prints the path's elements joined by commas, in their order.
    EXPECT_NE(run.text.find(configured[0] + "," + configured[1] + "," + configured[2]), std::string::npos) << run.text;
    xcb_disconnect(connection);
}

}  // namespace
}  // namespace wire
