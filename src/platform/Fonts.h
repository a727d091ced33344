// The font module under GDI and GDI+ text: the program's own fontconfig configuration,
// loaded faces with HarfBuzz shaping, cached word widths and glyph drawing with cairo.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/WinTypes.h"

struct _cairo;

namespace fonts {

// Vertical metrics in font units, as GDI and GDI+ read them.
struct FaceMetrics {
    int unitsPerEm = 2048;
    int ascent = 0;             // OS/2 usWinAscent
    int descent = 0;            // OS/2 usWinDescent (positive)
    int lineGap = 0;            // hhea lineGap
    int underlinePosition = 0;  // above the baseline (negative: below)
    int underlineThickness = 0;
    int strikeoutPosition = 0;
    int strikeoutThickness = 0;
};

enum StyleBits { Style_Bold = 1, Style_Italic = 2 };

// The folder holding the program's own fonts (data/fonts): VREL_FONT_DIR, else next to
// the library or executable, else the source tree's; empty when none exists.
std::string FontDataDir();

class FontFace;

// Family name lookup result. `found` is false when fontconfig's best match is neither
// the asked family nor one of the pinned aliases (the callers' fallbacks then run).
class FamilyMatch {
public:
    bool found = false;
    std::string askedName;       // UTF-8, as asked
    std::string fontconfigName;  // the family handed to fontconfig (alias or real name)
    std::u16string displayName;  // what GetFamilyName reports
    bool hasMetricsOverride = false;
    FaceMetrics metricsOverride;  // vertical metrics replacing the face's (metric stand-ins)

    // The face for a style (bits of StyleBits), loaded on first use; null when no font
    // file can be loaded. Thread-safe.
    std::shared_ptr<FontFace> FaceForStyle(int styleBits) const;

private:
    mutable std::mutex facesLock;
    mutable std::shared_ptr<FontFace> faces[4];
    mutable bool tried[4] = {};
};

// Finds a family through the program's configuration (loaded on first call). Never null.
std::shared_ptr<const FamilyMatch> LookupFamily(std::u16string_view name);
// The pinned generic families: "sans-serif", "serif", "monospace".
std::shared_ptr<const FamilyMatch> GenericFamily(const char* generic);

struct FaceData;
struct ShapedGlyph {
    uint32_t glyph;
    int face;        // 0: this face, k > 0: fallback face k - 1
    float xAdvance;  // em units
    float xOffset;   // em units
    float yOffset;   // em units, upwards
};

// One font file face: shaping data shared by every size, a cache of word widths, the
// faces that cover characters it lacks, and its cairo face for drawing.
class FontFace {
public:
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    const FaceMetrics& Metrics() const { return metrics; }
    const std::string& FamilyName() const { return familyName; }
    bool IsBold() const { return weight >= 600; }
    bool IsItalic() const { return italic; }
    bool IsMonospace() const { return monospace; }

    // Advance width in em units of the text shaped unhinted with kerning (fallback faces
    // for missing characters). Cached per text. Thread-safe.
    double MeasureEm(const char16_t* text, size_t length) const;
    // Shapes the text into glyphs in visual (left-to-right) order. Runs of right-to-left
    // scripts run leftwards whatever the base direction; rightToLeft makes the base
    // direction right to left (run order, and neutrals between runs of both directions).
    void Shape(const char16_t* text, size_t length, bool rightToLeft, bool kerning,
               std::vector<ShapedGlyph>* glyphs) const;
    // Draws shaped glyphs with cairo: pen at (x, baselineY) in the context's user space,
    // em size emSize user units, in the context's current source. Synthesises bold or
    // italic when asked for and the face lacks it.
    void DrawGlyphs(struct _cairo* cr, const std::vector<ShapedGlyph>& glyphs, double x, double baselineY,
                    double emSize, bool syntheticBold, bool syntheticItalic, bool antialias = true) const;
    // Hinted advance in whole pixels of a glyph at an integer pixel em, as GDI gives it.
    int HintedAdvance(int face, uint32_t glyph, int pixelEm) const;
    // The face drawing for `face` index (this one or a fallback).
    const FontFace* FaceAt(int face) const;

    static std::shared_ptr<FontFace> Load(const std::string& file, int index);

private:
    FontFace() = default;
    int FallbackFor(uint32_t codepoint) const;

    std::unique_ptr<FaceData> data;
    FaceMetrics metrics;
    std::string file;
    int index = 0;
    std::string familyName;
    int weight = 400;
    bool italic = false;
    bool monospace = false;

    mutable std::shared_mutex widthLock;
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>()(s); }
    };
    mutable std::unordered_map<std::u16string, double, TextHash, std::equal_to<>> widthCache;

    mutable std::mutex fallbackLock;
    mutable bool fallbacksListed = false;
    struct Fallback {
        std::string file;
        int index = 0;
        void* charset = nullptr;  // FcCharSet, owned
        std::shared_ptr<FontFace> face;
        bool loadFailed = false;
    };
    mutable std::vector<Fallback> fallbacks;
    mutable std::unordered_map<uint32_t, int> fallbackByCodepoint;

    mutable std::mutex hintLock;
    mutable std::unordered_map<uint64_t, int> hintedAdvances;

};

// A face as a GDI font uses it: a whole-pixel em and hinted advances.
class GdiFace {
public:
    std::shared_ptr<FontFace> face;
    int pixelEm = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    int ascentPx = 0;   // rounded, as tmAscent
    int descentPx = 0;  // rounded, as tmDescent

    // Width of the text in whole pixels: hinted advances, no kerning.
    int Width(const char16_t* text, size_t length) const;
};

}  // namespace fonts
