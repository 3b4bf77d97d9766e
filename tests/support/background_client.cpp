/*
 * Runs a command line through the shell with DISPLAY pointing at the test's server, then tracks
 * the child by its process id. The constructor spawns it, WaitForExit polls for its end and reaps
 * it, and the destructor stops it if it has not been reaped. Output goes to a file in the object's
 * temporary directory, which Output reads back at any time.
 */
#include "tests/support/background_client.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace ovx::test {

BackgroundClient::BackgroundClient(int display, const std::string& commandLine)
{
    const std::string displaySetting = "DISPLAY=127.0.0.1:" + std::to_string(display);
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // The inherited DISPLAY is left out so that the entry added below is the only one.
        if (std::strncmp(*entry, "DISPLAY=", 8) != 0)
            entries.emplace_back(*entry);
    }
    entries.push_back(displaySetting);
    std::vector<char*> envp;
    // The pointers refer into the strings of entries, which must not change from here until the
    // spawn.
    for (std::string& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // With exec the program replaces the shell, so pid names the program itself and signals reach
    // it directly.
    std::string command = "exec " + commandLine;
    char shell[] = "/bin/sh";
    char option[] = "-c";
    char* argv[] = {shell, option, command.data(), nullptr};

    const std::string output = directory.File("output");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptor 1 must be opened first; error output then shares its file and write position.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid, shell, &actions, nullptr, argv, envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

BackgroundClient::~BackgroundClient()
{
    if (pid > 0 && !ended) {
        kill(pid, SIGTERM);
        int status = 0;
        // The program gets two seconds to end on SIGTERM. After SIGKILL the blocking wait reaps
        // it, so no zombie remains.
        if (!WaitForExit(2000, &status)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
}

bool BackgroundClient::WaitForExit(int milliseconds, int* status)
{
    if (pid <= 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int raw = 0;
        const pid_t result = waitpid(pid, &raw, WNOHANG);
        if (result == pid) {
            // Once reaped, the id may be reused by the system, so this flag keeps the destructor
            // from signalling it. A death by signal is reported as in a shell: signal 9 gives 137.
            ended = true;
            *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return true;
        }
        // The deadline is tested after the poll, so even a bound of 0 checks the child once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string BackgroundClient::Output() const
{
    return directory.Read("output");
}

}  // namespace ovx::test
