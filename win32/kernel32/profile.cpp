/*
 * Reads and edits INI files as plain lists of text lines. Each call loads the file afresh, so no
 * profile is kept from one call to the next. The readers resolve the file name, load the lines,
 * find the section and copy out a value or a list of names. The writer takes the same path, then
 * replaces, inserts or erases the lines concerned and writes the whole list back. Lines are parsed
 * again at each search and never stored in parsed form, which is why comments and unknown lines
 * survive a rewrite.
 */
#include "win32/kernel32/profile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "win32/kernel32/errors.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/paths.h"

namespace win32 {

namespace {

// Profiles are small; a larger file is not one and reads as missing.
constexpr off_t MaximumProfileSize = 16 * 1024 * 1024;

struct Profile {
    // Text without line endings. Blank lines and comments belong here too, since SaveProfile
    // builds the file from this list alone.
    std::vector<std::string> lines;
    // Set once a loaded line ends in CR LF. SaveProfile then ends every line that way, so mixed
    // endings come out uniform; a new profile gets plain LF.
    bool crlf = false;
};

// The result is a view into the caller's characters. Names and values from SectionOf and EntryOf
// are such views, so they must not be used after their line changes or goes away.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool SameName(std::string_view a, std::string_view b)
{
    // The views need not end in a terminator, so equal sizes are required first: the count then
    // keeps the comparison inside both, and "key" does not match "keys".
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The section name of a "[name]" line.
bool SectionOf(const std::string& line, std::string_view& name)
{
    const std::string_view text = Trim(line);
    if (text.size() < 2 || text.front() != '[')
        return false;
    // The first bracket ends the name and the rest of the line is ignored: "[ Fonts ] x" gives
    // "Fonts".
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos)
        return false;
    name = Trim(text.substr(1, close - 1));
    return true;
}

// The key and value of a "key=value" line; comments and other lines have none.
bool EntryOf(const std::string& line, std::string_view& key, std::string_view& value)
{
    const std::string_view text = Trim(line);
    if (text.empty() || text.front() == ';' || text.front() == '[')
        return false;
    // Only the first equals sign splits the line: "path=a=b" has the key "path" and the value
    // "a=b".
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        return false;
    key = Trim(text.substr(0, equals));
    value = Trim(text.substr(equals + 1));
    return true;
}

bool ResolveProfilePath(LPCSTR fileName, std::string& path, bool& inWindowsDirectory)
{
    if (fileName == nullptr || fileName[0] == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // "win.ini" has no separator or colon and becomes "C:\WINDOWS\win.ini", while "C:win.ini" is
    // passed on as given. The writer uses the flag to decide whether it must create the directory.
    inWindowsDirectory = std::strpbrk(fileName, "\\/:") == nullptr;
    if (inWindowsDirectory) {
        std::string windowsPath = "C:\\WINDOWS\\";
        windowsPath += fileName;
        return kernel::MapPathTo(windowsPath.c_str(), path);
    }
    return kernel::MapPathTo(fileName, path);
}

// False when the file is missing or unreadable; a missing file is an empty profile.
bool LoadProfile(const std::string& path, Profile& profile)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    struct ::stat info;
    // The checks use the open descriptor, so they describe the very file being read. A directory,
    // which fopen can open for reading on Linux, is turned away here.
    if (::fstat(::fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > MaximumProfileSize) {
        std::fclose(file);
        return false;
    }
    std::string line;
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
                profile.crlf = true;
            }
            profile.lines.push_back(std::move(line));
            line.clear();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    // A last line without a newline is kept as well. Its trailing CR is dropped but does not count
    // as a sign of CR LF endings.
    if (!line.empty()) {
        if (line.back() == '\r')
            line.pop_back();
        profile.lines.push_back(std::move(line));
    }
    std::fclose(file);
    return true;
}

bool SaveProfile(const std::string& path, const Profile& profile)
{
    std::string text;
    // Every line gets an ending, so a last line that had none gains one at the first write.
    for (const std::string& line : profile.lines) {
        text += line;
        text += profile.crlf ? "\r\n" : "\n";
    }
    return kernel::ReplaceFileContents(path, text, 0644);
}

// The index of the first line of the section (its header), or -1.
long FindSection(const Profile& profile, std::string_view section)
{
    // The first matching header wins; a second section of the same name is not reached by lookups
    // or edits.
    for (std::size_t index = 0; index < profile.lines.size(); ++index) {
        std::string_view name;
        if (SectionOf(profile.lines[index], name) && SameName(name, section))
            return static_cast<long>(index);
    }
    return -1;
}

// One past the last line of the section that starts at the header.
std::size_t SectionEnd(const Profile& profile, std::size_t header)
{
    // With the lines "[a]", "x=1", "[b]", header 0 gives 2. The last section ends at lines.size(),
    // and a section without lines gives header + 1.
    std::size_t index = header + 1;
    std::string_view name;
    while (index < profile.lines.size() && !SectionOf(profile.lines[index], name))
        ++index;
    return index;
}

std::string_view Unquoted(std::string_view value)
{
    // Only a matching pair is removed, and only one. The size test keeps a lone quote character
    // from serving as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Takes the first entry of that name in the section. An entry such as "key=" still answers true
// with an empty value, so the caller's default is not used for it.
bool FindValue(const Profile& profile, LPCSTR section, LPCSTR key, std::string& value)
{
    const long header = FindSection(profile, section);
    if (header < 0)
        return false;
    const std::size_t end = SectionEnd(profile, static_cast<std::size_t>(header));
    for (std::size_t index = static_cast<std::size_t>(header) + 1; index < end; ++index) {
        std::string_view name, text;
        if (EntryOf(profile.lines[index], name, text) && SameName(name, key)) {
            value = Unquoted(text);
            return true;
        }
    }
    return false;
}

// The size must be at least 1, or size - 1 would wrap; GetPrivateProfileString turns 0 away
// beforehand. "screen" with a size of 4 is stored as "scr" and answers 3.
DWORD CopyCut(const std::string& text, LPSTR buffer, DWORD size)
{
    const DWORD count = static_cast<DWORD>(std::min<std::size_t>(text.size(), size - 1));
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return count;
}

// Packs the names back to back. With ample room, "a" and "bc" become a, 0, b, c, 0, 0 and the
// answer is 5: the final terminator is not counted.
DWORD CopyList(const std::vector<std::string>& names, LPSTR buffer, DWORD size)
{
    // A single byte cannot hold the two terminators of a list, so it gets an empty string.
    if (size < 2) {
        buffer[0] = '\0';
        return 0;
    }
    std::size_t used = 0;
    for (const std::string& name : names) {
        if (used + name.size() + 1 > size - 1) {
            // Cut short: what fits, then the two terminators of a list.
            const std::size_t room = size - 2 - used;
            std::memcpy(buffer + used, name.data(), room);
            buffer[size - 2] = '\0';
            buffer[size - 1] = '\0';
            return size - 2;
        }
        std::memcpy(buffer + used, name.data(), name.size());
        used += name.size();
        buffer[used++] = '\0';
    }
    buffer[used] = '\0';
    if (used == 0)
        buffer[1] = '\0';  // an empty list is still ended by two terminators
    return static_cast<DWORD>(used);
}

}  // namespace

DWORD GetPrivateProfileString(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                              DWORD nSize, LPCSTR lpFileName)
{
    if (lpReturnedString == nullptr || nSize == 0)
        return 0;
    std::string path;
    bool inWindowsDirectory = false;
    Profile profile;
    // A failed load does not end the call. The profile stays empty, so the code below hands out
    // the default or an empty list, with the error set as a side note.
    const bool loaded = ResolveProfilePath(lpFileName, path, inWindowsDirectory) && LoadProfile(path, profile);
    if (!loaded)
        SetLastError(ERROR_FILE_NOT_FOUND);

    // A null section name takes precedence: the section names are listed whatever the key is.
    // Repeated names are listed as often as they occur.
    if (lpAppName == nullptr || lpKeyName == nullptr) {
        std::vector<std::string> names;
        if (lpAppName == nullptr) {
            for (const std::string& line : profile.lines) {
                std::string_view name;
                if (SectionOf(line, name))
                    names.emplace_back(name);
            }
        } else if (const long header = FindSection(profile, lpAppName); header >= 0) {
            const std::size_t end = SectionEnd(profile, static_cast<std::size_t>(header));
            for (std::size_t index = static_cast<std::size_t>(header) + 1; index < end; ++index) {
                std::string_view name, value;
                if (EntryOf(profile.lines[index], name, value))
                    names.emplace_back(name);
            }
        }
        return CopyList(names, lpReturnedString, nSize);
    }

    std::string value;
    // A null default counts as an empty string. The default is copied as it is, without the quote
    // removal a stored value gets.
    if (!FindValue(profile, lpAppName, lpKeyName, value))
        value = lpDefault ? lpDefault : "";
    return CopyCut(value, lpReturnedString, nSize);
}

UINT GetPrivateProfileInt(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName)
{
    std::string path;
    bool inWindowsDirectory = false;
    Profile profile;
    std::string value;
    // The checks run left to right and stop at the first failure, so the file is not touched when
    // a name is null.
    if (lpAppName == nullptr || lpKeyName == nullptr || !ResolveProfilePath(lpFileName, path, inWindowsDirectory) ||
        !LoadProfile(path, profile) || !FindValue(profile, lpAppName, lpKeyName, value))
        return static_cast<UINT>(nDefault);

    const char* text = value.c_str();
    while (*text == ' ' || *text == '\t')
        ++text;
    bool negative = false;
    // For "-12abc" the sign is noted, the digits give 12 and the letter ends the scan. The answer
    // is 0u - 12, which is 4294967284 and reads as -12 in a signed 32-bit type.
    if (*text == '-' || *text == '+')
        negative = *text++ == '-';
    // Wraps as the 32-bit result does, without overflowing a signed type on the way.
    std::uint32_t result = 0;
    while (*text >= '0' && *text <= '9')
        result = result * 10 + static_cast<std::uint32_t>(*text++ - '0');
    return negative ? 0u - result : result;
}

// Works on a loaded copy and saves only at the end, so each earlier return leaves the file as it
// was. Deleting something that is not there succeeds without a write.
BOOL WritePrivateProfileString(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName)
{
    if (lpAppName == nullptr) {
        // All three null only flushes a cache, which this layer does not keep.
        if (lpKeyName == nullptr && lpString == nullptr)
            return TRUE;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path;
    bool inWindowsDirectory = false;
    if (!ResolveProfilePath(lpFileName, path, inWindowsDirectory))
        return FALSE;
    Profile profile;
    if (!LoadProfile(path, profile)) {
        struct ::stat info;
        // LoadProfile fails alike for a missing file and for one it will not read. If the path
        // exists, going on would replace its contents with the new entry alone, so the call stops.
        if (::stat(path.c_str(), &info) == 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (lpKeyName == nullptr || lpString == nullptr)
            return TRUE;  // nothing to delete
    }
    // The text would end the line early or start a section on its own.
    if (std::strpbrk(lpAppName, "\r\n]") || (lpKeyName && std::strpbrk(lpKeyName, "\r\n=")) ||
        (lpString && std::strpbrk(lpString, "\r\n"))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    const long header = FindSection(profile, lpAppName);
    if (lpKeyName == nullptr) {
        if (header < 0)
            return TRUE;
        const std::size_t end = SectionEnd(profile, static_cast<std::size_t>(header));
        // Everything up to the next header goes, including the section's comments and blank lines.
        profile.lines.erase(profile.lines.begin() + header, profile.lines.begin() + static_cast<long>(end));
    } else if (header < 0) {
        if (lpString == nullptr)
            return TRUE;
        // A new section is set off by one blank line, unless the file is empty or already ends in
        // one.
        if (!profile.lines.empty() && !Trim(profile.lines.back()).empty())
            profile.lines.emplace_back();
        profile.lines.push_back(std::string("[") + lpAppName + "]");
        profile.lines.push_back(std::string(lpKeyName) + "=" + lpString);
    } else {
        const std::size_t end = SectionEnd(profile, static_cast<std::size_t>(header));
        // The value end stands for "not found", as the search stays below it.
        std::size_t found = end;
        for (std::size_t index = static_cast<std::size_t>(header) + 1; index < end; ++index) {
            std::string_view name, value;
            if (EntryOf(profile.lines[index], name, value) && SameName(name, lpKeyName)) {
                found = index;
                break;
            }
        }
        if (lpString == nullptr) {
            if (found == end)
                return TRUE;
            profile.lines.erase(profile.lines.begin() + static_cast<long>(found));
        } else if (found != end) {
            std::string_view name, value;
            (void)EntryOf(profile.lines[found], name, value);
            // The name is a view into the line being replaced. The new string is complete before
            // the assignment, so the old text is still there when it is copied. The key keeps its
            // spelling in the file, but spaces around it are lost.
            profile.lines[found] = std::string(name) + "=" + lpString;
        } else {
            // After the section's last line that is not blank, so the blank line that
            // separates it from the next section stays where it is.
            std::size_t at = end;
            // For "[a]", "x=1", "", "[b]" the end is 3 and the new line goes in at 2. The lower
            // bound keeps it behind the header when the section holds only blank lines.
            while (at > static_cast<std::size_t>(header) + 1 && Trim(profile.lines[at - 1]).empty())
                --at;
            profile.lines.insert(profile.lines.begin() + static_cast<long>(at),
                                 std::string(lpKeyName) + "=" + lpString);
        }
    }

    // Only a bare file name has its directory created; for a name with a path, no directory is
    // made here.
    if (inWindowsDirectory) {
        std::string directory;
        if (!kernel::WindowsDirectoryPath(directory) || !kernel::MakeDirectories(directory)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return FALSE;
        }
    }
    return SaveProfile(path, profile) ? TRUE : FALSE;
}

}  // namespace win32
