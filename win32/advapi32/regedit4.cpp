/*
 * Turns REGEDIT4 text into changes on a registry tree, and a tree back into such text. Parsing
 * joins physical lines into logical ones and hands a line starting with [ to the key handler and
 * other content to the value handler. The two share a current key: a key line sets or clears it,
 * and value lines change it. The first problem ends the parse, and changes made before it stay in
 * the tree. Formatting walks the roots depth first and picks the quoted, dword or hex form from a
 * value's type and bytes.
 */
#include "win32/advapi32/regedit4.h"

#include <cstdio>
#include <vector>

namespace win32::registry {

namespace {

constexpr std::string_view Header = "REGEDIT4";
constexpr DWORD TypeString = 1;
constexpr DWORD TypeBinary = 3;
constexpr DWORD TypeDword = 4;

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

class Parser {
public:
    Parser(std::string_view text, Tree& tree) : text(text), tree(tree) {}

    bool Run(int& errorLine, std::string& errorMessage)
    {
        // Blank lines and comments are skipped before this flag is tested, so they may also stand
        // above the header.
        bool headerSeen = false;
        std::string logical;
        while (NextLogicalLine(logical)) {
            const std::string_view line = TrimBlanks(logical);
            if (line.empty() || line.front() == ';')
                continue;
            if (!headerSeen) {
                if (line != Header)
                    return Fail("the first line is not REGEDIT4", errorLine, errorMessage);
                headerSeen = true;
                continue;
            }
            const bool ok = line.front() == '[' ? KeyLine(line) : ValueLine(line);
            if (!ok)
                return Fail(problem, errorLine, errorMessage);
        }
        // Reached by an empty text or one holding nothing but blanks and comments. For an empty
        // text startLine still has its initial 1.
        if (!headerSeen)
            return Fail("the first line is not REGEDIT4", errorLine, errorMessage);
        return true;
    }

private:
    // The next line, with lines ending in '\' joined to the following one (hex data).
    bool NextLogicalLine(std::string& logical)
    {
        logical.clear();
        if (position >= text.size())
            return false;
        startLine = nextLine;
        for (;;) {
            std::size_t end = text.find('\n', position);
            if (end == std::string_view::npos)
                end = text.size();
            std::string_view physical = text.substr(position, end - position);
            // One past the newline. After a last line without a newline this is text.size() + 1,
            // which the >= test above also takes as the end; a text ending in a newline yields no
            // extra empty line.
            position = end + 1;
            ++nextLine;
            if (!physical.empty() && physical.back() == '\r')
                physical.remove_suffix(1);
            const std::string_view trimmed = TrimBlanks(physical);
            // A key or comment line stands alone even if it ends in a backslash; joining would
            // make the next line part of the comment. This is tested only while nothing has been
            // collected, so a continuation piece may start with either character.
            const bool keyOrComment = logical.empty() && !trimmed.empty() &&
                                      (trimmed.front() == '[' || trimmed.front() == ';');
            const bool continues = !trimmed.empty() && trimmed.back() == '\\' && !keyOrComment &&
                                   position < text.size();
            if (continues) {
                // Both the backslash and the indentation of the next piece go: "hex:01,\" followed
                // by "  02" becomes "hex:01,02".
                logical.append(trimmed.substr(0, trimmed.size() - 1));
                continue;
            }
            logical.append(logical.empty() ? physical : trimmed);
            return true;
        }
    }

    bool Fail(const std::string& what, int& errorLine, std::string& errorMessage)
    {
        errorLine = startLine;
        errorMessage = what;
        return false;
    }

    // Keeps the reason and returns false, so a handler can fail in one return statement. Run then
    // passes the stored text to Fail, which adds the line number.
    bool Problem(const char* what)
    {
        problem = what;
        return false;
    }

    bool KeyLine(std::string_view line)
    {
        if (line.back() != ']')
            return Problem("a key line does not end with ]");
        // With [ in front and ] at the back the line has at least two characters, so the
        // subtraction cannot wrap. A ] inside the path is kept, because just the last one is cut.
        std::string_view path = line.substr(1, line.size() - 2);
        const bool remove = !path.empty() && path.front() == '-';
        if (remove)
            path.remove_prefix(1);
        // Without a backslash this is npos, and substr(0, npos) yields the whole path, which is
        // then a root name alone.
        const std::size_t slash = path.find('\\');
        const int root = RootByName(path.substr(0, slash));
        if (root < 0)
            return Problem("unknown root key");
        std::vector<std::string> components;
        if (slash != std::string_view::npos && !SplitKeyPath(path.substr(slash + 1), components))
            return Problem("key name too long or malformed");
        Key* key = &tree.roots[root];
        Key* parent = nullptr;
        for (const std::string& component : components) {
            Key* child = key->FindSubkey(component);
            // A missing component means different things: a deletion has nothing left to do and
            // succeeds, while a plain key line creates the key and goes on below it.
            if (child == nullptr) {
                if (remove) {
                    current = nullptr;
                    return true;
                }
                child = key->AddSubkey(component);
                if (child == nullptr)
                    return Problem("out of memory");
            }
            parent = key;
            key = child;
        }
        if (remove) {
            if (parent == nullptr)
                return Problem("a root key cannot be deleted");
            // The current key may be the removed one or lie below it, so the pointer is dropped.
            // Value lines after a deletion therefore fail until another key line selects a key.
            parent->RemoveSubkey(key);
            current = nullptr;
            return true;
        }
        current = key;
        return true;
    }

    // A quoted text with \\ and \" escapes, starting at the opening quote.
    bool QuotedText(std::string_view line, std::size_t& at, std::string& out, std::size_t limit)
    {
        // On success the position is just behind the closing quote, where the caller goes on
        // reading. The limit counts characters after unescaping, so an escaped backslash counts as
        // one. A backslash at the very end of the line leaves the loop and is reported as a
        // missing quote.
        ++at;
        while (at < line.size()) {
            char c = line[at++];
            if (c == '"')
                return true;
            if (c == '\\') {
                if (at >= line.size())
                    break;
                c = line[at++];
                if (c != '\\' && c != '"')
                    return Problem("unknown escape in quoted text");
            }
            if (out.size() >= limit)
                return Problem("quoted text too long");
            out.push_back(c);
        }
        return Problem("quoted text without its closing quote");
    }

    bool HexBytes(std::string_view data, std::vector<BYTE>& bytes)
    {
        // Reads two digits per byte with optional blanks around the commas: "0a, ff" gives 10 and
        // 255. Empty text succeeds with no bytes, so an empty binary value can be read back.
        std::size_t at = 0;
        while (at < data.size()) {
            while (at < data.size() && (data[at] == ' ' || data[at] == '\t'))
                ++at;
            if (at >= data.size())
                break;
            const int high = HexDigit(data[at]);
            const int low = at + 1 < data.size() ? HexDigit(data[at + 1]) : -1;
            if (high < 0 || low < 0)
                return Problem("malformed hex byte");
            if (bytes.size() >= MaximumValueSize)
                return Problem("value too large");
            bytes.push_back(static_cast<BYTE>(high * 16 + low));
            at += 2;
            while (at < data.size() && (data[at] == ' ' || data[at] == '\t'))
                ++at;
            if (at < data.size()) {
                if (data[at] != ',')
                    return Problem("hex bytes must be separated by commas");
                ++at;
                if (TrimBlanks(data.substr(at)).empty())
                    return Problem("a comma ends the hex bytes");
            }
        }
        return true;
    }

    bool ValueLine(std::string_view line)
    {
        if (current == nullptr)
            return Problem("a value outside a key");
        std::string name;
        std::size_t at = 0;
        // The name stays empty for @, which is how the tree holds a key's unnamed value.
        if (line.front() == '@') {
            at = 1;
        } else if (line.front() == '"') {
            if (!QuotedText(line, at, name, MaximumValueNameLength))
                return false;
        } else {
            return Problem("a line is neither a key, a value nor a comment");
        }
        std::string_view rest = TrimBlanks(line.substr(at));
        if (rest.empty() || rest.front() != '=')
            return Problem("= missing after the value name");
        rest = TrimBlanks(rest.substr(1));

        Value value;
        value.name = std::move(name);
        // The pointer points into the values vector, so its distance from data() is the index to
        // erase. Deleting a value that is not there is no error.
        if (rest == "-") {
            if (Value* old = current->FindValue(value.name))
                current->values.erase(current->values.begin() + (old - current->values.data()));
            return true;
        }
        if (!rest.empty() && rest.front() == '"') {
            std::string textValue;
            std::size_t textAt = 0;
            // The limit is one below the maximum to leave room for the terminator appended below.
            if (!QuotedText(rest, textAt, textValue, MaximumValueSize - 1))
                return false;
            if (!TrimBlanks(rest.substr(textAt)).empty())
                return Problem("text after the closing quote");
            value.type = TypeString;
            value.data.assign(textValue.begin(), textValue.end());
            value.data.push_back(0);
        } else if (rest.substr(0, 6) == "dword:") {
            const std::string_view digits = rest.substr(6);
            // Eight hex digits fill exactly 32 bits, so the loop below cannot overflow.
            if (digits.empty() || digits.size() > 8)
                return Problem("a dword needs one to eight hex digits");
            DWORD number = 0;
            for (char c : digits) {
                const int digit = HexDigit(c);
                if (digit < 0)
                    return Problem("malformed dword");
                number = number * 16 + static_cast<DWORD>(digit);
            }
            value.type = TypeDword;
            // Stored low byte first whatever the host's byte order: dword:00000102 becomes 02 01
            // 00 00.
            for (int shift = 0; shift < 32; shift += 8)
                value.data.push_back(static_cast<BYTE>(number >> shift));
        } else if (rest.substr(0, 4) == "hex:" || rest.substr(0, 4) == "hex(") {
            // Index of the colon before the bytes. It is 3 for "hex:"; for "hex(7):" close is 5
            // and the colon is at 6. A close of 4 means no type digits, and one above 12 means
            // more than eight, which would not fit a DWORD.
            std::size_t colon = 3;
            value.type = TypeBinary;
            if (rest[3] == '(') {
                const std::size_t close = rest.find("):");
                if (close == std::string_view::npos || close == 4 || close > 12)
                    return Problem("malformed hex(type)");
                DWORD type = 0;
                for (char c : rest.substr(4, close - 4)) {
                    const int digit = HexDigit(c);
                    if (digit < 0)
                        return Problem("malformed hex(type)");
                    type = type * 16 + static_cast<DWORD>(digit);
                }
                value.type = type;
                colon = close + 1;
            }
            if (!HexBytes(rest.substr(colon + 1), value.data))
                return false;
        } else {
            return Problem("unknown value form");
        }
        // When a name is repeated the later line wins, replacing type and data in place.
        if (Value* old = current->FindValue(value.name)) {
            old->type = value.type;
            old->data = std::move(value.data);
        } else {
            current->values.push_back(std::move(value));
        }
        return true;
    }

    std::string_view text;
    Tree& tree;
    std::size_t position = 0;
    int nextLine = 1;
    int startLine = 1;
    Key* current = nullptr;
    std::string problem;
};

// The inverse of QuotedText, writing just the two escapes it accepts: C:\a becomes "C:\\a".
void AppendQuoted(std::string& out, std::string_view text)
{
    out.push_back('"');
    for (char c : text) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
}

// Text that round-trips through the quoted form: one terminator at the end, and nothing that
// would end the line or the text early.
bool WritableAsText(const Value& value)
{
    // A string value that fails these tests is written as hex(1): instead, which keeps its bytes
    // as they are, including an inner zero or a missing terminator.
    if (value.type != TypeString || value.data.empty() || value.data.back() != 0)
        return false;
    for (std::size_t index = 0; index + 1 < value.data.size(); ++index) {
        const BYTE c = value.data[index];
        if (c == 0 || c == '\r' || c == '\n')
            return false;
    }
    return true;
}

void AppendValue(std::string& out, const Value& value)
{
    if (value.name.empty())
        out.push_back('@');
    else
        AppendQuoted(out, value.name);
    out.push_back('=');
    if (WritableAsText(value)) {
        AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size() - 1));
    } else if (value.type == TypeDword && value.data.size() == 4) {
        char digits[16];
        // Puts the low byte first in the number, matching how ValueLine splits it. The top byte is
        // made unsigned before the shift, since as an int it could reach the sign bit.
        const DWORD number = value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                             static_cast<DWORD>(value.data[3]) << 24;
        std::snprintf(digits, sizeof digits, "dword:%08x", number);
        out += digits;
    } else {
        char head[32];
        if (value.type == TypeBinary)
            std::snprintf(head, sizeof head, "hex:");
        else
            std::snprintf(head, sizeof head, "hex(%x):", value.type);
        out += head;
        // Counts from the last newline, so the value name and the hex prefix use up part of the
        // first line's width.
        std::size_t column = out.size() - out.rfind('\n');
        for (std::size_t index = 0; index < value.data.size(); ++index) {
            char byte[4];
            std::snprintf(byte, sizeof byte, "%02x", value.data[index]);
            out += byte;
            column += 2;
            // Commas and line breaks go between bytes, not after the last one, because HexBytes
            // rejects a trailing comma. A continuation line starts at column 2 and gains 3 per
            // byte, so it breaks after 25 bytes, at 2 + 75 = 77.
            if (index + 1 < value.data.size()) {
                out.push_back(',');
                ++column;
                if (column > 76) {
                    out += "\\\n  ";
                    column = 2;
                }
            }
        }
    }
    out.push_back('\n');
}

void AppendKey(std::string& out, const Key& key, const std::string& path, bool isRoot)
{
    // A root without values gets no section, as it exists anyway. A key below a root is written
    // even when empty, since otherwise it would be lost on reading back.
    if (!isRoot || !key.values.empty()) {
        out += "\n[" + path + "]\n";
        for (const Value& value : key.values)
            AppendValue(out, value);
    }
    for (const auto& child : key.subkeys)
        AppendKey(out, *child, path + "\\" + child->name, false);
}

}  // namespace

bool ParseRegedit4(std::string_view text, Tree& tree, int& line, std::string& message)
{
    Parser parser(text, tree);
    return parser.Run(line, message);
}

std::string FormatRegedit4(const Tree& tree)
{
    std::string out(Header);
    out.push_back('\n');
    for (int root = 0; root < RootCount; ++root)
        AppendKey(out, tree.roots[root], RootName(root), true);
    return out;
}

}  // namespace win32::registry
