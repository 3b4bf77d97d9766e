#pragma once

// The same values encoded in both byte orders: each field gets bytes of its own, all different,
// so that a field swapped wrongly, not at all or twice shows in the comparison.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/support/xproto_layout.h"

namespace xproto = ovx::test::xproto;

struct Encoded {
    std::vector<std::uint8_t> msb;
    std::vector<std::uint8_t> lsb;
};

class Encoder {
public:
    // What unused bytes hold in each encoding.
    Encoder(std::uint8_t padMsb, std::uint8_t padLsb) : padMsb_(padMsb), padLsb_(padLsb) {}

    void Grow(std::size_t size)
    {
        if (out_.msb.size() < size) {
            out_.msb.resize(size, padMsb_);
            out_.lsb.resize(size, padLsb_);
        }
    }

    // A field of distinct bytes; a pad keeps the pad bytes.
    void Field(int offset, int size, bool pad = false)
    {
        Grow(static_cast<std::size_t>(offset + size));
        if (pad)
            return;
        for (int i = 0; i < size; ++i) {
            const std::uint8_t byte = next_++;
            out_.msb[offset + i] = byte;
            out_.lsb[offset + size - 1 - i] = byte;
        }
    }

    void Fields(const std::vector<xproto::Scalar>& scalars, int base = 0)
    {
        for (const xproto::Scalar& scalar : scalars)
            Field(base + scalar.offset, scalar.size, scalar.pad);
    }

    // A chosen value in both orders.
    void Value(int offset, int size, std::uint32_t value)
    {
        Grow(static_cast<std::size_t>(offset + size));
        for (int i = 0; i < size; ++i) {
            out_.msb[offset + i] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
            out_.lsb[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }

    // The same bytes in both.
    void Bytes(int offset, const std::vector<std::uint8_t>& msb, const std::vector<std::uint8_t>& lsb)
    {
        Grow(offset + msb.size());
        for (std::size_t i = 0; i < msb.size(); ++i) {
            out_.msb[offset + i] = msb[i];
            out_.lsb[offset + i] = lsb[i];
        }
    }

    // `count` elements of a list from `start`.
    void List(const xproto::ListPart& list, int start, int count)
    {
        int elementSize = 0;
        for (const xproto::Scalar& scalar : list.element)
            elementSize = std::max(elementSize, scalar.offset + scalar.size);
        for (int i = 0; i < count; ++i)
            Fields(list.element, start + i * elementSize);
    }

    void PadTo4() { Grow((out_.msb.size() + 3) & ~std::size_t{3}); }

    std::size_t Size() const { return out_.msb.size(); }
    const Encoded& Result() const { return out_; }

private:
    std::uint8_t padMsb_;
    std::uint8_t padLsb_;
    std::uint8_t next_ = 0x21;
    Encoded out_;
};
