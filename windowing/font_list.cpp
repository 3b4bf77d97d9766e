// Listing fonts across the font path. Both listings survive suspensions: the search, the
// saved search of an alias being resolved and the alias budget live in the listing's state.

#include "windowing/font_list.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "server/client.h"
#include "server/dispatch.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "server/os/wait.h"
#include "server/protocol/errors.h"
#include "server/protocol/requests.h"
#include "server/protocol/wire.h"
#include "server/reply.h"
#include "windowing/font_path.h"
#include "windowing/fontlib/fontlib.h"

namespace {

// Walks a held copy of the font path for a client, asking the type functions of its elements for
// matches, and answers with one list of names or with a reply per font and a closing reply.
// ListFonts and StartListFontsWithInfo build a heap state and run their step at once; when an
// element answers Suspended the client sleeps, and the same step is run again with that state. An
// alias makes the step put its search aside in `saved`, look for the target as a nested search,
// then resume the outer one. At its end a step drains searches still open before freeing the
// state; for a client that has gone it calls ForgetClient instead.
constexpr int AliasBudget = 20;

// One walk over the snapshot. `started` and `elementState` belong to the element at `current` and
// must be cleared whenever that index moves on. `pattern` is not owned here: it points at the
// listing's patternCopy or at an alias target.
struct FontSearch {
    const char* pattern;
    int length;
    int current;  // element index
    // In a names listing this is the total the name list may reach; in an information listing it
    // counts down the replies still allowed.
    int maximum;
    bool started;
    void* elementState;
};

// Owns `elements`, `names`, `savedName` and `patternCopy`, which FinishListFonts releases.
// `saved`, `savedName` and `savedNameLength` mean something only while `haveSaved` is set.
struct ListFontsState {
    ClientRecord* client;
    FontPathElement** elements;
    int count;
    FontNameList* names;
    FontSearch current;
    FontSearch saved;
    bool haveSaved;
    bool slept;
    char* savedName;
    int savedNameLength;
    int aliasBudget;
    char* patternCopy;
};

// Owns `elements`, `reply`, `patternCopy` and `chainName`. Unlike in ListFontsState, `savedName`
// is borrowed from the element that answered with the alias, so FinishListInfo does not free it.
struct ListInfoState {
    ClientRecord* client;
    FontPathElement** elements;
    int count;
    std::uint8_t* reply;
    int replySize;
    FontSearch current;
    FontSearch saved;
    int savedRemaining;
    bool haveSaved;
    bool slept;
    const char* savedName;
    int aliasBudget;
    char* patternCopy;
    char* chainName;  // the target of an alias met while resolving one, followed as an open follows it
};

// A copy of the font path with each element held; false (nothing held) when it cannot be made,
// also for an empty path.
bool SnapshotFontPath(FontPathElement*** elements, int* count)
{
    *elements = nullptr;
    *count = 0;
    if (FontPathCount <= 0)
        return false;
    auto** copy =
        static_cast<FontPathElement**>(xalloc(static_cast<std::int64_t>(sizeof(FontPathElement*)) * FontPathCount));
    if (copy == nullptr)
        return false;
    // The hold on each element keeps it usable if the global path is changed while the client
    // sleeps, and the indexes kept in FontSearch stay valid because they refer to this copy.
    for (int i = 0; i < FontPathCount; ++i) {
        copy[i] = FontPathList[i];
        HoldFontPathElement(copy[i]);
    }
    *elements = copy;
    *count = FontPathCount;
    return true;
}

void DropSnapshot(FontPathElement** elements, int count)
{
    for (int i = 0; i < count; ++i)
        DropFontPathElement(elements[i]);
    xfree(elements);
}

char* CopyPattern(const char* pattern, int length)
{
    // Null stands for an empty pattern as well as for a failed allocation, so the caller has to
    // look at the length to tell them apart. The copy has no terminator and must travel with its
    // length.
    if (length <= 0)
        return nullptr;
    auto* copy = static_cast<char*>(xalloc(length));
    if (copy != nullptr)
        std::memcpy(copy, pattern, static_cast<std::size_t>(length));
    return copy;
}

// A listing's state with its copy of the pattern and its snapshot of the path; null (nothing
// held) when either cannot be made.
template <typename State>
State* NewListing(ClientRecord* client, const char* pattern, int length, int maximum)
{
    // Zeroed memory is relied on: haveSaved and slept start false and the owned pointers start
    // null, so the finish functions can run on a state that is only partly filled in.
    auto* state = static_cast<State*>(xallocZeroed(sizeof(State)));
    if (state == nullptr)
        return nullptr;
    state->patternCopy = CopyPattern(pattern, length);
    // The pattern is tested first, so a failed copy returns before any element is held, and a
    // failed snapshot holds nothing itself. Only the two allocations need undoing here.
    if ((length > 0 && state->patternCopy == nullptr) || !SnapshotFontPath(&state->elements, &state->count)) {
        xfree(state->patternCopy);
        xfree(state);
        return nullptr;
    }
    state->client = client;
    state->current = {state->patternCopy, length, 0, maximum, false, nullptr};
    return state;
}

const FontPathTypeFunctions& TypeOf(const FontPathElement* element)
{
    return FontPathTypeTable[element->type];
}

// Puts the client to sleep on `step` once; false when it cannot sleep (then it never wakes).
bool SleepOn(ClientRecord* client, bool* slept, bool (*step)(ClientRecord*, void*), void* state)
{
    // A listing may be suspended many times, but the client is put to sleep only on the first;
    // later suspensions find the flag set and just return to wait. The flag also tells the finish
    // functions to wake the client.
    if (*slept)
        return true;
    if (!PutClientToSleep(client, step, state))
        return false;
    *slept = true;
    return true;
}

void ForgetCurrent(ClientRecord* client, FontPathElement** elements, int count, int current)
{
    // The index can equal the count once a search has passed the last element, so it is checked
    // before the element is looked up.
    if (current >= 0 && current < count && TypeOf(elements[current]).ForgetClient)
        TypeOf(elements[current]).ForgetClient(client, elements[current]);
}

// A hash of a name's bytes, eight at a time: listings hash every name they send.
std::uint64_t HashName(const char* name, int length)
{
    // The length is mixed into the seed because the last word is padded with zeros: without it, a
    // name and the same name with a trailing zero byte could hash alike.
    std::uint64_t hash = 0x9E3779B97F4A7C15u * (static_cast<std::uint64_t>(length) + 1);
    int at = 0;
    for (; at + 8 <= length; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, name + at, sizeof word);
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDu;
        // Multiplication carries only towards the higher bits, so the upper half is folded back
        // down; the table slot is taken from the low bits.
        hash ^= hash >> 32;
    }
    std::uint64_t word = 0;
    // Copies the 0 to 7 bytes left over. A name of 20 bytes takes two rounds of the loop and
    // leaves 4 here; one of 16 leaves none, and the word stays zero.
    std::memcpy(&word, name + at, static_cast<std::size_t>(length - at));
    hash = (hash ^ word) * 0xC4CEB9FE1A85EC53u;
    return hash ^ (hash >> 29);
}

void SendNames(ClientRecord* client, FontNameList* names)
{
    // Room for at least one index is requested, so an empty list does not ask for zero bytes and
    // is answered with an empty reply.
    int* kept =
        static_cast<int*>(xalloc(static_cast<std::int64_t>(sizeof(int)) * (names->count > 0 ? names->count : 1)));
    const int keptCount = kept != nullptr ? KeptFontNames(names, kept) : -1;
    if (keptCount < 0) {
        xfree(kept);
        SendProtocolError(client, ListFontsOpcode, 0, 0, BadAlloc);
        return;
    }
    // Each name is sent as a length byte followed by its characters, without a terminator. The
    // names "fixed" and "9x15" take 1 + 5 + 1 + 4 = 11 bytes.
    std::int64_t bytes = 0;
    for (int i = 0; i < keptCount; ++i)
        bytes += 1 + names->lengths[kept[i]];
    auto* data = bytes > 0 ? static_cast<std::uint8_t*>(xalloc(bytes)) : nullptr;
    if (bytes > 0 && data == nullptr) {
        xfree(kept);
        SendProtocolError(client, ListFontsOpcode, 0, 0, BadAlloc);
        return;
    }
    std::uint8_t* out = data;
    for (int i = 0; i < keptCount; ++i) {
        // KeptFontNames lets through only lengths from 0 to 255, which is what makes the cast to
        // one byte exact.
        const int length = names->lengths[kept[i]];
        *out++ = static_cast<std::uint8_t>(length);
        std::memcpy(out, names->names[kept[i]], static_cast<std::size_t>(length));
        out += length;
    }
    std::uint8_t header[ReplySize] = {};
    // The reply length is counted in four-byte units, rounded up: 11 bytes of names give (11 + 3)
    // / 4 = 3.
    PutReplyHeader(header, client, static_cast<std::uint32_t>((bytes + 3) / 4));
    PutCard16(header, 8, static_cast<std::uint16_t>(keptCount));
    WriteReplyToClient(client, ListFontsOpcode, sizeof header, header);
    WriteBytesToClient(client, static_cast<std::int32_t>(bytes), data);
    xfree(data);
    xfree(kept);
}

void FinishListFonts(ClientRecord* client, ListFontsState* state)
{
    // Only a client that was put to sleep is woken; a listing that completed in its first step
    // never slept. The state is freed here, so a step must not touch it afterwards.
    if (state->slept)
        WakeSleepingClient(client);
    DropSnapshot(state->elements, state->count);
    xfree(state->savedName);
    FontLibFreeNameList(state->names);
    xfree(state->patternCopy);
    xfree(state);
}

// The end of an element's names: the next element, and the end of an alias's resolution once
// it found its name or searched every element of the alias's type.
void EndOfElement(ListFontsState* c)
{
    // The element's state is forgotten, not freed: an element that answers BadFontName has already
    // released it.
    c->current.started = false;
    c->current.elementState = nullptr;
    ++c->current.current;
    if (!c->haveSaved)
        return;
    // While an alias is resolved, elements of other types are skipped, so the target is looked for
    // only among elements of the type that gave the alias.
    const int type = c->elements[c->saved.current]->type;
    while (c->current.current < c->count && c->elements[c->current.current]->type != type)
        ++c->current.current;
    // The nested search's maximum is one more than the names held when it began, so equality means
    // that the target was found. The restored search is still started and carries on after its
    // alias.
    if (c->names->count == c->current.maximum || c->current.current >= c->count) {
        c->current = c->saved;
        c->haveSaved = false;
    }
}

}  // namespace

int AppendFontName(FontNameList* list, const char* name, int length)
{
    return FontLibAppendName(list, name, length);
}

// Writes the indexes of the distinct names to `kept`, in list order, and returns how many there
// are, or -1 when the table cannot be allocated. `kept` must have room for list->count entries.
int KeptFontNames(const FontNameList* list, int* kept)
{
    // Open addressing over a table at least twice the names, filled from the last name back,
    // so that the last copy of each name is the one kept. Each slot keeps half of its name's
    // hash, so that a probe reads another name only when it is very likely the same.
    struct Slot {
        std::int32_t index;
        std::uint32_t tag;
    };
    // The size stays a power of two so that a mask can replace a division, and at least half the
    // slots stay empty, so every probe ends. Nine names need 18 slots and get 32.
    std::int64_t size = 16;
    while (size < 2 * static_cast<std::int64_t>(list->count))
        size *= 2;
    auto* table = static_cast<Slot*>(xalloc(static_cast<std::int64_t>(sizeof(Slot)) * size));
    if (table == nullptr)
        return -1;
    // A negative index marks an empty slot; the probe loop stops on it, so the table must be
    // filled with it first.
    for (std::int64_t i = 0; i < size; ++i)
        table[i].index = -1;
    const std::uint64_t mask = static_cast<std::uint64_t>(size - 1);
    int keptCount = 0;
    for (int i = list->count - 1; i >= 0; --i) {
        const int length = list->lengths[i];
        // A length that does not fit the reply's single length byte drops the name from the
        // result.
        if (length < 0 || length > 255)
            continue;
        const char* name = list->names[i];
        const std::uint64_t hash = HashName(name, length);
        // The tag takes the upper half of the hash while the slot comes from the low bits, so
        // names that collide on a slot usually still differ in their tags.
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        std::uint64_t slot = hash & mask;
        bool seen = false;
        for (; table[slot].index >= 0; slot = (slot + 1) & mask) {
            const int other = table[slot].index;
            // A matching tag is only a hint; equal length and equal bytes decide, so two different
            // names with the same hash are both kept.
            if (table[slot].tag == tag && list->lengths[other] == length &&
                std::memcmp(list->names[other], name, static_cast<std::size_t>(length)) == 0) {
                seen = true;
                break;
            }
        }
        if (seen)
            continue;
        table[slot] = Slot{i, tag};
        kept[keptCount++] = i;
    }
    xfree(table);
    // The backward pass leaves the indexes descending, and this turns them round. For the names a,
    // b, a it collects 2 and 1, skips 0, and returns 1, 2, so the reply reads b, a.
    for (int i = 0, k = keptCount - 1; i < k; ++i, --k) {
        const int swap = kept[i];
        kept[i] = kept[k];
        kept[k] = swap;
    }
    return keptCount;
}

int ListFonts(ClientRecord* client, const char* pattern, int length, int maximum)
{
    TraceLogF(TraceFonts, "ListFonts: <%.*s>\n", length, pattern);
    auto* state = NewListing<ListFontsState>(client, pattern, length, maximum);
    if (state == nullptr)
        return BadAlloc;
    // The size asked for is capped at 100, however large a maximum the client sends.
    state->names = FontLibMakeNameList(static_cast<unsigned>(maximum < 100 ? maximum : 100));
    if (state->names == nullptr) {
        FinishListFonts(client, state);
        return BadAlloc;
    }
    // The step may have freed the state by the time it returns, so nothing here reads it again.
    // Failures inside the step are sent to the client by the step itself, which is why Success is
    // returned regardless.
    ListFontsStep(client, state);
    return Success;
}

// Runs from the start or resumes after a sleep; all progress is read from the closure. Each turn
// of the loop asks the current element for one answer, and BadFontName is the sign to move to the
// next element.
bool ListFontsStep(ClientRecord* client, void* closure)
{
    auto* c = static_cast<ListFontsState*>(closure);
    if (client->gone) {
        ForgetCurrent(client, c->elements, c->count, c->current.current);
        FinishListFonts(client, c);
        return true;
    }
    int status = Successful;
    // An empty pattern matches nothing: the loop is skipped and an empty list is sent.
    if (c->current.length > 0) {
        while (c->current.current < c->count) {
            FontPathElement* element = c->elements[c->current.current];
            const FontPathTypeFunctions& type = TypeOf(element);
            // The room left for the search in hand. During an alias's resolution it is 1 until the
            // target is found.
            const int room = c->current.maximum - c->names->count;
            status = Successful;
            if (type.StartNameList == nullptr) {
                // A type without StartNameList adds its names straight to the list in one call.
                // Any answer other than Suspended then counts as the end of the element, so an
                // error from it does not stop the listing.
                status = type.ListNames != nullptr
                             ? type.ListNames(client, element, c->current.pattern, c->current.length, room, c->names)
                             : BadFontName;
                if (status == Suspended) {
                    if (SleepOn(client, &c->slept, ListFontsStep, c))
                        return true;
                    status = AllocError;
                    break;
                }
                status = BadFontName;
            } else {
                // After a suspension in StartNameList the flag is still false, so the woken step
                // makes the same call again; after one in NextNameOrAlias it is true and the start
                // is skipped.
                if (!c->current.started) {
                    status = type.StartNameList(client, element, c->current.pattern, c->current.length, room,
                                                &c->current.elementState);
                    if (status == Suspended) {
                        if (SleepOn(client, &c->slept, ListFontsStep, c))
                            return true;
                        status = AllocError;
                        break;
                    }
                    if (status == Successful)
                        c->current.started = true;
                    else if (status != BadFontName)
                        break;  // asking again would fail again
                }
                if (status == Successful) {
                    char* name = nullptr;
                    int nameLength = 0;
                    char* resolved = nullptr;
                    int resolvedLength = 0;
                    status = type.NextNameOrAlias(client, element, &name, &nameLength, &resolved, &resolvedLength,
                                                  c->current.elementState);
                    if (status == Suspended) {
                        if (SleepOn(client, &c->slept, ListFontsStep, c))
                            return true;
                        status = AllocError;
                        break;
                    }
                    if (status == Successful) {
                        // The client is given the alias it matched, not the name of the font the
                        // alias leads to.
                        if (c->haveSaved)
                            status = AppendFontName(c->names, c->savedName, c->savedNameLength);
                        else
                            status = AppendFontName(c->names, name, nameLength);
                        if (status != Successful)
                            break;
                    } else if (status == FontNameAlias && c->haveSaved) {
                        // An alias met while resolving one: the element finishes with it.
                        status = type.NextNameOrAlias(client, element, &name, &nameLength, &resolved, &resolvedLength,
                                                      c->current.elementState);
                        // The budget starts at 20 and is lowered before the test, so the twentieth
                        // alias met during one resolution ends the element. It is not refilled
                        // when the resolution moves to another element.
                        if (status == BadFontName || --c->aliasBudget <= 0)
                            status = BadFontName;  // exhausted: its state is gone
                        else
                            status = FontNameAlias;
                    } else if (status == FontNameAlias) {
                        // The outer search is kept with its element state and is not advanced
                        // during the resolution.
                        c->saved = c->current;
                        c->haveSaved = true;
                        c->savedName = static_cast<char*>(xalloc(nameLength + 1));
                        if (c->savedName == nullptr) {
                            status = AllocError;
                            // Undoes the switch, so that the draining below finds the open search
                            // in `current`.
                            c->current = c->saved;
                            c->haveSaved = false;
                            break;
                        }
                        std::memcpy(c->savedName, name, static_cast<std::size_t>(nameLength));
                        c->savedName[nameLength] = '\0';
                        c->savedNameLength = nameLength;
                        c->aliasBudget = AliasBudget;
                        // Starts at -1 because the BadFontName set next sends this through
                        // EndOfElement, which steps to 0 and then to the first element of the
                        // alias's type. With 7 names held the maximum is 8, so one match completes
                        // the resolution.
                        c->current = {resolved, resolvedLength, -1, c->names->count + 1, false, nullptr};
                        status = BadFontName;
                    }
                }
            }
            if (status == BadFontName) {
                // Remembered beforehand because EndOfElement may clear haveSaved. The alias's name
                // is freed only when the resolution has ended, as it is still needed while further
                // elements are searched.
                const bool resolving = c->haveSaved;
                EndOfElement(c);
                if (resolving && !c->haveSaved) {
                    xfree(c->savedName);
                    c->savedName = nullptr;
                }
                // Running out of names is no failure; left in place, the status would turn the
                // whole listing into an error reply.
                status = Successful;
                if (c->names->count == c->current.maximum)
                    break;
            }
        }
    }
    // A listing that ends before its element ran out (the maximum reached, a restored search)
    // lets it run out, so that the element frees its state.
    for (FontSearch* search : {&c->current, &c->saved}) {
        // Without haveSaved, `saved` can be a stale copy of a search already restored to
        // `current`, and draining it would use the same element state twice.
        if (search == &c->saved && !c->haveSaved)
            continue;
        if (search->started && search->elementState != nullptr && search->current >= 0 && search->current < c->count) {
            FontPathElement* element = c->elements[search->current];
            const FontPathTypeFunctions& type = TypeOf(element);
            // The answers are thrown away. Suspended stops the loop too, since the listing is
            // finishing and will not wait again.
            for (int answer = Successful; answer != BadFontName && answer != Suspended && type.NextNameOrAlias;) {
                char* name = nullptr;
                char* resolved = nullptr;
                int length = 0;
                int resolvedLength = 0;
                answer = type.NextNameOrAlias(client, element, &name, &length, &resolved, &resolvedLength,
                                              search->elementState);
            }
            search->started = false;
            search->elementState = nullptr;
        }
    }
    // The client gets either an error or the names, never both; names gathered before a failure
    // are discarded.
    if (status != Successful) {
        SendProtocolError(client, ListFontsOpcode, 0, 0, FontStatusToXError(status));
    } else {
        SendNames(client, c->names);
    }
    FinishListFonts(client, c);
    return true;
}

namespace {

void FinishListInfo(ClientRecord* client, ListInfoState* state)
{
    if (state->slept)
        WakeSleepingClient(client);
    DropSnapshot(state->elements, state->count);
    xfree(state->reply);
    xfree(state->patternCopy);
    xfree(state->chainName);
    xfree(state);
}

// A reply of zeros after the header, so its name length is 0, which is how the X protocol marks
// the end of this series of replies.
void SendFinalInfoReply(ClientRecord* client)
{
    std::uint8_t reply[FontReplyFixedSize] = {};
    PutReplyHeader(reply, client, (FontReplyFixedSize - ReplySize) / 4);
    WriteReplyToClient(client, ListFontsWithInfoOpcode, sizeof reply, reply);
}

// Fills 12 bytes. Signed metrics are stored as their 16-bit patterns, so negative bearings survive
// the cast.
void PutBounds(std::uint8_t* at, const CharMetrics& bounds)
{
    PutCard16(at, 0, static_cast<std::uint16_t>(bounds.leftSideBearing));
    PutCard16(at, 2, static_cast<std::uint16_t>(bounds.rightSideBearing));
    PutCard16(at, 4, static_cast<std::uint16_t>(bounds.characterWidth));
    PutCard16(at, 6, static_cast<std::uint16_t>(bounds.ascent));
    PutCard16(at, 8, static_cast<std::uint16_t>(bounds.descent));
    PutCard16(at, 10, bounds.attributes);
}

// One reply of a font: false when its buffer could not grow.
bool SendInfoReply(ClientRecord* client, ListInfoState* c, const char* name, int nameLength,
                   const FontInfoRecord& info, int remaining)
{
    const int properties = info.propertyCount > 0 ? info.propertyCount : 0;
    const std::int64_t size = FontReplyFixedSize + 8 * static_cast<std::int64_t>(properties);
    if (size > 0x7FFFFFFF || nameLength < 0 || nameLength > 255)
        return false;
    // The buffer is shared by all replies of the listing and only grows. If growing fails, the old
    // block is still in the state and FinishListInfo frees it.
    if (c->replySize < size) {
        auto* grown = static_cast<std::uint8_t*>(xreallocate(c->reply, size));
        if (grown == nullptr)
            return false;
        c->reply = grown;
        c->replySize = static_cast<int>(size);
    }
    std::uint8_t* reply = c->reply;
    // The buffer may hold the previous font's reply, and the gaps between the fields written below
    // must go out as zeros.
    std::memset(reply, 0, static_cast<std::size_t>(size));
    // Beyond the first 32 bytes come 28 fixed ones, 8 per property and the name; 31 is those 28
    // plus 3 for rounding up. Two properties and a 5-letter name give (16 + 5 + 31) / 4 = 13
    // units.
    PutReplyHeader(reply, client,
                   static_cast<std::uint32_t>((8 * static_cast<std::int64_t>(properties) + nameLength + 31) / 4));
    reply[1] = static_cast<std::uint8_t>(nameLength);
    CharMetrics minimum{};
    CharMetrics maximum{};
    FontReplyBounds(info, &minimum, &maximum);
    PutBounds(reply + 8, minimum);
    PutBounds(reply + 24, maximum);
    PutCard16(reply, 40, info.firstCol);
    PutCard16(reply, 42, info.lastCol);
    PutCard16(reply, 44, info.defaultCh);
    PutCard16(reply, 46, static_cast<std::uint16_t>(properties));
    reply[48] = static_cast<std::uint8_t>(info.drawDirection);
    reply[49] = static_cast<std::uint8_t>(info.firstRow);
    reply[50] = static_cast<std::uint8_t>(info.lastRow);
    reply[51] = info.allExist ? 1 : 0;
    PutCard16(reply, 52, static_cast<std::uint16_t>(info.fontAscent));
    PutCard16(reply, 54, static_cast<std::uint16_t>(info.fontDescent));
    PutCard32(reply, 56, static_cast<std::uint32_t>(remaining));
    for (int i = 0; i < properties; ++i) {
        PutCard32(reply, FontReplyFixedSize + 8 * i, static_cast<std::uint32_t>(info.properties[i].name));
        PutCard32(reply, FontReplyFixedSize + 8 * i + 4, static_cast<std::uint32_t>(info.properties[i].value));
    }
    WriteReplyToClient(client, ListFontsWithInfoOpcode, static_cast<std::int32_t>(size), reply);
    WriteBytesToClient(client, nameLength, name);
    return true;
}

// Moves to the next element and, while an alias is resolved, returns to the outer search once the
// target was sent or the path is used up.
void EndOfInfoElement(ListInfoState* c)
{
    c->current.started = false;
    c->current.elementState = nullptr;
    ++c->current.current;
    if (c->haveSaved && (c->current.maximum == 0 || c->current.current >= c->count)) {
        c->haveSaved = false;
        // The nested search starts with a maximum of 1. If its font was sent that is now 0 and the
        // outer maximum drops by 1 - 0 = 1; if nothing was found it drops by 1 - 1 = 0.
        c->saved.maximum -= 1 - c->current.maximum;
        c->current = c->saved;
        xfree(c->chainName);
        c->chainName = nullptr;
    }
}

// NextInfo either fills the caller's scratch record or points `info` at another one. Only the
// scratch record's arrays are freed here, with std::free; another record is left alone.
void FreeInfoScratch(FontInfoRecord* info, FontInfoRecord* scratch)
{
    if (info == scratch) {
        std::free(scratch->properties);
        std::free(scratch->isStringProperty);
    }
}

// Lets an element's information listing run out, which frees its state.
void DrainInfoListing(ClientRecord* client, FontPathElement* element, const FontPathTypeFunctions& type, void* state)
{
    for (int status = Successful; status != BadFontName && status != Suspended;) {
        char* name = nullptr;
        int length = 0;
        int remaining = 0;
        FontInfoRecord scratch{};
        FontInfoRecord* info = &scratch;
        status = type.NextInfo(client, element, &name, &length, &info, &remaining, state);
        FreeInfoScratch(info, &scratch);
    }
}

// An alias answered while an alias is being resolved: its target is searched for instead, on
// the whole path, so that the information of a chain of aliases is found as its open finds the
// font. False when the chain is too long (or its target cannot be kept): the element ends.
bool FollowAliasChain(ClientRecord* client, ListInfoState* c, FontPathElement* element,
                      const FontPathTypeFunctions& type, const char* target, int targetLength)
{
    // The budget of 20 is lowered before the test, so 19 further aliases can be followed and the
    // next one is refused. Nothing has been drained on a refusal, and the caller does that.
    if (--c->aliasBudget <= 0 || targetLength <= 0)
        return false;
    // The target comes from the listing about to be drained, so it is copied before the drain.
    auto* copy = static_cast<char*>(xalloc(targetLength + 1));
    if (copy == nullptr)
        return false;
    std::memcpy(copy, target, static_cast<std::size_t>(targetLength));
    copy[targetLength] = '\0';
    DrainInfoListing(client, element, type, c->current.elementState);
    // Freed only after the drain, because the previous copy can be the pattern of the listing that
    // was just run out.
    xfree(c->chainName);
    c->chainName = copy;
    c->current = {copy, targetLength, 0, 1, false, nullptr};
    return true;
}

}  // namespace

int StartListFontsWithInfo(ClientRecord* client, int length, const char* pattern, int maximum)
{
    TraceLogF(TraceFonts, "StartListFontsWithInfo: <%.*s>\n", length, pattern);
    auto* state = NewListing<ListInfoState>(client, pattern, length, maximum);
    if (state == nullptr)
        return BadAlloc;
    ListFontsWithInfoStep(client, state);
    return Success;
}

// Sends each font's reply as soon as its information arrives. Failures here produce no protocol
// error: the loop stops and the closing reply is still sent, so the client always sees the series
// end.
bool ListFontsWithInfoStep(ClientRecord* client, void* closure)
{
    auto* c = static_cast<ListInfoState*>(closure);
    if (client->gone) {
        ForgetCurrent(client, c->elements, c->count, c->current.current);
        FinishListInfo(client, c);
        return true;
    }
    // The maximum is not tested here: when it reaches 0 the element is still asked until it
    // answers BadFontName, and the loop ends there.
    while (c->current.length > 0 && c->current.current < c->count) {
        FontPathElement* element = c->elements[c->current.current];
        const FontPathTypeFunctions& type = TypeOf(element);
        int status = Successful;
        if (type.StartInfoList == nullptr || type.NextInfo == nullptr) {
            status = BadFontName;
        } else if (!c->current.started) {
            status = type.StartInfoList(client, element, c->current.pattern, c->current.length, c->current.maximum,
                                        &c->current.elementState);
            if (status == Suspended) {
                if (SleepOn(client, &c->slept, ListFontsWithInfoStep, c))
                    return true;
                break;
            }
            if (status == Successful)
                c->current.started = true;
            else
                status = BadFontName;  // asking again would fail again: the next element
        }
        char* name = nullptr;
        int nameLength = 0;
        FontInfoRecord scratch{};
        FontInfoRecord* info = &scratch;
        int remaining = 0;
        if (status == Successful) {
            status = type.NextInfo(client, element, &name, &nameLength, &info, &remaining, c->current.elementState);
            if (status == Suspended) {
                if (SleepOn(client, &c->slept, ListFontsWithInfoStep, c))
                    return true;
                break;
            }
        }
        if (status == FontNameAlias && c->haveSaved) {
            if (FollowAliasChain(client, c, element, type, name, nameLength))
                continue;
            DrainInfoListing(client, element, type, c->current.elementState);
            status = BadFontName;
        } else if (status == FontNameAlias) {
            // For an alias, `name` carries the target and `info` points at the alias's own name,
            // not at a record; hence the cast, and the strlen when the reply is sent.
            c->saved = c->current;
            c->savedRemaining = remaining;
            c->savedName = reinterpret_cast<const char*>(info);
            c->haveSaved = true;
            c->aliasBudget = AliasBudget;
            // This search starts at element 0 and `continue` skips EndOfInfoElement, so the target
            // is looked for on the whole path, whatever the element's type.
            c->current = {name, nameLength, 0, 1, false, nullptr};
            continue;
        }
        if (status == BadFontName) {
            EndOfInfoElement(c);
            if (c->current.maximum == 0)
                break;
            continue;
        }
        if (status == Successful) {
            const char* sentName = c->haveSaved ? c->savedName : name;
            const int sentLength = c->haveSaved ? static_cast<int>(std::strlen(c->savedName)) : nameLength;
            // For an alias the reply joins the alias's name and remaining count to the metrics of
            // the font its target led to.
            const bool sent =
                SendInfoReply(client, c, sentName, sentLength, *info, c->haveSaved ? c->savedRemaining : remaining);
            FreeInfoScratch(info, &scratch);
            if (!sent)
                break;
            // During a resolution this lowers the nested maximum from 1 to 0; EndOfInfoElement
            // later charges the outer search.
            --c->current.maximum;
        }
        // Any other answer: the element moves on to its next name.
    }
    // A listing that ends before its element ran out (the maximum reached, a restored search)
    // lets it run out, so that the element frees its state.
    for (FontSearch* search : {&c->current, &c->saved}) {
        if (search == &c->saved && !c->haveSaved)
            continue;
        if (search->started && search->elementState != nullptr && search->current >= 0 && search->current < c->count) {
            FontPathElement* element = c->elements[search->current];
            DrainInfoListing(client, element, TypeOf(element), search->elementState);
            search->started = false;
            search->elementState = nullptr;
        }
    }
    SendFinalInfoReply(client);
    FinishListInfo(client, c);
    return true;
}
