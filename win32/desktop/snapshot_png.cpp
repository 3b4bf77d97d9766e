// PNG files of snapshots, through libpng's simplified interface.

#include "win32/desktop/framebuffer.h"

#include <png.h>

#include <cstring>

namespace win32::desktop {

bool WritePng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb)
{
    // The first cast makes the product a size_t, so it is not computed in int. A 2 x 2 image needs
    // exactly 12 bytes.
    if (width <= 0 || height <= 0 || rgb.size() != static_cast<std::size_t>(width) * height * 3)
        return false;
    png_image image;
    // libpng expects the structure zeroed and the version set before its first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    // A row stride of 0 means tightly packed rows.
    const int ok = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr);
    png_image_free(&image);
    return ok != 0;
}

bool ReadPng(const std::string& path, int* width, int* height, std::vector<std::uint8_t>* rgb)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
        return false;
    // Set after the header is read, this makes libpng convert the file's pixels to RGB; the size
    // below depends on it.
    image.format = PNG_FORMAT_RGB;
    const std::size_t size = PNG_IMAGE_SIZE(image);
    // With no background given, transparent pixels are blended onto this buffer, hence onto black.
    // The caller's old contents are lost even if decoding then fails.
    rgb->assign(size, 0);
    if (png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return false;
    }
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return true;
}

}  // namespace win32::desktop
