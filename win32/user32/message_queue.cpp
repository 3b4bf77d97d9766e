#include "win32/base/clock.h"
#include "win32/base/errors.h"
#include "win32/user32/desktop_input.h"
#include "win32/user32/desktop_state.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <deque>
#include <limits>
#include <utility>

namespace win32 {

namespace user {

namespace {

// Windows' own limit; past it PostMessage fails rather than the queue growing without end.
constexpr std::size_t MaximumPostedMessages = 10000;
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;
const HWND ThreadMessagesOnly = reinterpret_cast<HWND>(-1);

struct QueueState {
    std::deque<MSG> posted;
    bool quitPending = false;
    int quitCode = 0;
    LONG lastMessageTime = 0;
    int wakeDescriptor = -1;
    int servingDepth = 0;
};

QueueState queue;
volatile std::sig_atomic_t wakePending = 0;

struct WaitSource {
    int descriptor;
    short events;
    WaitReadyFunction ready;
    WaitIdleFunction idle;
    void* data;
    bool fresh;  // its state is not looked at yet: the next look at the queue polls it
};

std::vector<WaitSource> waitSources;
int freshSources = 0;
// Set by a wait that polled every source; the first look that then finds the queue empty
// has nothing newer to serve.
bool sourcesJustServed = false;
// The poll's descriptors and the sources they stand for, kept between polls so that a poll
// makes no allocation.
std::vector<pollfd> pollScratch;
std::vector<WaitSource> sourceScratch;
// The sources with idle functions, copied before any runs (a function may add or remove
// sources), likewise kept between waits.
std::vector<WaitSource> idleScratch;

void OnClockChanged()
{
    WakeMessageWait();
}

bool IsDescendant(HWND hwnd, HWND ancestor)
{
    const Window* window = LookupWindow(hwnd);
    while (window != nullptr && window->parent != nullptr) {
        if (window->parent == ancestor)
            return true;
        window = LookupWindow(window->parent);
    }
    return false;
}

bool ValidFilter(HWND filter)
{
    return filter == nullptr || filter == ThreadMessagesOnly || LookupWindow(filter) != nullptr;
}

bool QuitPasses(HWND filter, UINT minimum, UINT maximum)
{
    return queue.quitPending && queue.posted.empty() && (filter == nullptr || filter == ThreadMessagesOnly) &&
           InMessageRange(WM_QUIT, minimum, maximum);
}

bool PostedPasses(const MSG& message, HWND filter, UINT minimum, UINT maximum)
{
    return MatchesWindowFilter(filter, message.hwnd) && InMessageRange(message.message, minimum, maximum);
}

bool Retrievable(HWND filter, UINT minimum, UINT maximum)
{
    for (const MSG& message : queue.posted) {
        if (PostedPasses(message, filter, minimum, maximum))
            return true;
    }
    if (InputRetrievable(filter, minimum, maximum) || QuitPasses(filter, minimum, maximum))
        return true;
    MSG other;
    return TakePaintMessage(filter, minimum, maximum, &other) || TakeDueTimer(filter, minimum, maximum, false, &other);
}

void DrainWake()
{
    wakePending = 0;
    if (queue.wakeDescriptor >= 0) {
        std::uint64_t count;
        while (read(queue.wakeDescriptor, &count, sizeof count) > 0) {
        }
    }
}

// Runs the ready functions of the polled sources that reported something.
void RunReadySources(const std::vector<pollfd>& descriptors, std::size_t firstSource,
                     const std::vector<WaitSource>& sources)
{
    ++queue.servingDepth;
    for (std::size_t index = firstSource; index < descriptors.size(); ++index) {
        if (descriptors[index].revents == 0)
            continue;
        const WaitSource& source = sources[index - firstSource];
        // A function run before may have removed this source.
        const bool stillThere = std::any_of(waitSources.begin(), waitSources.end(), [&](const WaitSource& current) {
            return current.descriptor == source.descriptor && current.ready == source.ready &&
                   current.data == source.data;
        });
        if (stillThere)
            source.ready(source.descriptor, descriptors[index].revents, source.data);
    }
    --queue.servingDepth;
}

void ForgetFreshness()
{
    for (WaitSource& source : waitSources)
        source.fresh = false;
    freshSources = 0;
}

// Polls the wait sources (and the wake-up descriptor when `withWake`) and runs the ready
// functions of those that are ready. Answers whether the wake-up descriptor fired.
bool ServeWaitSources(int timeout, bool withWake)
{
    // A ready function may poll again (a look at the queue): it gets scratch of its own.
    std::vector<pollfd> descriptors;
    std::vector<WaitSource> sources;
    const bool outermost = queue.servingDepth == 0;
    if (outermost) {
        descriptors.swap(pollScratch);
        sources.swap(sourceScratch);
    }
    descriptors.clear();
    if (withWake && queue.wakeDescriptor >= 0)
        descriptors.push_back(pollfd{queue.wakeDescriptor, POLLIN, 0});
    const std::size_t firstSource = descriptors.size();
    sources.assign(waitSources.begin(), waitSources.end());
    for (const WaitSource& source : sources)
        descriptors.push_back(pollfd{source.descriptor, source.events, 0});
    bool woken = false;
    if (!descriptors.empty() || timeout != 0) {
        const int ready = poll(descriptors.data(), descriptors.size(), timeout);
        if (ready >= 0)
            ForgetFreshness();
        if (ready > 0) {
            woken = firstSource == 1 && descriptors[0].revents != 0;
            RunReadySources(descriptors, firstSource, sources);
        }
    }
    if (outermost) {
        descriptors.swap(pollScratch);
        sources.swap(sourceScratch);
    }
    return woken;
}

void RunIdleFunctions()
{
    // A wait inside an idle function takes the kept memory, empty, and gives its own back.
    std::vector<WaitSource> idlers;
    idlers.swap(idleScratch);
    idlers.clear();
    for (const WaitSource& source : waitSources) {
        if (source.idle != nullptr)
            idlers.push_back(source);
    }
    for (const WaitSource& source : idlers)
        source.idle(source.data);
    idlers.swap(idleScratch);
}

int TimeoutUntil(std::int64_t due)
{
    if (due == std::numeric_limits<std::int64_t>::max() || PlatformClockMode() == ClockMode::Manual)
        return -1;  // a manual clock only moves through an advance, which wakes the wait
    const std::int64_t remaining = due - PlatformNowMillis();
    return static_cast<int>(std::clamp<std::int64_t>(remaining, 0, std::numeric_limits<int>::max()));
}

void WaitFor(HWND filter, UINT minimum, UINT maximum)
{
    EnsureQueueReady();
    sourcesJustServed = false;
    for (;;) {
        if (Retrievable(filter, minimum, maximum))
            return;
        if (wakePending) {
            DrainWake();
            return;
        }
        RunIdleFunctions();
        if (Retrievable(filter, minimum, maximum))
            return;
        const int timeout = TimeoutUntil(NextTimerDue(filter));
        errno = 0;
        const bool woken = ServeWaitSources(timeout, true);
        sourcesJustServed = errno != EINTR;
        if (woken) {
            DrainWake();
            return;
        }
        if (errno == EINTR)
            return;  // a signal: the caller looks at what its handler recorded
    }
}

bool Peek(MSG* message, HWND filter, UINT minimum, UINT maximum, bool remove)
{
    LookAtFreshWaitSources();
    for (auto at = queue.posted.begin(); at != queue.posted.end(); ++at) {
        if (!PostedPasses(*at, filter, minimum, maximum))
            continue;
        *message = *at;
        if (remove) {
            queue.posted.erase(at);
            queue.lastMessageTime = static_cast<LONG>(message->time);
        }
        return true;
    }
    if (TakeInputMessage(filter, minimum, maximum, remove, message)) {
        if (remove)
            queue.lastMessageTime = static_cast<LONG>(message->time);
        return true;
    }
    if (QuitPasses(filter, minimum, maximum)) {
        *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, GetTickCount(), POINT{0, 0}};
        if (remove) {
            queue.quitPending = false;
            queue.lastMessageTime = static_cast<LONG>(message->time);
        }
        return true;
    }
    // WM_PAINT stays until the window validates: it is made, never queued.
    if (TakePaintMessage(filter, minimum, maximum, message))
        return true;
    if (TakeDueTimer(filter, minimum, maximum, remove, message)) {
        if (remove)
            queue.lastMessageTime = static_cast<LONG>(message->time);
        return true;
    }
    return false;
}

bool Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // What a fresh source has to post was there first.
    LookAtFreshWaitSources();
    if (queue.posted.size() >= MaximumPostedMessages) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return false;
    }
    queue.posted.push_back(MSG{hwnd, message, wParam, lParam, GetTickCount(), POINT{0, 0}});
    return true;
}

}  // namespace

bool InMessageRange(UINT message, UINT minimum, UINT maximum)
{
    if (minimum == 0 && maximum == 0)
        return true;
    return message >= minimum && message <= maximum;
}

bool MatchesWindowFilter(HWND filter, HWND hwnd)
{
    if (filter == nullptr)
        return true;
    if (filter == ThreadMessagesOnly)
        return hwnd == nullptr;
    return hwnd == filter || IsDescendant(hwnd, filter);
}

void EnsureQueueReady()
{
    if (queue.wakeDescriptor >= 0)
        return;
    queue.wakeDescriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    SetPlatformClockListener(OnClockChanged);
}

void ForgetWindowMessages(HWND hwnd)
{
    std::erase_if(queue.posted, [&](const MSG& message) { return message.hwnd == hwnd; });
    ForgetWindowTimers(hwnd);
}

}  // namespace user

using user::LookupWindow;
using user::Window;

BOOL PostMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (hWnd == HWND_BROADCAST) {
        for (HWND hwnd : std::vector<HWND>(user::TopLevelOrder())) {
            const Window* window = LookupWindow(hwnd);
            if (window != nullptr && !window->foreign && !user::Post(hwnd, Msg, wParam, lParam))
                return FALSE;
        }
        return TRUE;
    }
    if (hWnd != nullptr) {
        const Window* window = LookupWindow(hWnd);
        if (window == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (window->foreign || window->desktop)
            return TRUE;  // another application's queue takes it
    }
    return user::Post(hWnd, Msg, wParam, lParam) ? TRUE : FALSE;
}

void PostQuitMessage(int nExitCode)
{
    user::queue.quitPending = true;
    user::queue.quitCode = nExitCode;
}

LRESULT SendMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (hWnd == HWND_BROADCAST) {
        for (HWND hwnd : std::vector<HWND>(user::TopLevelOrder()))
            user::CallWindow(hwnd, Msg, wParam, lParam);
        return 0;
    }
    if (LookupWindow(hWnd) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return user::CallWindow(hWnd, Msg, wParam, lParam);
}

BOOL PeekMessage(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
{
    if (lpMsg == nullptr || !user::ValidFilter(hWnd)) {
        SetLastError(lpMsg == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const bool remove = (wRemoveMsg & PM_REMOVE) != 0;
    if (user::Peek(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, remove))
        return TRUE;
    // Nothing queued: what the wait sources have (the control channel, the sockets' notices)
    // is served now, as Windows serves messages sent from other threads inside PeekMessage.
    // A wait that has just polled them all leaves nothing newer for the first such look;
    // and a look with PM_NOYIELD does not stop for the other work.
    const bool justServed = std::exchange(user::sourcesJustServed, false);
    if (user::queue.servingDepth == 0 && !user::waitSources.empty() && !justServed && (wRemoveMsg & PM_NOYIELD) == 0) {
        user::ServeWaitSources(0, false);
        return user::Peek(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, remove) ? TRUE : FALSE;
    }
    return FALSE;
}

BOOL GetMessage(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    if (lpMsg == nullptr || !user::ValidFilter(hWnd)) {
        SetLastError(lpMsg == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    while (!PeekMessage(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, PM_REMOVE)) {
        if (!user::ValidFilter(hWnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
        user::WaitFor(hWnd, wMsgFilterMin, wMsgFilterMax);
    }
    return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WaitMessage()
{
    user::WaitFor(nullptr, 0, 0);
    return TRUE;
}

BOOL TranslateMessage(const MSG*)
{
    // No character messages are made: the server reads key messages and turns scan codes
    // into key codes itself, so nothing it uses is lost.
    return FALSE;
}

LRESULT DispatchMessage(const MSG* lpMsg)
{
    if (lpMsg == nullptr)
        return 0;
    if (lpMsg->message == WM_TIMER && lpMsg->lParam != 0) {
        // Only a procedure this timer really has is called: a posted WM_TIMER cannot make the
        // program jump to an address of the poster's choosing.
        const auto procedure = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
        if (user::TimerHasProcedure(lpMsg->hwnd, lpMsg->wParam, procedure)) {
            procedure(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
            return 0;
        }
    }
    if (lpMsg->hwnd == nullptr)
        return 0;
    if (LookupWindow(lpMsg->hwnd) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return user::CallWindow(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

LONG GetMessageTime()
{
    return user::queue.lastMessageTime;
}

BOOL SetMessageQueue(int cMessagesMax)
{
    return cMessagesMax > 0 ? TRUE : FALSE;
}

void WakeMessageWait()
{
    user::wakePending = 1;
    const int descriptor = user::queue.wakeDescriptor;
    if (descriptor >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(descriptor, &one, sizeof one);
    }
}

namespace {

bool AddSource(int descriptor, short events, WaitReadyFunction ready, WaitIdleFunction idle, void* data, bool fresh)
{
    if (descriptor < 0 || ready == nullptr)
        return false;
    for (const user::WaitSource& source : user::waitSources) {
        if (source.descriptor == descriptor)
            return false;
    }
    user::EnsureQueueReady();
    user::waitSources.push_back(user::WaitSource{descriptor, events, ready, idle, data, fresh});
    if (fresh)
        ++user::freshSources;
    return true;
}

}  // namespace

bool AddWaitSource(int descriptor, short events, WaitReadyFunction ready, WaitIdleFunction idle, void* data)
{
    return AddSource(descriptor, events, ready, idle, data, false);
}

bool AddFreshWaitSource(int descriptor, short events, WaitReadyFunction ready, void* data)
{
    return AddSource(descriptor, events, ready, nullptr, data, true);
}

bool RemoveWaitSource(int descriptor)
{
    const auto found = std::find_if(user::waitSources.begin(), user::waitSources.end(),
                                    [&](const user::WaitSource& source) { return source.descriptor == descriptor; });
    if (found == user::waitSources.end())
        return false;
    if (found->fresh)
        --user::freshSources;
    user::waitSources.erase(found);
    return true;
}

bool IsFreshWaitSource(int descriptor)
{
    if (user::freshSources == 0)
        return false;
    return std::any_of(user::waitSources.begin(), user::waitSources.end(), [&](const user::WaitSource& source) {
        return source.descriptor == descriptor && source.fresh;
    });
}

void LookAtFreshWaitSources()
{
    // Inside a ready function the look waits for the serving to end: the source that is
    // being served was looked at, and a source armed by it is looked at by the next look.
    if (user::freshSources == 0 || user::queue.servingDepth > 0)
        return;
    static std::vector<pollfd> descriptors;
    static std::vector<user::WaitSource> sources;
    descriptors.clear();
    sources.clear();
    for (user::WaitSource& source : user::waitSources) {
        if (!source.fresh)
            continue;
        source.fresh = false;
        descriptors.push_back(pollfd{source.descriptor, source.events, 0});
        sources.push_back(source);
    }
    user::freshSources = 0;
    if (poll(descriptors.data(), descriptors.size(), 0) > 0)
        user::RunReadySources(descriptors, 0, sources);
}

bool HasPostedMessages()
{
    LookAtFreshWaitSources();
    return !user::queue.posted.empty() || user::queue.quitPending || HasPendingInput();
}

bool IsMessagePosted(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    LookAtFreshWaitSources();
    return std::any_of(user::queue.posted.begin(), user::queue.posted.end(), [&](const MSG& message) {
        return message.hwnd == hWnd && message.message == Msg && message.wParam == wParam && message.lParam == lParam;
    });
}

}  // namespace win32
