#pragma once

// A fresh directory per test, removed with everything in it at the end, and helpers to put
// files into it; the platform settings that point at directories are pointed into it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

class ScratchDirectory {
public:
    ScratchDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovx-win32-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        root = pattern;
    }
    ~ScratchDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    std::string Path(const std::string& relative = "") const
    {
        return relative.empty() ? root.string() : (root / relative).string();
    }

    void Write(const std::string& relative, const std::string& text) const
    {
        const std::filesystem::path path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string Read(const std::string& relative) const
    {
        std::ifstream in(root / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path root;
};

// Every drive maps to the scratch directory, as it would to the data directory.
class DataDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XSERVER_DATA_DIR", scratch.Path().c_str(), 1);
        ::unsetenv("XSERVER_DRIVES");
    }
    ScratchDirectory scratch;
};
