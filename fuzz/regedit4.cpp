// The registry store's REGEDIT4 reader on arbitrary text; what it accepts must format and
// read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "win32/advapi32/regedit4.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace win32::registry;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Tree tree;
    int line = 0;
    std::string message;
    if (!ParseRegedit4(text, tree, line, message))
        return 0;
    const std::string formatted = FormatRegedit4(tree);
    Tree again;
    if (!ParseRegedit4(formatted, again, line, message) || FormatRegedit4(again) != formatted)
        std::abort();
    return 0;
}
