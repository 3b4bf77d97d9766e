#pragma once

// The word kernels built for processors with AVX2 (uncompressed_words_avx2.cpp), called where
// xie_words::WideWordKernels() says so. Every template argument is given.

#include "xie/codecs/uncompressed_word_plans.h"

#include <cstdint>

#if defined(XIE_WIDE_WORD_KERNELS)
namespace xie_word_kernels_avx2 {

template <int F, int P, int Count, typename T0, typename T1, typename T2>
std::uint32_t UnpackWords(const xie_words::GroupPlan& plan, std::uint32_t stride, const std::uint8_t* source,
                          std::uint64_t bytes, std::uint64_t& bit, void* const lines[3], std::uint32_t width);

template <int F, int P, int Count, typename T0, typename T1, typename T2>
std::uint32_t PackWords(const xie_words::GroupPlan& plan, std::uint32_t stride, const void* const lines[3],
                        std::uint32_t width, xie_words::Pending& out, const std::uint8_t* end);

}  // namespace xie_word_kernels_avx2
#endif
