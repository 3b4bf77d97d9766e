// Authority file contents, read as the server reads its file for display 0, then every
// cookie checked against the data of the input's first bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "server/os/authorization.h"
#include "server/server_main.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::snprintf(displayName, DisplayNameSize, "0");
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (file == nullptr)
        return 0;
    static_cast<void>(ReadAuthorityRecords(file));
    std::fclose(file);
    const char* reason = nullptr;
    const int presented = static_cast<int>(size < 16 ? size : 16);
    static_cast<void>(CookieCheck(presented, reinterpret_cast<const char*>(data), nullptr, &reason));
    ResetAuthorizationSchemes();
    return 0;
}
