// desk_program :N — a program on the platform layer for the control channel's tests. It
// listens on 127.0.0.1:6000+N (so the launcher sees it start), opens the desktop, shows two
// windows of class "DeskTest" ("First" below "Second"), runs a 1000 ms timer 1484 on First,
// and pumps messages until SIGTERM. Its windows tell what happened through their texts:
// "timer <id> count <n>" after WM_TIMER, "box answer <n>" after message 0x8001, which shows a
// Yes/No box the way the program's message boxes answer, "key <vk> shift <0|1>" after a key
// other than a modifier, "click <x>,<y>" after a left click (client coordinates). The windows
// paint themselves white through DefWindowProc.

#include "server/os/fatal_error.h"
#include "win32/desktop/desktop.h"
#include "win32/user32/input.h"
#include "win32/user32/messages.h"
#include "win32/user32/painting.h"
#include "win32/user32/scripted_answers.h"
#include "win32/user32/windows.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

using namespace win32;

namespace {

constexpr UINT ShowBoxMessage = WM_APP + 1;
constexpr UINT MB_YESNO = 4;
constexpr int IDYES = 6;

std::map<UINT_PTR, int> timerCounts;

LRESULT DeskTestProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TIMER: {
        const int count = ++timerCounts[wParam];
        const std::string text = "timer " + std::to_string(wParam) + " count " + std::to_string(count);
        SetWindowText(hwnd, text.c_str());
        return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (wParam != VK_SHIFT && wParam != VK_CONTROL && wParam != VK_MENU) {
            const std::string text =
                "key " + std::to_string(wParam) + " shift " + (GetKeyState(VK_SHIFT) < 0 ? "1" : "0");
            SetWindowText(hwnd, text.c_str());
        }
        return DefWindowProc(hwnd, message, wParam, lParam);
    case WM_LBUTTONDOWN: {
        const std::string text = "click " + std::to_string(static_cast<short>(LOWORD(lParam))) + "," +
                                 std::to_string(static_cast<short>(HIWORD(lParam)));
        SetWindowText(hwnd, text.c_str());
        return 0;
    }
    case ShowBoxMessage: {
        int answer = TakeMessageBoxAnswer(MB_YESNO);
        if (answer == 0)
            answer = IDYES;  // the default button
        RecordMessageBox("Question", "Continue?", MB_YESNO, answer);
        SetWindowText(hwnd, ("box answer " + std::to_string(answer)).c_str());
        return 0;
    }
    default:
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

void OnTerminate(int)
{
    RequestTerminate();
}

void AcceptAndClose(int descriptor, short, void*)
{
    const int connection = accept(descriptor, nullptr, nullptr);
    if (connection >= 0)
        close(connection);
}

bool Listen(int display)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(6000 + display));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener, 8) == 0 &&
           AddWaitSource(listener, POLLIN, AcceptAndClose, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] != ':')
        return 2;
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigaction(SIGTERM, &action, nullptr);
    if (!desktop::StartDesktop()) {
        std::fprintf(stderr, "desk_program: no control channel\n");
        return 3;
    }
    WNDCLASS description{};
    description.lpfnWndProc = DeskTestProcedure;
    description.lpszClassName = "DeskTest";
    description.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_WINDOW + 1));
    RegisterClass(&description);
    HWND first = CreateWindow("DeskTest", "First", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 400, 300, nullptr,
                              nullptr, nullptr, nullptr);
    CreateWindow("DeskTest", "Second", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200, nullptr, nullptr, nullptr,
                 nullptr);
    SetTimer(first, 1484, 1000, nullptr);
    if (!Listen(std::atoi(argv[1] + 1)))
        return 4;

    while (!(dispatchFlags & TerminateRequested)) {
        WaitMessage();
        MSG message;
        while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT)
                return static_cast<int>(message.wParam);
            TranslateMessage(&message);
            DispatchMessage(&message);
        }
    }
    desktop::StopDesktop();
    return 0;
}
