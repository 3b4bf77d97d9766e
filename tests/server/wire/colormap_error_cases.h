#pragma once

// Colormap requests that fail, as a table a raw client sends in order, checking each error's
// code, sequence number, error value and major opcode; shared by the wire tests of a screen
// with and without a default colormap.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "tests/server/wire/wire_fixture.h"

namespace wire {

constexpr std::uint32_t NoSuchColormapId = 0x1FFFF0;

struct ColormapErrorCase {
    const char* what;
    Bytes (*build)(const RawClient& client, const SetupAnswer& answer);
    std::uint8_t code;
    std::uint32_t (*value)(const SetupAnswer& answer);  // null: not checked
};

// A request with a name after `fixed` units whose length sits at `lengthAt`; `units` 0 gives
// the length the name needs.
inline Bytes NamedRequest(const RawClient& client, std::uint8_t opcode, std::uint8_t data, std::uint16_t fixed,
                          std::size_t lengthAt, const std::string& name, std::uint16_t units = 0)
{
    const auto whole = static_cast<std::uint16_t>(fixed + (name.size() + 3) / 4);
    Bytes request = client.Request(opcode, units != 0 ? units : whole, data);
    if (request.size() < std::size_t{whole} * 4)
        request.resize(std::size_t{whole} * 4);
    client.Put16(request, lengthAt, static_cast<std::uint16_t>(name.size()));
    std::copy(name.begin(), name.end(), request.begin() + fixed * 4);
    return request;
}

// The checks that decide before any colormap is found, so they answer alike whether the screen
// has colormaps or not.
inline const ColormapErrorCase PreColormapErrorCases[] = {
    {"CreateColormap alloc 2 before the window",
     [](const RawClient& c, const SetupAnswer& a) {
         Bytes r = c.Request(78, 4, 2);
         c.Put32(r, 4, a.idBase | 1);
         c.Put32(r, 8, a.idBase | NoSuchColormapId);
         c.Put32(r, 12, a.screens[0].rootVisual);
         return r;
     },
     2, [](const SetupAnswer&) { return 2u; }},
    {"CreateColormap of a visual the screen does not have",
     [](const RawClient& c, const SetupAnswer& a) {
         Bytes r = c.Request(78, 4, 0);
         c.Put32(r, 4, a.idBase | 1);
         c.Put32(r, 8, a.screens[0].root);
         c.Put32(r, 12, 0x7FFF);
         return r;
     },
     8, [](const SetupAnswer&) { return 0x7FFFu; }},
    {"CopyColormapAndFree: the id before the source",
     [](const RawClient& c, const SetupAnswer& a) {
         Bytes r = c.Request(80, 3);
         c.Put32(r, 4, (a.idBase ^ 0x00400000) | 1);
         c.Put32(r, 8, a.idBase | NoSuchColormapId);
         return r;
     },
     14, [](const SetupAnswer& a) { return (a.idBase ^ 0x00400000) | 1; }},
    {"CopyColormapAndFree of no colormap",
     [](const RawClient& c, const SetupAnswer& a) {
         Bytes r = c.Request(80, 3);
         c.Put32(r, 4, a.idBase | 2);
         c.Put32(r, 8, a.idBase | NoSuchColormapId);
         return r;
     },
     12, [](const SetupAnswer& a) { return a.idBase | NoSuchColormapId; }},
    {"AllocNamedColor whose length does not fit its name, of no colormap",
     [](const RawClient& c, const SetupAnswer& a) {
         Bytes r = NamedRequest(c, 85, 0, 3, 8, "red", 5);
         c.Put32(r, 4, a.idBase | NoSuchColormapId);
         return r;
     },
     16, nullptr},
};

// Sends every case of the tables in order on a fresh connection, then checks the connection
// is still served.
inline void ExpectColormapErrors(RawClient& client, const SetupAnswer& answer,
                                 std::initializer_list<std::span<const ColormapErrorCase>> tables)
{
    std::uint16_t sequence = 0;
    for (const std::span<const ColormapErrorCase> table : tables) {
        for (const ColormapErrorCase& c : table) {
            SCOPED_TRACE(c.what);
            const Bytes request = c.build(client, answer);
            ASSERT_TRUE(client.Write(request));
            ++sequence;
            Bytes error;
            ASSERT_TRUE(client.ReadAnswer(&error));
            ASSERT_EQ(error[0], 0);
            EXPECT_EQ(error[1], c.code);
            EXPECT_EQ(client.Get16(error, 2), sequence);
            if (c.value != nullptr) {
                EXPECT_EQ(client.Get32(error, 4), c.value(answer));
            }
            EXPECT_EQ(error[10], request[0]);
        }
    }
    ASSERT_TRUE(client.Write(GetAtomName(client, 1)));
    Bytes reply;
    ASSERT_TRUE(client.ReadAnswer(&reply));
    EXPECT_EQ(reply[0], 1);
}

}  // namespace wire
