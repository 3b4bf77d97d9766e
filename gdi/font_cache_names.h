#pragma once

// Where an exported font's file goes and what it is known by. A file in the font cache serves
// later runs only while its key, kept in the file, matches the source it was made from; its
// face name is made of the key, so that no two sources share a face.

#include <cstdint>
#include <string>

// "6x13-ISO8859-1.pcf" and "courB10.pcf.Z" become "6x13-ISO8859-1.fon" and "courB10.fon".
std::string ExportedFileName(const std::string& fileName);

// The cache's file for a source font file: cache + "/Display<N>/" + the source's last
// directory + "/" + the exported file name, with the two directories to be made. False when
// the source has no last directory a cache can mirror ("", "." or "..", or a drive), so that
// a temporary file is used.
struct CacheFilePlace {
    std::string displayDirectory;
    std::string fontDirectory;
    std::string target;
};
bool CacheFilePath(const std::string& cacheDirectory, int display, const std::string& sourcePath,
                   CacheFilePlace& place);

// The key of a text (the XLFD name, the source's canonical path, size and write time).
std::uint64_t ExportKey(const std::string& text);
// The prefix and the key in hexadecimal: 24 characters, within a LOGFONT's 31.
std::string ExportFaceName(std::uint64_t key);
// The header's notice, which carries the key too.
std::string ExportNotice(std::uint64_t key);
