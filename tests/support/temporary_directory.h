/*
 * Makes a uniquely named directory below $TMPDIR, or /tmp when that is unset or empty, and deletes
 * the whole tree in the destructor. Tests reach files in it by name, through paths or whole-file
 * reads and writes in binary mode.
 */
#pragma once

// A directory of one test's own, removed with everything in it when the test is done, so that
// tests running in parallel never share a path.

#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ovx_test_XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern is the real name after success. On
        // failure path_ stays empty, which tells the destructor to remove nothing.
        if (mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "no temporary directory could be made";
        else
            path_ = pattern;
    }
    ~TemporaryDirectory()
    {
        if (!path_.empty()) {
            // FTW_DEPTH hands over a directory after its contents, since remove fails on a full
            // one; FTW_PHYS removes symbolic links without following them.
            nftw(
                path_.c_str(), [](const char* name, const struct stat*, int, FTW*) { return std::remove(name); }, 16,
                FTW_DEPTH | FTW_PHYS);
        }
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

    std::string Read(const std::string& name) const
    {
        std::ifstream in(File(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(File(name), std::ios::binary) << text;
    }

private:
    std::string path_;
};
