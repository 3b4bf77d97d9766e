/*
 * Builds a binary keymap in memory through chained calls, each appending to one byte vector and
 * returning the writer. The bytes land in call order, so a test calls the methods in the order of
 * the file's fields. The vector is public, so a test can change or shorten it before WriteTo puts
 * it on disk.
 */
#pragma once

// Keymap files as the keymap editor writes them, little-endian, for the tests to cut and spoil.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace keymap_test {

class KeymapWriter {
public:
    // Narrowing to 32 bits first gives a negative value its two's complement form: -2 is appended
    // as FE FF FF FF.
    KeymapWriter& Int32(std::int64_t value)
    {
        const auto raw = static_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(raw >> (8 * i)));
        return *this;
    }
    KeymapWriter& Byte(std::uint8_t value)
    {
        bytes.push_back(value);
        return *this;
    }
    KeymapWriter& Fill(std::size_t count, std::uint8_t value)
    {
        bytes.insert(bytes.end(), count, value);
        return *this;
    }
    KeymapWriter& Text(const std::string& text)
    {
        // One byte holds the length, so a text must stay within 255 characters for the prefix to
        // match it.
        bytes.push_back(static_cast<std::uint8_t>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    // Header and rows: each key code's first keysym from the list (the rest of its row 0).
    KeymapWriter& Map(std::int64_t first, int maximum, int width,
                      const std::vector<std::pair<int, std::uint32_t>>& keys)
    {
        Int32(first).Int32(maximum).Int32(width);
        // The header keeps the sign of first, the rows ignore it: -8 with maximum 10 writes rows
        // 8, 9 and 10.
        const int minimum = static_cast<int>(first < 0 ? -first : first);
        for (int key = minimum; key <= maximum; ++key) {
            std::uint32_t keySym = 0;
            // Without a break, the last entry for a repeated key code wins.
            for (const auto& [code, sym] : keys) {
                if (code == key)
                    keySym = sym;
            }
            Int32(keySym);
            for (int c = 1; c < width; ++c)
                Int32(0);
        }
        return *this;
    }
    KeymapWriter& Texts() { return Text("layout").Text("comment"); }
    KeymapWriter& Compose(std::int64_t firstIndex, std::int64_t secondKey, std::int64_t result)
    {
        return Int32(firstIndex).Text("first").Int32(secondKey).Text("second").Int32(result);
    }

    bool WriteTo(const std::string& path) const
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr)
            return false;
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // The file is closed even after a short write, and a failing close counts as failure.
        return std::fclose(file) == 0 && written;
    }

    std::vector<std::uint8_t> bytes;
};

}  // namespace keymap_test
