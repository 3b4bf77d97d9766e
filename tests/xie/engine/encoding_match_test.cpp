// Whether an export asks for the encoding its import's data already has: by technique, the
// bytes of the parameters that decide the encoding are compared and no others.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "server/protocol/wire.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/encoding_match.h"
#include "xie/engine/technique_parameters.h"
#include "xie/engine/techniques.h"

namespace {

// The longest prefix compared is 13 bytes and the test also changes the byte after it, index 13,
// so 16 bytes hold both. Being a multiple of 4, the size also converts exactly to the length in
// words.
constexpr int ParameterBytes = 16;

// An ImportClientPhoto element with its decode technique, feeding an export whose decode
// description names `exportNumber`.
class ImportFeedingExport {
public:
    // Builds both elements by hand in the server's byte order: the import's technique number is at
    // byte 44, its parameter length in 4-byte words at 46, and the parameters follow from byte 48.
    // The export holds the same facts in parsed form, with its length in bytes.
    ImportFeedingExport(std::uint16_t importNumber, std::uint16_t exportNumber)
    {
        import = XieAllocElement(1, 48 + ParameterBytes, 0);
        std::memset(import->protocolElement, 0, 48 + ParameterBytes);
        PutCard16(import->protocolElement, 0, 2);
        PutCard16(import->protocolElement, 44, importNumber);
        PutCard16(import->protocolElement, 46, ParameterBytes / 4);
        exportElement = XieAllocElement(1, 16, sizeof(XieExportEncodeParameters));
        PutCard16(exportElement->protocolElement, 0, 31);
        exportElement->inputs[0].source = import;
        Parsed()->encodeNumber = exportNumber;
        Parsed()->decodeNumber = exportNumber;
        Parsed()->decodeLength = ParameterBytes;
        // The block is zeroed like the import's parameters, so a pair with the same technique
        // number starts out equal.
        Parsed()->decodeParameters = static_cast<std::uint8_t*>(XieAllocateZeroed(ParameterBytes));
    }
    ~ImportFeedingExport()
    {
        // Parsed() reads through exportElement, so this block has to go before the element that
        // holds its pointer.
        XieDeallocate(Parsed()->decodeParameters);
        XieFreeElement(exportElement);
        XieFreeElement(import);
    }
    // A copy would hold the same pointers and free them a second time.
    ImportFeedingExport(const ImportFeedingExport&) = delete;
    ImportFeedingExport& operator=(const ImportFeedingExport&) = delete;

    XieExportEncodeParameters* Parsed() const
    {
        return static_cast<XieExportEncodeParameters*>(exportElement->parsedParameters);
    }
    std::uint8_t* ImportParameters() const { return import->protocolElement + 48; }
    bool Same() const { return XieSameEncoding(nullptr, exportElement); }

    XieElement* import = nullptr;
    XieElement* exportElement = nullptr;
};

TEST(XieSameEncoding, EachTechniqueComparesItsOwnBytes)
{
    struct Case {
        std::uint16_t number;
        int bytes;
    };
    const std::vector<Case> cases = {
        {XieUncompressedSingle, 5}, {XieUncompressedTriple, 13}, {XieCcittG31D, 3},
        {XieCcittG32D, 3},          {XieCcittG42D, 3},           {XieTiff2, 3},
        {XieJpegBaseline, 3},       {XieTiffPackBits, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(XieEncodingDefiningBytes(c.number), c.bytes);
        // A fresh pair per technique, because the changes below stay in the import's parameters.
        ImportFeedingExport pair(c.number, c.number);
        EXPECT_TRUE(pair.Same());
        // A difference past the compared bytes is no other encoding.
        pair.ImportParameters()[c.bytes] = 0x5A;
        EXPECT_TRUE(pair.Same());
        // The last compared byte is.
        pair.ImportParameters()[c.bytes - 1] = 0x5A;
        // The byte past the prefix is still changed here but was shown not to matter, so this
        // result rests on the last compared byte alone. For XieUncompressedTriple those are bytes
        // 13 and 12.
        EXPECT_FALSE(pair.Same());
    }
}

TEST(XieSameEncoding, AnotherTechniqueOrParametersTooShortAreNotTheSame)
{
    ImportFeedingExport other(XieCcittG31D, XieCcittG42D);
    EXPECT_FALSE(other.Same());

    // Equal numbers and equal parameters are not enough when the technique is not one the
    // comparison knows.
    ImportFeedingExport unknown(99, 99);
    EXPECT_FALSE(unknown.Same());

    ImportFeedingExport shortImport(XieUncompressedTriple, XieUncompressedTriple);
    PutCard16(shortImport.import->protocolElement, 46, 2);  // 8 bytes of the 13 compared
    EXPECT_FALSE(shortImport.Same());

    // A process element keeps no encoding.
    ImportFeedingExport processed(XieUncompressedSingle, XieUncompressedSingle);
    PutCard16(processed.import->protocolElement, 0, 27);
    EXPECT_FALSE(processed.Same());
    // Both start at 1 so that the zeros expected below prove the call wrote them, even though it
    // returns null.
    std::uint16_t number = 1;
    std::uint16_t length = 1;
    EXPECT_EQ(XieGetDecodeTechnique(processed.import, &number, &length), nullptr);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(length, 0);
}

}  // namespace
