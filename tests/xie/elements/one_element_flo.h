#pragma once

// One real element run in process between test sources and a test sink: the element is parsed
// from its protocol bytes, prepared, given its runtime by its selector, and run by the engine's
// flo manager, scheduler and strip manager; each source sends its image in strips of a chosen
// number of lines, and the sink keeps every line that reaches it.

#include <cstdint>
#include <cstring>
#include <vector>

#include "xie/engine/xie_records.h"

namespace xieharness {

// One band: its format and its lines, pitch bytes each.
struct Band {
    XieBandFormat format{};
    std::vector<std::uint8_t> bytes;

    std::uint32_t Pitch() const { return format.pitch / 8; }
    std::uint8_t* Line(std::uint32_t y) { return bytes.data() + std::size_t{y} * Pitch(); }
    const std::uint8_t* Line(std::uint32_t y) const { return bytes.data() + std::size_t{y} * Pitch(); }

    // Pixel (x, y) as a number, any canonical class.
    double Get(std::uint32_t x, std::uint32_t y) const;
    void Set(std::uint32_t x, std::uint32_t y, double value);
};

using Image = std::vector<Band>;

// A zeroed band of the class (levels 0 for float).
Band MakeBand(std::uint8_t dataClass, std::uint32_t width, std::uint32_t height, std::uint32_t levels);
// `bands` zeroed bands of one shape.
Image MakeImage(int bands, std::uint8_t dataClass, std::uint32_t width, std::uint32_t height, std::uint32_t levels);

// A protocol element in the server's byte order, written field by field.
class ElementBytes {
public:
    ElementBytes(std::uint16_t type, std::size_t bytes) : bytes_(bytes, 0)
    {
        Half(0, type);
        Half(2, static_cast<std::uint16_t>(bytes / 4));
    }
    ElementBytes& Byte(std::size_t at, std::uint8_t value)
    {
        Grow(at + 1);
        bytes_[at] = value;
        return *this;
    }
    ElementBytes& Half(std::size_t at, std::uint16_t value) { return Put(at, value); }
    ElementBytes& Word(std::size_t at, std::uint32_t value) { return Put(at, value); }
    ElementBytes& Int(std::size_t at, std::int32_t value) { return Put(at, value); }
    ElementBytes& Float(std::size_t at, float value) { return Put(at, value); }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    template <typename T>
    ElementBytes& Put(std::size_t at, T value)
    {
        Grow(at + sizeof value);
        std::memcpy(bytes_.data() + at, &value, sizeof value);
        return *this;
    }
    void Grow(std::size_t size)
    {
        if (bytes_.size() >= size)
            return;
        bytes_.resize((size + 3) / 4 * 4, 0);
        const auto units = static_cast<std::uint16_t>(bytes_.size() / 4);
        std::memcpy(bytes_.data() + 2, &units, sizeof units);
    }
    std::vector<std::uint8_t> bytes_;
};

struct Outcome {
    bool finished = false;  // the photoflo ran to its end without an error
    std::uint8_t error = 0;  // the flo error recorded, 0 for none
    std::uint16_t errorTag = 0;
    Image output;  // what the sink received, in the element's output formats
    int activations = 0;  // of the element under test
};

// Runs the element (source phototags 1 .. sources.size() name the sources in order; the
// element is the next phototag) over the images; `linesPerStrip` 0 sends each band in one strip.
Outcome RunElement(const std::vector<std::uint8_t>& element, const std::vector<Image>& sources,
                   std::uint32_t linesPerStrip = 0);

}  // namespace xieharness
