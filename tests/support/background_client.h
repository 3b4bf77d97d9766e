#pragma once

// A client program started beside a test on a server's display, its output (standard output
// and standard error) kept in a file of its own.

#include <sys/types.h>

#include <string>

#include "tests/support/temporary_directory.h"

namespace ovx::test {

class BackgroundClient {
public:
    BackgroundClient(int display, const std::string& commandLine);
    ~BackgroundClient();  // ends it when it still runs
    BackgroundClient(const BackgroundClient&) = delete;
    BackgroundClient& operator=(const BackgroundClient&) = delete;

    bool Started() const { return pid > 0; }
    // Waits up to the bound for the program to end; true and its exit status when it did.
    bool WaitForExit(int milliseconds, int* status);
    std::string Output() const;

private:
    pid_t pid = -1;
    bool ended = false;
    TemporaryDirectory directory;
};


}  // namespace ovx::test
