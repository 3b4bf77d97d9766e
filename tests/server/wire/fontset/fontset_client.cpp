// An Xlib client that makes a font set the way Xt's String to FontSet conversion does, in the
// locale it is started in: "fontset_client <base font name list>". It prints each charset
// the font set lacks, with "(the path has fonts of it)" when ListFonts finds a font of that
// charset, and ends with status 1 when such a charset was reported missing, 2 when no font
// set came about, else 0.

#include <X11/Xlib.h>

#include <clocale>
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fontset_client <base font name list>\n");
        return 2;
    }
    if (std::setlocale(LC_ALL, "") == nullptr || !XSupportsLocale()) {
        std::fprintf(stderr, "fontset_client: the locale is not supported\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "fontset_client: cannot open the display\n");
        return 2;
    }
    char** missing = nullptr;
    int missingCount = 0;
    char* fallback = nullptr;
    XFontSet set = XCreateFontSet(display, argv[1], &missing, &missingCount, &fallback);
    int status = set != nullptr ? 0 : 2;
    for (int i = 0; i < missingCount; ++i) {
        const std::string pattern = std::string("-*-*-*-*-*-*-*-*-*-*-*-*-") + missing[i];
        int found = 0;
        char** names = XListFonts(display, pattern.c_str(), 1, &found);
        if (names != nullptr)
            XFreeFontNames(names);
        std::printf("missing %s%s\n", missing[i], found > 0 ? " (the path has fonts of it)" : "");
        if (found > 0 && status == 0)
            status = 1;
    }
    if (missing != nullptr)
        XFreeStringList(missing);
    if (set != nullptr) {
        XFontStruct** fonts = nullptr;
        char** fontNames = nullptr;
        const int count = XFontsOfFontSet(set, &fonts, &fontNames);
        for (int i = 0; i < count; ++i)
            std::printf("font %s\n", fontNames[i]);
        XFreeFontSet(display, set);
    }
    XCloseDisplay(display);
    return status;
}
