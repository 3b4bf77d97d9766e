/*
 * Runs ServerMain inside the test process for one or more whole generations. The Generations
 * fixture writes the configuration to the registry, creates the main window and starts a timer on
 * a manual clock. Whenever the server would block, AdvanceOnIdle moves that clock, the timer comes
 * due, and OnTick runs the next entry of steps, which raises a signal, changes the configuration
 * or records what it sees. The test then compares the records and the trace once ServerMain has
 * returned. Because the server keeps its state in globals, TearDown resets them by hand.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "server/atom.h"
#include "server/client.h"
#include "server/dispatch.h"
#include "server/os/fatal_error.h"
#include "server/os/memory.h"
#include "server/os/wait.h"
#include "server/screen.h"
#include "server/server_main.h"
#include "shell/entry.h"
#include "tests/server/trace_capture.h"
#include "tests/support/prepared_fonts.h"
#include "tests/support/server_process.h"
#include "win32/advapi32/registry.h"
#include "win32/base/clock.h"
#include "win32/user32/messages.h"
#include "tests/support/temporary_directory.h"
#include "windowing/cursor.h"
#include "windowing/font_path.h"

namespace {

// Whenever the server's wait would block, the manual clock moves on by a second; timer
// procedures then act inside the generations.
void AdvanceOnIdle(void*)
{
    // The timer's period is 1500 ms, so it takes two of these moves before the first step runs.
    win32::AdvancePlatformClock(1000);
}

// Needed only to register the descriptor: nothing writes to the eventfd, so it never becomes
// readable.
void NeverReady(int, short, void*)
{
}

// A copy of the globals taken while a generation runs. They can't be read afterwards, since the
// screens are gone by the time ServerMain returns.
struct Observation {
    std::uint32_t generation;
    int screenCount;
    int firstScreenIndex;
    bool extraAtomKnown;
};

// What each tick of the test timer does, in order; each entry runs once.
using Step = void (*)();
// Plain function pointers, so the lambdas in the tests can't capture. What they need has to be a
// global or a static local.
std::vector<Step> steps;
std::size_t nextStep = 0;
std::vector<Observation> observations;

void Observe()
{
    // The last argument keeps the lookup from creating the atom, otherwise observing it would make
    // it known. 13 is the length of the name.
    const bool known = FindOrCreateAtom("OVX_TEST_ATOM", 13, false) != 0;
    observations.push_back({serverGeneration, screenTable.screenCount,
                            screenTable.screens[0] ? screenTable.screens[0]->index : -1, known});
}

void OnTick(win32::HWND, win32::UINT, win32::UINT_PTR, win32::DWORD)
{
    // The index moves on before the step is called, so a step that lets another tick through can't
    // run twice. Ticks after the last step do nothing.
    if (nextStep < steps.size())
        steps[nextStep++]();
}

// Sets a 32-bit value of the default configuration in the registry the server reads.
void SetConfiguration(const char* name, win32::DWORD value)
{
    win32::HKEY key = nullptr;
    char keyClass[] = "REG_SZ";
    ASSERT_EQ(win32::RegCreateKeyEx(win32::HKEY_CURRENT_USER, "Software\\Pernock\\Ovela X\\3.0\\X\\xserver", 0,
                                    keyClass, 0, win32::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              win32::ERROR_SUCCESS);
    ASSERT_EQ(win32::RegSetValueEx(key, name, 0, win32::REG_DWORD, reinterpret_cast<const win32::BYTE*>(&value),
                                   sizeof value),
              win32::ERROR_SUCCESS);
    win32::RegCloseKey(key);
}

void SetConfigurationText(const char* name, const std::string& value)
{
    win32::HKEY key = nullptr;
    char keyClass[] = "REG_SZ";
    ASSERT_EQ(win32::RegCreateKeyEx(win32::HKEY_CURRENT_USER, "Software\\Pernock\\Ovela X\\3.0\\X\\xserver", 0,
                                    keyClass, 0, win32::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              win32::ERROR_SUCCESS);
    // The size includes the terminating zero, as a REG_SZ value requires.
    ASSERT_EQ(win32::RegSetValueEx(key, name, 0, win32::REG_SZ, reinterpret_cast<const win32::BYTE*>(value.c_str()),
                                   static_cast<win32::DWORD>(value.size() + 1)),
              win32::ERROR_SUCCESS);
    win32::RegCloseKey(key);
}

// The prepared "misc" directory holds "fixed" and "cursor".
std::string PreparedMiscFonts()
{
    return PreparedFonts("misc");
}

class Generations : public ::testing::Test {
protected:
    void SetUp() override
    {
        win32::RegistryUseStore(nullptr);
        // DefaultDirectory marks the configuration as existing.
        SetConfigurationText("DefaultDirectory", "c:\\ovx");
        SetConfigurationText("FontPath", PreparedMiscFonts());
        // The generation listens on 6000 + the display number: one no other test uses.
        ASSERT_GE(display.Display(), 0);
        SetConfiguration("DisplayNumber", static_cast<win32::DWORD>(display.Display()));
        steps.clear();
        nextStep = 0;
        observations.clear();
        dispatchFlags = 0;
        // Comes before SetTimer, so the timer's due time is reckoned on the manual clock from the
        // start.
        win32::SetPlatformClockMode(win32::ClockMode::Manual);
        ASSERT_TRUE(CreateMainWindow());
        // A counter of 0 means not readable. The source is there for its idle callback alone,
        // which drives the clock.
        idleDescriptor = eventfd(0, EFD_CLOEXEC);
        ASSERT_TRUE(win32::AddWaitSource(idleDescriptor, POLLIN, NeverReady, AdvanceOnIdle, nullptr));
        timer = win32::SetTimer(nullptr, 0, 1500, OnTick);
        ASSERT_NE(timer, 0u);
    }
    void TearDown() override
    {
        win32::KillTimer(nullptr, timer);
        // Removed before the descriptor is closed, so that the wait never polls a closed or reused
        // number.
        win32::RemoveWaitSource(idleDescriptor);
        close(idleDescriptor);
        DestroyMainWindow();
        win32::MSG message{};
        // Messages still queued from this test would otherwise be delivered to the next one's
        // server.
        while (win32::PeekMessage(&message, nullptr, 0, 0, win32::PM_REMOVE)) {
        }
        // The next test starts a process's first generation again.
        FreeAtomTable();
        // ServerMain returns with the server client and the slot array still allocated, so they
        // are freed here and the pointers cleared for the next first generation.
        xfree(serverClient);
        xfree(clientSlots);
        serverClient = nullptr;
        clientSlots = nullptr;
        serverMainEntered = false;
        serverGeneration = 0;
        dispatchFlags = 0;
        ResetWaitHandlers();
        // Handlers installed by the server outlive it. The default action is restored so that a
        // later signal ends the process as usual.
        std::signal(SIGHUP, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        win32::SetPlatformClockMode(win32::ClockMode::Real);
        win32::RegistryUseStore(nullptr);
    }
    int RunServer()
    {
        // A writable array with a null after the last argument, as main would receive it; the
        // count leaves the null out.
        char program[] = "xserver";
        char* argv[] = {program, nullptr};
        return ServerMain(1, argv);
    }
    static int Count(const std::string& text, const std::string& what)
    {
        int count = 0;
        // Goes on one character after each match, so overlapping matches would count as well.
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++count;
        return count;
    }

    int idleDescriptor = -1;
    ovx::test::DisplayReservation display;
    win32::UINT_PTR timer = 0;
};

TEST_F(Generations, HangUpStartsTheNextGenerationAndTerminateEndsIt)
{
    TraceCapture trace;
    steps = {
        [] {
            Observe();
            // Created in the first generation only. That the second doesn't know it shows that the
            // atom table was built anew.
            ASSERT_NE(FindOrCreateAtom("OVX_TEST_ATOM", 13, true), 0u);
            // A slot emptied now stays empty: the tables are filled once per process.
            requestTable[200] = nullptr;
            // raise returns only after the handler has run; the generation itself ends later, when
            // control is back in the server.
            std::raise(SIGHUP);
        },
        [] {
            Observe();
            std::raise(SIGTERM);
        },
    };
    EXPECT_EQ(RunServer(), 0);
    ASSERT_EQ(observations.size(), 2u);
    EXPECT_EQ(observations[0].generation, 1u);
    EXPECT_EQ(observations[1].generation, 2u);
    EXPECT_EQ(observations[1].screenCount, 1);
    EXPECT_EQ(observations[1].firstScreenIndex, 0);  // registered afresh from none
    EXPECT_FALSE(observations[1].extraAtomKnown);
    EXPECT_EQ(requestTable[200], nullptr);
    // Puts the handler back by hand, because the tables aren't filled again in this process and
    // later tests use them too.
    requestTable[200] = HandleBadRequest;
    EXPECT_EQ(screenTable.screenCount, 0);
    EXPECT_EQ(clientSlots[0], serverClient);

    const std::string text = trace.Text();
    // Once for each of the two generations.
    EXPECT_EQ(Count(text, "Region Statistics"), 2);
    EXPECT_EQ(Count(text, "Font Statistics"), 2);
    const std::size_t region = text.find("Region Statistics");
    const std::size_t pixmap = text.find("Pixmap Statistics");
    const std::size_t bitmap = text.find("Bitmap Statistics");
    const std::size_t font = text.find("Font Statistics");
    // find gives the first match, so this compares the order within the first generation. An
    // absent pixmap or bitmap heading would give npos, the largest value, and fail the comparison
    // after it.
    EXPECT_LT(region, pixmap);
    EXPECT_LT(pixmap, bitmap);
    EXPECT_LT(bitmap, font);
}

TEST_F(Generations, InterruptEndsTheFirstGeneration)
{
    steps = {
        [] {
            Observe();
            std::raise(SIGINT);
        },
    };
    EXPECT_EQ(RunServer(), 0);
    ASSERT_EQ(observations.size(), 1u);
    EXPECT_EQ(serverGeneration, 1u);
}

TEST_F(Generations, WithoutServerResetAHangUpChangesNothing)
{
    // The server must survive the hang-up in the same generation, which the second step shows by
    // still finding generation 1.
    SetConfiguration("EnableServerReset", 0);
    steps = {
        [] { std::raise(SIGHUP); },
        [] {
            Observe();
            std::raise(SIGTERM);
        },
    };
    EXPECT_EQ(RunServer(), 0);
    ASSERT_EQ(observations.size(), 1u);
    EXPECT_EQ(observations[0].generation, 1u);
    EXPECT_EQ(serverGeneration, 1u);
}

TEST_F(Generations, WithExitAtResetAHangUpClosesTheServer)
{
    SetConfiguration("EnableExitAtReset", 1);
    TraceCapture trace;
    // One step only: the hang-up alone has to end the run, since no later step would stop the
    // server. The generation stays 1, as no new one begins.
    steps = {
        [] { std::raise(SIGHUP); },
    };
    EXPECT_EQ(RunServer(), 0);
    EXPECT_EQ(serverGeneration, 1u);
    EXPECT_NE(trace.Text().find("quit:\n"), std::string::npos);
}

TEST_F(Generations, TheConfiguredDisplayNumberNamesTheDisplay)
{
    // Two digits, as every reserved display has.
    static std::string expected;
    // Static because the step below can't capture, and filled by a separate assignment because an
    // initializer would run only once in the process.
    expected = std::to_string(display.Display());
    steps = {
        [] {
            EXPECT_STREQ(displayName, expected.c_str());
            std::raise(SIGTERM);
        },
    };
    EXPECT_EQ(RunServer(), 0);
}

// A font directory without its alias file: the path drops it and reports the file missing.
std::string DirectoryWithoutAliases(const TemporaryDirectory& root, const std::string& name)
{
    const std::string path = root.File(name);
    // EXPECT and not ASSERT, since ASSERT returns without a value and can't be used in a function
    // that returns a string.
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    std::ofstream(path + "/fonts.dir") << "0\n";
    return path;
}

TEST_F(Generations, MissingAliasFilesAreReportedOncePerDistinctText)
{
    TraceCapture trace;
    static TemporaryDirectory root;
    static const std::string first = DirectoryWithoutAliases(root, "first");
    static const std::string second = DirectoryWithoutAliases(root, "second");
    static const std::string misc = PreparedMiscFonts();
    // The configuration is read again at each generation. By generation: reported, the same
    // text again (quiet), nothing missing, the first text again (reported, since the empty
    // generation forgot it), another text (reported).
    SetConfigurationText("FontPath", misc + "," + first);
    // Each step changes the path for the generation after its own. The first directory is reported
    // in generations 1 and 4, the second in 5, which gives the counts 2 and 1 below.
    steps = {
        [] { std::raise(SIGHUP); },
        [] {
            SetConfigurationText("FontPath", misc);
            std::raise(SIGHUP);
        },
        [] {
            SetConfigurationText("FontPath", misc + "," + first);
            std::raise(SIGHUP);
        },
        [] {
            SetConfigurationText("FontPath", misc + "," + second);
            std::raise(SIGHUP);
        },
        [] { std::raise(SIGTERM); },
    };
    EXPECT_EQ(RunServer(), 0);
    EXPECT_EQ(serverGeneration, 5u);
    const std::string text = trace.Text();
    EXPECT_EQ(Count(text, "Could not open font path '" + first), 2) << text;
    EXPECT_EQ(Count(text, "Could not open font path '" + second), 1);
}

// What each generation's font system holds while it runs.
std::vector<int> pathCounts;
std::vector<bool> defaultFonts;
std::vector<bool> rootCursors;

void ObserveFonts()
{
    pathCounts.push_back(FontPathCount);
    defaultFonts.push_back(DefaultFont != nullptr);
    // Both must be present: the cursor itself and the list that shared glyph cursors are kept in.
    // After the run both have to be null again.
    rootCursors.push_back(rootCursor != nullptr && SharedGlyphCursorList != nullptr);
}

// The path every later server is started with: each generation takes all three directories,
// with the default font and the root cursor from the cursor font, says nothing, and leaves no
// cursor behind.
TEST_F(Generations, ThePreparedPathStartsEveryGenerationQuietly)
{
    TraceCapture trace;
    SetConfigurationText("FontPath",
                         PreparedFonts("misc") + "," + PreparedFonts("75dpi") + "," + PreparedFonts("Type1"));
    pathCounts.clear();
    defaultFonts.clear();
    rootCursors.clear();
    steps = {
        [] {
            ObserveFonts();
            std::raise(SIGHUP);
        },
        [] {
            ObserveFonts();
            std::raise(SIGTERM);
        },
    };
    EXPECT_EQ(RunServer(), 0);
    EXPECT_EQ(serverGeneration, 2u);
    // One entry per generation, each with the three directories given above.
    EXPECT_EQ(pathCounts, (std::vector<int>{3, 3}));
    EXPECT_EQ(defaultFonts, (std::vector<bool>{true, true}));
    EXPECT_EQ(rootCursors, (std::vector<bool>{true, true}));
    EXPECT_EQ(rootCursor, nullptr);
    EXPECT_EQ(SharedGlyphCursorList, nullptr);
    const std::string text = trace.Text();
    EXPECT_EQ(text.find("Could not open font path"), std::string::npos) << text;
    EXPECT_EQ(text.find("Could not open default font"), std::string::npos);
    EXPECT_EQ(text.find("Could not open default cursor font"), std::string::npos);
}

TEST_F(Generations, NoUsableFontDirectoryIsFatal)
{
    for (const char* path : {"/nonexistent/fonts", ""}) {
        SCOPED_TRACE(path);
        SetConfigurationText("FontPath", path);
        // Each path runs in its own child process. This process never enters ServerMain, so the
        // second path starts from a first generation too.
        EXPECT_EXIT(RunServer(), ::testing::ExitedWithCode(1), "Could not open default font 'fixed'");
    }
}

TEST_F(Generations, CloseCommandEndsTheServer)
{
    TraceCapture trace;
    // SendMessage runs the window procedure before it returns, so the close command is handled
    // inside the timer tick. It leaves the same trace line as a hang-up with exit at reset.
    steps = {
        [] { win32::SendMessage(DisplayInfo.mainWindow, win32::WM_SYSCOMMAND, win32::SC_CLOSE, 0); },
    };
    EXPECT_EQ(RunServer(), 0);
    EXPECT_EQ(serverGeneration, 1u);
    EXPECT_NE(trace.Text().find("quit:\n"), std::string::npos);
}

}  // namespace
