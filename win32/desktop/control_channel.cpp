#include "win32/desktop/control_internal.h"
#include "win32/desktop/desktop.h"
#include "win32/libraries/trace/trace_library.h"
#include "win32/user32/messages.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace win32::desktop {

namespace {

constexpr std::size_t MaximumLineLength = 4096;
constexpr std::size_t MaximumConnections = 16;
constexpr std::size_t MaximumHeldInput = 16 * (MaximumLineLength + 1);

// The channel's errors go to the trace library under the category the program records its
// own errors in, so that one trace holds both. A text that does not fit is dropped rather than
// cut, since a cut line reads as a whole one.
constexpr DWORD TraceErrorCategory = 0x1000000A;

void TraceError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TraceError(const char* format, ...)
{
    if (!TrInFilter(TraceErrorCategory))
        return;
    char text[8192];
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length < 2 || static_cast<std::size_t>(length) >= sizeof text)
        return;
    const TraceRecordDescriptor descriptor{0, static_cast<std::uint32_t>(length), {}};
    TrRecord(TraceErrorCategory, &descriptor, text);
}

struct Connection {
    int descriptor;
    std::string input;
    bool discarding = false;  // the rest of an overlong line
    std::string answerWhenIdle;  // an idle answer still to send
    bool waitingForIdle = false;
};

struct Channel {
    int listener = -1;
    std::string path;
    std::vector<Connection> connections;
};

Channel channel;

// A peer that stops reading holds the server at most for the send time-out; the caller
// then drops it.
[[nodiscard]] bool Send(int descriptor, const std::string& text)
{
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t written = send(descriptor, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        sent += static_cast<std::size_t>(written);
    }
    return true;
}

// Refusals: the connection is closed after the answer in any case.
void SendAndClose(int descriptor, const std::string& text)
{
    [[maybe_unused]] const bool sent = Send(descriptor, text);
    close(descriptor);
}

void CloseConnection(int descriptor)
{
    RemoveWaitSource(descriptor);
    close(descriptor);
    std::erase_if(channel.connections,
                  [&](const Connection& connection) { return connection.descriptor == descriptor; });
}

Connection* FindConnection(int descriptor)
{
    for (Connection& connection : channel.connections) {
        if (connection.descriptor == descriptor)
            return &connection;
    }
    return nullptr;
}

// Runs the complete lines of a connection, stopping at a command that waits for idleness.
void RunLines(int descriptor)
{
    for (;;) {
        Connection* connection = FindConnection(descriptor);
        if (connection == nullptr || connection->waitingForIdle)
            return;
        const std::size_t end = connection->input.find('\n');
        if (end == std::string::npos)
            return;
        std::string line = connection->input.substr(0, end);
        connection->input.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > MaximumLineLength) {
            if (!Send(descriptor, "error line too long\n")) {
                CloseConnection(descriptor);
                return;
            }
            continue;
        }
        // The command may run window procedures, which may open or close connections.
        CommandOutcome outcome = ExecuteControlCommand(line);
        connection = FindConnection(descriptor);
        if (connection == nullptr)
            return;
        if (outcome.waitForIdle) {
            connection->waitingForIdle = true;
            connection->answerWhenIdle = std::move(outcome.answer);
            return;
        }
        if (!Send(descriptor, outcome.answer)) {
            CloseConnection(descriptor);
            return;
        }
    }
}

void OnConnectionReady(int descriptor, short, void*)
{
    char buffer[4096];
    const ssize_t got = recv(descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        CloseConnection(descriptor);
        return;
    }
    if (got < 0)
        return;
    Connection* connection = FindConnection(descriptor);
    if (connection == nullptr)
        return;
    for (ssize_t index = 0; index < got; ++index) {
        const char c = buffer[index];
        if (connection->discarding) {
            if (c == '\n')
                connection->discarding = false;
            continue;
        }
        connection->input.push_back(c);
        // Held input never grows past one line's worth: an overlong line is answered and
        // skipped as soon as it is known to be too long.
        const std::size_t newline = connection->input.find('\n');
        const std::size_t pending = newline == std::string::npos ? connection->input.size() : newline;
        if (newline == std::string::npos && pending > MaximumLineLength + 1) {
            connection->input.clear();
            connection->discarding = true;
            if (!Send(descriptor, "error line too long\n")) {
                CloseConnection(descriptor);
                return;
            }
        }
        // Lines that arrive while an idle answer is pending wait, up to a bound.
        if (connection->input.size() > MaximumHeldInput) {
            CloseConnection(descriptor);
            return;
        }
        if (c == '\n' && !connection->waitingForIdle) {
            RunLines(descriptor);
            if ((connection = FindConnection(descriptor)) == nullptr)
                return;
        }
    }
}

void OnIdle(void*)
{
    std::vector<int> ready;
    for (Connection& connection : channel.connections) {
        if (connection.waitingForIdle)
            ready.push_back(connection.descriptor);
    }
    // Asked only for a connection that waits: the look at the queue may have to poll.
    if (ready.empty() || HasPostedMessages())
        return;
    for (int descriptor : ready) {
        Connection* connection = FindConnection(descriptor);
        if (connection == nullptr)
            continue;
        connection->waitingForIdle = false;
        const std::string answer = std::move(connection->answerWhenIdle);
        if (!Send(descriptor, answer)) {
            CloseConnection(descriptor);
            continue;
        }
        RunLines(descriptor);
    }
}

bool SamePeerUser(int descriptor)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    return getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
}

void OnListenerReady(int descriptor, short, void*)
{
    const int connection = accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0)
        return;
    if (!SamePeerUser(connection)) {
        TraceError("control channel: refused a peer of another user\n");
        SendAndClose(connection, "error permission denied\n");
        return;
    }
    if (channel.connections.size() >= MaximumConnections) {
        SendAndClose(connection, "error too many connections\n");
        return;
    }
    const timeval sendLimit{2, 0};
    setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    if (!AddWaitSource(connection, POLLIN, OnConnectionReady, nullptr, nullptr)) {
        close(connection);
        return;
    }
    channel.connections.push_back(Connection{connection, {}, false, {}, false});
}

// True when a process accepts on the socket at `path`.
bool SomeoneListens(const sockaddr_un& address)
{
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return true;  // cannot tell: leave it alone
    const bool connected = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int why = errno;
    close(probe);
    return connected || why != ECONNREFUSED;
}

}  // namespace

bool OpenControlChannel(const std::string& path)
{
    if (channel.listener >= 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        TraceError("control channel: the path \"%s\" is empty or too long\n", path.c_str());
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    struct stat existing {};
    if (lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            TraceError("control channel: \"%s\" exists and is no socket; left alone\n", path.c_str());
            return false;
        }
        if (SomeoneListens(address)) {
            TraceError("control channel: another process serves \"%s\"; left alone\n", path.c_str());
            return false;
        }
        unlink(path.c_str());  // a dead socket of an earlier run
    }

    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return false;
    // Created 0600 from the start, so no other user can connect before the chmod.
    const mode_t previousMask = umask(0177);
    const bool bound = bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    umask(previousMask);
    if (!bound || chmod(path.c_str(), 0600) != 0 || listen(listener, 8) != 0 ||
        !AddWaitSource(listener, POLLIN, OnListenerReady, OnIdle, nullptr)) {
        TraceError("control channel: cannot serve \"%s\": %s\n", path.c_str(), std::strerror(errno));
        if (bound)
            unlink(path.c_str());
        close(listener);
        return false;
    }
    channel.listener = listener;
    channel.path = path;
    return true;
}

void CloseControlChannel()
{
    while (!channel.connections.empty())
        CloseConnection(channel.connections.front().descriptor);
    if (channel.listener >= 0) {
        RemoveWaitSource(channel.listener);
        close(channel.listener);
        unlink(channel.path.c_str());
    }
    channel.listener = -1;
    channel.path.clear();
}

bool ControlChannelOpen()
{
    return channel.listener >= 0;
}

bool StartDesktop()
{
    const char* path = std::getenv("XSERVER_CONTROL");
    if (path == nullptr || *path == '\0')
        return true;
    return OpenControlChannel(path);
}

void StopDesktop()
{
    CloseControlChannel();
}

}  // namespace win32::desktop
