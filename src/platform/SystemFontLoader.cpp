// fontconfig-backed font loaders for MuPDF contexts.
#include "platform/SystemFontLoader.h"

#include <fontconfig/fontconfig.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <string>

namespace {

// Answers MuPDF's requests for fonts by building a fontconfig pattern, matching it and opening the
// file found. Both loaders work in the same order: fill a query, let MatchFont pick a file and
// face index under this lock, then create the font after the lock is released. They differ in what
// a match must satisfy: a named font has to have the requested family, a CJK font has to cover the
// language. A null result means no font was supplied.
std::mutex fontconfigLock;  // fontconfig's default configuration is shared by every context

struct PatternFree {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternFree>;

// "Arial,BoldItalic", "Arial-Bold" and "ArialMT" name the family "Arial".
std::string FamilyOfFontName(const char* name) {
    std::string family(name);
    size_t cut = family.find_first_of(",-");
    if (cut != std::string::npos) family.resize(cut);
    // The order matters: "TimesNewRomanPSMT" loses "MT" first and then "PS", leaving
    // "TimesNewRoman". The length test keeps a name that is nothing but the tail from becoming
    // empty.
    for (const char* tail : {"MT", "PS"}) {
        size_t n = family.size();
        if (n > 2 && family.compare(n - 2, 2, tail) == 0) family.resize(n - 2);
    }
    return family;
}

// Family names compared without case and spaces ("Times New Roman" and "TimesNewRoman").
std::string Squeezed(const std::string& text) {
    std::string out;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of UTF-8 names can be where char is signed.
    for (char c : text)
        if (c != ' ') out += (char)std::tolower((unsigned char)c);
    return out;
}

// The file and face index of the best match, if its family is the one asked for (any family
// when wantFamily is empty).
bool MatchFont(FcPattern* query, const std::string& wantFamily, const char* lang, std::string* file, int* index) {
    std::lock_guard<std::mutex> lock(fontconfigLock);
    if (!FcInit()) return false;
    // Both substitutions add configured aliases and defaults to the caller's query, and
    // FcFontMatch expects them to have run. The query is therefore changed by this call.
    FcConfigSubstitute(nullptr, query, FcMatchPattern);
    FcDefaultSubstitute(query);
    FcResult result = FcResultNoMatch;
    PatternPtr match(FcFontMatch(nullptr, query, &result));
    if (!match || result != FcResultMatch) return false;
    // fontconfig returns its nearest font even when the family is not installed, so the result's
    // first family name is compared with the request.
    if (!wantFamily.empty()) {
        FcChar8* family = nullptr;
        if (FcPatternGetString(match.get(), FC_FAMILY, 0, &family) != FcResultMatch) return false;
        if (Squeezed(reinterpret_cast<const char*>(family)) != Squeezed(wantFamily)) return false;
    }
    if (lang) {
        FcLangSet* langs = nullptr;
        if (FcPatternGetLangSet(match.get(), FC_LANG, 0, &langs) != FcResultMatch) return false;
        // Only a different language is refused; a font that covers the same language for another
        // territory is accepted.
        if (FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(lang)) == FcLangDifferentLang) return false;
    }
    FcChar8* path = nullptr;
    // The string belongs to match, so it is copied into *file before match is destroyed on return.
    if (FcPatternGetString(match.get(), FC_FILE, 0, &path) != FcResultMatch) return false;
    int faceIndex = 0;
    // The result is not checked: if the pattern has no index, faceIndex stays 0, the first face in
    // the file.
    FcPatternGetInteger(match.get(), FC_INDEX, 0, &faceIndex);
    *file = reinterpret_cast<const char*>(path);
    *index = faceIndex;
    return true;
}

// MuPDF reports errors by longjmp, so fz_var keeps font reliable across the jump. The catch ends
// the error here and turns an unreadable file into null.
fz_font* NewFontFromFile(fz_context* ctx, const char* name, const std::string& file, int index) {
    fz_font* font = nullptr;
    fz_var(font);
    fz_try(ctx) { font = fz_new_font_from_file(ctx, name, file.c_str(), index, 0); }
    fz_catch(ctx) { font = nullptr; }
    return font;
}

fz_font* LoadNamedFont(fz_context* ctx, const char* name, int bold, int italic, int /*needsExactMetrics*/) {
    if (!name || !*name) return nullptr;
    std::string family = FamilyOfFontName(name);
    // The style is searched in the full name because FamilyOfFontName cuts it off:
    // "Arial,BoldItalic" sets both wantBold and wantItalic even if the flags are 0. Weight and
    // slant only steer the match; MatchFont does not check them afterwards.
    std::string lowerName = Squeezed(name);
    bool wantBold = bold || lowerName.find("bold") != std::string::npos;
    bool wantItalic = italic || lowerName.find("italic") != std::string::npos || lowerName.find("oblique") != std::string::npos;
    std::string file;
    int index = 0;
    {
        PatternPtr query(FcPatternCreate());
        if (!query) return nullptr;
        FcPatternAddString(query.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddInteger(query.get(), FC_WEIGHT, wantBold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(query.get(), FC_SLANT, wantItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        // Only the family itself: a metric look-alike is left to MuPDF's own base fonts.
        if (!MatchFont(query.get(), family, nullptr, &file, &index)) return nullptr;
    }
    return NewFontFromFile(ctx, name, file, index);
}

fz_font* LoadCjkFont(fz_context* ctx, const char* name, int ordering, int serif) {
    const char* lang = nullptr;
    switch (ordering) {
        case FZ_ADOBE_CNS: lang = "zh-tw"; break;
        case FZ_ADOBE_GB: lang = "zh-cn"; break;
        case FZ_ADOBE_JAPAN: lang = "ja"; break;
        case FZ_ADOBE_KOREA: lang = "ko"; break;
        default: return nullptr;
    }
    std::string file;
    int index = 0;
    {
        PatternPtr query(FcPatternCreate());
        if (!query) return nullptr;
        // The requested family goes in first and so is preferred; the generic one added after it
        // is the fallback. MatchFont gets an empty family, so any font that covers lang will do.
        if (name && *name)
            FcPatternAddString(query.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(FamilyOfFontName(name).c_str()));
        FcPatternAddString(query.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(serif ? "serif" : "sans-serif"));
        FcPatternAddString(query.get(), FC_LANG, reinterpret_cast<const FcChar8*>(lang));
        if (!MatchFont(query.get(), std::string(), lang, &file, &index)) return nullptr;
    }
    return NewFontFromFile(ctx, name ? name : lang, file, index);
}

} // namespace

void InstallSystemFontLoader(fz_context* ctx) {
    // The last argument is the loader for fallback fonts; null installs none.
    if (ctx) fz_install_load_system_font_funcs(ctx, LoadNamedFont, LoadCjkFont, nullptr);
}
