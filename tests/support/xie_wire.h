#pragma once

// An X Image Extension (XIE 5.0) client over the raw client, in its byte order: requests and
// photoflo elements built by name with their fields by name, as the protocol's encoding lays
// them out, and the extension's replies, errors and events read back.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/raw_client.h"

namespace ovx::test::xie {

using Bytes = std::vector<std::uint8_t>;
using Fields = std::map<std::string, std::uint32_t>;

// A field of a request or element: its name, byte offset and width in bytes (1, 2 or 4).
struct Field {
    const char* name;
    std::uint8_t offset;
    std::uint8_t width;
};

struct Layout {
    const char* name;
    std::uint16_t code;  // minor opcode, or element type
    std::uint16_t units;  // fixed length in 4-byte units
    bool variable;  // data may follow the fixed part
    std::vector<Field> fields;
};

// The 26 requests by minor opcode (1 to 26) and the 37 elements by type (1 to 37).
const std::vector<Layout>& RequestLayouts();
const std::vector<Layout>& ElementLayouts();
const Layout* RequestLayout(const std::string& name);
const Layout* ElementLayout(const std::string& name);

// The IEEE single-precision bits of a value, for float fields.
std::uint32_t FloatBits(float value);

// The request `name` ("QueryImageExtension", "CreateROI"...) to the extension's major opcode:
// its fixed fields from `fields` (0 when not given), then `tail` (elements, client data),
// padded to 4; the length counts all of it. Empty for an unknown name.
Bytes Request(const RawClient& client, std::uint8_t majorOpcode, const std::string& name, const Fields& fields = {},
              const Bytes& tail = {});
// The element `name` ("ImportClientLUT", "Blend"...): type, length, fixed fields, then
// `variable` (technique parameters, a kernel, tiles), padded to 4; the length counts it all.
Bytes Element(const RawClient& client, const std::string& name, const Fields& fields = {}, const Bytes& variable = {});
// 32-bit words in the client's order, for variable parts.
Bytes Words(const RawClient& client, const std::vector<std::uint32_t>& words);

struct ImageExtensionReply {
    std::uint16_t sequence = 0;
    std::uint32_t length = 0;
    std::uint16_t majorVersion = 0, minorVersion = 0;
    std::uint8_t serviceClass = 0, alignment = 0;
    std::uint16_t mantissaBits = 0;
    std::int32_t maximumExponent = 0, minimumExponent = 0;
    std::vector<std::uint32_t> levels;
};
bool ParseImageExtension(const RawClient& client, const Bytes& reply, ImageExtensionReply* out);

struct TechniqueEntry {
    bool needsParameters = false;
    std::uint8_t group = 0;
    std::uint16_t number = 0;
    std::uint8_t speed = 0;
    std::string name;
    std::size_t bytes = 0;  // of the entry in the reply
};
// The entries of a QueryTechniques reply; false when the reply's counts disagree with its size.
bool ParseTechniques(const RawClient& client, const Bytes& reply, std::vector<TechniqueEntry>* out);

// Any XIE error: the resource errors carry the id in `resource`; the Flo error its fields.
struct ErrorFields {
    std::uint8_t code = 0;  // byte 1
    std::uint16_t sequence = 0;
    std::uint32_t resource = 0;  // bytes 4-7: the id, or the Flo error's photoflo id
    std::uint16_t minorOpcode = 0;
    std::uint8_t majorOpcode = 0;
    std::uint8_t floCode = 0;
    std::uint32_t photospace = 0;
    std::uint16_t tag = 0, type = 0;
    std::uint32_t value = 0;  // bytes 20-23 as 32 bits
    std::uint16_t techniqueNumber = 0, techniqueUnits = 0;  // bytes 20-21, 22-23
    std::uint8_t techniqueGroup = 0;  // byte 24
};
ErrorFields ParseError(const RawClient& client, const Bytes& error);

struct EventFields {
    std::uint8_t code = 0;
    std::uint8_t detail = 0;
    std::uint16_t sequence = 0;
    std::uint32_t time = 0, photospace = 0, flo = 0;
    std::uint16_t tag = 0, type = 0;
};
EventFields ParseEvent(const RawClient& client, const Bytes& event);

}  // namespace ovx::test::xie
