/*
 * Encodes XIE requests and photoflo elements from tables of named fields, and decodes replies,
 * errors and events into plain structs. Request and Element look up a layout by name, let Build
 * fill a zeroed fixed part and append the padded tail, and write the header last, when the final
 * size is known. A photoflo request is made by joining encoded elements and passing them as its
 * tail. The byte order of multi-byte values comes from the RawClient passed in. The tables are
 * built once, on first use, and stay unchanged afterwards.
 */
#include "tests/support/xie_wire.h"

#include <cstring>

namespace ovx::test::xie {
namespace {

// Fields shared by many elements.
std::vector<Field> With(std::vector<Field> fields, const std::vector<Field>& more)
{
    // The first list is taken by value, so extending a shared list leaves the original as it was.
    fields.insert(fields.end(), more.begin(), more.end());
    return fields;
}

// Each field is a name, a byte offset and a width. This group ends at byte 18, where the elements
// using it continue. Blend has another field at 8, so it spells out its domain fields at 12. The
// list must be defined before DyadicFields, which copies it during static initialization.
const std::vector<Field> Domain = {{"domainX", 8, 4}, {"domainY", 12, 4}, {"domainTag", 16, 2}};
// Shared by Arithmetic and Logical. constant2 ends at 28 + 4 = 32 bytes, the 8 units both declare.
const std::vector<Field> DyadicFields = With({{"src1", 4, 2}, {"src2", 6, 2}}, With(Domain, {{"operator", 18, 1},
                                                                                             {"bandMask", 19, 1},
                                                                                             {"constant0", 20, 4},
                                                                                             {"constant1", 24, 4},
                                                                                             {"constant2", 28, 4}}));
// Bytes 6 and 7 belong to no field and stay zero.
const std::vector<Field> RgbConversion = {{"src", 4, 2}, {"technique", 8, 2}, {"lengthParams", 10, 2}};
// dstY ends at 10 and drawable starts at 12, so the 4-byte fields stay aligned; bytes 10 and 11
// stay zero.
const std::vector<Field> DrawableExport = {{"src", 4, 2},
                                           {"dstX", 6, 2},
                                           {"dstY", 8, 2},
                                           {"drawable", 12, 4},
                                           {"gc", 16, 4}};
// Three 4-byte fields in a row: at = 8 puts them at 8, 12 and 16, and the next free byte is 20.
// The casts are needed because braces reject narrowing from int.
const std::vector<Field> Three(const char* a, const char* b, const char* c, std::uint8_t at)
{
    return {{a, at, 4}, {b, static_cast<std::uint8_t>(at + 4), 4}, {c, static_cast<std::uint8_t>(at + 8), 4}};
}

// Ends at byte 12, where the requests that extend it add their own fields.
const std::vector<Field> NameSpaceAndFlo = {{"nameSpace", 4, 4}, {"floId", 8, 4}};

// Builds the request table in order of minor opcode, so that the entry at index i has code i + 1.
// A layout gives the name, the code, the fixed size in 4-byte units including the header, a flag
// and the fields. Build appends whatever tail it is given without looking at the flag.
std::vector<Layout> MakeRequests()
{
    std::vector<Layout> requests = {
        {"QueryImageExtension", 1, 2, false, {{"majorVersion", 4, 2}, {"minorVersion", 6, 2}}},
        {"QueryTechniques", 2, 2, false, {{"techniqueGroup", 4, 1}}},
    };
    // These requests share one shape, a single 4-byte id in 2 units. Their order here sets their
    // opcodes, so inserting or moving a name renumbers the ones after it.
    const char* resources[] = {"CreateColorList",  "DestroyColorList", "PurgeColorList", "QueryColorList",
                               "CreateLUT",        "DestroyLUT",       "CreatePhotomap", "DestroyPhotomap",
                               "QueryPhotomap",    "CreateROI",        "DestroyROI",     "CreatePhotospace",
                               "DestroyPhotospace"};
    // Counts from 3 for CreateColorList to 15 for DestroyPhotospace, just below the 16 that opens
    // the next group.
    std::uint16_t minor = 3;
    for (const char* name : resources)
        requests.push_back({name, minor++, 2, false, {{"id", 4, 4}}});
    const std::vector<Layout> photoflo = {
        {"ExecuteImmediate",
         16,
         4,
         true,
         {{"photospace", 4, 4}, {"floId", 8, 4}, {"numElements", 12, 2}, {"notify", 14, 1}}},
        {"CreatePhotoflo", 17, 3, true, {{"floId", 4, 4}, {"numElements", 8, 2}}},
        {"DestroyPhotoflo", 18, 2, false, {{"floId", 4, 4}}},
        {"ExecutePhotoflo", 19, 3, false, {{"floId", 4, 4}, {"notify", 8, 1}}},
        {"ModifyPhotoflo", 20, 3, true, {{"floId", 4, 4}, {"start", 8, 2}, {"numElements", 10, 2}}},
        {"RedefinePhotoflo", 21, 3, true, {{"floId", 4, 4}, {"numElements", 8, 2}}},
        {"PutClientData", 22, 5, true,
         With(NameSpaceAndFlo, {{"element", 12, 2}, {"final", 14, 1}, {"bandNumber", 15, 1}, {"byteCount", 16, 4}})},
        {"GetClientData", 23, 5, false,
         With(NameSpaceAndFlo,
              {{"maxBytes", 12, 4}, {"element", 16, 2}, {"terminate", 18, 1}, {"bandNumber", 19, 1}})},
        {"QueryPhotoflo", 24, 3, false, NameSpaceAndFlo},
        {"Await", 25, 3, false, NameSpaceAndFlo},
        {"Abort", 26, 3, false, NameSpaceAndFlo},
    };
    // Appended last to keep the code order: 2 + 13 + 11 entries make 26.
    requests.insert(requests.end(), photoflo.begin(), photoflo.end());
    return requests;
}

// Builds the element table in order of type code. Offsets count from the start of the element,
// whose first 4 bytes are the type and the length, so the fields start at 4.
std::vector<Layout> MakeElements()
{
    // For elements with a 6-unit fixed part, where this pair fills the last 4 of 24 bytes.
    // Elements with the pair elsewhere write out their own offsets.
    const std::vector<Field> technique20 = {{"technique", 20, 2}, {"lengthParams", 22, 2}};
    // When a layout changes, its units must still cover its last field. In ImportClientPhoto the
    // widths start at 8, the heights at 20, the levels at 32 and the technique pair at 44, which
    // ends at 48 bytes or 12 units.
    return {
        {"ImportClientLUT", 1, 8, false,
         With({{"class", 4, 1}, {"bandOrder", 5, 1}},
              With(Three("length0", "length1", "length2", 8), Three("levels0", "levels1", "levels2", 20)))},
        {"ImportClientPhoto", 2, 12, true,
         With(With({{"notify", 4, 1}, {"class", 5, 1}}, Three("width0", "width1", "width2", 8)),
              With(With(Three("height0", "height1", "height2", 20), Three("levels0", "levels1", "levels2", 32)),
                   {{"technique", 44, 2}, {"lengthParams", 46, 2}}))},
        {"ImportClientROI", 3, 2, false, {{"rectangles", 4, 4}}},
        {"ImportDrawable",
         4,
         6,
         false,
         {{"drawable", 4, 4},
          {"srcX", 8, 2},
          {"srcY", 10, 2},
          {"width", 12, 2},
          {"height", 14, 2},
          {"fill", 16, 4},
          {"notify", 20, 1}}},
        {"ImportDrawablePlane",
         5,
         7,
         false,
         {{"drawable", 4, 4},
          {"srcX", 8, 2},
          {"srcY", 10, 2},
          {"width", 12, 2},
          {"height", 14, 2},
          {"fill", 16, 4},
          {"bitPlane", 20, 4},
          {"notify", 24, 1}}},
        {"ImportLUT", 6, 2, false, {{"lut", 4, 4}}},
        {"ImportPhotomap", 7, 3, false, {{"photomap", 4, 4}, {"notify", 8, 1}}},
        {"ImportROI", 8, 2, false, {{"roi", 4, 4}}},
        {"Arithmetic", 9, 8, false, DyadicFields},
        {"BandCombine", 10, 3, false, {{"src1", 4, 2}, {"src2", 6, 2}, {"src3", 8, 2}}},
        {"BandExtract", 11, 7, false,
         With({{"src", 4, 2}, {"levels", 8, 4}, {"bias", 12, 4}},
              Three("coefficient0", "coefficient1", "coefficient2", 16))},
        {"BandSelect", 12, 2, false, {{"src", 4, 2}, {"bandNumber", 6, 1}}},
        {"Blend", 13, 10, false,
         With({{"src1", 4, 2},
               {"src2", 6, 2},
               {"alpha", 8, 2},
               {"domainX", 12, 4},
               {"domainY", 16, 4},
               {"domainTag", 20, 2},
               {"bandMask", 22, 1}},
              With(Three("constant0", "constant1", "constant2", 24), {{"alphaConstant", 36, 4}}))},
        {"Compare", 14, 9, false,
         With({{"src1", 4, 2}, {"src2", 6, 2}},
              With(Domain, With({{"operator", 18, 1}, {"combine", 19, 1}},
                                With(Three("constant0", "constant1", "constant2", 20), {{"bandMask", 32, 1}}))))},
        {"Constrain", 15, 6, true,
         With(With({{"src", 4, 2}}, Three("levels0", "levels1", "levels2", 8)), technique20)},
        {"ConvertFromIndex", 16, 3, true, {{"src", 4, 2}, {"class", 6, 1}, {"precision", 7, 1}, {"colormap", 8, 4}}},
        {"ConvertFromRGB", 17, 3, true, RgbConversion},
        {"ConvertToIndex",
         18,
         5,
         true,
         {{"src", 4, 2},
          {"notify", 6, 1},
          {"colormap", 8, 4},
          {"colorList", 12, 4},
          {"technique", 16, 2},
          {"lengthParams", 18, 2}}},
        {"ConvertToRGB", 19, 3, true, RgbConversion},
        {"Convolve", 20, 6, true,
         With(With({{"src", 4, 2}}, Domain), With({{"bandMask", 18, 1}, {"kernelSize", 19, 1}}, technique20))},
        {"Dither", 21, 6, true,
         With(With({{"src", 4, 2}, {"bandMask", 6, 1}}, Three("levels0", "levels1", "levels2", 8)), technique20)},
        {"Geometry", 22, 14, true,
         With(With({{"src", 4, 2}, {"bandMask", 6, 1}, {"width", 8, 4}, {"height", 12, 4}},
                   With(Three("a", "b", "c", 16), Three("d", "tx", "ty", 28))),
              With(Three("constant0", "constant1", "constant2", 40), {{"technique", 52, 2}, {"lengthParams", 54, 2}}))},
        {"Logical", 23, 8, false, DyadicFields},
        {"MatchHistogram", 24, 6, true, With(With({{"src", 4, 2}}, Domain), technique20)},
        {"Math", 25, 5, false, With(With({{"src", 4, 2}}, Domain), {{"operator", 18, 1}, {"bandMask", 19, 1}})},
        {"PasteUp", 26, 7, true,
         With({{"numTiles", 4, 2}, {"width", 8, 4}, {"height", 12, 4}},
              Three("constant0", "constant1", "constant2", 16))},
        {"Point", 27, 5, false, With(With({{"src", 4, 2}, {"lut", 6, 2}}, Domain), {{"bandMask", 18, 1}})},
        {"Unconstrain", 28, 2, false, {{"src", 4, 2}}},
        {"ExportClientHistogram", 29, 5, false, With({{"src", 4, 2}, {"notify", 6, 1}}, Domain)},
        {"ExportClientLUT", 30, 8, false,
         With({{"src", 4, 2}, {"notify", 6, 1}, {"bandOrder", 7, 1}},
              With(Three("start0", "start1", "start2", 8), Three("length0", "length1", "length2", 20)))},
        {"ExportClientPhoto",
         31,
         3,
         true,
         {{"src", 4, 2}, {"notify", 6, 1}, {"technique", 8, 2}, {"lengthParams", 10, 2}}},
        {"ExportClientROI", 32, 2, true, {{"src", 4, 2}, {"notify", 6, 1}}},
        {"ExportDrawable", 33, 5, false, DrawableExport},
        {"ExportDrawablePlane", 34, 5, false, DrawableExport},
        {"ExportLUT", 35, 6, false,
         With({{"src", 4, 2}, {"merge", 6, 1}, {"lut", 8, 4}}, Three("start0", "start1", "start2", 12))},
        {"ExportPhotomap",
         36,
         4,
         true,
         {{"src", 4, 2}, {"photomap", 8, 4}, {"technique", 12, 2}, {"lengthParams", 14, 2}}},
        {"ExportROI", 37, 3, false, {{"src", 4, 2}, {"roi", 8, 4}}},
    };
}

// An exact, case-sensitive search. The pointer leads into the table, which is never changed or
// destroyed before the program ends, so callers may keep it and must not free it.
const Layout* Find(const std::vector<Layout>& layouts, const std::string& name)
{
    for (const Layout& layout : layouts)
        if (name == layout.name)
            return &layout;
    return nullptr;
}

// Writes one value in place. Values too wide for the field lose their high bits, so 300 in a
// one-byte field becomes 44. A width other than 1 or 2 is written as 4 bytes, and the buffer must
// already reach the end of the field.
void PutField(const RawClient& client, Bytes& bytes, const Field& field, std::uint32_t value)
{
    if (field.width == 1)
        bytes[field.offset] = static_cast<std::uint8_t>(value);
    else if (field.width == 2)
        client.Put16(bytes, field.offset, static_cast<std::uint16_t>(value));
    else
        client.Put32(bytes, field.offset, value);
}

// The fixed part with its fields, then the tail, padded to 4.
Bytes Build(const RawClient& client, const Layout& layout, const Fields& fields, const Bytes& tail)
{
    // Zero-filled, so a field the caller leaves out is sent as 0.
    Bytes bytes(std::size_t{layout.units} * 4, 0);
    // The loop runs over the layout's fields, not the caller's, so a name the layout does not have
    // is ignored without a sign.
    for (const Field& field : layout.fields) {
        const auto given = fields.find(field.name);
        if (given != fields.end())
            PutField(client, bytes, field, given->second);
    }
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    // Rounds up to whole units: 12 fixed bytes and a 2-byte tail make 14, which grows to 16. A
    // multiple of 4 stays as it is.
    bytes.resize((bytes.size() + 3) / 4 * 4, 0);
    return bytes;
}

}  // namespace

const std::vector<Layout>& RequestLayouts()
{
    // Built on the first call from the shared field lists above. Another file's static initializer
    // must not make that call, since those lists might not be constructed yet.
    static const std::vector<Layout> layouts = MakeRequests();
    return layouts;
}

const std::vector<Layout>& ElementLayouts()
{
    // The same first-use rule applies here, because many elements are built from the shared lists.
    static const std::vector<Layout> layouts = MakeElements();
    return layouts;
}

const Layout* RequestLayout(const std::string& name)
{
    return Find(RequestLayouts(), name);
}

const Layout* ElementLayout(const std::string& name)
{
    return Find(ElementLayouts(), name);
}

// Gives the float's bit pattern as an integer, so it can be passed as a 4-byte field and put in
// the client's byte order: 1.0f gives 0x3F800000. Copying the bytes avoids an invalid pointer
// cast.
std::uint32_t FloatBits(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

Bytes Request(const RawClient& client, std::uint8_t majorOpcode, const std::string& name, const Fields& fields,
              const Bytes& tail)
{
    const Layout* layout = RequestLayout(name);
    // An unknown name gives an empty result, which callers can test for.
    if (layout == nullptr)
        return {};
    Bytes bytes = Build(client, *layout, fields, tail);
    // The first 4 bytes belong to no layout field. Both opcodes are single bytes, so the byte
    // order affects only the length.
    bytes[0] = majorOpcode;
    bytes[1] = static_cast<std::uint8_t>(layout->code);
    // The length counts the header, the fields and the padded tail in 4-byte units. It has 16
    // bits, so a request must not exceed 65535 units, or 262140 bytes.
    client.Put16(bytes, 2, static_cast<std::uint16_t>(bytes.size() / 4));
    return bytes;
}

// Works like Request, but the header is a 16-bit type and a 16-bit length. The length includes the
// variable part: Dither's 24 bytes with 4 more give 7. Counts such as lengthParams must be passed
// as fields.
Bytes Element(const RawClient& client, const std::string& name, const Fields& fields, const Bytes& variable)
{
    const Layout* layout = ElementLayout(name);
    if (layout == nullptr)
        return {};
    Bytes bytes = Build(client, *layout, fields, variable);
    client.Put16(bytes, 0, layout->code);
    client.Put16(bytes, 2, static_cast<std::uint16_t>(bytes.size() / 4));
    return bytes;
}

// Encodes a list of 32-bit values in the client's order, for use as a tail or variable part. An
// empty list gives no bytes.
Bytes Words(const RawClient& client, const std::vector<std::uint32_t>& words)
{
    Bytes bytes(words.size() * 4, 0);
    for (std::size_t i = 0; i < words.size(); ++i)
        client.Put32(bytes, i * 4, words[i]);
    return bytes;
}

bool ParseImageExtension(const RawClient& client, const Bytes& reply, ImageExtensionReply* out)
{
    // 48 bytes are the 32 fixed ones and four level words, and a first byte of 1 marks a reply.
    // Nothing in *out is touched when this fails.
    if (reply.size() < 48 || reply[0] != 1)
        return false;
    out->sequence = client.Get16(reply, 2);
    out->length = client.Get32(reply, 4);
    out->majorVersion = client.Get16(reply, 8);
    out->minorVersion = client.Get16(reply, 10);
    out->serviceClass = reply[12];
    out->alignment = reply[13];
    out->mantissaBits = client.Get16(reply, 14);
    // The exponents are signed: 0xFFFFFF82 must come out as -126.
    out->maximumExponent = static_cast<std::int32_t>(client.Get32(reply, 16));
    out->minimumExponent = static_cast<std::int32_t>(client.Get32(reply, 20));
    out->levels.clear();
    // Takes every whole word after the fixed part, going by the bytes present and not by the
    // length field.
    for (std::size_t at = 32; at + 4 <= reply.size(); at += 4)
        out->levels.push_back(client.Get32(reply, at));
    // Checked last, so *out is already filled when a wrong length makes this false. A length of 4
    // needs 4 * 4 + 32 = 48 bytes.
    return out->length * 4 + 32 == reply.size();
}

bool ParseTechniques(const RawClient& client, const Bytes& reply, std::vector<TechniqueEntry>* out)
{
    out->clear();
    // The size test comes first because the later ones read the reply. The length is widened
    // before it is multiplied, so a huge value cannot wrap round to a matching size.
    if (reply.size() < 32 || reply[0] != 1 || std::size_t{client.Get32(reply, 4)} * 4 + 32 != reply.size())
        return false;
    const std::uint16_t count = client.Get16(reply, 8);
    std::size_t at = 32;
    for (std::uint16_t i = 0; i < count; ++i) {
        // The 8 fixed bytes of an entry must be present before its name length can be read.
        if (at + 8 > reply.size())
            return false;
        TechniqueEntry entry;
        entry.needsParameters = reply[at] != 0;
        entry.group = reply[at + 1];
        entry.number = client.Get16(reply, at + 2);
        entry.speed = reply[at + 4];
        const std::size_t length = reply[at + 5];
        // The name is padded so that the next entry starts on a unit: 4 letters give 12 bytes, 5
        // letters give 16.
        entry.bytes = (8 + length + 3) / 4 * 4;
        // The padding must be present too. Entries read before a failure stay in *out.
        if (at + entry.bytes > reply.size())
            return false;
        // The name has no terminator on the wire, so its length byte sets the end.
        entry.name.assign(reinterpret_cast<const char*>(reply.data() + at + 8), length);
        out->push_back(entry);
        at += entry.bytes;
    }
    // The entries must fill the reply exactly. A count of 0 passes only with a length of 0.
    return at == reply.size();
}

ErrorFields ParseError(const RawClient& client, const Bytes& error)
{
    ErrorFields fields;
    // An error packet starts with 0. Anything else, or fewer than 32 bytes, returns the struct's
    // initial values.
    if (error.size() < 32 || error[0] != 0)
        return fields;
    fields.code = error[1];
    fields.sequence = client.Get16(error, 2);
    fields.resource = client.Get32(error, 4);
    fields.minorOpcode = client.Get16(error, 8);
    fields.majorOpcode = error[10];
    fields.floCode = error[11];
    fields.photospace = client.Get32(error, 12);
    fields.tag = client.Get16(error, 16);
    fields.type = client.Get16(error, 18);
    fields.value = client.Get32(error, 20);
    // Bytes 20 to 23 are read twice, as one 32-bit value and as two 16-bit halves, and the caller
    // picks the reading that suits the error. With the most significant byte first, 0, 12, 0, 1
    // give 786433, or 12 and 1.
    fields.techniqueNumber = client.Get16(error, 20);
    fields.techniqueUnits = client.Get16(error, 22);
    fields.techniqueGroup = error[24];
    return fields;
}

EventFields ParseEvent(const RawClient& client, const Bytes& event)
{
    EventFields fields;
    // Only the size is checked. The first byte is returned as it came, including the top bit that
    // X sets on events sent by another client, so callers must check the code themselves.
    if (event.size() < 32)
        return fields;
    fields.code = event[0];
    fields.detail = event[1];
    fields.sequence = client.Get16(event, 2);
    fields.time = client.Get32(event, 4);
    fields.photospace = client.Get32(event, 8);
    fields.flo = client.Get32(event, 12);
    fields.tag = client.Get16(event, 16);
    fields.type = client.Get16(event, 18);
    return fields;
}

}  // namespace ovx::test::xie
