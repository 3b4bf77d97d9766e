#pragma once

// A raw X protocol client for wire tests: it speaks either byte order, sends exactly the bytes
// a test asks for (whole, or split over several writes), and reads the server's answers
// without interpreting more than the set-up block. Its offsets follow the protocol's encoding
// (the test of this support checks them against xcb-proto's description).

#include <cstdint>
#include <string>
#include <vector>

namespace ovx::test {

// The parsed successful set-up answer, in host values.
struct SetupVisual {
    std::uint32_t id = 0;
    std::uint8_t visualClass = 0;
    std::uint8_t bitsPerRgb = 0;
    std::uint16_t colormapEntries = 0;
    std::uint32_t redMask = 0, greenMask = 0, blueMask = 0;
};

struct SetupDepth {
    std::uint8_t depth = 0;
    std::vector<SetupVisual> visuals;
};

struct SetupScreen {
    std::uint32_t root = 0, defaultColormap = 0, whitePixel = 0, blackPixel = 0, inputMasks = 0;
    std::uint16_t width = 0, height = 0, widthMillimetres = 0, heightMillimetres = 0;
    std::uint16_t minInstalledMaps = 0, maxInstalledMaps = 0;
    std::uint32_t rootVisual = 0;
    std::uint8_t backingStores = 0, saveUnders = 0, rootDepth = 0;
    std::vector<SetupDepth> depths;
};

struct SetupFormat {
    std::uint8_t depth = 0, bitsPerPixel = 0, scanlinePad = 0;
};

struct SetupAnswer {
    std::uint8_t status = 0xFF;  // 0 failed, 1 success, 2 authenticate; 0xFF none read
    std::uint16_t majorVersion = 0, minorVersion = 0;
    std::uint16_t additionalLength = 0;  // in 4-byte units
    std::string reason;  // of a failed answer
    // A successful answer's block, as received (additionalLength * 4 bytes).
    std::vector<std::uint8_t> block;
    std::uint32_t release = 0, idBase = 0, idMask = 0, motionBufferSize = 0;
    std::uint16_t maximumRequestLength = 0;
    std::uint8_t imageByteOrder = 0, bitmapBitOrder = 0, scanlineUnit = 0, scanlinePad = 0;
    std::uint8_t minKeycode = 0, maxKeycode = 0;
    std::string vendor;
    std::vector<SetupFormat> formats;
    std::vector<SetupScreen> screens;
    bool parsedWhole = false;  // every length inside the block agreed with its size
};

class RawClient {
public:
    RawClient() = default;
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Connects to 127.0.0.1:port from the local address `from` (any 127.0.0.x).
    [[nodiscard]] bool Connect(int port, const std::string& from = "127.0.0.1");
    void Close();
    bool Connected() const { return descriptor >= 0; }
    int Descriptor() const { return descriptor; }
    // The local port of the connection.
    int LocalPort() const;

    // 'l' least significant byte first, 'B' most significant byte first.
    void SetByteOrder(char order) { msbFirst = order == 'B'; }
    bool MsbFirst() const { return msbFirst; }

    // The 12-byte connection prefix with the authorization name and data, each padded to 4.
    std::vector<std::uint8_t> Prefix(std::uint16_t major = 11, std::uint16_t minor = 0,
                                     const std::string& authName = {}, const std::string& authData = {}) const;
    // Sends the prefix and reads the answer; false when no whole answer arrived.
    [[nodiscard]] bool Setup(SetupAnswer* answer, std::uint16_t major = 11, std::uint16_t minor = 0,
                             const std::string& authName = {}, const std::string& authData = {});
    // Reads a set-up answer (8-byte prefix and what it announces).
    [[nodiscard]] bool ReadSetupAnswer(SetupAnswer* answer);

    // Writes all the bytes; false on a failed write.
    [[nodiscard]] bool Write(const std::vector<std::uint8_t>& bytes);
    [[nodiscard]] bool Write(const void* bytes, std::size_t count);
    // Writes the bytes in pieces of the given sizes (the rest in a last piece), pausing
    // `pauseMilliseconds` between pieces so the server sees them in separate reads.
    [[nodiscard]] bool WriteSplit(const std::vector<std::uint8_t>& bytes, const std::vector<std::size_t>& pieces,
                                  int pauseMilliseconds = 50);

    // Reads exactly `count` bytes within the time bound; false when fewer came (end of stream
    // or time-out); `bytes` holds what came.
    [[nodiscard]] bool Read(std::size_t count, std::vector<std::uint8_t>* bytes, int timeoutMilliseconds = 5000);
    // Reads one reply, event or error: 32 bytes, and for a reply (first byte 1) the additional
    // length's 4-byte units.
    [[nodiscard]] bool ReadAnswer(std::vector<std::uint8_t>* bytes, int timeoutMilliseconds = 5000);
    // True when the server closed the connection (end of stream) within the bound, with no
    // further bytes read; bytes that came first are put in `unexpected`.
    [[nodiscard]] bool WaitForClose(int timeoutMilliseconds = 5000, std::vector<std::uint8_t>* unexpected = nullptr);

    // Request building in the client's byte order.
    void Put16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) const;
    void Put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) const;
    std::uint16_t Get16(const std::vector<std::uint8_t>& bytes, std::size_t offset) const;
    std::uint32_t Get32(const std::vector<std::uint8_t>& bytes, std::size_t offset) const;
    // A request of `units` 4-byte units (at least 1): opcode, data byte, length, zeros.
    std::vector<std::uint8_t> Request(std::uint8_t opcode, std::uint16_t units, std::uint8_t data = 0) const;

private:
    int descriptor = -1;
    bool msbFirst = false;
};

// Parses a successful set-up block (the bytes after the 8-byte prefix) in the given order.
bool ParseSetupBlock(const std::vector<std::uint8_t>& block, bool msbFirst, SetupAnswer* answer);

}  // namespace ovx::test
