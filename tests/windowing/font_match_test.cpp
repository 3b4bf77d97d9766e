// Name matching in directory tables, and the scalable values completed for a request.

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/windowing/font_fixture.h"
#include "windowing/fontlib/fontlib.h"

namespace {

// The plain definition: '*' any run of bytes, '?' any one byte.
bool PlainMatch(const char* pattern, const char* name)
{
    // An exhausted pattern matches only an exhausted name, so "abc" does not match "abcd".
    if (*pattern == '\0')
        return *name == '\0';
    // A '*' either ends here and matches nothing, or takes one byte of the name and stays in the
    // pattern. Trying both at each byte grows steeply with the number of stars, which is why the
    // random tests that use this matcher keep their strings to a dozen bytes or fewer.
    if (*pattern == '*')
        return PlainMatch(pattern + 1, name) || (*name != '\0' && PlainMatch(pattern, name + 1));
    if (*name == '\0')
        return false;
    return (*pattern == '?' || *pattern == *name) && PlainMatch(pattern + 1, name + 1);
}

int Dashes(const std::string& text)
{
    // The length is passed along with the text, so the count covers exactly the bytes of the
    // string.
    return FontFileDashCount(text.c_str(), static_cast<int>(text.size()));
}

int LiteralDashes(const std::string& pattern)
{
    // Wildcards add nothing to the count: "*-*-*-*" has three dashes, the fewest a matching name
    // can hold.
    return Dashes(pattern);
}

int Match(const std::string& pattern, const std::string& name)
{
    // Both dash counts are worked out here from the full strings, so a case needs only its two
    // texts and the expected 1 or 0.
    return PatternMatch(pattern.c_str(), LiteralDashes(pattern), name.c_str(), Dashes(name));
}

TEST(PatternMatch, EdgeCases)
{
    // Sixty 'a' bytes with no 'b' cannot match the pattern of seven starred 'a's ending in 'b',
    // yet a matcher that retries every split would take very long to find out. The string must
    // outlive the table below, which keeps its c_str() pointer.
    const std::string sixtyA(60, 'a');
    const struct {
        const char* pattern;
        const char* name;
        int matches;
    } cases[] = {
        {"*", "anything-at-all", 1},
        {"*", "", 1},
        {"a-b-c-d", "a-b-c", 0},  // three dashes never match two
        {"*-*-*-*", "a-b-c", 0},
        {"abc?", "abc", 0},  // '?' needs a character
        {"abc?", "abcd", 1},
        {"*?x", "ax", 1},  // '?' after '*' is still any character
        {"*a*a*a*a*a*a*b", sixtyA.c_str(), 0},
        {"-misc-fixed-*-*-*--13-*", "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1", 1},
        {"fixed", "FIXED", 0},  // callers lower-case both sides
    };
    for (const auto& c : cases)
        EXPECT_EQ(Match(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

TEST(PatternMatch, AgreesWithPlainMatcher)
{
    // A fixed seed repeats the same strings on each run, so a failing round can be reproduced.
    std::mt19937 random(21);
    const char alphabet[] = "ab-*?";
    for (int round = 0; round < 20000; ++round) {
        std::string pattern;
        std::string name;
        for (int i = std::uniform_int_distribution<>(0, 7)(random); i > 0; --i)
            pattern += alphabet[std::uniform_int_distribution<>(0, 4)(random)];
        // Both bounds of the distribution are inclusive: 0 to 2 picks 'a', 'b' or '-' for names,
        // while 0 to 4 above also gives patterns '*' and '?'.
        for (int i = std::uniform_int_distribution<>(0, 9)(random); i > 0; --i)
            name += alphabet[std::uniform_int_distribution<>(0, 2)(random)];
        // Each byte other than a dash becomes 'x', so the count rests on literal dashes alone:
        // "a-*?" turns into "x-xx" and counts one.
        std::string literal;
        for (char c : pattern)
            literal += c == '-' ? '-' : 'x';
        const int patternDashes = Dashes(literal);
        ASSERT_EQ(PatternMatch(pattern.c_str(), patternDashes, name.c_str(), Dashes(name)),
                  PlainMatch(pattern.c_str(), name.c_str()) ? 1 : 0)
            << pattern << " / " << name;
    }
}

// Font names may hold the bytes '*' and '?' themselves: in a pattern they are wildcards all
// the same, and in a name they are plain bytes.
TEST(PatternMatch, NamesHoldingWildcardBytes)
{
    const struct {
        const char* pattern;
        const char* name;
        int matches;
    } cases[] = {
        {"*", "a*b", 1},   {"*", "*x", 1},   {"*b", "*xb", 1},  {"a*", "a*", 1},
        {"?*", "*", 1},    {"*?", "?", 1},   {"a?c", "a*c", 1}, {"a*c", "a?b", 0},
        {"**x*", "*x", 1}, {"*x*", "**", 0}, {"x*", "*x", 0},   {"*a*b*", "b*a", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Match(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;

    std::mt19937 random(22);
    const char alphabet[] = "ab-*?";
    // Unlike the earlier random test, names here draw on the whole alphabet, so a '*' or '?' in a
    // name meets wildcards and literals of the pattern.
    for (int round = 0; round < 20000; ++round) {
        std::string pattern;
        std::string name;
        for (int i = std::uniform_int_distribution<>(0, 9)(random); i > 0; --i)
            pattern += alphabet[std::uniform_int_distribution<>(0, 4)(random)];
        for (int i = std::uniform_int_distribution<>(0, 11)(random); i > 0; --i)
            name += alphabet[std::uniform_int_distribution<>(0, 4)(random)];
        // The pattern's dash count is given as -1 instead of a real count, and the answer must
        // still equal the plain definition.
        ASSERT_EQ(PatternMatch(pattern.c_str(), -1, name.c_str(), Dashes(name)),
                  PlainMatch(pattern.c_str(), name.c_str()) ? 1 : 0)
            << pattern << " / " << name;
    }
}

// The plain definition again, by a table of which name prefixes each pattern prefix matches:
// its work stays pattern length x name length for long names.
bool TableMatch(const std::string& pattern, const std::string& name)
{
    // matches[j] tells whether the pattern read so far matches the first j bytes of the name.
    // Before any pattern byte only the empty prefix matches, hence the single 1 at index 0.
    std::vector<char> matches(name.size() + 1, 0);
    matches[0] = 1;
    for (char c : pattern) {
        std::vector<char> next(name.size() + 1, 0);
        char any = 0;
        for (std::size_t j = 0; j <= name.size(); ++j) {
            if (c == '*') {
                // A '*' matches prefix j if the pattern before it matched some prefix no longer
                // than j, which the running OR remembers. For "a*" against "ab" the row after 'a'
                // is 0,1,0 and after '*' it is 0,1,1.
                any = static_cast<char>(any | matches[j]);
                next[j] = any;
            } else if (j > 0) {
                // Any other byte uses up one byte of the name, so it extends a match of the prefix
                // one shorter. Index 0 stays 0, since the empty prefix has no byte to give.
                next[j] = static_cast<char>(matches[j - 1] && (c == '?' || c == name[j - 1]));
            }
        }
        matches.swap(next);
    }
    return matches[name.size()] != 0;
}

// Long names against patterns whose literal runs sit at either end or repeat inside the name.
TEST(PatternMatch, LongNamesAgreeWithPlainMatcher)
{
    std::mt19937 random(23);
    // The generator is captured by reference, so successive draws continue one sequence instead of
    // repeating the first.
    auto uniform = [&random](int low, int high) { return std::uniform_int_distribution<>(low, high)(random); };
    for (int round = 0; round < 3000; ++round) {
        std::string name;
        // 'a' fills two of the four places, so names are full of near repeats such as "aaab" that
        // make a matcher pick a wrong starting point for a literal run.
        for (int i = uniform(0, 255); i > 0; --i)
            name += "aab-"[uniform(0, 3)];
        std::string pattern;
        for (int piece = uniform(0, 5); piece > 0; --piece) {
            if (uniform(0, 1) == 0) {
                pattern += '*';
                continue;
            }
            // Runs are cut from the name itself, so many patterns match or nearly match. For an
            // empty name the position must be 0, because a range up to -1 would be invalid; substr
            // then gives an empty run.
            const int from = name.empty() ? 0 : uniform(0, static_cast<int>(name.size()) - 1);
            std::string run = name.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(uniform(1, 12)));
            if (!run.empty() && uniform(0, 3) == 0)
                run[static_cast<std::size_t>(uniform(0, static_cast<int>(run.size()) - 1))] = '?';
            // An extra 'b' on about one run in five spoils some matches just at the end of the
            // run.
            if (uniform(0, 4) == 0)
                run += 'b';
            pattern += run;
        }
        ASSERT_EQ(PatternMatch(pattern.c_str(), -1, name.c_str(), Dashes(name)), TableMatch(pattern, name) ? 1 : 0)
            << pattern << " / " << name;
    }
}

FontEntry Entry(const char* name)
{
    FontEntry entry{};
    // The entry borrows the caller's text without copying it. The tests pass string literals,
    // which outlast any table built from them.
    entry.name.name = const_cast<char*>(name);
    entry.name.length = static_cast<std::int16_t>(std::strlen(name));
    entry.name.dashCount = static_cast<std::int16_t>(FontFileDashCount(name, entry.name.length));
    entry.kind = FontEntryBitmap;
    return entry;
}

TEST(FontTableLookup, SortedAndUnsortedTables)
{
    // The names stand in ascending byte order, as the sorted flag claims: digits come before
    // letters, and "6x13" before the longer "6x13bold".
    FontEntry entries[] = {Entry("5x7"), Entry("6x13"), Entry("6x13bold"), Entry("7x14"), Entry("fixed")};
    FontTable table{5, 5, entries, 1};
    const struct {
        const char* pattern;
        int sorted;
        const char* found;
    } cases[] = {
        {"6x13", 1, "6x13"}, {"6x13", 0, "6x13"},  {"6x1?", 1, "6x13"},  {"6x*b*", 1, "6x13bold"},
        {"*14", 1, "7x14"},  {"8x16", 1, nullptr}, {"6X13", 1, nullptr}, {"f*", 0, "fixed"},
    };
    for (const auto& c : cases) {
        // The same entries are searched with and without the sorted flag, so "6x13" must be found
        // either way.
        table.sorted = c.sorted;
        char text[32];
        std::strcpy(text, c.pattern);
        // The dash count of 0 is right for these patterns, as none holds a dash; a new case with
        // one would need a real count.
        FontNameRef pattern{text, static_cast<std::int16_t>(std::strlen(text)), 0};
        FontEntry* entry = FontFileLookupName(&table, &pattern);
        if (c.found == nullptr)
            EXPECT_EQ(entry, nullptr) << c.pattern;
        else
            EXPECT_TRUE(entry != nullptr && std::strcmp(entry->name.name, c.found) == 0) << c.pattern;
    }
}

TEST(FontTableLookup, AliasListingCountsAsOneName)
{
    FontEntry fixed = Entry("fixed");
    fixed.kind = FontEntryAlias;
    char resolved[] = "6x13";
    fixed.u.alias.resolved = resolved;
    FontEntry entries[] = {Entry("6x13"), fixed, Entry("fixed2")};
    FontTable table{3, 3, entries, 1};
    // The pattern does not match the entry "6x13", so that text can reach the list only as the
    // target of the alias.
    char text[] = "f*";
    FontNameRef pattern{text, 2, 0};
    FontNameList* list = FontLibMakeNameList(0);
    int remaining = 0;
    // With a limit of 3, the alias takes three list slots but counts as one name and "fixed2"
    // counts as the second, which leaves 1 remaining.
    ASSERT_EQ(FontFileFindNamesInScalableDir(&table, &pattern, 3, list, nullptr, 1, &remaining), Successful);
    ASSERT_EQ(list->count, 4);
    // A negative length marks an alias: -5 is the five bytes of "fixed", and the next slot holds
    // the name it resolves to.
    EXPECT_EQ(list->lengths[0], -5);
    EXPECT_EQ(std::string(list->names[1], 4), "6x13");
    EXPECT_EQ(std::string(list->names[2], 5), "fixed");
    EXPECT_EQ(std::string(list->names[3], 6), "fixed2");
    EXPECT_EQ(remaining, 1);
    FontLibFreeNameList(list);
}

TEST(ScalableValues, ResolutionsAndCompletion)
{
    // 1024 pixels on 325 mm are about 80 dots per inch, which comes out as 75, while 260 mm give
    // about 100.
    FontResolution low = FontResolutionsFor(1024, 325, 768, 244);
    FontResolution high = FontResolutionsFor(1024, 260, 768, 195);
    EXPECT_EQ(low.x, 75);
    EXPECT_EQ(low.y, 75);
    EXPECT_EQ(high.x, 100);
    EXPECT_EQ(high.y, 100);

    ASSERT_TRUE(FontLibInitialise());
    FontScalableValues twelve{};
    // The pixel size is 12 and the point size is left open, so completion must derive it: 12 x
    // 72.27 / 75 is 11.56, rounded to 11.6 points, or 116 tenths. Turned back, 11.6 x 75 / 72.27
    // is 12.04, which gives pixel size 12.
    char name[] = "-misc-fixed-medium-r-normal--12-*-75-75-c-*-iso8859-1";
    ASSERT_TRUE(FontLibParseXLFD(name, &twelve, FontLibParseOnly));
    ASSERT_TRUE(FontFileCompleteScalable(&twelve, &twelve));
    EXPECT_NEAR(twelve.pointMatrix[0], 11.6, 0.01);  // after the library's rounding of XLFD numbers
    EXPECT_NEAR(twelve.pointMatrix[3], 11.6, 0.01);
    EXPECT_NEAR(twelve.pixelMatrix[3], 11.6 * 75 / 72.27, 0.01);
    EXPECT_EQ(twelve.point, 116);
    EXPECT_EQ(twelve.pixel, 12);

    FontScalableValues disagree{};
    // 240 tenths are 24 points, nearly 25 pixels at 75 dots per inch, which contradicts the 12
    // pixels also given. Parsing takes the name as it stands; completion is what refuses it.
    char both[] = "-misc-fixed-medium-r-normal--12-240-75-75-c-*-iso8859-1";
    ASSERT_TRUE(FontLibParseXLFD(both, &disagree, FontLibParseOnly));
    EXPECT_FALSE(FontFileCompleteScalable(&disagree, &disagree));
}

}  // namespace
