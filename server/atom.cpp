/*
 * Interns byte strings as consecutive numbers, so that equal names get equal atoms. Two structures
 * share the same nodes: a binary tree ordered by fingerprint and then by bytes leads from name to
 * number, and an array indexed by atom leads back from number to name. FindOrCreateAtom adds to
 * both in one step once nothing can fail any more. InitAtomTable has to run before clients use the
 * table, since the predefined names get their fixed numbers just by being the first ones created.
 */
#include "server/atom.h"

#include <cstring>

#include "server/os/fatal_error.h"
#include "server/os/memory.h"

AtomNode* atomTreeRoot = nullptr;
AtomNode** atomArray = nullptr;
// Counted in entries, with the unused entry 0 included, so the highest atom that fits is one less.
std::uint32_t atomArrayCapacity = 0;
std::uint32_t lastAtom = 0;

namespace {

constexpr int StringInitializingAtoms = 258;
constexpr std::uint32_t InitialAtomCapacity = 100;

// The position is the number: entry i becomes atom i + 1, so "PRIMARY" is 1 and "ARC" is 3.
// Reordering entries would change what clients mean by these numbers.
constexpr const char* PredefinedAtomNames[PredefinedAtomCount] = {
    "PRIMARY",
    "SECONDARY",
    "ARC",
    "ATOM",
    "BITMAP",
    "CARDINAL",
    "COLORMAP",
    "CURSOR",
    "CUT_BUFFER0",
    "CUT_BUFFER1",
    "CUT_BUFFER2",
    "CUT_BUFFER3",
    "CUT_BUFFER4",
    "CUT_BUFFER5",
    "CUT_BUFFER6",
    "CUT_BUFFER7",
    "DRAWABLE",
    "FONT",
    "INTEGER",
    "PIXMAP",
    "POINT",
    "RECTANGLE",
    "RESOURCE_MANAGER",
    "RGB_COLOR_MAP",
    "RGB_BEST_MAP",
    "RGB_BLUE_MAP",
    "RGB_DEFAULT_MAP",
    "RGB_GRAY_MAP",
    "RGB_GREEN_MAP",
    "RGB_RED_MAP",
    "STRING",
    "VISUALID",
    "WINDOW",
    "WM_COMMAND",
    "WM_HINTS",
    "WM_CLIENT_MACHINE",
    "WM_ICON_NAME",
    "WM_ICON_SIZE",
    "WM_NAME",
    "WM_NORMAL_HINTS",
    "WM_SIZE_HINTS",
    "WM_ZOOM_HINTS",
    "MIN_SPACE",
    "NORM_SPACE",
    "MAX_SPACE",
    "END_SPACE",
    "SUPERSCRIPT_X",
    "SUPERSCRIPT_Y",
    "SUBSCRIPT_X",
    "SUBSCRIPT_Y",
    "UNDERLINE_POSITION",
    "UNDERLINE_THICKNESS",
    "STRIKEOUT_ASCENT",
    "STRIKEOUT_DESCENT",
    "ITALIC_ANGLE",
    "X_HEIGHT",
    "QUAD_WIDTH",
    "WEIGHT",
    "POINT_SIZE",
    "RESOLUTION",
    "COPYRIGHT",
    "NOTICE",
    "FONT_NAME",
    "FAMILY_NAME",
    "FULL_NAME",
    "CAP_HEIGHT",
    "WM_CLASS",
    "WM_TRANSIENT_FOR",
};

// Bytes count as signed; both ends of the name go in, pair by pair.
std::uint32_t Fingerprint(const char* name, std::uint32_t length)
{
    // Unsigned arithmetic wraps on long names, which is harmless because equal fingerprints are
    // settled by CompareNames. An empty name gives 0.
    std::uint32_t fingerprint = 0;
    const auto byte = [name](std::uint32_t i) {
        // Sign extension makes byte 0xE9 count as -23, which is 0xFFFFFFE9 in the sum.
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(name[i])));
    };
    // With an odd length the middle byte goes in twice. "ARC" takes two rounds: 65, then 65 * 27 +
    // 67 = 1822, then 1822 * 27 + 82 = 49276, then 49276 * 27 + 82 = 1330534.
    for (std::uint32_t i = 0; i < (length + 1) / 2; ++i) {
        fingerprint = fingerprint * 27 + byte(i);
        fingerprint = fingerprint * 27 + byte(length - 1 - i);
    }
    return fingerprint;
}

// Bytes first, then lengths: a name with an embedded NUL is a name of its own, and names
// without one keep the order a terminated comparison gives them.
int CompareNames(const char* name, std::uint32_t length, const AtomNode& node)
{
    const std::uint32_t common = length < node.length ? length : node.length;
    const int bytes = common == 0 ? 0 : std::memcmp(name, node.name, common);
    if (bytes != 0)
        return bytes;
    // One name is a prefix of the other here, and the shorter sorts first: "WM" against a node
    // "WM_NAME" gives -1.
    if (node.length > length)
        return -1;
    return node.length < length ? 1 : 0;
}

[[noreturn]] void AtomSetupFailed()
{
    FatalErrorById(StringInitializingAtoms);
}

}  // namespace

// Returns the existing atom, a new one, 0 for an unknown name when `create` is false, or
// AtomAllocFailed. A failure leaves the tree, the array and lastAtom describing the same atoms as
// before.
std::uint32_t FindOrCreateAtom(const char* name, std::uint32_t length, bool create)
{
    const std::uint32_t fingerprint = Fingerprint(name, length);
    // Points at the pointer that was followed rather than at the node. When the loop ends it is
    // the null slot where the new node belongs, so an empty tree needs no special case.
    AtomNode** link = &atomTreeRoot;
    while (AtomNode* node = *link) {
        int order = 0;
        if (fingerprint < node->fingerprint)
            order = -1;
        else if (fingerprint > node->fingerprint)
            order = 1;
        else
            order = CompareNames(name, length, *node);
        if (order == 0)
            return node->atom;
        link = order < 0 ? &node->left : &node->right;
    }
    if (!create)
        return 0;

    auto* node = static_cast<AtomNode*>(xalloc(sizeof(AtomNode)));
    if (node == nullptr)
        return AtomAllocFailed;
    char* copy = nullptr;
    // While the table is still being filled with predefined names the pointer itself is kept, so
    // the text must outlive the table. FreeAtomTable relies on the same boundary to know which
    // names it owns.
    if (lastAtom < PredefinedAtomCount) {
        node->name = name;  // the program's own constant text
    } else {
        // Widened before adding, so that the extra byte for the terminator cannot wrap the length.
        copy = static_cast<char*>(xalloc(std::int64_t{length} + 1));
        if (copy == nullptr) {
            xfree(node);
            return AtomAllocFailed;
        }
        if (length != 0)
            std::memcpy(copy, name, length);
        copy[length] = '\0';
        node->name = copy;
    }
    // The new atom's number is its index, so it has to be below the capacity. With capacity 100,
    // atom 99 still fits; creating atom 100 first doubles the array to 200.
    if (lastAtom + 1 >= atomArrayCapacity) {
        const std::int64_t capacity = atomArrayCapacity == 0 ? std::int64_t{InitialAtomCapacity}
                                                             : std::int64_t{atomArrayCapacity} * 2;
        auto* grown = static_cast<AtomNode**>(xreallocate(atomArray, capacity * std::int64_t{sizeof(AtomNode*)}));
        if (grown == nullptr) {
            xfree(copy);
            xfree(node);
            return AtomAllocFailed;
        }
        // Slots above lastAtom stay unset after growth; readers keep to 1 through lastAtom.
        if (atomArrayCapacity == 0)
            grown[0] = nullptr;
        atomArray = grown;
        atomArrayCapacity = static_cast<std::uint32_t>(capacity);
    }
    node->left = nullptr;
    node->right = nullptr;
    node->fingerprint = fingerprint;
    node->length = length;
    // The number is used up only now, after every allocation has succeeded, so a failed call
    // leaves no gap.
    node->atom = ++lastAtom;
    *link = node;
    atomArray[node->atom] = node;
    return node->atom;
}

void FreeAtomTable()
{
    // Every node sits in the array, so the tree is freed through it: a tree made lopsided by
    // many names would otherwise be walked to a depth as large as the number of atoms.
    if (atomArray != nullptr) {
        for (std::uint32_t atom = 1; atom <= lastAtom; ++atom) {
            AtomNode* node = atomArray[atom];
            if (node == nullptr)
                continue;
            // Predefined names point at constant text and must not be freed; later ones are copies
            // made by FindOrCreateAtom.
            if (atom > PredefinedAtomCount)
                xfree(const_cast<char*>(node->name));
            xfree(node);
        }
    }
    atomTreeRoot = nullptr;
    xfree(atomArray);
    atomArray = nullptr;
    atomArrayCapacity = 0;
    // With this at 0, IsValidAtom refuses every number until new atoms are created.
    lastAtom = 0;
}

void InitAtomTable()
{
    // The old nodes go first, because the next lines overwrite the array pointer through which
    // they are found.
    FreeAtomTable();
    atomArrayCapacity = InitialAtomCapacity;
    atomArray = static_cast<AtomNode**>(xallocZeroed(InitialAtomCapacity * std::int64_t{sizeof(AtomNode*)}));
    if (atomArray == nullptr)
        AtomSetupFailed();
    for (std::uint32_t i = 0; i < PredefinedAtomCount; ++i) {
        const char* name = PredefinedAtomNames[i];
        // Catches a failed allocation and also a duplicate in the list, which would return the
        // earlier entry's number.
        if (FindOrCreateAtom(name, static_cast<std::uint32_t>(std::strlen(name)), true) != i + 1)
            AtomSetupFailed();
    }
    if (lastAtom != PredefinedAtomCount)
        AtomSetupFailed();
}

bool IsValidAtom(std::uint32_t atom)
{
    return atom >= 1 && atom <= lastAtom;
}

// The pointer belongs to the table and is good until FreeAtomTable runs. When the answer is null,
// `length` is left untouched.
const char* AtomString(std::uint32_t atom, std::uint32_t* length)
{
    if (!IsValidAtom(atom) || atomArray == nullptr || atomArray[atom] == nullptr)
        return nullptr;
    if (length != nullptr)
        *length = atomArray[atom]->length;
    return atomArray[atom]->name;
}
