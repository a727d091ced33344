// XPS packages read with ArchiveFile and the markup parsers: parts and pieces, the fixed-page
// list, link targets and named-element areas, quick page sizes, fonts and core properties.
#include "XpsPackage.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "platform/ResourceCaps.h"
#include "utils/ArchiveFile.h"
#include "utils/FileUtils.h"
#include "utils/MarkupTokenizer.h"
#include "utils/MarkupTree.h"
#include "utils/TextUtils.h"

namespace {

// XPS measures in 1/96 inch and the engine in points of 1/72 inch, so the factor is 0.75: a page
// 816 by 1056 units becomes 612 by 792 points.
constexpr double kPointsPerXpsUnit = 72.0 / 96.0;
// A FixedPage start tag with its namespace declarations fits in this; longer ones are read whole.
constexpr size_t kPageStartWindow = 16 * 1024;
// Canvas nesting followed when measuring a named canvas; deeper content is not measured.
constexpr int kMaxCanvasDepth = 256;

// Relationship types that mark the start part, one for XPS and one for OpenXPS. ReadPageList
// compares them for exact equality, so a longer or shorter URI does not match.
const char* const kStartPartTypes[] = {
    "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation",
    "http://schemas.openxps.org/oxps/v1.0/fixedrepresentation",
};
// Compared with the end of a relationship type, so the beginning of the URI may differ. It has to
// stay an array: ReadCoreProperties takes its length with sizeof, which would give the size of a
// pointer otherwise.
const char kCorePropertiesTypeEnd[] = "/metadata/core-properties";

// Codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return. The test does not
// depend on the locale, unlike isspace.
bool IsXmlSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Changes ASCII letters and leaves the bytes of other UTF-8 characters alone. The keys of
// entryIndex and the names looked up in it both have to pass through here, or parts would not be
// found.
std::string Lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    return s;
}

// An attribute's value with character references decoded, or "" when it is missing.
std::string AttributeText(const MarkupNode* node, const char* name) {
    const char* raw = node->RawAttribute(name);
    // A missing attribute and an empty one look the same to the caller; where the difference
    // matters, test RawAttribute first.
    if (!raw) return std::string();
    size_t length = 0;
    char* decoded = ExpandCharRefsToCopy(raw, strlen(raw), &length);
    if (!decoded) return std::string();
    std::string text(decoded, length);
    free(decoded);
    return text;
}

// The element's direct child with that local name, or null.
const MarkupNode* ChildNamed(const MarkupNode* node, const char* localName) {
    for (const MarkupNode* child = node->firstChild; child; child = child->nextSibling)
        if (child->LocalNameIs(localName)) return child;
    return nullptr;
}

// --- numbers, matrices and bounds ---------------------------------------------------------

struct Matrix {
    // The defaults make the identity. A point maps to x' = a*x + c*y + e and y' = b*x + d*y + f,
    // the order in which XPS writes its six numbers.
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    // This transform first, then `outer`.
    Matrix Then(const Matrix& outer) const {
        // The order matters. Scaling by 2 and then moving by 10 gives a = 2 and e = 10, which
        // takes x = 3 to 16; moving first and then scaling gives e = 20 and takes it to 26.
        Matrix m;
        m.a = a * outer.a + b * outer.c;
        m.b = a * outer.b + b * outer.d;
        m.c = c * outer.a + d * outer.c;
        m.d = c * outer.b + d * outer.d;
        // This transform's own offset goes through the outer scale and rotation before the outer
        // offset is added.
        m.e = e * outer.a + f * outer.c + outer.e;
        m.f = e * outer.b + f * outer.d + outer.f;
        return m;
    }
};

// A box grown point by point. While empty is true the coordinates mean nothing, which tells
// "nothing measured" from a single point at the origin.
struct Bounds {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty = true;

    void Add(double x, double y) {
        // An infinite or undefined coordinate would spoil the box for good, so such a point is
        // dropped whole.
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        // The first point sets both corners; growing from the initial zeros would pull the origin
        // into the box.
        if (empty) {
            x0 = x1 = x;
            y0 = y1 = y;
            empty = false;
            return;
        }
        x0 = std::fmin(x0, x);
        y0 = std::fmin(y0, y);
        x1 = std::fmax(x1, x);
        y1 = std::fmax(y1, y);
    }
    // The corners of `local` through m.
    void AddTransformed(const Bounds& local, const Matrix& m) {
        // The zeros of an empty box would otherwise be added as a real point.
        if (local.empty) return;
        // All four corners are needed because a rotation can make any of them the extreme one. A
        // quarter turn with b = 1 and c = -1 takes the box 0,0 to 10,20 to x from -20 to 0 and y
        // from 0 to 10.
        const double xs[2] = {local.x0, local.x1}, ys[2] = {local.y0, local.y1};
        for (double x : xs)
            for (double y : ys) Add(m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f);
    }
};

// Reads the next number of a list separated by spaces and commas; false at the end or at
// anything that is no number.
bool NextNumber(const char*& p, double* value) {
    while (*p && (IsXmlSpace(*p) || *p == ',')) p++;
    if (!*p) return false;
    char* end = nullptr;
    double v = strtod(p, &end);
    // The position then stays at the character that is no number, with the separators before it
    // already skipped.
    if (end == p) return false;
    // strtod also takes "inf", "nan" and hexadecimal, which markup never means.
    if (!std::isfinite(v)) return false;
    // The position moves past a number once it has been accepted, so a rejected one is still there
    // for the caller to see.
    p = end;
    *value = v;
    return true;
}

// "m11,m12,m21,m22,dx,dy"; false for anything else (a resource reference, say).
bool ParseMatrix(const char* text, Matrix* m) {
    if (!text) return false;
    const char* p = text;
    // The numbers are collected here first, so *m keeps its old value when fewer than six can be
    // read.
    double v[6];
    for (double& x : v)
        if (!NextNumber(p, &x)) return false;
    *m = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
    return true;
}

// An element's own RenderTransform: the attribute, or an "X.RenderTransform" child holding a
// MatrixTransform. Identity when it has none that we can read.
Matrix RenderTransformOf(const MarkupNode* node) {
    Matrix m;
    // The attribute wins over a child element; the child is looked at when the attribute is
    // missing or is not a plain matrix.
    if (ParseMatrix(node->RawAttribute("RenderTransform"), &m)) return m;
    for (const MarkupNode* child = node->firstChild; child; child = child->nextSibling) {
        const char* name = child->name;
        if (!name) continue;
        // Comparing from the last dot on accepts the property element of any owner, such as
        // Canvas.RenderTransform or Path.RenderTransform, with or without a namespace prefix.
        const char* dot = strrchr(name, '.');
        if (!dot || strcasecmp(dot, ".RenderTransform") != 0) continue;
        if (const MarkupNode* transform = ChildNamed(child, "MatrixTransform"))
            if (ParseMatrix(transform->RawAttribute("Matrix"), &m)) return m;
    }
    return Matrix();
}

// Every number pair of a list of points ("x,y x,y ...").
void AddPointList(const char* text, Bounds* bounds) {
    if (!text) return;
    const char* p = text;
    // A last coordinate without its partner is dropped: "1,2 3" adds the point 1,2 and nothing
    // more.
    double x, y;
    while (NextNumber(p, &x) && NextNumber(p, &y)) bounds->Add(x, y);
}

void AddPathData(const char* text, Bounds* bounds) {
    double b[4];
    // XpsPathDataBounds reads its text without a null test, so a missing attribute has to be
    // stopped here.
    if (text && XpsPathDataBounds(text, b)) {
        bounds->Add(b[0], b[1]);
        bounds->Add(b[2], b[3]);
    }
}

// The geometry of a PathGeometry element: its Figures in the abbreviated syntax, or its
// PathFigure children with their segments, through its own Transform.
void AddPathGeometry(const MarkupNode* geometry, Bounds* bounds) {
    // Collected apart from the caller's box, because the geometry's Transform must apply to these
    // points and not to what the caller has gathered before.
    Bounds local;
    AddPathData(geometry->RawAttribute("Figures"), &local);
    for (const MarkupNode* figure = geometry->firstChild; figure; figure = figure->nextSibling) {
        if (!figure->LocalNameIs("PathFigure")) continue;
        AddPointList(figure->RawAttribute("StartPoint"), &local);
        // "Points" holds the list of a poly segment and "Point" the end of a simple one. Control
        // points in a list count like the others, so the box may be larger than the curve itself.
        for (const MarkupNode* segment = figure->firstChild; segment; segment = segment->nextSibling) {
            AddPointList(segment->RawAttribute("Points"), &local);
            AddPointList(segment->RawAttribute("Point"), &local);
        }
    }
    Matrix transform;
    if (!ParseMatrix(geometry->RawAttribute("Transform"), &transform)) transform = Matrix();
    bounds->AddTransformed(local, transform);
}

// A Path's geometry: the Data attribute, or a "Path.Data" child with a PathGeometry.
Bounds PathBounds(const MarkupNode* path) {
    // The result is in the path's own coordinates, before its RenderTransform, and takes no
    // account of the width of a stroke.
    Bounds bounds;
    AddPathData(path->RawAttribute("Data"), &bounds);
    if (const MarkupNode* data = ChildNamed(path, "Path.Data"))
        for (const MarkupNode* geometry = data->firstChild; geometry; geometry = geometry->nextSibling)
            if (geometry->LocalNameIs("PathGeometry")) AddPathGeometry(geometry, &bounds);
    return bounds;
}

// A run of glyphs measured without its font: from the origin over the advances that Indices
// gives (in hundredths of the em size), half an em for glyphs without one; an em above the
// baseline and a fifth of one below it.
Bounds GlyphsBounds(const MarkupNode* glyphs) {
    Bounds bounds;
    const char* xText = glyphs->RawAttribute("OriginX");
    const char* yText = glyphs->RawAttribute("OriginY");
    const char* emText = glyphs->RawAttribute("FontRenderingEmSize");
    // Without an origin or a size the box stays empty, which AddTransformed later ignores.
    if (!xText || !yText || !emText) return bounds;
    // Text that is no number reads as 0 here: an unreadable size is then refused by the test
    // below, while an unreadable origin counts as 0.
    double x = strtod(xText, nullptr), y = strtod(yText, nullptr), em = strtod(emText, nullptr);
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(em) || em <= 0) return bounds;

    // References are decoded before counting, so "&amp;" is one glyph. The count is in UTF-16
    // units, so a character outside the basic plane counts as two.
    std::u16string unicode = ToWideString(AttributeText(glyphs, "UnicodeString"));
    size_t textGlyphs = unicode.size();
    if (unicode.rfind(u"{}", 0) == 0) textGlyphs -= 2;  // an escaped leading brace
    // With an em of 20, the text "ABC" and Indices "36,60;37", the first glyph advances 12, the
    // second 10 by default and the third, without an entry, 10: together 32. From the origin
    // 100,50 the box is then 100 to 132 across and 30 to 54 down.
    double advance = 0;
    size_t indexedGlyphs = 0;
    if (const char* indices = glyphs->RawAttribute("Indices")) {
        // Entries "[(cluster)]index[,advance[,uOffset,vOffset]]" separated by ";".
        for (const char* entry = indices; *entry;) {
            const char* end = strchr(entry, ';');
            if (!end) end = entry + strlen(entry);
            // The first comma of the entry ends the glyph index; a cluster in front of it uses a
            // colon and brings no comma of its own.
            const char* comma = (const char*)memchr(entry, ',', (size_t)(end - entry));
            double glyphAdvance = 50;
            // An empty advance keeps the default, as in "36,,5" where offsets follow directly.
            if (comma && comma + 1 < end && !IsXmlSpace(comma[1]) && comma[1] != ',') {
                char* after = nullptr;
                double v = strtod(comma + 1, &after);
                if (after > comma + 1 && after <= end && std::isfinite(v)) glyphAdvance = v;
            }
            advance += glyphAdvance * em / 100;
            indexedGlyphs++;
            // Stepping over the separator means that a ";" at the very end adds no further glyph.
            entry = *end ? end + 1 : end;
        }
    }
    // Indices may also name more glyphs than the text has units. Nothing is added then, and the
    // subtraction cannot wrap.
    if (textGlyphs > indexedGlyphs) advance += (double)(textGlyphs - indexedGlyphs) * em / 2;
    // Odd bidi levels run from right to left.
    const char* bidi = glyphs->RawAttribute("BidiLevel");
    // With a negative advance the second corner lies to the left of the origin; Bounds takes
    // corners in any order.
    if (bidi && atoi(bidi) % 2 == 1) advance = -advance;
    bounds.Add(x, y - em);
    bounds.Add(x + advance, y + em / 5);
    return bounds;
}

bool IsCanvas(const MarkupNode* node) { return node->LocalNameIs("Canvas"); }

// What an element draws, in the coordinates of its parent: paths and glyphs by their geometry,
// canvases by what they hold; each through its own RenderTransform.
Bounds ElementBounds(const MarkupNode* element) {
    Bounds result;
    // An explicit stack takes the place of recursion, so deeply nested canvases do not use up the
    // call stack.
    struct Item {
        const MarkupNode* node;
        Matrix toParentOfTop;  // the element's own transform and those of canvases above it
        int depth;
    };
    std::vector<Item> stack;
    stack.push_back({element, RenderTransformOf(element), 0});
    while (!stack.empty()) {
        // Copied, not referenced: the entry is popped at once, and the pushes below may move the
        // vector's storage.
        Item item = stack.back();
        stack.pop_back();
        const MarkupNode* node = item.node;
        if (node->LocalNameIs("Path")) {
            result.AddTransformed(PathBounds(node), item.toParentOfTop);
        } else if (node->LocalNameIs("Glyphs")) {
            result.AddTransformed(GlyphsBounds(node), item.toParentOfTop);
        } else if (IsCanvas(node) && item.depth < kMaxCanvasDepth) {
            // A child's transform comes first and then those gathered above it. Clips are not
            // applied, so the box can be larger than what is visible. The order of the children
            // does not matter, as their boxes are united.
            for (const MarkupNode* child = node->firstChild; child; child = child->nextSibling)
                if (child->LocalNameIs("Path") || child->LocalNameIs("Glyphs") || IsCanvas(child))
                    stack.push_back({child, RenderTransformOf(child).Then(item.toParentOfTop), item.depth + 1});
        }
    }
    return result;
}

// The transforms of the canvases around a node, innermost first.
Matrix AncestorTransforms(const MarkupNode* node) {
    // Starts at the parent, because ElementBounds has already applied the node's own transform;
    // starting at the node would apply it twice.
    Matrix m;
    for (const MarkupNode* up = node->parent; up; up = up->parent)
        if (IsCanvas(up)) m = m.Then(RenderTransformOf(up));
    return m;
}

// Reads an XML part with the tree builder; the text must outlive the tree.
MarkupNode* ParseTree(MarkupTreeBuilder& builder, std::string& text) {
    // XpsPartText turns a failed read into empty text, so this one test covers a part that could
    // not be read as well as an empty one.
    if (text.empty()) return nullptr;
    return builder.Parse(text.data(), text.size());
}

// The first element of the tree (the root after any prolog).
const MarkupNode* RootElement(const MarkupTreeBuilder& builder) { return builder.root; }

// Value of a core property: trimmed of XML spaces at both ends, references decoded.
OwnedWStr PropertyValue(const char* text, size_t length) {
    // Trimming comes before decoding, so a space written as a character reference is kept.
    while (length > 0 && IsXmlSpace(*text)) {
        text++;
        length--;
    }
    while (length > 0 && IsXmlSpace(text[length - 1])) length--;
    // A blank value gives null, which leaves the property unset, so a later element of the same
    // name can still fill it.
    if (length == 0) return nullptr;
    return OwnedWStr(ExpandCharRefsToWide(text, length, CP_UTF8));
}

} // namespace

// --- helpers ------------------------------------------------------------------------------

std::string XpsPartText(const char* data, size_t length) {
    if (!data) return std::string();
    // Read as unsigned bytes, since a plain char may be negative and would then never equal 0xFE
    // or 0xFF.
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    // The mark FE FF means that the high byte of each unit comes first, FF FE that the low byte
    // does.
    bool swapped = length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF;
    if (swapped || (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)) {
        // The two bytes of the mark are left out, and an odd byte at the end is dropped by the
        // division.
        size_t units = (length - 2) / 2;
        std::u16string wide(units, u'\0');
        for (size_t i = 0; i < units; i++) {
            uint8_t lo = bytes[2 + 2 * i], hi = bytes[3 + 2 * i];
            if (swapped) std::swap(lo, hi);
            // Built from single bytes, so the result does not depend on the byte order of the
            // machine. After the mark FE FF, the bytes 00 41 are swapped to lo = 41 and hi = 00
            // and give "A".
            wide[i] = (char16_t)(lo | (hi << 8));
        }
        return ToUtf8String(std::u16string_view(wide));
    }
    if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return std::string(data + 3, length - 3);
    // Text without a mark is passed on as it is, whatever encoding its XML declaration names.
    return std::string(data, length);
}

// Makes a reference absolute. From "/Documents/1/FixedDoc.fdoc", the reference "Pages/./1.fpage#a"
// becomes "/Documents/1/Pages/1.fpage#a". A null reference counts as an empty one.
std::string ResolveXpsPartName(const std::string& basePart, const char* reference) {
    std::string ref = reference ? reference : "";
    std::string fragment;
    // The fragment is cut off first and put back unchanged at the end, so slashes and dots in it
    // are not taken for path segments.
    size_t hash = ref.find('#');
    if (hash != std::string::npos) {
        fragment = ref.substr(hash);
        ref.resize(hash);
    }
    for (char& c : ref)
        if (c == '\\') c = '/';
    std::string joined;
    if (ref.empty()) {
        joined = basePart.substr(0, basePart.find('#'));  // "#name" alone: the part itself
    } else if (ref[0] == '/') {
        joined = ref;
    } else {
        // The reference replaces what follows the last slash of the base; a base without a slash
        // counts as lying in the root.
        size_t slash = basePart.rfind('/');
        joined = (slash == std::string::npos ? std::string("/") : basePart.substr(0, slash + 1)) + ref;
    }
    // Fold "." and ".." segments; ".." never climbs above the root.
    std::vector<std::string> segments;
    // The last segment ends at the end of the string, and start then passes the size, which ends
    // the loop. Empty segments, from the leading slash or doubled ones, are dropped.
    size_t start = 0;
    while (start <= joined.size()) {
        size_t end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        std::string segment = joined.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    // Rebuilding from the segments gives a name that begins with a slash and, unless it is the
    // root itself, does not end in one. Comparisons of part names rely on this single form.
    std::string result;
    for (const std::string& segment : segments) result += "/" + segment;
    if (result.empty()) result = "/";
    return result + fragment;
}

// Walks abbreviated path markup and boxes its points. "M10,10 l20,0 0,30 z" visits 10,10, then
// 30,10, then 30,40 and gives 10,10,30,40. Control points are boxed too, which spares working out
// the curves. On malformed markup the walk stops and the points read until then still count;
// without a point it returns false and leaves out untouched.
bool XpsPathDataBounds(const char* data, double out[4]) {
    Bounds bounds;
    const char* p = data;
    double cx = 0, cy = 0;      // current point
    double sx = 0, sy = 0;      // start of the figure
    char command = 0;
    auto number = [&](double* v) { return NextNumber(p, v); };
    for (;;) {
        while (*p && (IsXmlSpace(*p) || *p == ',')) p++;
        if (!*p) break;
        char c = *p;
        // The end of the text must be ruled out before this, because strchr also finds the
        // terminating zero.
        if (strchr("FMmLlHhVvCcQqSsAaZz", c)) {
            command = c;
            p++;
            if (c == 'Z' || c == 'z') {
                // Closing a figure returns to its start, so a relative command after it is
                // measured from there.
                cx = sx;
                cy = sy;
                continue;
            }
            if (c == 'F') {  // fill rule: one number, no geometry
                double rule;
                if (!number(&rule)) break;
                continue;
            }
        } else if (!command || command == 'Z' || command == 'z' || command == 'F') {
            break;  // numbers without a command: not path markup
        }
        bool relative = command >= 'a' && command <= 'z';
        // Set once for the whole command: the relative control points of a curve and its end point
        // are all measured from the point before the curve.
        double ox = relative ? cx : 0, oy = relative ? cy : 0;
        double v[7];
        bool ok = true;
        // Upper and lower case ASCII letters differ in this one bit, so setting it lets both forms
        // share a case.
        switch (command | 0x20) {
            case 'm':
            case 'l':
                ok = number(&v[0]) && number(&v[1]);
                // This leaves the switch; the test of ok after the switch is what ends the loop.
                if (!ok) break;
                cx = ox + v[0];
                cy = oy + v[1];
                bounds.Add(cx, cy);
                if ((command | 0x20) == 'm') {
                    sx = cx;
                    sy = cy;
                    command = relative ? 'l' : 'L';  // further pairs are lines
                }
                break;
            case 'h':
                ok = number(&v[0]);
                if (ok) cx = ox + v[0], bounds.Add(cx, cy);
                break;
            case 'v':
                ok = number(&v[0]);
                if (ok) cy = oy + v[0], bounds.Add(cx, cy);
                break;
            case 'c':
                // The && operators read the numbers strictly from left to right and stop at the
                // first one that is missing.
                ok = number(&v[0]) && number(&v[1]) && number(&v[2]) && number(&v[3]) && number(&v[4]) && number(&v[5]);
                if (!ok) break;
                bounds.Add(ox + v[0], oy + v[1]);
                bounds.Add(ox + v[2], oy + v[3]);
                cx = ox + v[4];
                cy = oy + v[5];
                bounds.Add(cx, cy);
                break;
            case 'q':
            case 's':
                ok = number(&v[0]) && number(&v[1]) && number(&v[2]) && number(&v[3]);
                if (!ok) break;
                bounds.Add(ox + v[0], oy + v[1]);
                cx = ox + v[2];
                cy = oy + v[3];
                bounds.Add(cx, cy);
                break;
            case 'a': {
                // rx ry rotation large-arc sweep x y. A small arc stays inside the circle over its
                // chord; a large one within twice the radius (or half chord) of the chord's middle.
                ok = number(&v[0]) && number(&v[1]) && number(&v[2]) && number(&v[3]) && number(&v[4]) &&
                     number(&v[5]) && number(&v[6]);
                if (!ok) break;
                double px = cx, py = cy;
                cx = ox + v[5];
                cy = oy + v[6];
                double mx = (px + cx) / 2, my = (py + cy) / 2;
                double half = std::hypot(cx - px, cy - py) / 2;
                // For "M0,0 A10,10 0 0 1 20,0" half the chord is 10, so the box is 0 to 20 across
                // and -10 to 10 down. With the large-arc flag and radii of 15 the reach is 30,
                // giving -20 to 40 and -30 to 30.
                double reach = v[3] != 0 ? 2 * std::fmax(std::fmax(std::fabs(v[0]), std::fabs(v[1])), half) : half;
                bounds.Add(px, py);
                bounds.Add(cx, cy);
                bounds.Add(mx - reach, my - reach);
                bounds.Add(mx + reach, my + reach);
                break;
            }
            default:
                ok = false;
        }
        if (!ok) break;
    }
    if (bounds.empty) return false;
    out[0] = bounds.x0;
    out[1] = bounds.y0;
    out[2] = bounds.x1;
    out[3] = bounds.y1;
    return true;
}

// Checks Indices in one pass, without expanding the entries. It refuses text that breaks the
// syntax, and clusters that announce far more codes and glyphs than the text and the markup could
// account for.
bool XpsIndicesAreDrawable(const char* indices, size_t unicodeLength) {
    if (!indices) return true;
    const char* p = indices;
    // For a text of one unit and Indices "(1000000)5", ten characters long, the budget is 2 * 11 +
    // 64 = 86. The entry asks for 1000001, so it is refused.
    const uint64_t budget = 2 * ((uint64_t)unicodeLength + strlen(indices)) + 64;
    uint64_t mapped = 0;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // A run of digits as a number (capped far above any budget); false when there is none.
    auto digits = [&](uint64_t* value) {
        const char* start = p;
        uint64_t v = 0;
        // Past the cap the remaining digits are still consumed but no longer change the number, so
        // neither it nor the sums made from it can overflow.
        for (; isDigit(*p); p++) v = v > ((uint64_t)1 << 40) ? v : v * 10 + (uint64_t)(*p - '0');
        *value = v;
        return p > start;
    };
    while (*p) {
        uint64_t codes = 1, glyphs = 1, ignored = 0;
        if (*p == '(') {
            p++;
            // Without digits this sets the count to 0. The default of 1 holds for an entry with no
            // parenthesis and, for the glyphs, one with no colon.
            digits(&codes);
            if (*p == ':') {
                p++;
                digits(&glyphs);
            }
            if (*p == ')') p++;
        }
        mapped += codes + glyphs;
        if (mapped > budget) return false;
        // The glyph index itself may be missing and its value is not checked; the digits are just
        // stepped over.
        digits(&ignored);
        // Metrics: ",real" any number of times, each possibly empty.
        while (*p == ',') {
            p++;
            if (*p == '+' || *p == '-') {
                p++;
                if (!isDigit(*p) && !(*p == '.' && isDigit(p[1]))) return false;
            }
            bool mantissa = digits(&ignored);
            if (*p == '.') {
                p++;
                mantissa |= digits(&ignored);
                // A point needs digits on at least one side: "5." and ".5" pass, a lone "." does
                // not.
                if (!mantissa) return false;
            }
            if (mantissa && (*p == 'e' || *p == 'E')) {
                p++;
                if (*p == '+' || *p == '-') p++;
                if (!digits(&ignored)) return false;
            }
        }
        // An entry may also be followed directly by the "(" of the next one. Any other character
        // is refused, so each round either consumes something or returns, and the loop has to end.
        if (*p == ';') p++;
        else if (*p && *p != '(') return false;
    }
    return true;
}

// Replays how the tokens would be consumed and refuses geometry on which that would stop
// advancing. "M0,0 L10" fails because L wants two tokens and finds one; "M0,0 z5" fails because z
// takes none and the 5 stays in place.
bool XpsGeometryIsDrawable(const char* data) {
    if (!data) return true;
    // MuPDF's tokens: a letter alone, or a run of digits, ".", "+", "-", "e" and "E"; anything
    // else separates them.
    auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto isNumberChar = [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E'; };
    std::vector<char> tokens;  // the letter, or '0' for a number
    for (const char* p = data; *p;) {
        // Letters are tested first, so an "e" that starts a token is a command, while one inside a
        // run of digits belongs to the number.
        if (isLetter(*p)) {
            tokens.push_back(*p++);
        } else if (isNumberChar(*p)) {
            // One mark stands for the whole run, however many signs or points it holds: "1-2" is a
            // single token here, though NextNumber would read two numbers from it.
            tokens.push_back('0');
            while (isNumberChar(*p)) p++;
        } else {
            p++;
        }
    }
    // Its command loop: a letter sets the command; a command that finds fewer tokens left than
    // it takes stays where it is, and so does "Z"; unknown commands skip one token.
    size_t n = tokens.size(), i = 0;
    char command = 0;
    while (i < n) {
        // A letter at the very end leaves i equal to n. No tokens remain then, and the tests below
        // must not read tokens[i].
        if (tokens[i] != '0') command = tokens[i++];
        size_t takes;
        switch (command) {
            case 'F': case 'H': case 'h': case 'V': case 'v': takes = 1; break;
            case 'M': case 'm': case 'L': case 'l': takes = 2; break;
            case 'Q': case 'q': case 'S': case 's': takes = 4; break;
            case 'C': case 'c': takes = 6; break;
            case 'A': case 'a': takes = 7; break;
            case 'Z': case 'z': takes = 0; break;
            default: i++; continue;
        }
        // Tokens of either kind are counted, so a command short of numbers can also swallow a
        // following letter.
        if (takes > 0 && n - i >= takes) {
            i += takes;
            continue;
        }
        if (i < n && tokens[i] == '0') return false;  // the same number is looked at again and again
    }
    return true;
}

// True means that the root element is a FixedPage, not that it has a usable size: a missing or
// unreadable Width or Height comes out as 0, and the caller has to test for that. On false the
// outputs are untouched.
bool XpsFixedPageSize(const char* text, size_t length, double* width, double* height) {
    MarkupTokenizer tokenizer(text, length);
    MarkupToken* tok = tokenizer.NextToken();
    // White space after an XML declaration comes before the root element.
    while (tok && tok->IsText()) {
        size_t i = 0;
        while (i < tok->length && IsXmlSpace(tok->start[i])) i++;
        // Text that is not blank before the first tag means this is no page markup.
        if (i < tok->length) return false;
        tok = tokenizer.NextToken();
    }
    if (!tok || !(tok->IsStart() || tok->IsSelfClosed())) return false;
    const char* name = tok->start;
    size_t nameLength = tok->nameLength;
    const char* colon = (const char*)memchr(name, ':', nameLength);
    if (colon) {
        // Skips a namespace prefix, so "x:FixedPage" counts as "FixedPage".
        nameLength -= (size_t)(colon + 1 - name);
        name = colon + 1;
    }
    // The length has to be compared too, since strncasecmp looks at nine characters and would
    // accept a longer name that begins the same way.
    if (nameLength != 9 || strncasecmp(name, "FixedPage", 9) != 0) return false;
    double w = 0, h = 0;
    bool haveWidth = false, haveHeight = false;
    while (TagAttribute* attr = tok->NextAttribute()) {
        // Copied so that the value ends in a zero and strtod cannot read on into the markup behind
        // it.
        std::string value(attr->value, attr->valueLength);
        char* end = nullptr;
        double v = strtod(value.c_str(), &end);
        bool number = end != value.c_str() && std::isfinite(v);
        // The first attribute of a name counts, even when its value is no number; a repeated one
        // is ignored.
        if (attr->NameIs("Width") && !haveWidth) {
            haveWidth = true;
            w = number ? v : 0;
        } else if (attr->NameIs("Height") && !haveHeight) {
            haveHeight = true;
            h = number ? v : 0;
        }
    }
    *width = w;
    *height = h;
    return true;
}

// --- the package ---------------------------------------------------------------------------

XpsPackage::XpsPackage(std::unique_ptr<ArchiveFile> archive, XpsWarningSink warn, void* warnUser)
    : archive(std::move(archive)), warn(warn), warnUser(warnUser) {}

// Defined in this file because destroying the archive's unique_ptr needs the complete ArchiveFile
// type.
XpsPackage::~XpsPackage() = default;

// Null means there is no archive or it has no entries. A package whose page list cannot be read is
// still returned, with no pages. The order of the steps matters: the entry index must exist before
// ReadPageList can find parts, and the targets must be known before they are indexed.
std::unique_ptr<XpsPackage> XpsPackage::Open(std::unique_ptr<ArchiveFile> archive, XpsWarningSink warn,
                                             void* warnUser) {
    if (!archive || archive->EntryCount() == 0) return nullptr;
    std::unique_ptr<XpsPackage> package(new XpsPackage(std::move(archive), warn, warnUser));
    // Of entries whose names differ in case alone, emplace keeps the first.
    for (size_t i = 0; i < package->archive->EntryCount(); i++)
        package->entryIndex.emplace(Lowered(ToUtf8String(package->archive->EntryName(i))), (int64_t)i);
    package->ReadPageList();
    // Stores positions in targets, so that list must not be reordered afterwards. When two pages
    // have a target of the same name, the earlier one is found.
    for (size_t i = 0; i < package->targets.size(); i++) {
        const std::string& name = package->targets[i].name;
        package->targetByFragment.emplace(name.substr(name.rfind('#') + 1), i);
    }
    return package;
}

void XpsPackage::Warn(const char* format, ...) {
    if (!warn) return;
    va_list args;
    va_start(args, format);
    char* message = FormatTextV(format, args);
    va_end(args);
    // The message is freed as soon as the sink returns, so a sink that keeps it has to make a
    // copy.
    if (message) warn(warnUser, message);
    free(message);
}

// Returns the archive entry of a part, or -1. Part names begin with a slash and may carry a
// fragment, while entry names have neither, so both are removed; case is ignored.
int64_t XpsPackage::EntryIndexOfPart(const std::string& partName) const {
    std::string name = partName.substr(0, partName.find('#'));
    if (!name.empty() && name[0] == '/') name.erase(0, 1);
    if (name.empty()) return -1;
    auto found = entryIndex.find(Lowered(name));
    // The name is tried as written first, so an entry that really has a "%" in its name is found
    // before any unescaping.
    if (found != entryIndex.end() || name.find('%') == std::string::npos) return found != entryIndex.end() ? found->second : -1;
    // References may carry percent escapes that the entry name does not.
    WCHAR* unescaped = ToWide(name.c_str());
    if (!unescaped) return -1;
    UnescapePercentInPlace(unescaped);
    // "/Resources/My%20Font.ttf" is thus looked up as "resources/my font.ttf".
    found = entryIndex.find(Lowered(ToUtf8String(unescaped)));
    free(unescaped);
    return found != entryIndex.end() ? found->second : -1;
}

// Tells whether a part exists, whole or in pieces, without reading it. For pieces the first one is
// enough, so ReadPart can still fail on a part that is reported here.
bool XpsPackage::HasPart(const std::string& partName) const {
    if (EntryIndexOfPart(partName) >= 0) return true;
    std::string base = partName;
    size_t hash = base.find('#');
    if (hash != std::string::npos) base.resize(hash);
    return EntryIndexOfPart(base + "/[0].piece") >= 0 || EntryIndexOfPart(base + "/[0].last.piece") >= 0;
}

// Returns a buffer the caller must free, or null. For a part stored as one entry, maxLength goes
// to the archive; for one in pieces it decides when to stop joining. Whole pieces are joined, so
// the result may be longer than maxLength.
char* XpsPackage::ReadPartStart(const std::string& partName, size_t maxLength, size_t* lengthOut) {
    int64_t index = EntryIndexOfPart(partName);
    if (index >= 0) {
        return maxLength == SIZE_MAX ? archive->ExtractEntry(index, lengthOut)
                                     : archive->ExtractEntryStart(index, maxLength, lengthOut);
    }
    std::string base = partName;
    size_t hash = base.find('#');
    if (hash != std::string::npos) base.resize(hash);
    // Pieces "[0].piece", "[1].piece", ... up to the one named "[n].last.piece"; a piece
    // missing before the last one means the part is damaged.
    std::string joined;
    // There cannot be more pieces than entries, which bounds the loop.
    for (size_t piece = 0; piece < archive->EntryCount(); piece++) {
        bool last = false;
        int64_t pieceIndex = EntryIndexOfPart(base + "/[" + std::to_string(piece) + "].piece");
        if (pieceIndex < 0) {
            pieceIndex = EntryIndexOfPart(base + "/[" + std::to_string(piece) + "].last.piece");
            last = true;
        }
        // This also covers a part that does not exist at all, as its piece 0 is missing under both
        // names.
        if (pieceIndex < 0) return nullptr;
        size_t length = 0;
        char* bytes = archive->ExtractEntry(pieceIndex, &length);
        if (!bytes) return nullptr;
        // A part stays within one entry's cap however many pieces it is split into.
        if (length > kMaxArchiveEntryBytes - joined.size()) {
            free(bytes);
            return nullptr;
        }
        joined.append(bytes, length);
        free(bytes);
        if (last || joined.size() >= maxLength) {
            // Three zero bytes follow the data, enough to end it both as bytes and as 16-bit units
            // even when its length is odd. They are not part of the reported length.
            char* result = static_cast<char*>(malloc(joined.size() + 3));
            if (!result) return nullptr;
            memcpy(result, joined.data(), joined.size());
            memset(result + joined.size(), 0, 3);
            if (lengthOut) *lengthOut = joined.size();
            return result;
        }
    }
    return nullptr;
}

char* XpsPackage::ReadPart(const std::string& partName, size_t* lengthOut) {
    return ReadPartStart(partName, SIZE_MAX, lengthOut);
}

std::string XpsPackage::PagePartName(size_t pageIndex) const {
    return pageIndex < pages.size() ? pages[pageIndex].partName : std::string();
}

// Any fragment is ignored and case does not matter. When a part is listed more than once, the
// first page index is returned.
int XpsPackage::PageIndexOfPart(const std::string& partName) const {
    std::string name = partName.substr(0, partName.find('#'));
    for (size_t i = 0; i < pages.size(); i++)
        if (strcasecmp(pages[i].partName.c_str(), name.c_str()) == 0) return (int)i;
    return -1;
}

// Follows the chain from the package relationships to the document sequence and on to each fixed
// document. A break in the first two links leaves the page list empty; a bad document costs just
// its own pages.
void XpsPackage::ReadPageList() {
    size_t length = 0;
    char* rels = ReadPart("/_rels/.rels", &length);
    std::string text = XpsPartText(rels, length);
    free(rels);
    // Declared after text, so it is destroyed before it; the tree must not outlive the text it was
    // parsed from.
    MarkupTreeBuilder builder;
    std::string startPart;
    if (ParseTree(builder, text)) {
        // The search ends at the first relationship that has a matching type and a target that is
        // not empty.
        for (MarkupNode* rel = builder.FindNodeByLocalName("Relationship"); rel && startPart.empty();
             rel = builder.FindNodeByLocalName("Relationship", rel)) {
            std::string type = AttributeText(rel, "Type"), target = AttributeText(rel, "Target");
            for (const char* startType : kStartPartTypes)
                if (type == startType && !target.empty()) startPart = ResolveXpsPartName("/", target.c_str());
        }
    }
    if (startPart.empty()) {
        Warn("cannot find fixed document sequence start part");
        return;
    }
    char* sequence = ReadPart(startPart, &length);
    std::string sequenceText = XpsPartText(sequence, length);
    free(sequence);
    MarkupTreeBuilder sequenceTree;
    if (!ParseTree(sequenceTree, sequenceText)) {
        Warn("cannot read fixed document sequence '%s'", startPart.c_str());
        return;
    }
    std::vector<std::string> documents;
    for (MarkupNode* ref = sequenceTree.FindNodeByLocalName("DocumentReference"); ref;
         ref = sequenceTree.FindNodeByLocalName("DocumentReference", ref)) {
        std::string source = AttributeText(ref, "Source");
        if (source.empty()) Warn("missing attribute source for DocumentReference");
        else documents.push_back(ResolveXpsPartName(startPart, source.c_str()));
    }
    // Pages are numbered straight through in this order, so it fixes the page index of every
    // document after the first.
    for (const std::string& document : documents) ReadFixedDocument(document);
}

void XpsPackage::ReadFixedDocument(const std::string& partName) {
    size_t length = 0;
    char* bytes = ReadPart(partName, &length);
    if (!bytes) {
        Warn("cannot read fixed document '%s'", partName.c_str());
        return;
    }
    std::string text = XpsPartText(bytes, length);
    free(bytes);
    MarkupTreeBuilder builder;
    if (!ParseTree(builder, text)) {
        Warn("cannot parse fixed document '%s'", partName.c_str());
        return;
    }
    // Page contents and link targets anywhere in the document; a target belongs to the page
    // listed last before it.
    for (MarkupNode* node = builder.root; node;) {
        if (node->LocalNameIs("PageContent")) {
            std::string source = AttributeText(node, "Source");
            // Such an entry gets no page index, and the pages after it move up by one.
            if (source.empty()) Warn("missing attribute source for PageContent");
            else {
                PageEntry page;
                page.partName = ResolveXpsPartName(partName, source.c_str());
                pages.push_back(std::move(page));
            }
        } else if (node->LocalNameIs("LinkTarget")) {
            std::string name = AttributeText(node, "Name");
            // A target that comes before any page has nothing to belong to and is skipped.
            if (!name.empty() && !pages.empty())
                targets.push_back(XpsLinkTarget{pages.back().partName + "#" + name, (int)pages.size() - 1});
        }
        // Next element in document order.
        if (node->firstChild) {
            // Walks the tree without recursion: down to the first child, else on to the next
            // sibling, else up until an ancestor has a sibling. Climbing past the root gives null
            // and ends the loop.
            node = node->firstChild;
            continue;
        }
        while (node && !node->nextSibling) node = node->parent;
        if (node) node = node->nextSibling;
    }
}

// Reads the size from the page's start tag without parsing the whole page. An empty size means it
// could not be found or is not positive.
SizeDbl XpsPackage::QuickPageSize(size_t pageIndex) {
    if (pageIndex >= pages.size()) return SizeDbl();
    const std::string& partName = pages[pageIndex].partName;
    double width = 0, height = 0;
    bool found = false;
    for (size_t window : {kPageStartWindow, SIZE_MAX}) {
        size_t length = 0;
        char* bytes = ReadPartStart(partName, window, &length);
        if (!bytes) return SizeDbl();
        // Fewer bytes than asked for means that the part has ended, so a second read would bring
        // nothing new.
        bool whole = window == SIZE_MAX || length < window;
        // A cut-off start is shortened to an even number of bytes, so no UTF-16 unit is split:
        // 16385 bytes become 16384.
        std::string text = XpsPartText(bytes, whole ? length : length & ~(size_t)1);
        free(bytes);
        found = XpsFixedPageSize(text.data(), text.size(), &width, &height);
        // A start tag cut off by the window reads as no tag: try the whole part.
        if (found || whole) break;
    }
    if (!found || width <= 0 || height <= 0) return SizeDbl();
    return SizeDbl(width * kPointsPerXpsUnit, height * kPointsPerXpsUnit);
}

const XpsLinkTarget* XpsPackage::FindTarget(const char* fragment) const {
    if (!fragment) return nullptr;
    auto found = targetByFragment.find(fragment);
    // The pointer leads into this package's list and must not be used after the package is gone.
    return found != targetByFragment.end() ? &targets[found->second] : nullptr;
}

void XpsPackage::ReadPageAreas(PageEntry& page) {
    // Set before anything can fail, so a page that cannot be read is not tried again; its targets
    // then have an empty area.
    page.areasRead = true;
    // Only names that targets point at are measured.
    std::unordered_map<std::string, bool> wanted;  // name: measured yet
    // With the "#" included, just the targets of this very part match. For "/Pages/2.fpage#sec1"
    // on that page, "sec1" is what remains to look for.
    std::string prefix = page.partName + "#";
    for (const XpsLinkTarget& target : targets)
        if (target.name.compare(0, prefix.size(), prefix) == 0) wanted.emplace(target.name.substr(prefix.size()), false);
    // A page without targets is neither read nor parsed.
    if (wanted.empty()) return;
    size_t length = 0;
    char* bytes = ReadPart(page.partName, &length);
    if (!bytes) return;
    std::string text = XpsPartText(bytes, length);
    free(bytes);
    MarkupTreeBuilder builder;
    if (!ParseTree(builder, text)) return;
    for (MarkupNode* node = builder.root; node;) {
        // Testing the raw attribute first spares decoding for elements without a name.
        if (node->RawAttribute("Name")) {
            auto want = wanted.find(AttributeText(node, "Name"));
            // If a name occurs twice on the page, the first element in document order is the one
            // measured.
            if (want != wanted.end() && !want->second) {
                want->second = true;
                Bounds onPage;
                // ElementBounds answers in the coordinates of the element's parent; the transforms
                // of the canvases around it carry the box on to the page.
                onPage.AddTransformed(ElementBounds(node), AncestorTransforms(node));
                RectDbl rect;
                if (!onPage.empty)
                    rect = RectDbl(onPage.x0 * kPointsPerXpsUnit, onPage.y0 * kPointsPerXpsUnit,
                                   (onPage.x1 - onPage.x0) * kPointsPerXpsUnit, (onPage.y1 - onPage.y0) * kPointsPerXpsUnit);
                page.areas.emplace(want->first, rect);
            }
        }
        if (node->firstChild) {
            node = node->firstChild;
            continue;
        }
        while (node && !node->nextSibling) node = node->parent;
        if (node) node = node->nextSibling;
    }
}

RectDbl XpsPackage::TargetArea(const XpsLinkTarget& target) {
    if (target.pageIndex < 0 || (size_t)target.pageIndex >= pages.size()) return RectDbl();
    PageEntry& page = pages[target.pageIndex];
    // The areas are read when first asked for and kept, so one parse serves all targets of the
    // page. This changes the package, even though it looks like a plain query.
    if (!page.areasRead) ReadPageAreas(page);
    size_t hash = target.name.rfind('#');
    auto found = page.areas.find(hash == std::string::npos ? target.name : target.name.substr(hash + 1));
    return found != page.areas.end() ? found->second : RectDbl();
}

// The verdict is kept in the page's drawable field: negative while unchecked, then 1 for yes or 0
// for no. Each page is thus checked once, and its warnings are given once.
bool XpsPackage::PageIsDrawable(size_t pageIndex) {
    // A page MuPDF finds but the package does not list cannot be checked.
    if (pageIndex >= pages.size()) return false;
    PageEntry& page = pages[pageIndex];
    if (page.drawable >= 0) return page.drawable == 1;
    // Assumed drawable until something below says otherwise; the loops also use this value to stop
    // early.
    page.drawable = 1;
    // The page, then the remote resource dictionaries it names, each once.
    std::vector<std::string> parts{page.partName};
    // Lower case, because part lookup ignores case. Without this set, two dictionaries that name
    // each other would be read forever.
    std::unordered_set<std::string> seen{Lowered(page.partName)};
    // The list grows while it is walked, so it is indexed; an iterator would become invalid.
    for (size_t i = 0; i < parts.size() && page.drawable == 1; i++) {
        size_t length = 0;
        char* bytes = ReadPart(parts[i], &length);
        // A missing part MuPDF cannot read either; one that is there but unreadable to us (a
        // wrong checksum, say), or markup we cannot parse, it may still run unchecked.
        if (!bytes && !HasPart(parts[i])) continue;
        // Separate from the text, since the buffer is freed before this is needed. A part that is
        // present but empty gives no tree and so also fails the page.
        bool read = bytes != nullptr;
        std::string text = XpsPartText(bytes, length);
        free(bytes);
        MarkupTreeBuilder builder;
        if (!read || !ParseTree(builder, text)) {
            Warn("cannot check part '%s' of page %zu", parts[i].c_str(), pageIndex + 1);
            page.drawable = 0;
            break;
        }
        for (MarkupNode* node = builder.root; node;) {
            // These attributes are checked on elements of any name, with references decoded first,
            // so that a letter written as a reference counts as a command.
            for (const char* attribute : {"Data", "Clip", "Figures"}) {
                if (page.drawable == 1 && node->RawAttribute(attribute) &&
                    !XpsGeometryIsDrawable(AttributeText(node, attribute).c_str())) {
                    Warn("path geometry that cannot be drawn on page %zu", pageIndex + 1);
                    page.drawable = 0;
                }
            }
            if (page.drawable == 0) break;
            if (node->LocalNameIs("Glyphs") && node->RawAttribute("Indices")) {
                std::u16string unicode = ToWideString(AttributeText(node, "UnicodeString"));
                if (!XpsIndicesAreDrawable(AttributeText(node, "Indices").c_str(), unicode.size())) {
                    Warn("Glyphs Indices that cannot be drawn on page %zu", pageIndex + 1);
                    page.drawable = 0;
                    break;
                }
            } else if (node->LocalNameIs("ResourceDictionary") && node->RawAttribute("Source")) {
                // Resolved against the part that holds the reference, which may be a dictionary in
                // another folder than the page.
                std::string source = ResolveXpsPartName(parts[i], AttributeText(node, "Source").c_str());
                if (seen.insert(Lowered(source)).second) parts.push_back(source);
            }
            if (node->firstChild) {
                node = node->firstChild;
                continue;
            }
            while (node && !node->nextSibling) node = node->parent;
            if (node) node = node->nextSibling;
        }
    }
    return page.drawable == 1;
}

// Lists the fonts named by the page's own Glyphs elements, in document order and without repeats.
// Resource dictionaries are not followed, and a page that cannot be read gives an empty list.
std::vector<XpsFontUse> XpsPackage::FontsOfPage(size_t pageIndex) {
    std::vector<XpsFontUse> fonts;
    if (pageIndex >= pages.size()) return fonts;
    const std::string& partName = pages[pageIndex].partName;
    size_t length = 0;
    char* bytes = ReadPart(partName, &length);
    if (!bytes) return fonts;
    std::string text = XpsPartText(bytes, length);
    free(bytes);
    MarkupTreeBuilder builder;
    if (!ParseTree(builder, text)) return fonts;
    std::unordered_set<std::string> seen;
    for (MarkupNode* glyphs = builder.FindNodeByLocalName("Glyphs"); glyphs;
         glyphs = builder.FindNodeByLocalName("Glyphs", glyphs)) {
        std::string uri = AttributeText(glyphs, "FontUri");
        if (uri.empty() || uri[0] == '{') continue;  // none, or a resource reference
        std::string resolved = ResolveXpsPartName(partName, uri.c_str());
        XpsFontUse use;
        size_t hash = resolved.find('#');
        use.partName = resolved.substr(0, hash);
        // The fragment is the number of a face in a font collection: "/Resources/F.ttc#1" gives
        // part "/Resources/F.ttc" and face 1.
        use.faceIndex = hash == std::string::npos ? 0 : atoi(resolved.c_str() + hash + 1);
        use.loadedName = use.partName;
        std::string style = AttributeText(glyphs, "StyleSimulations");
        if (style == "BoldSimulation") use.loadedName += "#Bold";
        else if (style == "ItalicSimulation") use.loadedName += "#Italic";
        else if (style == "BoldItalicSimulation") use.loadedName += "#BoldItalic";
        // The key joins part, simulated style and face, so one font file used both plain and with
        // simulated bold gives two entries.
        if (seen.insert(use.loadedName + "#" + std::to_string(use.faceIndex)).second) fonts.push_back(use);
    }
    return fonts;
}

char* XpsPackage::ReadFontPart(const std::string& partName, size_t* lengthOut) {
    size_t length = 0;
    char* bytes = ReadPart(partName, &length);
    if (!bytes) return nullptr;
    if (lengthOut) *lengthOut = length;
    if (Lowered(partName).find(".odttf") == std::string::npos) return bytes;
    // Obfuscated fonts: the first 32 bytes are XORed with the GUID of the part's file name,
    // its 16 bytes taken in reverse order of the hexadecimal text.
    size_t slash = partName.rfind('/');
    // The folders are left out, because letters a to f and digits in their names would be taken
    // for part of the GUID.
    const char* name = partName.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    char hex[32];
    size_t digits = 0;
    // Hyphens and braces of the GUID are passed over, as are other characters that are not
    // hexadecimal.
    for (const char* p = name; *p && digits < 32; p++)
        if (isxdigit((unsigned char)*p)) hex[digits++] = *p;
    // The bytes are then returned as they are, with a warning, and not as a failure.
    if (digits != 32 || length < 32) {
        Warn("cannot extract GUID from obfuscated font part name '%s'", partName.c_str());
        return bytes;
    }
    uint8_t key[16];
    for (int i = 0; i < 16; i++) {
        char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
        // A file name that begins with "0A1B" gives key[15] = 0x0A and key[14] = 0x1B.
        key[15 - i] = (uint8_t)strtoul(pair, nullptr, 16);
    }
    // The 16-byte key is used twice to cover the 32 bytes; everything after them is stored
    // plainly.
    for (int i = 0; i < 32; i++) bytes[i] = (char)(bytes[i] ^ key[i % 16]);
    return bytes;
}

// Null has two meanings that failed tells apart: false when the package names no core properties,
// true when the relationships or the properties part could not be read. The pointer must not be
// null.
std::unique_ptr<XpsCoreProperties> XpsPackage::ReadCoreProperties(bool* failed) {
    *failed = false;
    size_t length = 0;
    char* rels = ReadPart("/_rels/.rels", &length);
    std::string relsText = XpsPartText(rels, length);
    free(rels);
    MarkupTreeBuilder builder;
    const MarkupNode* root = ParseTree(builder, relsText) ? RootElement(builder) : nullptr;
    if (!root || !root->LocalNameIs("Relationships")) {
        Warn("couldn't parse part '/_rels/.rels'");
        *failed = true;
        return nullptr;
    }
    std::string target;
    for (const MarkupNode* rel = root->firstChild; rel && target.empty(); rel = rel->nextSibling) {
        if (!rel->LocalNameIs("Relationship")) continue;
        std::string type = AttributeText(rel, "Type");
        size_t end = sizeof(kCorePropertiesTypeEnd) - 1;
        // The length is tested first, since the subtraction after it would wrap for a shorter
        // type.
        if (type.size() < end || type.compare(type.size() - end, end, kCorePropertiesTypeEnd) != 0) continue;
        target = AttributeText(rel, "Target");
    }
    if (target.empty()) return nullptr;

    std::string partName = ResolveXpsPartName("/", target.c_str());
    char* bytes = ReadPart(partName, &length);
    if (!bytes) {
        Warn("couldn't parse part '%s'", partName.c_str());
        *failed = true;
        return nullptr;
    }
    std::string text = XpsPartText(bytes, length);
    free(bytes);

    auto props = std::make_unique<XpsCoreProperties>();
    // Ties each element name to the member that receives its value; a further property needs just
    // another row and a member.
    struct Field {
        const char* name;
        OwnedWStr* slot;
    } fields[] = {{"title", &props->title},
                  {"creator", &props->creator},
                  {"subject", &props->subject},
                  {"created", &props->created},
                  {"modified", &props->modified}};
    MarkupTokenizer tokenizer(text.data(), text.size());
    int depth = 0;  // 1 inside the root element
    // Lets the end of the root be told from a stray end tag before it, as the depth is 0 in both
    // cases.
    bool sawRoot = false;
    while (MarkupToken* tok = tokenizer.NextToken()) {
        if (tok->IsBroken()) {
            Warn("couldn't parse part '%s'", partName.c_str());
            *failed = true;
            return nullptr;
        }
        if (tok->IsEnd()) {
            if (depth > 0) depth--;
            // Nothing after the root's end tag is read, so broken markup there does not count as a
            // failure.
            if (depth == 0 && sawRoot) break;
            continue;
        }
        // A self-closed element has no value and no end tag, so it must not change the depth.
        if (tok->IsText() || tok->IsSelfClosed()) continue;
        // A start tag.
        depth++;
        if (!sawRoot) {
            sawRoot = true;
            continue;
        }
        // Properties are direct children of the root; an element of the same name deeper down is
        // ignored.
        if (depth != 2) continue;
        Field* field = nullptr;
        for (Field& f : fields)
            if (tok->HasLocalName(f.name)) field = &f;
        // The content of an unknown element is passed by the outer loop, whose end-tag branch
        // brings the depth back.
        if (!field) continue;
        std::string elementName(tok->start, tok->nameLength);
        // The element's content up to its end tag: nothing, one text, or anything else.
        size_t items = 0;
        bool onlyText = true;
        const char* valueStart = nullptr;
        size_t valueLength = 0;
        // Reads on until the property's own end tag, counting the elements opened inside it. If
        // the text ends first, the value found so far is still used.
        for (int level = 1; level > 0;) {
            MarkupToken* inner = tokenizer.NextToken();
            if (!inner) break;
            if (inner->IsBroken()) {
                Warn("couldn't parse part '%s'", partName.c_str());
                *failed = true;
                return nullptr;
            }
            if (inner->IsEnd()) {
                level--;
                // The end tag of a nested element counts as an item as well, so
                // "<title><b>x</b></title>" has two items and is not taken for plain text.
                if (level > 0) items++;
                continue;
            }
            if (level == 1) items++;
            if (inner->IsStart()) {
                level++;
                onlyText = false;
            } else if (inner->IsSelfClosed()) {
                onlyText = false;
            } else if (items == 1 && level == 1) {
                // Points into text, which lives to the end of this method, so the value may be
                // decoded after the loop.
                valueStart = inner->start;
                valueLength = inner->length;
            }
        }
        // The loop above has consumed the property's end tag, so the outer branch for end tags
        // will not see it.
        depth--;
        // The first value that is not blank wins; later elements of the same name are passed over
        // without a warning.
        if (items == 0 || *field->slot) continue;
        if (items > 1 || !onlyText || !valueStart) {
            // Unexpected content costs this one property; the others are still read and the call
            // does not fail.
            Warn("non-text content for property %s", elementName.c_str());
            continue;
        }
        *field->slot = PropertyValue(valueStart, valueLength);
    }
    return props;
}
