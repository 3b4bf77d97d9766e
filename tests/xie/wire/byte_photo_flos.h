/*
 * Runs a photoflo built from already encoded elements over one client connection and collects its
 * output as bytes. A test joins Import, its own elements and Export into a list, and Execute
 * assigns the photoflo id that Put, PutRectangles and GetAll then take. Elements are addressed by
 * phototag, which is their place in the list counted from 1. Client data has to be put before
 * GetAll can read a result that depends on it. Pattern and InBoxes help a test work out the
 * expected pixels itself.
 */
#pragma once

// What the element tests on the wire share: one band of bytes in through an uncompressed
// ImportClientPhoto, through the elements under test, and out through ExportClientPhoto, with
// the photoflo created and executed, fed by PutClientData and read back by GetClientData.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <memory>
#include <vector>

#include "tests/xie/wire/xie_connection.h"

namespace xiewire {

// Bytes, most significant bit first, lines padded to a byte.
inline const Bytes ByteDecode{2, 2, 8, 0, 1, 0, 0, 0};
// Four bytes make one parameter unit, which is the lengthParams of 1 that Export states; an
// encoding of another size would not match it.
inline const Bytes ByteEncode{2, 2, 8, 1};
// The same layout with a pixel stride of 1, for exports of two-level data.
inline const Bytes BitEncode{2, 2, 1, 1};

// Rows follow each other with no padding, so pixels must hold width * height bytes.
struct Picture {
    std::uint32_t width;
    std::uint32_t height;
    Bytes pixels;  // one byte each

    // No range check: x and y must lie inside the picture.
    std::uint8_t At(std::int64_t x, std::int64_t y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// The square term keeps the steps between neighbours uneven, and the seed shifts the whole
// picture. With seed 1, pixel 0 is 11 and pixel 10 is 370 + 11 + 2 = 383, kept as 127.
inline Picture Pattern(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
{
    Picture p{width, height, Bytes(std::size_t{width} * height)};
    for (std::size_t i = 0; i < p.pixels.size(); ++i)
        p.pixels[i] = static_cast<std::uint8_t>((i * 37 + seed * 11 + (i * i) % 7) & 0xFF);
    return p;
}

// Boxes are x, y, width, height with the far edges excluded: {2, 3, 4, 5} covers x 2 to 5 and y 3
// to 7. No boxes means false.
inline bool InBoxes(const std::vector<std::array<std::int32_t, 4>>& boxes, std::int64_t x, std::int64_t y)
{
    for (const auto& b : boxes)
        if (x >= b[0] && y >= b[1] && x < b[0] + b[2] && y < b[1] + b[3])
            return true;
    return false;
}

class BytePhotoOnTheWire : public XieOnTheWire {
protected:
    void SetUp() override
    {
        XieOnTheWire::SetUp();
        xie = Connect();
        nextFlo = xie->IdBase() + 1;
    }

    RawClient& Raw() { return xie->Raw(); }

    // Words go out in the client's byte order, so the same values serve both kinds of connection.
    Bytes Words(const std::vector<std::uint32_t>& words)
    {
        Bytes bytes(4 * words.size());
        for (std::size_t i = 0; i < words.size(); ++i)
            Raw().Put32(bytes, 4 * i, words[i]);
        return bytes;
    }
    // Gives the bit pattern of the float, for a float parameter that travels as a 32-bit word.
    static std::uint32_t F(float value) { return std::bit_cast<std::uint32_t>(value); }

    Bytes Import(const Picture& p)
    {
        return xie::Element(Raw(), "ImportClientPhoto",
                            {{"class", 1},
                             {"width0", p.width},
                             {"height0", p.height},
                             {"levels0", 256},
                             {"technique", 2},
                             {"lengthParams", 2}},
                            ByteDecode);
    }
    Bytes Export(std::uint16_t source, const Bytes& encode = ByteEncode)
    {
        return xie::Element(Raw(), "ExportClientPhoto",
                            {{"src", source}, {"notify", 1}, {"technique", 2}, {"lengthParams", 1}}, encode);
    }
    // The count is fixed here, so PutRectangles must later send as many boxes.
    Bytes RoiImport(std::uint32_t count) { return xie::Element(Raw(), "ImportClientROI", {{"rectangles", count}}); }

    // Creates and executes the photoflo; every answer is a failure. Its id.
    std::uint32_t Execute(const std::vector<Bytes>& elements)
    {
        Bytes all;
        for (const Bytes& e : elements)
            all.insert(all.end(), e.begin(), e.end());
        const std::uint32_t id = nextFlo++;
        const auto count = static_cast<std::uint32_t>(elements.size());
        EXPECT_TRUE(xie->Run(xie->Request("CreatePhotoflo", {{"floId", id}, {"numElements", count}}, all)).empty());
        for (const Bytes& answer : xie->Run(xie->Request("ExecutePhotoflo", {{"floId", id}}))) {
            const xie::ErrorFields error = xie::ParseError(Raw(), answer);
            ADD_FAILURE() << "ExecutePhotoflo answered " << int(answer[0]) << ": flo error " << int(error.floCode)
                          << " at phototag " << error.tag << " type " << error.type;
        }
        return id;
    }

    // Sends everything in one request marked final, so a tag is fed once per run. Only errors,
    // whose first byte is 0, fail the test; events may come back.
    void Put(std::uint32_t flo, std::uint16_t tag, const Bytes& data)
    {
        const auto answers = xie->Run(xie->Request(
            "PutClientData",
            {{"floId", flo}, {"element", tag}, {"final", 1}, {"byteCount", static_cast<std::uint32_t>(data.size())}},
            data));
        for (const Bytes& a : answers)
            EXPECT_NE(a[0], 0) << "error " << int(a[1]) << " code " << int(a.size() > 11 ? a[11] : 0);
    }

    void PutRectangles(std::uint32_t flo, std::uint16_t tag, const std::vector<std::array<std::int32_t, 4>>& boxes)
    {
        std::vector<std::uint32_t> words;
        for (const auto& box : boxes)
            for (std::int32_t v : box)
                words.push_back(static_cast<std::uint32_t>(v));
        Put(flo, tag, Words(words));
    }

    // Everything the export holds, read until it says it is done.
    Bytes GetAll(std::uint32_t flo, std::uint16_t tag)
    {
        Bytes data;
        for (int turn = 0; turn < 100; ++turn) {
            const Bytes reply =
                xie->One(xie->Request("GetClientData",
                                      {{"floId", flo}, {"element", tag}, {"maxBytes", 1u << 20}, {"bandNumber", 0}}));
            if (reply.size() < 32 || reply[0] != 1) {
                ADD_FAILURE() << "no GetClientData reply";
                return data;
            }
            // The count in the reply bounds the copy, which starts after the 32-byte header.
            const std::uint32_t count = Raw().Get32(reply, 8);
            data.insert(data.end(), reply.begin() + 32, reply.begin() + 32 + count);
            // State 2 means more data is to come; any other state ends the read.
            if (reply[1] != 2)
                return data;
        }
        ADD_FAILURE() << "the export never said it was done";
        return data;
    }

    std::unique_ptr<XieConnection> xie;
    std::uint32_t nextFlo = 0;
};

}  // namespace xiewire
