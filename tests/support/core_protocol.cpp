/*
 * Builds requests and decodes answers from layouts loaded out of xcb-proto's XML files, leaving
 * byte order to the raw client. The core functions and ExtensionProtocol share the same path: a
 * layout is looked up by name or number, then BuildRequest fills a request or DecodeFixed reads an
 * answer. Layouts are cached in function statics, so the plain pointers handed out stay valid
 * between calls. Until Query has found a layout file, an ExtensionProtocol builds only empty
 * requests and decodes nothing.
 */
#include "tests/support/core_protocol.h"

#include <algorithm>
#include <memory>

namespace ovx::test {

namespace {

constexpr std::uint8_t ReplyByte = 1;
constexpr std::size_t AnswerBytes = 32;
// The top bit of an event's first byte marks one that came through SendEvent. It is masked off
// before the lookup, so 0x8C is found as event 12.
constexpr std::uint8_t SentEventFlag = 0x80;

const xproto::Layout* ByName(const std::vector<xproto::Layout>& layouts, const std::string& name)
{
    for (const xproto::Layout& layout : layouts) {
        if (layout.name == name)
            return &layout;
    }
    return nullptr;
}

const xproto::Layout* ByNumber(const std::vector<xproto::Layout>& layouts, int number)
{
    for (const xproto::Layout& layout : layouts) {
        if (layout.number == number)
            return &layout;
    }
    return nullptr;
}

// Does no bounds check of its own; DecodeFixed has compared the answer with the layout's size
// before calling it.
std::uint32_t Get(const RawClient& client, const std::vector<std::uint8_t>& bytes, const xproto::Scalar& scalar)
{
    switch (scalar.size) {
    case 1:
        return bytes[static_cast<std::size_t>(scalar.offset)];
    case 2:
        return client.Get16(bytes, static_cast<std::size_t>(scalar.offset));
    default:
        return client.Get32(bytes, static_cast<std::size_t>(scalar.offset));
    }
}

// Grows the buffer with zero bytes when the field ends beyond it, which is how list elements get
// appended after the fixed part. A value wider than its field is cut to the low bits.
void Put(const RawClient& client, std::vector<std::uint8_t>& bytes, int offset, int size, std::uint32_t value)
{
    const auto at = static_cast<std::size_t>(offset);
    if (bytes.size() < at + static_cast<std::size_t>(size))
        bytes.resize(at + static_cast<std::size_t>(size), 0);
    if (size == 1)
        bytes[at] = static_cast<std::uint8_t>(value);
    else if (size == 2)
        client.Put16(bytes, at, static_cast<std::uint16_t>(value));
    else
        client.Put32(bytes, at, value);
}

// An answer needs at least 32 bytes, or the layout's fixed size if that is larger. The map is
// cleared only after this check, so a short answer leaves the caller's fields as they were, and
// anything a caller adds must be added after this call.
bool DecodeFixed(const RawClient& client, const xproto::Layout& layout, const std::vector<std::uint8_t>& answer,
                 FieldValues* fields)
{
    if (answer.size() < static_cast<std::size_t>(std::max<int>(layout.fixedSize, AnswerBytes)))
        return false;
    fields->clear();
    for (const xproto::Scalar& scalar : layout.fixed) {
        if (!scalar.pad)
            (*fields)[scalar.name] = Get(client, answer, scalar);
    }
    return true;
}

// Every fixed field from `fields`, then the list; byte 0 is `firstByte`, and for an
// extension's request byte 1 its minor opcode.
std::vector<std::uint8_t> BuildRequest(const RawClient& client, const xproto::Layout& request, std::uint8_t firstByte,
                                       const FieldValues& fields, const std::vector<std::uint32_t>& list)
{
    // At least 4 bytes, so the opcode, byte 1 and the length field have a place even when the
    // layout's fixed part is smaller.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(request.fixedSize, 4)), 0);
    bytes[0] = firstByte;
    for (const xproto::Scalar& scalar : request.fixed) {
        // A field that the caller leaves out keeps the zero from the initial fill. A name in the
        // map that the layout does not have is ignored.
        const auto it = fields.find(scalar.name);
        if (!scalar.pad && it != fields.end())
            Put(client, bytes, scalar.offset, scalar.size, it->second);
    }
    // Only the layout's first list is filled.
    if (!request.lists.empty() && !list.empty()) {
        const std::vector<xproto::Scalar>& element = request.lists[0].element;
        int elementSize = 0;
        // An element is as long as the end of its furthest member: four 2-byte members at 0, 2, 4
        // and 6 make 8 bytes.
        for (const xproto::Scalar& scalar : element)
            elementSize = std::max(elementSize, scalar.offset + scalar.size);
        int offset = request.fixedSize;
        std::size_t next = 0;
        while (next < list.size()) {
            for (const xproto::Scalar& scalar : element) {
                if (next >= list.size())
                    break;
                // Padding is written as 0 and takes no value from the list, so callers give only
                // the real members, in layout order.
                Put(client, bytes, offset + scalar.offset, scalar.size, scalar.pad ? 0 : list[next++]);
            }
            offset += elementSize;
        }
    }
    // Pads to a multiple of 4 before the length is worked out: 13 bytes become 16, and the length
    // field gets 4. The length is written last because the list may have grown the request.
    bytes.resize((bytes.size() + 3) & ~std::size_t{3}, 0);
    client.Put16(bytes, 2, static_cast<std::uint16_t>(bytes.size() / 4));
    return bytes;
}

}  // namespace

const xproto::Protocol* CoreProtocol()
{
    static xproto::Protocol protocol;
    // The load runs once, on first use, and a failure is remembered too, so later calls return
    // null without reading the file again.
    static const bool loaded = protocol.Load("/usr/share/xcb/xproto.xml");
    return loaded ? &protocol : nullptr;
}

std::vector<std::uint8_t> CoreRequest(const RawClient& client, const std::string& name, const FieldValues& fields,
                                      const std::vector<std::uint32_t>& list)
{
    const xproto::Protocol* protocol = CoreProtocol();
    const xproto::Layout* request = protocol != nullptr ? ByName(protocol->Requests(), name) : nullptr;
    if (request == nullptr)
        return {};
    return BuildRequest(client, *request, static_cast<std::uint8_t>(request->number), fields, list);
}

bool DecodeReply(const RawClient& client, const std::string& requestName, const std::vector<std::uint8_t>& answer,
                 FieldValues* fields)
{
    const xproto::Protocol* protocol = CoreProtocol();
    const xproto::Layout* reply = protocol != nullptr ? ByName(protocol->Replies(), requestName) : nullptr;
    // The empty check must come before byte 0 is read. Sequence and length are added after
    // DecodeFixed, which would otherwise clear them.
    if (reply == nullptr || answer.empty() || answer[0] != ReplyByte || !DecodeFixed(client, *reply, answer, fields))
        return false;
    (*fields)["sequence"] = client.Get16(answer, 2);
    (*fields)["length"] = client.Get32(answer, 4);
    return true;
}

bool DecodeEvent(const RawClient& client, const std::vector<std::uint8_t>& answer, std::string* name,
                 FieldValues* fields)
{
    const xproto::Protocol* protocol = CoreProtocol();
    if (protocol == nullptr || answer.empty())
        return false;
    const xproto::Layout* event = ByNumber(protocol->Events(), answer[0] & ~SentEventFlag);
    if (event == nullptr || !DecodeFixed(client, *event, answer, fields))
        return false;
    // KeymapNotify has no sequence number; its bytes from 1 on hold key state, so reading one
    // there would give a false value.
    if (event->hasSequence)
        (*fields)["sequence"] = client.Get16(answer, 2);
    *name = event->name;
    return true;
}

bool DecodeError(const RawClient& client, const std::vector<std::uint8_t>& answer, std::string* name,
                 FieldValues* fields)
{
    const xproto::Protocol* protocol = CoreProtocol();
    // Byte 0 is zero for an error, and byte 1 holds the code that selects the layout, so two bytes
    // must be present.
    if (protocol == nullptr || answer.size() < 2 || answer[0] != 0)
        return false;
    const xproto::Layout* error = ByNumber(protocol->Errors(), answer[1]);
    if (error == nullptr || !DecodeFixed(client, *error, answer, fields))
        return false;
    (*fields)["code"] = answer[1];
    (*fields)["sequence"] = client.Get16(answer, 2);
    *name = error->name;
    return true;
}

const xproto::Protocol* ExtensionLayouts(const std::string& file)
{
    static std::map<std::string, std::unique_ptr<xproto::Protocol>> loaded;
    const auto it = loaded.find(file);
    // A null entry counts as found, so a file that failed to load is not tried again.
    if (it != loaded.end())
        return it->second.get();
    const xproto::Protocol* core = CoreProtocol();
    auto protocol = std::make_unique<xproto::Protocol>();
    // The core layouts are handed to Load, so without them no extension loads. A file that gives
    // no extension name is treated as a failure, because Query needs the name to ask the server.
    if (core == nullptr || !protocol->Load("/usr/share/xcb/" + file + ".xml", core) ||
        protocol->ExtensionName().empty())
        protocol.reset();
    // The map owns the layout through a pointer, so its address holds when further files are
    // added.
    return (loaded[file] = std::move(protocol)).get();
}

// True means that the file was loaded and the server replied, even if the reply says the extension
// is absent. The layouts stay set in either case.
bool ExtensionProtocol::Query(RawClient& client, const std::string& file)
{
    protocol_ = ExtensionLayouts(file);
    present_ = false;
    return protocol_ != nullptr && QueryByName(client, protocol_->ExtensionName());
}

bool ExtensionProtocol::QueryByName(RawClient& client, const std::string& name)
{
    present_ = false;
    // BuildRequest takes list entries as 32-bit values, so the name is widened here and each
    // character goes back to the size of its list member.
    std::vector<std::uint32_t> characters(name.begin(), name.end());
    // The name's length is passed explicitly because BuildRequest does not derive count fields
    // from the list.
    const std::vector<std::uint8_t> request =
        CoreRequest(client, "QueryExtension", {{"name_len", static_cast<std::uint32_t>(name.size())}}, characters);
    std::vector<std::uint8_t> answer;
    FieldValues fields;
    if (!client.Write(request) || !client.ReadAnswer(&answer) ||
        !ovx::test::DecodeReply(client, "QueryExtension", answer, &fields))
        return false;
    present_ = fields["present"] != 0;
    majorOpcode_ = static_cast<std::uint8_t>(fields["major_opcode"]);
    firstEvent_ = static_cast<std::uint8_t>(fields["first_event"]);
    firstError_ = static_cast<std::uint8_t>(fields["first_error"]);
    return true;
}

std::vector<std::uint8_t> ExtensionProtocol::Request(const RawClient& client, const std::string& name,
                                                     const FieldValues& fields,
                                                     const std::vector<std::uint32_t>& list) const
{
    const xproto::Layout* request = protocol_ != nullptr ? ByName(protocol_->Requests(), name) : nullptr;
    if (request == nullptr)
        return {};
    // BuildRequest puts the server's major opcode in byte 0. The minor opcode goes into byte 1
    // afterwards, replacing whatever the fixed fields put there.
    std::vector<std::uint8_t> bytes = BuildRequest(client, *request, majorOpcode_, fields, list);
    bytes[1] = static_cast<std::uint8_t>(request->number);
    return bytes;
}

int ExtensionProtocol::MinorOpcode(const std::string& name) const
{
    const xproto::Layout* request = protocol_ != nullptr ? ByName(protocol_->Requests(), name) : nullptr;
    return request != nullptr ? request->number : -1;
}

bool ExtensionProtocol::DecodeReply(const RawClient& client, const std::string& requestName,
                                    const std::vector<std::uint8_t>& answer, FieldValues* fields) const
{
    const xproto::Layout* reply = protocol_ != nullptr ? ByName(protocol_->Replies(), requestName) : nullptr;
    if (reply == nullptr || answer.empty() || answer[0] != ReplyByte || !DecodeFixed(client, *reply, answer, fields))
        return false;
    (*fields)["sequence"] = client.Get16(answer, 2);
    (*fields)["length"] = client.Get32(answer, 4);
    return true;
}

bool ExtensionProtocol::DecodeEvent(const RawClient& client, const std::vector<std::uint8_t>& answer,
                                    std::string* name, FieldValues* fields) const
{
    // A base of 0 means that the server assigned no events or has not been asked, so no number can
    // be matched.
    if (protocol_ == nullptr || answer.empty() || firstEvent_ == 0)
        return false;
    // Layouts number events from 0, while the server adds its base. With base 90, a sent event
    // with first byte 219 is masked to 91 and looked up as 1.
    const xproto::Layout* event = ByNumber(protocol_->Events(), (answer[0] & ~SentEventFlag) - firstEvent_);
    if (event == nullptr || !DecodeFixed(client, *event, answer, fields))
        return false;
    if (event->hasSequence)
        (*fields)["sequence"] = client.Get16(answer, 2);
    *name = event->name;
    return true;
}

bool ExtensionProtocol::DecodeError(const RawClient& client, const std::vector<std::uint8_t>& answer,
                                    std::string* name, FieldValues* fields) const
{
    if (protocol_ == nullptr || answer.size() < 2 || answer[0] != 0 || firstError_ == 0)
        return false;
    // The code is made relative for the lookup only: with base 128, code 130 selects error 2, and
    // "code" still returns 130.
    const xproto::Layout* error = ByNumber(protocol_->Errors(), answer[1] - firstError_);
    if (error == nullptr || !DecodeFixed(client, *error, answer, fields))
        return false;
    (*fields)["code"] = answer[1];
    (*fields)["sequence"] = client.Get16(answer, 2);
    *name = error->name;
    return true;
}

}  // namespace ovx::test
