#include "shell/property_hooks.h"

#include <cstddef>

#include "server/drawable.h"
#include "server/property.h"
#include "server/protocol/atoms.h"
#include "shell/clipboard.h"
#include "shell/config.h"

PropertyHookCounts propertyHookCounts = {0, 0};

int ntfbPropertyChanged(WindowNode* window, WindowProperty* property)
{
    ++propertyHookCounts.changed;
    if (window != nullptr && rootWindows != nullptr && window == rootWindows[0] && property->name == SelectionAtom() &&
        ServerConfig.EnableAutoCopy != 0 && property->type == StringAtom) {
        const std::size_t length = static_cast<std::size_t>(property->format / 8) * property->size;
        PutTextOnClipboard(property->data != nullptr ? property->data : "", property->data != nullptr ? length : 0);
    }
    return 0;
}

int ntfbPropertyDeleted(WindowNode*, WindowProperty*)
{
    ++propertyHookCounts.deleted;
    return 0;
}
