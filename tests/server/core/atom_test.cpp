/*
 * Exercises the atom table directly, then through the request handlers that intern a name and look
 * one up. The table is global state, so the fixture builds it before a test and frees it
 * afterwards, and numbering starts over each time. The direct tests intern names and compare the
 * numbers handed out, which run on from the predefined ones. The handler tests put raw request
 * bytes in a client record, call the handler and read the answer from a buffer that stands in for
 * the real output.
 */
#include "server/atom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "server/client.h"
#include "server/protocol/errors.h"
#include "server/reply.h"

namespace {

// The length comes from size(), so a name holding zero bytes reaches the table whole. With create
// false, an unknown name gives 0 and adds nothing.
std::uint32_t Intern(const std::string& name, bool create = true)
{
    return FindOrCreateAtom(name.data(), static_cast<std::uint32_t>(name.size()), create);
}

std::string Name(std::uint32_t atom)
{
    std::uint32_t length = 0;
    const char* name = AtomString(atom, &length);
    // The marker keeps an atom that does not exist apart from one whose name is the empty string.
    return name ? std::string(name, length) : std::string("<none>");
}

// The predefined atoms as the protocol's own description lists them.
std::vector<std::pair<std::uint32_t, std::string>> ProtocolAtoms()
{
    // If the description can't be read, the text stays empty, both searches fail and the caller
    // gets an empty list, which it takes as the reason to skip.
    std::ifstream in("/usr/share/xcb/xproto.xml");
    std::stringstream text;
    text << in.rdbuf();
    const std::string xml = text.str();
    const std::size_t start = xml.find("<enum name=\"Atom\">");
    const std::size_t end = xml.find("</enum>", start);
    std::vector<std::pair<std::uint32_t, std::string>> atoms;
    if (start == std::string::npos || end == std::string::npos)
        return atoms;
    // Cutting out this one enum first keeps the pattern from picking up items of other enums.
    const std::string list = xml.substr(start, end - start);
    const std::regex item(R"re(<item name="([A-Z0-9_]+)">\s*<value>(\d+)</value>)re");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), item); it != std::sregex_iterator(); ++it) {
        const auto value = static_cast<std::uint32_t>(std::stoul((*it)[2]));
        if (value != 0)  // None and Any
            atoms.emplace_back(value, (*it)[1]);
    }
    return atoms;
}

class Atoms : public testing::Test {
protected:
    void SetUp() override { InitAtomTable(); }
    void TearDown() override { FreeAtomTable(); }
};

TEST_F(Atoms, PredefinedAtomsAreTheProtocolOnes)
{
    const auto atoms = ProtocolAtoms();
    if (atoms.empty())
        GTEST_SKIP() << "xcb-proto's xproto.xml is not installed";
    ASSERT_EQ(atoms.size(), PredefinedAtomCount);
    EXPECT_EQ(lastAtom, PredefinedAtomCount);
    for (const auto& [number, name] : atoms) {
        EXPECT_EQ(Name(number), name);
        EXPECT_EQ(Intern(name, false), number) << name;
    }
    // The predefined atoms end at 68, so the first new name gets 69.
    EXPECT_EQ(Intern("A NEW NAME"), 69u);
}

TEST_F(Atoms, NamesAreCountedBytes)
{
    EXPECT_EQ(Intern("never seen", false), 0u);
    EXPECT_EQ(lastAtom, PredefinedAtomCount);  // only-if-exists created nothing

    const std::uint32_t empty = Intern("");
    EXPECT_EQ(empty, 69u);
    EXPECT_EQ(Intern(""), empty);
    EXPECT_EQ(Name(empty), "");

    EXPECT_NE(Intern("primary"), 1u);  // case matters
    EXPECT_EQ(Intern("PRIMARY"), 1u);

    // The explicit 3 keeps the byte after the zero. Built from the bare literal, both strings
    // would end at the zero and become the one-byte name A.
    const std::uint32_t ab = Intern(std::string("A\0B", 3));
    const std::uint32_t ac = Intern(std::string("A\0C", 3));
    const std::uint32_t a = Intern("A");
    EXPECT_NE(ab, ac);
    EXPECT_NE(ab, a);
    EXPECT_NE(ac, a);
    EXPECT_EQ(Intern(std::string("A\0B", 3)), ab);
    std::uint32_t length = 0;
    ASSERT_NE(AtomString(ab, &length), nullptr);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(Name(ab), std::string("A\0B", 3));
    EXPECT_EQ(Name(ac), std::string("A\0C", 3));

    // Prefixes and extensions of a name are names of their own.
    const std::uint32_t longer = Intern("PRIMARY_X");
    EXPECT_NE(longer, 1u);
    EXPECT_EQ(Intern("PRIMAR", false), 0u);
    EXPECT_EQ(Intern("PRIMARY_X", false), longer);
}

TEST_F(Atoms, NumbersSurviveGrowthAndNotAReset)
{
    std::vector<std::string> names;
    for (int i = 0; i < 500; ++i)
        names.push_back("name-" + std::to_string(i * 7919));
    // Name i gets atom 69 + i, so the last one, i = 499, gets 568. The loop stops at the first
    // mismatch, since one slip would shift the numbers after it.
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(Intern(names[i]), 69 + i);
    EXPECT_EQ(atomArrayCapacity, 800u);
    // A second pass, made once the table has grown, shows that early entries kept both their
    // number and their name.
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(Intern(names[i], false), 69 + i);
        EXPECT_EQ(Name(static_cast<std::uint32_t>(69 + i)), names[i]);
    }
    EXPECT_TRUE(IsValidAtom(568));
    EXPECT_FALSE(IsValidAtom(569));
    EXPECT_FALSE(IsValidAtom(0));
    EXPECT_EQ(AtomString(569), nullptr);

    // Called on a table still in use, with no FreeAtomTable in between. The 500 names must go and
    // numbering must restart: names[3], atom 72 before, gets 69 below.
    InitAtomTable();  // a new generation
    EXPECT_EQ(lastAtom, PredefinedAtomCount);
    EXPECT_TRUE(IsValidAtom(68));
    EXPECT_FALSE(IsValidAtom(69));
    EXPECT_EQ(AtomString(69), nullptr);
    EXPECT_EQ(Intern(names[0], false), 0u);
    EXPECT_EQ(Intern("WM_TRANSIENT_FOR"), 68u);
    EXPECT_EQ(Intern(names[3]), 69u);
}

// The request handlers, with their answers collected from the output writer.
std::vector<std::uint8_t> output;

int CollectOutput(ClientRecord*, std::int32_t count, const void* bytes)
{
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    // The bytes are kept exactly as handed over, with no padding added, so sizes seen by the tests
    // are the unpadded ones.
    output.insert(output.end(), first, first + count);
    return count;
}

class AtomRequests : public Atoms {
protected:
    ClientRecord client{};
    std::vector<std::uint8_t> request;

    void SetUp() override
    {
        Atoms::SetUp();
        InitClientRecord(&client, 1, nullptr);
        // Wider than 16 bits, so that a test can see a reply carry just the low half, 0x2345.
        client.sequence = 0x12345;
        clientOutputProc = CollectOutput;
        output.clear();
    }
    void TearDown() override
    {
        clientOutputProc = nullptr;
        Atoms::TearDown();
    }

    // The bytes move into a member so that client.request stays valid while the handler runs.
    // units is the length the client claims and may disagree with the bytes; zeros fill the buffer
    // up to units * 4, so a claim that is too long still covers owned memory. FOO makes 8 + 3 = 11
    // bytes, filled up to 12 for 3 units.
    int Run(int (*handler)(ClientRecord*), std::vector<std::uint8_t> bytes, std::uint32_t units)
    {
        request = std::move(bytes);
        request.resize(std::max<std::size_t>(request.size(), units * 4), 0);
        client.request = request.data();
        client.requestLength = units;
        return handler(&client);
    }

    static std::vector<std::uint8_t> InternRequest(std::uint8_t onlyIfExists, const std::string& name)
    {
        // The request's own length field stays 0, because Run passes the length in
        // client.requestLength. The name's length is written low byte first.
        std::vector<std::uint8_t> bytes = {16,
                                           onlyIfExists,
                                           0,
                                           0,
                                           static_cast<std::uint8_t>(name.size()),
                                           static_cast<std::uint8_t>(name.size() >> 8),
                                           0,
                                           0};
        for (char c : name)
            bytes.push_back(static_cast<std::uint8_t>(c));
        return bytes;
    }

    static std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t offset)
    {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data() + offset, 4);
        return value;
    }
};

TEST_F(AtomRequests, InternAtom)
{
    EXPECT_EQ(Run(HandleInternAtom, InternRequest(0, "FOO"), 3), 0);
    ASSERT_EQ(output.size(), 32u);
    EXPECT_EQ(output[0], 1);
    EXPECT_EQ(output[2] | output[3] << 8, 0x2345);
    EXPECT_EQ(Word(output, 4), 0u);
    EXPECT_EQ(Word(output, 8), 69u);

    output.clear();
    EXPECT_EQ(Run(HandleInternAtom, InternRequest(1, "BAR"), 3), 0);
    EXPECT_EQ(Word(output, 8), 0u);
    EXPECT_EQ(lastAtom, 69u);

    // FOO needs 8 + 3 bytes, rounded up to 3 units, so a claim of 4 is refused although the name
    // would fit. BadLength leaves errorValue alone, while BadValue reports the offending 2.
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint32_t units;
        int error;
        std::uint32_t errorValue;
    } errors[] = {
        {"length 1", InternRequest(0, ""), 1, BadLength, 0},
        {"length off by one", InternRequest(0, "FOO"), 4, BadLength, 0},
        {"only-if-exists 2", InternRequest(2, "FOO"), 3, BadValue, 2},
    };
    for (const auto& c : errors) {
        SCOPED_TRACE(c.what);
        output.clear();
        client.errorValue = 0;
        EXPECT_EQ(Run(HandleInternAtom, c.bytes, c.units), c.error);
        EXPECT_EQ(client.errorValue, c.errorValue);
        EXPECT_TRUE(output.empty());
    }
}

TEST_F(AtomRequests, GetAtomName)
{
    const std::uint32_t atom = FindOrCreateAtom("A\0BCD", 5, true);
    std::vector<std::uint8_t> bytes = {17, 0, 2, 0};
    bytes.resize(8);
    std::memcpy(bytes.data() + 4, &atom, 4);
    EXPECT_EQ(Run(HandleGetAtomName, bytes, 2), 0);
    ASSERT_EQ(output.size(), 37u);  // the output layer pads the name
    EXPECT_EQ(output[0], 1);
    // The length field counts the padding although it was not collected: 5 bytes round up to 8,
    // which is 2 units.
    EXPECT_EQ(Word(output, 4), 2u);
    EXPECT_EQ(output[8] | output[9] << 8, 5);
    EXPECT_EQ(std::string(output.begin() + 32, output.end()), std::string("A\0BCD", 5));

    for (std::uint32_t bad : {0u, lastAtom + 1}) {
        output.clear();
        std::memcpy(bytes.data() + 4, &bad, 4);
        EXPECT_EQ(Run(HandleGetAtomName, bytes, 2), BadAtom);
        EXPECT_EQ(client.errorValue, bad);
        EXPECT_TRUE(output.empty());
    }
    // The bytes still hold the last bad atom, so BadLength here shows that the length is checked
    // before the atom.
    EXPECT_EQ(Run(HandleGetAtomName, bytes, 3), BadLength);
}

}  // namespace
