// Path building and variable expansion on any texts and environments. Input: NUL-separated
// directory, name, extension, installation directory, then values of the variables FZ0 to FZ3,
// which the texts may name (also inside one another).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/os/memory.h"
#include "shell/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> parts(8);
    std::size_t part = 0;
    for (std::size_t index = 0; index < size && part < parts.size(); ++index) {
        if (data[index] == 0)
            ++part;
        else
            parts[part].push_back(static_cast<char>(data[index]));
    }
    for (int variable = 0; variable < 4; ++variable) {
        const std::string name = "FZ" + std::to_string(variable);
        if (parts[4 + variable].empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), parts[4 + variable].c_str(), 1);
    }
    xfree(ServerConfig.DefaultDirectory);
    ServerConfig.DefaultDirectory = DuplicateString(parts[3].c_str());
    const char* directory = parts[0].empty() ? nullptr : parts[0].c_str();
    const char* extension = parts[2].empty() ? nullptr : parts[2].c_str();
    char* path = BuildFilePath(directory, parts[1].c_str(), extension);
    // Each of the three texts expands to at most 4095 characters; the joins add two.
    if (path != nullptr && std::strlen(path) > 3 * 4095 + 2)
        std::abort();
    xfree(path);
    char* expanded = ExpandPathVariables(parts[1].c_str());
    if (expanded != nullptr && std::strlen(expanded) > 4095)
        std::abort();
    xfree(expanded);
    return 0;
}
