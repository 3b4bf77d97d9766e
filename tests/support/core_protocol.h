#pragma once

// Every core request, reply, event and error for the raw client, in its byte order, laid out
// as xcb-proto's xproto.xml describes them, so that a wire test can name a request and its
// fields and read the answer's fields by name in either byte order.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/raw_client.h"
#include "tests/support/xproto_layout.h"

namespace ovx::test {

// Fields by their protocol names; a struct's fields as "field.member", a fixed array's
// entries as "field[i]". Replies add "sequence" and "length", events "sequence" (when the
// type has one), errors "code" and "sequence".
using FieldValues = std::map<std::string, std::uint32_t>;

// Loaded once; null when xcb-proto is not installed.
const xproto::Protocol* CoreProtocol();

// The request `name` in the client's byte order: every fixed field from `fields` (0 when not
// given), then the request's list from `list`, each value in the size of its place in a list
// element (bytes for a byte list); the length is filled in and the request padded to 4.
// Empty for an unknown name.
std::vector<std::uint8_t> CoreRequest(const RawClient& client, const std::string& name, const FieldValues& fields = {},
                                      const std::vector<std::uint32_t>& list = {});

// The fixed fields of an answer read in the client's byte order. False when the answer is of
// another kind or shorter than its layout; an event's or error's name comes back too.
bool DecodeReply(const RawClient& client, const std::string& requestName, const std::vector<std::uint8_t>& answer,
                 FieldValues* fields);
bool DecodeEvent(const RawClient& client, const std::vector<std::uint8_t>& answer, std::string* name,
                 FieldValues* fields);
bool DecodeError(const RawClient& client, const std::vector<std::uint8_t>& answer, std::string* name,
                 FieldValues* fields);

}  // namespace ovx::test
