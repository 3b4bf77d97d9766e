#pragma once

// Where the tests find the prepared font directories: XSERVER_PREPARED_FONTS when it is set
// (an environment of other font packages), else the build's own "fonts" directory.

#include <cstdlib>
#include <string>

inline std::string PreparedFontsRoot()
{
    const char* prepared = std::getenv("XSERVER_PREPARED_FONTS");
    if (prepared != nullptr && *prepared != '\0')
        return prepared;
    const char* build = std::getenv("XSERVER_BUILD_DIR");
    return std::string(build != nullptr && *build != '\0' ? build : ".") + "/fonts";
}

// A prepared directory, or a file in one ("misc", "75dpi/charB08.pcf.Z").
inline std::string PreparedFonts(const std::string& name)
{
    return PreparedFontsRoot() + "/" + name;
}
