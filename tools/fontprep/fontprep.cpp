// Prepares font directories in the form the server reads: "fontprep <source> <target> <form>"
// with form "pcf" (gzip-compressed PCF files written uncompressed), "pcfz" (written in the
// compress format, ".pcf.Z") or "copy" (files copied as they are). "fonts.dir" is rewritten
// with the new file names; "fonts.ali" comes from "fonts.alias", or is empty without one.
// Entries whose files the server cannot read in that form are left out (with a note), so that
// other font packages in a source directory cannot make the server refuse the whole directory.
//
// The target keeps a stamp of the source as it was read ("fontprep.stamp": the form, the tool,
// each entry of the source with its size and last change, then what was carried over); a
// target whose stamp matches the source is left as it is, so the build can run the tool every
// time and prepares again only when a font package changed the source.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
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

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The files the server's renderers read, by suffix, as they are copied.
bool ServerReads(const std::string& file)
{
    for (const char* suffix : {".pcf", ".pcf.Z", ".bdf", ".bdf.Z", ".pfa", ".pfb"}) {
        if (EndsWith(file, suffix))
            return true;
    }
    return false;
}

std::string StatLine(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return "missing";
    return std::to_string(status.st_mode) + " " + std::to_string(status.st_size) + " " +
           std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
}

// What the stamp of a preparation from this source begins with: any change of a file of the
// source (its links followed), of the form or of the tool makes it differ.
std::string SourceSignature(const std::string& source, const std::string& form)
{
    std::string text =
        "fontprep stamp 1\nsource " + source + "\nform " + form + "\ntool " + StatLine("/proc/self/exe") + "\n";
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(source, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        text += "entry " + name + " " + StatLine(source + "/" + name) + "\n";
    return text;
}

// Replaces the target by the directory prepared beside it.
bool Replace(const std::string& prepared, const std::string& target)
{
    std::error_code error;
    const std::string old = target + ".old";
    std::filesystem::remove_all(old, error);
    if (std::filesystem::exists(target, error))
        std::filesystem::rename(target, old, error);
    std::filesystem::rename(prepared, target, error);
    if (error)
        return false;
    std::filesystem::remove_all(old, error);
    return true;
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
    const std::string signature = SourceSignature(source, form);
    std::string stamp;
    if (ReadFile(target + "/fontprep.stamp", stamp) && stamp.compare(0, signature.size(), signature) == 0)
        return 0;
    const std::string prepared = target + ".new";
    std::error_code removed;
    std::filesystem::remove_all(prepared, removed);
    if (mkdir(prepared.c_str(), 0755) != 0) {
        std::cerr << "fontprep: cannot make " << prepared << "\n";
        return 1;
    }
    std::string directory;
    if (!ReadFile(source + "/fonts.dir", directory)) {
        std::cerr << "fontprep: cannot read " << source << "/fonts.dir\n";
        return 1;
    }
    std::istringstream lines(directory);
    std::string line;
    std::getline(lines, line);
    std::vector<std::string> entries;
    int read = 0;
    while (std::getline(lines, line)) {
        const std::size_t blank = line.find_first_of(" \t");
        const std::size_t fontStart = blank == std::string::npos ? blank : line.find_first_not_of(" \t", blank);
        if (fontStart == std::string::npos)
            continue;
        ++read;
        std::string file = line.substr(0, blank);
        const std::string font = line.substr(fontStart);
        std::string content;
        std::string written = file;
        if (form == "copy") {
            if (!ServerReads(file)) {
                std::cerr << "fontprep: leaves out " << source << "/" << file << ": the server reads no such file\n";
                continue;
            }
            if (!ReadFile(source + "/" + file, content)) {
                std::cerr << "fontprep: cannot read " << file << "\n";
                return 1;
            }
        } else {
            if (!EndsWith(file, ".pcf.gz")) {
                std::cerr << "fontprep: leaves out " << source << "/" << file << ": not a gzip-compressed PCF file\n";
                continue;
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
        if (!WriteFile(prepared + "/" + written, content)) {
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
    const std::string carried = "carried " + std::to_string(entries.size()) + " of " + std::to_string(read) + "\n";
    if (!WriteFile(prepared + "/fonts.dir", out) || !WriteFile(prepared + "/fonts.ali", aliases) ||
        !WriteFile(prepared + "/fontprep.stamp", signature + carried)) {
        std::cerr << "fontprep: cannot write the directory files\n";
        return 1;
    }
    if (!Replace(prepared, target)) {
        std::cerr << "fontprep: cannot put the prepared directory at " << target << "\n";
        return 1;
    }
    return 0;
}
