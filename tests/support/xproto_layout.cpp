/*
 * Reads an XML protocol description into a tree of elements and turns its requests, replies,
 * events and errors into wire layouts: where each scalar lies and where a part of varying length
 * starts. ParseFile runs a Reader over the whole text. Protocol::Load then walks the root's
 * children twice, first to collect typedefs, structs and unions, then to lay out the messages with
 * AddFields, which resolves types through Expand and ScalarSize. The struct and union maps hold
 * bare pointers into the tree that root_ owns, so the tree has to stay alive while layouts are
 * built.
 */
#include "tests/support/xproto_layout.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace ovx::test::xproto {

namespace {

// A recursive-descent parser with one cursor, pos_. It refers to the text, which must outlive it;
// the elements it returns hold copies and depend on neither.
class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    // Null when nothing follows the leading markup or the root is malformed; what comes after the
    // root is not looked at.
    std::unique_ptr<Element> Document()
    {
        SkipMarkup();
        return pos_ < text_.size() ? ReadElement() : nullptr;
    }

private:
    // Declarations, comments and white space between elements.
    void SkipMarkup()
    {
        for (;;) {
            while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
                ++pos_;
            // The comment test has to come before the "<!" one, which would match a comment too
            // and stop at the first ">" inside it.
            if (text_.compare(pos_, 4, "<!--") == 0)
                pos_ = Find("-->", 3);
            else if (text_.compare(pos_, 2, "<?") == 0 || text_.compare(pos_, 2, "<!") == 0)
                pos_ = Find(">", 1);
            else
                return;
        }
    }

    // The position just past the next `what`, whose length the caller gives. Without a match it is
    // the end of the text, so the callers' loops finish on an unterminated construct.
    std::size_t Find(const char* what, std::size_t length)
    {
        const std::size_t at = text_.find(what, pos_);
        return at == std::string::npos ? text_.size() : at + length;
    }

    std::string Name()
    {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_' ||
                                       text_[pos_] == '-' || text_[pos_] == ':'))
            ++pos_;
        return text_.substr(start, pos_ - start);
    }

    void Spaces()
    {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
    }

    // Expects pos_ on the opening bracket and leaves it just past the element. Null means
    // malformed or cut-short input and travels up through the enclosing calls, so one bad element
    // fails the whole document.
    std::unique_ptr<Element> ReadElement()
    {
        if (text_[pos_] != '<')
            return nullptr;
        ++pos_;
        auto element = std::make_unique<Element>();
        element->tag = Name();
        for (;;) {
            Spaces();
            if (pos_ >= text_.size())
                return nullptr;
            if (text_.compare(pos_, 2, "/>") == 0) {
                pos_ += 2;
                return element;
            }
            if (text_[pos_] == '>') {
                ++pos_;
                break;
            }
            const std::string name = Name();
            Spaces();
            if (name.empty() || pos_ >= text_.size() || text_[pos_] != '=')
                return nullptr;
            ++pos_;
            Spaces();
            // At the end of the text this reads the string's terminating null and steps one past
            // the end; find from there gives npos, so a cut-off attribute returns null.
            const char quote = text_[pos_++];
            const std::size_t end = text_.find(quote, pos_);
            if (end == std::string::npos)
                return nullptr;
            element->attributes[name] = text_.substr(pos_, end - pos_);
            pos_ = end + 1;
        }
        for (;;) {
            const std::size_t start = pos_;
            while (pos_ < text_.size() && text_[pos_] != '<')
                ++pos_;
            element->text += text_.substr(start, pos_ - start);
            if (pos_ >= text_.size())
                return nullptr;
            if (text_.compare(pos_, 4, "<!--") == 0) {
                pos_ = Find("-->", 3);
                continue;
            }
            if (text_.compare(pos_, 9, "<![CDATA[") == 0) {
                // The opening mark is 9 characters long, the closing one 3. For a section at 0
                // holding "ab", start is 9, Find gives 14, and 14 - 3 - 9 leaves the 2 characters
                // of content.
                const std::size_t start = pos_ + 9;
                pos_ = Find("]]>", 3);
                element->text += text_.substr(start, pos_ >= start + 3 ? pos_ - 3 - start : 0);
                continue;
            }
            if (text_.compare(pos_, 2, "</") == 0) {
                pos_ = Find(">", 1);
                return element;
            }
            auto child = ReadElement();
            if (child == nullptr)
                return nullptr;
            element->children.push_back(std::move(child));
        }
    }

    const std::string& text_;
    std::size_t pos_ = 0;
};

// A list's count when it is a constant.
int FixedCount(const Element& list)
{
    if (list.children.size() == 1 && list.children[0]->tag == "value")
        return std::stoi(list.children[0]->text);
    // Any other count, such as a field reference or an expression, or no count at all.
    return -1;
}

}  // namespace

std::string Element::Attribute(const std::string& name) const
{
    const auto it = attributes.find(name);
    return it == attributes.end() ? std::string() : it->second;
}

std::unique_ptr<Element> ParseFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return nullptr;
    std::stringstream text;
    text << in.rdbuf();
    // The reader keeps a reference to this string, so it has to be a named object that lives until
    // Document returns.
    const std::string content = text.str();
    Reader reader(content);
    return reader.Document();
}

int Protocol::ScalarSize(const std::string& type) const
{
    std::string name = type;
    // A typedef may name another typedef, so the chain is followed to its end. Load stores an
    // xidtype such as WINDOW as a typedef of XID, which makes it 4 bytes.
    for (auto it = typedefs_.find(name); it != typedefs_.end(); it = typedefs_.find(name))
        name = it->second;
    if (name == "CARD8" || name == "INT8" || name == "BYTE" || name == "BOOL" || name == "char" || name == "void")
        return 1;
    if (name == "CARD16" || name == "INT16")
        return 2;
    if (name == "CARD32" || name == "INT32" || name == "float" || name == "XID")
        return 4;
    // Structs, unions and unknown names give 0, which callers take to mean "not a scalar".
    return 0;
}

std::vector<Scalar> Protocol::Expand(const std::string& type, const std::string& name, int offset) const
{
    if (const int size = ScalarSize(type); size != 0)
        return {{name, offset, size, false}};
    if (const auto found = unions_.find(type); found != unions_.end()) {
        // A union is laid out here as its first member.
        const Element& member = *found->second->children.at(0);
        const int size = ScalarSize(member.Attribute("type"));
        std::vector<Scalar> scalars;
        // A count that is not constant is -1, so the loop does not run and the result is empty.
        for (int i = 0; i < FixedCount(member); ++i)
            scalars.push_back({name + "[" + std::to_string(i) + "]", offset + i * size, size, false});
        return scalars;
    }
    const auto it = structs_.find(type);
    if (it == structs_.end())
        return {};
    std::vector<Scalar> scalars;
    int at = offset;
    for (const auto& child : it->second->children) {
        if (child->tag == "pad") {
            for (int i = 0; i < std::stoi(child->Attribute("bytes")); ++i)
                scalars.push_back({"pad", at++, 1, true});
        } else if (child->tag == "field") {
            for (const Scalar& scalar : Expand(child->Attribute("type"), name + "." + child->Attribute("name"), at))
                scalars.push_back(scalar);
            // The next member starts where the last scalar ends. In a struct at offset 8, a CARD8,
            // one pad byte and a CARD16 land at 8, 9 and 10, and `at` finishes at 12.
            at = scalars.empty() ? at : scalars.back().offset + scalars.back().size;
        } else if (child->tag == "list") {
            const int count = FixedCount(*child);
            const int size = ScalarSize(child->Attribute("type"));
            if (count < 0 || size == 0)
                return {};  // a struct of varying size
            for (int i = 0; i < count; ++i, at += size)
                scalars.push_back(
                    {name + "." + child->Attribute("name") + "[" + std::to_string(i) + "]", at, size, false});
        }
    }
    return scalars;
}

// A nonzero afterFirst means the header has a data byte at firstOffset: a first component of one
// byte goes there and the rest starts at afterFirst. Zero means there is no such byte and the
// components run on from firstOffset.
void Protocol::AddFields(const Element& parent, Layout& layout, int firstOffset, int afterFirst) const
{
    int pos = firstOffset;
    bool first = afterFirst != 0;
    bool variable = false;
    for (const auto& child : parent.children) {
        const std::string& tag = child->tag;
        if (tag != "field" && tag != "exprfield" && tag != "pad" && tag != "list" && tag != "switch")
            continue;
        std::vector<Scalar> scalars;
        ListPart list;
        bool isList = false;
        if (tag == "pad") {
            const std::string align = child->Attribute("align");
            int bytes = align.empty() ? std::stoi(child->Attribute("bytes")) : 0;
            // Alignment needs a known position, so after a list it adds nothing. At pos 10 an
            // alignment of 4 gives (4 - 2) % 4 = 2 bytes; at 12 the outer remainder turns 4 into
            // 0.
            if (!align.empty() && !variable)
                bytes = (std::stoi(align) - pos % std::stoi(align)) % std::stoi(align);
            for (int i = 0; i < bytes; ++i)
                scalars.push_back({"pad", i, 1, true});
        } else if (tag == "field" || tag == "exprfield") {
            scalars = Expand(child->Attribute("type"), child->Attribute("name"), 0);
        } else if (tag == "list" && FixedCount(*child) >= 0) {
            const int size = ScalarSize(child->Attribute("type"));
            for (int i = 0; i < FixedCount(*child); ++i)
                scalars.push_back({child->Attribute("name") + "[" + std::to_string(i) + "]", i * size, size, false});
        } else {
            // A switch is treated as a run of 4-byte values. A list whose element type cannot be
            // expanded falls back to single bytes.
            isList = true;
            list.name = child->Attribute("name");
            list.element = tag == "switch" ? std::vector<Scalar>{{"value", 0, 4, false}}
                                           : Expand(child->Attribute("type"), "item", 0);
            if (list.element.empty())
                list.element = {{"byte", 0, 1, false}};
            list.bytes = true;
            for (const Scalar& scalar : list.element)
                list.bytes = list.bytes && scalar.size == 1;
        }
        if (isList) {
            // Once a list has been seen, the place of the next one depends on the data, hence -1.
            list.start = variable ? -1 : (first ? afterFirst : pos);
            first = false;
            variable = true;
            layout.lists.push_back(list);
            continue;
        }
        if (variable)
            continue;  // fixed fields after a list are not placed here
        int size = 0;
        for (const Scalar& scalar : scalars)
            size = std::max(size, scalar.offset + scalar.size);
        // In a core request, CreateWindow's one-byte depth lands at 1 and the next field, wid, at
        // 4. A first component of another size starts at afterFirst itself.
        if (first) {
            first = false;
            if (size == 1) {
                layout.fixed.push_back({scalars[0].name, pos, 1, scalars[0].pad});
                pos = afterFirst;
                continue;
            }
            pos = afterFirst;
        }
        for (Scalar scalar : scalars) {
            scalar.offset += pos;
            layout.fixed.push_back(scalar);
        }
        pos += size;
    }
    // No component was seen, so only the header counts: a core request without fields has a fixed
    // size of 4.
    if (first)
        pos = afterFirst;
    layout.fixedSize = pos;
}

// False when the file cannot be read or parsed. A missing or non-numeric opcode or number makes
// std::stoi throw instead.
bool Protocol::Load(const std::string& path, const Protocol* imported)
{
    root_ = ParseFile(path);
    if (root_ == nullptr)
        return false;
    extensionName_ = root_->Attribute("extension-xname");
    if (imported != nullptr) {
        // The copied maps point into the imported protocol's tree, so it must already be loaded
        // and still exist. Types of this file are added afterwards and replace imported ones of
        // the same name.
        typedefs_ = imported->typedefs_;
        structs_ = imported->structs_;
        unions_ = imported->unions_;
    }
    // Types are gathered before any message is laid out, so a message may use one declared further
    // down.
    for (const auto& child : root_->children) {
        if (child->tag == "typedef")
            typedefs_[child->Attribute("newname")] = child->Attribute("oldname");
        else if (child->tag == "xidtype" || child->tag == "xidunion")
            typedefs_[child->Attribute("name")] = "XID";
        else if (child->tag == "struct")
            structs_[child->Attribute("name")] = child.get();
        else if (child->tag == "union")
            unions_[child->Attribute("name")] = child.get();
    }
    // Kept by name for the copies: KeyRelease, a copy of KeyPress, takes its layout with a name
    // and number of its own. The original must come earlier in the same file; otherwise the copy
    // is skipped.
    std::map<std::string, Layout> eventsByName;
    std::map<std::string, Layout> errorsByName;
    for (const auto& child : root_->children) {
        Layout layout;
        layout.name = child->Attribute("name");
        if (child->tag == "request") {
            layout.number = std::stoi(child->Attribute("opcode"));
            if (extensionName_.empty())
                AddFields(*child, layout, 1, 4);
            else
                AddFields(*child, layout, 4, 0);  // byte 1 is the minor opcode
            requests_.push_back(layout);
            for (const auto& part : child->children) {
                if (part->tag != "reply")
                    continue;
                Layout reply;
                reply.name = layout.name;
                reply.number = layout.number;
                // Bytes 2 to 7 of a reply hold the sequence number and length, so fields after the
                // first go on at 8. A reply takes at least 32 bytes on the wire, even when its
                // fields end sooner.
                AddFields(*part, reply, 1, 8);
                reply.fixedSize = std::max(reply.fixedSize, 32);
                replies_.push_back(reply);
            }
        } else if (child->tag == "event" && child->Attribute("xge") != "true") {
            layout.number = std::stoi(child->Attribute("number"));
            layout.hasSequence = child->Attribute("no-sequence-number") != "true";
            // KeymapNotify has no sequence number, so its 31 key bytes run straight on from byte
            // 1.
            AddFields(*child, layout, 1, layout.hasSequence ? 4 : 0);
            eventsByName[layout.name] = layout;
            events_.push_back(layout);
        } else if (child->tag == "eventcopy" || child->tag == "errorcopy") {
            auto& byName = child->tag == "eventcopy" ? eventsByName : errorsByName;
            const auto it = byName.find(child->Attribute("ref"));
            if (it == byName.end())
                continue;
            layout = it->second;
            layout.name = child->Attribute("name");
            layout.number = std::stoi(child->Attribute("number"));
            (child->tag == "eventcopy" ? events_ : errors_).push_back(layout);
        } else if (child->tag == "error") {
            layout.number = std::stoi(child->Attribute("number"));
            // Byte 1 of an error is its code and bytes 2 and 3 the sequence number, so the fields
            // start at 4.
            AddFields(*child, layout, 4, 0);
            errorsByName[layout.name] = layout;
            errors_.push_back(layout);
        }
    }
    return true;
}

}  // namespace ovx::test::xproto
