// A stand-in for a server program: fake_listener :N [mode] [exit code]
// listen      listens on 6000+N, accepts and closes connections, exits with the code on SIGTERM
// silent      never listens
// stubborn    listens and ignores SIGTERM
// crash       exits with the code at once
// It appends a record to $XSERVER_TRACE_FILE first, as a server's trace would start.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t terminated = 0;

void OnTerminate(int)
{
    terminated = 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] != ':')
        return 2;
    const int display = std::atoi(argv[1] + 1);
    const std::string mode = argc > 2 ? argv[2] : "listen";
    const int code = argc > 3 ? std::atoi(argv[3]) : 0;

    if (const char* trace = std::getenv("XSERVER_TRACE_FILE"); trace != nullptr && *trace != '\0') {
        if (FILE* file = std::fopen(trace, "a")) {
            std::fprintf(file, "%%trace 1 pid=%d\n", static_cast<int>(getpid()));
            std::fprintf(file, "T 10000009 0.000000 \"fake listener mode %s\"\n", mode.c_str());
            std::fclose(file);
        }
    }
    std::fprintf(stderr, "fake listener on display %d\n", display);
    if (mode == "crash")
        return code;

    struct sigaction action {};
    action.sa_handler = mode == "stubborn" ? SIG_IGN : OnTerminate;
    sigaction(SIGTERM, &action, nullptr);

    int listener = -1;
    if (mode != "silent") {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(6000 + display));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0) {
            std::perror("fake listener");
            return 3;
        }
    }
    while (!terminated) {
        if (listener < 0) {
            pause();
            continue;
        }
        const int connection = accept(listener, nullptr, nullptr);
        if (connection >= 0)
            close(connection);
    }
    return code;
}
