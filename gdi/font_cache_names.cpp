/*
 * Turns a source font's path into its place in the export cache, and a text into a 64-bit key that
 * both the face name and the notice carry. Everything here is string work: no directory is made
 * and no file is opened. The same input gives the same names on later runs, which lets a cached
 * file be matched again.
 */
#include "gdi/font_cache_names.h"

#include <cctype>
#include <cstdio>

#include "gdi/windows_fonts.h"

namespace {

// The suffix must be given in lower case, since only the text is folded. A text equal to the
// suffix does not match, so stripping never leaves an empty stem.
bool EndsWithNoCase(const std::string& text, const char* suffix)
{
    const std::string tail(suffix);
    if (text.size() <= tail.size())
        return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i])) != tail[i])
            return false;
    }
    return true;
}

std::string Hex(std::uint64_t key)
{
    // Sixteen zero-padded digits and the terminator.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(key));
    return text;
}

}  // namespace

std::string ExportedFileName(const std::string& fileName)
{
    std::string stem = fileName;
    for (const char* compressed : {".z", ".gz"}) {
        if (EndsWithNoCase(stem, compressed)) {
            stem.resize(stem.size() - std::string(compressed).size());
            break;
        }
    }
    const std::size_t dot = stem.rfind('.');
    // A leading dot is kept: ".pcf" becomes ".pcf.fon".
    if (dot != std::string::npos && dot > 0)
        stem.resize(dot);
    return stem + ".fon";
}

bool CacheFilePath(const std::string& cacheDirectory, int display, const std::string& sourcePath,
                   CacheFilePlace& place)
{
    const std::size_t fileAt = sourcePath.find_last_of("/\\");
    if (fileAt == std::string::npos || fileAt + 1 >= sourcePath.size())
        return false;
    std::size_t end = fileAt;
    // Steps back over doubled separators: "/fonts/75dpi//a.pcf" still gives "75dpi".
    while (end > 0 && (sourcePath[end - 1] == '/' || sourcePath[end - 1] == '\\'))
        --end;
    const std::size_t directoryAt = sourcePath.find_last_of("/\\", end == 0 ? 0 : end - 1);
    const std::size_t begin = directoryAt == std::string::npos || end == 0 ? 0 : directoryAt + 1;
    const std::string directory = sourcePath.substr(begin, end - begin);
    // Rejected before place is written, so a false return leaves it unchanged.
    if (directory.empty() || directory == "." || directory == ".." || directory.find(':') != std::string::npos)
        return false;
    place.displayDirectory = cacheDirectory + "/Display" + std::to_string(display);
    place.fontDirectory = place.displayDirectory + "/" + directory;
    place.target = place.fontDirectory + "/" + ExportedFileName(sourcePath.substr(fileAt + 1));
    return true;
}

std::uint64_t ExportKey(const std::string& text)
{
    // 64-bit FNV-1a; changing it would orphan keys already stored in exported files.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string ExportFaceName(std::uint64_t key)
{
    return ExportedFontFacePrefix + Hex(key);
}

std::string ExportNotice(std::uint64_t key)
{
    return "Exported X bitmap font, key " + Hex(key);
}
