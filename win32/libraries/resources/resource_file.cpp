/*
 * Turns resource text into a ResourceFile and finds entries by name or id, both in parsed files
 * and in compiled tables. ParseResourceText walks the text line by line, and its state decides who
 * reads a line: an open menu comes first, then an icon still short of rows, and otherwise the line
 * starts a new entry. The line parsers take a view of the text after the keyword, cut off what
 * they have read and fill a message when they refuse, while the caller supplies the line number.
 * Results gather in a local ResourceFile that reaches the caller only once the whole text has
 * passed.
 */
#include "win32/libraries/resources/resource_file.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace {

// The carriage return counts as a blank so that lines ending in CR LF lose it when trimmed. The
// line feed is absent because the text is split at it beforehand.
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

// The value of a digit in `base` (at most 16), or -1. The start value 99 lies above any base used
// here, so characters that are no digits fail the same final test as digits too large: '9' gives 9
// in base 16 but -1 in base 8.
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
    // `text` is appended to and not cleared, so callers pass an empty one. `rest` moves past the
    // closing quote on success and stays as it was on failure.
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
        // A backslash as the last character leaves the loop and is reported as an unterminated
        // text.
        if (++i == rest.size())
            break;
        const char escape = rest[i++];
        // The one-letter escapes go on with the outer loop through `continue`; what breaks out of
        // the switch is tried as a numeric escape below.
        switch (escape) {
        case 'n':
            text.push_back('\n');
            continue;
        case 't':
            text.push_back('\t');
            continue;
        case 'r':
            text.push_back('\r');
            continue;
        case 'a':
            text.push_back('\a');
            continue;
        case 'b':
            text.push_back('\b');
            continue;
        case 'f':
            text.push_back('\f');
            continue;
        case 'v':
            text.push_back('\v');
            continue;
        case '\\':
        case '"':
        case '\'':
        case '?':
            text.push_back(escape);
            continue;
        default:
            break;
        }
        // A numeric escape has up to two hex digits after 'x', or up to three octal digits of
        // which `escape` is the first. Both \x41 and \101 give 65, an 'A'. Because of the limit,
        // \x41B is 'A' followed by a plain 'B', where a C compiler would read on.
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
        // No digits means either \x without a hex digit or a letter that starts no escape, such as
        // \q. Only octal can pass 0xFF: \377 is 255 and accepted, \400 is 256 and refused.
        if (digits == 0 || value > 0xFF) {
            message = std::string("unknown escape \\") + escape;
            return false;
        }
        text.push_back(static_cast<char>(value));
    }
    message = "unterminated text";
    return false;
}

// Reads what follows the word "string": the id, at least one blank, the quoted text and nothing
// more. Whether the id was used before is checked by ParseResourceText.
bool ParseStringLine(std::string_view rest, ResourceString& entry, std::string& message)
{
    rest = Trimmed(rest);
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), entry.id);
    // The error is tested before the id is compared, since from_chars leaves the id unchanged when
    // it fails. A number too large for 32 bits is an error too, and a minus sign is not accepted
    // for an unsigned value.
    if (error != std::errc{} || end == rest.data() || entry.id > 0xFFFF) {
        message = "expected a string id from 0 to 65535";
        return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    // Without this test 5"text" would pass, because the trimming below does not require a blank to
    // be there.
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

// Folds only A to Z, independent of the locale; other bytes must match exactly. Menu names go
// through here as well.
bool SameIconName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// DigitValue takes both cases, so 'A' to 'F' pass too and are stored as written.
bool IsIconPixel(char c)
{
    return c == '.' || DigitValue(c, 16) >= 0;
}

// Reads one side of an icon and moves `rest` past it. The number must end at a blank or at the end
// of the line, so "16x16" is refused. A negative number does parse into the signed `side` and is
// then caught by the lower bound.
bool ParseSide(std::string_view& rest, int& side)
{
    rest = Trimmed(rest);
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), side);
    if (error != std::errc{} || end == rest.data() || side < 1 || side > MaximumIconSide)
        return false;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    return rest.empty() || IsBlank(rest.front());
}

// "icon <name> <w> <h>": the name runs to the next blank.
bool ParseIconLine(std::string_view rest, ResourceIcon& icon, std::string& message)
{
    rest = Trimmed(rest);
    std::size_t nameEnd = 0;
    while (nameEnd < rest.size() && !IsBlank(rest[nameEnd]))
        ++nameEnd;
    icon.name = std::string(rest.substr(0, nameEnd));
    rest.remove_prefix(nameEnd);
    // The order of these tests matters: the first ParseSide moves `rest` on to the height, and
    // only what remains after both must be empty.
    if (icon.name.empty() || !ParseSide(rest, icon.width) || !ParseSide(rest, icon.height) || !Trimmed(rest).empty()) {
        message = "expected 'icon <name> <width> <height>' with sides from 1 to " + std::to_string(MaximumIconSide);
        return false;
    }
    return true;
}

// Appends one row to the icon. The row is read into a local text first, so a refused row leaves
// the pixels unchanged. Since each accepted row is exactly `width` long, the length of `pixels`
// alone tells how many rows are there.
bool ParseRowLine(std::string_view rest, ResourceIcon& icon, std::string& message)
{
    rest = Trimmed(rest);
    std::string row;
    if (!ParseQuotedText(rest, row, message))
        return false;
    // The width is compared after the escapes are resolved, so an escape counts as the one
    // character it stands for.
    if (!Trimmed(rest).empty() || row.size() != static_cast<std::size_t>(icon.width) ||
        !std::all_of(row.begin(), row.end(), IsIconPixel)) {
        message = "expected a row of " + std::to_string(icon.width) + " pixels ('.', '0'-'9', 'a'-'f')";
        return false;
    }
    icon.pixels += row;
    return true;
}

// The last icon while it still waits for rows.
ResourceIcon* IconLackingRows(ResourceFile& file)
{
    // Looking at the last icon is enough, because ParseResourceText accepts no other entry until
    // its rows are complete. The pointer goes into the vector and holds until the next icon is
    // added.
    if (file.icons.empty())
        return nullptr;
    ResourceIcon& icon = file.icons.back();
    // A 16 by 16 icon wants 256 characters: after 15 rows it has 240 and is returned, after the
    // sixteenth it no longer is.
    const auto wanted = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height);
    return icon.pixels.size() < wanted ? &icon : nullptr;
}

// The word must be followed by a blank, so "strings 5" does not match "string". Lines arrive
// trimmed, so a keyword standing alone does not match either.
bool StartsWithWord(std::string_view line, std::string_view word)
{
    return line.starts_with(word) && line.size() > word.size() && IsBlank(line[word.size()]);
}

// Reads a decimal number from `low` to `high`, both included, and moves `rest` past it. The blank
// after the number is required but left in place for the next reader.
bool ParseNumber(std::string_view& rest, std::uint32_t low, std::uint32_t high, std::uint32_t& value)
{
    rest = Trimmed(rest);
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc{} || end == rest.data() || value < low || value > high)
        return false;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    return rest.empty() || IsBlank(rest.front());
}

// "accelerator <table> <key> <command> [alt] [control] [shift]".
bool ParseAcceleratorLine(std::string_view rest, ResourceAccelerator& entry, std::string& message)
{
    // Set in advance so that each `return false` below carries it; success clears it again.
    message = "expected 'accelerator <table 1-65535> <key 1-255> <command 0-65535> [alt] [control] [shift]'";
    entry.modifiers = 0;
    if (!ParseNumber(rest, 1, 0xFFFF, entry.table) || !ParseNumber(rest, 1, 0xFF, entry.key) ||
        !ParseNumber(rest, 0, 0xFFFF, entry.command))
        return false;
    // Trimming before each round means a word has at least one character, so every round shortens
    // `rest`. The modifiers may come in any order, and a repeated one changes nothing: "shift
    // control shift" gives 0x04 | 0x08 = 0x0C.
    for (rest = Trimmed(rest); !rest.empty(); rest = Trimmed(rest)) {
        std::size_t end = 0;
        while (end < rest.size() && !IsBlank(rest[end]))
            ++end;
        const std::string_view word = rest.substr(0, end);
        rest.remove_prefix(end);
        if (word == "alt")
            entry.modifiers |= AcceleratorAlt;
        else if (word == "control")
            entry.modifiers |= AcceleratorControl;
        else if (word == "shift")
            entry.modifiers |= AcceleratorShift;
        else
            return false;
    }
    message.clear();
    return true;
}

// "menu <name>": the name runs to the next blank and is the line's only word.
bool ParseMenuLine(std::string_view rest, ResourceMenu& menu, std::string& message)
{
    rest = Trimmed(rest);
    std::size_t nameEnd = 0;
    while (nameEnd < rest.size() && !IsBlank(rest[nameEnd]))
        ++nameEnd;
    menu.name = std::string(rest.substr(0, nameEnd));
    if (menu.name.empty() || !Trimmed(rest.substr(nameEnd)).empty()) {
        message = "expected 'menu <name>'";
        return false;
    }
    return true;
}

// A line inside a menu; `depth` counts the open popups and the menu itself.
bool ParseMenuEntryLine(std::string_view line, ResourceMenu& menu, int& depth, std::string& message)
{
    ResourceMenuEntry entry{};
    // The `end` that brings the depth to 0 closes the menu itself and leaves no entry; the others
    // are recorded to close their popup. The lines popup, item, end, end thus give the entries
    // Popup, Item, End, and the depth runs 1, 2, 2, 1, 0.
    if (line == "end") {
        if (--depth > 0) {
            entry.kind = MenuEntryKind::End;
            menu.entries.push_back(std::move(entry));
        }
        return true;
    }
    if (line == "separator") {
        entry.kind = MenuEntryKind::Separator;
        menu.entries.push_back(std::move(entry));
        return true;
    }
    const bool popup = StartsWithWord(line, "popup");
    if (!popup && !StartsWithWord(line, "item")) {
        message = "expected 'popup \"<text>\"', 'item \"<text>\" <id>', 'separator' or 'end' in menu " + menu.name;
        return false;
    }
    // 5 and 4 are the lengths of "popup" and "item".
    std::string_view rest = Trimmed(line.substr(popup ? 5 : 4));
    if (!ParseQuotedText(rest, entry.text, message))
        return false;
    if (popup) {
        if (!Trimmed(rest).empty()) {
            message = "unexpected text after the popup's text";
            return false;
        }
        entry.kind = MenuEntryKind::Popup;
        // Raised only once the popup's line has passed; from here one more `end` is needed before
        // the menu closes.
        ++depth;
    } else {
        // The blank is tested here because ParseNumber trims first and would take an id written
        // directly after the closing quote.
        if (rest.empty() || !IsBlank(rest.front()) || !ParseNumber(rest, 0, 0xFFFF, entry.id) ||
            !Trimmed(rest).empty()) {
            message = "expected 'item \"<text>\" <id 0-65535>'";
            return false;
        }
        entry.kind = MenuEntryKind::Item;
    }
    menu.entries.push_back(std::move(entry));
    return true;
}

bool SameMenuName(std::string_view a, std::string_view b)
{
    return SameIconName(a, b);
}

}  // namespace

// On failure `file` keeps its old contents and `error` names the line; on success `error` is
// reset.
bool ParseResourceText(std::string_view text, ResourceFile& file, ResourceError& error)
{
    ResourceFile result;
    // Remembers where each string id was first given, so that a duplicate can be reported with
    // that line.
    std::map<std::uint32_t, int> lineOfId;
    int lineNumber = 0;
    int menuDepth = 0;  // the open menu and its open popups
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        std::string_view line = Trimmed(text.substr(0, end));
        // The last line needs no line feed, and a text that ends with one yields no extra empty
        // line.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Skipped lines have already been counted, so reported numbers match the file. They may
        // also stand inside a menu or between the rows of an icon.
        if (line.empty() || line.front() == '#')
            continue;
        error.line = lineNumber;
        // Until its `end`, a menu takes every line, so a "string" or "icon" line in it is refused
        // as a bad menu entry. A menu and an unfinished icon are never open together, since
        // neither can start while the other is.
        if (menuDepth > 0) {
            if (!ParseMenuEntryLine(line, result.menus.back(), menuDepth, error.message))
                return false;
            continue;
        }
        if (ResourceIcon* open = IconLackingRows(result)) {
            if (!StartsWithWord(line, "row")) {
                error.message = "expected a row of icon " + open->name;
                return false;
            }
            if (!ParseRowLine(line.substr(3), *open, error.message))
                return false;
            continue;
        }
        if (StartsWithWord(line, "icon")) {
            ResourceIcon icon;
            if (!ParseIconLine(line.substr(4), icon, error.message))
                return false;
            for (const ResourceIcon& other : result.icons) {
                if (SameIconName(other.name, icon.name)) {
                    error.message = "icon " + icon.name + " already given";
                    return false;
                }
            }
            // Both sides are at least 1, so the icon now lacks rows and the next entry must be one
            // of them.
            result.icons.push_back(std::move(icon));
            continue;
        }
        if (StartsWithWord(line, "accelerator")) {
            ResourceAccelerator entry{};
            if (!ParseAcceleratorLine(line.substr(11), entry, error.message))
                return false;
            // Repeated keys are not looked for; all entries are kept in the order given.
            result.accelerators.push_back(entry);
            continue;
        }
        if (StartsWithWord(line, "menu")) {
            ResourceMenu menu;
            if (!ParseMenuLine(line.substr(4), menu, error.message))
                return false;
            for (const ResourceMenu& other : result.menus) {
                if (SameMenuName(other.name, menu.name)) {
                    error.message = "menu " + menu.name + " already given";
                    return false;
                }
            }
            // Stored while still empty, because the lines that follow add their entries to the
            // last menu of the list. Depth 1 stands for the menu itself.
            result.menus.push_back(std::move(menu));
            menuDepth = 1;
            continue;
        }
        if (!StartsWithWord(line, "string")) {
            error.message =
                "expected 'string <id> \"<text>\"', 'icon <name> <width> <height>', 'accelerator ...' or 'menu "
                "<name>'";
            return false;
        }
        ResourceString entry{};
        if (!ParseStringLine(line.substr(6), entry, error.message))
            return false;
        // emplace does not replace an existing id, so on a duplicate `where` still holds the line
        // of the first one.
        if (const auto [where, added] = lineOfId.emplace(entry.id, lineNumber); !added) {
            error.message =
                "string " + std::to_string(entry.id) + " already given on line " + std::to_string(where->second);
            return false;
        }
        result.strings.push_back(std::move(entry));
    }
    // The text may end in the middle of a menu or icon, which no single line could reveal; both
    // cases are reported on the last line.
    if (menuDepth > 0) {
        error.line = lineNumber;
        error.message = "menu " + result.menus.back().name + " lacks its end";
        return false;
    }
    if (const ResourceIcon* open = IconLackingRows(result)) {
        error.line = lineNumber;
        error.message = "icon " + open->name + " lacks rows";
        return false;
    }
    file = std::move(result);
    error = ResourceError{};
    return true;
}

// Goes through the table in order, so the names need no sorting and the first match wins.
const CompiledIcon* FindCompiledIcon(const CompiledIconTable& table, std::string_view name)
{
    for (std::size_t index = 0; index < table.count; ++index)
        if (SameIconName(table.entries[index].name, name))
            return &table.entries[index];
    return nullptr;
}

// The pointer goes into `file.icons` and holds only as long as that vector is left unchanged.
const ResourceIcon* FindResourceIcon(const ResourceFile& file, std::string_view name)
{
    for (const ResourceIcon& icon : file.icons)
        if (SameIconName(icon.name, name))
            return &icon;
    return nullptr;
}

// A binary search, which relies on the entries being sorted by id. With the ids 10, 20 and 40,
// looking for 30 lands on 40 and gives null through the comparison; looking for 50 lands on the
// end, which is tested before it is read.
const CompiledString* FindCompiledString(const CompiledStringTable& table, std::uint32_t id)
{
    const CompiledString* end = table.entries + table.count;
    const CompiledString* found =
        std::lower_bound(table.entries, end, id,
                         [](const CompiledString& entry, std::uint32_t wanted) { return entry.id < wanted; });
    return found != end && found->id == id ? found : nullptr;
}

const CompiledMenu* FindCompiledMenu(const CompiledMenuTable& table, std::string_view name)
{
    for (std::size_t index = 0; index < table.count; ++index)
        if (SameMenuName(table.entries[index].name, name))
            return &table.entries[index];
    return nullptr;
}

// As with icons, the pointer goes into the vector of `file` and is lost when that changes.
const ResourceMenu* FindResourceMenu(const ResourceFile& file, std::string_view name)
{
    for (const ResourceMenu& menu : file.menus)
        if (SameMenuName(menu.name, name))
            return &menu;
    return nullptr;
}
