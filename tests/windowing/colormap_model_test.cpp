// Random sequences of allocations, frees, stores, copies and client exits on every class,
// checked after each step against a model that keeps, per colormap, the count of every cell,
// every client's list, the colours, the values cells share and what the device was told.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "tests/windowing/colormap_fixture.h"

namespace colormap_test {
namespace {

// Lists every combination of the mask's bits in rising order, from 0 up to the mask itself.
// Setting the bits outside the mask before adding 1 lets the carry run across the gaps: mask 5
// gives 0, 1, 4, 5. A zero mask gives the single entry 0, so callers still handle the base pixel
// once when no planes are involved.
std::vector<std::uint32_t> SubMasks(std::uint32_t mask)
{
    std::vector<std::uint32_t> all;
    for (std::uint32_t m = 0;; m = ((m | ~mask) + 1) & mask) {
        all.push_back(m);
        if (m == mask)
            break;
    }
    return all;
}

// The expected state of one cell. The count is 0 for a free cell, the number of allocations for a
// shared read-only one, or one of the marks CellWritable and CellTemporary. Release depends on
// neither mark being greater than 1, so that a marked cell is freed in one step.
struct ModelCell {
    int count = 0;
    RgbValue color{};
    bool known[3] = {false, false, false};  // the device was told this channel since
    // Cells of one map with the same key in a channel share that channel's value; -1 means the
    // cell has its own. The three keys are set and cleared together, which lets Check test only
    // the first.
    int keys[3] = {-1, -1, -1};  // shared values, by key
};

// One grant as the client would give it back: a base pixel and the planes that go with it, 0 for
// none.
struct Holding {
    std::uint32_t pixel;
    std::uint32_t mask;
    bool writable;
};

struct ModelMap {
    std::uint32_t id = 0;
    int creator = 0;
    int kind = 0;
    bool allAllocated = false;
    std::vector<ModelCell> cells[3];  // the pseudo channel in slot 0
    // Cell indices per client, with one entry for each allocation, so a cell the client allocated
    // twice is listed twice. These lists decide what a free may release; the holdings below only
    // help pick plausible requests.
    std::map<int, std::vector<std::uint32_t>> lists[3];
    std::map<int, std::vector<Holding>> holdings;
    // Clients other than the creator that own a resource for their allocations in this map.
    std::set<int> withRecord;
};

class ColormapModel : public ColormapTest {
protected:
    std::mt19937 random{1};
    std::vector<ModelMap> maps;
    // How many such records each client owns over all maps. Check adds them to the maps the client
    // created and compares the sum with the client's resource count.
    int recordCount[5] = {};
    // Run doesn't reset this, so ids differ across the seeds and classes of one test.
    std::uint32_t nextSerial = 100;
    int nextKey = 0;

    // Draws from 0 to n - 1, so n must be at least 1; callers test for empty lists first.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
    bool Chance(int percent) { return Pick(100) < percent; }

    const VisualRecord& Visual(const ModelMap& map) const { return visuals[map.kind]; }
    // Relies on TrueColor and DirectColor being the two highest class numbers.
    bool Direct(const ModelMap& map) const { return Visual(map).visualClass >= TrueColor; }
    bool Dynamic(const ModelMap& map) const { return IsDynamicClass(Visual(map).visualClass); }
    int Channels(const ModelMap& map) const { return Direct(map) ? 3 : 1; }
    // The model keeps pseudo cells in slot 0, while the colormap code names that channel
    // PseudoChannel.
    int ImplChannel(const ModelMap& map, int c) const { return Direct(map) ? c : PseudoChannel; }
    std::uint32_t ChannelMask(const ModelMap& map, int c) const
    {
        if (!Direct(map))
            return 0xFFFFFFFF;
        const VisualRecord& v = Visual(map);
        return c == 0 ? v.redMask : c == 1 ? v.greenMask : v.blueMask;
    }
    std::uint32_t ChannelOffset(const ModelMap& map, int c) const
    {
        if (!Direct(map))
            return 0;
        const VisualRecord& v = Visual(map);
        return c == 0 ? v.redOffset : c == 1 ? v.greenOffset : v.blueOffset;
    }
    // On a 5-6-5 visual the pixel 0x0841 gives red 1, green 2 and blue 1. On a pseudo class the
    // pixel is itself the index and may lie past the last cell, so callers with arbitrary pixels
    // check the range.
    std::uint32_t IndexOf(const ModelMap& map, int c, std::uint32_t pixel) const
    {
        return (pixel & ChannelMask(map, c)) >> ChannelOffset(map, c);
    }
    // Returns a reference, so it serves for writing too. For a pseudo class it is always red,
    // which is why TakeFound then assigns the whole colour.
    static std::uint16_t& Component(RgbValue& color, int c, bool direct)
    {
        if (!direct)
            return color.red;
        return c == 0 ? color.red : c == 1 ? color.green : color.blue;
    }

    // Creates the colormap in the code and in the model together. The returned reference points
    // into maps, so adding or erasing a map can invalidate it.
    ModelMap& NewMap(int kind, int creator, int alloc)
    {
        const std::uint32_t id = IdOf(creator, nextSerial++);
        ColormapRecord* colormap = nullptr;
        EXPECT_EQ(CreateColormap(id, &screen, &visuals[kind], &colormap, alloc, creator), 0);
        ModelMap map;
        map.id = id;
        map.creator = creator;
        map.kind = kind;
        for (int c = 0; c < Channels(map); ++c) {
            // The starting colours are read back rather than predicted. Static classes need them,
            // since Nearest searches these colours for the expected pixel.
            const ChannelView view = ViewChannel(colormap, ImplChannel(map, c));
            map.cells[c].resize(view.cellCount);
            for (std::uint32_t i = 0; i < view.cellCount; ++i)
                map.cells[c][i].color = view.cells[i].color.own;  // the device's fill
        }
        // With AllocAll the creator owns each cell as writable from the start, with one list entry
        // per cell. Pseudo classes also get one holding per cell; on a direct class the holdings
        // stay empty, so later requests fall back to arbitrary pixels.
        if (alloc == AllocAll) {
            map.allAllocated = true;
            for (int c = 0; c < Channels(map); ++c) {
                for (std::uint32_t i = 0; i < map.cells[c].size(); ++i) {
                    map.cells[c][i].count = CellWritable;
                    map.lists[c][creator].push_back(i);
                }
            }
            if (!Direct(map)) {
                for (std::uint32_t i = 0; i < map.cells[0].size(); ++i)
                    map.holdings[creator].push_back({i, 0, true});
            }
        }
        maps.push_back(map);
        return maps.back();
    }

    ColormapRecord* Impl(const ModelMap& map) { return Lookup(map.id); }

    void NoteRecord(ModelMap& map, int client)
    {
        // The insert reports whether the client is new to this map, so repeated allocations still
        // count as one record. The creator needs none, because the map itself is its resource.
        if (client != map.creator && map.withRecord.insert(client).second)
            ++recordCount[client];
    }

    // The model's answer to FindColor: the first in-use match from the start, else the first
    // usable free cell, else none.
    std::int64_t ExpectedFind(const ModelMap& map, int c, std::uint32_t start, const RgbValue& color) const
    {
        const auto& cells = map.cells[c];
        const std::uint32_t n = static_cast<std::uint32_t>(cells.size());
        if (start >= n)
            start = 0;
        std::int64_t freeCell = -1;
        const bool direct = Direct(map);
        // The scan wraps round: from start 30 of 32 cells it visits 30, 31, 0 and so on. It can't
        // stop at the first free cell, because a matching cell further on takes precedence.
        for (std::uint32_t step = 0; step < n; ++step) {
            const std::uint32_t i = (start + step) % n;
            RgbValue cellColor = cells[i].color;
            RgbValue wanted = color;
            const bool same = direct ? Component(cellColor, c, true) == Component(wanted, c, true)
                                     : cellColor.red == color.red && cellColor.green == color.green &&
                                           cellColor.blue == color.blue;
            // Only a positive count matches, so a free cell that happens to hold the wanted colour
            // is not treated as shared.
            if (cells[i].count > 0 && same)
                return i;
            // When PreserveSystemColors is 0 the choice of free cells narrows. Of 256 cells, 0, 10
            // to 245 and the white cell remain, which is 255, or 1 if ChangeWhitePixel is set.
            // Cells already in use can still be shared anywhere.
            bool usable = ServerConfig.PreserveSystemColors != 0;
            if (!usable) {
                const bool white = ServerConfig.ChangeWhitePixel ? i == 1 : i + 1 == n;
                usable = i == 0 || white || (i >= 10 && i + 11 <= n);
            }
            if (cells[i].count == 0 && freeCell < 0 && usable)
                freeCell = i;
        }
        return freeCell;
    }

    std::uint32_t Nearest(const ModelMap& map, int c, const RgbValue& color) const
    {
        std::int64_t best = -1;
        std::uint32_t result = 0;
        const auto& cells = map.cells[c];
        for (std::uint32_t i = 0; i < cells.size(); ++i) {
            const RgbValue& v = cells[i].color;
            // The squares need 64 bits: three channels that each differ by 65535 add up to
            // 12884508675.
            const auto d = [](int a, int b) { return std::int64_t{a - b} * (a - b); };
            std::int64_t distance = 0;
            if (!Direct(map))
                distance = d(v.red, color.red) + d(v.green, color.green) + d(v.blue, color.blue);
            else if (c == 0)
                distance = d(v.red, color.red);
            else if (c == 1)
                distance = d(v.green, color.green);
            else
                distance = d(v.blue, color.blue);
            // The strict comparison keeps the lowest index when distances are equal.
            if (best < 0 || distance < best) {
                best = distance;
                result = i;
            }
        }
        return result;
    }

    // Applies a successful search to one channel. A cell in use just gains a reference; a free one
    // takes the colour, loses its old keys and counts as known to the device. Client -1 stands for
    // a temporary allocation: it marks a free cell CellTemporary, adds no reference to a cell in
    // use and leaves no list entry.
    void TakeFound(ModelMap& map, int c, std::uint32_t index, const RgbValue& color, int client)
    {
        ModelCell& cell = map.cells[c][index];
        if (cell.count > 0) {
            if (client >= 0)
                ++cell.count;
        } else {
            cell.count = client >= 0 ? 1 : CellTemporary;
            Component(cell.color, c, Direct(map)) = Component(const_cast<RgbValue&>(color), c, Direct(map));
            if (!Direct(map))
                cell.color = color;
            cell.keys[0] = cell.keys[1] = cell.keys[2] = -1;
            for (bool& known : cell.known)
                known = true;
        }
        if (client >= 0)
            map.lists[c][client].push_back(index);
    }

    // Drops one reference, or frees the cell outright when the count is 1 or a mark. The colour
    // stays behind, but Check ignores the colours of free cells.
    void Release(ModelMap& map, int c, std::uint32_t index)
    {
        ModelCell& cell = map.cells[c][index];
        if (cell.count > 1) {
            --cell.count;
            return;
        }
        cell.count = 0;
        cell.keys[0] = cell.keys[1] = cell.keys[2] = -1;
    }

    // Removes a single entry, because duplicates stand for separate allocations that must be freed
    // one by one.
    static bool RemoveOne(std::vector<std::uint32_t>& list, std::uint32_t index)
    {
        auto it = std::find(list.begin(), list.end(), index);
        if (it == list.end())
            return false;
        list.erase(it);
        return true;
    }

    // Sends one AllocColor request and compares the answer with the rule for the class: a search
    // for a matching or free cell on dynamic classes, the nearest colour on static ones. Client -1
    // is passed only for dynamic pseudo classes, so the other branches can index by client
    // directly.
    void DoAllocColor(ModelMap& map, int client)
    {
        static const RgbValue palette[] = {{0, 0, 0},
                                           {0xFFFF, 0xFFFF, 0xFFFF},
                                           {0xFFFF, 0, 0},
                                           {0, 0xFFFF, 0},
                                           {0x8000, 0x4000, 0x2000},
                                           {0x1234, 0x5678, 0x9ABC},
                                           {0x4000, 0x4000, 0x4000},
                                           {0xC000, 0x2000, 0xE000}};
        // Eight repeating colours make requests meet cells that already hold them, while the
        // random ones use up free cells.
        RgbValue color = palette[Pick(8)];
        if (Chance(30))
            color = {static_cast<std::uint16_t>(Pick(65536)), static_cast<std::uint16_t>(Pick(65536)),
                     static_cast<std::uint16_t>(Pick(65536))};
        RgbValue resolved = color;
        // Searches compare colours as the visual can show them, so the model rounds first. The
        // request goes out unrounded in its own copy, since AllocColor takes pointers to it.
        FakeResolveRGB(&resolved.red, &resolved.green, &resolved.blue, &visuals[map.kind]);
        const int cls = Visual(map).visualClass;
        RgbValue io = color;
        std::uint32_t pixel = 0;
        const int result = AllocColor(Impl(map), &io.red, &io.green, &io.blue, &pixel, client);
        if (cls == PseudoColor || cls == GrayScale) {
            const std::int64_t expected = ExpectedFind(map, 0, 0, resolved);
            if (expected < 0) {
                ASSERT_EQ(result, BadAlloc);
                return;
            }
            ASSERT_EQ(result, 0);
            ASSERT_EQ(pixel, static_cast<std::uint32_t>(expected));
            TakeFound(map, 0, pixel, resolved, client);
            if (client >= 0)
                map.holdings[client].push_back({pixel, 0, false});
        } else if (cls == StaticColor || cls == StaticGray) {
            // Static cells belong to the device, so the request can't fail and their counts stay
            // 0; only the client's list grows. Check holds the code to those zero counts.
            ASSERT_EQ(result, 0);
            ASSERT_EQ(pixel, Nearest(map, 0, resolved));
            map.lists[0][client].push_back(pixel);
            map.holdings[client].push_back({pixel, 0, false});
        } else if (cls == TrueColor) {
            ASSERT_EQ(result, 0);
            std::uint32_t expectedPixel = 0;
            for (int c = 0; c < 3; ++c) {
                // Each channel is matched by itself, and the three indices are shifted into place
                // to form the pixel.
                const std::uint32_t index = Nearest(map, c, resolved);
                expectedPixel |= index << ChannelOffset(map, c);
                map.lists[c][client].push_back(index);
            }
            ASSERT_EQ(pixel, expectedPixel);
            map.holdings[client].push_back({pixel, 0, false});
        } else {
            const VisualRecord& v = Visual(map);
            const std::uint32_t bits[3] = {v.redBits, v.greenBits, v.blueBits};
            std::int64_t found[3];
            int failedAt = -1;
            for (int c = 0; c < 3 && failedAt < 0; ++c) {
                // The search starts at the component's top bits: 0x8000 in a 5-bit channel starts
                // at 0x8000 >> 11 = 16. It stops at the first channel that fails, leaving later
                // entries of found unset.
                const std::uint32_t start = Component(resolved, c, true) >> (16 - bits[c]);
                found[c] = ExpectedFind(map, c, start, resolved);
                if (found[c] < 0)
                    failedAt = c;
            }
            if (failedAt >= 0) {
                ASSERT_EQ(result, BadAlloc);
                // The channels found before the failure were given back, but a cell taken
                // from the free pool keeps the colour the device was told.
                for (int c = 0; c < failedAt; ++c) {
                    ModelCell& cell = map.cells[c][found[c]];
                    // A count of 0 means the search had settled on a free cell; a match in use
                    // already holds the colour and needs no change.
                    if (cell.count == 0) {
                        Component(cell.color, c, true) = Component(resolved, c, true);
                        cell.known[c] = true;
                    }
                }
                return;
            }
            ASSERT_EQ(result, 0);
            std::uint32_t expectedPixel = 0;
            for (int c = 0; c < 3; ++c) {
                expectedPixel |= static_cast<std::uint32_t>(found[c]) << ChannelOffset(map, c);
                TakeFound(map, c, static_cast<std::uint32_t>(found[c]), resolved, client);
            }
            ASSERT_EQ(pixel, expectedPixel);
            map.holdings[client].push_back({pixel, 0, false});
        }
        // Reached only after success, so a refused request adds no record.
        if (client >= 0)
            NoteRecord(map, client);
    }

    // Marks as writable each cell the base pixel reaches through the planes. On a pseudo class
    // base 4 with mask 3 takes cells 4, 5, 6 and 7. On a direct class the mask is split by
    // channel, so the bases of one request must differ in each channel or the check below finds a
    // cell already taken.
    void TakeWritable(ModelMap& map, int client, std::uint32_t base, std::uint32_t mask)
    {
        for (int c = 0; c < Channels(map); ++c) {
            const std::uint32_t channelMask = mask & ChannelMask(map, c);
            for (std::uint32_t m : SubMasks(channelMask)) {
                const std::uint32_t index = IndexOf(map, c, base | m);
                ModelCell& cell = map.cells[c][index];
                ASSERT_EQ(cell.count, 0) << "handed out a cell in use";
                cell.count = CellWritable;
                cell.keys[0] = cell.keys[1] = cell.keys[2] = -1;
                map.lists[c][client].push_back(index);
            }
        }
        map.holdings[client].push_back({base, mask, true});
    }

    void DoAllocCells(ModelMap& map, int client, bool planesRequest)
    {
        const int colors = 1 + Pick(3);
        const bool contiguous = Chance(50);
        std::vector<std::uint32_t> pixels(colors);
        // Collected before the call, since the request changes which cells are free. Direct
        // classes skip this and leave both empty.
        std::uint32_t freeBefore = 0;
        std::vector<std::uint32_t> firstFree;
        for (std::uint32_t i = 0; i < map.cells[0].size() && !Direct(map); ++i) {
            if (map.cells[0][i].count == 0) {
                ++freeBefore;
                firstFree.push_back(i);
            }
        }
        int result = 0;
        std::uint32_t masks[3] = {};
        std::uint32_t rm = 0;
        std::uint32_t gm = 0;
        std::uint32_t bm = 0;
        int reds = 0;
        int greens = 0;
        int blues = 0;
        int planes = 0;
        if (planesRequest) {
            reds = Pick(2);
            greens = Pick(2);
            blues = Pick(2);
            result = dixAllocColorPlanes(client, Impl(map), colors, reds, greens, blues, contiguous, pixels.data(),
                                         &rm, &gm, &bm);
        } else {
            planes = Pick(3);
            result = dixAllocColorCells(client, Impl(map), colors, planes, contiguous, pixels.data(), masks);
        }
        // Static classes have no writable cells to give, so the answer is a refusal whatever the
        // request.
        if (!Dynamic(map)) {
            ASSERT_EQ(result, BadAlloc);
            return;
        }
        // Without planes the pseudo answer is fully predictable: the lowest free cells in rising
        // order, or a refusal if there are too few. For other requests the model accepts either
        // outcome and checks the form of what was granted.
        if (!planesRequest && planes == 0 && !Direct(map)) {
            if (freeBefore < static_cast<std::uint32_t>(colors)) {
                ASSERT_EQ(result, BadAlloc);
                return;
            }
            ASSERT_EQ(result, 0);
            for (int i = 0; i < colors; ++i)
                ASSERT_EQ(pixels[i], firstFree[i]);
        }
        if (result != 0) {
            ASSERT_EQ(result, BadAlloc);
            return;
        }
        std::uint32_t mask = 0;
        if (planesRequest) {
            // Each colour gets the number of planes it asked for, and no bit may serve two
            // colours.
            ASSERT_EQ(std::popcount(rm), reds);
            ASSERT_EQ(std::popcount(gm), greens);
            ASSERT_EQ(std::popcount(bm), blues);
            ASSERT_EQ(rm & gm, 0u);
            ASSERT_EQ((rm | gm) & bm, 0u);
            mask = rm | gm | bm;
        } else {
            for (int i = 0; i < planes; ++i) {
                mask |= masks[i];
                // On a direct class one plane has a bit in each of the three channels, hence three
                // bits per mask.
                ASSERT_EQ(std::popcount(masks[i]), Direct(map) ? 3 : 1);
            }
        }
        for (int i = 0; i < colors; ++i) {
            // A base pixel free of plane bits ensures that each combination leads to a different
            // pixel.
            ASSERT_EQ(pixels[i] & mask, 0u);
            TakeWritable(map, client, pixels[i], mask);
        }
        if (planesRequest && !Direct(map)) {
            // The new cells share one value per base and combination of their own planes.
            for (int i = 0; i < colors; ++i) {
                // With rm 1, gm 2 and base 4, cells 4 and 6 share a red value, cells 5 and 7
                // another; green pairs 4 with 5 and 6 with 7, and blue is one value for all four.
                // Fresh maps for each base keep different bases from sharing.
                std::map<std::uint32_t, int> redKeys;
                std::map<std::uint32_t, int> greenKeys;
                std::map<std::uint32_t, int> blueKeys;
                for (std::uint32_t m : SubMasks(mask)) {
                    ModelCell& cell = map.cells[0][pixels[i] | m];
                    const auto key = [this](std::map<std::uint32_t, int>& keys, std::uint32_t part) {
                        // emplace leaves an existing entry alone, so a new key is used up only
                        // when this combination is seen for the first time.
                        auto [it, added] = keys.emplace(part, nextKey);
                        if (added)
                            ++nextKey;
                        return it->second;
                    };
                    cell.keys[0] = key(redKeys, m & rm);
                    cell.keys[1] = key(greenKeys, m & gm);
                    cell.keys[2] = key(blueKeys, m & bm);
                    // Shared values start at zero without the device being told, so Check skips
                    // the device's colour until a store arrives.
                    cell.color = {0, 0, 0};
                    cell.known[0] = cell.known[1] = cell.known[2] = false;
                }
            }
        }
        NoteRecord(map, client);
    }

    // Builds a free request, works out its effect on the model and then compares the error code.
    // Most requests return something the client holds; the others try pixels it may not own.
    void DoFree(ModelMap& map, int client)
    {
        auto& held = map.holdings[client];
        std::vector<std::uint32_t> pixels;
        std::uint32_t mask = 0;
        int expected = 0;
        if (held.empty() || Chance(10)) {
            // Something the client does not hold, or no pixel of the colormap at all.
            pixels.push_back(Chance(50) ? 0x7FFFFFFF : static_cast<std::uint32_t>(Pick(16)));
        } else {
            const std::size_t at = static_cast<std::size_t>(Pick(static_cast<int>(held.size())));
            pixels.push_back(held[at].pixel);
            mask = held[at].mask;
            // Two holdings of the same mask go in one request now and then.
            if (mask == 0 && held.size() > 1 && Chance(30)) {
                // One request carries one mask for all its pixels, so the second holding must have
                // mask 0 like the first. It may name the same pixel again if the client allocated
                // that twice.
                const std::size_t other = static_cast<std::size_t>(Pick(static_cast<int>(held.size())));
                if (other != at && held[other].mask == 0)
                    pixels.push_back(held[other].pixel);
            }
        }
        // The model of the request: every channel, every plane combination, every pixel.
        int channelResult[3] = {};
        const std::uint32_t valid = Direct(map) ? Visual(map).redMask | Visual(map).greenMask | Visual(map).blueMask
                                                : 0xFFFFFFFF;
        // A map allocated whole refuses single frees, and its lists stay as they are.
        if (map.allAllocated) {
            expected = BadAccess;
        } else {
            for (int c = 0; c < Channels(map); ++c) {
                const std::uint32_t channelMask = mask & ChannelMask(map, c);
                for (std::uint32_t m : SubMasks(channelMask)) {
                    for (std::uint32_t p : pixels) {
                        const std::uint32_t index = IndexOf(map, c, p | m);
                        // An error doesn't end the request: the remaining pixels are still freed,
                        // and the last error found in a channel is the one that counts.
                        if (index >= map.cells[c].size() || (p & ~valid) != 0) {
                            channelResult[c] = BadValue;
                            continue;
                        }
                        if (!RemoveOne(map.lists[c][client], index)) {
                            channelResult[c] = BadAccess;
                            continue;
                        }
                        // On static classes only the list entry goes, as allocation never raised
                        // the count.
                        if (Dynamic(map))
                            Release(map, c, index);
                    }
                }
            }
            // The last failing channel decides the answer: blue before green before red. If red
            // gives BadValue and blue gives BadAccess, the client sees BadAccess.
            expected = Direct(map) ? (channelResult[2]   ? channelResult[2]
                                      : channelResult[1] ? channelResult[1]
                                                         : channelResult[0])
                                   : channelResult[0];
        }
        const int result = dixFreeColors(Impl(map), client, static_cast<int>(pixels.size()), pixels.data(), mask);
        ASSERT_EQ(result, expected);
        // Only an exact pair of pixel and mask drops a holding. Freeing one cell of a plane group
        // leaves the group's holding in place, and a later free of it draws BadAccess from the
        // lists.
        if (expected == 0 || !map.allAllocated) {
            for (std::uint32_t p : pixels) {
                auto it = std::find_if(held.begin(), held.end(),
                                       [&](const Holding& h) { return h.pixel == p && h.mask == mask; });
                if (it != held.end())
                    held.erase(it);
            }
        }
    }

    // Stores up to three random colours. The model is updated before the call, so it works from
    // the items as they were sent.
    void DoStore(ModelMap& map, int client)
    {
        const auto& held = map.holdings[client];
        std::vector<ColorItem> items;
        const int count = 1 + Pick(3);
        for (int i = 0; i < count; ++i) {
            ColorItem item{};
            if (held.empty() || Chance(10)) {
                item.pixel = Chance(50) ? 0x7FFFFFF0u : static_cast<std::uint32_t>(Pick(8));
            } else {
                const Holding& h = held[static_cast<std::size_t>(Pick(static_cast<int>(held.size())))];
                const auto subs = SubMasks(h.mask);
                // Any cell of the group can be the target, not just the base pixel.
                item.pixel = h.pixel | subs[static_cast<std::size_t>(Pick(static_cast<int>(subs.size())))];
            }
            item.red = static_cast<std::uint16_t>(Pick(65536));
            item.green = static_cast<std::uint16_t>(Pick(65536));
            item.blue = static_cast<std::uint16_t>(Pick(65536));
            // Covers the eight combinations of the three channel flags, including none at all.
            item.flags = static_cast<std::uint8_t>(Pick(8));
            items.push_back(item);
        }
        // The model, item by item.
        int expected = 0;
        if (!Dynamic(map)) {
            expected = BadAccess;
        } else {
            const bool direct = Direct(map);
            const std::uint32_t valid = direct ? Visual(map).redMask | Visual(map).greenMask | Visual(map).blueMask
                                               : 0xFFFFFFFF;
            // Items take effect in order. A bad one is skipped while the rest are still stored,
            // and the last error is reported.
            for (ColorItem item : items) {
                RgbValue color{item.red, item.green, item.blue};
                if (direct) {
                    FakeResolveRGB(&color.red, &color.green, &color.blue, &visuals[map.kind]);
                    if ((item.pixel & ~valid) != 0) {
                        expected = BadValue;
                        continue;
                    }
                    for (int c = 0; c < 3; ++c) {
                        ModelCell& cell = map.cells[c][IndexOf(map, c, item.pixel)];
                        // Each channel is judged separately, so a writable red is stored even when
                        // the green cell is not writable. The check comes before the flag test, so
                        // a channel the item doesn't ask for can still cause BadAccess.
                        if (cell.count != CellWritable) {
                            expected = BadAccess;
                            continue;
                        }
                        if (item.flags & (1 << c)) {
                            Component(cell.color, c, true) = Component(color, c, true);
                            cell.known[c] = true;
                        }
                    }
                    continue;
                }
                if (item.pixel >= map.cells[0].size()) {
                    expected = BadValue;
                    continue;
                }
                ModelCell& cell = map.cells[0][item.pixel];
                if (cell.count != CellWritable) {
                    expected = BadAccess;
                    continue;
                }
                FakeResolveRGB(&color.red, &color.green, &color.blue, &visuals[map.kind]);
                for (int c = 0; c < 3; ++c) {
                    if ((item.flags & (1 << c)) == 0)
                        continue;
                    const std::uint16_t value = c == 0 ? color.red : c == 1 ? color.green : color.blue;
                    for (std::uint32_t i = 0; i < map.cells[0].size(); ++i) {
                        ModelCell& other = map.cells[0][i];
                        // A store reaches each cell with the same key in this channel, so with red
                        // shared by cells 4 and 6 a red store to 4 also changes 6. The test for a
                        // key of at least 0 keeps unshared cells, which all have -1, from counting
                        // as one group.
                        const bool same = i == item.pixel || (cell.keys[c] >= 0 && other.keys[c] == cell.keys[c]);
                        if (!same)
                            continue;
                        (c == 0 ? other.color.red : c == 1 ? other.color.green : other.color.blue) = value;
                        other.known[c] = true;
                    }
                }
            }
        }
        const int result = StoreColors(Impl(map), static_cast<int>(items.size()), items.data());
        ASSERT_EQ(result, expected);
    }

    // Moves a client's allocations from one map into a new one that the client creates. The source
    // is held by reference, so the copy is added to maps only at the very end, when that reference
    // is no longer needed. The client's record on the source stays counted, even with its lists
    // gone.
    void Copy(std::size_t at, int client)
    {
        const std::uint32_t id = IdOf(client, nextSerial++);
        ModelMap& source = maps[at];
        // Only the creator of a map allocated whole takes everything along; another client copying
        // it holds nothing there and gets an empty copy.
        const bool whole = source.allAllocated && source.creator == client;
        ASSERT_EQ(dixCopyColormapAndFree(id, Impl(source), client), 0);
        ModelMap copy;
        copy.id = id;
        copy.creator = client;
        copy.kind = source.kind;
        for (int c = 0; c < Channels(source); ++c)
            copy.cells[c].resize(source.cells[c].size());
        if (whole) {
            copy.allAllocated = true;
            for (int c = 0; c < Channels(source); ++c) {
                copy.cells[c] = source.cells[c];
                copy.lists[c][client] = source.lists[c][client];
                // The source ends up empty and loses its all-allocated state, so later requests on
                // it follow the ordinary rules.
                for (auto& cell : source.cells[c]) {
                    cell.count = 0;
                    cell.keys[0] = cell.keys[1] = cell.keys[2] = -1;
                }
                source.lists[c].erase(client);
            }
            copy.holdings[client] = source.holdings[client];
            source.holdings.erase(client);
            source.allAllocated = false;
        } else {
            if (!Dynamic(source)) {
                // A static class's fill is the device's, made again for the copy.
                for (int c = 0; c < Channels(source); ++c) {
                    const ChannelView view = ViewChannel(Impl(copy), ImplChannel(copy, c));
                    for (std::uint32_t i = 0; i < view.cellCount; ++i)
                        copy.cells[c][i].color = view.cells[i].color.own;
                }
            }
            for (int c = 0; c < Channels(source); ++c) {
                if (Dynamic(source)) {
                    // Moves one reference per list entry. If the client lists cell 7 twice and the
                    // source count is 3, the first entry makes the copy's count 1 and the source's
                    // 2, and the second makes them 2 and 1.
                    for (std::uint32_t index : source.lists[c][client]) {
                        ModelCell& to = copy.cells[c][index];
                        ModelCell& from = source.cells[c][index];
                        if (to.count > 0) {
                            ++to.count;
                        } else {
                            to = from;
                            // A shared cell starts again at one reference, since other clients'
                            // references stay behind. A writable cell keeps its mark and takes its
                            // keys along, so cells that shared values still do so in the copy.
                            if (from.count > 0)
                                to.count = 1;
                            else
                                from.keys[0] = from.keys[1] = from.keys[2] = -1;
                        }
                        Release(source, c, index);
                    }
                }
                copy.lists[c][client] = source.lists[c][client];
                source.lists[c].erase(client);
            }
            copy.holdings[client] = source.holdings[client];
            source.holdings.erase(client);
        }
        // Copying sends the colours of the cells in use to the new map's device entry, including
        // shared ones never stored to before.
        if (Dynamic(copy)) {
            for (int c = 0; c < Channels(copy); ++c) {
                for (auto& cell : copy.cells[c]) {
                    if (cell.count != 0)
                        cell.known[0] = cell.known[1] = cell.known[2] = true;
                }
            }
        }
        maps.push_back(copy);
    }

    void ClientExit(int client)
    {
        FreeClientResources(clients[client]);
        std::vector<ModelMap> kept;
        for (ModelMap& map : maps) {
            // Maps created by the client go with it. Records other clients had on them are not
            // subtracted from recordCount, so Check expects those to last until their own clients
            // exit.
            if (map.creator == client)
                continue;
            // In maps of other creators, the client's record is what gives its cells back, one
            // release per list entry.
            if (map.withRecord.erase(client) != 0) {
                for (int c = 0; c < Channels(map); ++c) {
                    for (std::uint32_t index : map.lists[c][client]) {
                        if (Dynamic(map))
                            Release(map, c, index);
                    }
                    map.lists[c].erase(client);
                }
                map.holdings.erase(client);
            }
            kept.push_back(map);
        }
        maps = kept;
        recordCount[client] = 0;
        // The same index is registered again at once, so later steps can pick this client with a
        // clean start.
        clients[client] = state.AddClient(client);
    }

    // Compares each map with the model: cell counts, sharing, colours, the device's view, free
    // counts and client lists, and finally the number of resources per client.
    void Check(const char* step)
    {
        SCOPED_TRACE(step);
        for (const ModelMap& map : maps) {
            SCOPED_TRACE(testing::Message() << VisualName(map.kind) << " map " << std::hex << map.id);
            ColormapRecord* colormap = Impl(map);
            ASSERT_NE(colormap, nullptr);
            ASSERT_EQ((colormap->flags & ColormapAllAllocated) != 0, map.allAllocated);
            const auto& shown = record.shown[map.id];
            for (int c = 0; c < Channels(map); ++c) {
                const ChannelView view = ViewChannel(colormap, ImplChannel(map, c));
                std::uint32_t freeCells = 0;
                // Counts how many cell channels point at each shared value; the value's own
                // reference count must equal that number, or it would be freed too early or never.
                std::map<SharedColorValue*, int> references;
                for (std::uint32_t i = 0; i < view.cellCount; ++i) {
                    const ModelCell& cell = map.cells[c][i];
                    const ColormapCell& real = view.cells[i];
                    ASSERT_EQ(real.refCount, cell.count) << "cell " << i;
                    freeCells += cell.count == 0;
                    ASSERT_EQ(real.isShared != 0, cell.keys[0] >= 0) << "cell " << i;
                    if (real.isShared) {
                        ++references[real.color.shared.red];
                        ++references[real.color.shared.green];
                        ++references[real.color.shared.blue];
                    }
                    // Colours matter only for cells in use on dynamic classes. Static colours come
                    // from the device, and a free cell may keep an old one.
                    if (cell.count == 0 || !Dynamic(map))
                        continue;
                    const RgbValue actual = CellColor(real);
                    for (int part = 0; part < 3; ++part) {
                        // A direct channel's cell carries one component, so the other two are not
                        // compared.
                        if (Direct(map) && part != c)
                            continue;
                        RgbValue want = cell.color;
                        RgbValue got = actual;
                        const std::uint16_t w = part == 0 ? want.red : part == 1 ? want.green : want.blue;
                        const std::uint16_t g = part == 0 ? got.red : part == 1 ? got.green : got.blue;
                        ASSERT_EQ(g, w) << "cell " << i << " channel " << part;
                        if (!cell.known[part])
                            continue;
                        // Matches the key the fake device stores under: green index 5 is
                        // 0x01000005.
                        const std::uint32_t key = Direct(map) ? (std::uint32_t(c) << 24) | i : i;
                        auto it = shown.find(key);
                        ASSERT_NE(it, shown.end()) << "the device never heard of cell " << i;
                        const std::uint16_t d = part == 0   ? it->second.red
                                                : part == 1 ? it->second.green
                                                            : it->second.blue;
                        ASSERT_EQ(d, w) << "the device shows cell " << i << " channel " << part;
                    }
                }
                ASSERT_EQ(*view.freeCount, freeCells);
                for (const auto& [value, n] : references)
                    ASSERT_EQ(value->refCount, n);
                for (int client = 0; client < 5; ++client) {
                    auto it = map.lists[c].find(client);
                    // A client without a list must have an empty one in the code. Both sides are
                    // sorted because the order of entries is not checked, though repeated entries
                    // still have to match in number.
                    std::vector<std::uint32_t> want = it == map.lists[c].end() ? std::vector<std::uint32_t>{}
                                                                               : it->second;
                    std::vector<std::uint32_t> got;
                    if (view.lists[client] != nullptr)
                        got.assign(view.lists[client], view.lists[client] + view.counts[client]);
                    std::sort(want.begin(), want.end());
                    std::sort(got.begin(), got.end());
                    ASSERT_EQ(got, want) << "list of client " << client << " channel " << c;
                }
            }
        }
        for (int client = 1; client < 5; ++client) {
            int created = 0;
            for (const ModelMap& map : maps)
                created += map.creator == client;
            ASSERT_EQ(clientTable[client].elements, created + recordCount[client]) << "resources of " << client;
        }
    }

    // Runs one repeatable sequence; the seed fixes each choice, so a failure can be replayed. A
    // failed assertion only leaves the helper it occurs in, hence the test in the loop condition.
    void Run(int kind, unsigned seed, int steps)
    {
        random.seed(seed);
        maps.clear();
        NewMap(kind, 1, AllocNone);
        for (int step = 0; step < steps && !HasFatalFailure(); ++step) {
            if (maps.empty())
                NewMap(kind, 1 + Pick(4), AllocNone);
            const std::size_t at = static_cast<std::size_t>(Pick(static_cast<int>(maps.size())));
            // Copying, creating, freeing and client exits can leave this reference dangling, so
            // nothing after the chosen operation may use it.
            ModelMap& map = maps[at];
            const int client = 1 + Pick(4);
            const int op = Pick(100);
            const char* name = "";
            if (op < 25) {
                name = "alloc colour";
                DoAllocColor(map, client);
            } else if (op < 27) {
                name = "temporary colour";
                // Temporary colours apply to dynamic pseudo classes alone; elsewhere the step
                // changes nothing and only the check runs.
                if (Dynamic(map) && !Direct(map))
                    DoAllocColor(map, -1);
            } else if (op < 40) {
                name = "alloc cells";
                DoAllocCells(map, client, false);
            } else if (op < 50) {
                name = "alloc planes";
                DoAllocCells(map, client, true);
            } else if (op < 72) {
                name = "free";
                DoFree(map, client);
            } else if (op < 88) {
                name = "store";
                DoStore(map, client);
            } else if (op < 92) {
                name = "copy and free";
                // The limit applies to copies and all-allocated maps alike and keeps a run to at
                // most six maps.
                if (maps.size() < 6)
                    Copy(at, client);
            } else if (op < 94) {
                name = "alloc-all map";
                if (Dynamic(map) && maps.size() < 6)
                    NewMap(kind, client, AllocAll);
            } else if (op < 96) {
                name = "free map";
                DeleteResource(map.id, ResourceTypeNone);
                // As with a client exit, records that other clients held on this map remain in
                // recordCount.
                maps.erase(maps.begin() + static_cast<std::ptrdiff_t>(at));
            } else {
                name = "client exit";
                ClientExit(client);
            }
            Check(name);
        }
    }
};

TEST_F(ColormapModel, RandomSequencesOnEveryClass)
{
    for (int kind = 0; kind < VisualKinds; ++kind) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(testing::Message() << VisualName(kind) << " seed " << seed);
            // Seed 1 runs with the fixture's settings, seed 2 limits which free cells may be
            // chosen, and seed 3 sets ChangeWhitePixel.
            ServerConfig.PreserveSystemColors = seed != 2;
            ServerConfig.ChangeWhitePixel = seed == 3;
            Run(kind, seed, 600);
            if (HasFatalFailure())
                return;
            // The next sequence starts from nothing: deleting the resources clears the maps and
            // records, so the counts go back to 0 and the clients are registered again.
            DeleteAllResources();
            for (int client = 1; client < 5; ++client) {
                recordCount[client] = 0;
                clients[client] = state.AddClient(client);
            }
        }
    }
}

}  // namespace
}  // namespace colormap_test
