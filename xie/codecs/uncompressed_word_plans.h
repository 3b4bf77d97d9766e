#pragma once

// Whole-word paths of the general field routines. N pixels of a line, S bits apart in the
// stream, are read or written as one 64-bit word: a few masked shifts, one per binary digit
// of a pixel's index in the group, move the fields between their stream positions and N
// lanes of W bits (the canonical line's bytes, pairs or quads), so that a line costs a
// handful of word operations per N pixels and nothing is tested per pixel. A group of fields
// that all move the same way lands together: moving away from each other the farthest move
// first, towards each other the nearest, so no field crosses another on its way.
//
// With F = P the stream is one run of bits (least significant first when 1, most significant
// first when 2) and the words are taken little- or big-endian. With F != P a field that a byte
// boundary cuts has its two pieces in the other order, which for fields up to 8 bits is a
// rotation within the field; it is done on the lanes once the fields are in place, and needs
// every group to start at the same bit of a byte (N x S a multiple of 8).
//
// The word paths run while a whole word fits in the line on both sides; the callers finish
// the line field by field, so no routine reads or writes a byte outside it.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace xie_words {

constexpr std::uint64_t Ones(std::uint32_t bits)
{
    return bits >= 64 ? ~0ull : (1ull << bits) - 1;
}

// How one field of each of a group's pixels moves between the stream word and its lanes.
struct FieldPlan {
    std::uint32_t depth = 0;
    std::uint32_t offset = 0;  // bits from the pixel's start to the field's
    std::uint64_t stream = 0;  // the group's field bits in the stream word
    std::uint64_t lanes = 0;  // the low `depth` bits of each used lane, lanes in memory order
    // Unpacking runs the steps in order (the moving bits stand at `before`); packing runs them
    // backwards (they stand at `after`) with the shifts exchanged.
    std::uint64_t before[3] = {};
    std::uint64_t after[3] = {};
    std::uint32_t left[3] = {};
    std::uint32_t right[3] = {};
    // F != P: the lanes rotated left by `by[k]` within the field, with the bits that land at
    // or above `by[k]` (`high`) and below it (`low`) in every lane.
    std::uint32_t rotations = 0;
    std::uint64_t rotated[7] = {};
    std::uint64_t high[7] = {};
    std::uint64_t low[7] = {};
    std::uint32_t by[7] = {};
};

#if defined(__SSE2__) && defined(__x86_64__)
inline constexpr bool HasTwins = true;
// Two groups side by side in the halves of an SSE2 register, for the fixed strides whose
// groups fill a word's lanes and start at the same bit of a byte: the masks and shifts are the
// scalar ones, applied to both halves at once.

struct TwinField {
    __m128i stream, lanes, before[3], after[3];
    __m128i offset, normalise;
    // F != P: every byte lane rotates at once, its even and odd bytes widened to 16-bit lanes
    // where a multiply shifts each lane by its own amount: left by r (mullo by 2^r) and right
    // by D - r (mulhi by 2^(16 - D + r)); lanes that keep their value multiply by 1 and 0.
    __m128i evenLeft, evenRight, oddLeft, oddRight, field;
};

inline void MakeTwinField(TwinField& twin, const FieldPlan& plan, int W)
{
    twin.stream = _mm_set1_epi64x(static_cast<long long>(plan.stream));
    twin.lanes = _mm_set1_epi64x(static_cast<long long>(plan.lanes));
    for (int step = 0; step < 3; ++step) {
        twin.before[step] = _mm_set1_epi64x(static_cast<long long>(plan.before[step]));
        twin.after[step] = _mm_set1_epi64x(static_cast<long long>(plan.after[step]));
    }
    twin.offset = _mm_cvtsi32_si128(static_cast<int>(plan.offset));
    twin.normalise = _mm_cvtsi32_si128(W - static_cast<int>(plan.depth));
    std::uint16_t left[8], right[8];
    for (int lane = 0; lane < 8; ++lane) {
        std::uint32_t by = 0;
        for (std::uint32_t k = 0; k < plan.rotations; ++k)
            if ((plan.rotated[k] >> (8 * lane) & 0xFF) != 0)
                by = plan.by[k];
        left[lane] = static_cast<std::uint16_t>(1u << by);
        right[lane] = static_cast<std::uint16_t>(by == 0 ? 0 : 1u << (16 - plan.depth + by));
    }
    auto pairs = [](const std::uint16_t* values, int first) {
        return _mm_setr_epi16(static_cast<short>(values[first]), static_cast<short>(values[first + 2]),
                              static_cast<short>(values[first + 4]), static_cast<short>(values[first + 6]),
                              static_cast<short>(values[first]), static_cast<short>(values[first + 2]),
                              static_cast<short>(values[first + 4]), static_cast<short>(values[first + 6]));
    };
    twin.evenLeft = pairs(left, 0);
    twin.evenRight = pairs(right, 0);
    twin.oddLeft = pairs(left, 1);
    twin.oddRight = pairs(right, 1);
    twin.field = _mm_set1_epi16(static_cast<short>(Ones(plan.depth)));
}

#else
inline constexpr bool HasTwins = false;
#endif

struct GroupPlan {
    std::uint32_t pixels = 0;  // N; 0: no word path
    std::uint32_t bits = 0;  // N x S
    std::uint32_t levels = 0;  // binary digits of N - 1
    std::uint32_t reach = 0;  // lanes a store of the widest lane count writes
    FieldPlan fields[3];
#if defined(__SSE2__) && defined(__x86_64__)
    TwinField twins[3];
#endif
};

// The pixels of a group: as many as fit one word's lanes and leave room for a start at any
// bit of a byte; with F != P the group must keep that bit, and only byte lanes rotate.
constexpr std::uint32_t GroupPixels(std::uint32_t stride, std::uint32_t laneBits, bool sameOrders)
{
    if constexpr (std::endian::native != std::endian::little)
        return 0;
    if (stride == 0 || stride > 57)
        return 0;
    std::uint32_t pixels = std::min(64 / laneBits, 57 / stride);
    if (sameOrders)
        return pixels;
    if (laneBits != 8)
        return 0;
    while (pixels != 0 && pixels * stride % 8 != 0)
        --pixels;
    return pixels;
}

// phase: the bit of its first byte at which every group starts (for F != P); pack: the plan
// undoes what unpacking does, so a rotation turns the other way.
template <int F, int P>
void PlanField(FieldPlan& plan, std::uint32_t pixels, std::uint32_t levels, std::uint32_t laneBits,
               std::uint32_t depth, std::uint32_t stride, std::uint32_t offset, std::uint32_t phase, bool pack)
{
    plan = FieldPlan{};
    plan.depth = depth;
    plan.offset = offset;
    const std::uint64_t field = Ones(depth);
    // Positions count from the least significant bit when F = 1 and from the most significant
    // when F = 2, where the stream word's first bits are.
    auto place = [&](std::int64_t at) {
        return F == 1 ? field << at : field << (64 - at - static_cast<std::int64_t>(depth));
    };
    std::int64_t position[8];
    for (std::uint32_t j = 0; j < pixels; ++j) {
        position[j] = static_cast<std::int64_t>(j) * stride;
        plan.stream |= place(position[j]);
        plan.lanes |= field << (j * laneBits);
    }
    const bool apart = laneBits >= stride;
    for (std::uint32_t step = 0; step < levels; ++step) {
        const std::uint32_t level = apart ? levels - 1 - step : step;
        const std::int64_t move = (std::int64_t{1} << level) * (static_cast<std::int64_t>(laneBits) - stride);
        for (std::uint32_t j = 0; j < pixels; ++j) {
            if ((j >> level & 1) == 0)
                continue;
            plan.before[step] |= place(position[j]);
            position[j] += move;
            plan.after[step] |= place(position[j]);
        }
        const bool up = (move > 0) == (F == 1);
        const auto amount = static_cast<std::uint32_t>(move > 0 ? move : -move);
        plan.left[step] = up ? amount : 0;
        plan.right[step] = up ? 0 : amount;
    }
    if constexpr (F != P) {
        for (std::uint32_t j = 0; j < pixels; ++j) {
            const std::uint32_t start = (phase + offset + j * stride) % 8;
            if (start + depth <= 8)
                continue;
            const std::uint32_t first = 8 - start;  // bits of the field in its first byte
            std::uint32_t by = F == 1 ? depth - first : first;
            if (pack)
                by = depth - by;
            std::uint32_t k = 0;
            while (k < plan.rotations && plan.by[k] != by)
                ++k;
            if (k == plan.rotations) {
                plan.by[plan.rotations++] = by;
                for (std::uint32_t lane = 0; lane < pixels; ++lane) {
                    plan.low[k] |= Ones(by) << (lane * 8);
                    plan.high[k] |= (field & ~Ones(by)) << (lane * 8);
                }
            }
            plan.rotated[k] |= field << (j * 8);
        }
    }
}

template <int F, int P>
bool PlanGroup(GroupPlan& plan, int count, const std::uint32_t depths[3], const std::uint32_t laneBits[3],
               std::uint32_t stride, std::uint32_t phase, bool pack)
{
    plan.pixels = 0;
    std::uint32_t pixels = 8;
    std::uint32_t narrowest = 64;
    for (int k = 0; k < count; ++k) {
        if (depths[k] == 0 || depths[k] > laneBits[k])
            return false;
        pixels = std::min(pixels, GroupPixels(stride, laneBits[k], F == P));
        narrowest = std::min(narrowest, laneBits[k]);
    }
    if (pixels == 0)
        return false;
    plan.pixels = pixels;
    plan.bits = pixels * stride;
    plan.levels = static_cast<std::uint32_t>(std::bit_width(pixels - 1));
    plan.reach = 64 / narrowest;
    std::uint32_t offset = 0;
    for (int k = 0; k < count; ++k) {
        PlanField<F, P>(plan.fields[k], pixels, plan.levels, laneBits[k], depths[k], stride, offset, phase, pack);
#if defined(__SSE2__) && defined(__x86_64__)
        MakeTwinField(plan.twins[k], plan.fields[k], static_cast<int>(laneBits[k]));
#endif
        offset += depths[k];
    }
    return true;
}

// The plan of the last line a routine ran, kept per routine and thread: the lines of a band
// share one, and building it costs more than a short line.
template <int F, int P, int Count, typename T0, typename T1, typename T2, bool Pack>
const GroupPlan* CachedPlan(const std::uint32_t depths[3], std::uint32_t stride, std::uint32_t phase)
{
    struct Cache {
        std::uint32_t key[5] = {};
        bool valid = false;
        bool planned = false;
        GroupPlan plan;
    };
    thread_local Cache cache;
    // Only a rotation depends on the bit a group starts at.
    const std::uint32_t key[5] = {depths[0], Count == 3 ? depths[1] : 0u, Count == 3 ? depths[2] : 0u, stride,
                                  F == P ? 0u : phase};
    if (!cache.valid || !std::equal(key, key + 5, cache.key)) {
        const std::uint32_t lanes[3] = {8 * sizeof(T0), 8 * sizeof(T1), 8 * sizeof(T2)};
        std::copy(key, key + 5, cache.key);
        cache.valid = true;
        cache.planned = PlanGroup<F, P>(cache.plan, Count, depths, lanes, stride, phase, Pack);
    }
    return cache.planned ? &cache.plan : nullptr;
}

// A stride known when compiling (S != 0) makes every move a constant shift.
template <int S, int W, int Levels, int Step>
constexpr int StepMove()
{
    constexpr int level = W >= S ? Levels - 1 - Step : Step;
    return (1 << level) * (W - S);
}

// The stream being written: `count` pending bits at the word's first positions (the low ones
// when F = 1, the high ones when F = 2), to be stored at `at`.
struct Pending {
    std::uint8_t* at;
    std::uint64_t bits;
    std::uint32_t count;
};

template <int F>
Pending StartPending(std::uint8_t* destination, std::uint32_t count, std::uint32_t carried)
{
    const std::uint64_t byte = count == 0 ? 0 : F == 1 ? carried & Ones(count) : carried & ~(0xFFu >> count) & 0xFFu;
    return {destination, F == 1 ? byte : byte << 56, count};
}

// The pending bits as the byte a field writer carries.
template <int F>
std::uint32_t PendingByte(const Pending& pending)
{
    return static_cast<std::uint32_t>(F == 1 ? pending.bits & 0xFF : pending.bits >> 56);
}

// Which build of the word kernels runs: the one for processors with AVX2 where the library
// has it and so does the processor. Tests switch it to reach both.
bool WideWordKernelsAvailable();
bool& WideWordKernels();

}  // namespace xie_words
