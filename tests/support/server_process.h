#pragma once

// Starts a server program for a wire test: on a display number of its own (10-99), with a
// temporary directory holding its data directory, trace file, registry file, control socket and
// output, and an environment that points the program at them (host look-ups kept to a hosts
// file of its own, which names 127.0.0.1 "localhost" and what the test adds). The registry holds the run configuration users get from ./run.sh ("configwriter
// --default"), and the data directory its install directory "c:\ovx": the build's prepared
// font directories and an empty host list. Parallel tests in any number of processes never share a display: each number is held
// through a lock file for as long as the launcher lives.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ovx::test {

struct ServerProcessOptions {
    // The program to start; empty: "$XSERVER_BUILD_DIR/xserver".
    std::string program;
    // Its arguments; "{display}" inside one is replaced by the display number, as it is in the
    // values of the environment and the configuration and in the hosts file's lines.
    std::vector<std::string> arguments;
    // Called with the chosen display number just before the program starts: peers that the
    // program talks to at once (a display manager) are set up there.
    std::function<void(int display)> beforeSpawn;
    // Set in the program's environment after the launcher's own variables, so a test can
    // override any of them (an empty value sets the variable empty).
    std::vector<std::pair<std::string, std::string>> environment;
    // Keys of the default configuration ("xserver") that the launcher writes into the registry
    // file before the start, after the run configuration and DisplayNumber N, so a test can set
    // any of them (EnableServerReset, LoggingMode...).
    std::vector<std::pair<std::string, std::string>> configuration;
    // Named configurations written with the same keys as "xserver", for "-Hestara <name>".
    std::vector<std::string> configurationCopies;
    // Lines added to the server's own hosts file (XSERVER_HOSTS_FILE), such as "127.0.0.2 alpha".
    std::vector<std::string> hostsFileLines;
    // The text of the access control file "c:\\ovx\\hosts.txt" ("{display}" replaced); empty:
    // only this host gets in.
    std::string hostList;
    // How long Start waits for 127.0.0.1:6000+N to accept.
    std::chrono::milliseconds startTimeout{20000};
    // How long Stop waits after SIGTERM before SIGKILL.
    std::chrono::milliseconds stopTimeout{5000};
};

struct ExitStatus {
    bool exited = false;  // ended by exit(), with code
    int code = -1;
    int signal = 0;  // ended by this signal
    bool killed = false;  // the launcher had to send SIGKILL
};

class ServerProcess;

// Extra variables for every server the launcher starts (the control socket, the registry
// file...): called once the display and the temporary directory are chosen, before the
// test's own variables.
using EnvironmentProvider = void (*)(const ServerProcess& server,
                                     std::vector<std::pair<std::string, std::string>>& environment);
void AddEnvironmentProvider(EnvironmentProvider provider);

class ServerProcess {
public:
    explicit ServerProcess(ServerProcessOptions options = {});
    ~ServerProcess();  // stops the program, frees the display, removes the temporary directory
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Chooses a display, starts the program and waits until it accepts. False with Failure()
    // set when no display is free, the program cannot start, ends early or does not accept
    // within the bound; the program is stopped then.
    [[nodiscard]] bool Start();
    // Why Start failed, with the trace file's last records and the program's last output.
    const std::string& Failure() const { return failure; }

    // SIGTERM, then SIGKILL after the bound; the exit status (also when it had ended already).
    ExitStatus Stop();
    // True while the program runs (it is reaped here when it has ended).
    bool Running();

    int Display() const { return display; }
    int Port() const { return 6000 + display; }
    std::string DisplayName() const { return ":" + std::to_string(display); }
    pid_t Pid() const { return pid; }
    const std::string& TemporaryDirectory() const { return temporaryDirectory; }
    const std::string& DataDirectory() const { return dataDirectory; }
    const std::string& TraceFile() const { return traceFile; }
    // The server's own registry file (XSERVER_REGISTRY), holding the configuration written
    // before the start.
    const std::string& RegistryFile() const { return registryFile; }
    // The program's control channel (XSERVER_CONTROL).
    const std::string& ControlSocket() const { return controlSocket; }
    // The server's own hosts file (XSERVER_HOSTS_FILE).
    const std::string& HostsFile() const { return hostsFile; }
    std::string StandardOutput() const;
    std::string StandardError() const;
    // The last `count` lines of the trace file.
    std::string TraceTail(int count = 20) const;
    // The value the program got for an environment variable (empty when not set by the
    // launcher or the test).
    std::string EnvironmentValue(const std::string& name) const;

private:
    [[nodiscard]] bool ChooseDisplay();
    [[nodiscard]] bool MakeTemporaryDirectory();
    [[nodiscard]] bool Spawn();
    [[nodiscard]] bool WriteConfiguration(const std::string& registry, const std::string& name);
    [[nodiscard]] bool WaitUntilAccepting();
    void Fail(const std::string& reason);
    bool Reap(bool block);

    ServerProcessOptions options;
    std::string failure;
    int display = -1;
    int lockDescriptor = -1;
    pid_t pid = -1;
    bool reaped = false;
    int waitStatus = 0;
    bool sentKill = false;
    std::string temporaryDirectory;
    std::string dataDirectory;
    std::string traceFile;
    std::string registryFile;
    std::string controlSocket;
    std::string hostsFile;
    std::vector<std::pair<std::string, std::string>> environment;
};

// Holds a free display number (10-99, its port free) for as long as it lives, for a server
// run inside the test process; the same lock files keep launchers off it. -1 when none is
// free.
class DisplayReservation {
public:
    DisplayReservation();
    ~DisplayReservation();
    DisplayReservation(const DisplayReservation&) = delete;
    DisplayReservation& operator=(const DisplayReservation&) = delete;
    int Display() const { return display; }

private:
    int display = -1;
    int lockDescriptor = -1;
};

// Where a program of the build lives: "$XSERVER_BUILD_DIR/<relative>".
std::string BuildPath(const std::string& relative);
// For a program of the build started by hand (a benchmark below "bench/"): points
// XSERVER_BUILD_DIR at that build when the environment names none.
void FindBuildDirectory();

// The answer lines of one command on the server's control channel, through the deskctl tool
// ("ok" and "." taken off).
std::vector<std::string> ControlLines(const ServerProcess& server, const std::string& command);

}  // namespace ovx::test
