// Option file text, split into words in place as "-config" splits it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "server/os/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const int count = SplitOptionWords(text.data(), static_cast<std::int64_t>(size));
    // The words lie one after the other at the start of the buffer.
    std::size_t at = 0;
    for (int word = 0; word < count; ++word) {
        if (at >= text.size())
            __builtin_trap();
        at += std::strlen(text.data() + at) + 1;
    }
    return 0;
}
