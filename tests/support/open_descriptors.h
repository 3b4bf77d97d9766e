#pragma once

// The descriptors this test process holds open, for tests that a resource lets go of its file.

#include <filesystem>

inline int OpenDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}
