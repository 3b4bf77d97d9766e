/*
 * Keeps the registry of protocol extensions and answers the requests that look them up by name or
 * list them. StartExtensions runs the enabled initialisers, RegisterExtension gives an extension
 * its major opcode and its event and error ranges and puts its handlers into the dispatch tables,
 * and CloseAllExtensions undoes this at the end of a generation. An extension's place in
 * extensionList fixes its opcode, so entries are appended and never reordered while clients may
 * use them.
 */
#include "server/extension.h"

#include <cstring>

#include "extensions/extension_init.h"
#include "server/client.h"
#include "server/dispatch.h"
#include "server/os/memory.h"
#include "server/os/server_settings.h"
#include "server/protocol/errors.h"
#include "server/protocol/requests.h"
#include "server/protocol/wire.h"
#include "server/reply.h"
#include "shell/config.h"
#include "xie/engine/xie_extension.h"

// Entry i serves major opcode FirstExtensionOpcode + i. The list owns its records, and each record
// owns its name and aliases.
ExtensionRecord** extensionList = nullptr;
int extensionCount = 0;

namespace {

// Exclusive bound: the highest error code that can be handed out is 254.
constexpr int ErrorCodeLimit = 255;

// The next unassigned event type and error code. Both only grow until CloseAllExtensions resets
// them.
int nextEventType = FirstExtensionEvent;
int nextErrorCode = FirstExtensionErrorCode;

char* CopyName(const char* name)
{
    // Returns null when the allocation fails; otherwise the caller owns the copy.
    const std::size_t length = std::strlen(name);
    auto* copy = static_cast<char*>(xalloc(static_cast<std::int64_t>(length) + 1));
    if (copy != nullptr)
        std::memcpy(copy, name, length + 1);
    return copy;
}

bool NameIs(const char* name, const char* bytes, std::uint32_t length)
{
    // The bytes come from a request and have no terminator, so the lengths are compared first and
    // memcmp stays within both.
    return std::strlen(name) == length && std::memcmp(name, bytes, length) == 0;
}

}  // namespace

ExtensionRecord* RegisterExtension(const char* name, int eventCount, int errorCount,
                                   ExtensionRequestHandler requestHandler,
                                   ExtensionRequestHandler swappedRequestHandler, ExtensionCloseDownProc closeDown,
                                   MinorOpcodeProc minorOpcode, RequestNameProc requestName)
{
    // requestName is the one callback that may be null.
    if (name == nullptr || requestHandler == nullptr || swappedRequestHandler == nullptr || closeDown == nullptr ||
        minorOpcode == nullptr)
        return nullptr;
    // Every limit is checked before anything is allocated or assigned, so a refused registration
    // uses up no opcode, event type or error code.
    if (eventCount < 0 || errorCount < 0 || nextEventType + eventCount > EventCodeLimit ||
        nextErrorCode + errorCount > ErrorCodeLimit)
        return nullptr;
    if (FirstExtensionOpcode + extensionCount >= RequestTableSize)
        return nullptr;
    auto* extension = static_cast<ExtensionRecord*>(xallocZeroed(sizeof(ExtensionRecord)));
    if (extension == nullptr)
        return nullptr;
    extension->name = CopyName(name);
    if (extension->name == nullptr) {
        xfree(extension);
        return nullptr;
    }
    // The result is held apart from extensionList, so on failure the registry still has its old
    // pointer and count and only the new record is released.
    auto* grown = static_cast<ExtensionRecord**>(
        xreallocate(extensionList, std::int64_t{extensionCount + 1} * std::int64_t{sizeof(ExtensionRecord*)}));
    if (grown == nullptr) {
        xfree(extension->name);
        xfree(extension);
        return nullptr;
    }
    extensionList = grown;
    extension->index = extensionCount;
    extension->majorOpcode = FirstExtensionOpcode + extension->index;
    extension->closeDown = closeDown;
    extension->minorOpcode = minorOpcode;
    extension->requestName = requestName;
    extensionList[extensionCount++] = extension;
    // Clients of either byte order are served from here on, each through its own table.
    requestTable[extension->majorOpcode] = requestHandler;
    swappedRequestTable[extension->majorOpcode] = swappedRequestHandler;
    // Ranges are half-open: with 64 as the next type, two events give firstEvent 64 and lastEvent
    // 66, and the next extension starts at 66. With no events both fields keep the zero of the
    // zeroed record.
    if (eventCount > 0) {
        extension->firstEvent = nextEventType;
        extension->lastEvent = nextEventType + eventCount;
        nextEventType += eventCount;
    }
    if (errorCount > 0) {
        extension->firstError = nextErrorCode;
        extension->lastError = nextErrorCode + errorCount;
        nextErrorCode += errorCount;
    }
    return extension;
}

void StartExtensions(int, char**)
{
    // The order fixes the major opcodes and event and error bases clients see.
    // Shapes reach the desktop only where the root is one desktop window.
    if (ServerConfig.EnableExtShape && ServerConfig.WindowMode == 0)
        InitShapeExtension();
    // Its screen and window private indices are taken before the root windows exist.
    if (ServerConfig.EnableExtMultiBuf)
        InitMultiBufferingExtension();
    // XTestDisabled follows EnableExtXtest each generation.
    if (!XTestDisabled)
        InitXTestExtension();
    // An extension that is switched off takes no slot, so those registered after it move to lower
    // opcodes.
    if (ServerConfig.EnableExtBigReq)
        InitBigRequestsExtension();
    if (ServerConfig.EnableExtMITMisc)
        InitMitSundryExtension();
    if (ServerConfig.EnableExtImage)
        XieSetUp();
    if (ServerConfig.EnableExtSync)
        InitSyncExtension();
    if (ServerConfig.EnableExtXCMisc)
        InitXCMiscExtension();
}

void CloseAllExtensions()
{
    // Closes in reverse order of registration, so an extension's closeDown runs while those
    // registered before it are still in place.
    for (int i = extensionCount - 1; i >= 0; --i) {
        ExtensionRecord* extension = extensionList[i];
        extension->closeDown(extension);
        // Shrinking the count before the record is freed keeps lookups by index or name from
        // reaching it.
        extensionCount = i;
        // The slots go back to their defaults: the next generation may register fewer
        // extensions, and this one's handlers and event swappers would reach freed state.
        requestTable[extension->majorOpcode] = HandleBadRequest;
        swappedRequestTable[extension->majorOpcode] = HandleBadRequest;
        // For an extension without events both bounds are 0 and the loop does nothing.
        for (int type = extension->firstEvent; type < extension->lastEvent; ++type)
            eventSwapTable[type] = SwapNotImplemented;
        xfree(extension->name);
        for (int alias = extension->aliasCount - 1; alias >= 0; --alias)
            xfree(extension->aliases[alias]);
        xfree(extension->aliases);
        xfree(extension);
    }
    xfree(extensionList);
    extensionList = nullptr;
    extensionCount = 0;
    // Starting over lets the next generation assign the same numbers again if it registers the
    // same extensions in the same order.
    nextEventType = FirstExtensionEvent;
    nextErrorCode = FirstExtensionErrorCode;
}

MinorOpcodeProc ExtensionMinorOpcodeProc(int majorOpcode)
{
    // Core opcodes give a negative index and so null, as do opcodes beyond the last registered
    // extension.
    const int index = majorOpcode - FirstExtensionOpcode;
    if (index < 0 || index >= extensionCount)
        return nullptr;
    return extensionList[index]->minorOpcode;
}

int HandleQueryExtension(ClientRecord* client)
{
    // The name length lies in the second unit, so the request must have one before it is read.
    if (client->requestLength <= 1)
        return BadLength;
    const std::uint32_t length = RequestCard16(client, 4);
    // 8 header bytes plus the name, rounded up to whole units: a 5-byte name gives (5 + 11) / 4 =
    // 4 units, or 16 bytes with 3 of padding.
    if (client->requestLength != (length + 11) / 4)
        return BadLength;
    const char* name = reinterpret_cast<const char*>(client->request + 8);
    const ExtensionRecord* found = nullptr;
    // The break in the alias loop leaves only that loop, so the found test in the condition is
    // what ends the search after an alias match.
    for (int i = 0; i < extensionCount && found == nullptr; ++i) {
        const ExtensionRecord* extension = extensionList[i];
        if (NameIs(extension->name, name, length)) {
            found = extension;
            break;
        }
        for (int alias = extension->aliasCount - 1; alias >= 0; --alias) {
            if (NameIs(extension->aliases[alias], name, length)) {
                found = extension;
                break;
            }
        }
    }
    std::uint8_t reply[ReplySize] = {};
    PutReplyHeader(reply, client, 0);
    // An unknown name is not an error: the zeroed reply says the extension is absent. A first
    // event or error of 0 means the extension has none.
    if (found != nullptr) {
        reply[8] = 1;
        reply[9] = static_cast<std::uint8_t>(found->majorOpcode);
        reply[10] = static_cast<std::uint8_t>(found->firstEvent);
        reply[11] = static_cast<std::uint8_t>(found->firstError);
    }
    WriteReplyToClient(client, QueryExtensionOpcode, ReplySize, reply);
    return client->exception;
}

int HandleListExtensions(ClientRecord* client)
{
    if (client->requestLength != 1)
        return BadLength;
    int names = 0;
    std::int64_t listSize = 0;
    // Sizes the list in a first pass so that it can be allocated once. A name costs its length
    // plus one, so "SHAPE" adds 6 bytes. The second pass must visit the same names, or it would
    // not fill the buffer exactly.
    const auto count = [&](const char* name) {
        ++names;
        listSize += 1 + static_cast<std::int64_t>(std::strlen(name));
    };
    for (int i = 0; i < extensionCount; ++i) {
        count(extensionList[i]->name);
        for (int alias = extensionList[i]->aliasCount - 1; alias >= 0; --alias)
            count(extensionList[i]->aliases[alias]);
    }
    std::uint8_t* list = nullptr;
    if (listSize > 0) {
        list = static_cast<std::uint8_t*>(xalloc(listSize));
        if (list == nullptr)
            return BadAlloc;
        std::uint8_t* at = list;
        // Writes a length byte and then the characters without a terminator, moving at to the
        // place of the next name.
        const auto put = [&](const char* name) {
            const std::size_t length = std::strlen(name);
            *at++ = static_cast<std::uint8_t>(length);
            std::memcpy(at, name, length);
            at += length;
        };
        for (int i = 0; i < extensionCount; ++i) {
            put(extensionList[i]->name);
            for (int alias = extensionList[i]->aliasCount - 1; alias >= 0; --alias)
                put(extensionList[i]->aliases[alias]);
        }
    }
    std::uint8_t reply[ReplySize] = {};
    // Rounded up to 4-byte units: a list of 14 bytes is announced as 4 units.
    PutReplyHeader(reply, client, static_cast<std::uint32_t>((listSize + 3) / 4));
    // Aliases are counted as names of their own, so this can exceed the number of extensions.
    reply[1] = static_cast<std::uint8_t>(names);
    WriteReplyToClient(client, ListExtensionsOpcode, ReplySize, reply);
    WriteBytesToClient(client, static_cast<std::int32_t>(listSize), list);
    xfree(list);
    return client->exception;
}
