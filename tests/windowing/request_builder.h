#pragma once

// Requests for handler tests, built field by field in the server's byte order.

#include <cstdint>
#include <cstring>
#include <vector>

#include "server/client.h"

namespace testreq {

// A request in the server's byte order, built field by field.
class Request {
public:
    explicit Request(int opcode, int data = 0)
        : bytes_{static_cast<std::uint8_t>(opcode), static_cast<std::uint8_t>(data), 0, 0}
    {
    }
    Request& Card8(std::uint8_t value)
    {
        bytes_.push_back(value);
        return *this;
    }
    Request& Card16(std::uint16_t value)
    {
        Append(&value, 2);
        return *this;
    }
    Request& Card32(std::uint32_t value)
    {
        Append(&value, 4);
        return *this;
    }
    Request& Rectangle(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height)
    {
        return Card16(static_cast<std::uint16_t>(x)).Card16(static_cast<std::uint16_t>(y)).Card16(width).Card16(height);
    }
    // Pads to 4 bytes and sets the length field (unless `units` overrides it).
    std::vector<std::uint8_t> Done(int units = -1)
    {
        while (bytes_.size() % 4 != 0)
            bytes_.push_back(0);
        const auto length = static_cast<std::uint16_t>(units >= 0 ? units : static_cast<int>(bytes_.size() / 4));
        std::memcpy(bytes_.data() + 2, &length, 2);
        return bytes_;
    }

private:
    void Append(const void* value, std::size_t size)
    {
        const auto* p = static_cast<const std::uint8_t*>(value);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    std::vector<std::uint8_t> bytes_;
};

// Runs a handler on the request as the dispatcher would, the length taken from the request and
// the error value preset to a mark that shows whether the handler set it.
inline int RunRequest(ClientRecord* client, RequestHandler handler, std::vector<std::uint8_t>& bytes)
{
    client->request = bytes.data();
    std::uint16_t length;
    std::memcpy(&length, bytes.data() + 2, 2);
    client->requestLength = length;
    client->errorValue = 0xDEADBEEF;
    return handler(client);
}

}  // namespace testreq
