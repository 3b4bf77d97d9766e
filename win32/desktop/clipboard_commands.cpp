// The clipboard as another application uses it: what it holds, text in and out, files of bytes
// in and out, pictures in and out as PNG files. The channel opens the clipboard with no window, as a program without one would.

#include "win32/desktop/control_internal.h"

#include "win32/desktop/framebuffer.h"
#include "win32/gdi32/gdi32.h"
#include "win32/kernel32/global_memory.h"
#include "win32/user32/clipboard.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace win32::desktop {

namespace {

std::string Handle(const void* handle)
{
    // Enough for "0x", sixteen hex digits and the terminator. A null handle prints as 0x0.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle)));
    return text;
}

// C escapes: \r \n \t \\ and \xHH (one or two hex digits); false for any other escape.
bool Unescape(const std::string& text, std::string* out)
{
    // Appends to what out already holds; after a failure it keeps the part decoded so far.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *out += text[i];
            continue;
        }
        // A lone backslash at the end of the text is refused.
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case 'r':
            *out += '\r';
            break;
        case 'n':
            *out += '\n';
            break;
        case 't':
            *out += '\t';
            break;
        case '\\':
            *out += '\\';
            break;
        case 'x': {
            int value = 0, digits = 0;
            // Looks one character ahead, so the first character that is not part of the number is
            // left for the outer loop: \x41B gives "A" and then "B". The cast matters because
            // isxdigit is undefined for negative char values.
            while (digits < 2 && i + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
                const char c = text[++i];
                // Setting bit 0x20 folds A-F to a-f. For \x4a the value goes from 4 to 4 * 16 + 10
                // = 74.
                value = value * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
                ++digits;
            }
            if (digits == 0)
                return false;
            *out += static_cast<char>(value);
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

// Replaces the clipboard with one block in one format.
std::string Put(UINT format, const std::string& bytes, bool terminate)
{
    // The block is made and filled before the clipboard is opened, so running out of memory leaves
    // the old content in place. Clipboard memory has to be moveable.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, bytes.size() + (terminate ? 1 : 0));
    if (block == nullptr)
        return Error("out of memory");
    auto* memory = static_cast<char*>(GlobalLock(block));
    std::memcpy(memory, bytes.data(), bytes.size());
    if (terminate)
        memory[bytes.size()] = '\0';
    (void)GlobalUnlock(block);
    if (!OpenClipboard(nullptr)) {
        (void)GlobalFree(block);
        return Error("the clipboard is open");
    }
    (void)EmptyClipboard();
    // On success the block belongs to the clipboard and must not be freed here; on failure it is
    // still ours. The old content is gone in either case, as the clipboard was emptied first.
    const bool set = SetClipboardData(format, block) != nullptr;
    if (!set)
        (void)GlobalFree(block);
    (void)CloseClipboard();
    return set ? Ok() : Error("SetClipboardData failed");
}

// The clipboard's text up to its first NUL, within the block.
bool TakeText(std::string* text, std::string* failure)
{
    if (!OpenClipboard(nullptr)) {
        *failure = "the clipboard is open";
        return false;
    }
    // The handle stays the clipboard's property: the text is copied out before CloseClipboard, and
    // the block is unlocked but not freed.
    HANDLE block = GetClipboardData(CF_TEXT);
    const auto* bytes = block != nullptr ? static_cast<const char*>(GlobalLock(block)) : nullptr;
    if (bytes != nullptr) {
        const SIZE_T size = GlobalSize(block);
        // Text from a file may have no terminator, so the search is bounded by the block's size.
        // "ab", NUL, "cd" gives "ab"; without a NUL the whole block is taken.
        const void* nul = std::memchr(bytes, 0, size);
        text->assign(bytes, nul != nullptr ? static_cast<const char*>(nul) - bytes : size);
        (void)GlobalUnlock(block);
    }
    (void)CloseClipboard();
    // Null covers both a missing CF_TEXT and a block that could not be locked.
    if (bytes == nullptr)
        *failure = "no text on the clipboard";
    return bytes != nullptr;
}

bool ReadFile(const std::string& path, std::string* bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// A PNG file as a packed DIB of 24 bits, bottom-up, without a table.
bool PngAsDib(const std::string& path, std::string* dib)
{
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    // Sizes of zero or less are refused before the casts to size_t, where a negative one would
    // become huge.
    if (!ReadPng(path, &width, &height, &rgb) || width <= 0 || height <= 0)
        return false;
    // DIB rows are padded to a multiple of four bytes. A width of 5 needs 15 bytes: (120 + 31) /
    // 32 * 4 = 16.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * 24 + 31) / 32 * 4;
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    // A positive height declares the rows bottom-up, which the row order below must match.
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(rowBytes * static_cast<std::size_t>(height));
    // Filling with zeros also settles the padding bytes, which the pixel loop does not write.
    dib->assign(sizeof header + rowBytes * static_cast<std::size_t>(height), '\0');
    std::memcpy(dib->data(), &header, sizeof header);
    for (int y = 0; y < height; ++y) {
        // The picture's top row goes last: with a height of 2, y = 0 lands in row 1 and y = 1 in
        // row 0.
        char* row = dib->data() + sizeof header + rowBytes * static_cast<std::size_t>(height - 1 - y);
        const std::uint8_t* from = rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3;
        for (int x = 0; x < width; ++x, from += 3) {
            // The source is red, green, blue; a 24-bit DIB stores blue first.
            row[3 * x] = static_cast<char>(from[2]);
            row[3 * x + 1] = static_cast<char>(from[1]);
            row[3 * x + 2] = static_cast<char>(from[0]);
        }
    }
    return true;
}

// The clipboard's picture (CF_BITMAP, or one made from its CF_DIB) as a PNG file.
std::string TakePicture(const std::string& path)
{
    if (!OpenClipboard(nullptr))
        return Error("the clipboard is open");
    // The bitmap remains the clipboard's, so it is not deleted here and its pixels must be read
    // before CloseClipboard.
    HBITMAP bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    BITMAP info{};
    if (bitmap == nullptr || GetObject(bitmap, sizeof info, &info) == 0 || info.bmWidth <= 0 || info.bmHeight <= 0) {
        (void)CloseClipboard();
        return Error("no picture on the clipboard");
    }
    const std::size_t width = static_cast<std::size_t>(info.bmWidth);
    const std::size_t height = static_cast<std::size_t>(info.bmHeight);
    // Pixels of four bytes need no row padding, so one index can run over the whole picture.
    std::vector<std::uint8_t> bgrx(width * height * 4);
    BITMAPINFO request{};
    request.bmiHeader.biSize = sizeof request.bmiHeader;
    request.bmiHeader.biWidth = info.bmWidth;
    // A negative height asks for the rows top-down, the order in which they are passed to
    // WritePng.
    request.bmiHeader.biHeight = -info.bmHeight;
    request.bmiHeader.biPlanes = 1;
    request.bmiHeader.biBitCount = 32;
    request.bmiHeader.biCompression = BI_RGB;
    HDC context = CreateCompatibleDC(nullptr);
    const int rows =
        GetDIBits(context, bitmap, 0, static_cast<UINT>(info.bmHeight), bgrx.data(), &request, DIB_RGB_COLORS);
    (void)DeleteDC(context);
    (void)CloseClipboard();
    // GetDIBits answers the number of rows it copied; anything short of the full height counts as
    // failure.
    if (rows != info.bmHeight)
        return Error("GetDIBits failed");
    std::vector<std::uint8_t> rgb(width * height * 3);
    for (std::size_t i = 0; i < width * height; ++i) {
        // Swaps blue and red and drops the fourth byte.
        rgb[3 * i] = bgrx[4 * i + 2];
        rgb[3 * i + 1] = bgrx[4 * i + 1];
        rgb[3 * i + 2] = bgrx[4 * i];
    }
    if (!WritePng(path, info.bmWidth, info.bmHeight, rgb))
        return Error("cannot write " + path);
    // The reply carries the width and height in pixels.
    return Ok({std::to_string(info.bmWidth) + " " + std::to_string(info.bmHeight)});
}

// Enumerating formats needs the clipboard open. If another program holds it, the list stays empty
// and the reply still succeeds with the owner and the viewers.
std::string Describe()
{
    std::vector<std::string> lines;
    std::string formats = "formats=";
    if (OpenClipboard(nullptr)) {
        // Format 0 both starts the enumeration and ends it. A trailing '=' marks the first entry,
        // giving for example "formats=1,8".
        for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format))
            formats += (formats.back() == '=' ? "" : ",") + std::to_string(format);
        (void)CloseClipboard();
    }
    lines.push_back(formats);
    lines.push_back("owner=" + Handle(GetClipboardOwner()));
    for (const ForeignViewerCounts& viewer : ClipboardViewerChain())
        lines.push_back("viewer=" + Handle(viewer.hwnd) + " next=" + Handle(viewer.next) + " drawclipboard=" +
                        std::to_string(viewer.drawClipboard) + " changecbchain=" + std::to_string(viewer.changeChain));
    return Ok(lines);
}

}  // namespace

// clipboard | clipboard empty | clipboard set text <text> | clipboard set text-file|dib|png <path>
// | clipboard get text | clipboard get text-file|png <path>
std::string ExecuteClipboardCommand(const std::string& line, const std::vector<std::string>& words)
{
    if (words.size() == 1)
        return Describe();
    if (words.size() == 2 && words[1] == "empty") {
        if (!OpenClipboard(nullptr))
            return Error("the clipboard is open");
        (void)EmptyClipboard();
        (void)CloseClipboard();
        return Ok();
    }
    // The text may contain spaces and so span several words, hence the open upper limit.
    if (words.size() >= 3 && words[1] == "set" && words[2] == "text") {
        // Cuts from the raw line, because the split words no longer show the spacing. Neither
        // "clipboard" nor "set" contains "text", so the first hit is the subcommand.
        const std::size_t at = line.find("text");
        std::size_t from = at + 4;
        // Skips just the one separating space; further spaces belong to the text. With nothing
        // after "text" the clipboard gets an empty string.
        if (from < line.size() && line[from] == ' ')
            ++from;
        std::string text;
        if (!Unescape(line.substr(from), &text))
            return Error("bad escape");
        return Put(CF_TEXT, text, true);
    }
    if (words.size() == 4 && words[1] == "set" && (words[2] == "text-file" || words[2] == "dib")) {
        std::string bytes;
        if (!ReadFile(words[3], &bytes))
            return Error("cannot read " + words[3]);
        // The bytes go in unchanged: no terminator is added to text, and a dib file must already
        // hold a packed DIB, as its content is not checked here.
        return Put(words[2] == "dib" ? CF_DIB : CF_TEXT, bytes, false);
    }
    if (words.size() == 4 && words[1] == "set" && words[2] == "png") {
        std::string dib;
        if (!PngAsDib(words[3], &dib))
            return Error("cannot read the PNG " + words[3]);
        return Put(CF_DIB, dib, false);
    }
    if (words.size() == 4 && words[1] == "get" && words[2] == "png")
        return TakePicture(words[3]);
    if (words.size() == 3 && words[1] == "get" && words[2] == "text") {
        std::string text, failure;
        if (!TakeText(&text, &failure))
            return Error(failure);
        return Ok({QuoteText(text)});
    }
    if (words.size() == 4 && words[1] == "get" && words[2] == "text-file") {
        std::string text, failure;
        // The clipboard is read before the file is opened, so a failure here does not truncate an
        // existing file.
        if (!TakeText(&text, &failure))
            return Error(failure);
        std::ofstream out(words[3], std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Also catches a failed open, since writing to a failed stream leaves it failed.
        if (!out)
            return Error("cannot write " + words[3]);
        // The reply is the number of bytes taken from the clipboard, without the terminator.
        return Ok({std::to_string(text.size())});
    }
    return Error("usage: clipboard [empty | set text <text> | set text-file|dib|png <path> | get text | get "
                 "text-file|png <path>]");
}

}  // namespace win32::desktop
