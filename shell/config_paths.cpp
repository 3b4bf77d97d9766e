// Path variables and file paths of the configuration.

#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include <strings.h>

#include "server/os/log.h"
#include "server/os/memory.h"
#include "shell/config.h"
#include "win32/kernel32/system_info.h"

namespace {

// The limits of the expansion's text and of one variable name.
constexpr std::size_t MaximumExpansionLength = 4095;
constexpr std::size_t MaximumNameLength = 1023;
// Variables expanded inside variables, at most this deep.
constexpr int MaximumNesting = 8;

// The state shared by all levels of one expansion. Nested values are appended to the same result,
// so the length limit covers the whole text and not each variable separately.
struct Expansion {
    std::string result;
    std::vector<std::string> open;  // the variables being expanded, outermost first
    // Points at a literal. It is set before Expand first returns false, so ExpandPathVariables can
    // print it without a null check.
    const char* refusal = nullptr;
};

// The sizes are compared first because a view need not end in a null; the comparison is then
// bounded by that common size.
bool SameNameIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The limit is tested before appending, so a refused piece leaves the result as it was. A total of
// exactly 4095 is still accepted.
bool Append(Expansion& expansion, std::string_view text)
{
    if (expansion.result.size() + text.size() > MaximumExpansionLength) {
        expansion.refusal = "the expansion is too long";
        return false;
    }
    expansion.result.append(text);
    return true;
}

// False stands for an unset variable and for an empty one alike, since the length is 0 in both
// cases; Expand inserts nothing for either.
bool EnvironmentValue(const std::string& name, std::string& value)
{
    char small[256];
    win32::DWORD length = win32::GetEnvironmentVariable(name.c_str(), small, sizeof small);
    if (length == 0)
        return false;
    // A length below the buffer size is the value's length without its terminator; otherwise it is
    // the size required, terminator included. A value of 255 characters fits here, while one of
    // 256 returns 257 and takes the longer route.
    if (length < sizeof small) {
        value.assign(small, length);
        return true;
    }
    // A value longer than any expansion is refused anyway; asking for it is enough.
    if (length > MaximumExpansionLength + 1) {
        value.assign(MaximumExpansionLength + 1, ' ');
        return true;
    }
    std::string buffer(length, '\0');
    length = win32::GetEnvironmentVariable(name.c_str(), buffer.data(), static_cast<win32::DWORD>(buffer.size()));
    // The value can change between the two calls. If it has grown past the buffer, the buffer does
    // not hold it, and it is treated as unset.
    if (length == 0 || length >= buffer.size())
        return false;
    value.assign(buffer.data(), length);
    return true;
}

// Each round appends the plain text before a percent sign, then resolves the name up to the next
// one. For "a%TMP%b" it appends "a", expands the value of TMP one level deeper, then appends "b".
bool Expand(Expansion& expansion, std::string_view text, int depth)
{
    while (!text.empty()) {
        const std::size_t percent = text.find('%');
        if (!Append(expansion, text.substr(0, percent)))
            return false;
        if (percent == std::string_view::npos)
            return true;
        text.remove_prefix(percent + 1);
        const std::size_t close = text.find('%');
        const std::string_view name = text.substr(0, close);
        // Without a closing percent sign the rest of the text is the name: "100%x" gives "100"
        // followed by the value of x.
        text = close == std::string_view::npos ? std::string_view{} : text.substr(close + 1);
        if (name.size() > MaximumNameLength) {
            expansion.refusal = "a variable name is too long";
            return false;
        }
        if (SameNameIgnoringCase(name, "XINSTALLDIR")) {
            const char* directory = ServerConfig.DefaultDirectory;
            // The directory is inserted as it stands, without expansion, so a %XINSTALLDIR% inside
            // it cannot recurse.
            if (!Append(expansion, directory != nullptr ? directory : ""))
                return false;
            continue;
        }
        std::string value;
        const std::string variable(name);
        // "%%" has an empty name and yields nothing, not a percent sign.
        if (variable.empty() || !EnvironmentValue(variable, value))
            continue;
        // Only variables still open count, so "%A%%A%" is accepted: the first A is closed before
        // the second is met.
        for (const std::string& open : expansion.open) {
            if (SameNameIgnoringCase(open, variable)) {
                expansion.refusal = "a variable refers to itself";
                return false;
            }
        }
        // Depth starts at 0 for the caller's text, so a chain of eight variables expands and a
        // ninth is refused.
        if (depth >= MaximumNesting) {
            expansion.refusal = "variables are nested too deeply";
            return false;
        }
        expansion.open.push_back(variable);
        if (!Expand(expansion, value, depth + 1))
            return false;
        expansion.open.pop_back();
    }
    return true;
}

// The colon counts as a separator, so "c:" and "x.log" join as "c:x.log" with no backslash between
// them.
bool EndsWithSeparator(std::string_view text)
{
    return !text.empty() && (text.back() == '/' || text.back() == '\\' || text.back() == ':');
}

bool IsAbsolute(std::string_view name)
{
    return (!name.empty() && (name[0] == '/' || name[0] == '\\' || name[0] == ':')) ||
           (name.size() > 1 && name[1] == ':');
}

}  // namespace

char* DuplicateString(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const std::size_t length = std::strlen(text);
    char* copy = static_cast<char*>(xalloc(static_cast<std::int64_t>(length) + 1));
    if (copy != nullptr)
        std::memcpy(copy, text, length + 1);
    return copy;
}

char* ExpandPathVariables(const char* text)
{
    if (text == nullptr)
        return nullptr;
    Expansion expansion;
    if (!Expand(expansion, text, 0)) {
        TraceLogF(TraceErrors, "ExpandPathVariables: \"%.64s\" refused: %s\n", text, expansion.refusal);
        return nullptr;
    }
    return DuplicateString(expansion.result.c_str());
}

// With "c:\ovx", "x" and "log" the result is "c:\ovx\x.log"; the name "X.LOG" gets no second
// extension because case is ignored.
char* BuildFilePath(const char* directory, const char* name, const char* extension)
{
    if (name == nullptr)
        return nullptr;
    char* expandedName = ExpandPathVariables(name);
    char* expandedDirectory = ExpandPathVariables(directory);
    char* expandedExtension = ExpandPathVariables(extension);
    char* result = nullptr;
    // A null expansion of a non-null argument means a refusal or a failed allocation, while null
    // for null only means the part was not given. Comparing the two keeps these cases apart.
    if (expandedName != nullptr && (directory == nullptr) == (expandedDirectory == nullptr) &&
        (extension == nullptr) == (expandedExtension == nullptr)) {
        std::string path;
        // An empty directory is no directory: joined, it would make the name absolute.
        if (expandedDirectory != nullptr && expandedDirectory[0] != '\0' && !IsAbsolute(expandedName)) {
            path = expandedDirectory;
            if (!EndsWithSeparator(path))
                path += '\\';
        }
        path += expandedName;
        if (expandedExtension != nullptr && expandedExtension[0] != '\0') {
            const std::string suffix = std::string(".") + expandedExtension;
            // When the path is shorter than the suffix, the whole path is compared; the sizes then
            // differ and the suffix is added.
            const std::string_view ending =
                std::string_view(path).substr(path.size() >= suffix.size() ? path.size() - suffix.size() : 0);
            if (!SameNameIgnoringCase(ending, suffix))
                path += suffix;
        }
        result = DuplicateString(path.c_str());
    }
    xfree(expandedName);
    xfree(expandedDirectory);
    xfree(expandedExtension);
    return result;
}
