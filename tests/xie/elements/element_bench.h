#pragma once

// One real element run in process between test sources and a test sink: the sources send
// images (or LUT arrays) in strips of a few lines, the element is parsed, prepared and selected
// as the server does it, and the sink keeps every line it receives. The photoflo runs through
// the engine's flo manager, scheduler and strip manager.

#include <array>
#include <cstdint>
#include <vector>

#include "xie/engine/xie_records.h"

namespace bench {

// An image as canonical lines, band by band.
struct Image {
    int bands = 1;
    XieBandFormat formats[XieMaxBands]{};
    std::vector<std::uint8_t> data[XieMaxBands];

    std::uint32_t Pitch(int band) const { return formats[band].pitch / 8; }
    std::uint8_t* Line(int band, std::uint32_t y) { return data[band].data() + std::uint64_t{y} * Pitch(band); }
    const std::uint8_t* Line(int band, std::uint32_t y) const
    {
        return data[band].data() + std::uint64_t{y} * Pitch(band);
    }
    // Integer pixels of any class, floats by their bits.
    std::uint32_t Get(int band, std::uint32_t x, std::uint32_t y) const;
    void Set(int band, std::uint32_t x, std::uint32_t y, std::uint32_t value);
    float GetFloat(int band, std::uint32_t x, std::uint32_t y) const;
    void SetFloat(int band, std::uint32_t x, std::uint32_t y, float value);
};

// The class a band of `levels` takes (0 levels: Float).
std::uint8_t ClassOfLevels(std::uint32_t levels);
// A zeroed image of `bands` bands of the same size and levels.
Image MakeImage(std::uint32_t width, std::uint32_t height, std::uint32_t levels, int bands = 1);
// A one-band 256-level picture of side x side with no flat areas, made once per side.
const Image& Picture(std::uint32_t side);
// Band `band` of the image set to another size or levels (its data zeroed).
void ReshapeBand(Image& image, int band, std::uint32_t width, std::uint32_t height, std::uint32_t levels);

// A LUT band: `entries` entries for output `levels`, in the entry width the levels call for.
struct Lut {
    std::uint32_t levels = 256;
    std::uint8_t order = 1;  // band order of the combined index
    std::vector<std::uint32_t> entries;
};

// One bench at a time: a test runs them one after the other.
class ElementBench {
public:
    ElementBench();
    ~ElementBench();
    ElementBench(const ElementBench&) = delete;
    ElementBench& operator=(const ElementBench&) = delete;

    // A source of the image, `linesPerStrip` lines a strip; `shared` keeps a second reference
    // to every strip, so that the consumer may not write over it. Its phototag.
    std::uint16_t Source(const Image& image, std::uint32_t linesPerStrip = 3, bool shared = false);
    // A source of one LUT array per band.
    std::uint16_t LutSource(const std::vector<Lut>& bands);
    // A source of one ROI block (run data, as the ROI imports build it).
    std::uint16_t RoiSource(const std::vector<std::uint8_t>& block);
    // A source of the ROI block of these rectangles (x, y, width, height).
    std::uint16_t RoiRectanglesSource(const std::vector<std::array<std::int32_t, 4>>& rectangles);
    // The element under test from its protocol bytes (this machine's order; the length field is
    // filled in), at the next phototag.
    std::uint16_t Element(std::vector<std::uint8_t> bytes);

    // Prepares, selects, sets up and runs the photoflo to its end; false when it ended with a
    // flo error (see Error) or the element was refused before running.
    bool Run();
    std::uint8_t Error() const;
    // What the sink received, in the element's output formats.
    const Image& Output() const { return output_; }
    // Activations of the element under test.
    int Activations() const;
    // Whether every strip the sink received holds data that a source sent (nothing copied).
    bool SinkSawOnlySourceBuffers() const;
    XieElement* Tested() const { return tested_; }
    XiePhotoflo* Flo() const { return flo_; }
    // The bytes an export to the client holds for GetClientData on the band, in order.
    std::vector<std::uint8_t> HeldForClient(int band) const;

private:
    XiePhotoflo* flo_ = nullptr;
    std::uint16_t next_ = 1;
    XieElement* tested_ = nullptr;
    XieElement* sink_ = nullptr;
    Image output_;
};

// Protocol element bytes, this machine's order.
class Bytes {
public:
    explicit Bytes(int size) : bytes_(static_cast<std::size_t>(size), 0) {}
    Bytes& U8(int at, std::uint8_t value);
    Bytes& U16(int at, std::uint16_t value);
    Bytes& U32(int at, std::uint32_t value);
    Bytes& I32(int at, std::int32_t value) { return U32(at, static_cast<std::uint32_t>(value)); }
    Bytes& F32(int at, float value);
    std::vector<std::uint8_t> Take() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// A process domain as a test sees it: none, a control plane or an ROI, at an offset.
struct Domain {
    enum Kind { None, Plane, Roi } kind = None;
    Image plane;
    std::vector<std::array<std::int32_t, 4>> rectangles;
    std::int32_t x = 0, y = 0;

    bool Inside(std::uint32_t px, std::uint32_t py) const;
    // Its source in the bench; 0 for none.
    std::uint16_t AddTo(ElementBench& bench) const;
};

// A control plane of `width` x `height` with a pattern of set pixels, at the offset.
Domain PlaneDomain(std::uint32_t width, std::uint32_t height, std::int32_t x, std::int32_t y, std::uint32_t seed);
Domain RoiDomain(std::vector<std::array<std::int32_t, 4>> rectangles, std::int32_t x, std::int32_t y);
// The domains every element with one is run against: control planes and ROIs at positive and
// negative offsets, narrower than the image, and one that misses it altogether.
std::vector<Domain> DomainTable();

}  // namespace bench
