/*
 * Runs a server program as a child process on a display of its own and reports how it ended.
 * Starting goes in a fixed order: reserve a display, build a temporary directory, write the
 * configuration, spawn, then poll the port until it accepts. The display comes first because its
 * number is substituted into the hosts, configuration, environment and arguments. Failures end up
 * in a text that, for a server that never accepted, includes the tail of its logs. The lock and
 * the directory last until the object is destroyed, so output can still be read after Stop.
 */
#include "tests/support/server_process.h"

#include <cstdio>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "tests/support/prepared_fonts.h"

extern char** environ;

namespace ovx::test {

namespace {

// An X display n listens on TCP port 6000 + n, so this range stands for ports 6010 to 6099.
constexpr int FirstDisplay = 10;
constexpr int LastDisplay = 99;

std::mutex providerMutex;
// A function-local static is built on first use, so a provider may be registered from another
// file's static initializer whatever the initialization order. Callers hold providerMutex while
// using the list.
std::vector<EnvironmentProvider>& Providers()
{
    static std::vector<EnvironmentProvider> providers;
    return providers;
}

// The path is the same for every launcher on the machine, which is what makes the lock work
// between processes. The file itself is left behind after use; only the flock on it marks a
// display as taken.
std::string LockPath(int display)
{
    return "/tmp/.ovx-display-" + std::to_string(display) + ".lock";
}

// True when nothing listens on the port: a bind to every address succeeds. SO_REUSEADDR as a
// server sets it, so connections of an earlier run still in TIME_WAIT do not count.
bool PortIsFree(int port)
{
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return false;
    const int on = 1;
    setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // The bind is only a probe and is undone by the close, so the port is not held. What keeps
    // other launchers away afterwards is the display lock.
    const bool free = bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(descriptor);
    return free;
}

// Makes a real connection and drops it at once, so the server sees one client that sends nothing
// before the test's own clients arrive.
bool Accepts(int port)
{
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(descriptor);
    return connected;
}

// A file that is missing or cannot be opened gives an empty string, so callers may ask for logs
// that were never created.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string LastLines(const std::string& text, int count)
{
    std::deque<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
        // Dropping the oldest line as soon as there are too many keeps at most `count` lines in
        // memory.
        if (static_cast<int>(lines.size()) > count)
            lines.pop_front();
    }
    std::string result;
    for (const std::string& line : lines)
        result += line + "\n";
    return result;
}

std::string Describe(const ExitStatus& status)
{
    if (status.exited)
        return "exit status " + std::to_string(status.code);
    if (status.signal != 0)
        return std::string("signal ") + strsignal(status.signal);
    return "unknown status";
}

ExitStatus StatusFrom(int waitStatus, bool killed)
{
    ExitStatus status;
    status.killed = killed;
    if (WIFEXITED(waitStatus)) {
        status.exited = true;
        status.code = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        status.signal = WTERMSIG(waitStatus);
    }
    return status;
}

// Callback for nftw: a nonzero result, here a failed remove, stops the walk.
int RemoveEntry(const char* path, const struct stat*, int, FTW*)
{
    return remove(path);
}

bool WriteWholeFile(const std::string& path, const std::string& text)
{
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    // A single write is made, and a short one counts as failure. The close result matters as well,
    // since some errors are reported only then.
    const bool written = write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(descriptor) == 0 && written;
}

// The install directory "c:\\ovx" of the run configuration: the prepared font directories
// (linked, not copied) and the host list.
bool MakeInstallDirectory(const std::string& install, const std::string& hostList)
{
    // mkdir creates one level at a time, so the parent of `install` must exist already and "fonts"
    // has to come second.
    if (mkdir(install.c_str(), 0700) != 0 || mkdir((install + "/fonts").c_str(), 0700) != 0)
        return false;
    for (const char* name : {"misc", "75dpi", "Type1"}) {
        if (symlink(PreparedFonts(name).c_str(), (install + "/fonts/" + name).c_str()) != 0)
            return false;
    }
    return WriteWholeFile(install + "/hosts.txt", hostList);
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, or the loop would not end. With display 12,
// ":{display}" becomes ":12".
std::string Substitute(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

void AddEnvironmentProvider(EnvironmentProvider provider)
{
    std::lock_guard lock(providerMutex);
    Providers().push_back(provider);
}

std::string BuildPath(const std::string& relative)
{
    const char* build = std::getenv("XSERVER_BUILD_DIR");
    // An unset or empty variable leaves the path relative to the working directory.
    return build != nullptr && *build != '\0' ? std::string(build) + "/" + relative : relative;
}

// Runs the command through the shell, so `command` may hold several words and is subject to shell
// quoting. Error output is merged in, and the exit status is not passed on: a caller sees a
// failure only in the returned lines.
std::vector<std::string> ControlLines(const ServerProcess& server, const std::string& command)
{
    const std::string line =
        BuildPath("tools/deskctl/deskctl") + " -s " + server.ControlSocket() + " " + command + " 2>&1";
    std::vector<std::string> lines;
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr)
        return lines;
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string text = buffer;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // These two lines are dropped as protocol markers around the output; empty lines are kept.
        if (text != "ok" && text != ".")
            lines.push_back(text);
    }
    pclose(pipe);
    return lines;
}

// Derives the build directory from the location of the running program: /x/build/bench/tool gives
// /x/build. A variable that is already set is kept, even when empty. It must run before a
// ServerProcess is constructed, because the constructor resolves the default program path, and
// before other threads read the environment.
void FindBuildDirectory()
{
    if (std::getenv("XSERVER_BUILD_DIR") != nullptr)
        return;
    char path[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return;
    const std::string self(path, static_cast<std::size_t>(length));
    const std::size_t bench = self.rfind("/bench/");
    if (bench != std::string::npos)
        setenv("XSERVER_BUILD_DIR", self.substr(0, bench).c_str(), 1);
}

ServerProcess::ServerProcess(ServerProcessOptions options) : options(std::move(options))
{
    // `this->` is needed because the parameter has the same name and has already been moved from.
    if (this->options.program.empty())
        this->options.program = BuildPath("xserver");
}

ServerProcess::~ServerProcess()
{
    // The order matters: the server must be gone before its display is offered to others and
    // before its files are removed, or it could still hold the port or write into the directory.
    Stop();
    if (lockDescriptor >= 0)
        close(lockDescriptor);
    // FTW_DEPTH visits the contents before their directory, which remove needs. FTW_PHYS does not
    // follow symbolic links, so the links to the prepared fonts are deleted and the fonts
    // themselves stay.
    if (!temporaryDirectory.empty())
        nftw(temporaryDirectory.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

namespace {

// A display whose lock this process now holds and whose port is free.
bool ReserveDisplay(int* display, int* lockDescriptor)
{
    // Start at a random number so that parallel launchers rarely try the same ones.
    std::random_device seed;
    const int count = LastDisplay - FirstDisplay + 1;
    const int start = static_cast<int>(seed() % count);
    for (int step = 0; step < count; ++step) {
        // Wraps around within the range: a start of 85 tries 95 to 99 and then goes on at 10, so
        // each of the 90 displays is tried once.
        const int candidate = FirstDisplay + (start + step) % count;
        // An flock stays in force while any copy of the descriptor is open. Close-on-exec keeps a
        // child program from inheriting one and holding the display after this process lets it go.
        const int descriptor = open(LockPath(candidate).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (descriptor < 0)
            continue;  // another user's lock file, for instance
        // The port is checked only with the lock held, so two launchers cannot both find the same
        // display free. LOCK_NB moves on to the next display instead of waiting.
        if (flock(descriptor, LOCK_EX | LOCK_NB) != 0 || !PortIsFree(6000 + candidate)) {
            close(descriptor);
            continue;
        }
        *display = candidate;
        *lockDescriptor = descriptor;
        return true;
    }
    return false;
}

}  // namespace

// The lock descriptor stays open until the destructor, so the display remains reserved even after
// the server has been stopped.
bool ServerProcess::ChooseDisplay()
{
    return ReserveDisplay(&display, &lockDescriptor);
}

DisplayReservation::DisplayReservation()
{
    // With no display to be had, -1 tells the owner so, as a constructor has no result to return.
    if (!ReserveDisplay(&display, &lockDescriptor))
        display = -1;
}

DisplayReservation::~DisplayReservation()
{
    // Closing the only descriptor releases the lock.
    if (lockDescriptor >= 0)
        close(lockDescriptor);
}

// Needs the display to be chosen already, since the hosts file and the host list have its number
// filled in.
bool ServerProcess::MakeTemporaryDirectory()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ovx-server-XXXXXX";
    // mkdtemp replaces the X characters in place, so it gets the string's own buffer.
    if (mkdtemp(pattern.data()) == nullptr)
        return false;
    // Recorded before anything is put inside, so the destructor also removes a directory that was
    // only partly filled.
    temporaryDirectory = pattern;
    dataDirectory = temporaryDirectory + "/data";
    traceFile = temporaryDirectory + "/trace.log";
    registryFile = temporaryDirectory + "/registry.reg";
    controlSocket = temporaryDirectory + "/control";
    hostsFile = temporaryDirectory + "/hosts";
    std::string hosts = "127.0.0.1\tlocalhost\n";
    for (const std::string& line : options.hostsFileLines)
        hosts += Substitute(line, "{display}", std::to_string(display)) + "\n";
    // Each step relies on the one before it, and the chain stops at the first failure: the install
    // directory is made inside the data directory.
    return mkdir(dataDirectory.c_str(), 0700) == 0 &&
           MakeInstallDirectory(dataDirectory + "/ovx",
                                Substitute(options.hostList, "{display}", std::to_string(display))) &&
           WriteWholeFile(hostsFile, hosts);
}

// Keeps the last match, in line with Spawn, where a later setting of the same name replaces an
// earlier one. A name that is not set gives an empty string.
std::string ServerProcess::EnvironmentValue(const std::string& name) const
{
    std::string value;
    for (const auto& [key, setting] : environment) {
        if (key == name)
            value = setting;
    }
    return value;
}

bool ServerProcess::Spawn()
{
    // Settings are layered: these defaults, then the providers, then the options of this test.
    // Later ones win.
    environment = {
        {"XSERVER_DATA_DIR", dataDirectory}, {"XSERVER_TRACE_FILE", traceFile}, {"XSERVER_REGISTRY", registryFile},
        {"XSERVER_RESOLVE", "files"},        {"XSERVER_HOSTS_FILE", hostsFile}, {"XSERVER_CONTROL", controlSocket},
    };
    {
        // The lock is held while the providers run, so a provider must not call
        // AddEnvironmentProvider, which would wait for the same mutex.
        std::lock_guard lock(providerMutex);
        for (EnvironmentProvider provider : Providers())
            provider(*this, environment);
    }
    for (const auto& [name, value] : options.environment)
        environment.emplace_back(name, Substitute(value, "{display}", std::to_string(display)));

    // Everything the child needs is built before the spawn: the launcher may run in a
    // threaded test program.
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool overridden = false;
        // Inherited variables that are set here are left out, since a duplicate name would make it
        // unclear which value the child reads.
        for (const auto& setting : environment)
            overridden = overridden || setting.first == name;
        if (!overridden)
            entries.push_back(text);
    }
    for (const auto& setting : environment) {
        // The "=" belongs to the prefix so that only the exact name matches: XSERVER_HOSTS would
        // not remove XSERVER_HOSTS_FILE. Erasing first leaves one entry per name, holding the last
        // value.
        const std::string prefix = setting.first + "=";
        std::erase_if(entries, [&prefix](const std::string& entry) { return entry.starts_with(prefix); });
        const std::string text = prefix + setting.second;
        entries.push_back(text);
    }
    // Looked up in the layered settings, because a provider or the options may have moved the
    // registry. An empty value means that no configuration is written.
    const std::string registry = EnvironmentValue("XSERVER_REGISTRY");
    if (!registry.empty()) {
        if (!WriteConfiguration(registry, "xserver"))
            return false;
        for (const std::string& name : options.configurationCopies)
            if (!WriteConfiguration(registry, name))
                return false;
    }

    std::vector<std::string> arguments{options.program};
    for (const std::string& argument : options.arguments)
        arguments.push_back(Substitute(argument, "{display}", std::to_string(display)));

    // These arrays point into the strings of `arguments` and `entries`, which must not be changed
    // or go out of scope before the spawn. Both lists have to end with a null pointer.
    std::vector<char*> argv, envp;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string outputPath = temporaryDirectory + "/stdout.log";
    const std::string errorPath = temporaryDirectory + "/stderr.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Keeps the test program's other descriptors out of the server, so that a socket or file
    // closed by the test is not held open there.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    // Blocked and ignored signals pass on to a spawned program. An empty mask and default actions
    // make sure that the SIGTERM from Stop is not blocked or ignored because of the test program's
    // own settings.
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    // The actions of SIGKILL and SIGSTOP cannot be changed, so they are taken out of the set.
    sigdelset(&signals, SIGKILL);
    sigdelset(&signals, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // posix_spawn takes the program as a path without searching PATH, and returns the error number
    // itself instead of setting errno.
    const int result = posix_spawn(&pid, options.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        // The value of pid is unspecified after a failed spawn; -1 makes Running and Stop treat
        // the server as not started.
        pid = -1;
        failure = "cannot start " + options.program + ": " + std::strerror(result);
        return false;
    }
    return true;
}

// Runs the configuration tool to completion before the server starts. Unlike the server, the tool
// gets this process's own environment. If it cannot be started or exits with anything but 0,
// `failure` says why.
bool ServerProcess::WriteConfiguration(const std::string& registry, const std::string& name)
{
    // The run configuration that users get, on the display chosen here.
    std::vector<std::string> arguments{BuildPath("tools/configwriter"), "--default", registry, name,
                                       "DisplayNumber=" + std::to_string(display)};
    for (const auto& [key, value] : options.configuration)
        arguments.push_back(key + "=" + Substitute(value, "{display}", std::to_string(display)));
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const std::string errorPath = temporaryDirectory + "/configwriter.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order added, so descriptor 2 joins the log just opened as 1, and the
    // tool's messages can be quoted on failure.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t writer = -1;
    const int result = posix_spawn(&writer, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        failure = "cannot start " + arguments[0] + ": " + std::strerror(result);
        return false;
    }
    int status = 0;
    while (waitpid(writer, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        failure = "the configuration could not be written: " + ReadFile(errorPath);
        return false;
    }
    return true;
}

// Returns whether the child has ended and its status has been collected. That can happen only once
// per child, so the status is kept and later calls answer from it. A pid of 0 or less must not
// reach waitpid, where it would stand for other children of the test program.
bool ServerProcess::Reap(bool block)
{
    if (pid <= 0 || reaped)
        return reaped;
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == pid) {
        reaped = true;
        waitStatus = status;
    }
    return reaped;
}

bool ServerProcess::WaitUntilAccepting()
{
    const auto deadline = std::chrono::steady_clock::now() + options.startTimeout;
    for (;;) {
        if (Accepts(Port()))
            return true;
        // Noticing an early exit here ends the wait at once and reports the real cause instead of
        // a time-out.
        if (Reap(false)) {
            Fail("the program ended before accepting on 127.0.0.1:" + std::to_string(Port()) + " (" +
                 Describe(StatusFrom(waitStatus, false)) + ")");
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            Fail("the program did not accept on 127.0.0.1:" + std::to_string(Port()) + " within " +
                 std::to_string(options.startTimeout.count()) + " ms");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ServerProcess::Fail(const std::string& reason)
{
    // Stopping first means the logs read below are final, and that a server that never accepted is
    // not left running.
    Stop();
    failure = reason + "\n--- last trace records (" + traceFile + ") ---\n" + TraceTail() +
              "--- last standard error lines ---\n" + LastLines(StandardError(), 20);
}

bool ServerProcess::Start()
{
    // pid keeps its value after Stop, so an object that has spawned a server once cannot be
    // started again; a new one is needed.
    if (pid > 0) {
        failure = "already started";
        return false;
    }
    if (!ChooseDisplay()) {
        failure = "no free display number between 10 and 99";
        return false;
    }
    if (!MakeTemporaryDirectory()) {
        failure = std::string("cannot make a temporary directory: ") + std::strerror(errno);
        return false;
    }
    // Runs when the display and the directory are settled but before the environment is built, so
    // the hook can prepare things that depend on the display number.
    if (options.beforeSpawn)
        options.beforeSpawn(display);
    return Spawn() && WaitUntilAccepting();
}

// Not const, because asking also collects the status of a server that has just ended.
bool ServerProcess::Running()
{
    return pid > 0 && !Reap(false);
}

// May be called repeatedly: once the child is reaped no signal is sent and the same status is
// returned. A server that was never started gives a default status.
ExitStatus ServerProcess::Stop()
{
    if (pid <= 0)
        return {};
    if (!Reap(false)) {
        // The child has not been reaped, so its pid cannot have been reused and the signal reaches
        // no other process.
        kill(pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + options.stopTimeout;
        while (!Reap(false) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!reaped) {
            kill(pid, SIGKILL);
            sentKill = true;
            // Waiting without a bound is acceptable here, as SIGKILL can be neither caught nor
            // ignored.
            Reap(true);
        }
    }
    return StatusFrom(waitStatus, sentKill);
}

// Read from the file at each call, so it works both while the server runs and after it has
// stopped.
std::string ServerProcess::StandardOutput() const
{
    return temporaryDirectory.empty() ? std::string() : ReadFile(temporaryDirectory + "/stdout.log");
}

std::string ServerProcess::StandardError() const
{
    return temporaryDirectory.empty() ? std::string() : ReadFile(temporaryDirectory + "/stderr.log");
}

std::string ServerProcess::TraceTail(int count) const
{
    // The path is empty until the temporary directory exists; a trace file that was never written
    // also gives an empty string.
    return traceFile.empty() ? std::string() : LastLines(ReadFile(traceFile), count);
}

}  // namespace ovx::test
