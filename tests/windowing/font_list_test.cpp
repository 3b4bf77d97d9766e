// ListFonts and ListFontsWithInfo over directories and over an element type that suspends.

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "server/os/wait.h"
#include "tests/support/temporary_directory.h"
#include "tests/windowing/font_fixture.h"
#include "windowing/font_list.h"
#include "windowing/fontlib/fontlib.h"

namespace {

// Sends font listing requests to the server and decodes the reply bytes it writes, which
// CaptureOutput gathers in this string. It must be cleared before each request, because the
// decoders start at its first byte and expect the replies to end exactly at its last. Directory
// tests get their answer within the call; the sleepy element type suspends the client, so those
// tests must wake it before decoding. Two further tests hand name lists directly to KeptFontNames.
// The sleepy callbacks share one global record, which is reset for each test.
std::string written;

int CaptureOutput(ClientRecord*, std::int32_t count, const void* bytes)
{
    // Appends, since one request may be answered in several writes.
    written.append(static_cast<const char*>(bytes), static_cast<std::size_t>(count));
    // Returning the full count reports every byte as taken.
    return count;
}

std::uint32_t Card32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    // Copies because replies here follow each other without padding and may start at any offset.
    // The value is read in the byte order of the host.
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

std::uint16_t Card16(const std::string& bytes, std::size_t at)
{
    std::uint16_t value = 0;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

// A ListFonts reply as written: its names, checked against its count and length.
std::vector<std::string> ListFontsReply()
{
    std::vector<std::string> names;
    // A reply has a header of 32 bytes and starts with 1.
    if (written.size() < 32 || written[0] != 1) {
        ADD_FAILURE() << "no ListFonts reply";
        return names;
    }
    const std::size_t count = Card16(written, 8);
    std::size_t at = 32;
    // The second condition stops a count that is too large from reading past the output; the size
    // check below then reports it.
    for (std::size_t i = 0; i < count && at < written.size(); ++i) {
        // Lengths go up to 255 and would turn negative where char is signed.
        const std::size_t length = static_cast<std::uint8_t>(written[at]);
        names.push_back(written.substr(at + 1, length));
        at += 1 + length;
    }
    EXPECT_EQ(names.size(), count);
    EXPECT_EQ(at, written.size());
    // The length field counts units of four bytes after the header, rounded up. "s-font" and
    // "s-alias" with their length bytes take 7 + 8 = 15 bytes, so the field is 4. The padding
    // itself is not part of the captured output.
    EXPECT_EQ(Card32(written, 4), (at - 32 + 3) / 4);
    return names;
}

struct InfoReply {
    std::string name;
    int ascent;
    int descent;
    int firstCol;
    int lastCol;
};

// The replies of ListFontsWithInfo, up to and with the final one, which must end the output.
std::vector<InfoReply> InfoReplies()
{
    std::vector<InfoReply> replies;
    std::size_t at = 0;
    for (;;) {
        // 60 bytes is the fixed part of a reply, and the final reply consists of nothing else.
        if (written.size() < at + 60) {
            ADD_FAILURE() << "no final reply";
            return replies;
        }
        const std::size_t nameLength = static_cast<std::uint8_t>(written[at + 1]);
        // A name length of 0 marks the final reply. Its length field is (60 - 32) / 4 = 7.
        if (nameLength == 0) {
            EXPECT_EQ(Card32(written, at + 4), 7u);
            EXPECT_EQ(written.size(), at + 60);
            return replies;
        }
        const std::size_t properties = Card16(written, at + 46);
        // 28 fixed bytes follow the first 32, and 3 more round up. For "fixed" without properties
        // this is (5 + 31) / 4 = 9 units.
        EXPECT_EQ(Card32(written, at + 4), (8 * properties + nameLength + 31) / 4);
        // The properties, 8 bytes each, stand between the fixed part and the name.
        const std::size_t nameAt = at + 60 + 8 * properties;
        // Ascent and descent are signed 16-bit values, while the column numbers are unsigned.
        replies.push_back({written.substr(nameAt, nameLength), static_cast<std::int16_t>(Card16(written, at + 52)),
                           static_cast<std::int16_t>(Card16(written, at + 54)), Card16(written, at + 40),
                           Card16(written, at + 42)});
        at = nameAt + nameLength;
    }
}

class FontListing : public FontSystem {
protected:
    void SetUp() override
    {
        FontSystem::SetUp();
        written.clear();
        // Has to follow the base SetUp, which installs RecordErrors as the output procedure.
        clientOutputProc = CaptureOutput;
        client_ = state_->AddClient(1);
    }
    void UsePath(const std::string& path) { ASSERT_EQ(SetFontPathFromString(path.c_str()), 0); }
    // Suits elements that answer at once: a listing that puts the client to sleep has written no
    // reply yet when this decodes.
    std::vector<std::string> List(const std::string& pattern, int maximum = 1000)
    {
        written.clear();
        EXPECT_EQ(ListFonts(client_, pattern.data(), static_cast<int>(pattern.size()), maximum), 0);
        return ListFontsReply();
    }
    std::vector<InfoReply> ListInfo(const std::string& pattern, int maximum = 1000)
    {
        written.clear();
        // Length and pattern come in the opposite order to ListFonts.
        EXPECT_EQ(StartListFontsWithInfo(client_, static_cast<int>(pattern.size()), pattern.data(), maximum), 0);
        return InfoReplies();
    }
    ClientRecord* client_ = nullptr;
};

TEST_F(FontListing, DirectoryNamedTwiceListsEachNameOnceAndLongNamesAreLeftOut)
{
    TemporaryDirectory own;
    std::ofstream(own.File("fonts.dir"))
        << "1\n6x13.pcf -misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1\n";
    // The empty file is enough for this listing, as the names come from "fonts.dir" and
    // "fonts.ali".
    std::ofstream(own.File("6x13.pcf")) << "";
    // 255 is the longest name whose length fits the single length byte of a reply; 256 is the
    // first to be left out.
    const std::string long255(255, 'a');
    const std::string long256(256, 'b');
    std::ofstream(own.File("fonts.ali")) << "fixed -misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1\n"
                                         << long255 << " fixed\n"
                                         << long256 << " fixed\n";
    // The trailing slash makes the second spelling a different string, so one directory becomes
    // two path elements and offers all its names twice.
    UsePath(own.Path() + "," + own.Path() + "/");
    ASSERT_EQ(FontPathCount, 2);
    std::vector<std::string> names = List("*");
    std::map<std::string, int> seen;
    for (const std::string& name : names)
        ++seen[name];
    EXPECT_EQ(seen.size(), names.size());  // no name twice
    EXPECT_EQ(seen.count("fixed"), 1u);
    EXPECT_EQ(seen.count(long255), 1u);
    EXPECT_EQ(seen.count(long256), 0u);
    EXPECT_EQ(seen.count("-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1"), 1u);

    // The maximum counts names in the reply, so 1 gives exactly one.
    EXPECT_EQ(List("*", 1).size(), 1u);
    EXPECT_TRUE(List("").empty());
    // An empty pattern matches nothing, yet the client still gets a reply: the bare header.
    EXPECT_EQ(written.size(), 32u);
    EXPECT_TRUE(ListInfo("").empty());
    // Only the font path still holds the element; the finished listings have given their
    // references back.
    EXPECT_EQ(FontPathList[0]->referenceCount, 1);
}

TEST_F(FontListing, KeptNamesAreTheLastCopiesInOrder)
{
    FontNameList* list = FontLibMakeNameList(0);
    for (const char* name : {"b", "a", "c", "a", "b", "ab"})
        ASSERT_EQ(AppendFontName(list, name, static_cast<int>(std::strlen(name))), Successful);
    // At most one index is written for each name, so the count of the list is always enough room.
    std::vector<int> kept(static_cast<std::size_t>(list->count));
    const int count = KeptFontNames(list, kept.data());
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back(list->names[kept[static_cast<std::size_t>(i)]]);
    // The last copies stand at indexes 2, 3, 4 and 5. The earlier "b" and "a" are dropped, and
    // "ab" is no copy of "a".
    EXPECT_EQ(names, (std::vector<std::string>{"c", "a", "b", "ab"}));
    FontLibFreeNameList(list);
}

// Names of every length up to 300 bytes that share long prefixes and differ in one byte or
// in their length, many of them more than once, and alias marks: the kept names are those a
// plain scan keeps.
TEST_F(FontListing, KeptNamesOfLongSimilarNamesAreThoseOfAPlainScan)
{
    // The fixed seed gives the same names in each run, so a failure can be repeated.
    std::mt19937 random(31);
    auto uniform = [&random](int low, int high) { return std::uniform_int_distribution<>(low, high)(random); };
    const std::string base(300, 'n');
    FontNameList* list = FontLibMakeNameList(0);
    std::vector<std::string> texts;
    std::vector<bool> alias;
    for (int i = 0; i < 2000; ++i) {
        std::string name = base.substr(0, static_cast<std::size_t>(uniform(0, 300)));
        if (!name.empty() && uniform(0, 1) == 0)
            name[static_cast<std::size_t>(uniform(0, static_cast<int>(name.size()) - 1))] = "xy"[uniform(0, 1)];
        // About a quarter of the names repeat an earlier one exactly.
        if (i > 0 && uniform(0, 3) == 0)
            name = texts[static_cast<std::size_t>(uniform(0, i - 1))];
        ASSERT_EQ(AppendFontName(list, name.data(), static_cast<int>(name.size())), Successful);
        // One text is stored per appended name, so an index into texts is also an index into the
        // list.
        texts.push_back(name);
        // Empty names are never marked, because the mark is a negated length and 0 has no
        // negative.
        alias.push_back(!name.empty() && uniform(0, 9) == 0);
        // A negative length marks the entry as an alias, which KeptFontNames leaves out.
        if (alias.back())
            list->lengths[list->count - 1] = -list->lengths[list->count - 1];
    }
    std::vector<int> expected;
    for (int i = 0; i < 2000; ++i) {
        const std::string& name = texts[static_cast<std::size_t>(i)];
        if (alias[static_cast<std::size_t>(i)] || name.size() > 255)
            continue;
        bool later = false;
        // A later alias with the same text does not count as a copy, so the plain name before it
        // is still kept.
        for (int j = i + 1; j < 2000 && !later; ++j)
            later = !alias[static_cast<std::size_t>(j)] && texts[static_cast<std::size_t>(j)] == name;
        if (!later)
            expected.push_back(i);
    }
    std::vector<int> kept(static_cast<std::size_t>(list->count));
    const int count = KeptFontNames(list, kept.data());
    // A negative count would become a huge size in the resize below.
    ASSERT_GE(count, 0);
    kept.resize(static_cast<std::size_t>(count));
    EXPECT_EQ(kept, expected);
    FontLibFreeNameList(list);
}

TEST_F(FontListing, FixedWithInfoSendsSixByThirteensInformation)
{
    UsePath(PreparedFonts("misc"));
    const std::vector<InfoReply> replies = ListInfo("fixed");
    ASSERT_EQ(replies.size(), 1u);
    // The reply carries the alias that was asked for, but the ascent and descent of the 6x13 font
    // behind it.
    EXPECT_EQ(replies[0].name, "fixed");
    EXPECT_EQ(replies[0].ascent, 11);
    EXPECT_EQ(replies[0].descent, 2);
    EXPECT_EQ(replies[0].firstCol, 0);
    EXPECT_EQ(replies[0].lastCol, 255);
    // An alias resolved at the maximum: the listings end with their elements' states freed
    // (the sanitizer build's leak check sees it).
    EXPECT_EQ(ListInfo("fixed", 1).size(), 1u);
    EXPECT_EQ(List("fixed", 1), (std::vector<std::string>{"fixed"}));
}

void Copy(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}

// A sized name of an alias to a scalable font, and an alias to such an alias, are listed with
// the information of the font they open.
TEST_F(FontListing, SizedAliasesAndAliasChainsHaveTheirTargetsInformation)
{
    TemporaryDirectory own;
    const std::string courier = "-bitstream-courier 10 pitch-medium-r-normal--0-0-0-0-m-0-iso8859-1";
    // A real font file is needed here: the information can only come from opening it.
    Copy(PreparedFonts("Type1/c0419bt_.pfb"), own.File("c0419bt_.pfb"));
    std::ofstream(own.File("fonts.dir")) << "1\nc0419bt_.pfb " << courier << "\n";
    // The target is quoted because its family name contains spaces. The second alias names a 17
    // pixel size of the first one, which makes a chain of two.
    std::ofstream(own.File("fonts.ali"))
        << "-ovx-courier-medium-r-normal--0-0-0-0-m-0-iso8859-1 \"" << courier << "\"\n"
        << "ovxcourier -ovx-courier-medium-r-normal--17-*-*-*-*-*-iso8859-1\n";
    UsePath(own.Path());
    // The size fields agree with each other: 12.3 points at 100 dots per inch are about 17 pixels.
    const std::string sized = "-ovx-courier-medium-r-normal--17-123-100-100-m-0-iso8859-1";
    const std::vector<InfoReply> target =
        ListInfo("-bitstream-courier 10 pitch-medium-r-normal--17-123-100-100-m-0-iso8859-1");
    ASSERT_EQ(target.size(), 1u);
    EXPECT_GT(target[0].ascent, 10);
    // Both the sized alias and the chain have to end at the font whose metrics were read above.
    for (const std::string& name : {sized, std::string("ovxcourier")}) {
        const std::vector<InfoReply> replies = ListInfo(name);
        ASSERT_EQ(replies.size(), 1u) << name;
        EXPECT_EQ(replies[0].name, name);
        EXPECT_EQ(replies[0].ascent, target[0].ascent) << name;
        EXPECT_EQ(replies[0].descent, target[0].descent) << name;
    }
    const std::vector<std::string> listed = List("-ovx-courier-medium-r-normal--17-*-*-*-*-*-iso8859-1");
    ASSERT_EQ(listed.size(), 1u);
    // A match at position 0 means that the listed name starts with this text, so the requested
    // size has survived.
    EXPECT_EQ(listed[0].rfind("-ovx-courier-medium-r-normal--17-", 0), 0u) << listed[0];
    // A name the server lists must itself be usable as a request.
    EXPECT_EQ(ListInfo(listed[0]).size(), 1u) << listed[0];
}

// An element type of a few names that answers Suspended before each of its answers, and
// answers again when woken.
struct Sleepy {
    // Starts true, so the very first call suspends.
    bool suspendNext = true;
    int forgotten = 0;
    int asked = 0;  // patterns asked for
    std::vector<std::string> patterns;
} sleepy;

// State of one listing, allocated by SleepyStart and handed back by the server with each call for
// the next entry.
struct SleepyListing {
    std::vector<std::pair<std::string, std::string>> names;  // name, alias target or ""
    std::size_t next = 0;
};

const std::vector<std::pair<std::string, std::string>> sleepyNames = {{"s-font", ""}, {"s-alias", "s-font"}};

bool Suspends()
{
    // Flips the flag and returns its old value, so the answers run true, false, true, and so on.
    // Each suspended call is followed by one that goes through.
    sleepy.suspendNext = !sleepy.suspendNext;
    return !sleepy.suspendNext;
}

int SleepyCheck(const char* name)
{
    // Claims any path element whose name begins with "sleepy".
    return std::strncmp(name, "sleepy", 6) == 0;
}

int SleepyInit(FontPathElement*)
{
    return Successful;
}

int SleepyStart(ClientRecord*, FontPathElement*, const char* pattern, int length, int, void** state)
{
    // Suspends before anything is recorded or allocated, so the repeated call after waking adds
    // the pattern only once.
    if (Suspends())
        return Suspended;
    const std::string wanted(pattern, static_cast<std::size_t>(length));
    sleepy.patterns.push_back(wanted);
    auto* listing = new SleepyListing;
    for (const auto& entry : sleepyNames) {
        if (wanted == "*" || wanted == entry.first)
            listing->names.push_back(entry);
    }
    *state = listing;
    return Successful;
}

// The listing's next entry, or null with the status to answer: Suspended every other call,
// BadFontName (the listing freed) at the end.
std::pair<std::string, std::string>* SleepyNext(void* state, int* status)
{
    // Leaves next unchanged, so the call after waking gets the entry that this one held back.
    if (Suspends()) {
        *status = Suspended;
        return nullptr;
    }
    auto* listing = static_cast<SleepyListing*>(state);
    if (listing->next >= listing->names.size()) {
        // The listing is freed together with the BadFontName answer, after which the state pointer
        // must not be used.
        delete listing;
        *status = BadFontName;
        return nullptr;
    }
    // Points into the listing's own vector, so the names handed out last only as long as the
    // listing.
    return &listing->names[listing->next++];
}

int SleepyNextName(ClientRecord*, FontPathElement*, char** name, int* length, char** resolved, int* resolvedLength,
                   void* state)
{
    int status = Successful;
    auto* entry = SleepyNext(state, &status);
    if (entry == nullptr)
        return status;
    *name = entry->first.data();
    *length = static_cast<int>(entry->first.size());
    // A plain name leaves the resolved outputs untouched; only the FontNameAlias answer sets them.
    if (entry->second.empty())
        return Successful;
    *resolved = entry->second.data();
    *resolvedLength = static_cast<int>(entry->second.size());
    return FontNameAlias;
}

int SleepyNextInfo(ClientRecord*, FontPathElement*, char** name, int* length, FontInfoRecord** info, int* remaining,
                   void* state)
{
    int status = Successful;
    auto* entry = SleepyNext(state, &status);
    if (entry == nullptr)
        return status;
    *remaining = 0;
    // For an alias the outputs change their meaning: name and length describe the target, and info
    // carries a pointer to the alias's own text. The caller must look at the status before it
    // treats info as a font record.
    if (!entry->second.empty()) {
        *info = reinterpret_cast<FontInfoRecord*>(entry->first.data());
        *name = entry->second.data();
        *length = static_cast<int>(entry->second.size());
        return FontNameAlias;
    }
    *name = entry->first.data();
    *length = static_cast<int>(entry->first.size());
    (*info)->fontAscent = 7;
    (*info)->fontDescent = 3;
    return Successful;
}

void SleepyForget(ClientRecord*, FontPathElement*)
{
    ++sleepy.forgotten;
}

class SleepyListings : public FontListing {
protected:
    void SetUp() override
    {
        FontListing::SetUp();
        // The record is global, so a suspension flag or pattern left by one test would otherwise
        // reach the next.
        sleepy = Sleepy{};
        // Registration follows the base SetUp, which starts the font system. SleepyStart serves
        // both kinds of listing; they differ only in the function that fetches the next entry.
        RegisterFontPathType(SleepyCheck, SleepyInit, SleepyInit, nullptr, nullptr, nullptr, nullptr, SleepyStart,
                             SleepyNextInfo, nullptr, SleepyForget, nullptr, SleepyStart, SleepyNextName, nullptr);
    }
    // Wakes the sleeping client until its listing is done.
    void WakeUntilDone()
    {
        // The bound makes a listing that never finishes fail the check below instead of looping
        // forever.
        for (int i = 0; i < 100 && IsClientSleeping(client_); ++i)
            WakeSleeper(client_);
        EXPECT_FALSE(IsClientSleeping(client_));
    }
};

TEST_F(SleepyListings, BothListingsResumeAndResolveAliases)
{
    UsePath("sleepy");
    written.clear();
    // The call returns 0 although the client is only put to sleep; the reply is written after it
    // has been woken.
    ASSERT_EQ(ListFonts(client_, "*", 1, 100), 0);
    EXPECT_TRUE(IsClientSleeping(client_));
    EXPECT_TRUE(written.empty());
    WakeUntilDone();
    EXPECT_EQ(ListFontsReply(), (std::vector<std::string>{"s-font", "s-alias"}));
    // "*" opens the listing and "s-font" is the nested request that resolves s-alias. Neither
    // appears twice, though each start was first suspended.
    EXPECT_EQ(sleepy.patterns, (std::vector<std::string>{"*", "s-font"}));

    written.clear();
    ASSERT_EQ(StartListFontsWithInfo(client_, 1, "*", 100), 0);
    EXPECT_TRUE(IsClientSleeping(client_));
    WakeUntilDone();
    const std::vector<InfoReply> replies = InfoReplies();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].name, "s-font");
    EXPECT_EQ(replies[1].name, "s-alias");  // the alias's name, the target's information
    EXPECT_EQ(replies[1].ascent, 7);
    EXPECT_EQ(replies[1].descent, 3);
    EXPECT_EQ(FontPathList[0]->referenceCount, 1);

    // A client gone while asleep gets nothing; the element forgets it.
    written.clear();
    ASSERT_EQ(ListFonts(client_, "*", 1, 100), 0);
    ASSERT_TRUE(IsClientSleeping(client_));
    // Set while the request is still pending, so the waking that follows must clean up instead of
    // answering.
    client_->gone = 1;
    WakeSleeper(client_);
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(sleepy.forgotten, 1);
    // Abandoning the listing gives its reference back too, leaving the one of the font path.
    EXPECT_EQ(FontPathList[0]->referenceCount, 1);
}

// The directory lists an alias a second time as a plain name, so an alias whose target only
// an element of another type has is still listed; its resolution does not ask that element.
TEST_F(SleepyListings, AliasToAnotherTypesFontIsListed)
{
    TemporaryDirectory own;
    std::ofstream(own.File("fonts.ali")) << "pointer s-font\n";
    // The directory holds just the alias, while its target exists only in the sleepy element.
    UsePath(own.Path() + ",sleepy");
    ASSERT_EQ(FontPathCount, 2);
    written.clear();
    ASSERT_EQ(ListFonts(client_, "pointer", 7, 100), 0);
    WakeUntilDone();
    EXPECT_EQ(ListFontsReply(), (std::vector<std::string>{"pointer"}));
    // Only the target is ruled out; the element may still be asked for "pointer" itself.
    for (const std::string& pattern : sleepy.patterns)
        EXPECT_NE(pattern, "s-font");
}

}  // namespace
