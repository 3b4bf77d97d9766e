#include "win32/libraries/resources/resource_file.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

int DigitValue(char c, int base)
{
    int value = 99;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

// Reads a quoted text with C escapes from the front of `rest`; false with a message when
// it is not one.
bool ParseQuotedText(std::string_view& rest, std::string& text, std::string& message)
{
    if (rest.empty() || rest.front() != '"') {
        message = "expected a quoted text";
        return false;
    }
    std::size_t i = 1;
    while (i < rest.size()) {
        const char c = rest[i];
        if (c == '"') {
            rest.remove_prefix(i + 1);
            return true;
        }
        if (c != '\\') {
            text.push_back(c);
            ++i;
            continue;
        }
        if (++i == rest.size())
            break;
        const char escape = rest[i++];
        switch (escape) {
        case 'n': text.push_back('\n'); continue;
        case 't': text.push_back('\t'); continue;
        case 'r': text.push_back('\r'); continue;
        case 'a': text.push_back('\a'); continue;
        case 'b': text.push_back('\b'); continue;
        case 'f': text.push_back('\f'); continue;
        case 'v': text.push_back('\v'); continue;
        case '\\': case '"': case '\'': case '?': text.push_back(escape); continue;
        default: break;
        }
        int value = 0;
        int digits = 0;
        if (escape == 'x') {
            while (i < rest.size() && digits < 2 && DigitValue(rest[i], 16) >= 0) {
                value = value * 16 + DigitValue(rest[i++], 16);
                ++digits;
            }
        } else if (DigitValue(escape, 8) >= 0) {
            value = DigitValue(escape, 8);
            digits = 1;
            while (i < rest.size() && digits < 3 && DigitValue(rest[i], 8) >= 0) {
                value = value * 8 + DigitValue(rest[i++], 8);
                ++digits;
            }
        }
        if (digits == 0 || value > 0xFF) {
            message = std::string("unknown escape \\") + escape;
            return false;
        }
        text.push_back(static_cast<char>(value));
    }
    message = "unterminated text";
    return false;
}

bool ParseStringLine(std::string_view rest, ResourceString& entry, std::string& message)
{
    rest = Trimmed(rest);
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), entry.id);
    if (error != std::errc{} || end == rest.data() || entry.id > 0xFFFF) {
        message = "expected a string id from 0 to 65535";
        return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (rest.empty() || !IsBlank(rest.front())) {
        message = "expected a blank after the id";
        return false;
    }
    rest = Trimmed(rest);
    if (!ParseQuotedText(rest, entry.text, message))
        return false;
    if (!Trimmed(rest).empty()) {
        message = "unexpected text after the string";
        return false;
    }
    return true;
}

}  // namespace

bool ParseResourceText(std::string_view text, ResourceFile& file, ResourceError& error)
{
    ResourceFile result;
    std::map<std::uint32_t, int> lineOfId;
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        std::string_view line = Trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        error.line = lineNumber;
        if (!line.starts_with("string") || line.size() == 6 || !IsBlank(line[6])) {
            error.message = "expected 'string <id> \"<text>\"'";
            return false;
        }
        ResourceString entry{};
        if (!ParseStringLine(line.substr(6), entry, error.message))
            return false;
        if (const auto [where, added] = lineOfId.emplace(entry.id, lineNumber); !added) {
            error.message = "string " + std::to_string(entry.id) + " already given on line " + std::to_string(where->second);
            return false;
        }
        result.strings.push_back(std::move(entry));
    }
    file = std::move(result);
    error = ResourceError{};
    return true;
}

const CompiledString* FindCompiledString(const CompiledStringTable& table, std::uint32_t id)
{
    const CompiledString* end = table.entries + table.count;
    const CompiledString* found = std::lower_bound(table.entries, end, id,
                                                   [](const CompiledString& entry, std::uint32_t wanted) { return entry.id < wanted; });
    return found != end && found->id == id ? found : nullptr;
}
