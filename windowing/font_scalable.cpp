// Scalable values, scaled instances and the directories whose bitmap fonts stand in for
// scaled sizes.

#include <cmath>
#include <cstring>

#include "server/os/memory.h"
#include "server/screen.h"
#include "windowing/font_directory.h"
#include "windowing/fontlib/fontlib.h"

FontPathElement** BitmapSourceList = nullptr;
int BitmapSourceCount = 0;

namespace {

int bitmapSourceRoom = 0;
FontResolution resolutionRecord{75, 75, 120};

constexpr double PointsPerInch = 72.27;
constexpr double Tiny = 1e-20;

int Resolution(int pixels, int millimetres)
{
    if (millimetres <= 0)
        return 75;
    return static_cast<int>(pixels * 25.4 / millimetres) >= 88 ? 100 : 75;
}

double RoundTenths(double value)
{
    return static_cast<int>(value * 10 + 0.5) * 0.1;
}

}  // namespace

FontResolution FontResolutionsFor(int widthPixels, int widthMillimetres, int heightPixels, int heightMillimetres)
{
    return {static_cast<std::uint16_t>(Resolution(widthPixels, widthMillimetres)),
            static_cast<std::uint16_t>(Resolution(heightPixels, heightMillimetres)), 120};
}

// Fonts are scaled for the first screen; without one, for 75 × 75 dots per inch.
FontResolution* ScreenFontResolutions(int* count)
{
    const ScreenRecord* screen = screenTable.screenCount > 0 ? screenTable.screens[0] : nullptr;
    resolutionRecord = screen != nullptr
                           ? FontResolutionsFor(screen->width, screen->widthMM, screen->height, screen->heightMM)
                           : FontResolution{75, 75, 120};
    *count = 1;
    return &resolutionRecord;
}

bool FontFileCompleteScalable(FontScalableValues* v, const FontScalableValues*)
{
    int count = 0;
    const FontResolution* record = ScreenFontResolutions(&count);
    const bool pixelGiven = (v->valuesSupplied & PixelSizeMask) != 0;
    const bool pointGiven = (v->valuesSupplied & PointSizeMask) != 0;
    if (!pixelGiven || !pointGiven) {
        if (v->x <= 0)
            v->x = record->x;
        if (v->y <= 0)
            v->y = record->y;
    } else {
        if (v->y <= 0) {
            const double divisor = std::hypot(v->pointMatrix[1], v->pointMatrix[3]);
            if (divisor < Tiny)
                return false;
            v->y = static_cast<int>(std::hypot(v->pixelMatrix[1], v->pixelMatrix[3]) / divisor * PointsPerInch + 0.5);
        }
        if (v->x <= 0) {
            const int pixelKind = v->valuesSupplied & PixelSizeMask;
            if (pixelKind == PixelSizeArray || pixelKind == PixelSizeScalarNormalized) {
                const double divisor = std::hypot(v->pointMatrix[0], v->pointMatrix[2]);
                if (divisor < Tiny)
                    return false;
                v->x = static_cast<int>(std::hypot(v->pixelMatrix[0], v->pixelMatrix[2]) / divisor * PointsPerInch + 0.5);
            } else {
                v->x = v->y;
            }
        }
    }
    if (v->x <= 0 || v->y <= 0)
        return false;
    if (!pixelGiven && !pointGiven) {
        const double p = record->pointSize * 0.1;
        v->pointMatrix[0] = v->pointMatrix[3] = p;
        v->pointMatrix[1] = v->pointMatrix[2] = 0;
        v->valuesSupplied = (v->valuesSupplied & ~PointSizeMask) | PointSizeScalar;
    }
    double adjustment = 1;
    if ((v->valuesSupplied & PixelSizeMask) == PixelSizeScalar) {
        adjustment = static_cast<double>(v->x) / v->y;
        v->pixelMatrix[0] *= adjustment;
        v->valuesSupplied = (v->valuesSupplied & ~PixelSizeMask) | PixelSizeScalarNormalized;
    }
    const double sx = v->x / PointsPerInch;
    const double sy = v->y / PointsPerInch;
    bool fromPixel = (v->valuesSupplied & PointSizeMask) == 0;
    for (;;) {
        if (!fromPixel) {
            const double t[4] = {v->pointMatrix[0] * sx, v->pointMatrix[1] * sy, v->pointMatrix[2] * sx,
                                 v->pointMatrix[3] * sy};
            const int pixelKind = v->valuesSupplied & PixelSizeMask;
            if (pixelKind != 0) {
                if (std::fabs(v->pixelMatrix[0] - t[0]) > adjustment || std::fabs(v->pixelMatrix[1] - t[1]) > 1 ||
                    std::fabs(v->pixelMatrix[2] - t[2]) > 1 || std::fabs(v->pixelMatrix[3] - t[3]) > 1)
                    return false;
            }
            if (pixelKind == PixelSizeArray && (v->valuesSupplied & PointSizeMask) == PointSizeScalar) {
                fromPixel = true;
                continue;
            }
            std::memcpy(v->pixelMatrix, t, sizeof t);
            v->valuesSupplied = (v->valuesSupplied & ~PixelSizeMask) |
                                ((v->valuesSupplied & PointSizeMask) == PointSizeArray ? PixelSizeArray
                                                                                       : PixelSizeScalarNormalized);
            break;
        }
        if (std::fabs(sx) < Tiny || std::fabs(sy) < Tiny)
            return false;
        v->pointMatrix[0] = v->pixelMatrix[0] / sx;
        v->pointMatrix[1] = v->pixelMatrix[1] / sy;
        v->pointMatrix[2] = v->pixelMatrix[2] / sx;
        v->pointMatrix[3] = v->pixelMatrix[3] / sy;
        const bool matrix = (v->valuesSupplied & PixelSizeMask) == PixelSizeArray;
        v->valuesSupplied = (v->valuesSupplied & ~PointSizeMask) | (matrix ? PointSizeArray : PointSizeScalar);
        if (matrix)
            break;
        v->pointMatrix[0] = RoundTenths(v->pointMatrix[0]);
        v->pointMatrix[3] = RoundTenths(v->pointMatrix[3]);
        fromPixel = false;
    }
    for (double& value : v->pixelMatrix)
        value = FontLibRoundXLFD(value);
    for (double& value : v->pointMatrix)
        value = FontLibRoundXLFD(value);
    v->point = static_cast<int>(v->pointMatrix[3] * 10);
    v->pixel = static_cast<int>(v->pixelMatrix[3]);
    return true;
}

bool FontFileScalableMatch(const FontScalableValues* a, const FontScalableValues* b)
{
    if (a->x != b->x || a->y != b->y)
        return false;
    if (a->width != b->width && a->width != 0 && b->width != 0)
        return false;
    if ((b->valuesSupplied & PixelSizeMask) != 0) {
        if ((a->valuesSupplied & PixelSizeMask) != (b->valuesSupplied & PixelSizeMask) ||
            std::memcmp(a->pixelMatrix, b->pixelMatrix, sizeof a->pixelMatrix) != 0)
            return false;
    }
    if ((b->valuesSupplied & PointSizeMask) != 0) {
        if ((a->valuesSupplied & PointSizeMask) != (b->valuesSupplied & PointSizeMask) ||
            std::memcmp(a->pointMatrix, b->pointMatrix, sizeof a->pointMatrix) != 0)
            return false;
    }
    if (a->rangeCount == 0)
        return true;
    return a->rangeCount == b->rangeCount &&
           std::memcmp(a->ranges, b->ranges, sizeof(FontCharRange) * static_cast<std::size_t>(a->rangeCount)) == 0;
}

FontScaledInstance* FontFileFindScaled(FontEntry* entry, const FontScalableValues* values)
{
    FontScalableEntryData* data = entry->u.scalable.data;
    for (int i = 0; data != nullptr && i < data->instanceCount; ++i) {
        FontScaledInstance& instance = data->instances[i];
        if ((instance.font == nullptr || instance.font->info.cachable) && FontFileScalableMatch(&instance.values, values))
            return &instance;
    }
    return nullptr;
}

bool FontFileRememberScaled(FontEntry* entry, const FontScalableValues* values, FontRecord* font, const char* bitmapName)
{
    FontScalableEntryData* data = entry->u.scalable.data;
    if (data->instanceCount == data->room) {
        const int room = data->room + 4;
        auto* instances = static_cast<FontScaledInstance*>(
            xreallocate(data->instances, static_cast<long>(sizeof(FontScaledInstance) * static_cast<std::size_t>(room))));
        if (instances == nullptr)
            return false;
        data->instances = instances;
        data->room = room;
    }
    FontScaledInstance& instance = data->instances[data->instanceCount++];
    instance.values = *values;
    instance.values.xlfdName = nullptr;
    instance.bitmap = reinterpret_cast<FontEntry*>(const_cast<char*>(bitmapName));
    instance.font = font;
    if (font != nullptr)
        font->elementPrivate = entry;
    return true;
}

void FontFileForgetScaled(FontEntry* entry, FontRecord* font)
{
    FontScalableEntryData* data = entry->u.scalable.data;
    for (int i = 0; data != nullptr && i < data->instanceCount; ++i) {
        if (data->instances[i].font != font)
            continue;
        FontLibFreeRanges(data->instances[i].values.ranges);
        std::memmove(&data->instances[i], &data->instances[i + 1],
                     sizeof(FontScaledInstance) * static_cast<std::size_t>(data->instanceCount - i - 1));
        --data->instanceCount;
        return;
    }
}

// The library's bitmap scaler walks its own list, kept equal to this one.
bool FontFileAddBitmapSource(FontPathElement* element)
{
    for (int i = 0; i < BitmapSourceCount; ++i) {
        if (BitmapSourceList[i] == element)
            return true;
    }
    if (BitmapSourceCount == bitmapSourceRoom) {
        const int room = bitmapSourceRoom + 4;
        auto** list = static_cast<FontPathElement**>(
            xreallocate(BitmapSourceList, static_cast<long>(sizeof(FontPathElement*) * static_cast<std::size_t>(room))));
        if (list == nullptr)
            return false;
        BitmapSourceList = list;
        bitmapSourceRoom = room;
    }
    if (!FontLibAddBitmapSource(element))
        return false;
    BitmapSourceList[BitmapSourceCount++] = element;
    return true;
}

void FontFileRemoveBitmapSource(FontPathElement* element)
{
    for (int i = 0; i < BitmapSourceCount; ++i) {
        if (BitmapSourceList[i] != element)
            continue;
        FontLibRemoveBitmapSource(element);
        std::memmove(&BitmapSourceList[i], &BitmapSourceList[i + 1],
                     sizeof(FontPathElement*) * static_cast<std::size_t>(BitmapSourceCount - i - 1));
        if (--BitmapSourceCount == 0) {
            xfree(BitmapSourceList);
            BitmapSourceList = nullptr;
            bitmapSourceRoom = 0;
        }
        return;
    }
}

void FontFileClearBitmapSources()
{
    FontLibClearBitmapSources();
    xfree(BitmapSourceList);
    BitmapSourceList = nullptr;
    BitmapSourceCount = bitmapSourceRoom = 0;
}

int FontFileMatchBitmapSource(FontPathElement* element, FontRecord** font, int flags, FontEntry*,
                              FontNameRef* zeroName, FontScalableValues* values, std::uint32_t format,
                              std::uint32_t mask)
{
    for (int i = 0; i < BitmapSourceCount; ++i) {
        FontPathElement* source = BitmapSourceList[i];
        if (source == element)
            continue;
        auto* directory = static_cast<FontDirectory*>(source->privateData);
        FontEntry* entry = FontFileLookupName(&directory->scalable, zeroName);
        if (entry == nullptr || entry->kind != FontEntryScalable)
            continue;
        FontScaledInstance* instance = FontFileFindScaled(entry, values);
        if (instance == nullptr)
            continue;
        if (instance->font != nullptr) {
            *font = instance->font;
            (*font)->element = source;
            return Successful;
        }
        FontEntry* bitmap = instance->bitmap;
        if (bitmap == nullptr)
            return BadFontName;
        if (bitmap->u.bitmap.font != nullptr) {
            *font = bitmap->u.bitmap.font;
            (*font)->element = source;
            return Successful;
        }
        const int status = FontFileOpenBitmapNCF(source, font, flags, bitmap, format, mask);
        if (status == Successful && *font != nullptr)
            (*font)->element = source;
        return status;
    }
    return BadFontName;
}
