/*
 * Gets a second opinion on bilevel fax data from libtiff, through a one-strip TIFF held in memory.
 * Decode stores the given stream as raw strip 0 and lets libtiff decompress it on reading; Encode
 * has libtiff compress the bits and then reads strip 0 back raw. Both use one MemoryFile twice,
 * and the writer must be closed before the reader opens, because closing writes the directory the
 * reader needs.
 */
#include "tests/xie/codecs/support/libtiff_oracle.h"

#include <tiffio.h>

#include <cstdlib>
#include <cstring>

namespace tifftest {
namespace {

struct MemoryFile {
    std::vector<std::uint8_t> data;
    toff_t position = 0;
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    // SeekProc may leave the position past the end; stopping here keeps the unsigned subtraction
    // below from wrapping.
    if (file->position >= file->data.size())
        return 0;
    const tmsize_t left = static_cast<tmsize_t>(file->data.size() - file->position);
    const tmsize_t taken = size < left ? size : left;
    std::memcpy(buffer, file->data.data() + file->position, static_cast<std::size_t>(taken));
    file->position += static_cast<toff_t>(taken);
    return taken;
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    // Grows the file only as far as the write reaches. After a seek past the end the gap becomes
    // zeros: 4 bytes at position 10 of an 8-byte file make it 14 long.
    if (file->position + static_cast<toff_t>(size) > file->data.size())
        file->data.resize(static_cast<std::size_t>(file->position + static_cast<toff_t>(size)));
    std::memcpy(file->data.data() + file->position, buffer, static_cast<std::size_t>(size));
    file->position += static_cast<toff_t>(size);
    return size;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (whence == SEEK_SET)
        file->position = offset;
    else if (whence == SEEK_CUR)
        file->position += offset;
    else
        file->position = file->data.size() + offset;
    return file->position;
}

// Nothing is freed: the caller owns the MemoryFile and opens it again after the writer closes.
int CloseProc(thandle_t)
{
    return 0;
}
toff_t SizeProc(thandle_t handle)
{
    return static_cast<MemoryFile*>(handle)->data.size();
}
// Zero tells libtiff that the file cannot be mapped, so it reads through ReadProc instead.
int MapProc(thandle_t, void**, toff_t*)
{
    return 0;
}
void UnmapProc(thandle_t, void*, toff_t)
{
}

TIFF* Open(MemoryFile* file, const char* mode)
{
    // The handlers are global to libtiff; failures still reach the callers through return values.
    if (getenv("TIFFTEST_VERBOSE") == nullptr)
        TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    file->position = 0;
    return TIFFClientOpen("memory", mode, file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                          UnmapProc);
}

void SetFields(TIFF* tiff, int compression, std::uint32_t group3Options, bool lsbFirst, int width, int height)
{
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    // One strip as tall as the image, so strip 0 holds all of it.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, lsbFirst ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
    // libtiff accepts this tag only once the Group 3 codec is in place, so the compression must be
    // set first.
    if (compression == Group3)
        TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, group3Options);
}

}  // namespace

bool Decode(int compression, std::uint32_t group3Options, bool lsbFirst, int width, int height,
            const std::vector<std::uint8_t>& stream, std::vector<std::uint8_t>* bits)
{
    MemoryFile file;
    TIFF* writer = Open(&file, "w");
    if (writer == nullptr)
        return false;
    SetFields(writer, compression, group3Options, lsbFirst, width, height);
    std::vector<std::uint8_t> copy = stream;
    TIFFWriteRawStrip(writer, 0, copy.data(), static_cast<tmsize_t>(copy.size()));
    TIFFClose(writer);
    TIFF* reader = Open(&file, "r");
    if (reader == nullptr)
        return false;
    // Rows are padded to whole bytes: 17 by 10 pixels take 3 * 10 = 30 bytes.
    const std::size_t size = static_cast<std::size_t>((width + 7) / 8) * static_cast<std::size_t>(height);
    bits->assign(size, 0);
    const tmsize_t read = TIFFReadEncodedStrip(reader, 0, bits->data(), static_cast<tmsize_t>(size));
    TIFFClose(reader);
    // An error (-1) and a count short of the whole image both give false.
    return read == static_cast<tmsize_t>(size);
}

std::vector<std::uint8_t> Encode(int compression, std::uint32_t group3Options, const Image& image)
{
    MemoryFile file;
    std::vector<std::uint8_t> raw;
    TIFF* writer = Open(&file, "w");
    if (writer == nullptr)
        return raw;
    SetFields(writer, compression, group3Options, false, image.width, image.height);
    std::vector<std::uint8_t> copy = image.bits;
    TIFFWriteEncodedStrip(writer, 0, copy.data(), static_cast<tmsize_t>(copy.size()));
    TIFFClose(writer);
    TIFF* reader = Open(&file, "r");
    if (reader == nullptr)
        return raw;
    const tmsize_t size = static_cast<tmsize_t>(TIFFRawStripSize(reader, 0));
    if (size > 0) {
        raw.resize(static_cast<std::size_t>(size));
        TIFFReadRawStrip(reader, 0, raw.data(), size);
    }
    TIFFClose(reader);
    return raw;
}

}  // namespace tifftest
