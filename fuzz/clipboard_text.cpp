// The clipboard bridge's text conversions on any bytes: each reads only its input, and text
// without NUL or Ctrl-Z comes back from the clipboard form as it went.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/clipboard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string crlf = LinesToCrLf(input.data(), input.size());
    (void)CrLfToLines(input.data(), input.size());
    if (input.find('\0') == std::string::npos && input.find('\x1A') == std::string::npos &&
        CrLfToLines(crlf.data(), crlf.size()) != input)
        std::abort();
    return 0;
}
