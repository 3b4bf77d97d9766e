// Scalable values, scaled instances and the directories whose bitmap fonts stand in for
// scaled sizes.

#include <cmath>
#include <cstring>
#include <string>

#include "server/os/latin1.h"
#include "server/os/memory.h"
#include "server/screen.h"
#include "windowing/font_directory.h"
#include "windowing/font_list.h"
#include "windowing/fontlib/fontlib.h"

// Completes partly given font sizes, matches them against sizes already made, and writes them into
// font names. FontFileCompleteScalable does the arithmetic that ties pixel size, point size and
// resolution together; listing names and carrying sizes through an alias both run it on a copy of
// the request before the result goes into a name. Each scalable entry has an array of scaled
// instances, which FontFileFindScaled searches and the remember and forget functions grow and
// shrink. FontFileMatchBitmapSource runs the same search over the other directories on
// BitmapSourceList. The screen resolution and the carried name live in static storage, so a later
// call overwrites them.
FontPathElement** BitmapSourceList = nullptr;
int BitmapSourceCount = 0;

namespace {

int bitmapSourceRoom = 0;
// The point size is in tenths, so 120 stands for 12 points.
FontResolution resolutionRecord{75, 75, 120};

constexpr double PointsPerInch = 72.27;
constexpr double Tiny = 1e-20;

// Snaps the measured density to 75 or 100 dots per inch. 1920 pixels over 508 mm is 96, which
// gives 100; the quotient is truncated first, so 87.9 counts as 87 and gives 75. A size of zero or
// less is treated as unknown and also gives 75.
int Resolution(int pixels, int millimetres)
{
    if (millimetres <= 0)
        return 75;
    return static_cast<int>(pixels * 25.4 / millimetres) >= 88 ? 100 : 75;
}

double RoundTenths(double value)
{
    // Truncated as a conversion to int would be, without its limit on the range.
    return std::trunc(value * 10 + 0.5) * 0.1;
}

// result = m × a, the matrices in the XLFD order (horizontal, two shears, vertical).
void MultiplyMatrix(const double* m, double* a)
{
    // The product is built aside because each element of `a` is read twice; writing in place would
    // spoil later terms. With m = {2, 0, 0, 1} and a = {10, 0, 0, 10} the result is {20, 0, 0,
    // 10}.
    const double product[4] = {m[0] * a[0] + m[1] * a[2], m[0] * a[1] + m[1] * a[3], m[2] * a[0] + m[3] * a[2],
                               m[2] * a[1] + m[3] * a[3]};
    std::memcpy(a, product, sizeof product);
}

// The name an alias carried to last; valid until the next carry.
char carriedName[MaxFontNameLength + 1];

// A size or resolution past the range of int names no font that could be made.
bool FitsInt(double value)
{
    // Converting a double that int cannot hold is undefined in C++, so this is tested before the
    // cast. NaN and the infinities fail as well.
    return std::isfinite(value) && std::fabs(value) < 2147483647.0;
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
    // Recomputed on each call, so a change of screen takes effect at once. The pointer leads to
    // one shared record that the next call overwrites.
    const ScreenRecord* screen = screenTable.screenCount > 0 ? screenTable.screens[0] : nullptr;
    resolutionRecord = screen != nullptr
                           ? FontResolutionsFor(screen->width, screen->widthMM, screen->height, screen->heightMM)
                           : FontResolution{75, 75, 120};
    *count = 1;
    return &resolutionRecord;
}

// Fills in whatever the request left open, so that both matrices, both resolutions and the integer
// sizes agree. False means that the values contradict each other or leave int's range; `v` may
// then be partly changed, so callers who need the request afterwards pass a copy.
bool FontFileCompleteScalable(FontScalableValues* v, const FontScalableValues*)
{
    int count = 0;
    const FontResolution* record = ScreenFontResolutions(&count);
    const bool pixelGiven = (v->valuesSupplied & PixelSizeMask) != 0;
    const bool pointGiven = (v->valuesSupplied & PointSizeMask) != 0;
    // With at most one of the sizes given, the resolution is free and comes from the screen. With
    // both given, their ratio already fixes it, and the branch below works it out.
    if (!pixelGiven || !pointGiven) {
        if (v->x <= 0)
            v->x = record->x;
        if (v->y <= 0)
            v->y = record->y;
    } else {
        if (v->y <= 0) {
            // Elements 1 and 3 are the vertical parts of a matrix, and their length is the height.
            // A height of 10 pixels for 7.2 points gives 10 / 7.2 × 72.27 + 0.5 = 100.9, so y is
            // 100.
            const double divisor = std::hypot(v->pointMatrix[1], v->pointMatrix[3]);
            if (divisor < Tiny)
                return false;
            const double y = std::hypot(v->pixelMatrix[1], v->pixelMatrix[3]) / divisor * PointsPerInch + 0.5;
            if (!FitsInt(y))
                return false;
            v->y = static_cast<int>(y);
        }
        if (v->x <= 0) {
            const int pixelKind = v->valuesSupplied & PixelSizeMask;
            // Only these two kinds carry a horizontal size of their own. A plain scalar has not
            // yet been adjusted for unequal resolutions, so its x is taken to be the same as y.
            if (pixelKind == PixelSizeArray || pixelKind == PixelSizeScalarNormalized) {
                const double divisor = std::hypot(v->pointMatrix[0], v->pointMatrix[2]);
                if (divisor < Tiny)
                    return false;
                const double x = std::hypot(v->pixelMatrix[0], v->pixelMatrix[2]) / divisor * PointsPerInch + 0.5;
                if (!FitsInt(x))
                    return false;
                v->x = static_cast<int>(x);
            } else {
                v->x = v->y;
            }
        }
    }
    // A derived resolution can truncate to 0, and below it is used as a divisor.
    if (v->x <= 0 || v->y <= 0)
        return false;
    // No size at all was asked for: take the default point size, 120 tenths or 12 points, upright
    // and without shear.
    if (!pixelGiven && !pointGiven) {
        const double p = record->pointSize * 0.1;
        v->pointMatrix[0] = v->pointMatrix[3] = p;
        v->pointMatrix[1] = v->pointMatrix[2] = 0;
        v->valuesSupplied = (v->valuesSupplied & ~PointSizeMask) | PointSizeScalar;
    }
    double adjustment = 1;
    if ((v->valuesSupplied & PixelSizeMask) == PixelSizeScalar) {
        // A scalar pixel size is a height. Pixels are not square when the resolutions differ, so
        // the width is stretched: 15 pixels at x = 100 and y = 75 become 20 wide. The kind changes
        // to normalized so that the stretch is not applied a second time.
        adjustment = static_cast<double>(v->x) / v->y;
        v->pixelMatrix[0] *= adjustment;
        v->valuesSupplied = (v->valuesSupplied & ~PixelSizeMask) | PixelSizeScalarNormalized;
    }
    const double sx = v->x / PointsPerInch;
    const double sy = v->y / PointsPerInch;
    bool fromPixel = (v->valuesSupplied & PointSizeMask) == 0;
    // Derives one matrix from the other in at most two passes. Given points yield pixels. Given
    // pixels yield points, and unless they were a full matrix, the points are rounded and a second
    // pass recomputes the pixels from them.
    for (;;) {
        if (!fromPixel) {
            const double t[4] = {v->pointMatrix[0] * sx, v->pointMatrix[1] * sy, v->pointMatrix[2] * sx,
                                 v->pointMatrix[3] * sy};
            const int pixelKind = v->valuesSupplied & PixelSizeMask;
            if (pixelKind != 0) {
                // When both sizes were given they may differ by rounding, up to one pixel. The
                // horizontal limit is stretched by the same factor as the width was.
                if (std::fabs(v->pixelMatrix[0] - t[0]) > adjustment || std::fabs(v->pixelMatrix[1] - t[1]) > 1 ||
                    std::fabs(v->pixelMatrix[2] - t[2]) > 1 || std::fabs(v->pixelMatrix[3] - t[3]) > 1)
                    return false;
            }
            // A full pixel matrix says more than a scalar point size, which cannot express shear
            // or unequal scaling. Once the two are found to agree, the points are derived from the
            // pixels instead of overwriting them.
            if (pixelKind == PixelSizeArray && (v->valuesSupplied & PointSizeMask) == PointSizeScalar) {
                fromPixel = true;
                continue;
            }
            std::memcpy(v->pixelMatrix, t, sizeof t);
            v->valuesSupplied =
                (v->valuesSupplied & ~PixelSizeMask) |
                ((v->valuesSupplied & PointSizeMask) == PointSizeArray ? PixelSizeArray : PixelSizeScalarNormalized);
            break;
        }
        if (std::fabs(sx) < Tiny || std::fabs(sy) < Tiny)
            return false;
        v->pointMatrix[0] = v->pixelMatrix[0] / sx;
        v->pointMatrix[1] = v->pixelMatrix[1] / sy;
        v->pointMatrix[2] = v->pixelMatrix[2] / sx;
        v->pointMatrix[3] = v->pixelMatrix[3] / sy;
        // A full matrix is kept exactly as given. A scalar goes through tenths of a point: 20
        // pixels at 100 dots per inch is 14.454 points, which rounds to 14.5 and comes back as
        // about 20.06 pixels.
        const bool matrix = (v->valuesSupplied & PixelSizeMask) == PixelSizeArray;
        v->valuesSupplied = (v->valuesSupplied & ~PointSizeMask) | (matrix ? PointSizeArray : PointSizeScalar);
        if (matrix)
            break;
        v->pointMatrix[0] = RoundTenths(v->pointMatrix[0]);
        v->pointMatrix[3] = RoundTenths(v->pointMatrix[3]);
        fromPixel = false;
    }
    // FontFileScalableMatch compares matrices byte for byte, so a difference in the last digits
    // would make two requests for the same size look different.
    for (double& value : v->pixelMatrix)
        value = FontLibRoundXLFD(value);
    for (double& value : v->pointMatrix)
        value = FontLibRoundXLFD(value);
    if (!FitsInt(v->pointMatrix[3] * 10) || !FitsInt(v->pixelMatrix[3]))
        return false;
    // `point` is in tenths and `pixel` in whole pixels, both taken from the vertical element and
    // truncated: 14.5 points gives 145, and 20.06 pixels gives 20.
    v->point = static_cast<int>(v->pointMatrix[3] * 10);
    v->pixel = static_cast<int>(v->pixelMatrix[3]);
    return true;
}

// An alias with no sizes of its own passes the request's sizes to its target; a target whose
// size is one matrix transforms them. Names of MaxFontNameLength bytes at most are carried:
// the buffer keeps room for the terminator.
bool FontFileCarryScaleToAlias(const char* alias, int aliasLength, const char* resolved, const char** outName,
                               FontScalableValues* values)
{
    *outName = resolved;
    // A full XLFD name has 14 dashes; any other target has no size fields to fill. Here and at the
    // next test the alias still succeeds, with the target's name unchanged.
    const std::size_t resolvedLength = std::strlen(resolved);
    if (resolvedLength > MaxFontNameLength || aliasLength < 0 || aliasLength > MaxFontNameLength ||
        FontFileDashCount(resolved, static_cast<int>(resolvedLength)) != 14)
        return true;
    FontScalableValues carried = *values;
    char lowered[MaxFontNameLength + 1];
    CopyLatin1Lowered(lowered, alias, static_cast<std::size_t>(aliasLength));
    FontScalableValues own{};
    FontScalableValues target{};
    char targetCopy[MaxFontNameLength + 1];
    // Parsing works on local copies, so the caller's strings stay as they are.
    std::memcpy(targetCopy, resolved, resolvedLength + 1);
    if (!FontLibParseXLFD(lowered, &own, FontLibParseOnly) || own.valuesSupplied != 0 ||
        !FontLibParseXLFD(targetCopy, &target, FontLibParseOnly))
        return true;
    bool result = true;
    const double* matrix = nullptr;
    const int pixelKind = target.valuesSupplied & PixelSizeMask;
    const int pointKind = target.valuesSupplied & PointSizeMask;
    // The target counts as a transformation only if it gives one matrix and leaves the other size
    // open.
    if (pixelKind == PixelSizeArray && pointKind == 0)
        matrix = target.pixelMatrix;
    else if (pointKind == PointSizeArray && pixelKind == 0)
        matrix = target.pointMatrix;
    if (matrix != nullptr) {
        // The sizes are completed first, since the transformation is applied to both matrices and
        // each must hold real values. If that fails the function returns false, and no sized name
        // can be made from this alias.
        if (FontFileCompleteScalable(&carried, &carried)) {
            MultiplyMatrix(matrix, carried.pointMatrix);
            MultiplyMatrix(matrix, carried.pixelMatrix);
            carried.valuesSupplied = (carried.valuesSupplied & ~SizeSpecifyMask) | PixelSizeArray | PointSizeArray;
        } else {
            result = false;
        }
    }
    CopyLatin1Lowered(carriedName, resolved, resolvedLength);
    // If the sizes cannot be written into the name, the caller keeps the plain target and still
    // gets true.
    if (result && FontLibParseXLFD(carriedName, &carried, FontLibReplaceValues))
        *outName = carriedName;
    return result;
}

// Not symmetrical: `a` is the stored instance and `b` the request. Only the sizes that `b`
// supplies are compared, and a width of 0 on either side fits any width.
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
    // An instance without character ranges holds the whole font, so it serves a request for any
    // part of it. One made for certain ranges serves only a request with the same ranges in the
    // same order.
    if (a->rangeCount == 0)
        return true;
    return a->rangeCount == b->rangeCount &&
           std::memcmp(a->ranges, b->ranges, sizeof(FontCharRange) * static_cast<std::size_t>(a->rangeCount)) == 0;
}

// The result points into the entry's array, so it is good only until an instance is added to or
// removed from this entry.
FontScaledInstance* FontFileFindScaled(FontEntry* entry, const FontScalableValues* values)
{
    FontScalableEntryData* data = entry->u.scalable.data;
    for (int i = 0; data != nullptr && i < data->instanceCount; ++i) {
        FontScaledInstance& instance = data->instances[i];
        // An open font that is not cachable is passed over. An instance without a font is still a
        // match; it stands for a bitmap that may have to be opened.
        if ((instance.font == nullptr || instance.font->info.cachable) &&
            FontFileScalableMatch(&instance.values, values))
            return &instance;
    }
    return nullptr;
}

// Needs an entry that already has its scalable data. On success the instance takes over the ranges
// in `values`, which FontFileForgetScaled later frees; on false nothing is stored and they stay
// with the caller.
bool FontFileRememberScaled(FontEntry* entry, const FontScalableValues* values, FontRecord* font,
                            const char* bitmapName)
{
    FontScalableEntryData* data = entry->u.scalable.data;
    if (data->instanceCount == data->room) {
        const int room = data->room + 4;
        auto* instances = static_cast<FontScaledInstance*>(
            xreallocate(data->instances,
                        static_cast<long>(sizeof(FontScaledInstance) * static_cast<std::size_t>(room))));
        if (instances == nullptr)
            return false;
        data->instances = instances;
        data->room = room;
    }
    FontScaledInstance& instance = data->instances[data->instanceCount++];
    instance.values = *values;
    // The copied pointer would lead to the caller's name, which the instance does not own.
    instance.values.xlfdName = nullptr;
    // What is stored here is the address of a name under an entry's type.
    // FontFileMatchBitmapSource reads the field as an entry, so the name has to be replaced by one
    // before a lookup gets there.
    instance.bitmap = reinterpret_cast<FontEntry*>(const_cast<char*>(bitmapName));
    instance.font = font;
    if (font != nullptr)
        font->elementPrivate = entry;
    return true;
}

// Removes the record of a font and frees its ranges; the font itself is left to the caller. Later
// instances move down one place, so pointers to them become stale.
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

// Sized names made from the scalable names (and the aliases to them) of `scaled`: the
// request's sizes, completed for each entry, written into its name.
void FontFileAddScaledNames(FontNameList* list, FontNameList* scaled, FontNameRef* pattern, char* zeroText,
                            FontScalableValues* values, FontCharRange* ranges, int rangeCount, int* maximum)
{
    for (int i = 0; i<scaled->count&& * maximum> 0; ++i) {
        // A negative length marks an alias, and the following item is the name it resolves to. An
        // alias thus takes two items of the list but one turn of the loop.
        const bool isAlias = scaled->lengths[i] < 0;
        const int length = isAlias ? -scaled->lengths[i] : scaled->lengths[i];
        char* name = scaled->names[i];
        // Stepped over before any `continue`, or the next turn would take the resolved name for an
        // entry of its own.
        if (isAlias)
            ++i;  // past the resolved name
        if (length > MaxFontNameLength || (isAlias && i >= scaled->count))
            continue;
        char buffer[MaxFontNameLength + 1];
        std::memcpy(buffer, name, static_cast<std::size_t>(length));
        buffer[length] = '\0';
        FontScalableValues own{};
        if (!FontLibParseXLFD(buffer, &own, FontLibParseOnly))
            continue;
        // Each entry starts from a fresh copy, so what was completed for one name does not leak
        // into the next.
        FontScalableValues t = *values;
        if (!FontFileCompleteScalable(&t, &own))
            continue;
        --*maximum;
        const int pixelMask = PixelSizeMask;
        const int pointMask = PointSizeMask;
        // Decides what the name shows. A size the request gave is written as it was given, not as
        // completed. A wildcard keeps the computed value: 12 points at 100 dots per inch with an
        // open pixel size shows the pixels worked out from them, unless the vertical resolution
        // was asked for as 0. The point size below follows the same rule.
        if ((values->valuesSupplied & pixelMask) != 0 || !(values->valuesSupplied & PixelSizeWildcard) ||
            values->y == 0) {
            t.valuesSupplied = (t.valuesSupplied & ~pixelMask) | (values->valuesSupplied & pixelMask);
            std::memcpy(t.pixelMatrix, values->pixelMatrix, sizeof t.pixelMatrix);
        }
        if ((values->valuesSupplied & pointMask) != 0 || !(values->valuesSupplied & PointSizeWildcard) ||
            values->y == 0) {
            t.valuesSupplied = (t.valuesSupplied & ~pointMask) | (values->valuesSupplied & pointMask);
            std::memcpy(t.pointMatrix, values->pointMatrix, sizeof t.pointMatrix);
        }
        if (values->width <= 0)
            t.width = 0;
        // Completion replaced a resolution of 0 by a real one. A request that said 0 gets the 0
        // back in its name, while a negative one keeps the filled-in value.
        if (values->x == 0)
            t.x = 0;
        if (values->y == 0)
            t.y = 0;
        t.ranges = ranges;
        t.rangeCount = rangeCount;
        if (!FontLibParseXLFD(buffer, &t, FontLibReplaceValues))
            continue;
        const int bufferLength = static_cast<int>(std::strlen(buffer));
        const bool differs = bufferLength != length ||
                             std::memcmp(buffer, name, static_cast<std::size_t>(length)) != 0;
        if (!isAlias) {
            if (AppendFontName(list, buffer, bufferLength) != Successful)
                return;
            // The stored, unsized name is listed too when it also fits the pattern, but only if it
            // is not the same text, which would list it twice. It counts against the maximum like
            // any other.
            if (differs && FontFileNameMatches(name, length, pattern) && *maximum > 0) {
                --*maximum;
                if (AppendFontName(list, name, length) != Successful)
                    return;
            }
            continue;
        }
        // The ranges are put into the caller's `values`, because the carry copies its sizes from
        // there; they remain set after this function returns.
        values->ranges = ranges;
        values->rangeCount = rangeCount;
        const char* carried = nullptr;
        if (!FontFileCarryScaleToAlias(zeroText, static_cast<int>(std::strlen(zeroText)), scaled->names[i], &carried,
                                       values))
            continue;
        // The carried name lives in a buffer the next carry reuses: appended before then.
        const std::string target = carried;
        auto appendAlias = [&](const char* aliasName, int aliasLength) {
            // Writes the same pair the input uses: the alias with its length negated, then the
            // target. The sign is changed after the append because AppendFontName is given the
            // positive length.
            if (AppendFontName(list, aliasName, aliasLength) != Successful)
                return false;
            list->lengths[list->count - 1] = -list->lengths[list->count - 1];
            return AppendFontName(list, target.data(), static_cast<int>(target.size())) == Successful;
        };
        if (!appendAlias(buffer, bufferLength))
            return;
        if (differs && FontFileNameMatches(name, length, pattern) && *maximum > 0) {
            --*maximum;
            if (!appendAlias(name, length))
                return;
        }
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
            xreallocate(BitmapSourceList,
                        static_cast<long>(sizeof(FontPathElement*) * static_cast<std::size_t>(room))));
        if (list == nullptr)
            return false;
        BitmapSourceList = list;
        bitmapSourceRoom = room;
    }
    // The library is told only after there is room in the local list, so that once it accepts the
    // element nothing can fail and the two lists stay equal.
    if (!FontLibAddBitmapSource(element))
        return false;
    BitmapSourceList[BitmapSourceCount++] = element;
    return true;
}

// An element that is not listed is ignored. When the last one goes, the list is freed and the room
// set to 0, so the next addition allocates afresh.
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

// Looks in the other directories for a bitmap font that already has the requested size. The first
// source with a matching instance decides the result, even if its font then fails to open; later
// sources are not tried.
int FontFileMatchBitmapSource(FontPathElement* element, FontRecord** font, int flags, FontEntry*,
                              FontNameRef* zeroName, FontScalableValues* values, std::uint32_t format,
                              std::uint32_t mask)
{
    for (int i = 0; i < BitmapSourceCount; ++i) {
        FontPathElement* source = BitmapSourceList[i];
        // The directory that is asking is skipped; only other sources count here.
        if (source == element)
            continue;
        auto* directory = static_cast<FontDirectory*>(source->privateData);
        FontEntry* entry = FontFileLookupName(&directory->scalable, zeroName);
        // The kind is tested first because FontFileFindScaled reads the scalable member of the
        // entry's union.
        if (entry == nullptr || entry->kind != FontEntryScalable)
            continue;
        FontScaledInstance* instance = FontFileFindScaled(entry, values);
        if (instance == nullptr)
            continue;
        // Tried from cheapest to dearest: the instance's own open font, then the bitmap entry's
        // open font, and only then opening the bitmap from its source. In each case the font is
        // assigned to the directory it came from, not to the one that asked.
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
