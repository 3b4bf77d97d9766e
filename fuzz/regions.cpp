// Client rectangles of any value through the region algebra. Every result must pass the
// invariant checker, and since a valid region's boxes are determined by its pixels, set
// identities must give identical box lists.
//
// Input: one byte of ordering kind, then 8-byte rectangles (x, y, width, height, little
// endian); the first half make one region, the rest another. The last rectangle read also
// gives a box and a translation.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/region/mi_region.h"

namespace {

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "region fuzz: %s\n", what);
        std::abort();
    }
}

void Check(const RegionRecord* region)
{
    const char* fault = miRgnCheck(region, RegionCheck::Coalesced);
    if (fault != nullptr)
        std::fprintf(stderr, "region fuzz: %s\n", fault);
    Require(fault == nullptr, "invariant broken");
}

bool SameBoxes(const RegionRecord* a, const RegionRecord* b)
{
    if (miRgnNotEmpty(a) != miRgnNotEmpty(b))
        return false;
    if (!miRgnNotEmpty(a))
        return true;
    if ((a->data == nullptr) != (b->data == nullptr))
        return false;
    if (a->data == nullptr)
        return std::memcmp(&a->extents, &b->extents, sizeof(Box)) == 0;
    return a->data->count == b->data->count &&
           std::memcmp(RegionDataBoxes(a->data), RegionDataBoxes(b->data),
                       static_cast<std::size_t>(a->data->count) * sizeof(Box)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int kinds[] = {6, 10, 14, RegionOrderingYXBanded};
    const int kind = kinds[data[0] % 4];
    std::vector<RegionRectangle> rectangles((size - 1) / 8);
    if (rectangles.size() > 4096)
        rectangles.resize(4096);
    if (!rectangles.empty())
        std::memcpy(rectangles.data(), data + 1, rectangles.size() * sizeof(RegionRectangle));
    const int half = static_cast<int>(rectangles.size() / 2);
    const int rest = static_cast<int>(rectangles.size()) - half;

    RegionRecord* a = miRgnFromRects(half, rectangles.data(), kind);
    RegionRecord* b = miRgnFromRects(rest, rectangles.data() + half, kind);
    Check(a);
    Check(b);

    RegionRecord* unite = miRgnCreate(nullptr, 0);
    RegionRecord* meet = miRgnCreate(nullptr, 0);
    RegionRecord* less = miRgnCreate(nullptr, 0);
    RegionRecord* scratch = miRgnCreate(nullptr, 0);
    miRgnUnion(unite, a, b);
    miRgnIntersect(meet, a, b);
    miRgnSubtract(less, a, b);
    Check(unite);
    Check(meet);
    Check(less);

    miRgnSubtract(scratch, unite, b);  // (a | b) - b == a - b
    Check(scratch);
    Require(SameBoxes(scratch, less), "(a | b) - b differs from a - b");
    miRgnSubtract(scratch, a, less);  // a - (a - b) == a & b
    Require(SameBoxes(scratch, meet), "a - (a - b) differs from a & b");
    miRgnUnion(scratch, meet, less);  // (a & b) | (a - b) == a
    Require(SameBoxes(scratch, a), "(a & b) | (a - b) differs from a");

    if (!rectangles.empty()) {
        const RegionRectangle& last = rectangles.back();
        const Box box{last.x, last.y, static_cast<std::int16_t>(last.x + (last.width & 0x7FFF)),
                      static_cast<std::int16_t>(last.y + (last.height & 0x7FFF))};
        miRgnInverse(scratch, unite, &box);
        Check(scratch);
        const int inside = miRgnRectIn(unite, &box);
        Require(inside >= RegionRectOut && inside <= RegionRectPart, "rectangle test answer");
        Box found;
        if (miRgnPointIn(unite, box.x1, box.y1, &found))
            Require(box.x1 >= found.x1 && box.x1 < found.x2 && box.y1 >= found.y1 && box.y1 < found.y2,
                    "point outside the box found");
        miRgnTranslate(unite, static_cast<std::int16_t>(last.width) * 3, static_cast<std::int16_t>(last.height) * 3);
        Check(unite);
        miRgnTranslate(unite, (last.width & 1) != 0 ? 2147483647 : -2147483647 - 1, 1);
        Check(unite);
    }

    for (RegionRecord* region : {a, b, unite, meet, less, scratch})
        miRgnDestroy(region);
    return 0;
}
