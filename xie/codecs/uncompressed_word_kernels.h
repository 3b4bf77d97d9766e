/*
 * Moves whole groups of packed pixels between a bit stream and up to three lines of separate
 * lanes, one 64-bit word per group. UnpackWords and PackWords go through DispatchStride, which
 * turns the stride into template arguments and runs UnpackGroups or PackGroups. Those loop over
 * two or four groups at a time in vector registers where the layout permits, then finish group by
 * group with UnpackField and PackField. F says which end of a word the stream starts at (1 the low
 * bit, 2 the high bit), and P differing from F adds a rotation inside each field. Masks and
 * amounts come from a plan that must have been built for the same stride and types. Both
 * directions stop while a full word still fits, and the returned pixel count tells the caller
 * where to carry on.
 */
#pragma once

// The word kernels: the loops of the whole-word paths (uncompressed_word_plans.h), built in
// the namespace XIE_WORD_KERNELS, once for every processor (xie_word_kernels) and once more for
// those with AVX2 (uncompressed_words_avx2.cpp), where the same loops take three-operand
// instructions and byte shuffles. Each build keeps its own copies of everything here, so
// nothing here calls, at run time, a function from outside its namespace: the linker would keep
// one copy of it for both builds.

#include "xie/codecs/uncompressed_word_plans.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#ifndef XIE_WORD_KERNELS
// A build that wants its own copies has to define the name before this header is first included,
// since the guard above lets it in only once per translation unit.
#define XIE_WORD_KERNELS xie_word_kernels
#endif

namespace XIE_WORD_KERNELS {

using namespace xie_words;

// Reads eight bytes whatever the group needs, at any alignment, so the caller must have eight
// readable bytes at `at`. The byte at the lowest address lands in the low eight bits on either
// kind of processor.
inline std::uint64_t LoadLittle(const std::uint8_t* at)
{
    std::uint64_t value;
    std::memcpy(&value, at, 8);
    if constexpr (std::endian::native == std::endian::big)
        value = __builtin_bswap64(value);
    return value;
}

// Here the first byte lands in the top eight bits: bytes 12 34 ... load as 0x1234..., so a stream
// that fills bytes from the high bit down reads as one run from bit 63.
inline std::uint64_t LoadBig(const std::uint8_t* at)
{
    std::uint64_t value;
    std::memcpy(&value, at, 8);
    if constexpr (std::endian::native == std::endian::little)
        value = __builtin_bswap64(value);
    return value;
}

inline void StoreLittle(std::uint8_t* at, std::uint64_t value)
{
    if constexpr (std::endian::native == std::endian::big)
        value = __builtin_bswap64(value);
    std::memcpy(at, &value, 8);
}

inline void StoreBig(std::uint8_t* at, std::uint64_t value)
{
    if constexpr (std::endian::native == std::endian::little)
        value = __builtin_bswap64(value);
    std::memcpy(at, &value, 8);
}

// Lane 0 to the top of the word, lane 1 below it, and so on (and back).
template <int W>
std::uint64_t ReverseLanes(std::uint64_t value)
{
    // Lanes are halved and swapped: for 16 bits, lanes 3 2 1 0 become 1 0 3 2 by the 32-bit swap,
    // then 0 1 2 3 by the swap within each half. Doing it twice gives the word back, so packing
    // and unpacking share it.
    if constexpr (W == 8) {
        return __builtin_bswap64(value);
    } else if constexpr (W == 16) {
        value = value << 32 | value >> 32;
        return ((value >> 16) & 0x0000FFFF0000FFFFull) | ((value & 0x0000FFFF0000FFFFull) << 16);
    } else {
        return value << 32 | value >> 32;
    }
}

// Rotates the bits within each field, by an amount that may differ from lane to lane. Each pass
// takes the lanes that share one amount, clears them, and puts back the part moved up and the part
// that wrapped round. With depth 5 and an amount of 2, the low three bits go up by 2 and the top
// two come down by 3. The masks stop bits from leaking into a neighbouring field.
template <int F, int P>
inline std::uint64_t Rotate(const FieldPlan& plan, std::uint64_t lanes)
{
    if constexpr (F != P) {
        for (std::uint32_t k = 0; k < plan.rotations; ++k) {
            const std::uint64_t moving = lanes & plan.rotated[k];
            lanes ^= moving;
            lanes |= ((moving << plan.by[k]) & plan.high[k]) | ((moving >> (plan.depth - plan.by[k])) & plan.low[k]);
        }
    }
    return lanes;
}

// One round of spreading packed fields towards their lanes: the bits under the mask move together
// and the rest stay. With a fixed stride the distance is a constant; with S = 0 it comes from the
// plan.
template <int F, int S, int W, int Levels, int Step>
inline void UnpackStep(const FieldPlan& plan, std::uint64_t& x)
{
    const std::uint64_t moving = x & plan.before[Step];
    x ^= moving;
    if constexpr (S == 0) {
        // The left and right shifts both run, so the plan can choose the direction through the
        // amounts without a branch in the loop.
        x |= (moving << plan.left[Step]) >> plan.right[Step];
    } else {
        constexpr int move = StepMove<S, W, Levels, Step>();
        constexpr int amount = move > 0 ? move : -move;
        // A positive move goes away from the stream's start, which is up when F is 1 and down when
        // F is 2: a move of 8 is a left shift by 8 for F = 1 and a right shift by 8 for F = 2.
        if constexpr ((move > 0) == (F == 1))
            x |= moving << amount;
        else
            x |= moving >> amount;
    }
}

// Undoes UnpackStep of the same Step: it selects the bits where that step left them (`after`
// instead of `before`) and shifts them the other way.
template <int F, int S, int W, int Levels, int Step>
inline void PackStep(const FieldPlan& plan, std::uint64_t& x)
{
    const std::uint64_t moving = x & plan.after[Step];
    x ^= moving;
    if constexpr (S == 0) {
        x |= (moving << plan.right[Step]) >> plan.left[Step];
    } else {
        constexpr int move = StepMove<S, W, Levels, Step>();
        constexpr int amount = move > 0 ? move : -move;
        if constexpr ((move > 0) == (F == 1))
            x |= moving >> amount;
        else
            x |= moving << amount;
    }
}

// One field of a group from the stream word (its first bit at the word's first position) to
// the lanes of T, in memory order.
template <int F, int P, int S, int Levels, typename T>
inline void UnpackField(const FieldPlan& plan, std::uint64_t word, T* line)
{
    constexpr int W = 8 * sizeof(T);
    std::uint64_t x = (F == 1 ? word >> plan.offset : word << plan.offset) & plan.stream;
    // The comma fold runs the steps strictly from 0 upwards; each mask describes the positions the
    // step before it produced, so they cannot be reordered.
    [&]<int... Step>(std::integer_sequence<int, Step...>)
    {
        (UnpackStep<F, S, W, Levels, Step>(plan, x), ...);
    }
    (std::make_integer_sequence<int, Levels>());
    // With F = 2 each field sits at the top of its lane and the first pixel in the top lane. The
    // shift brings the values down to the low bits (8-bit lanes of depth 5 move by 3), and the
    // reversal puts the first pixel in lane 0.
    if constexpr (F == 2)
        x = ReverseLanes<W>(x >> (W - plan.depth));
    // Writes all eight bytes even when the group has fewer pixels than the word has lanes;
    // GroupsOfLanes keeps that overrun inside the line.
    StoreLittle(reinterpret_cast<std::uint8_t*>(line), Rotate<F, P>(plan, x));
}

// One field of a group from the lanes of T to its place in the stream word.
template <int F, int P, int S, int Levels, typename T>
inline std::uint64_t PackField(const FieldPlan& plan, const T* line)
{
    constexpr int W = 8 * sizeof(T);
    // Masking first drops bits of the source lanes outside the field, which would otherwise be
    // merged into neighbouring pixels once the lanes are squeezed together.
    std::uint64_t x = Rotate<F, P>(plan, LoadLittle(reinterpret_cast<const std::uint8_t*>(line)) & plan.lanes);
    if constexpr (F == 2)
        x = ReverseLanes<W>(x) << (W - plan.depth);
    // Steps run from the last to the first, the reverse of UnpackField, because each one undoes
    // the outermost move still in place.
    [&]<int... Step>(std::integer_sequence<int, Step...>)
    {
        (PackStep<F, S, W, Levels, Levels - 1 - Step>(plan, x), ...);
    }
    (std::make_integer_sequence<int, Levels>());
    return F == 1 ? x << plan.offset : x >> plan.offset;
}


#if defined(__SSE2__) && defined(__x86_64__)
// The register the twin loops work in: two groups in SSE2's, four in AVX2's. The plan keeps
// its masks in 128 bits; an AVX2 build repeats them in both halves.
#if defined(__AVX2__)
using Lanes = __m256i;
inline constexpr int LaneGroups = 4;
inline Lanes Wide(__m128i x)
{
    return _mm256_broadcastsi128_si256(x);
}
inline Lanes And(Lanes a, Lanes b)
{
    return _mm256_and_si256(a, b);
}
inline Lanes Or(Lanes a, Lanes b)
{
    return _mm256_or_si256(a, b);
}
inline Lanes Xor(Lanes a, Lanes b)
{
    return _mm256_xor_si256(a, b);
}
// For distances known at compile time. The overload taking a register serves amounts known only at
// run time: one count for all the groups, with 64 or more giving zero.
template <int N>
inline Lanes ShiftLeft(Lanes x)
{
    return _mm256_slli_epi64(x, N);
}
template <int N>
inline Lanes ShiftRight(Lanes x)
{
    return _mm256_srli_epi64(x, N);
}
inline Lanes ShiftLeft(Lanes x, __m128i count)
{
    return _mm256_sll_epi64(x, count);
}
inline Lanes ShiftRight(Lanes x, __m128i count)
{
    return _mm256_srl_epi64(x, count);
}
inline Lanes Widen16(short value)
{
    return _mm256_set1_epi16(value);
}
inline Lanes ShiftLeft16(Lanes x)
{
    return _mm256_slli_epi16(x, 8);
}
inline Lanes ShiftRight16(Lanes x)
{
    return _mm256_srli_epi16(x, 8);
}
inline Lanes MultiplyLow16(Lanes a, Lanes b)
{
    return _mm256_mullo_epi16(a, b);
}
// The upper half of an unsigned product: multiplying by 1 << n gives the lane shifted right by 16
// - n, which RotateTwins uses as a shift that can differ from lane to lane.
inline Lanes MultiplyHigh16(Lanes a, Lanes b)
{
    return _mm256_mulhi_epu16(a, b);
}
// The unaligned form is needed because lines may start at any address.
inline Lanes LoadLanes(const void* at)
{
    return _mm256_loadu_si256(static_cast<const Lanes*>(at));
}
inline void StoreLanes(void* at, Lanes x)
{
    _mm256_storeu_si256(static_cast<Lanes*>(at), x);
}
// Loads each group's word, `step` bytes after the one before, into its own 64-bit part, groups 0
// and 1 in the low half and 2 and 3 in the high half. The words overlap in memory when step is
// under 8. Keeping this order lets StoreLanes write the pixels in sequence.
inline Lanes JoinWords(const std::uint8_t* from, std::uint32_t step)
{
    auto two = [](const std::uint8_t* first, const std::uint8_t* second) {
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(second)));
    };
    return _mm256_inserti128_si256(_mm256_castsi128_si256(two(from, from + step)),
                                   two(from + 2 * step, from + 3 * step), 1);
}
// The group words in order.
inline void SplitWords(Lanes x, std::uint64_t words[4])
{
    const __m128i low = _mm256_castsi256_si128(x), high = _mm256_extracti128_si256(x, 1);
    words[0] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(low));
    words[1] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(low, low)));
    words[2] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(high));
    words[3] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(high, high)));
}
// Each group's word stored `step` bytes after the one before, over its unused bytes.
inline void StoreWords(std::uint8_t* at, std::uint32_t step, Lanes x)
{
    const __m128i low = _mm256_castsi256_si128(x), high = _mm256_extracti128_si256(x, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), low);
    // The stores must go up in address: each one overwrites the spare tail of the word before it,
    // and in another order a tail would wipe out finished bytes.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at + step), _mm_unpackhi_epi64(low, low));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 2 * step), high);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 3 * step), _mm_unpackhi_epi64(high, high));
}
template <int W>
inline Lanes ReverseTwinLanes(Lanes x)
{
    // The byte shuffle works inside each 128-bit half, so one 16-byte pattern repeated by Wide
    // does for both.
    if constexpr (W == 8)
        return _mm256_shuffle_epi8(x, Wide(_mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8)));
    else if constexpr (W == 16)
        return _mm256_shuffle_epi8(x, Wide(_mm_setr_epi8(6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13, 10, 11, 8, 9)));
    else
        return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
}
#else
using Lanes = __m128i;
inline constexpr int LaneGroups = 2;
inline Lanes Wide(__m128i x)
{
    return x;
}
inline Lanes And(Lanes a, Lanes b)
{
    return _mm_and_si128(a, b);
}
inline Lanes Or(Lanes a, Lanes b)
{
    return _mm_or_si128(a, b);
}
inline Lanes Xor(Lanes a, Lanes b)
{
    return _mm_xor_si128(a, b);
}
template <int N>
inline Lanes ShiftLeft(Lanes x)
{
    return _mm_slli_epi64(x, N);
}
template <int N>
inline Lanes ShiftRight(Lanes x)
{
    return _mm_srli_epi64(x, N);
}
inline Lanes ShiftLeft(Lanes x, __m128i count)
{
    return _mm_sll_epi64(x, count);
}
inline Lanes ShiftRight(Lanes x, __m128i count)
{
    return _mm_srl_epi64(x, count);
}
inline Lanes Widen16(short value)
{
    return _mm_set1_epi16(value);
}
inline Lanes ShiftLeft16(Lanes x)
{
    return _mm_slli_epi16(x, 8);
}
inline Lanes ShiftRight16(Lanes x)
{
    return _mm_srli_epi16(x, 8);
}
inline Lanes MultiplyLow16(Lanes a, Lanes b)
{
    return _mm_mullo_epi16(a, b);
}
inline Lanes MultiplyHigh16(Lanes a, Lanes b)
{
    return _mm_mulhi_epu16(a, b);
}
inline Lanes LoadLanes(const void* at)
{
    return _mm_loadu_si128(static_cast<const Lanes*>(at));
}
inline void StoreLanes(void* at, Lanes x)
{
    _mm_storeu_si128(static_cast<Lanes*>(at), x);
}
inline Lanes JoinWords(const std::uint8_t* from, std::uint32_t step)
{
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + step)));
}
inline void SplitWords(Lanes x, std::uint64_t words[2])
{
    words[0] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(x));
    words[1] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(x, x)));
}
inline void StoreWords(std::uint8_t* at, std::uint32_t step, Lanes x)
{
    // Low word first, so that the second covers the spare bytes of the first.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), x);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at + step), _mm_unpackhi_epi64(x, x));
}
template <int W>
inline Lanes ReverseTwinLanes(Lanes x)
{
#if defined(__SSSE3__)
    if constexpr (W == 8)
        return _mm_shuffle_epi8(x, _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
    if constexpr (W == 16)
        return _mm_shuffle_epi8(x, _mm_setr_epi8(6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13, 10, 11, 8, 9));
#endif
    // Without a byte shuffle, 8-bit lanes are swapped in pairs and the 16-bit pairs are then
    // reversed below: 0 1 2 3 4 5 6 7 becomes 1 0 3 2 5 4 7 6, then 7 6 5 4 3 2 1 0.
    if constexpr (W == 8)
        x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    if constexpr (W == 32)
        return _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
    x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm_shufflehi_epi16(x, _MM_SHUFFLE(0, 1, 2, 3));
}
#endif

// Does the work of Rotate for byte lanes at once, with 16-bit multiplications standing in for
// per-byte shifts, which the instruction set lacks. Even and odd bytes are handled apart so that a
// product has room to grow. For a 3-bit field 110 turned left by 1, the low product with 2 gives
// 1100, the high product with 1 << 14 gives 1, and their union masked to three bits is 101.
template <int F, int P>
inline Lanes RotateTwins(const TwinField& twin, Lanes lanes)
{
    if constexpr (F != P) {
        const Lanes field = Wide(twin.field);
        const Lanes even = And(lanes, Widen16(0x00FF));
        const Lanes odd = ShiftRight16(lanes);
        const Lanes evens = Or(MultiplyLow16(even, Wide(twin.evenLeft)), MultiplyHigh16(even, Wide(twin.evenRight)));
        const Lanes odds = Or(MultiplyLow16(odd, Wide(twin.oddLeft)), MultiplyHigh16(odd, Wide(twin.oddRight)));
        lanes = Or(And(evens, field), ShiftLeft16(And(odds, field)));
    }
    return lanes;
}

// The vector form of UnpackStep and PackStep in one. Packing flips the direction and takes the
// `after` mask: a move of 8 with F = 1 goes up when unpacking and down when packing, and with F =
// 2 the reverse.
template <int S, int W, int Levels, int Step, bool Pack, int F>
inline Lanes TwinStep(const TwinField& twin, Lanes x)
{
    constexpr int move = StepMove<S, W, Levels, Step>();
    constexpr int amount = move > 0 ? move : -move;
    constexpr bool up = ((move > 0) == (F == 1)) != Pack;
    const Lanes moving = And(x, Wide(Pack ? twin.after[Step] : twin.before[Step]));
    x = Xor(x, moving);
    if constexpr (up)
        return Or(x, ShiftLeft<amount>(moving));
    else
        return Or(x, ShiftRight<amount>(moving));
}

template <int F, int P, int S, int Levels, int Field, typename T>
inline void UnpackTwinField(const TwinField& twin, Lanes word, T* line)
{
    constexpr int W = 8 * sizeof(T);
    Lanes x = word;
    // Field 0 is taken to begin at the start of the word, so its shift is left out; the others are
    // brought there first.
    if constexpr (Field != 0)
        x = F == 1 ? ShiftRight(x, twin.offset) : ShiftLeft(x, twin.offset);
    x = And(x, Wide(twin.stream));
    [&]<int... Step>(std::integer_sequence<int, Step...>)
    {
        ((x = TwinStep<S, W, Levels, Step, false, F>(twin, x)), ...);
    }
    (std::make_integer_sequence<int, Levels>());
    if constexpr (F == 2)
        x = ReverseTwinLanes<W>(ShiftRight(x, twin.normalise));
    StoreLanes(line, RotateTwins<F, P>(twin, x));
}

// Mirrors UnpackTwinField in reverse order and leaves the field at its own place in each word,
// with zeros elsewhere, so that the caller can combine three fields with Or.
template <int F, int P, int S, int Levels, int Field, typename T>
inline Lanes PackTwinField(const TwinField& twin, const T* line)
{
    constexpr int W = 8 * sizeof(T);
    Lanes x = And(LoadLanes(line), Wide(twin.lanes));
    x = RotateTwins<F, P>(twin, x);
    if constexpr (F == 2)
        x = ShiftLeft(ReverseTwinLanes<W>(x), twin.normalise);
    [&]<int... Step>(std::integer_sequence<int, Step...>)
    {
        ((x = TwinStep<S, W, Levels, Levels - 1 - Step, true, F>(twin, x)), ...);
    }
    (std::make_integer_sequence<int, Levels>());
    if constexpr (Field != 0)
        x = F == 1 ? ShiftLeft(x, twin.offset) : ShiftRight(x, twin.offset);
    return x;
}
#endif

// Whether a fixed stride's groups fill every field's lanes and keep the bit they start at.
template <int S, int Count, typename T0, typename T1, typename T2, bool SameOrders>
constexpr bool TwinsFit()
{
    // The vector loops step through the stream by a constant number of bytes, which a stride known
    // only at run time cannot give.
    if (!HasTwins || S == 0)
        return false;
    const std::uint32_t pixels = GroupPixels(S, 8 * sizeof(T0), SameOrders);
    auto fills = [&](std::uint32_t size) {
        return pixels * size == 8 && GroupPixels(S, 8 * size, SameOrders) == pixels;
    };
    // Groups of a whole number of bytes all start at the same bit within a byte, so one phase
    // serves the entire loop. Full lanes matter because consecutive groups are stored side by
    // side: four 16-bit pixels fill a word, three would leave a gap.
    return pixels != 0 && pixels * S % 8 == 0 && fills(sizeof(T0)) &&
           (Count == 1 || (fills(sizeof(T1)) && fills(sizeof(T2))));
}

// Whole groups from `done` bits into a line of `room` bytes whose words start `first` bytes
// in: a group starting at bit b takes the word at byte b / 8.
inline std::uint64_t GroupsThatFit(std::uint64_t bit, std::uint64_t room, std::uint32_t groupBits)
{
    // The first test also keeps room - 8 from wrapping round, as the numbers are unsigned.
    if (room < 8 || 8 * (room - 8) + 7 < bit)
        return 0;
    // With 16 bytes of room, starting at bit 3 with 24-bit groups, this gives (71 - 3) / 24 + 1 =
    // 3: they start at bits 3, 27 and 51, while a fourth at bit 75 would read bytes 9 to 16, one
    // past the end.
    return (8 * (room - 8) + 7 - bit) / groupBits + 1;
}

// Used in place of std::min, which would be a run-time call outside the namespace.
inline std::uint64_t Least(std::uint64_t a, std::uint64_t b)
{
    return a < b ? a : b;
}

// Counts the groups whose loads or stores, `reach` lanes from the group's first pixel, stay within
// the width. With width 10, reach 8 and 4 pixels a group the answer is 1, since a second group
// would touch lanes 4 to 11.
inline std::uint64_t GroupsOfLanes(std::uint32_t width, std::uint32_t reach, std::uint32_t pixels)
{
    return width < reach ? 0 : (width - reach) / pixels + 1;
}

// Unpacks whole groups from stream bit `bit` of the line (`bytes` long) while a word fits on
// both sides; returns the pixels done and moves `bit` past them.
template <int F, int P, int S, int Levels, int Count, typename T0, typename T1, typename T2>
std::uint32_t UnpackGroups(const GroupPlan& shared, const std::uint8_t* source, std::uint64_t bytes,
                           std::uint64_t& bit, void* const lines[3], std::uint32_t width)
{
    const GroupPlan& plan = shared;
    auto* line0 = static_cast<T0*>(lines[0]);
    auto* line1 = static_cast<T1*>(lines[1]);
    auto* line2 = static_cast<T2*>(lines[2]);
    const std::uint64_t groups =
        Least(GroupsThatFit(bit, bytes, plan.bits), GroupsOfLanes(width, plan.reach, plan.pixels));
    std::uint64_t at = bit;
    std::uint32_t i = 0;
    std::uint64_t group = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    if constexpr (TwinsFit<S, Count, T0, T1, T2, F == P>()) {
        constexpr std::uint32_t step = GroupPixels(S, 8 * sizeof(T0), F == P) * S / 8;
        const TwinField* twins = plan.twins;
        // Taken once before the loop: TwinsFit has made sure that groups advance by whole bytes.
        const __m128i phase = _mm_cvtsi32_si128(static_cast<int>(at & 7));
        const std::uint8_t* from = source + (at >> 3);
        for (; group + LaneGroups <= groups; group += LaneGroups) {
            Lanes word = JoinWords(from, step);
            // The words were loaded in memory order; reversing the bytes of each makes them what
            // LoadBig would return.
            if constexpr (F == 2)
                word = ReverseTwinLanes<8>(word);
            word = F == 1 ? ShiftRight(word, phase) : ShiftLeft(word, phase);
            UnpackTwinField<F, P, S, Levels, 0>(twins[0], word, line0 + i);
            if constexpr (Count == 3) {
                UnpackTwinField<F, P, S, Levels, 1>(twins[1], word, line1 + i);
                UnpackTwinField<F, P, S, Levels, 2>(twins[2], word, line2 + i);
            }
            from += LaneGroups * step;
            i += LaneGroups * plan.pixels;
            at += LaneGroups * plan.bits;
        }
    }
#endif
    // Takes the groups left over from the vector loop, or all of them where it does not apply,
    // going on from the same `at` and `i`.
    for (; group < groups; ++group) {
        // The shift brings the group's first bit to the start of the word. At phase 7 only 57 bits
        // of stream are left in it, so a group's fields must end within what remains.
        const std::uint64_t word = F == 1 ? LoadLittle(source + (at >> 3)) >> (at & 7)
                                          : LoadBig(source + (at >> 3)) << (at & 7);
        UnpackField<F, P, S, Levels>(plan.fields[0], word, line0 + i);
        if constexpr (Count == 3) {
            UnpackField<F, P, S, Levels>(plan.fields[1], word, line1 + i);
            UnpackField<F, P, S, Levels>(plan.fields[2], word, line2 + i);
        }
        i += plan.pixels;
        at += plan.bits;
    }
    bit = at;
    return i;
}

// Appends whole groups to the output, after the bits still pending from earlier calls. `out.at` is
// the next byte to write, and `out.bits` holds `out.count` bits not yet making a byte, at the low
// end for F = 1 and the high end for F = 2. Full words are written, so bytes past the new `out.at`
// but before `end` may be overwritten.
template <int F, int P, int S, int Levels, int Count, typename T0, typename T1, typename T2>
std::uint32_t PackGroups(const GroupPlan& shared, const void* const lines[3], std::uint32_t width, Pending& out,
                         const std::uint8_t* end)
{
    const GroupPlan& plan = shared;
    const auto* line0 = static_cast<const T0*>(lines[0]);
    const auto* line1 = static_cast<const T1*>(lines[1]);
    const auto* line2 = static_cast<const T2*>(lines[2]);
    std::uint8_t* at = out.at;
    // The pending count serves as the starting bit, because the first new group begins that many
    // bits after `at`.
    const std::uint64_t groups = Least(GroupsThatFit(out.count, static_cast<std::uint64_t>(end - at), plan.bits),
                                       GroupsOfLanes(width, plan.reach, plan.pixels));
    std::uint64_t bits = out.bits;
    std::uint32_t count = out.count;
    std::uint32_t i = 0;
    std::uint64_t group = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    if constexpr (TwinsFit<S, Count, T0, T1, T2, F == P>()) {
        // Every group stores its whole bytes and keeps the same number of bits pending.
        constexpr std::uint32_t groupBits = GroupPixels(S, 8 * sizeof(T0), F == P) * S;
        const TwinField* twins = plan.twins;
        // The part of each group that completes whole bytes along with the pending bits. With
        // 24-bit groups and 3 bits pending, 21 new bits make up three bytes and the last 3 become
        // pending in turn.
        const std::uint32_t kept = groupBits - count;
        auto emit = [&](std::uint64_t word) {
            if constexpr (F == 1) {
                StoreLittle(at, bits | word << count);
                bits = word >> kept;
            } else {
                StoreBig(at, bits | word >> count);
                bits = word << kept;
            }
            at += groupBits / 8;
        };
        auto twin = [&]() {
            Lanes word = PackTwinField<F, P, S, Levels, 0>(twins[0], line0 + i);
            if constexpr (Count == 3) {
                word = Or(word, PackTwinField<F, P, S, Levels, 1>(twins[1], line1 + i));
                word = Or(word, PackTwinField<F, P, S, Levels, 2>(twins[2], line2 + i));
            }
            i += LaneGroups * plan.pixels;
            return word;
        };
        // After this branch fewer than LaneGroups groups are left, so the loop with `emit` does
        // not run for a count of zero. That matters for 64-bit groups, where `kept` would be 64, a
        // shift the language does not define.
        if (count == 0) {
            // Nothing pending: each group's word is stored as it is, over the unused bytes of
            // the one before.
            for (; group + LaneGroups <= groups; group += LaneGroups) {
                Lanes word = twin();
                if constexpr (F == 2)
                    word = ReverseTwinLanes<8>(word);
                StoreWords(at, groupBits / 8, word);
                at += LaneGroups * (groupBits / 8);
            }
        }
        for (; group + LaneGroups <= groups; group += LaneGroups) {
            std::uint64_t words[LaneGroups];
            SplitWords(twin(), words);
            for (const std::uint64_t word : words)
                emit(word);
        }
    }
#endif
    for (; group < groups; ++group) {
        std::uint64_t word = PackField<F, P, S, Levels>(plan.fields[0], line0 + i);
        if constexpr (Count == 3) {
            word |= PackField<F, P, S, Levels>(plan.fields[1], line1 + i);
            word |= PackField<F, P, S, Levels>(plan.fields[2], line2 + i);
        }
        if constexpr (F == 1) {
            bits |= word << count;
            StoreLittle(at, bits);
        } else {
            bits |= word >> count;
            StoreBig(at, bits);
        }
        // Pending and new bits share one 64-bit word, so their sum must not exceed 64. With 5
        // pending and a group of 27, four bytes are complete and nothing is left over.
        const std::uint32_t filled = count + plan.bits;
        const std::uint32_t bytes = filled >> 3;
        at += bytes;
        // Two shifts: a whole word stored leaves nothing pending.
        bits = F == 1 ? (bits >> (4 * bytes)) >> (4 * bytes) : (bits << (4 * bytes)) << (4 * bytes);
        count = filled & 7;
        i += plan.pixels;
    }
    // Hands the position and the unfinished byte back, so that the next writer continues at the
    // exact bit.
    out = {at, bits, count};
    return i;
}

// The strides the kernels are specialised for: up to 16 bits for single fields of byte and
// pair lines, and for three fields of byte lines; the others shift by amounts in the plan.
template <int Count, typename T0, typename T1, typename T2>
constexpr int LowestFixedStride()
{
    return Count == 3 ? 3 : sizeof(T0) == 1 ? 1 : 9;
}

template <int Count, typename T0, typename T1, typename T2>
constexpr int HighestFixedStride()
{
    if constexpr (Count == 3)
        return sizeof(T0) == 1 && sizeof(T1) == 1 && sizeof(T2) == 1 ? 16 : 0;
    return sizeof(T0) <= 2 ? 16 : 0;
}

template <int S, int W0, int W1, int W2, int Count, bool SameOrders>
constexpr int FixedLevels()
{
    std::uint32_t pixels = GroupPixels(S, W0, SameOrders);
    // Lines of different widths advance together, so the group is only as large as the widest lane
    // allows. std::min is harmless here as the result is used as a template argument, worked out
    // at compile time.
    if (Count == 3)
        pixels = std::min({pixels, GroupPixels(S, W1, SameOrders), GroupPixels(S, W2, SameOrders)});
    // The number of halvings needed to part the pixels: 8 give bit_width(7) = 3, 5 also give 3, 4
    // give 2 and a single pixel gives 0.
    return pixels == 0 ? 0 : std::bit_width(pixels - 1);
}

// Runs `run.operator()<S, Levels>` with the plan's stride as S when a kernel is specialised
// for it, else with S = 0.
template <int F, int P, int Count, typename T0, typename T1, typename T2, typename Run>
auto DispatchStride(const GroupPlan& plan, std::uint32_t stride, Run run)
{
    // If High is below Low, as for three fields with a line wider than bytes (3 and 0), no
    // specialised kernel is built and the plan's amounts are used.
    constexpr int Low = LowestFixedStride<Count, T0, T1, T2>();
    constexpr int High = HighestFixedStride<Count, T0, T1, T2>();
    using Result = decltype(run.template operator()<0, 0>());
    Result result{};
    // A separate flag is needed because 0 pixels is a valid result of a kernel that did run, and
    // must not cause a second run.
    bool done = false;
    if constexpr (High >= Low) {
        [&]<int... Index>(std::integer_sequence<int, Index...>)
        {
            constexpr int W0 = 8 * sizeof(T0), W1 = 8 * sizeof(T1), W2 = 8 * sizeof(T2);
            ((stride == Low + Index && !done
                  ? (void)(done = true,
                           result = run.template
                                    operator()<Low + Index, FixedLevels<Low + Index, W0, W1, W2, Count, F == P>()>())
                  : (void)0),
             ...);
        }
        (std::make_integer_sequence<int, High - Low + 1>());
    }
    if (done)
        return result;
    // The number of steps stays a template argument even without a fixed stride, so those loops
    // are unrolled too. Anything above 2 runs three steps, enough for the eight byte lanes of a
    // word.
    switch (plan.levels) {
    case 0:
        return run.template operator()<0, 0>();
    case 1:
        return run.template operator()<0, 1>();
    case 2:
        return run.template operator()<0, 2>();
    default:
        return run.template operator()<0, 3>();
    }
}

// T1 and T2 default to bytes so that callers with a single field need name only T0. `bit` is
// captured by reference and so moves on for the caller.
template <int F, int P, int Count, typename T0, typename T1 = std::uint8_t, typename T2 = std::uint8_t>
std::uint32_t UnpackWords(const GroupPlan& plan, std::uint32_t stride, const std::uint8_t* source, std::uint64_t bytes,
                          std::uint64_t& bit, void* const lines[3], std::uint32_t width)
{
    return DispatchStride<F, P, Count, T0, T1, T2>(plan, stride, [&]<int S, int Levels>() {
        return UnpackGroups<F, P, S, Levels, Count, T0, T1, T2>(plan, source, bytes, bit, lines, width);
    });
}

template <int F, int P, int Count, typename T0, typename T1 = std::uint8_t, typename T2 = std::uint8_t>
std::uint32_t PackWords(const GroupPlan& plan, std::uint32_t stride, const void* const lines[3], std::uint32_t width,
                        Pending& out, const std::uint8_t* end)
{
    return DispatchStride<F, P, Count, T0, T1, T2>(plan, stride, [&]<int S, int Levels>() {
        return PackGroups<F, P, S, Levels, Count, T0, T1, T2>(plan, lines, width, out, end);
    });
}

}  // namespace XIE_WORD_KERNELS
