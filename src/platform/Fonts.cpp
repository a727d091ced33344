// The font module: fontconfig configuration, FreeType faces, HarfBuzz shaping, cairo glyphs.
#include "platform/Fonts.h"

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <hb-ot.h>
#include <hb.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "platform/CairoApi.h"
#include "platform/CodePages.h"

namespace fonts {

// What FontFace::Load opens for one font file and index. The HarfBuzz objects are made immutable
// there, so Shape reads them on many threads without a lock. The FreeType face and the cairo faces
// change state while in use, so each has its own mutex.
struct FaceData {
    FT_Face ftFace = nullptr;  // hinted advances only, under hintFaceLock
    std::mutex hintFaceLock;
    hb_face_t* hbFace = nullptr;
    hb_font_t* hbFont = nullptr;  // hb-ot functions, scale = units per em; shareable
    std::mutex cairoLock;
    // The index is the variant DrawGlyphs computes: bit 0 for synthetic bold, bit 1 for synthetic
    // oblique. A slot stays null until a drawing first needs it, and is filled under cairoLock.
    cairo_font_face_t* cairoFaces[4] = {};  // plain, bold, oblique, bold oblique
};

namespace {

// Guards the fontconfig configuration, the FreeType library and face creation.
std::recursive_mutex& LibraryLock() {
    static std::recursive_mutex lock;
    return lock;
}

// One row gives both an alias in ConfigurationXml and a name that LookupFamily reports as found
// without asking fontconfig.
struct PinnedFamily {
    const char* name;
    // Tried in this order; a null slot is skipped when the alias is written.
    const char* prefer[2];
    const char* generic;  // appended after the preferred families; null for the generics
    bool georgiaMetrics;
};

// Metric-compatible stand-ins and the generics. These names always "exist", whatever
// the machine has installed, so that layout never depends on installed packages.
const PinnedFamily kPinnedFamilies[] = {
    {"Times New Roman", {"Tinos", "Liberation Serif"}, "serif", false},
    {"Times", {"Tinos", "Liberation Serif"}, "serif", false},
    {"Arial", {"Arimo", "Liberation Sans"}, "sans-serif", false},
    {"Helvetica", {"Arimo", "Liberation Sans"}, "sans-serif", false},
    {"Courier New", {"Cousine", "Liberation Mono"}, "monospace", false},
    {"Courier", {"Cousine", "Liberation Mono"}, "monospace", false},
    {"Georgia", {"Gelasio", nullptr}, "serif", true},
    {"serif", {"DejaVu Serif", nullptr}, nullptr, false},
    {"sans-serif", {"DejaVu Sans", nullptr}, nullptr, false},
    {"monospace", {"DejaVu Sans Mono", nullptr}, nullptr, false},
};

// Georgia's own vertical metrics (Gelasio only matches its widths).
const FaceMetrics kGeorgiaMetrics = {2048, 1878, 449, 0, -181, 134, 0, 0};

// Family names compare as fontconfig compares them: ignoring ASCII case and blanks.
bool SameFamilyName(const char* a, const char* b) {
    // Blanks are skipped before the end test, so trailing blanks do not matter either: "DejaVu
    // Sans " equals "dejavusans". Only A to Z are folded; other bytes must match exactly.
    for (;;) {
        while (*a == ' ') a++;
        while (*b == ' ') b++;
        if (!*a || !*b) return !*a && !*b;
        char ca = (*a >= 'A' && *a <= 'Z') ? char(*a + 32) : *a;
        char cb = (*b >= 'A' && *b <= 'Z') ? char(*b + 32) : *b;
        if (ca != cb) return false;
        a++, b++;
    }
}

// Returns a pointer into the static table, or null when the name is not pinned.
const PinnedFamily* FindPinned(const std::string& name) {
    for (const PinnedFamily& p : kPinnedFamilies)
        if (SameFamilyName(p.name, name.c_str())) return &p;
    return nullptr;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Tries the environment variable, then folders placed relative to the binary that holds this
// function, then the folder given at build time. A candidate counts only if it contains a
// "gelasio" folder, so a wrong or stale setting falls through to the next one. Empty when none
// fits.
std::string FindFontDataDir() {
    auto holdsFonts = [](const std::string& dir) { return !dir.empty() && IsDirectory(dir + "/gelasio"); };
    if (const char* env = getenv("VREL_FONT_DIR"); env && holdsFonts(env)) return env;
    Dl_info info{};
    if (dladdr((void*)&FindFontDataDir, &info) && info.dli_fname) {
        char resolved[PATH_MAX];
        // Symbolic links are resolved first, because the relative paths below must start from the
        // binary's real folder. A library in /usr/lib/x86_64-linux-gnu reaches
        // /usr/share/vrelpdfprint/fonts through the "/../../share" entry.
        if (realpath(info.dli_fname, resolved)) {
            std::string dir(resolved);
            dir.resize(dir.rfind('/'));
            const char* relative[] = {
                "/data/fonts", "/fonts", "/../share/vrelpdfprint/fonts",
                // installed: a multiarch library folder, the CUPS filter folder
                "/../../share/vrelpdfprint/fonts", "/../../../share/vrelpdfprint/fonts", "/../data/fonts",
                "/../../data/fonts", "/../../../data/fonts"};
            for (const char* r : relative)
                if (holdsFonts(dir + r)) return dir + r;
        }
    }
#ifdef VREL_DATA_DIR
    if (holdsFonts(VREL_DATA_DIR "/fonts")) return VREL_DATA_DIR "/fonts";
#endif
    return std::string();
}

// Quotes are left alone: the result is used only as element text, never inside an attribute.
std::string XmlEscape(const char* s) {
    std::string out;
    for (; *s; s++) {
        if (*s == '&')
            out += "&amp;";
        else if (*s == '<')
            out += "&lt;";
        else if (*s == '>')
            out += "&gt;";
        else
            out += *s;
    }
    return out;
}

// Builds the whole fontconfig configuration from fixed folders and kPinnedFamilies. The folders
// listed here are searched in addition to the bundled fonts that CreateLibrary adds.
std::string ConfigurationXml() {
    std::string xml =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
        "<dir>/usr/share/fonts</dir>\n<dir>/usr/local/share/fonts</dir>\n"
        "<cachedir>/var/cache/fontconfig</cachedir>\n<cachedir prefix=\"xdg\">fontconfig</cachedir>\n";
    for (const PinnedFamily& p : kPinnedFamilies) {
        xml += "<alias binding=\"same\"><family>" + XmlEscape(p.name) + "</family><prefer>";
        for (const char* f : p.prefer)
            if (f) xml += "<family>" + XmlEscape(f) + "</family>";
        xml += "</prefer>";
        // The generic goes to the end of the family list. Its own alias comes later in the table
        // and rules run in order, so "Arial" gains "sans-serif" here and then "DejaVu Sans" from
        // that later rule. Keep the generics last in kPinnedFamilies.
        if (p.generic) xml += std::string("<default><family>") + p.generic + "</family></default>";
        xml += "</alias>\n";
    }
    xml += "</fontconfig>\n";
    return xml;
}

struct Library {
    FcConfig* config = nullptr;
    FT_Library ft = nullptr;
};

Library* CreateLibrary() {
    auto* lib = new Library();
    // No FcInit: the system's configuration is never read (it costs ~20 ms and would let
    // installed packages change the layout).
    lib->config = FcConfigCreate();
    std::string xml = ConfigurationXml();
    if (!FcConfigParseAndLoadFromMemory(lib->config, (const FcChar8*)xml.c_str(), FcTrue)) {
        fprintf(stderr, "fonts: the font configuration could not be loaded\n");
    }
    // An empty folder name is no error: only the folders named in the configuration are then
    // searched.
    std::string dataDir = FontDataDir();
    if (!dataDir.empty()) FcConfigAppFontAddDir(lib->config, (const FcChar8*)dataDir.c_str());
    FcConfigBuildFonts(lib->config);
    // Not made the process's current configuration: every call here names it, and other
    // users of fontconfig (the PDF font loader) keep the system's.
    if (FT_Init_FreeType(&lib->ft) != 0) lib->ft = nullptr;
    return lib;
}

// Built on first use and never freed, so it outlives faces that are released late in the process.
// Callers hold LibraryLock() while they use it.
Library& TheLibrary() {
    static Library* lib = CreateLibrary();
    return *lib;
}

// Faces by (file, index), shared by every family and style that resolves to them, so
// that their width caches are shared too. Never freed.
std::map<std::pair<std::string, int>, std::shared_ptr<FontFace>>& LoadedFaces() {
    static auto* faces = new std::map<std::pair<std::string, int>, std::shared_ptr<FontFace>>();
    return *faces;
}

// One buffer per thread, reused by each Shape call and destroyed when the thread ends. It still
// holds the previous run's glyphs, so it must be cleared before text is added.
hb_buffer_t* ThreadBuffer() {
    struct Holder {
        hb_buffer_t* buffer = hb_buffer_create();
        ~Holder() { hb_buffer_destroy(buffer); }
    };
    thread_local Holder holder;
    return holder.buffer;
}

// Controls, spaces, the soft hyphen, zero-width and direction marks, line separators and the byte
// order mark. A font that lacks them should not cause a switch to another face.
bool IsIgnorableForFallback(uint32_t c) {
    return c < 0x20 || c == 0x20 || c == 0xA0 || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || c == 0xFEFF;
}

// Moves *i past the decoded character, which may take two units; *i must be below length on entry.
uint32_t DecodeAt(const char16_t* text, size_t length, size_t* i) {
    DecodedChar c = DecodeUtf16Char(text + *i, length - *i);
    *i += c.length;
    return c.codePoint;
}

// Tells the container by its first four bytes, not by the file name. A file that cannot be opened
// or is shorter than that counts as not WOFF.
bool IsWoff(const std::string& file) {
    FILE* f = fopen(file.c_str(), "rb");
    if (!f) return false;
    char magic[4] = {};
    size_t n = fread(magic, 1, 4, f);
    fclose(f);
    return n == 4 && (memcmp(magic, "wOFF", 4) == 0 || memcmp(magic, "wOF2", 4) == 0);
}

// HarfBuzz cannot read WOFF containers: rebuild a plain sfnt from FreeType's tables.
hb_face_t* HbFaceFromFreeType(FT_Face ft) {
    hb_face_t* builder = hb_face_builder_create();
    for (FT_UInt i = 0;; i++) {
        FT_ULong tag = 0, length = 0;
        // The index runs past the last table here, and the error FreeType then returns ends the
        // loop.
        if (FT_Sfnt_Table_Info(ft, i, &tag, &length) != 0) break;
        // Empty tables and tables above 64 MiB are left out, as are those that fail to load below;
        // the face is built from whatever remains.
        if (length == 0 || length > (64u << 20)) continue;
        auto* bytes = (char*)malloc(length);
        if (!bytes) continue;
        if (FT_Load_Sfnt_Table(ft, tag, 0, (FT_Byte*)bytes, &length) != 0) {
            free(bytes);
            continue;
        }
        // The blob now owns the bytes and calls free when its last reference goes. The builder
        // takes its own reference, so dropping ours two lines below does not release them.
        hb_blob_t* blob = hb_blob_create(bytes, (unsigned)length, HB_MEMORY_MODE_WRITABLE, bytes, free);
        hb_face_builder_add_table(builder, (hb_tag_t)tag, blob);
        hb_blob_destroy(blob);
    }
    // Referencing the builder's blob is what writes the collected tables out as one font file.
    // That file holds a single font, hence index 0 for the face made from it.
    hb_blob_t* sfnt = hb_face_reference_blob(builder);
    hb_face_destroy(builder);
    hb_face_t* face = hb_face_create(sfnt, 0);
    hb_blob_destroy(sfnt);
    return face;
}

}  // namespace

// Searched once per process; a later change to the environment variable has no effect.
std::string FontDataDir() {
    static const std::string dir = FindFontDataDir();
    return dir;
}

// The cairo faces own separate FreeType faces, which their user-data callback releases under
// LibraryLock(), so that lock is not taken around their destruction here. Closing ftFace changes
// the shared FreeType library and does need it.
FontFace::~FontFace() {
    if (data) {
        for (cairo_font_face_t*& f : data->cairoFaces)
            if (f) cairo_font_face_destroy(f);
        if (data->hbFont) hb_font_destroy(data->hbFont);
        if (data->hbFace) hb_face_destroy(data->hbFace);
        if (data->ftFace) {
            std::lock_guard<std::recursive_mutex> guard(LibraryLock());
            FT_Done_Face(data->ftFace);
        }
    }
    for (Fallback& f : fallbacks)
        if (f.charset) FcCharSetDestroy((FcCharSet*)f.charset);
}

// Returns the one shared FontFace for this file and index, opening it on the first request. Null
// means the file could not be opened or has no usable outlines.
std::shared_ptr<FontFace> FontFace::Load(const std::string& file, int index) {
    std::lock_guard<std::recursive_mutex> guard(LibraryLock());
    Library& lib = TheLibrary();
    auto key = std::make_pair(file, index);
    auto& loaded = LoadedFaces();
    if (auto it = loaded.find(key); it != loaded.end()) return it->second;
    if (!lib.ft) return nullptr;

    FT_Face ft = nullptr;
    if (FT_New_Face(lib.ft, file.c_str(), index, &ft) != 0) {
        // Failures are remembered as null entries, so a broken file is not opened again at the
        // next request.
        loaded[key] = nullptr;
        return nullptr;
    }
    // Bitmap-only fonts are refused: the metrics, shaping and drawing code all work in units per
    // em, which is also a divisor in Shape.
    if (!FT_IS_SCALABLE(ft) || ft->units_per_EM == 0) {
        FT_Done_Face(ft);
        loaded[key] = nullptr;
        return nullptr;
    }
    std::shared_ptr<FontFace> face(new FontFace());
    face->data = std::make_unique<FaceData>();
    face->data->ftFace = ft;
    face->file = file;
    face->index = index;
    face->familyName = ft->family_name ? ft->family_name : "";
    face->italic = (ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    face->monospace = FT_IS_FIXED_WIDTH(ft);
    // A first guess from the style flags; the weight class in the OS/2 table replaces it below
    // when it is present and not zero.
    face->weight = (ft->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;

    FaceMetrics& m = face->metrics;
    m.unitsPerEm = ft->units_per_EM;
    auto* os2 = (TT_OS2*)FT_Get_Sfnt_Table(ft, FT_SFNT_OS2);
    auto* hhea = (TT_HoriHeader*)FT_Get_Sfnt_Table(ft, FT_SFNT_HHEA);
    // FreeType marks an absent OS/2 table with version 0xFFFF. A table whose Windows ascent and
    // descent are both zero is passed over as well, since it would give lines no height.
    if (os2 && os2->version != 0xFFFF && (os2->usWinAscent || os2->usWinDescent)) {
        m.ascent = os2->usWinAscent;
        m.descent = os2->usWinDescent;
        m.strikeoutPosition = os2->yStrikeoutPosition;
        m.strikeoutThickness = os2->yStrikeoutSize;
        if (os2->usWeightClass) face->weight = os2->usWeightClass;
    } else {
        m.ascent = ft->ascender;
        // FreeType's descender is negative below the baseline, while descent is kept as a positive
        // distance, as usWinDescent is.
        m.descent = -ft->descender;
    }
    // Covers fonts without a usable strikeout size. With 2048 units per em the line becomes 102
    // units thick at height 532. Thickness is never below 1.
    if (m.strikeoutThickness <= 0) {
        m.strikeoutThickness = std::max(1, m.unitsPerEm / 20);
        m.strikeoutPosition = m.unitsPerEm * 26 / 100;
    }
    m.lineGap = hhea ? hhea->Line_Gap : 0;
    m.underlinePosition = ft->underline_position;
    m.underlineThickness = ft->underline_thickness > 0 ? ft->underline_thickness : std::max(1, m.unitsPerEm / 20);

    if (IsWoff(file)) {
        face->data->hbFace = HbFaceFromFreeType(ft);
    } else {
        hb_blob_t* blob = hb_blob_create_from_file(file.c_str());
        face->data->hbFace = hb_face_create(blob, index);
        hb_blob_destroy(blob);
    }
    // HarfBuzz objects may be shared between threads only when nothing modifies them. The
    // functions and scale of the font are therefore set before it is frozen in turn below.
    hb_face_make_immutable(face->data->hbFace);
    face->data->hbFont = hb_font_create(face->data->hbFace);
    hb_ot_font_set_funcs(face->data->hbFont);
    // With the scale equal to units per em, HarfBuzz returns positions in font units, which Shape
    // divides by unitsPerEm to get ems.
    hb_font_set_scale(face->data->hbFont, m.unitsPerEm, m.unitsPerEm);
    hb_font_make_immutable(face->data->hbFont);
    loaded[key] = face;
    return face;
}

// Returns 0 for this face itself, otherwise the position in fallbacks plus one. 0 is also the
// answer when no fallback has the character, and the text is then shaped with this face's missing
// glyph.
int FontFace::FallbackFor(uint32_t codepoint) const {
    // Held throughout, including while LibraryLock() is taken to list candidates and inside Load.
    // Locks must be taken in this order; code that holds LibraryLock() must not call into here.
    std::lock_guard<std::mutex> guard(fallbackLock);
    if (auto it = fallbackByCodepoint.find(codepoint); it != fallbackByCodepoint.end()) return it->second;
    // The candidate list is built once, on the first character this face lacks. Its order must not
    // change afterwards, because the numbers returned here are positions in it and are kept in the
    // memo and in shaped glyphs.
    if (!fallbacksListed) {
        fallbacksListed = true;
        std::lock_guard<std::recursive_mutex> libGuard(LibraryLock());
        Library& lib = TheLibrary();
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, (const FcChar8*)familyName.c_str());
        FcPatternAddString(pattern, FC_FAMILY, (const FcChar8*)"DejaVu Sans");
        FcPatternAddString(pattern, FC_FAMILY, (const FcChar8*)"DejaVu Serif");
        FcPatternAddInteger(pattern, FC_WEIGHT, IsBold() ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcConfigSubstitute(lib.config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        // FcTrue trims fonts that add no characters to those sorted before them, which keeps the
        // list short.
        FcFontSet* set = FcFontSort(lib.config, pattern, FcTrue, nullptr, &result);
        FcPatternDestroy(pattern);
        for (int i = 0; set && i < set->nfont; i++) {
            FcChar8* fileName = nullptr;
            FcCharSet* charset = nullptr;
            int faceIndex = 0;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &fileName) != FcResultMatch) continue;
            if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch) continue;
            FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &faceIndex);
            // This face has already been found to lack the character, so it is not its own
            // fallback.
            if (file == (const char*)fileName && index == faceIndex) continue;
            Fallback f;
            f.file = (const char*)fileName;
            f.index = faceIndex;
            // The character set belongs to the pattern, which goes away with the font set below.
            // The copy holds its own reference, released in the destructor.
            f.charset = FcCharSetCopy(charset);
            fallbacks.push_back(std::move(f));
        }
        if (set) FcFontSetDestroy(set);
    }
    int found = 0;
    for (size_t i = 0; i < fallbacks.size() && !found; i++) {
        Fallback& f = fallbacks[i];
        // The stored character set rules a font out without opening its file, so faces are loaded
        // only when they probably have the character.
        if (f.loadFailed || !FcCharSetHasChar((FcCharSet*)f.charset, codepoint)) continue;
        if (!f.face) {
            f.face = Load(f.file, f.index);
            if (!f.face) {
                f.loadFailed = true;
                continue;
            }
        }
        hb_codepoint_t glyph = 0;
        // The opened font has the last word: if its character map lacks the code point after all,
        // the search goes on with the next candidate.
        if (hb_font_get_nominal_glyph(f.face->data->hbFont, codepoint, &glyph)) found = int(i) + 1;
    }
    // Hostile text could name every code point: the memo stays bounded.
    if (fallbackByCodepoint.size() < 65536) fallbackByCodepoint[codepoint] = found;
    return found;
}

// Turns a number from FallbackFor into a face. Zero, an out-of-range number or a fallback that was
// never loaded gives this face, so the result is never null. The pointer stays valid after the
// lock is released because a loaded fallback is never replaced.
const FontFace* FontFace::FaceAt(int face) const {
    if (face <= 0) return this;
    std::lock_guard<std::mutex> guard(fallbackLock);
    if (size_t(face) > fallbacks.size() || !fallbacks[face - 1].face) return this;
    return fallbacks[face - 1].face.get();
}

namespace {

// Bidirectional class, simplified: strong left-to-right, strong right-to-left, neutral.
enum BidiClass : uint8_t { Bidi_L, Bidi_R, Bidi_N, Bidi_Mark };

BidiClass BidiClassOf(uint32_t c) {
    if (c < 0x80) {
        // Setting bit 0x20 folds capitals onto small letters: 'A' (0x41) becomes 'a' (0x61).
        // Digits count as left-to-right here.
        bool alnum = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
        return alnum ? Bidi_L : Bidi_N;
    }
    // These blocks are tested before the general category, so marks and digits inside them are
    // right-to-left too rather than Bidi_Mark or Bidi_L.
    if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE) ||
        (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF))
        return Bidi_R;
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
        case HB_UNICODE_GENERAL_CATEGORY_LOWERCASE_LETTER:
        case HB_UNICODE_GENERAL_CATEGORY_MODIFIER_LETTER:
        case HB_UNICODE_GENERAL_CATEGORY_OTHER_LETTER:
        case HB_UNICODE_GENERAL_CATEGORY_TITLECASE_LETTER:
        case HB_UNICODE_GENERAL_CATEGORY_UPPERCASE_LETTER:
        case HB_UNICODE_GENERAL_CATEGORY_DECIMAL_NUMBER:
        case HB_UNICODE_GENERAL_CATEGORY_LETTER_NUMBER:
        case HB_UNICODE_GENERAL_CATEGORY_OTHER_NUMBER:
            return Bidi_L;
        case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
            return Bidi_Mark;
        default:
            return Bidi_N;
    }
}

// A stretch of text with one face and one direction. The range is in UTF-16 units, end excluded;
// face is numbered as FallbackFor does.
struct ShapeRun {
    size_t start, end;
    int face;
    bool rightToLeft;
};

}  // namespace

// Splits the text into runs by face and direction, puts the runs in visual order and shapes them
// one by one. The glyphs come out left to right as drawn, with advances and offsets in ems. Their
// face numbers mean something only to the FontFace that shaped them, so pass them back to the same
// object.
void FontFace::Shape(const char16_t* text, size_t length, bool rightToLeft, bool kerning,
                     std::vector<ShapedGlyph>* glyphs) const {
    glyphs->clear();
    if (!text || length == 0) return;
    // Per UTF-16 unit: the face that has the character and its direction.
    struct Unit {
        int face;
        BidiClass bidi;
    };
    thread_local std::vector<Unit> units;
    units.assign(length, Unit{0, Bidi_N});
    bool anyRightToLeft = false;
    int previousFace = 0;
    BidiClass previousBidi = Bidi_N;
    for (size_t i = 0; i < length;) {
        size_t at = i;
        uint32_t c = DecodeAt(text, length, &i);
        hb_codepoint_t glyph = 0;
        int face = 0;
        if (IsIgnorableForFallback(c)) face = previousFace;  // spaces stay with the run around them
        else if (!hb_font_get_nominal_glyph(data->hbFont, c, &glyph)) face = FallbackFor(c);
        BidiClass bidi = BidiClassOf(c);
        if (bidi == Bidi_Mark) bidi = previousBidi;  // marks go with their base
        if (bidi == Bidi_R) anyRightToLeft = true;
        // A character made of a surrogate pair marks both of its units, so a run boundary cannot
        // fall inside it.
        for (size_t k = at; k < i; k++) units[k] = Unit{face, bidi};
        previousFace = face;
        previousBidi = bidi;
    }
    // Neutrals take the direction of the strong characters on both sides when they agree,
    // else the base direction.
    BidiClass base = rightToLeft ? Bidi_R : Bidi_L;
    // Purely left-to-right text skips this: the run split asks only whether a unit is Bidi_R, so
    // unresolved neutrals already count as left-to-right.
    if (anyRightToLeft || rightToLeft) {
        size_t i = 0;
        while (i < length) {
            if (units[i].bidi != Bidi_N) {
                i++;
                continue;
            }
            size_t j = i;
            while (j < length && units[j].bidi == Bidi_N) j++;
            // The ends of the text act as characters of the base direction. On a left-to-right
            // base, a space between two Hebrew words becomes right-to-left and joins them into one
            // run, while a full stop after the last word has the base on its other side and stays
            // left-to-right.
            BidiClass before = i > 0 ? units[i - 1].bidi : base;
            BidiClass after = j < length ? units[j].bidi : base;
            BidiClass resolved = before == after ? before : base;
            for (size_t k = i; k < j; k++) units[k].bidi = resolved;
            i = j;
        }
    }
    thread_local std::vector<ShapeRun> runs;
    runs.clear();
    for (size_t i = 0; i < length;) {
        size_t j = i + 1;
        bool runRightToLeft = units[i].bidi == Bidi_R;
        while (j < length && units[j].face == units[i].face && (units[j].bidi == Bidi_R) == runRightToLeft) j++;
        runs.push_back(ShapeRun{i, j, units[i].face, runRightToLeft});
        i = j;
    }
    // Visual order of the runs: levels 0/1 on a left-to-right base, 1/2 on a right-to-left
    // one; every maximal sequence at or above each odd level is reversed.
    if (runs.size() > 1 && (anyRightToLeft || rightToLeft)) {
        thread_local std::vector<int> levels;
        levels.clear();
        for (const ShapeRun& r : runs) levels.push_back(rightToLeft ? (r.rightToLeft ? 1 : 2) : (r.rightToLeft ? 1 : 0));
        int highest = *std::max_element(levels.begin(), levels.end());
        // On a right-to-left base, runs A (Hebrew), B (Latin), C (Hebrew) have levels 1, 2, 1.
        // Level 2 reverses B alone, which changes nothing; level 1 reverses the three to C, B, A.
        // Only the order of runs changes here; HarfBuzz orders the glyphs inside each.
        for (int level = highest; level >= 1; level--) {
            for (size_t i = 0; i < runs.size();) {
                if (levels[i] < level) {
                    i++;
                    continue;
                }
                size_t j = i;
                while (j < runs.size() && levels[j] >= level) j++;
                std::reverse(runs.begin() + ptrdiff_t(i), runs.begin() + ptrdiff_t(j));
                // The levels move with their runs, since the next lower level reads them at the
                // new positions.
                std::reverse(levels.begin() + ptrdiff_t(i), levels.begin() + ptrdiff_t(j));
                i = j;
            }
        }
    }

    hb_buffer_t* buffer = ThreadBuffer();
    hb_feature_t features[1];
    features[0].tag = HB_TAG('k', 'e', 'r', 'n');
    features[0].value = kerning ? 1 : 0;
    features[0].start = HB_FEATURE_GLOBAL_START;
    features[0].end = HB_FEATURE_GLOBAL_END;
    for (const ShapeRun& run : runs) {
        const FontFace* face = FaceAt(run.face);
        // This also resets the script, language and direction left from the previous run, so they
        // can be guessed afresh.
        hb_buffer_clear_contents(buffer);
        // The whole text is passed with the run as a range inside it, so HarfBuzz sees the
        // neighbouring characters and letters can take their joined forms across a run boundary.
        hb_buffer_add_utf16(buffer, (const uint16_t*)text, int(length), unsigned(run.start),
                            int(run.end - run.start));
        hb_buffer_guess_segment_properties(buffer);
        // Must follow the guess, which also picks a direction from the script; the direction
        // worked out above has to win.
        hb_buffer_set_direction(buffer, run.rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_shape(face->data->hbFont, buffer, features, 1);
        unsigned count = 0;
        hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
        // Each face is divided by its own units per em, so a 1000-unit fallback and a 2048-unit
        // main face give advances that can be added up.
        double scale = 1.0 / face->metrics.unitsPerEm;
        for (unsigned g = 0; g < count; g++) {
            glyphs->push_back(ShapedGlyph{info[g].codepoint, run.face, float(pos[g].x_advance * scale),
                                          float(pos[g].x_offset * scale), float(pos[g].y_offset * scale)});
        }
    }
}

// Width in ems of the text shaped left to right with kerning; multiply by the font size to get a
// length. Results for texts of up to 64 units are cached per face.
double FontFace::MeasureEm(const char16_t* text, size_t length) const {
    if (!text || length == 0) return 0;
    constexpr size_t kLongestCachedText = 64;
    // All faces together: a book has far fewer distinct words, hostile text cannot grow it.
    constexpr size_t kMostCachedTexts = 1 << 18;
    static std::atomic<size_t> cachedTexts{0};
    std::u16string_view key(text, length);
    bool cacheable = length <= kLongestCachedText;
    if (cacheable) {
        // A shared lock lets several threads read the cache at once; only an insertion takes it
        // exclusively.
        std::shared_lock<std::shared_mutex> guard(widthLock);
        if (auto it = widthCache.find(key); it != widthCache.end()) return it->second;
    }
    thread_local std::vector<ShapedGlyph> glyphs;
    // Shaping runs without the cache lock. Two threads may measure the same text at once; both get
    // the same width, and emplace stores and counts just one of them.
    Shape(text, length, false, true, &glyphs);
    double width = 0;
    for (const ShapedGlyph& g : glyphs) width += g.xAdvance;
    if (cacheable) {
        std::unique_lock<std::shared_mutex> guard(widthLock);
        if (cachedTexts.load(std::memory_order_relaxed) < kMostCachedTexts && widthCache.emplace(key, width).second)
            cachedTexts.fetch_add(1, std::memory_order_relaxed);
    }
    return width;
}

// Takes glyphs from Shape on this same object and draws them from x rightwards along baselineY,
// with emSize turning ems into the context's units.
void FontFace::DrawGlyphs(cairo_t* cr, const std::vector<ShapedGlyph>& glyphs, double x, double baselineY,
                          double emSize, bool syntheticBold, bool syntheticItalic, bool antialias) const {
    if (glyphs.empty() || emSize <= 0) return;
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, antialias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    // Without metric hinting cairo does not round the font's metrics to whole pixels, in keeping
    // with the fractional advances from Shape.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    cairo_set_font_size(cr, emSize);

    thread_local std::vector<cairo_glyph_t> run;
    double pen = x;
    size_t i = 0;
    while (i < glyphs.size()) {
        int faceIndex = glyphs[i].face;
        const FontFace* face = FaceAt(faceIndex);
        run.clear();
        for (; i < glyphs.size() && glyphs[i].face == faceIndex; i++) {
            const ShapedGlyph& g = glyphs[i];
            // Font offsets grow upwards and cairo's y grows downwards, hence the subtraction. The
            // pen position carries over from one face run to the next.
            run.push_back(cairo_glyph_t{g.glyph, pen + g.xOffset * emSize, baselineY - g.yOffset * emSize});
            pen += g.xAdvance * emSize;
        }
        // Synthesis is applied only for a style the face lacks. Bold and italic asked of a face
        // that is already bold give 0 | 2 = 2, so only the slant is added.
        int variant = (syntheticBold && !face->IsBold() ? 1 : 0) | (syntheticItalic && !face->IsItalic() ? 2 : 0);
        cairo_font_face_t* cairoFace = nullptr;
        {
            // Taken before LibraryLock(), and held so that two threads cannot both fill the same
            // slot.
            std::lock_guard<std::mutex> guard(face->data->cairoLock);
            if (!face->data->cairoFaces[variant]) {
                // cairo gets its own FreeType face: it locks it itself while rendering.
                FT_Face own = nullptr;
                {
                    std::lock_guard<std::recursive_mutex> libGuard(LibraryLock());
                    if (TheLibrary().ft) FT_New_Face(TheLibrary().ft, face->file.c_str(), face->index, &own);
                }
                // The run is left out, but the pen has already moved past it, so the runs after it
                // keep their places. The slot stays null and the next drawing tries again.
                if (!own) continue;
                cairo_font_face_t* created = cairo_ft_font_face_create_for_ft_face(own, FT_LOAD_DEFAULT);
                static const cairo_user_data_key_t ownKey = {};
                // cairo may keep the font face in its caches after our reference is dropped, so
                // the FreeType face is closed only when cairo destroys the font face. The address
                // of ownKey identifies the entry, which is why it is static.
                cairo_font_face_set_user_data(created, &ownKey, own, [](void* p) {
                    std::lock_guard<std::recursive_mutex> libGuard(LibraryLock());
                    FT_Done_Face((FT_Face)p);
                });
                unsigned synth = 0;
                if (variant & 1) synth |= CAIRO_FT_SYNTHESIZE_BOLD;
                if (variant & 2) synth |= CAIRO_FT_SYNTHESIZE_OBLIQUE;
                if (synth) cairo_ft_font_face_set_synthesize(created, synth);
                face->data->cairoFaces[variant] = created;
            }
            cairoFace = face->data->cairoFaces[variant];
        }
        cairo_set_font_face(cr, cairoFace);
        cairo_show_glyphs(cr, run.data(), int(run.size()));
    }
    // Puts back cairo's default face, so the context no longer refers to ours.
    cairo_set_font_face(cr, nullptr);
}

// Advance in whole pixels of one glyph, hinted at a size of pixelEm pixels per em. The face number
// is the one Shape stored in the glyph. Gives 0 when the size is not positive or the glyph cannot
// be loaded.
int FontFace::HintedAdvance(int faceIndex, uint32_t glyph, int pixelEm) const {
    const FontFace* face = FaceAt(faceIndex);
    if (pixelEm <= 0) return 0;
    uint64_t key = (uint64_t(unsigned(faceIndex)) << 48) | (uint64_t(unsigned(pixelEm) & 0xFFFF) << 32) | glyph;
    {
        std::lock_guard<std::mutex> guard(hintLock);
        if (auto it = hintedAdvances.find(key); it != hintedAdvances.end()) return it->second;
    }
    int advance = 0;
    {
        // The pixel size and the glyph slot are state of the FreeType face, so setting, loading
        // and reading must happen under one lock. It belongs to the resolved face, which several
        // main faces may share as a fallback. hintLock is not held meanwhile.
        std::lock_guard<std::mutex> guard(face->data->hintFaceLock);
        FT_Face ft = face->data->ftFace;
        if (FT_Set_Pixel_Sizes(ft, 0, FT_UInt(std::min(pixelEm, 0xFFFF))) == 0 &&
            FT_Load_Glyph(ft, glyph, FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL) == 0)
            advance = int((ft->glyph->advance.x + 32) >> 6);
    }
    std::lock_guard<std::mutex> guard(hintLock);
    // Beyond this size new values are still computed and returned, but no longer kept.
    if (hintedAdvances.size() < 200000) hintedAdvances[key] = advance;
    return advance;
}

// Finds and loads the face for one of the four bold and italic combinations, once per combination.
// May return null.
std::shared_ptr<FontFace> FamilyMatch::FaceForStyle(int styleBits) const {
    int slot = styleBits & 3;
    std::lock_guard<std::mutex> guard(facesLock);
    if (tried[slot]) return faces[slot];
    // Set before the search, so a failed lookup is remembered too and later calls return null at
    // once.
    tried[slot] = true;
    std::string file;
    int faceIndex = 0;
    {
        std::lock_guard<std::recursive_mutex> libGuard(LibraryLock());
        Library& lib = TheLibrary();
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, (const FcChar8*)fontconfigName.c_str());
        FcPatternAddInteger(pattern, FC_WEIGHT, (slot & Style_Bold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, (slot & Style_Italic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcConfigSubstitute(lib.config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        // FcFalse keeps the list untrimmed, so that subset files of one family stay available to
        // the loops below.
        FcFontSet* set = FcFontSort(lib.config, pattern, FcFalse, nullptr, &result);
        FcPatternDestroy(pattern);
        // Subset files of one family (say, Latin and Latin Extended) match equally well:
        // take the first best one that has the basic Latin letters.
        for (int pass = 0; pass < 2 && file.empty(); pass++) {
            for (int i = 0; set && i < set->nfont && file.empty(); i++) {
                FcChar8* fileName = nullptr;
                FcCharSet* charset = nullptr;
                if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &fileName) != FcResultMatch) continue;
                // The first pass wants the letter 'a'; the second takes the first entry that names
                // a file, so that symbol fonts without Latin letters can still be used.
                if (pass == 0 && (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch ||
                                  !FcCharSetHasChar(charset, 'a')))
                    continue;
                file = (const char*)fileName;
                FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &faceIndex);
                // If entry 0 is the Latin Extended file and entry 1 the Latin file of one family,
                // entry 1 is taken. If entry 1 belongs to another family, it is dropped and the
                // search goes on; when nothing fits, the second pass comes back to entry 0.
                if (pass == 0 && i > 0) {
                    // Only a file of the same family as the very best match may be taken.
                    FcChar8* best = nullptr;
                    FcChar8* here = nullptr;
                    if (FcPatternGetString(set->fonts[0], FC_FAMILY, 0, &best) == FcResultMatch &&
                        FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &here) == FcResultMatch &&
                        FcStrCmpIgnoreCase(best, here) != 0)
                        file.clear();
                }
            }
        }
        if (set) FcFontSetDestroy(set);
    }
    // Load takes LibraryLock() itself and returns the shared object, so two styles that resolve to
    // one file get the same face.
    if (!file.empty()) faces[slot] = FontFace::Load(file, faceIndex);
    return faces[slot];
}

// Never returns null: for an unknown or empty name the result has found unset. No font file is
// opened here; that waits for FaceForStyle.
std::shared_ptr<const FamilyMatch> LookupFamily(std::u16string_view name) {
    std::string utf8 = Utf16ToUtf8(name.substr(0, name.find(u'\0')));  // a name ends at its first zero
    std::lock_guard<std::recursive_mutex> guard(LibraryLock());
    static auto* known = new std::map<std::string, std::shared_ptr<const FamilyMatch>>();
    if (auto it = known->find(utf8); it != known->end()) return it->second;

    auto match = std::make_shared<FamilyMatch>();
    match->askedName = utf8;
    match->fontconfigName = utf8;
    Library& lib = TheLibrary();
    const PinnedFamily* pinned = FindPinned(utf8);
    if (pinned) {
        match->found = true;
        // The generics report the family that draws them, as GDI+ names its generic families.
        match->displayName = Utf8ToUtf16(pinned->generic ? pinned->name : pinned->prefer[0]);
        if (pinned->georgiaMetrics) {
            match->hasMetricsOverride = true;
            match->metricsOverride = kGeorgiaMetrics;
        }
    } else if (!utf8.empty()) {
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, (const FcChar8*)utf8.c_str());
        FcConfigSubstitute(lib.config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        // fontconfig returns its nearest font even for a name nobody has, so a result alone proves
        // nothing. The family exists only if one of the names of that font equals the one asked
        // for.
        FcPattern* best = FcFontMatch(lib.config, pattern, &result);
        FcPatternDestroy(pattern);
        FcChar8* family = nullptr;
        // A font can list several family names, for instance in different languages. Any of them
        // may match, but the first one becomes the display name.
        for (int i = 0; best && FcPatternGetString(best, FC_FAMILY, i, &family) == FcResultMatch; i++) {
            if (SameFamilyName((const char*)family, utf8.c_str())) {
                match->found = true;
                FcChar8* first = nullptr;
                FcPatternGetString(best, FC_FAMILY, 0, &first);
                match->displayName = Utf8ToUtf16((const char*)(first ? first : family));
                break;
            }
        }
        if (best) FcPatternDestroy(best);
    }
    // Once 4096 names are known, further ones get a new FamilyMatch at each call. The faces behind
    // it are still shared through LoadedFaces().
    if (known->size() < 4096) (*known)[utf8] = match;
    return match;
}

// The name must be non-null and ASCII, since each byte is widened to one UTF-16 unit.
std::shared_ptr<const FamilyMatch> GenericFamily(const char* generic) {
    std::u16string name;
    for (const char* s = generic; *s; s++) name += char16_t(*s);
    return LookupFamily(name);
}

// Sums whole-pixel hinted advances, without kerning, so the result differs from MeasureEm times
// the size: ten glyphs whose advances each round from 5.4 to 5 pixels measure 50, not 54. Without
// a face or text the width is 0.
int GdiFace::Width(const char16_t* text, size_t length) const {
    if (!face || length == 0) return 0;
    thread_local std::vector<ShapedGlyph> glyphs;
    face->Shape(text, length, false, false, &glyphs);
    int width = 0;
    for (const ShapedGlyph& g : glyphs) width += face->HintedAdvance(g.face, g.glyph, pixelEm);
    return width;
}

}  // namespace fonts
