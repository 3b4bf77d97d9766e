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

// An extension as xcb-proto's file of that name describes it ("bigreq", "xc_misc", "xtest",
// "shape", "sync"), with the major opcode and the event and error bases one server gave it:
// requests and answers by name, in the raw client's byte order, and no number written twice.
class ExtensionProtocol {
public:
    // Loads the file and asks the server with QueryExtension under the file's extension name
    // (the connection must have no other answer due). False when the file cannot be read or
    // no reply came; Present() tells whether the server has the extension.
    [[nodiscard]] bool Query(RawClient& client, const std::string& file);
    // For an extension xcb-proto has no file for: only its codes, no layouts.
    [[nodiscard]] bool QueryByName(RawClient& client, const std::string& name);
    bool Present() const { return present_; }
    std::uint8_t MajorOpcode() const { return majorOpcode_; }
    std::uint8_t FirstEvent() const { return firstEvent_; }
    std::uint8_t FirstError() const { return firstError_; }
    const xproto::Protocol* Layouts() const { return protocol_; }

    // As CoreRequest, with the major opcode in byte 0 and the request's minor opcode in byte 1.
    std::vector<std::uint8_t> Request(const RawClient& client, const std::string& name, const FieldValues& fields = {},
                                      const std::vector<std::uint32_t>& list = {}) const;
    // The minor opcode of a request, -1 for an unknown name.
    int MinorOpcode(const std::string& name) const;
    bool DecodeReply(const RawClient& client, const std::string& requestName, const std::vector<std::uint8_t>& answer,
                     FieldValues* fields) const;
    bool DecodeEvent(const RawClient& client, const std::vector<std::uint8_t>& answer, std::string* name,
                     FieldValues* fields) const;
    bool DecodeError(const RawClient& client, const std::vector<std::uint8_t>& answer, std::string* name,
                     FieldValues* fields) const;

private:
    const xproto::Protocol* protocol_ = nullptr;
    bool present_ = false;
    std::uint8_t majorOpcode_ = 0;
    std::uint8_t firstEvent_ = 0;
    std::uint8_t firstError_ = 0;
};

// Loaded once each; null when the file is not installed.
const xproto::Protocol* ExtensionLayouts(const std::string& file);

}  // namespace ovx::test
