// The resource-file parser reads "ntfb.dlr", a file beside the program that anyone may edit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "win32/libraries/resources/resource_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ResourceFile file;
    ResourceError error;
    if (ParseResourceText(std::string_view(reinterpret_cast<const char*>(data), size), file, error)) {
        for (const ResourceString& entry : file.strings) {
            if (entry.id > 0xFFFF)
                __builtin_trap();
        }
    }
    return 0;
}
