// deskctl [-s socket] <command...>: sends one command to a running program's control channel
// (the socket named by -s, else by XSERVER_CONTROL), prints the answer's data lines, and
// exits 0 for "ok", 1 for an error or no answer.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The limit holds for each wait, not for the whole answer: it starts again whenever bytes arrive.
constexpr int AnswerTimeoutMilliseconds = 60000;

int Usage()
{
    std::fprintf(stderr, "usage: deskctl [-s socket] <command> [arguments...]\n");
    return 1;
}

// send may take only part of the text, so the loop goes on from the count already sent.
// MSG_NOSIGNAL makes a closed peer an error return; without it SIGPIPE would end the program
// before main could print its message.
bool SendAll(int descriptor, const std::string& text)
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

// The snapshot's (and the icon's) file is the caller's: the program that writes it runs in a directory of its
// own, so a relative path is made absolute against the caller's working directory.
std::string CallersPath(const char* path)
{
    if (path[0] == '/')
        return path;
    // getcwd fills the string's own buffer. If it fails, for instance because the directory's path
    // does not fit, the relative path is passed on unchanged.
    std::string directory(4096, '\0');
    if (getcwd(directory.data(), directory.size()) == nullptr)
        return path;
    // Cuts the string at the terminator; otherwise the zero padding would stand between the
    // directory and the "/".
    directory.resize(std::strlen(directory.c_str()));
    return directory + "/" + path;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* socketPath = std::getenv("XSERVER_CONTROL");
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "-s") == 0) {
        socketPath = argv[2];
        first = 3;
    }
    if (first >= argc)
        return Usage();
    if (socketPath == nullptr || *socketPath == '\0') {
        std::fprintf(stderr, "deskctl: no control socket (use -s or set XSERVER_CONTROL)\n");
        return 1;
    }
    std::string command;
    for (int index = first; index < argc; ++index) {
        if (index > first)
            command += ' ';
        // The path is the first word after "snapshot" but the second after "icon": in "icon 5
        // a.png" only "a.png" is made absolute.
        const bool snapshotPath = (index == first + 1 && std::strcmp(argv[first], "snapshot") == 0) ||
                                  (index == first + 2 && std::strcmp(argv[first], "icon") == 0);
        command += snapshotPath ? CallersPath(argv[index]) : std::string(argv[index]);
    }
    command += '\n';

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison is >= because strcpy also writes the terminating zero, which needs a byte of
    // sun_path.
    if (std::strlen(socketPath) >= sizeof address.sun_path) {
        std::fprintf(stderr, "deskctl: socket path too long\n");
        return 1;
    }
    std::strcpy(address.sun_path, socketPath);
    const int descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
    if (descriptor < 0 || connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "deskctl: cannot connect to %s: %s\n", socketPath, std::strerror(errno));
        return 1;
    }
    if (!SendAll(descriptor, command)) {
        std::fprintf(stderr, "deskctl: cannot send the command\n");
        return 1;
    }

    std::string pending;
    bool answered = false;
    // Each pass uses up one whole line of pending and reads more only when none is left, so lines
    // may arrive split or several at once. "ok\na\n.\n" in one piece prints "a" and returns 0.
    for (;;) {
        const std::size_t end = pending.find('\n');
        if (end != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // The first line is the status: anything but "ok" is taken as the error text and goes
            // to stderr.
            if (!answered) {
                if (line == "ok") {
                    answered = true;
                    continue;
                }
                std::fprintf(stderr, "%s\n", line.c_str());
                return 1;
            }
            if (line == ".")
                return 0;
            std::printf("%s\n", line.c_str());
            continue;
        }
        pollfd wait{descriptor, POLLIN, 0};
        if (poll(&wait, 1, AnswerTimeoutMilliseconds) <= 0) {
            std::fprintf(stderr, "deskctl: no answer\n");
            return 1;
        }
        char buffer[4096];
        const ssize_t got = recv(descriptor, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // A close before the "." line is a failure, even if data lines have already been printed.
        if (got <= 0) {
            std::fprintf(stderr, "deskctl: the connection closed before the answer ended\n");
            return 1;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
    }
}
