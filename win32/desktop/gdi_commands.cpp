// The control channel's view of GDI: call counters, live objects and misuse, and their reset.

#include "win32/desktop/control_internal.h"
#include "win32/gdi32/test_hooks.h"

namespace win32::desktop {

namespace {

struct KindName {
    gdi::ObjectKind kind;
    const char* name;
};

constexpr KindName KindNames[] = {
    {gdi::ObjectKind::Dc, "dc"},         {gdi::ObjectKind::Bitmap, "bitmap"},   {gdi::ObjectKind::Pen, "pen"},
    {gdi::ObjectKind::Brush, "brush"},   {gdi::ObjectKind::Palette, "palette"}, {gdi::ObjectKind::Font, "font"},
    {gdi::ObjectKind::Region, "region"},
};

}  // namespace

// gdi: "call <function> <count>" for each function called since the last reset, "live <kind>
// <count>" for each kind of object, "misuse <what> <count>"; gdi reset: counters and misuse to 0.
bool ExecuteGdiCommand(const std::vector<std::string>& words, std::string* answer)
{
    if (words.empty() || words[0] != "gdi")
        return false;
    if (words.size() == 2 && words[1] == "reset") {
        gdi::ResetCallCounts();
        gdi::ResetMisuse();
        *answer = Ok();
        return true;
    }
    if (words.size() != 1) {
        *answer = Error("usage: gdi [reset]");
        return true;
    }
    std::vector<std::string> lines;
    for (const auto& [name, count] : gdi::CallCounts())
        lines.push_back("call " + name + " " + std::to_string(count));
    for (const KindName& kind : KindNames)
        lines.push_back(std::string("live ") + kind.name + " " + std::to_string(gdi::LiveObjects(kind.kind)));
    lines.push_back("live total " + std::to_string(gdi::LiveObjectsTotal()));
    const gdi::MisuseCounts& misuse = gdi::Misuse();
    lines.push_back("misuse selectedBitmapReads " + std::to_string(misuse.selectedBitmapReads));
    lines.push_back("misuse selectedBitmapWrites " + std::to_string(misuse.selectedBitmapWrites));
    lines.push_back("misuse refusedDeletes " + std::to_string(misuse.refusedDeletes));
    lines.push_back("misuse staleHandles " + std::to_string(misuse.staleHandles));
    *answer = Ok(lines);
    return true;
}

}  // namespace win32::desktop
