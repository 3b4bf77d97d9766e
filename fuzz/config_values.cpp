// The configuration reader on registry values of any type and length under any key, then the
// dump. Input: records of key index, value type, a two-byte length and the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "shell/config.h"
#include "shell/display_info.h"
#include "win32/advapi32/registry.h"
#include "win32/libraries/trace/trace_library.h"

namespace {

// At file scope because the sink is opened once and goes on writing here for all later inputs.
TraceMemory trace;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool opened = TraceLibraryOpenSink(TraceMemorySink(trace), "statistics");
    (void)opened;
    // The sink stays open between inputs, so the lines of the last one are dropped to keep the
    // memory from growing.
    trace.lines.clear();
    win32::RegistryUseStore(nullptr);
    win32::HKEY key = nullptr;
    char keyClass[] = "REG_SZ";
    if (win32::RegCreateKeyEx(win32::HKEY_CURRENT_USER, "Software\\Pernock\\Ovela X\\3.0\\X\\xserver", 0, keyClass, 0,
                              win32::KEY_ALL_ACCESS, nullptr, &key, nullptr) != win32::ERROR_SUCCESS)
        return 0;
    std::size_t at = 0;
    while (at + 4 <= size) {
        const ConfigKey& entry = ConfigKeys[data[at] % ConfigKeyCount];
        const win32::DWORD type = data[at + 1] % 8;
        // The length is stored low byte first, so 0x02 0x01 means 258, and it is cut below to what
        // is left of the input.
        std::size_t length = (static_cast<std::size_t>(data[at + 2]) | static_cast<std::size_t>(data[at + 3]) << 8);
        at += 4;
        if (length > size - at)
            length = size - at;
        win32::RegSetValueEx(key, entry.name, 0, type, data + at, static_cast<win32::DWORD>(length));
        at += length;
    }
    win32::RegCloseKey(key);

    ServerConfigRecord config;
    // Values that the registry lacks keep these defaults, so the checks below never look at unset
    // fields.
    SetConfigDefaults(&config);
    WinDisplayInfo info;
    info.WindowsPlatformId = 2;
    // The top bit of the first byte serves twice, here and as part of the first record's key
    // index.
    const bool create = size > 0 && (data[0] & 0x80) != 0;
    const int result = ReadConfiguration(&info, &config, nullptr, true, create);
    Check(result == 0 || result == 1);
    Check(config.WindowMode >= 0 && config.WindowMode <= 2);
    Check(config.PassKeyCount <= MaximumPassKeyCount);
    // The key list exists exactly when its count is above zero.
    Check((config.PassKey == nullptr) == (config.PassKeyCount <= 0));
    DumpConfiguration(&config, nullptr);
    FreeConfigStrings(&config);
    return 0;
}
