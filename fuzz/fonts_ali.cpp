// "fonts.ali" text read into an empty directory, which is then sorted and searched.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "windowing/font_alias_lexer.h"
#include "windowing/font_directory.h"

// The reader's result goes unchecked, so the sort, one wildcard lookup and the disposal run on
// whatever directory even a rejected text leaves behind.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FontDirectory* directory = FontFileNewDirectory("/fuzz", 10);
    if (directory == nullptr)
        return 0;
    auto input = std::make_unique<FontAliasInput>();
    input->data = reinterpret_cast<const char*>(data);
    input->size = size;
    FontFileReadAliasText(input.get(), directory);
    FontFileSortDirectory(directory);
    char pattern[] = "f*x?d";
    // The pattern is 5 characters long and holds no dash, which matches the closing 0.
    FontNameRef ref{pattern, static_cast<std::int16_t>(std::strlen(pattern)), 0};
    FontFileLookupName(&directory->nonScalable, &ref);
    FontFileDisposeDirectory(directory);
    return 0;
}
