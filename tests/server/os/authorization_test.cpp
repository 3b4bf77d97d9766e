// The cookies the authority file gives: only this display's records that name this host, read
// anew when the file changes, beside XDMCP's, with ids unique in the generation.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "server/os/access.h"
#include "server/os/authorization.h"
#include "server/server_main.h"
#include "tests/support/temporary_directory.h"
#include "win32/winsock/winsock.h"

namespace {

constexpr char Scheme[] = "MIT-MAGIC-COOKIE-1";

// Puts a two-byte length, high byte first, before the text: "wild-cookie" becomes the bytes 0 and
// 11 followed by its 11 characters.
std::string Counted(const std::string& text)
{
    return std::string{static_cast<char>(text.size() >> 8), static_cast<char>(text.size() & 0xFF)} + text;
}

// One record of an authority file.
std::string Record(std::uint16_t family, const std::string& address, const std::string& display,
                   const std::string& data, const std::string& name = Scheme)
{
    return std::string{static_cast<char>(family >> 8), static_cast<char>(family & 0xFF)} + Counted(address) +
           Counted(display) + Counted(name) + Counted(data);
}

// Gives the id of the matching cookie, which is above zero, or -1 when there is none.
std::int64_t Check(const std::string& data)
{
    const char* reason = nullptr;
    return CookieCheck(static_cast<int>(data.size()), data.data(), nullptr, &reason);
}

// Sets up display "7" on a host whose own addresses are known, since both decide which records are
// taken. The display name, the cookies and the authority path are global, so the cookies and the
// path are cleared again in TearDown.
class AuthorityFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        win32::WSADATA wsa{};
        ASSERT_EQ(win32::WSAStartup(0x0101, &wsa), 0);
        FindSelfAddresses();
        std::snprintf(displayName, DisplayNameSize, "7");
        ResetAuthorizationSchemes();
        SetAuthorityFile(directory_.File("authority").c_str());
    }
    void TearDown() override
    {
        ResetAuthorizationSchemes();
        SetAuthorityFile(nullptr);
        FreeAccessLists();
        win32::WSACleanup();
    }
    // Gives the number of records taken, not the number in the file.
    int Read(const std::string& contents)
    {
        directory_.Write("authority", contents);
        return ReadAuthorityFile();
    }
    TemporaryDirectory directory_;
};

TEST_F(AuthorityFile, OnlyThisDisplaysRecordsForThisHostAreTaken)
{
    char host[256] = {};
    ASSERT_EQ(win32::gethostname(host, sizeof host), 0);
    const struct {
        const char* what;
        std::string record;
        bool taken;
    } cases[] = {
        {"wild", Record(65535, "", "7", "wild-cookie"), true},
        {"local, this host", Record(256, host, "7", "local-cookie"), true},
        {"local, another host", Record(256, std::string(host) + "-not", "7", "other-local"), false},
        {"loopback", Record(0, std::string("\x7f\x00\x00\x01", 4), "7", "loopback-cookie"), true},
        {"another host's address", Record(0, std::string("\x7f\x00\x00\x09", 4), "7", "remote-cookie"), false},
        {"another display", Record(65535, "", "70", "display-cookie"), false},
        {"another scheme", Record(65535, "", "7", "xdm-cookie", "XDM-AUTHORIZATION-1"), false},
        {"unknown family", Record(5, "x", "7", "family-cookie"), false},
    };
    // All records go into one file, so a refused record must also be stepped over by its exact
    // length, or the good ones after it would be lost.
    std::string file;
    int expected = 0;
    for (const auto& c : cases) {
        file += c.record;
        expected += c.taken ? 1 : 0;
    }
    // A record cut short ends the reading.
    file += Record(65535, "", "7", "cut-cookie").substr(0, 12);
    // The last record stops after 12 bytes: 2 for the family, 2 for the empty address, 3 for the
    // display, 2 for the length of the scheme name and 3 of its characters. The result is 3, for
    // the wild, local and loopback records.
    EXPECT_EQ(Read(file), expected);
    EXPECT_GT(Check("wild-cookie"), 0);
    EXPECT_GT(Check("local-cookie"), 0);
    EXPECT_GT(Check("loopback-cookie"), 0);
    // "wild-cooki" is a good cookie short of its last character: a match needs the whole cookie.
    for (const char* refused : {"other-local", "remote-cookie", "display-cookie", "xdm-cookie", "family-cookie",
                                "cut-cookie", "wild-cooki", ""})
        EXPECT_EQ(Check(refused), -1) << refused;
}

TEST_F(AuthorityFile, RereadReplacesTheFilesCookiesAndKeepsXdmcps)
{
    EXPECT_EQ(Read(Record(65535, "", "7", "first") + Record(65535, "", "7", "second")), 2);
    const std::int64_t first = Check("first");
    ASSERT_GT(first, 0);
    // The numbers are the lengths of the strings that follow them: 18 for the scheme name and 7
    // for "manager".
    ASSERT_TRUE(AddAuthorizationData(18, Scheme, 7, "manager"));
    const std::int64_t manager = Check("manager");
    EXPECT_GT(manager, Check("second"));
    EXPECT_FALSE(AddAuthorizationData(5, "OTHER", 7, "unknown"));

    EXPECT_EQ(Read(Record(65535, "", "7", "second") + Record(65535, "", "7", "third")), 2);
    EXPECT_EQ(Check("first"), -1);
    // "second" is in both files but gets a new, higher id, because a reread drops the file's
    // cookies and adds them afresh. The cookie added directly keeps its id.
    EXPECT_GT(Check("second"), manager);
    EXPECT_GT(Check("third"), manager);
    EXPECT_EQ(Check("manager"), manager);

    // A file taken away takes its cookies, not XDMCP's.
    std::remove(directory_.File("authority").c_str());
    EXPECT_EQ(ReadAuthorityFile(), 0);
    EXPECT_EQ(Check("second"), -1);
    EXPECT_EQ(Check("manager"), manager);

    // A new generation forgets every cookie and numbers from the start.
    ResetAuthorizationSchemes();
    EXPECT_EQ(Check("manager"), -1);
    EXPECT_EQ(Read(Record(65535, "", "7", "again")), 1);
    // Ids restart at 1 after the reset, so they are unique only within a generation.
    EXPECT_EQ(Check("again"), 1);
}

TEST_F(AuthorityFile, NoPathReadsNothing)
{
    directory_.Write("authority", Record(65535, "", "7", "cookie"));
    // The file exists and SetUp has set its path, so only clearing the path can make the read
    // return 0.
    SetAuthorityFile(nullptr);
    EXPECT_EQ(ReadAuthorityFile(), 0);
    EXPECT_EQ(Check("cookie"), -1);
}

}  // namespace
