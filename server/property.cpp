/*
 * Stores window properties as a linked list in the window's optional record and serves the
 * requests that change, delete, read, list and rotate them. The handlers check the request and its
 * window and atoms, then work on the records that FindWindowProperty returns. Setting or removing
 * a single property can tell clients through PropertyNotify and tells the shell through an ntfb
 * hook. Events carry the time in ClockNow, so a handler that may send one refreshes the clock
 * first. A record's size counts items of its format, while copying and allocation work in bytes.
 */
#include "server/property.h"

#include <algorithm>
#include <cstring>

#include "server/atom.h"
#include "server/client.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/requests.h"
#include "server/protocol/event_fields.h"
#include "server/protocol/values.h"
#include "server/protocol/wire.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/swap.h"
#include "shell/property_hooks.h"
#include "windowing/events.h"
#include "windowing/timestamps.h"
#include "windowing/window.h"

namespace {

constexpr std::uint32_t MaxChangePropertyItems = 0x3FFFFFF9;
// The largest multiple of 4 that fits a signed 32-bit integer, the type in which a reply's data
// length is passed on. It is checked when an append or prepend makes a value grow.
constexpr std::int64_t MaxPropertyBytes = 0x7FFFFFFC;

std::int64_t PropertyBytes(const WindowProperty* property)
{
    // Five items of format 16 are 10 bytes. The product is taken in 64 bits so that a large count
    // cannot overflow it.
    return std::int64_t{property->size} * (property->format / 8);
}

void NotifyProperty(WindowNode* window, std::uint32_t name, int state)
{
    PropertyNotifyFields event{};
    event.code = PropertyNotify;
    event.window = window->drawable.id;
    event.atom = name;
    // The clock is not refreshed here; the caller decides how recent the time stamp is.
    event.time = ClockNow.milliseconds;
    event.state = static_cast<std::uint8_t>(state);
    (void)NotifyWindowClients(window, &event, 1, nullptr);
}

WindowProperty** PropertyListHead(WindowNode* window)
{
    return window->optional != nullptr ? &window->optional->properties : nullptr;
}

// Takes the property off the window's list; the record itself stays for the caller.
void UnlinkProperty(WindowNode* window, WindowProperty* property)
{
    // The property must be on this window's list: the walk has no check for the end. Following the
    // links themselves lets the first entry be removed like the others.
    WindowProperty** link = PropertyListHead(window);
    while (*link != property)
        link = &(*link)->next;
    *link = property->next;
    // The optional record may be gone after this, so callers must not rely on an earlier pointer
    // to it.
    if (window->optional->properties == nullptr)
        DropWindowOptionalIfDefault(window);
}

void FreeProperty(WindowProperty* property)
{
    xfree(property->data);
    xfree(property);
}

// False, with the atom as the error value, for an invalid atom.
bool CheckAtom(ClientRecord* client, std::uint32_t atom)
{
    if (IsValidAtom(atom))
        return true;
    client->errorValue = atom;
    return false;
}

// The writer of format-8 items: bytes need no swapping.
void WriteBytesAsList(ClientRecord* client, std::int32_t size, void* data)
{
    WriteBytesToClient(client, size, data);
}

}  // namespace

WindowProperty* FindWindowProperty(WindowNode* window, std::uint32_t name)
{
    if (window->optional == nullptr)
        return nullptr;
    for (WindowProperty* property = window->optional->properties; property != nullptr; property = property->next) {
        if (property->name == name)
            return property;
    }
    return nullptr;
}

// Answers 0 or an X error code, and on an error an existing property keeps its value, type and
// format. The data is copied, so the caller's buffer is needed only during the call.
int SetWindowProperty(WindowNode* window, std::uint32_t name, std::uint32_t type, int format, int mode,
                      std::uint32_t count, const void* data, bool sendEvent)
{
    const int itemSize = format / 8;
    const std::int64_t total = std::int64_t{count} * itemSize;
    WindowProperty* property = FindWindowProperty(window, name);
    if (property != nullptr) {
        // Only a replace may change type or format; added items must match the stored ones, since
        // one record has one format for all its items.
        if (mode != PropModeReplace && (format != property->format || type != property->type))
            return BadMatch;
        if (mode == PropModeReplace) {
            // Bytes are compared, not items: four items of format 8 replaced by one of format 32
            // are 4 bytes both times, and the block is reused.
            if (total != PropertyBytes(property)) {
                if (total == 0) {
                    xfree(property->data);
                    property->data = nullptr;
                } else {
                    void* resized = xreallocate(property->data, total);
                    // The record keeps its old pointer until the new block is known to exist.
                    if (resized == nullptr)
                        return BadAlloc;
                    property->data = resized;
                }
            }
            if (total > 0)
                std::memcpy(property->data, data, static_cast<std::size_t>(total));
            property->size = count;
            property->type = type;
            property->format = static_cast<std::int16_t>(format);
        } else if (count > 0) {
            const std::int64_t old = PropertyBytes(property);
            // Appends can grow a value past what its item count and a reply can carry.
            if (old + total > MaxPropertyBytes)
                return BadAlloc;
            if (mode == PropModeAppend) {
                auto* grown = static_cast<std::uint8_t*>(xreallocate(property->data, old + total));
                if (grown == nullptr)
                    return BadAlloc;
                // With 6 bytes stored and 4 new ones, the block grows to 10 and the new bytes
                // start at offset 6.
                std::memcpy(grown + old, data, static_cast<std::size_t>(total));
                property->data = grown;
            } else {
                // A prepend needs a second block because the old bytes move back: with 6 stored
                // and 4 new ones, the new go to 0 to 3 and the old to 4 to 9. The old block is
                // freed only after its bytes are copied.
                auto* block = static_cast<std::uint8_t*>(xalloc(old + total));
                if (block == nullptr)
                    return BadAlloc;
                if (old > 0)
                    std::memcpy(block + total, property->data, static_cast<std::size_t>(old));
                std::memcpy(block, data, static_cast<std::size_t>(total));
                xfree(property->data);
                property->data = block;
            }
            // Item counts can be added directly because the formats were found equal above.
            property->size += count;
        }
    } else {
        // For a name the window does not have yet, all three modes do the same and create the
        // property.
        if (window->optional == nullptr && !EnsureWindowOptional(window))
            return BadAlloc;
        // The zeroed record leaves data null when the new value is empty.
        property = static_cast<WindowProperty*>(xallocZeroed(sizeof(WindowProperty)));
        if (property == nullptr)
            return BadAlloc;
        if (total > 0) {
            property->data = xalloc(total);
            if (property->data == nullptr) {
                xfree(property);
                return BadAlloc;
            }
            std::memcpy(property->data, data, static_cast<std::size_t>(total));
        }
        property->name = name;
        property->type = type;
        property->format = static_cast<std::int16_t>(format);
        property->size = count;
        // Linked only when complete, and at the head, so listing gives the newest property first.
        property->next = window->optional->properties;
        window->optional->properties = property;
    }
    // Adding zero items to an existing property leaves its value alone but still comes here and
    // sends the event.
    if (sendEvent)
        NotifyProperty(window, name, PropertyNewValue);
    (void)ntfbPropertyChanged(window, property);
    return 0;
}

int RemoveWindowProperty(WindowNode* window, std::uint32_t name)
{
    WindowProperty* property = FindWindowProperty(window, name);
    // A missing property is no error and causes no event.
    if (property == nullptr)
        return 0;
    // The record leaves the list before anyone is told, so a lookup no longer finds it, but it is
    // freed only after the hook has received it.
    UnlinkProperty(window, property);
    NotifyProperty(window, name, PropertyDelete);
    (void)ntfbPropertyDeleted(window, property);
    FreeProperty(property);
    return 0;
}

void RemoveAllWindowProperties(WindowNode* window)
{
    if (window->optional == nullptr)
        return;
    WindowProperty* property = window->optional->properties;
    // The list is detached before the first event goes out, so the window already appears to have
    // no properties while the records are freed one by one. Clients get an event for each; the
    // ntfb hook is not called here.
    window->optional->properties = nullptr;
    while (property != nullptr) {
        WindowProperty* next = property->next;
        NotifyProperty(window, property->name, PropertyDelete);
        FreeProperty(property);
        property = next;
    }
}

int HandleChangeProperty(ClientRecord* client)
{
    // The fixed part is 6 units of 4 bytes; the fields up to offset 23 may be read only after this
    // check.
    if (client->requestLength < 6)
        return BadLength;
    RefreshClockNow();
    const std::uint8_t mode = client->request[1];
    if (mode > PropModeAppend) {
        client->errorValue = mode;
        return BadValue;
    }
    const std::uint8_t format = client->request[16];
    if (format != 8 && format != 16 && format != 32) {
        client->errorValue = format;
        return BadValue;
    }
    const std::uint32_t count = RequestCard32(client, 20);
    // The 27 is the 24 fixed bytes plus 3 to round up: 5 items of format 8 give (5 + 27) / 4 = 8
    // units, 6 fixed and 2 of data. The match must be exact, which also keeps the later copy
    // inside the request.
    if (count > MaxChangePropertyItems || client->requestLength != (std::int64_t{count} * (format / 8) + 27) / 4)
        return BadLength;
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    const std::uint32_t name = RequestCard32(client, 8);
    const std::uint32_t type = RequestCard32(client, 12);
    if (!CheckAtom(client, name) || !CheckAtom(client, type))
        return BadAtom;
    const int error = SetWindowProperty(window, name, type, format, mode, count, client->request + 24, true);
    return error != 0 ? error : client->exception;
}

int HandleDeleteProperty(ClientRecord* client)
{
    if (client->requestLength != 3)
        return BadLength;
    RefreshClockNow();
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    const std::uint32_t name = RequestCard32(client, 8);
    if (!CheckAtom(client, name))
        return BadAtom;
    (void)RemoveWindowProperty(window, name);
    return client->exception;
}

int HandleGetProperty(ClientRecord* client)
{
    if (client->requestLength != 6)
        return BadLength;
    const std::uint8_t remove = client->request[1];
    // Only a request that may delete can send an event and need a fresh time.
    if (remove != 0)
        RefreshClockNow();
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    const std::uint32_t name = RequestCard32(client, 8);
    if (!CheckAtom(client, name))
        return BadAtom;
    // Checked after window and atom, so BadWindow and BadAtom take precedence over this error.
    if (remove > 1) {
        client->errorValue = remove;
        return BadValue;
    }
    const std::uint32_t type = RequestCard32(client, 12);
    // AnyPropertyType is 0, which names no atom, so it must bypass the atom check.
    if (type != AnyPropertyType && !CheckAtom(client, type))
        return BadAtom;
    const std::uint32_t longOffset = RequestCard32(client, 16);
    const std::uint32_t longLength = RequestCard32(client, 20);

    std::uint8_t reply[ReplySize] = {};
    WindowProperty* property = FindWindowProperty(window, name);
    // A missing property is answered with success: type, format and all lengths stay 0.
    if (property == nullptr) {
        PutReplyHeader(reply, client, 0);
        WriteReplyToClient(client, GetPropertyOpcode, ReplySize, reply);
        return client->exception;
    }
    const std::int64_t total = PropertyBytes(property);
    // On a type mismatch the client learns the real type, format and full size but gets no data,
    // and the property stays even if deletion was asked for.
    if (type != AnyPropertyType && type != property->type) {
        PutReplyHeader(reply, client, 0);
        reply[1] = static_cast<std::uint8_t>(property->format);
        PutCard32(reply, 8, property->type);
        PutCard32(reply, 12, static_cast<std::uint32_t>(total));
        WriteReplyToClient(client, GetPropertyOpcode, ReplySize, reply);
        return client->exception;
    }
    // The offset counts 4-byte units whatever the format; widening first keeps 0x40000000 from
    // wrapping to 0.
    const std::int64_t start = std::int64_t{longOffset} * 4;
    // An offset exactly at the end is allowed and gives an empty value.
    if (start > total) {
        client->errorValue = longOffset;
        return BadValue;
    }
    // For 10 bytes of format 16 with offset 1 and length 1, start is 4, length is min(4, 6) = 4
    // and after is 2. The reply then announces 1 unit and 2 items.
    const std::int64_t length = std::min(std::int64_t{longLength} * 4, total - start);
    const std::int64_t after = total - start - length;
    PutReplyHeader(reply, client, static_cast<std::uint32_t>((length + 3) / 4));
    reply[1] = static_cast<std::uint8_t>(property->format);
    PutCard32(reply, 8, property->type);
    PutCard32(reply, 12, static_cast<std::uint32_t>(after));
    PutCard32(reply, 16, static_cast<std::uint32_t>(length / (property->format / 8)));
    // A read that leaves bytes behind never deletes, so a client can fetch a long value in parts
    // and lose it only with the last.
    const bool deleting = remove != 0 && after == 0;
    // The requester's own PropertyNotify comes before the reply.
    if (deleting)
        NotifyProperty(window, name, PropertyDelete);
    WriteReplyToClient(client, GetPropertyOpcode, ReplySize, reply);
    // Items of 16 or 32 bits reach a client of the other byte order in its order; the stored
    // value stays as it is.
    if (length > 0) {
        const ReplySwapProc writer = property->format == 16   ? WriteSwapped16
                                     : property->format == 32 ? WriteSwapped32
                                                              : WriteBytesAsList;
        WriteListToClient(client, writer, static_cast<std::int32_t>(length),
                          static_cast<std::uint8_t*>(property->data) + start);
    }
    if (deleting) {
        // This has to follow the writing of the list, which reads straight from the property's
        // data.
        UnlinkProperty(window, property);
        // The Windows side must not keep a title, hint or clipboard copy of a deleted value.
        (void)ntfbPropertyDeleted(window, property);
        FreeProperty(property);
    }
    return client->exception;
}

int HandleListProperties(ClientRecord* client)
{
    if (client->requestLength != 2)
        return BadLength;
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    WindowProperty* first = window->optional != nullptr ? window->optional->properties : nullptr;
    std::int64_t count = 0;
    for (WindowProperty* property = first; property != nullptr; property = property->next)
        ++count;
    std::uint32_t* names = nullptr;
    if (count > 0) {
        // The atoms are spread over the list's records, so they are gathered into one block for
        // the writer.
        names = static_cast<std::uint32_t*>(xalloc(count * std::int64_t{sizeof(std::uint32_t)}));
        if (names == nullptr)
            return BadAlloc;
        std::int64_t i = 0;
        for (WindowProperty* property = first; property != nullptr; property = property->next)
            names[i++] = property->name;
    }
    std::uint8_t reply[ReplySize] = {};
    // An atom fills one 4-byte unit, so the number of atoms is also the reply's extra length.
    PutReplyHeader(reply, client, static_cast<std::uint32_t>(count));
    PutCard16(reply, 8, static_cast<std::uint16_t>(count));
    WriteReplyToClient(client, ListPropertiesOpcode, ReplySize, reply);
    if (count > 0)
        WriteListToClient(client, WriteSwapped32InPlace, static_cast<std::int32_t>(count * 4), names);
    xfree(names);
    return client->exception;
}

int HandleRotateProperties(ClientRecord* client)
{
    if (client->requestLength < 3)
        return BadLength;
    const std::uint32_t count = RequestCard16(client, 8);
    // Three fixed units and one for each atom; the equality keeps atomAt inside the request.
    if (client->requestLength != count + 3)
        return BadLength;
    RefreshClockNow();
    WindowNode* window = LookupWindowById(RequestCard32(client, 4), client);
    if (window == nullptr)
        return BadWindow;
    // This also keeps the count from being a zero divisor in the rotation below.
    if (count == 0)
        return 0;
    // The records are looked up before any is renamed, because during the rotation two can briefly
    // bear the same name.
    auto* found = static_cast<WindowProperty**>(xalloc(std::int64_t{count} * std::int64_t{sizeof(WindowProperty*)}));
    if (found == nullptr)
        return BadAlloc;
    const auto atomAt = [client](std::uint32_t i) { return RequestCard32(client, 12 + static_cast<int>(i) * 4); };
    // Every atom is checked before anything changes, so a failing request leaves all names as they
    // were.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t atom = atomAt(i);
        int error = 0;
        if (!CheckAtom(client, atom)) {
            error = BadAtom;
        } else {
            // Comparing with the later atoms is enough to find a duplicate; a record listed twice
            // would be renamed twice.
            for (std::uint32_t j = i + 1; j < count && error == 0; ++j) {
                if (atomAt(j) == atom)
                    error = BadMatch;
            }
            found[i] = FindWindowProperty(window, atom);
            if (error == 0 && found[i] == nullptr)
                error = BadMatch;
        }
        if (error != 0) {
            xfree(found);
            return error;
        }
    }
    // The field is signed: 0xFFFF must become -1, not 65535.
    auto delta = static_cast<std::int32_t>(static_cast<std::int16_t>(RequestCard16(client, 10)));
    const auto n = static_cast<std::int32_t>(count);
    // A multiple of the count puts each name back where it was, so neither events nor hooks are
    // needed.
    if (delta % n != 0) {
        delta %= n;
        // The remainder keeps the sign of delta: with 3 atoms, -1 stays -1 and becomes 2 here,
        // which gives a valid index.
        if (delta < 0)
            delta += n;
        for (std::int32_t i = 0; i < n; ++i) {
            NotifyProperty(window, atomAt(static_cast<std::uint32_t>(i)), PropertyNewValue);
            // Names move and values stay in their records: with atoms A, B, C and a delta of 1,
            // the record of A becomes B, B becomes C and C becomes A. The new name comes from the
            // request, since the names in the records are changing during the loop.
            found[i]->name = atomAt(static_cast<std::uint32_t>((i + delta) % n));
            (void)ntfbPropertyChanged(window, found[i]);
        }
    }
    xfree(found);
    return 0;
}
