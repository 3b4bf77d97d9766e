// Prepares font directories in the form the server reads: "fontprep <source> <target> <form>"
// with form "pcf" (gzip-compressed PCF files written uncompressed), "pcfz" (written in the
// compress format, ".pcf.Z") or "copy" (files copied as they are). "fonts.dir" is rewritten
// with the new file names; "fonts.ali" comes from "fonts.alias", or is empty without one.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>
#include <zlib.h>

#include "windowing/font_alias_lexer.h"

namespace {

bool ReadFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

bool Gunzip(const std::string& path, std::string& text)
{
    gzFile in = gzopen(path.c_str(), "rb");
    if (in == nullptr)
        return false;
    text.clear();
    char buffer[65536];
    int got = 0;
    while ((got = gzread(in, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    const bool good = got == 0;
    gzclose(in);
    return good;
}

// The compress format: LZW with codes of 9 to 16 bits, packed least significant bit first in
// groups of as many bytes as the code has bits; a group is padded when the width grows.
std::string Compress(const std::string& input)
{
    constexpr int MaxBits = 16;
    constexpr std::uint32_t MaxCodes = 1u << MaxBits;
    std::string out = {'\x1f', '\x9d', static_cast<char>(0x80 | MaxBits)};
    std::string group;
    std::uint32_t bitBuffer = 0;
    int bitCount = 0;
    int width = 9;
    std::uint32_t maxCode = (1u << width) - 1;
    std::uint32_t next = 257;  // 256 is the clear code of block mode
    std::size_t groupBits = 0;
    auto emit = [&](std::uint32_t code) {
        bitBuffer |= code << bitCount;
        bitCount += width;
        groupBits += static_cast<std::size_t>(width);
        while (bitCount >= 8) {
            group += static_cast<char>(bitBuffer & 0xFF);
            bitBuffer >>= 8;
            bitCount -= 8;
        }
        if (groupBits == static_cast<std::size_t>(width) * 8) {
            out += group;
            group.clear();
            groupBits = 0;
        }
    };
    auto grow = [&]() {
        if (next > maxCode && width < MaxBits) {
            if (groupBits > 0) {
                if (bitCount > 0)
                    group += static_cast<char>(bitBuffer & 0xFF);
                group.resize(static_cast<std::size_t>(width), '\0');
                out += group;
                group.clear();
                bitBuffer = 0;
                bitCount = 0;
                groupBits = 0;
            }
            ++width;
            maxCode = width == MaxBits ? MaxCodes : (1u << width) - 1;
        }
    };
    if (input.empty())
        return out;
    std::unordered_map<std::uint32_t, std::uint32_t> table;
    std::uint32_t prefix = static_cast<unsigned char>(input[0]);
    for (std::size_t i = 1; i < input.size(); ++i) {
        const auto c = static_cast<unsigned char>(input[i]);
        const std::uint32_t key = (prefix << 8) | c;
        auto found = table.find(key);
        if (found != table.end()) {
            prefix = found->second;
            continue;
        }
        emit(prefix);
        grow();
        if (next < MaxCodes)
            table.emplace(key, next++);
        prefix = c;
    }
    emit(prefix);
    if (bitCount > 0)
        group += static_cast<char>(bitBuffer & 0xFF);
    out += group;
    return out;
}

// Every line of the alias file must hold two words, or the one word "FILE_NAMES_ALIASES".
bool CheckAliases(const std::string& text, std::string& badLine)
{
    FontAliasInput input{text.data(), text.size(), 0, {}, 0};
    for (;;) {
        const std::size_t start = input.position;
        int token = FontFileAliasToken(&input);
        if (token == AliasEndOfLine)
            continue;
        if (token == AliasEndOfFile)
            return true;
        bool good = false;
        if (token == AliasWord) {
            const std::string first = input.word;
            token = FontFileAliasToken(&input);
            good = token == AliasWord || (token == AliasEndOfLine && first == "FILE_NAMES_ALIASES");
            if (token == AliasWord) {
                token = FontFileAliasToken(&input);
                good = token == AliasEndOfLine || token == AliasEndOfFile;
            }
        }
        if (!good) {
            const std::size_t end = text.find('\n', start);
            badLine = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            return false;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: fontprep <source directory> <target directory> pcf|pcfz|copy\n";
        return 2;
    }
    const std::string source = argv[1];
    const std::string target = argv[2];
    const std::string form = argv[3];
    if (form != "pcf" && form != "pcfz" && form != "copy") {
        std::cerr << "fontprep: unknown form " << form << "\n";
        return 2;
    }
    mkdir(target.c_str(), 0755);
    std::string directory;
    if (!ReadFile(source + "/fonts.dir", directory)) {
        std::cerr << "fontprep: cannot read " << source << "/fonts.dir\n";
        return 1;
    }
    std::istringstream lines(directory);
    std::string line;
    std::getline(lines, line);
    std::vector<std::string> entries;
    while (std::getline(lines, line)) {
        const std::size_t blank = line.find_first_of(" \t");
        if (blank == std::string::npos)
            continue;
        std::string file = line.substr(0, blank);
        const std::string font = line.substr(line.find_first_not_of(" \t", blank));
        std::string content;
        std::string written = file;
        if (form == "copy") {
            if (!ReadFile(source + "/" + file, content)) {
                std::cerr << "fontprep: cannot read " << file << "\n";
                return 1;
            }
        } else {
            const std::string suffix = ".pcf.gz";
            if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
                std::cerr << "fontprep: not a gzip-compressed PCF file: " << file << "\n";
                return 1;
            }
            if (!Gunzip(source + "/" + file, content)) {
                std::cerr << "fontprep: cannot decompress " << file << "\n";
                return 1;
            }
            written = file.substr(0, file.size() - 3);
            if (form == "pcfz") {
                content = Compress(content);
                written += ".Z";
            }
        }
        if (!WriteFile(target + "/" + written, content)) {
            std::cerr << "fontprep: cannot write " << written << "\n";
            return 1;
        }
        entries.push_back(written + " " + font);
    }
    std::string out = std::to_string(entries.size()) + "\n";
    for (const std::string& entry : entries)
        out += entry + "\n";
    std::string aliases;
    if (ReadFile(source + "/fonts.alias", aliases)) {
        std::string bad;
        if (!CheckAliases(aliases, bad)) {
            std::cerr << "fontprep: " << source << "/fonts.alias: line does not hold two words: " << bad << "\n";
            return 1;
        }
    }
    if (!WriteFile(target + "/fonts.dir", out) || !WriteFile(target + "/fonts.ali", aliases)) {
        std::cerr << "fontprep: cannot write the directory files\n";
        return 1;
    }
    return 0;
}
