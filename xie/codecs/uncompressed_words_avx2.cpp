// The word kernels once more, built for processors with AVX2 and chosen at run time: the same
// loops in three-operand instructions, with byte shuffles where the baseline swaps bytes by
// shifts.

#if defined(XIE_WIDE_WORD_KERNELS)

#define XIE_WORD_KERNELS xie_word_kernels_avx2
#include "xie/codecs/uncompressed_word_kernels.h"

#include <cstdint>

namespace xie_word_kernels_avx2 {

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;

// Explicit instantiations of both kernels for one mix of orders, field count and lane types. The
// AVX2 header only declares these templates, so a mix left out here fails at link time once
// something calls it, and the signatures must stay equal to the header's.
#define XIE_WORDS_FOR(F, P, Count, T0, T1, T2)                                                                      \
    template std::uint32_t UnpackWords<F, P, Count, T0, T1, T2>(const xie_words::GroupPlan&, std::uint32_t,         \
                                                                const std::uint8_t*, std::uint64_t, std::uint64_t&, \
                                                                void* const[3], std::uint32_t);                     \
    template std::uint32_t PackWords<F, P, Count, T0, T1, T2>(const xie_words::GroupPlan&, std::uint32_t,           \
                                                              const void* const[3], std::uint32_t,                  \
                                                              xie_words::Pending&, const std::uint8_t*);

// With one field only T0 varies, and it may be 32 bits wide; T1 and T2 stay U8, so callers must
// spell them that way. With three fields the list is the eight mixes of bytes and pairs.
#define XIE_WORDS_FOR_ORDER(F, P)        \
    XIE_WORDS_FOR(F, P, 1, U8, U8, U8)   \
    XIE_WORDS_FOR(F, P, 1, U16, U8, U8)  \
    XIE_WORDS_FOR(F, P, 1, U32, U8, U8)  \
    XIE_WORDS_FOR(F, P, 3, U8, U8, U8)   \
    XIE_WORDS_FOR(F, P, 3, U8, U8, U16)  \
    XIE_WORDS_FOR(F, P, 3, U8, U16, U8)  \
    XIE_WORDS_FOR(F, P, 3, U8, U16, U16) \
    XIE_WORDS_FOR(F, P, 3, U16, U8, U8)  \
    XIE_WORDS_FOR(F, P, 3, U16, U8, U16) \
    XIE_WORDS_FOR(F, P, 3, U16, U16, U8) \
    XIE_WORDS_FOR(F, P, 3, U16, U16, U16)

// F != P is instantiated for wide lanes too, although GroupPixels returns 0 for them and
// CachedPlan then gives no plan.
XIE_WORDS_FOR_ORDER(1, 1)
XIE_WORDS_FOR_ORDER(2, 1)
XIE_WORDS_FOR_ORDER(1, 2)
XIE_WORDS_FOR_ORDER(2, 2)

}  // namespace xie_word_kernels_avx2

#endif
