// The installed set of fonts (the font directory's files and the registered ones), the
// mapper from LOGFONT to a face, font objects, and enumeration.

#include "win32/gdi32/font_model.h"
#include "win32/gdi32/test_hooks.h"
#include "win32/kernel32/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <tuple>

namespace win32::gdi {

namespace {

constexpr const char* kDefaultFontDirectory = "/usr/share/fonts/truetype/dejavu";
// The proportional family, a comma, then the fixed-pitch one; the FontSet constructor splits it.
constexpr const char* kDefaultFallbackFaces = "DejaVu Sans,DejaVu Sans Mono";
// 64 MiB, or 67108864 bytes; a file of exactly this size is still read.
constexpr std::int64_t kMaxFontFile = std::int64_t{64} << 20;

using FacePtr = std::shared_ptr<const FontFace>;

// Font paths are Windows paths (the font cache's among them) mapped by the drive table; UNC
// paths are refused there.
bool FontFilePath(const char* path, std::string& out)
{
    if (path == nullptr || *path == '\0')
        return false;
    return kernel::MapPathTo(path, out);
}

// A regular file read whole, so that what is checked is what is used.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes)
{
    // The size is taken once from the open descriptor, so a file that shrinks meanwhile ends in a
    // read of 0 and fails, and bytes added later are left out. On failure the buffer may be partly
    // filled; both callers drop it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // Directories and devices are turned away here, and the size is checked before any memory is
    // reserved for it. An empty file passes with no bytes.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 && st.st_size <= kMaxFontFile;
    if (ok) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                ok = false;
            else
                done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return ok;
}

// Names styles for raster faces, whose resources bring only a weight and a slant; TrueType faces
// use the style name read from the file. Bold starts at 600.
std::string StyleNameOf(int weight, bool italic)
{
    if (weight >= FW_SEMIBOLD)
        return italic ? "Bold Italic" : "Bold";
    return italic ? "Italic" : "Regular";
}

// The faces of a font file: every FONT resource of a raster font file, every scalable face
// of anything else FreeType reads.
std::vector<FacePtr> LoadFaces(const std::vector<std::uint8_t>& bytes)
{
    std::vector<FacePtr> faces;
    // The two letters open a DOS or Windows executable, the container of raster font files. Such a
    // file is not tried as TrueType when parsing fails. An empty result means there is nothing to
    // install.
    if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
        std::vector<fnt::RasterFont> fonts;
        if (!fnt::ParseFontFile(bytes, fonts))
            return faces;
        for (fnt::RasterFont& font : fonts) {
            auto face = std::make_shared<FontFace>();
            face->kind = FontFace::Kind::Raster;
            face->family = font.face;
            face->fullName = font.face;
            face->weight = font.weight;
            face->italic = font.italic != 0;
            face->style = StyleNameOf(face->weight, face->italic);
            face->charSet = font.charSet;
            // The font is moved away here, so each field copied from it has to be read above this
            // line.
            face->raster = std::make_shared<const fnt::RasterFont>(std::move(font));
            faces.push_back(std::move(face));
        }
        return faces;
    }
    // One copy of the file's bytes, held by shared pointer, is given to ReadFaces for the whole
    // file, however many faces it holds.
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(bytes);
    std::vector<truetype::FaceSource> sources;
    if (!truetype::ReadFaces(shared, sources))
        return faces;
    for (truetype::FaceSource& source : sources) {
        auto face = std::make_shared<FontFace>();
        face->kind = FontFace::Kind::TrueType;
        face->family = source.info.family;
        face->style = source.info.style;
        face->fullName = source.info.fullName;
        face->weight = source.info.weight;
        face->italic = source.info.italic;
        face->charSet = ANSI_CHARSET;
        // Moves the source away, so the names, weight and slant are copied out of its info first.
        face->trueType = std::make_shared<const truetype::FaceSource>(std::move(source));
        faces.push_back(std::move(face));
    }
    return faces;
}

// A face of blank glyphs, for a machine on which no font at all can be found, so that text
// functions still answer.
FacePtr BlankFace()
{
    // Built once and kept, so repeated fallbacks get the same face pointer and can share one
    // cached instance.
    static const FacePtr face = [] {
        auto font = std::make_shared<fnt::RasterFont>();
        font->version = 0x200;
        font->vertRes = font->horizRes = 96;
        font->ascent = 13;
        font->weight = FW_NORMAL;
        font->pixHeight = 16;
        font->pixWidth = font->avgWidth = font->maxWidth = 8;
        font->pitchAndFamily = FF_MODERN;
        font->firstChar = 32;
        font->lastChar = 255;
        font->face = "System";
        // 224 entries cover codes 32 to 255. They all point at offset 0, where the 16 zero bytes
        // make one blank glyph 8 pixels wide and 16 rows high.
        font->entries.assign(224, fnt::CharEntry{8, 0});
        font->resource.assign(16, 0);
        auto f = std::make_shared<FontFace>();
        f->family = f->fullName = font->face;
        f->style = "Regular";
        f->raster = std::move(font);
        return FacePtr(std::move(f));
    }();
    return face;
}

// Only the characters of s are lowered, so the suffix must be given in lower case.
bool EndsWithNoCase(const std::string& s, const char* suffix)
{
    const std::size_t n = std::strlen(suffix);
    if (s.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i])
            return false;
    return true;
}

// One file added through AddFontResource, keyed by its mapped path. The count is the number of
// adds not yet undone by RemoveFontResource; it starts at 1, and the entry is erased when it falls
// to 0.
struct Registration {
    std::string path;
    int count = 0;
    std::vector<FacePtr> faces;
};

// The installed faces and the two fallback family names. The environment is read only in the
// constructor, so a later change shows up only when ReloadFontSet builds a new set.
struct FontSet {
    std::vector<FacePtr> directory;
    std::vector<Registration> registrations;
    std::string proportional;
    std::string fixed;

    FontSet()
    {
        const char* dir = std::getenv("XSERVER_WINDOWS_FONTS");
        std::string path;
        // A variable that is set but empty is refused by FontFilePath, which leaves the set
        // without directory fonts; only an unset one brings in the default directory.
        if (FontFilePath(dir != nullptr ? dir : kDefaultFontDirectory, path))
            LoadDirectory(path);
        const char* fallbacks = std::getenv("XSERVER_FALLBACK_FACES");
        // Here an empty variable counts as unset, unlike the directory above.
        const std::string names = fallbacks != nullptr && *fallbacks != '\0' ? fallbacks : kDefaultFallbackFaces;
        // "DejaVu Sans,DejaVu Sans Mono" splits into proportional "DejaVu Sans" and fixed "DejaVu
        // Sans Mono". Without a comma the one name serves for both. Spaces around the comma are
        // not trimmed and would become part of a name.
        const std::size_t comma = names.find(',');
        proportional = names.substr(0, comma);
        fixed = comma == std::string::npos ? proportional : names.substr(comma + 1);
    }

    // Subdirectories are not searched. A file that cannot be read, or that yields no faces, is
    // passed over and the rest still load.
    void LoadDirectory(const std::string& path)
    {
        DIR* dir = path.empty() ? nullptr : ::opendir(path.c_str());
        if (dir == nullptr)
            return;
        std::vector<std::string> files;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (EndsWithNoCase(name, ".ttf") || EndsWithNoCase(name, ".fon"))
                files.push_back(name);
        }
        ::closedir(dir);
        // readdir promises no order. Sorting keeps the installed order the same from run to run,
        // and MapFont depends on it when it falls back to the first face or meets faces that tie.
        std::sort(files.begin(), files.end());
        for (const std::string& name : files) {
            std::vector<std::uint8_t> bytes;
            if (!ReadWholeFile(path + "/" + name, bytes))
                continue;
            for (FacePtr& face : LoadFaces(bytes))
                directory.push_back(std::move(face));
        }
    }

    // The pointer goes into the vector, so it is good only until a registration is added or
    // erased.
    Registration* Find(const std::string& path)
    {
        for (Registration& r : registrations)
            if (r.path == path)
                return &r;
        return nullptr;
    }
};

std::unique_ptr<FontSet>& FontSetSlot()
{
    static std::unique_ptr<FontSet> set;
    return set;
}

// Builds the set on first use, which reads the font files at that moment. ReloadFontSet destroys
// the old set, so a reference from here must not be kept across it.
FontSet& Fonts()
{
    std::unique_ptr<FontSet>& set = FontSetSlot();
    if (set == nullptr)
        set = std::make_unique<FontSet>();
    return *set;
}

// Instances shared by every font that maps to the same face and size, for as long as one of
// them lives.
using InstanceKey = std::tuple<const FontFace*, LONG, LONG, bool, bool>;
// Weak references, so the cache does not keep an instance alive by itself. The face pointer in a
// key cannot come to mean another face while its entry is live, because the instance owns its
// face.
std::map<InstanceKey, std::weak_ptr<FontInstance>>& InstanceCache()
{
    static std::map<InstanceKey, std::weak_ptr<FontInstance>> cache;
    return cache;
}

std::shared_ptr<FontInstance> SharedInstance(const FacePtr& face, const LOGFONTA& lf, bool bold, bool italic)
{
    const bool raster = face->kind == FontFace::Kind::Raster;
    // Raster faces are never scaled, so requests that differ only in height or width get the same
    // key and share one instance.
    const InstanceKey key{face.get(), raster ? 0 : lf.lfHeight, raster ? 0 : lf.lfWidth, bold, italic};
    auto& cache = InstanceCache();
    // Drops the entries whose instances have died on each lookup; otherwise the map would grow
    // with each new size a client asked for.
    for (auto it = cache.begin(); it != cache.end();)
        it = it->second.expired() ? cache.erase(it) : std::next(it);
    if (auto found = cache[key].lock())
        return found;
    auto made = MakeInstance(face, lf, bold, italic);
    cache[key] = made;
    return made;
}

// The character height the raster size rule compares: without the internal leading for a
// negative lfHeight, the whole cell for a positive one.
int RasterHeight(const FontFace& face, LONG lfHeight)
{
    // A cell of 16 with an internal leading of 3 compares as 13 for a negative height and as 16
    // for a positive one. The leading is capped at the cell, so the result never drops below 0.
    const fnt::RasterFont& r = *face.raster;
    return lfHeight < 0 ? r.pixHeight - std::min<int>(r.internalLeading, r.pixHeight) : r.pixHeight;
}

// A preference, not a filter: when no face passes, the list stays as it was. A list that starts
// with a face therefore never becomes empty, which MapFont needs for its calls to front().
template <class Keep>
void KeepIfAny(std::vector<FacePtr>& faces, Keep keep)
{
    std::vector<FacePtr> kept;
    for (const FacePtr& f : faces)
        if (keep(*f))
            kept.push_back(f);
    if (!kept.empty())
        faces = std::move(kept);
}

// Keeps the installed order. An empty name finds nothing, which sends MapFont on to its fallback
// families.
std::vector<FacePtr> FacesNamed(const std::string& name)
{
    std::vector<FacePtr> found;
    if (name.empty())
        return found;
    for (const FacePtr& f : InstalledFaces())
        if (SameFaceName(f->family, name))
            found.push_back(f);
    return found;
}

}  // namespace

std::string RequestedFaceName(const CHAR (&name)[LF_FACESIZE])
{
    std::size_t n = 0;
    while (n < LF_FACESIZE - 1 && name[n] != '\0')
        ++n;
    return std::string(name, n);
}

bool SameFaceName(const std::string& a, const std::string& b)
{
    // Lengths are compared after the cut, so a 40-character family equals a request holding its
    // first 31 characters, the most a LOGFONT can carry.
    const std::size_t limit = LF_FACESIZE - 1;
    const std::size_t na = std::min(a.size(), limit);
    const std::size_t nb = std::min(b.size(), limit);
    if (na != nb)
        return false;
    for (std::size_t i = 0; i < na; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Fonts created earlier keep their instances, and through them their faces; only later mappings
// see the new set.
void ReloadFontSet()
{
    FontSetSlot() = std::make_unique<FontSet>();
}

std::vector<FacePtr> InstalledFaces()
{
    FontSet& set = Fonts();
    std::vector<FacePtr> all = set.directory;
    for (const Registration& r : set.registrations)
        all.insert(all.end(), r.faces.begin(), r.faces.end());
    return all;
}

std::shared_ptr<FontInstance> MapFont(const LOGFONTA& lf)
{
    // The faces of that name; none: the fixed or the proportional fallback family; none of
    // those either: whatever is installed first, and at last the blank face.
    std::vector<FacePtr> faces = FacesNamed(RequestedFaceName(lf.lfFaceName));
    // The low two bits hold the pitch. Only FIXED_PITCH selects the fixed family; default and
    // variable pitch go to the proportional one.
    if (faces.empty())
        faces = FacesNamed((lf.lfPitchAndFamily & 3) == FIXED_PITCH ? Fonts().fixed : Fonts().proportional);
    if (faces.empty()) {
        const std::vector<FacePtr> all = InstalledFaces();
        // Takes the whole family of the first face rather than that face alone, so the weight,
        // slant and size steps below still have a choice.
        if (!all.empty())
            faces = FacesNamed(all.front()->family);
    }
    if (faces.empty())
        faces.push_back(BlankFace());
    // The character set preferred; quality, precisions and pitch never take part once a
    // name has matched.
    if (lf.lfCharSet != DEFAULT_CHARSET)
        KeepIfAny(faces, [&](const FontFace& f) { return f.charSet == lf.lfCharSet; });
    // Settles on one kind, that of the first remaining face, so the size step can read the raster
    // data of each candidate.
    const FontFace::Kind kind = faces.front()->kind;
    KeepIfAny(faces, [&](const FontFace& f) { return f.kind == kind; });
    // The italic face when asked (else one is sheared), then the nearest weight.
    const bool wantItalic = lf.lfItalic != 0;
    KeepIfAny(faces, [&](const FontFace& f) { return f.italic == wantItalic; });
    // FW_DONTCARE counts as 400, and other values are held between 1 and 1000.
    const int wantWeight = lf.lfWeight == FW_DONTCARE ? FW_NORMAL : std::clamp<LONG>(lf.lfWeight, 1, 1000);
    int bestWeight = faces.front()->weight;
    for (const FacePtr& f : faces) {
        const int d = std::abs(f->weight - wantWeight);
        const int best = std::abs(bestWeight - wantWeight);
        // On a tie the lighter weight wins: for 550 with faces of 400 and 700, both 150 away, 400
        // is taken.
        if (d < best || (d == best && f->weight < bestWeight))
            bestWeight = f->weight;
    }
    KeepIfAny(faces, [&](const FontFace& f) { return f.weight == bestWeight; });
    // A raster size: the largest character height not above |lfHeight|, else the
    // smallest; never scaled.
    FacePtr chosen = faces.front();
    if (kind == FontFace::Kind::Raster) {
        // Widened before negation, because the lowest LONG has no positive counterpart.
        const std::int64_t wanted = lf.lfHeight < 0 ? -std::int64_t{lf.lfHeight} : lf.lfHeight;
        FacePtr smallest;
        FacePtr below;
        // With character heights 13, 16 and 20, a request of -15 takes 13, and -10, below them
        // all, takes 13 as the smallest. Height 0 never sets below, so it gets the smallest too.
        // Among equal heights the first one stays.
        for (const FacePtr& f : faces) {
            const int h = RasterHeight(*f, lf.lfHeight);
            if (smallest == nullptr || h < RasterHeight(*smallest, lf.lfHeight))
                smallest = f;
            if (wanted != 0 && h <= wanted && (below == nullptr || h > RasterHeight(*below, lf.lfHeight)))
                below = f;
        }
        chosen = below != nullptr ? below : smallest;
    }
    // Made bold only when 600 or more was asked and the chosen face is lighter: 700 asked with
    // only a 400 face is emboldened, while a real bold face is left alone.
    const bool bold = lf.lfWeight >= FW_SEMIBOLD && chosen->weight < FW_SEMIBOLD;
    const bool italic = wantItalic && !chosen->italic;
    return SharedInstance(chosen, lf, bold, italic);
}

FontInstance* SelectedFont(DeviceContext& dc)
{
    if (dc.font == nullptr)
        return nullptr;
    // The mapped instance is stored in the font object, so this happens once per object and a
    // later change of the installed set does not alter it. The raw pointer returned below lives as
    // long as that object holds the instance.
    if (dc.font->instance == nullptr) {
        // The stock font: the proportional fallback face, at the 16-pixel em of a height 0.
        LOGFONTA lf{};
        lf.lfWeight = FW_NORMAL;
        const std::string& name = Fonts().proportional;
        // lf is zeroed and at most 31 bytes are copied, so the name stays terminated.
        std::memcpy(lf.lfFaceName, name.data(), std::min<std::size_t>(name.size(), LF_FACESIZE - 1));
        dc.font->instance = MapFont(lf);
    }
    return dc.font->instance.get();
}

std::shared_ptr<FontInstance> EnumerationInstance(const FacePtr& face)
{
    // A height of 0 gives a TrueType face the 16-pixel em; a raster face keeps its own size. No
    // style is synthesised, so the client is shown the face as installed.
    LOGFONTA lf{};
    lf.lfWeight = face->weight;
    return SharedInstance(face, lf, false, false);
}

}  // namespace win32::gdi

namespace win32 {

using namespace win32::gdi;

int AddFontResource(LPCSTR lpszFilename)
{
    OVX_GDI_CALL("AddFontResource");
    std::string path;
    if (!FontFilePath(lpszFilename, path))
        return 0;
    FontSet& set = Fonts();
    // Adding the same mapped path again only raises the count. The file is not read a second time,
    // and the answer is again its number of faces.
    if (Registration* r = set.Find(path)) {
        ++r->count;
        return static_cast<int>(r->faces.size());
    }
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(path, bytes))
        return 0;
    std::vector<FacePtr> faces = LoadFaces(bytes);
    // A file without usable faces is not registered, so removing it later answers FALSE.
    if (faces.empty())
        return 0;
    // Taken before the faces are moved into the registration, which leaves the local vector
    // without them.
    const int added = static_cast<int>(faces.size());
    set.registrations.push_back(Registration{path, 1, std::move(faces)});
    return added;
}

BOOL RemoveFontResource(LPCSTR lpFileName)
{
    OVX_GDI_CALL("RemoveFontResource");
    std::string path;
    if (!FontFilePath(lpFileName, path))
        return FALSE;
    FontSet& set = Fonts();
    // Each remove undoes one add: after two adds the first remove only lowers the count and still
    // answers TRUE, and the second erases the entry. Fonts from the font directory have no
    // registration and cannot be removed here.
    Registration* r = set.Find(path);
    if (r == nullptr)
        return FALSE;
    // Fonts made from the faces keep them alive; the installed set forgets them.
    if (--r->count == 0)
        set.registrations.erase(set.registrations.begin() + (r - set.registrations.data()));
    return TRUE;
}

HFONT CreateFontIndirect(const LOGFONTA* lplf)
{
    OVX_GDI_CALL("CreateFontIndirect");
    if (lplf == nullptr)
        return nullptr;
    auto* font = new (std::nothrow) FontObject;
    if (font == nullptr)
        return nullptr;
    // The request is stored as given, while the face it maps to is settled on the next line. Fonts
    // installed afterwards do not change a font that already exists.
    font->logFont = *lplf;
    font->instance = MapFont(*lplf);
    // The handle is read only once registration has succeeded; a failure gives the client null.
    if (!RegisterObject(font))
        return nullptr;
    return static_cast<HFONT>(font->handle);
}

HFONT CreateFont(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                 DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                 DWORD iQuality, DWORD iPitchAndFamily, LPCSTR pszFaceName)
{
    OVX_GDI_CALL("CreateFont");
    LOGFONTA lf{};
    lf.lfHeight = cHeight;
    lf.lfWidth = cWidth;
    lf.lfEscapement = cEscapement;
    lf.lfOrientation = cOrientation;
    lf.lfWeight = cWeight;
    // The DWORD arguments are cut to their low 8 bits to fit the LOGFONT fields.
    lf.lfItalic = static_cast<BYTE>(bItalic);
    lf.lfUnderline = static_cast<BYTE>(bUnderline);
    lf.lfStrikeOut = static_cast<BYTE>(bStrikeOut);
    lf.lfCharSet = static_cast<BYTE>(iCharSet);
    lf.lfOutPrecision = static_cast<BYTE>(iOutPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(iClipPrecision);
    lf.lfQuality = static_cast<BYTE>(iQuality);
    lf.lfPitchAndFamily = static_cast<BYTE>(iPitchAndFamily);
    // strncpy adds no terminator when the name fills its limit; the zeroed last byte of lfFaceName
    // supplies it. A null name leaves the field empty, and MapFont then uses a fallback family.
    if (pszFaceName != nullptr)
        std::strncpy(lf.lfFaceName, pszFaceName, LF_FACESIZE - 1);
    return CreateFontIndirect(&lf);
}

}  // namespace win32
