#pragma once

// The shared temporary directory, with files written below it in folders of their own, and a
// fixture that points the data directory (every drive) into it.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temporary_directory.h"

class ScratchDirectory : public TemporaryDirectory {
public:
    std::string Path(const std::string& relative = "") const
    {
        return relative.empty() ? TemporaryDirectory::Path() : File(relative);
    }

    // Makes the folders on the way first.
    void Write(const std::string& relative, const std::string& text) const
    {
        std::filesystem::create_directories(std::filesystem::path(File(relative)).parent_path());
        TemporaryDirectory::Write(relative, text);
    }
};

class DataDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XSERVER_DATA_DIR", scratch.Path().c_str(), 1);
        ::unsetenv("XSERVER_DRIVES");
    }
    ScratchDirectory scratch;
};
