/*
 * Turns a comma-separated filter text into a table of on/off flags and answers whether a category
 * is wanted. ParseTraceFilter splits and trims the text, and ApplyItem changes the flags one item
 * at a time, so a later item overrides an earlier one. Reading and changing both go through
 * SlotOf, which keeps the two agreeing on where a category lives.
 */
#include "win32/libraries/trace/trace_filter.h"

#include <charconv>
#include <string_view>

namespace {

constexpr std::uint32_t TextGroup = 0x10000000;
constexpr std::uint32_t TrafficGroup = 0x80000000;

struct NamedCategory {
    const char* name;
    std::uint32_t category;
};

// The server's categories, named as the filter spells them.
constexpr NamedCategory namedCategories[] = {
    {"statistics", 0x10000001},     {"colors", 0x10000003},
    {"pixmaps", 0x10000004},        {"cursors", 0x10000005},
    {"window-manager", 0x10000006}, {"windows-events", 0x10000007},
    {"panning", 0x10000008},        {"general", 0x10000009},
    {"errors", 0x1000000A},         {"resources", 0x1000000B},
    {"fonts", 0x1000000C},          {"client-traffic", 0x80000001},
    {"xdmcp-traffic", 0x80000002},  {"font-server-traffic", 0x80000003},
};

// The slot of a category, for a filter that is read or one that is changed.
template <typename Filter>
auto& SlotOf(Filter& filter, std::uint32_t category)
{
    // The mask drops the top hex digit, so the group has to be tested as well: 0x1000000C gives
    // index 12 in text and 0x80000001 index 1 in traffic, while 0x20000001 (index 1, another
    // group) and 0x10000010 (index 16) both fall to others.
    const std::uint32_t index = category & 0x0FFFFFFF;
    if (index < 16 && (category & 0xF0000000) == TextGroup)
        return filter.text[index];
    if (index < 16 && (category & 0xF0000000) == TrafficGroup)
        return filter.traffic[index];
    return filter.others;
}

// Succeeds only when the whole item is hex digits that fit 32 bits. from_chars takes no 0x prefix
// and stops quietly at the first foreign character, hence the stop == end test.
bool ParseHexCategory(std::string_view item, std::uint32_t& category)
{
    if (item.starts_with("0x") || item.starts_with("0X"))
        item.remove_prefix(2);
    const char* end = item.data() + item.size();
    const auto [stop, error] = std::from_chars(item.data(), end, category, 16);
    return !item.empty() && error == std::errc{} && stop == end;
}

bool ApplyItem(TraceFilter& filter, std::string_view item)
{
    bool wanted = true;
    if (item.starts_with('-')) {
        wanted = false;
        item.remove_prefix(1);
    }
    if (item == "all" || item == "none") {
        // "-none" flips twice and so turns everything on, like "all".
        if (item == "none")
            wanted = !wanted;
        filter.text.fill(wanted);
        filter.traffic.fill(wanted);
        filter.others = wanted;
        return true;
    }
    if (item == "text") {
        filter.text.fill(wanted);
        return true;
    }
    if (item == "traffic") {
        filter.traffic.fill(wanted);
        return true;
    }
    for (const NamedCategory& named : namedCategories) {
        if (item == named.name) {
            SlotOf(filter, named.category) = wanted;
            return true;
        }
    }
    std::uint32_t category = 0;
    if (!ParseHexCategory(item, category))
        return false;
    // A category without a slot of its own shares the slot of all the others; naming one
    // of them turns on (or off) that whole shared slot.
    SlotOf(filter, category) = wanted;
    return true;
}

}  // namespace

bool TraceFilterAccepts(const TraceFilter& filter, std::uint32_t category)
{
    return SlotOf(filter, category);
}

bool ParseTraceFilter(const char* text, TraceFilter& filter, std::string& badItem)
{
    TraceFilter result;
    std::string_view rest = text == nullptr ? std::string_view{} : std::string_view{text};
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (item.empty())
            continue;
        // ApplyItem gets its own copy of the view, so badItem keeps a leading minus sign.
        if (!ApplyItem(result, item)) {
            badItem.assign(item);
            return false;
        }
    }
    // Written only after the whole text was read, so a failed parse leaves the caller's filter as
    // it was.
    filter = result;
    return true;
}

TraceFilter DefaultTraceFilter()
{
    TraceFilter filter;
    filter.text.fill(true);
    return filter;
}

const char* TraceCategoryName(std::uint32_t category)
{
    for (const NamedCategory& named : namedCategories) {
        if (named.category == category)
            return named.name;
    }
    return nullptr;
}
