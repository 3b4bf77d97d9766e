// The server's menu and commands as a running program serves them: the menus as they open,
// the choices, the private commands other programs send, the side tools and the help.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/background_client.h"
#include "tests/support/server_process.h"
#include "tests/support/temporary_directory.h"

namespace {

using ovx::test::BackgroundClient;
using ovx::test::ServerProcess;
using ovx::test::ServerProcessOptions;

// Ends each line with a newline, so a command without an answer gives an empty string and a
// one-line answer reads like "0\n", the two forms the tests compare with.
std::string Control(const ServerProcess& server, const std::string& command)
{
    std::string text;
    for (const std::string& line : ovx::test::ControlLines(server, command))
        text += line + "\n";
    return text;
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
int Occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A file that cannot be opened gives an empty string, which lets a test poll for a file that does
// not exist yet.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The menu line of an item by its command.
std::string MenuLine(const std::string& menus, int id)
{
    // The blanks around the number keep id 100 from matching an item such as 30100. An id without
    // a line gives an empty string, in which no expected text is found.
    std::istringstream lines(menus);
    for (std::string line; std::getline(lines, line);)
        if (Has(line, " id=" + std::to_string(id) + " "))
            return line;
    return {};
}

void WriteTool(const std::string& path, const std::string& text)
{
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is made executable.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

using Keys = std::vector<std::pair<std::string, std::string>>;

// A server whose program directory (side tools, help file) is a directory of the test's.
struct MenuServer {
    // Prepares the directory and the options but starts nothing; each test calls Start itself, so
    // that a failure is reported there with its reason.
    explicit MenuServer(std::vector<std::pair<std::string, std::string>> configuration = {},
                        std::vector<std::string> arguments = {}, std::vector<std::string> toolsBeside = {},
                        std::vector<std::pair<std::string, std::string>> environment = {})
    {
        // Empty files will do, because the menu just needs to find a tool beside the program to
        // enable its item.
        for (const std::string& tool : toolsBeside)
            WriteTool(beside.File(tool), "");
        ServerProcessOptions options;
        options.configuration = std::move(configuration);
        options.arguments = std::move(arguments);
        // With spawning at 0 a tool's launch is listed by the processes command, and its file need
        // not be a program that can run.
        options.environment = {{"XSERVER_PROGRAM_DIR", beside.Path()}, {"XSERVER_SPAWN", "0"}};
        // Added after the defaults: the test that sets XSERVER_SPAWN to 1 relies on the later
        // entry winning over the 0 above.
        for (auto& entry : environment)
            options.environment.push_back(std::move(entry));
        // This copy is the configuration that the configuration editor test names on its command
        // line.
        options.configurationCopies = {"lab"};
        server = std::make_unique<ServerProcess>(options);
    }
    std::string Menus() const { return Control(*server, "menu class:PernockXserver"); }
    // The answer is empty when the choice was made and a reason otherwise, such as "greyed" or "no
    // such item".
    std::string Pick(int id, bool key = false) const
    {
        return Control(*server, "menu class:PernockXserver pick " + std::to_string(id) + (key ? " key" : ""));
    }
    // 0x111 is WM_COMMAND, sent straight to the window with the id as wParam. No menu is involved,
    // so a greyed item does not stop it. The answer is the window procedure's result.
    std::string Send(int id, long long lParam = 0) const
    {
        return Control(*server,
                       "send class:PernockXserver 0x111 " + std::to_string(id) + " " + std::to_string(lParam));
    }

    // Declared before the server, so it is destroyed after it and the program directory outlives
    // the process that uses it.
    TemporaryDirectory beside;
    std::unique_ptr<ServerProcess> server;
};

TEST(MenuProcess, WithoutShowMenuTheSystemMenuCarriesTheFourPopups)
{
    MenuServer menu;
    ASSERT_TRUE(menu.server->Start()) << menu.server->Failure();
    const std::string menus = menu.Menus();
    EXPECT_FALSE(Has(menus, "path=bar")) << menus;
    // The numbers in a path are positions counted from 0. The system menu's own items end with
    // Close at 6, a separator takes 7, and the server's popups follow from 8 on.
    const char* expected[] = {
        "path=system.0 kind=item id=61728 text=\"&Restore\"",
        "path=system.6 kind=item id=61536 text=\"&Close\\tAlt+F4\"",
        "path=system.7 kind=separator",
        "path=system.8 kind=popup id=- text=\"&Server\"",
        "path=system.8.4 kind=item id=30015 text=\"E&xit\" greyed=1",
        "path=system.9 kind=popup id=- text=\"&Edit\"",
        "path=system.9.2.1 kind=item id=30014 text=\"Clear &Windows Clipboard\" greyed=0",
        "path=system.10 kind=popup id=- text=\"&Tools\"",
        "path=system.11.4 kind=item id=100 text=\"&About Ovela X...\" greyed=0",
    };
    for (const char* line : expected)
        EXPECT_TRUE(Has(menus, line)) << line << "\n" << menus;
    // No side tool lies beside the program: all four are greyed.
    for (const int id : {30003, 30004, 30024, 30030})
        EXPECT_TRUE(Has(MenuLine(menus, id), "greyed=1")) << id;

    // Exit cannot be chosen without the menu bar, and the server goes on.
    EXPECT_TRUE(Has(menu.Pick(30015), "greyed")) << menu.Pick(30015);
    // A refused choice must leave both the window and the process in place, so the two are checked
    // separately.
    EXPECT_TRUE(Has(Control(*menu.server, "windows"), "PernockXserver"));
    EXPECT_TRUE(menu.server->Running());
    EXPECT_TRUE(Has(menu.Pick(12345), "no such item"));
}

TEST(MenuProcess, ShowMenuMakesTheBarAndExitEndsTheServer)
{
    std::string plainClient;
    {
        // Same window settings as the second server but without the menu, so the two client areas
        // differ by the bar alone. The scope ends this server before the other one starts.
        MenuServer plain(Keys{{"StartMaximized", "0"}, {"WindowState", "3"}});
        ASSERT_TRUE(plain.server->Start()) << plain.server->Failure();
        for (const std::string& line : ovx::test::ControlLines(*plain.server, "windows"))
            if (Has(line, "class=\"PernockXserver\""))
                plainClient = line.substr(line.find(" client="), line.find(" style=") - line.find(" client="));
    }
    MenuServer menu(Keys{{"ShowMenu", "1"}, {"StartMaximized", "0"}, {"WindowState", "3"}}, {}, {"Hestara.exe"});
    ASSERT_TRUE(menu.server->Start()) << menu.server->Failure();
    const std::string menus = menu.Menus();
    EXPECT_TRUE(Has(menus, "path=bar.0 kind=popup id=- text=\"&Server\"")) << menus;
    EXPECT_TRUE(Has(menus, "path=bar.0.4 kind=item id=30015 text=\"E&xit\" greyed=0")) << menus;
    EXPECT_TRUE(Has(menus, "path=system.6 kind=item id=61536")) << menus;
    // With a bar the popups are there and not in the system menu, which then ends at position 6.
    EXPECT_FALSE(Has(menus, "path=system.7")) << menus;
    EXPECT_TRUE(Has(MenuLine(menus, 30003), "greyed=0"));  // the one tool beside the program
    EXPECT_TRUE(Has(MenuLine(menus, 30004), "greyed=1"));

    // The bar takes the menu's height off the top of the client area.
    std::string client;
    for (const std::string& line : ovx::test::ControlLines(*menu.server, "windows"))
        if (Has(line, "class=\"PernockXserver\""))
            client = line.substr(line.find(" client="), line.find(" style=") - line.find(" client="));
    int left = 0, top = 0, right = 0, bottom = 0, plainLeft = 0, plainTop = 0, plainRight = 0, plainBottom = 0;
    // A window missing from the listing leaves the string empty, so fewer than four numbers are
    // read and the test stops here.
    ASSERT_EQ(std::sscanf(client.c_str(), " client=%d,%d,%d,%d", &left, &top, &right, &bottom), 4) << client;
    ASSERT_EQ(std::sscanf(plainClient.c_str(), " client=%d,%d,%d,%d", &plainLeft, &plainTop, &plainRight, &plainBottom), 4)
        << plainClient;
    // The bar is 19 pixels high. The bottom edge stays where it was, so the window itself has not
    // grown to make room.
    EXPECT_EQ(top, plainTop + 19);
    EXPECT_EQ(bottom, plainBottom);

    // The server may end before the channel answers.
    static_cast<void>(menu.Pick(30015));
    // Waits up to 100 times 50 ms, five seconds in all, and stops as soon as the process has
    // ended.
    for (int attempt = 0; attempt < 100 && menu.server->Running(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(menu.server->Running());
    // Exactly one line shows that the exit ran through the server's own quit, and ran once.
    EXPECT_EQ(Occurrences(ReadFile(menu.server->TraceFile()), "quit:"), 1);
}

TEST(MenuProcess, ResetAsksFirstAndServesTheNextGeneration)
{
    // The answers are used up in order, one for each box: the menu's reset gets the no, the
    // command's reset the yes.
    MenuServer menu(Keys{}, {}, {}, {{"XSERVER_MESSAGEBOX_ANSWERS", "no,yes"}});
    ASSERT_TRUE(menu.server->Start()) << menu.server->Failure();
    BackgroundClient logo(menu.server->Display(), "xlogo");
    ASSERT_TRUE(logo.Started());
    // Gives the client time to connect. The check after it makes sure that it is still running,
    // since a client that had already failed would look like one ended by the reset.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    ASSERT_FALSE(logo.WaitForExit(200, &status)) << logo.Output();

    // Answered no: nothing changes.
    EXPECT_EQ(menu.Pick(30001), "");
    const std::string boxes = Control(*menu.server, "boxes");
    EXPECT_TRUE(Has(boxes, "caption=\"Warning\" text=\"This will kill all clients that are\\ncurrently "
                           "running.\\nContinue?\""))
        << boxes;
    // A reset after the no would close the client's connection, so its staying alive is the
    // evidence that none happened.
    EXPECT_FALSE(logo.WaitForExit(300, &status)) << logo.Output();
    EXPECT_FALSE(Has(ReadFile(menu.server->TraceFile()), "Server Reset"));

    // Answered yes, from another program's command: the clients go, a new generation serves.
    EXPECT_EQ(menu.Send(1481), "0\n");
    EXPECT_TRUE(logo.WaitForExit(5000, &status)) << logo.Output();
    EXPECT_TRUE(Has(ReadFile(menu.server->TraceFile()), "Server Reset"));
    // xdpyinfo exits with 0 when it could connect, so its status tells whether the new generation
    // serves clients. Its error output is merged in for the failure message.
    const std::string command = "DISPLAY=127.0.0.1:" + std::to_string(menu.server->Display()) + " xdpyinfo 2>&1";
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512];
    // The output is read to its end before pclose, so the program cannot block on a full pipe
    // while its exit is awaited.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        text += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << text;
}

TEST(MenuProcess, WithoutServerResetNeitherTheMenuNorTheCommandResets)
{
    // Yes is prepared for two boxes, so if one did appear the reset would go ahead and show in the
    // trace.
    MenuServer menu(Keys{{"EnableServerReset", "0"}}, {}, {}, {{"XSERVER_MESSAGEBOX_ANSWERS", "yes,yes"}});
    ASSERT_TRUE(menu.server->Start()) << menu.server->Failure();
    EXPECT_TRUE(Has(MenuLine(menu.Menus(), 30001), "greyed=1"));
    EXPECT_TRUE(Has(menu.Pick(30001), "greyed"));
    // Both commands bypass the greyed item, so the handler has to check the setting itself. It
    // still answers 0, and without asking first.
    EXPECT_EQ(menu.Send(1481), "0\n");
    EXPECT_EQ(menu.Send(30001), "0\n");
    EXPECT_EQ(Control(*menu.server, "boxes"), "");
    EXPECT_FALSE(Has(ReadFile(menu.server->TraceFile()), "Server Reset"));
}

TEST(MenuProcess, PrivateCommandsAnswerAndDeleteNothing)
{
    MenuServer menu;
    ASSERT_TRUE(menu.server->Start()) << menu.server->Failure();
    EXPECT_EQ(menu.Send(1480), std::to_string(menu.server->Display()) + "\n");
    // Whatever another program puts in lParam, no file goes.
    const std::string victim = menu.server->DataDirectory() + "/ovx/hosts.txt";
    // The file must exist beforehand, or finding it afterwards would prove nothing.
    ASSERT_TRUE(std::ifstream(victim).good());
    // Zero, a tiny number and two values that could be taken for addresses: the command must
    // answer 0 without following one of them.
    for (const long long lParam : {0LL, 1LL, 0x1000LL, 0x7fff0000LL})
        EXPECT_EQ(menu.Send(1485, lParam), "0\n");
    EXPECT_TRUE(std::ifstream(victim).good());
    EXPECT_TRUE(menu.server->Running());
    // Commands no item carries do nothing.
    EXPECT_EQ(menu.Send(30008), "0\n");
}

// One line for each launch tried, in order, so back() is the latest one.
std::vector<std::string> ProcessLines(const ServerProcess& server)
{
    return ovx::test::ControlLines(server, "processes");
}

TEST(MenuProcess, SideToolsGetTheirCommandLines)
{
    MenuServer menu(Keys{{"KeymapFileName", "c:\\maps\\"}}, {},
                    {"Hestara.exe", "Lunomi.exe", "Tarvik.exe", "Zolmer.exe"});
    ASSERT_TRUE(menu.server->Start()) << menu.server->Failure();
    // The copies beside the program enable the menu items, but the launch uses c:\ovx, which is
    // this directory. Zolmer.exe is left out of it, so its item can be chosen and its launch then
    // fails.
    WriteTool(menu.server->DataDirectory() + "/ovx/Hestara.exe", "");
    WriteTool(menu.server->DataDirectory() + "/ovx/Tarvik.exe", "");
    EXPECT_EQ(menu.Pick(30003), "");
    EXPECT_EQ(menu.Pick(30024, true), "");
    std::vector<std::string> lines = ProcessLines(*menu.server);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(Has(lines[0], "application=\"c:\\\\ovx\\\\Hestara.exe\" command=\"Hestara -default\"")) << lines[0];
    EXPECT_TRUE(Has(lines[0], " error=0 ")) << lines[0];
    EXPECT_TRUE(Has(lines[1], "arg=\"Tarvik\" arg=\"c:\\\\maps\\\\\"")) << lines[1];
    EXPECT_FALSE(Has(Control(*menu.server, "boxes"), "Cannot execute"));

    // A tool that is not there: its box with the line, and the server goes on.
    EXPECT_EQ(menu.Pick(30030), "");
    const std::string boxes = Control(*menu.server, "boxes");
    EXPECT_TRUE(Has(boxes, "caption=\"Error\" text=\"Cannot execute command\\nZolmer \"")) << boxes;
    // 2 is the Windows error for a file that was not found.
    EXPECT_TRUE(Has(ProcessLines(*menu.server).back(), " error=2")) << ProcessLines(*menu.server).back();
    EXPECT_TRUE(Has(Control(*menu.server, "windows"), "PernockXserver"));
}

TEST(MenuProcess, TheConfigurationEditorNamesTheConfigurationInUse)
{
    MenuServer menu(Keys{}, {"-Hestara", "lab"}, {"Hestara.exe"});
    ASSERT_TRUE(menu.server->Start()) << menu.server->Failure();
    EXPECT_EQ(menu.Pick(30003), "");
    const std::vector<std::string> lines = ProcessLines(*menu.server);
    ASSERT_EQ(lines.size(), 1u);
    // The name is quoted in the command line and must arrive as an argument without its quotes, so
    // both forms are checked.
    EXPECT_TRUE(Has(lines[0], "command=\"Hestara -config \\\"lab\\\"\"")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "arg=\"-config\" arg=\"lab\"")) << lines[0];
}

TEST(MenuProcess, TheSessionReachesTheApplicationManagerWholeEachGeneration)
{
    // The session name holds a blank and quotes, so it reaches the tool as one argument only if
    // the command line is quoted and escaped.
    MenuServer menu(Keys{{"Session", "my \"s\""}}, {}, {}, {{"XSERVER_MESSAGEBOX_ANSWERS", "ok,ok,yes"}});
    ASSERT_TRUE(menu.server->Start()) << menu.server->Failure();
    EXPECT_EQ(menu.Send(1481), "0\n");
    // The second launch belongs to the generation after the reset, which comes some time after the
    // command has answered; the wait is five seconds at the longest.
    for (int attempt = 0; attempt < 100 && ProcessLines(*menu.server).size() < 2; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<std::string> lines = ProcessLines(*menu.server);
    ASSERT_EQ(lines.size(), 2u);
    // Both lines must be alike, so the first generation may not use up or alter the stored
    // session.
    for (const std::string& line : lines)
        EXPECT_TRUE(Has(line, "arg=\"Lunomi\" arg=\"my \\\"s\\\"\" arg=\"-noxserver\"")) << line;
}

TEST(MenuProcess, WithSpawningTheToolReceivesItsArguments)
{
    MenuServer menu(Keys{}, {}, {"Hestara.exe"}, {{"XSERVER_SPAWN", "1"}});
    ASSERT_TRUE(menu.server->Start()) << menu.server->Failure();
    const std::string out = menu.beside.File("argv.txt");
    // The script prints each argument in brackets on a line of its own, so a wrongly split or
    // joined command line would show.
    WriteTool(menu.server->DataDirectory() + "/ovx/Hestara.exe",
              "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > '" + out + "'\n");
    EXPECT_EQ(menu.Pick(30003), "");
    std::string written;
    // The tool runs on its own, so its file is polled. The shell creates the file empty before the
    // loop writes to it, so the wait is for content and not for existence.
    for (int attempt = 0; attempt < 100 && written.empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        written = ReadFile(out);
    }
    EXPECT_EQ(written, "[-default]\n");
}

TEST(MenuProcess, HelpAndAboutReachTheirLibraries)
{
    MenuServer menu;
    ASSERT_TRUE(menu.server->Start()) << menu.server->Failure();
    for (const int id : {30020, 30021, 30022, 100})
        EXPECT_EQ(menu.Pick(id), "") << id;
    // Three calls for four choices, because About opens a message box and never reaches the help
    // library.
    const std::vector<std::string> calls = ovx::test::ControlLines(*menu.server, "winhelp");
    ASSERT_EQ(calls.size(), 3u);
    // In the order of the choices these are HELP_FINDER, HELP_HELPONHELP and HELP_PARTIALKEY.
    const char* commands[] = {"command=0xb", "command=0x4", "command=0x105"};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_TRUE(Has(calls[i], commands[i])) << calls[i];
        EXPECT_TRUE(Has(calls[i], "x.hlp\"")) << calls[i];
        // The help file has to be looked up in the program directory, which here is the test's
        // own.
        EXPECT_TRUE(Has(calls[i], menu.beside.Path())) << calls[i];
    }
    EXPECT_TRUE(Has(calls[2], "key=\"\""));
    const std::string boxes = Control(*menu.server, "boxes");
    EXPECT_TRUE(Has(boxes, "caption=\"About Ovela X\" text=\"Ovela X\\nVersion 3.0")) << boxes;
    // 0x40 is the information icon with a single OK button.
    EXPECT_TRUE(Has(boxes, "type=0x40 ")) << boxes;
}

}  // namespace
