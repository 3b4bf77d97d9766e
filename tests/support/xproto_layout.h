#pragma once

// Wire layouts of the core protocol as xcb-proto's xproto.xml describes them, read with a small
// XML reader of our own, so that the swapping is checked against a description that is not the
// server's.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ovx::test::xproto {

struct Element {
    std::string tag;
    std::map<std::string, std::string> attributes;
    std::string text;
    std::vector<std::unique_ptr<Element>> children;

    std::string Attribute(const std::string& name) const;
};

// The document's root element, or null when the file cannot be read or parsed.
std::unique_ptr<Element> ParseFile(const std::string& path);

// One field of 1, 2 or 4 bytes; pads are runs of single bytes.
struct Scalar {
    std::string name;
    int offset;
    int size;
    bool pad;
};

// A list that runs from `start` to the end: elements of the scalar sizes of `element`.
struct ListPart {
    std::string name;
    int start = 0;
    std::vector<Scalar> element;  // offsets within the element
    bool bytes = false;  // every scalar one byte: nothing to swap
};

struct Layout {
    std::string name;
    int number = 0;  // opcode, event type or error code
    bool hasSequence = true;
    std::vector<Scalar> fixed;  // beyond byte 0 (and, for replies and events, the sequence)
    int fixedSize = 0;  // bytes
    std::vector<ListPart> lists;
};

class Protocol {
public:
    // An extension's file (one naming an extension-xname) is read with the types of the
    // protocol it imports; its requests' fields start after the 4-byte header, and its event
    // and error numbers count from the extension's bases.
    bool Load(const std::string& path, const Protocol* imported = nullptr);
    // The name QueryExtension knows the extension by; empty for the core protocol.
    const std::string& ExtensionName() const { return extensionName_; }
    const std::vector<Layout>& Requests() const { return requests_; }
    const std::vector<Layout>& Replies() const { return replies_; }  // number: the request's opcode
    // The core events; the generic event belongs to extensions.
    const std::vector<Layout>& Events() const { return events_; }
    const std::vector<Layout>& Errors() const { return errors_; }

private:
    int ScalarSize(const std::string& type) const;
    // The scalars of a type (a struct expanded), or empty for a struct with a list inside.
    std::vector<Scalar> Expand(const std::string& type, const std::string& name, int offset) const;
    void AddFields(const Element& parent, Layout& layout, int firstOffset, int afterFirst) const;

    std::unique_ptr<Element> root_;
    std::string extensionName_;
    std::map<std::string, std::string> typedefs_;
    std::map<std::string, const Element*> structs_;
    std::map<std::string, const Element*> unions_;
    std::vector<Layout> requests_;
    std::vector<Layout> replies_;
    std::vector<Layout> events_;
    std::vector<Layout> errors_;
};

}  // namespace ovx::test::xproto
