/*
 * Turns Windows path names into paths of this machine and runs a few file calls through that
 * mapping. MapPathTo does the work in stages: it refuses bad input, settles the root, splits the
 * rest into components, resolves ".." in the text alone, then walks down from the root correcting
 * case against the directories on disk. MapPath and the file functions at the end hand its result
 * to a caller's buffer or to the C library. The settings are read from the environment whenever a
 * root is needed, so nothing is cached here.
 */
#include "win32/kernel32/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "win32/kernel32/errors.h"

namespace win32 {

namespace {

constexpr std::size_t MaximumPathInput = 4096;
// An array rather than a pointer, since GetWindowsDirectory takes the length from sizeof.
constexpr char WindowsDirectoryText[] = "C:\\WINDOWS";

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool IsDriveLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char UpperLetter(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The root of a drive: its entry in XSERVER_DRIVES, else the data directory.
std::string DriveRoot(char letter)
{
    const char* table = std::getenv("XSERVER_DRIVES");
    if (table != nullptr) {
        const char* entry = table;
        while (*entry != '\0') {
            const char* end = std::strchr(entry, ';');
            const std::size_t length = end ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
            // Three characters are the least that name a root, as in "C=/"; a bare "C=" is passed
            // over. For 'd' in "C=/a;D=/b" the first entry differs and the second gives "/b".
            if (length >= 3 && UpperLetter(entry[0]) == UpperLetter(letter) && entry[1] == '=')
                return std::string(entry + 2, length - 2);
            if (end == nullptr)
                break;
            entry = end + 1;
        }
    }
    return kernel::DataDirectory();
}

// The entry of a directory that matches a name without regard to case; the smallest such
// name, so that the answer does not depend on the order of the directory.
bool FindEntryIgnoringCase(const std::string& directory, const std::string& name, std::string& found)
{
    DIR* dir = ::opendir(directory.empty() ? "/" : directory.c_str());
    if (dir == nullptr)
        return false;
    bool any = false;
    while (const dirent* entry = ::readdir(dir)) {
        // With "README" and "readme" on disk, "Readme" finds "README", which sorts first by byte
        // value.
        if (::strcasecmp(entry->d_name, name.c_str()) == 0 && (!any || found.compare(entry->d_name) > 0)) {
            found = entry->d_name;
            any = true;
        }
    }
    ::closedir(dir);
    return any;
}

bool Exists(const std::string& path)
{
    // lstat does not follow links, so a link whose target is missing still counts as an existing
    // name.
    struct ::stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

namespace kernel {

std::string DataDirectory()
{
    const char* data = std::getenv("XSERVER_DATA_DIR");
    if (data != nullptr && data[0] != '\0')
        return data;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/xserver";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/share/xserver";
    return "/tmp/xserver";
}

bool MapPathTo(const char* path, std::string& mapped)
{
    if (path == nullptr || path[0] == '\0') {
        SetLastError(path == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
        return false;
    }
    const std::size_t length = std::strlen(path);
    if (length > MaximumPathInput) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    // This has to come before the test for a single '/', which would let "//host/share" through.
    if (IsSeparator(path[0]) && IsSeparator(path[1])) {
        SetLastError(ERROR_BAD_NETPATH);
        return false;
    }
    if (path[0] == '/') {
        mapped = path;
        return true;
    }

    const char* rest = path;
    std::string root;
    if (IsDriveLetter(path[0]) && path[1] == ':') {
        root = DriveRoot(path[0]);
        // No separator is required after the colon, so "C:a" maps like "C:\a", from the drive's
        // root.
        rest = path + 2;
    } else if (path[0] == '\\') {
        root = DriveRoot('C');
    } else {
        // Relative to the current directory: only the separators change.
        mapped = path;
        for (char& c : mapped)
            if (c == '\\')
                c = '/';
        return true;
    }
    // "/data/" becomes "/data", so that joining components does not double the slash; a lone "/"
    // is kept.
    while (!root.empty() && root.size() > 1 && root.back() == '/')
        root.pop_back();

    std::vector<std::string> components;
    while (*rest != '\0') {
        while (IsSeparator(*rest))
            ++rest;
        const char* start = rest;
        while (*rest != '\0' && !IsSeparator(*rest))
            ++rest;
        const std::string component(start, rest);
        if (component.empty() || component == ".")
            continue;
        // In "C:\A\..\..\B" the first ".." removes A, the second finds the list empty and does
        // nothing, and B remains. Links on disk play no part in this.
        if (component == "..") {
            if (!components.empty())
                components.pop_back();
            continue;
        }
        components.push_back(component);
    }

    mapped = root;
    bool matching = true;
    for (const std::string& component : components) {
        std::string candidate = mapped + "/" + component;
        // The spelling as written wins, and only a miss reads the directory. With just "Docs" on
        // disk, "docs\new\x" gives "Docs/new/x": "new" is not found, so it and the rest are
        // appended as written, and paths still to be created can be mapped.
        if (matching && !Exists(candidate)) {
            std::string found;
            if (FindEntryIgnoringCase(mapped, component, found))
                candidate = mapped + "/" + found;
            else
                matching = false;  // nothing below a missing directory can exist either
        }
        mapped = std::move(candidate);
    }
    if (mapped.empty())
        mapped = "/";
    return true;
}

bool WindowsDirectoryPath(std::string& mapped)
{
    return MapPathTo(WindowsDirectoryText, mapped);
}

bool MakeDirectories(const std::string& path)
{
    std::string partial;
    std::size_t position = 0;
    // For "/a/b" the prefixes are "", which is skipped, then "/a" and "/a/b".
    while (position <= path.size()) {
        const std::size_t next = path.find('/', position);
        const std::size_t end = next == std::string::npos ? path.size() : next;
        partial = path.substr(0, end);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (next == std::string::npos)
            break;
        position = next + 1;
    }
    // EEXIST is also the answer when a plain file has the name, so the whole path is checked once
    // more. An empty path creates nothing and fails here.
    struct ::stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace kernel

DWORD MapPath(LPCSTR lpPath, LPSTR lpBuffer, DWORD nBufferLength)
{
    std::string mapped;
    if (!kernel::MapPathTo(lpPath, mapped))
        return 0;
    // Equality counts as short because of the terminator: 10 characters need a buffer of 11.
    if (lpBuffer == nullptr || mapped.size() >= nBufferLength) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return static_cast<DWORD>(mapped.size() + 1);
    }
    std::memcpy(lpBuffer, mapped.c_str(), mapped.size() + 1);
    return static_cast<DWORD>(mapped.size());
}

UINT GetWindowsDirectory(LPSTR lpBuffer, UINT uSize)
{
    // The text has 10 characters, so a buffer of 10 is left untouched and the answer is 11.
    constexpr UINT length = sizeof(WindowsDirectoryText) - 1;
    if (lpBuffer == nullptr || uSize <= length)
        return length + 1;
    std::memcpy(lpBuffer, WindowsDirectoryText, length + 1);
    return length;
}

std::FILE* fopen(const char* filename, const char* mode)
{
    std::string mapped;
    // Callers of the C functions look at errno, which is ENOENT for every mapping failure; the
    // last error keeps the exact reason.
    if (!kernel::MapPathTo(filename, mapped)) {
        errno = ENOENT;
        return nullptr;
    }
    return std::fopen(mapped.c_str(), mode);
}

int stat(const char* path, struct ::stat* buffer)
{
    std::string mapped;
    if (!kernel::MapPathTo(path, mapped)) {
        errno = ENOENT;
        return -1;
    }
    return ::stat(mapped.c_str(), buffer);
}

int _mkdir(const char* dirname)
{
    std::string mapped;
    if (!kernel::MapPathTo(dirname, mapped)) {
        errno = ENOENT;
        return -1;
    }
    return ::mkdir(mapped.c_str(), 0755);
}

}  // namespace win32
