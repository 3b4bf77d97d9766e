#pragma once

// Shared set-up of the font tests: the prepared font directories of the build, a server
// client table, and the font system of one generation.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "server/atom.h"
#include "tests/server/core/server_state.h"
#include "windowing/font_directory.h"
#include "windowing/font_path.h"

inline std::string PreparedFonts(const std::string& name)
{
    const char* build = std::getenv("XSERVER_BUILD_DIR");
    return std::string(build != nullptr ? build : ".") + "/fonts/" + name;
}

class FontSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitAtomTable();
        state_ = std::make_unique<ServerState>();
        MissingAliasFilesText[0] = '\0';
        InitFontSystem();
    }
    void TearDown() override
    {
        DeleteAllResources();
        state_.reset();
        ShutdownFontSystem();
        FreeAtomTable();
        DefaultFont = nullptr;
        AutoAliasing = 0;
    }
    std::unique_ptr<ServerState> state_;
};
