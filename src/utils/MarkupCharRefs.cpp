// Named character references and the decoding of &...; references in text and attribute values.
#include "utils/MarkupTokenizer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/CodePages.h"
#include "utils/Allocators.h"
#include "utils/TextUtils.h"

namespace {

// Turns named and numeric character references into characters, using a name table that is sorted
// at compile time and searched by LookupNamedCharRef. For UTF-8 output, ExpandInto copies plain
// runs and asks DecodeTextRef about each "&"; ExpandCharRefs and ExpandCharRefsToCopy differ only
// in who provides the buffer and in whether text without "&" is copied. ExpandCharRefsToWide
// decodes the code page first and then rewrites the UTF-16 text in place with a loop of its own,
// whose rules are stricter. In both loops a reference that cannot be decoded stays in the text as
// written.
struct NamedCharRef {
    std::string_view name;
    uint32_t codePoint;
};

// HTML 4.01's 252 entities, then 143 further HTML5 names (OverBar, UnderBar, varepsilon and
// varphi keep their older code points).
constexpr NamedCharRef kUnsortedRefs[] = {
    {"nbsp", 160}, {"iexcl", 161}, {"cent", 162}, {"pound", 163}, {"curren", 164}, {"yen", 165},
    {"brvbar", 166}, {"sect", 167}, {"uml", 168}, {"copy", 169}, {"ordf", 170}, {"laquo", 171},
    {"not", 172}, {"shy", 173}, {"reg", 174}, {"macr", 175}, {"deg", 176}, {"plusmn", 177},
    {"sup2", 178}, {"sup3", 179}, {"acute", 180}, {"micro", 181}, {"para", 182}, {"middot", 183},
    {"cedil", 184}, {"sup1", 185}, {"ordm", 186}, {"raquo", 187}, {"frac14", 188}, {"frac12", 189},
    {"frac34", 190}, {"iquest", 191}, {"Agrave", 192}, {"Aacute", 193}, {"Acirc", 194},
    {"Atilde", 195}, {"Auml", 196}, {"Aring", 197}, {"AElig", 198}, {"Ccedil", 199}, {"Egrave", 200},
    {"Eacute", 201}, {"Ecirc", 202}, {"Euml", 203}, {"Igrave", 204}, {"Iacute", 205}, {"Icirc", 206},
    {"Iuml", 207}, {"ETH", 208}, {"Ntilde", 209}, {"Ograve", 210}, {"Oacute", 211}, {"Ocirc", 212},
    {"Otilde", 213}, {"Ouml", 214}, {"times", 215}, {"Oslash", 216}, {"Ugrave", 217}, {"Uacute", 218},
    {"Ucirc", 219}, {"Uuml", 220}, {"Yacute", 221}, {"THORN", 222}, {"szlig", 223}, {"agrave", 224},
    {"aacute", 225}, {"acirc", 226}, {"atilde", 227}, {"auml", 228}, {"aring", 229}, {"aelig", 230},
    {"ccedil", 231}, {"egrave", 232}, {"eacute", 233}, {"ecirc", 234}, {"euml", 235}, {"igrave", 236},
    {"iacute", 237}, {"icirc", 238}, {"iuml", 239}, {"eth", 240}, {"ntilde", 241}, {"ograve", 242},
    {"oacute", 243}, {"ocirc", 244}, {"otilde", 245}, {"ouml", 246}, {"divide", 247}, {"oslash", 248},
    {"ugrave", 249}, {"uacute", 250}, {"ucirc", 251}, {"uuml", 252}, {"yacute", 253}, {"thorn", 254},
    {"yuml", 255},
    {"fnof", 402}, {"Alpha", 913}, {"Beta", 914}, {"Gamma", 915}, {"Delta", 916}, {"Epsilon", 917},
    {"Zeta", 918}, {"Eta", 919}, {"Theta", 920}, {"Iota", 921}, {"Kappa", 922}, {"Lambda", 923},
    {"Mu", 924}, {"Nu", 925}, {"Xi", 926}, {"Omicron", 927}, {"Pi", 928}, {"Rho", 929}, {"Sigma", 931},
    {"Tau", 932}, {"Upsilon", 933}, {"Phi", 934}, {"Chi", 935}, {"Psi", 936}, {"Omega", 937},
    {"alpha", 945}, {"beta", 946}, {"gamma", 947}, {"delta", 948}, {"epsilon", 949}, {"zeta", 950},
    {"eta", 951}, {"theta", 952}, {"iota", 953}, {"kappa", 954}, {"lambda", 955}, {"mu", 956},
    {"nu", 957}, {"xi", 958}, {"omicron", 959}, {"pi", 960}, {"rho", 961}, {"sigmaf", 962},
    {"sigma", 963}, {"tau", 964}, {"upsilon", 965}, {"phi", 966}, {"chi", 967}, {"psi", 968},
    {"omega", 969}, {"thetasym", 977}, {"upsih", 978}, {"piv", 982}, {"bull", 8226}, {"hellip", 8230},
    {"prime", 8242}, {"Prime", 8243}, {"oline", 8254}, {"frasl", 8260}, {"weierp", 8472},
    {"image", 8465}, {"real", 8476}, {"trade", 8482}, {"alefsym", 8501}, {"larr", 8592},
    {"uarr", 8593}, {"rarr", 8594}, {"darr", 8595}, {"harr", 8596}, {"crarr", 8629}, {"lArr", 8656},
    {"uArr", 8657}, {"rArr", 8658}, {"dArr", 8659}, {"hArr", 8660}, {"forall", 8704}, {"part", 8706},
    {"exist", 8707}, {"empty", 8709}, {"nabla", 8711}, {"isin", 8712}, {"notin", 8713}, {"ni", 8715},
    {"prod", 8719}, {"sum", 8721}, {"minus", 8722}, {"lowast", 8727}, {"radic", 8730}, {"prop", 8733},
    {"infin", 8734}, {"ang", 8736}, {"and", 8743}, {"or", 8744}, {"cap", 8745}, {"cup", 8746},
    {"int", 8747}, {"there4", 8756}, {"sim", 8764}, {"cong", 8773}, {"asymp", 8776}, {"ne", 8800},
    {"equiv", 8801}, {"le", 8804}, {"ge", 8805}, {"sub", 8834}, {"sup", 8835}, {"nsub", 8836},
    {"sube", 8838}, {"supe", 8839}, {"oplus", 8853}, {"otimes", 8855}, {"perp", 8869}, {"sdot", 8901},
    {"lceil", 8968}, {"rceil", 8969}, {"lfloor", 8970}, {"rfloor", 8971}, {"lang", 9001},
    {"rang", 9002}, {"loz", 9674}, {"spades", 9824}, {"clubs", 9827}, {"hearts", 9829},
    {"diams", 9830},
    {"quot", 34}, {"amp", 38}, {"lt", 60}, {"gt", 62}, {"OElig", 338}, {"oelig", 339}, {"Scaron", 352},
    {"scaron", 353}, {"Yuml", 376}, {"circ", 710}, {"tilde", 732}, {"ensp", 8194}, {"emsp", 8195},
    {"thinsp", 8201}, {"zwnj", 8204}, {"zwj", 8205}, {"lrm", 8206}, {"rlm", 8207}, {"ndash", 8211},
    {"mdash", 8212}, {"lsquo", 8216}, {"rsquo", 8217}, {"sbquo", 8218}, {"ldquo", 8220},
    {"rdquo", 8221}, {"bdquo", 8222}, {"dagger", 8224}, {"Dagger", 8225}, {"permil", 8240},
    {"lsaquo", 8249}, {"rsaquo", 8250}, {"euro", 8364},
    // Further names.
    {"Abreve", 258}, {"abreve", 259}, {"Amacr", 256}, {"amacr", 257}, {"Aogon", 260}, {"aogon", 261},
    {"apos", 39}, {"backepsilon", 1014}, {"Breve", 728}, {"Cacute", 262}, {"cacute", 263},
    {"Ccaron", 268}, {"ccaron", 269}, {"Ccirc", 264}, {"ccirc", 265}, {"Cdot", 266}, {"cdot", 267},
    {"Cedilla", 184}, {"Dcaron", 270}, {"dcaron", 271}, {"DiacriticalDot", 729},
    {"DiacriticalDoubleAcute", 733}, {"DiacriticalTilde", 732}, {"digamma", 989}, {"DoubleDot", 168},
    {"DownBreve", 785}, {"Dstrok", 272}, {"dstrok", 273}, {"Ecaron", 282}, {"ecaron", 283},
    {"Edot", 278}, {"edot", 279}, {"Emacr", 274}, {"emacr", 275}, {"ENG", 330}, {"eng", 331},
    {"Eogon", 280}, {"eogon", 281}, {"gacute", 501}, {"Gammad", 988}, {"Gbreve", 286}, {"gbreve", 287},
    {"Gcedil", 290}, {"Gcirc", 284}, {"gcirc", 285}, {"Gdot", 288}, {"gdot", 289}, {"Hacek", 711},
    {"Hcirc", 292}, {"hcirc", 293}, {"Hstrok", 294}, {"hstrok", 295}, {"Idot", 304}, {"IJlig", 306},
    {"ijlig", 307}, {"Imacr", 298}, {"imacr", 299}, {"imped", 437}, {"Iogon", 302}, {"iogon", 303},
    {"Itilde", 296}, {"itilde", 297}, {"Jcirc", 308}, {"jcirc", 309}, {"Kcedil", 310}, {"kcedil", 311},
    {"kgreen", 312}, {"Lacute", 313}, {"lacute", 314}, {"Lcaron", 317}, {"lcaron", 318},
    {"Lcedil", 315}, {"lcedil", 316}, {"Lmidot", 319}, {"lmidot", 320}, {"Lstrok", 321},
    {"lstrok", 322}, {"Nacute", 323}, {"nacute", 324}, {"napos", 329}, {"Ncaron", 327},
    {"ncaron", 328}, {"Ncedil", 325}, {"ncedil", 326}, {"Odblac", 336}, {"odblac", 337}, {"ogon", 731},
    {"Omacr", 332}, {"omacr", 333}, {"OverBar", 175}, {"PlusMinus", 177}, {"Racute", 340},
    {"racute", 341}, {"Rcaron", 344}, {"rcaron", 345}, {"Rcedil", 342}, {"rcedil", 343}, {"ring", 730},
    {"Sacute", 346}, {"sacute", 347}, {"Scedil", 350}, {"scedil", 351}, {"Scirc", 348}, {"scirc", 349},
    {"straightepsilon", 1013}, {"straightphi", 981}, {"Tcaron", 356}, {"tcaron", 357},
    {"Tcedil", 354}, {"tcedil", 355}, {"Tstrok", 358}, {"tstrok", 359}, {"Ubreve", 364},
    {"ubreve", 365}, {"Udblac", 368}, {"udblac", 369}, {"Umacr", 362}, {"umacr", 363},
    {"UnderBar", 818}, {"Uogon", 370}, {"uogon", 371}, {"Upsi", 978}, {"Uring", 366}, {"uring", 367},
    {"Utilde", 360}, {"utilde", 361}, {"varepsilon", 949}, {"varkappa", 1008}, {"varphi", 966},
    {"varpi", 982}, {"varrho", 1009}, {"varsigma", 962}, {"vartheta", 977}, {"Wcirc", 372},
    {"wcirc", 373}, {"Ycirc", 374}, {"ycirc", 375}, {"Zacute", 377}, {"zacute", 378}, {"Zcaron", 381},
    {"zcaron", 382}, {"Zdot", 379}, {"zdot", 380},
};
constexpr size_t kNamedCharRefCount = sizeof(kUnsortedRefs) / sizeof(kUnsortedRefs[0]);
// Stops the build when an entry is added or lost without this count being changed too.
static_assert(kNamedCharRefCount == 395);

// The source table is constant, so the entries are copied and the copy is sorted. Names compare by
// character value, which puts capitals first and keeps "Prime" (8243) apart from "prime" (8242).
// LookupNamedCharRef must search with this same order.
constexpr std::array<NamedCharRef, kNamedCharRefCount> SortRefs() {
    std::array<NamedCharRef, kNamedCharRefCount> refs{};
    for (size_t i = 0; i < kNamedCharRefCount; i++) {
        refs[i] = kUnsortedRefs[i];
    }
    std::sort(refs.begin(), refs.end(), [](const NamedCharRef& a, const NamedCharRef& b) { return a.name < b.name; });
    return refs;
}
constexpr std::array<NamedCharRef, kNamedCharRefCount> kNamedCharRefs = SortRefs();

// Equal names are neighbours after sorting, so comparing each entry with the one before it is
// enough. A duplicate would leave one of its two code points unreachable, because the search stops
// at the first match.
constexpr bool NamesAreUnique() {
    for (size_t i = 1; i < kNamedCharRefs.size(); i++) {
        if (kNamedCharRefs[i - 1].name == kNamedCharRefs[i].name) {
            return false;
        }
    }
    return true;
}
static_assert(NamesAreUnique());

// Must grow with any longer name put in the table: LookupNamedCharRef turns down longer keys
// without searching.
constexpr size_t kLongestRefName = 22; // DiacriticalDoubleAcute

// Digits belong to names too, as in "frac14" and "there4".
inline bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Serves decimal numbers as well: ReadNumber drops any digit value that is not below its base.
inline int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads decimal or hexadecimal digits after "&#" / "&#x"; values saturate instead of wrapping,
// so that huge numbers stay out of range. Returns the byte after the digits, or null for none.
template <typename Char>
const Char* ReadNumber(const Char* p, const Char* end, int base, uint32_t* value) {
    // Wide enough that the largest saturated value times 16 plus 15 cannot overflow before it is
    // clamped again.
    uint64_t v = 0;
    const Char* digitsStart = p;
    while (p < end) {
        // The range test must come before the cast to char. A wide character such as U+0131 would
        // otherwise shrink to 0x31 and pass for the digit "1". The lower bound keeps out negative
        // values where char is signed.
        int d = (*p >= 0 && *p < 128) ? HexDigitValue((char)*p) : -1;
        if (d < 0 || d >= base) {
            break;
        }
        v = v * (uint64_t)base + (uint64_t)d;
        // Once clamped, the value stays clamped, since any further digit takes it past the limit
        // again.
        if (v > 0xFFFFFFFFu) {
            v = 0xFFFFFFFFu;
        }
        p++;
    }
    if (p == digitsStart) {
        return nullptr;
    }
    *value = (uint32_t)v;
    return p;
}

// Code points that cannot be written as UTF-8 (NUL, surrogates, beyond U+10FFFF) become U+FFFD.
size_t WriteUtf8(uint32_t cp, char* out) { return EncodeUtf8Char(cp == 0 ? 0xFFFD : cp, out); }

// Decodes the reference after the "&" at p. On success returns the first byte after it.
const char* DecodeTextRef(const char* p, const char* end, uint32_t* cp) {
    if (p < end && *p == '#') {
        // Decimal is tried first. For "&#x41;" it finds no digit at the "x" and returns null
        // without touching cp, and the hexadecimal attempt then gives 65. Only a lower-case "x" is
        // accepted.
        const char* q = ReadNumber(p + 1, end, 10, cp);
        if (!q && p + 1 < end && p[1] == 'x') {
            q = ReadNumber(p + 2, end, 16, cp);
        }
        // The semicolon is optional here and is consumed when present, so "&#65 " gives "A" and
        // keeps the space.
        if (q && q < end && *q == ';') {
            q++;
        }
        return q;
    }
    const char* q = p;
    // Takes the whole run of letters and digits, and the run must be a name as a whole. "&amp="
    // therefore decodes, while "&ampx" does not, as no shorter prefix is tried.
    while (q < end && IsAsciiAlnum(*q)) {
        q++;
    }
    if (q == p) {
        return nullptr;
    }
    int known = LookupNamedCharRef(p, (size_t)(q - p));
    if (known < 0) {
        return nullptr;
    }
    *cp = (uint32_t)known;
    if (q < end && *q == ';') {
        q++;
    }
    return q;
}

// Output never outgrows the input: every reference of n bytes decodes to at most n bytes.
size_t ExpandInto(const char* s, size_t len, char* out) {
    const char* end = s + len;
    char* o = out;
    const char* p = s;
    while (p < end) {
        const char* amp = (const char*)memchr(p, '&', (size_t)(end - p));
        if (!amp) {
            memcpy(o, p, (size_t)(end - p));
            o += end - p;
            break;
        }
        // The text before the "&" needs no decoding and is copied in one piece.
        memcpy(o, p, (size_t)(amp - p));
        o += amp - p;
        uint32_t cp = 0;
        const char* next = DecodeTextRef(amp + 1, end, &cp);
        if (next) {
            // The decoded character goes straight to the output and is not scanned again, so
            // "&amp;lt;" becomes "&lt;" and not "<".
            o += WriteUtf8(cp, o);
            p = next;
        } else {
            *o++ = '&';
            // Steps over the "&" alone, so that a reference starting right behind it is still
            // found: "&&lt;" becomes "&<".
            p = amp + 1;
        }
    }
    *o = 0;
    // The length leaves out the terminating zero, for which callers must provide one byte beyond
    // len.
    return (size_t)(o - out);
}

} // namespace

// Expects the bare name, without "&" or ";", and matches it exactly, case included. The name needs
// no terminator. Returns -1 for null, empty, overlong or unknown names.
int LookupNamedCharRef(const char* name, size_t len) {
    if (!name || len == 0 || len > kLongestRefName) {
        return -1;
    }
    std::string_view key(name, len);
    auto it = std::lower_bound(kNamedCharRefs.begin(), kNamedCharRefs.end(), key,
                               [](const NamedCharRef& ref, std::string_view k) { return ref.name < k; });
    // lower_bound gives the first name not less than the key, which may be a different one: "am"
    // lands on "amacr". Hence the comparison after the check for the end.
    if (it == kNamedCharRefs.end() || it->name != key) {
        return -1;
    }
    return (int)it->codePoint;
}

// The result may be s itself, so the caller must compare the pointers before giving the block
// back. In that case no terminator is added at len, whereas an expanded result comes from the
// allocator and is terminated. Returns null for null input or failed allocation, and then leaves
// outLen unset.
const char* ExpandCharRefs(const char* s, size_t len, MemAllocator* allocator, size_t* outLen) {
    if (!s) {
        return nullptr;
    }
    if (!memchr(s, '&', len)) {
        if (outLen) *outLen = len;
        return s;
    }
    char* out = (char*)MemAllocator::ObtainFrom(allocator, len + 1);
    if (!out) {
        return nullptr;
    }
    size_t n = ExpandInto(s, len, out);
    if (outLen) *outLen = n;
    return out;
}

// Makes a new terminated block even when there is nothing to expand, so the caller can free()
// every non-null result. An empty input gives an empty string. outLen is written only on success.
char* ExpandCharRefsToCopy(const char* s, size_t len, size_t* outLen) {
    if (!s) {
        return nullptr;
    }
    char* out = (char*)malloc(len + 1);
    if (!out) {
        return nullptr;
    }
    size_t n = ExpandInto(s, len, out);
    if (outLen) *outLen = n;
    return out;
}

// Decoding the code page before looking for "&" lets the loop below work on UTF-16 units instead
// of bytes in the source encoding. Returns null for null input, for a length beyond the int range
// or when no text could be made.
WCHAR* ExpandCharRefsToWide(const char* s, size_t len, UINT codePage) {
    if (!s) {
        return nullptr;
    }
    WCHAR* text;
    if (len == 0) {
        text = (WCHAR*)calloc(1, sizeof(WCHAR));
    } else {
        // The length is passed on as an int, and a larger value would not survive the cast.
        if (len > 0x7FFFFFFF) {
            return nullptr;
        }
        text = DecodeCodePage(s, codePage, (int)len);
    }
    if (!text || !FindChar(text, u'&')) {
        return text;
    }
    // Decode in place: every reference is longer than the character it stands for.
    WCHAR* in = text;
    WCHAR* out = text;
    WCHAR* end = text + TextLength(text);
    while (in < end) {
        if (*in != u'&') {
            *out++ = *in++;
            continue;
        }
        const WCHAR* p = in + 1;
        if (p < end && *p == u'#') {
            uint32_t cp = 0;
            // The cast gives both pointers the same type, without which Char could not be deduced.
            const WCHAR* q = ReadNumber(p + 1, (const WCHAR*)end, 10, &cp);
            if (!q && p + 1 < end && p[1] == u'x') {
                q = ReadNumber(p + 2, (const WCHAR*)end, 16, &cp);
            }
            // Unlike in DecodeTextRef, the semicolon is required, so "&#65 " stays as it is. Each
            // reference becomes a single WCHAR: values above 0xFFFF, such as 128512, turn into
            // "?", and so does 0, which would end the text early.
            if (q && q < end && *q == u';') {
                *out++ = (cp >= 1 && cp <= 0xFFFF) ? (WCHAR)cp : u'?';
                in = (WCHAR*)q + 1;
                continue;
            }
            *out++ = *in++;
            continue;
        }
        // Room for one character more than the longest name accepted here, so that a name of
        // exactly eight can be told from a longer one. "thetasym" is looked up, while "varepsilon"
        // stops at n = 9 and stays text although the table has it.
        char name[9];
        size_t n = 0;
        // As in ReadNumber, the test against 128 has to precede the cast to char.
        while (p + n < end && n < 9 && p[n] < 128 && IsAsciiAlnum((char)p[n])) {
            name[n] = (char)p[n];
            n++;
        }
        int cp = (n > 0 && n <= 8) ? LookupNamedCharRef(name, n) : -1;
        if (cp < 0) {
            *out++ = *in++;
            continue;
        }
        *out++ = (WCHAR)cp; // every named reference is in the BMP
        in = (WCHAR*)p + n;
        // For names the semicolon is optional, so "&amp=1" becomes "&=1".
        if (in < end && *in == u';') {
            in++;
        }
    }
    *out = 0;
    return text;
}

WCHAR* ExpandCharRefsToWide(const char* s, UINT codePage) {
    // Checked here because strlen needs a valid string.
    if (!s) {
        return nullptr;
    }
    return ExpandCharRefsToWide(s, strlen(s), codePage);
}
