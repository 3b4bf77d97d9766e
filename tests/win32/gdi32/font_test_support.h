#pragma once

// Shared by the font tests: a 32-bit memory DC drawing into a bitmap of its own, and the
// fonts a test makes, all given back when it ends.

#include "gdi_test_support.h"

#include "win32/gdi32/gdi32.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace gdi_test {

class TextTest : public GdiTest {
protected:
    TextTest(int w, int h) : width(w), height(h) {}
    void SetUp() override
    {
        GdiTest::SetUp();
        UseProfile(PixelFormat::Xrgb32);
        dc = win32::CreateCompatibleDC(nullptr);
        bitmap = win32::CreateBitmap(width, height, 1, 32, nullptr);
        oldBitmap = win32::SelectObject(dc, bitmap);
        oldFont = win32::GetCurrentObject(dc, win32::OBJ_FONT);
    }
    void TearDown() override
    {
        win32::SelectObject(dc, oldFont);
        for (win32::HFONT f : fonts)
            win32::DeleteObject(f);
        win32::SelectObject(dc, oldBitmap);
        win32::DeleteObject(bitmap);
        win32::DeleteDC(dc);
        GdiTest::TearDown();
    }
    // Makes the font, selects it and keeps it to be deleted at the end.
    win32::HFONT Use(const win32::LOGFONTA& lf)
    {
        win32::HFONT f = win32::CreateFontIndirect(&lf);
        fonts.push_back(f);
        win32::SelectObject(dc, f);
        return f;
    }
    win32::HFONT Use(const char* face, win32::LONG lfHeight, win32::LONG weight = win32::FW_NORMAL,
                     win32::BYTE italic = 0, win32::BYTE pitch = 0)
    {
        win32::LOGFONTA lf{};
        lf.lfHeight = lfHeight;
        lf.lfWeight = weight;
        lf.lfItalic = italic;
        lf.lfPitchAndFamily = pitch;
        std::memcpy(lf.lfFaceName, face, std::min<std::size_t>(std::strlen(face), win32::LF_FACESIZE - 1));
        return Use(lf);
    }
    win32::TEXTMETRICA Metrics()
    {
        win32::TEXTMETRICA tm{};
        EXPECT_TRUE(win32::GetTextMetrics(dc, &tm));
        return tm;
    }
    std::vector<std::uint32_t> Pixels() const { return win32::gdi::BitmapSnapshotDevice(bitmap); }

    int width;
    int height;
    win32::HDC dc{};
    win32::HBITMAP bitmap{};
    win32::HGDIOBJ oldBitmap{};
    win32::HGDIOBJ oldFont{};
    std::vector<win32::HFONT> fonts;
};

}  // namespace gdi_test
