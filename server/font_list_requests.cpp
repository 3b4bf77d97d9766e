/*
 * Unpacks the font-listing and font-path requests and hands their data to the windowing layer. The
 * two listing handlers share one length check and pass on the callee's result. The font-path
 * handlers walk or send a packed run of names, each preceded by its length byte, and end with the
 * client's exception value.
 */
#include "server/font_list_requests.h"

#include <cstdint>

#include "server/client.h"
#include "server/protocol/errors.h"
#include "server/protocol/requests.h"
#include "server/reply.h"
#include "windowing/font_list.h"
#include "windowing/font_path.h"

namespace {

constexpr int RequestHeaderBytes = 8;

// ListFonts and ListFontsWithInfo: the maximum, then the pattern's length and the pattern.
bool PatternRequestFits(const ClientRecord* client)
{
    // The pattern is padded to whole 4-byte units after the 8-byte header: a length of 5 gives (5
    // + 11) / 4 = 4 units, 16 bytes. The test for 2 units comes first because the length itself is
    // read from byte 6.
    return client->requestLength >= 2 && client->requestLength == (RequestCard16(client, 6) + 11u) / 4;
}

const char* PatternOf(const ClientRecord* client)
{
    return reinterpret_cast<const char*>(client->request + RequestHeaderBytes);
}

}  // namespace

int HandleListFonts(ClientRecord* client)
{
    if (!PatternRequestFits(client))
        return BadLength;
    return ListFonts(client, PatternOf(client), RequestCard16(client, 6), RequestCard16(client, 4));
}

int HandleListFontsWithInfo(ClientRecord* client)
{
    if (!PatternRequestFits(client))
        return BadLength;
    return StartListFontsWithInfo(client, RequestCard16(client, 6), PatternOf(client), RequestCard16(client, 4));
}

int HandleSetFontPath(ClientRecord* client)
{
    if (client->requestLength < 2)
        return BadLength;
    const int count = RequestCard16(client, 4);
    const std::uint8_t* entries = client->request + RequestHeaderBytes;
    std::int64_t left = 4 * static_cast<std::int64_t>(client->requestLength) - RequestHeaderBytes;
    std::int64_t at = 0;
    for (int i = 0; i < count; ++i) {
        // left is tested before entries[at] is read, so a count larger than the data ends in
        // BadLength instead of a read past the request.
        if (left <= 0 || left < entries[at] + 1)
            return BadLength;
        const int length = entries[at];
        left -= length + 1;
        at += length + 1;
    }
    // Up to 3 bytes may remain as padding: names of 3 and 4 bytes take 9 bytes of a 12-byte list
    // and leave 3.
    if (left >= 4)
        return BadLength;
    int badIndex = 0;
    const int error = dixSetFontPath(client, count, entries, &badIndex);
    if (error != 0) {
        client->errorValue = static_cast<std::uint32_t>(badIndex);
        return error;
    }
    return client->exception;
}

int HandleGetFontPath(ClientRecord* client)
{
    if (client->requestLength != 1)
        return BadLength;
    int count = 0;
    int total = 0;
    const std::uint8_t* names = dixGetFontPath(&count, &total);
    // Null is a failure only when there was something to return; an empty path is a valid reply.
    if (names == nullptr && count + total != 0)
        return BadAlloc;
    std::uint8_t reply[ReplySize] = {};
    PutReplyHeader(reply, client, static_cast<std::uint32_t>((count + total + 3) / 4));
    PutCard16(reply, 8, static_cast<std::uint16_t>(count));
    WriteReplyToClient(client, GetFontPathOpcode, sizeof reply, reply);
    if (count != 0 || total != 0)
        WriteBytesToClient(client, count + total, names);
    return client->exception;
}
