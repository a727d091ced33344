// The e-book engine base: pages from the HTML formatter, drawing, text, links and anchors,
// outlines, and the document helpers the readers share.
#include "EbookEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "layout/FormatterText.h"
#include "platform/CodePages.h"
#include "platform/Files.h"
#include "platform/FileMapping.h"
#include "platform/Gdi.h"
#include "platform/GdiPlus.h"
#include "platform/Handles.h"
#include "utils/FileUtils.h"
#include "utils/ImageDecoding.h"
#include "utils/MarkupTokenizer.h"
#include "utils/TextUtils.h"
#include "utils/ZipStreamBuilder.h"
#include "platform/Stream.h"
#include "ebook/EpubDoc.h"

namespace {

const char kPageMarkerTail[] = "\" page_marker />";
constexpr size_t kPageMarkerTailLength = 16;
static_assert(sizeof(kPageMarkerTail) - 1 == kPageMarkerTailLength);

char* CopyBytesToHeap(const char* s, size_t len) {
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (!copy) return nullptr;
    if (len) std::memcpy(copy, s, len);
    copy[len] = 0;
    return copy;
}

char* Utf16BytesToUtf8(const unsigned char* s, size_t len, bool bigEndian) {
    size_t units = len / 2;
    std::u16string text(units, u'\0');
    for (size_t i = 0; i < units; i++) {
        unsigned a = s[2 * i], b = s[2 * i + 1];
        text[i] = (char16_t)(bigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    std::string utf8 = ToUtf8String(std::u16string_view(text));
    return CopyBytesToHeap(utf8.data(), utf8.size());
}

char* DecodeWithCodePage(const char* bytes, size_t len, UINT codePage) {
    if (len == 0) return CopyBytesToHeap("", 0);
    if (len > 0x7FFFFFFF) return nullptr;
    int units = MultiByteToWideChar(codePage, 0, bytes, (int)len, nullptr, 0);
    if (units <= 0) return CopyBytesToHeap(bytes, len);
    std::u16string text((size_t)units, u'\0');
    MultiByteToWideChar(codePage, 0, bytes, (int)len, text.data(), units);
    std::string utf8 = ToUtf8String(std::u16string_view(text));
    return CopyBytesToHeap(utf8.data(), utf8.size());
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool SameBytesIgnoringCase(const char* a, size_t alen, const char* b, size_t blen) {
    if (alen != blen) return false;
    for (size_t i = 0; i < alen; i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Whether the target names a place in this document: no ":" before its first "#".
bool IsInternalTarget(const char* target) {
    const char* hash = std::strchr(target, '#');
    const char* colon = std::strchr(target, ':');
    return !colon || (hash && colon > hash);
}

std::string DecodeRefs(const char* s, size_t len) {
    if (!std::memchr(s, '&', len)) return std::string(s, len);
    size_t outLen = 0;
    char* expanded = ExpandCharRefsToCopy(s, len, &outLen);
    if (!expanded) return std::string(s, len);
    std::string result(expanded, outLen);
    std::free(expanded);
    return result;
}

OwnedWStr WideFromUtf8(const std::string& s) { return OwnedWStr(ToWide(s.c_str())); }

// A destination inside the book or a web address.
class BookDestination : public NavTarget {
public:
    BookDestination(TargetKind kind, int pageNo, RectDbl area, const WCHAR* value)
        : kind(kind), pageNo(pageNo), area(area), value(value ? value : u"") {}
    TargetKind Kind() override { return kind; }
    int Page() override { return pageNo; }
    RectDbl Area() override { return area; }
    OwnedWStr TextValue() override { return kind == Target_Web ? CopyWStr(value.c_str()) : nullptr; }

private:
    TargetKind kind;
    int pageNo;
    RectDbl area;
    std::u16string value;
};

RectDbl NoArea() { return RectDbl(kNoAreaCoordinate, kNoAreaCoordinate, kNoAreaCoordinate, kNoAreaCoordinate); }

// A link: either its resolved destination inside the book or, for a URL, a launch-URL
// destination holding the target.
class BookLinkElement : public PageItem {
public:
    BookLinkElement(int pageNo, RectDbl rect, const WCHAR* target, std::unique_ptr<NavTarget> dest)
        : pageNo(pageNo), rect(rect), target(target ? target : u""), dest(std::move(dest)),
          urlDest(Target_Web, 0, NoArea(), target) {}
    ElementKind Kind() override { return ElementKind_Link; }
    int Page() override { return pageNo; }
    RectDbl Area() override { return rect; }
    OwnedWStr TextValue() override { return CopyWStr(target.c_str()); }
    NavTarget* Destination() override { return dest ? dest.get() : &urlDest; }

private:
    int pageNo;
    RectDbl rect;
    std::u16string target;
    std::unique_ptr<NavTarget> dest;
    BookDestination urlDest;
};

class BookImageElement : public PageItem {
public:
    BookImageElement(int pageNo, RectDbl rect, ImageBytes image) : pageNo(pageNo), rect(rect), image(image) {}
    ElementKind Kind() override { return ElementKind_Image; }
    int Page() override { return pageNo; }
    RectDbl Area() override { return rect; }
    OwnedWStr TextValue() override { return nullptr; }
    std::unique_ptr<PageBitmap> Picture() override;

private:
    int pageNo;
    RectDbl rect;
    ImageBytes image;
};

std::unique_ptr<PageBitmap> BookImageElement::Picture() {
    std::unique_ptr<Gdiplus::Bitmap> bitmap(DecodeImageBytes(reinterpret_cast<const BYTE*>(image.data), image.length));
    if (!bitmap) return nullptr;
    int w = (int)bitmap->GetWidth(), h = (int)bitmap->GetHeight();
    HANDLE mapping = nullptr;
    HBITMAP hbmp = CreateDibSection32(w, h, &mapping);
    if (!hbmp) {
        if (mapping) CloseHandle(mapping);
        return nullptr;
    }
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, hbmp);
    {
        Gdiplus::Graphics g(dc);
        g.DrawImage(bitmap.get(), 0, 0, w, h);
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    return std::make_unique<PageBitmap>(hbmp, SizeInt(w, h), mapping);
}

class BookOutlineItem : public OutlineItem {
public:
    BookOutlineItem(const WCHAR* title, std::unique_ptr<NavTarget> dest)
        : OutlineItem(CopyWStr(title ? title : u"")), dest(std::move(dest)) {}
    NavTarget* Destination() override { return dest.get(); }

private:
    std::unique_ptr<NavTarget> dest;
};

class BookAbortToken : public AbortToken {
public:
    void Cancel() override { cancelled = true; }
    volatile bool cancelled = false;
};

} // namespace

// ---- shared helpers ----

UINT XmlDeclCodePage(const char* text) {
    if (!text || std::strncmp(text, "<?xml", 5) != 0) return 0;
    const char* end = std::strstr(text, "?>");
    if (!end) return 0;
    std::string decl(text, (size_t)(end - text));
    size_t pos = decl.find("encoding");
    if (pos == std::string::npos) return 0;
    pos = decl.find('=', pos);
    if (pos == std::string::npos) return 0;
    pos++;
    while (pos < decl.size() && (decl[pos] == ' ' || decl[pos] == '\t')) pos++;
    std::string value;
    if (pos < decl.size() && (decl[pos] == '"' || decl[pos] == '\'')) {
        char quote = decl[pos++];
        size_t close = decl.find(quote, pos);
        value = decl.substr(pos, close == std::string::npos ? std::string::npos : close - pos);
    } else {
        size_t close = decl.find_first_of(" \t\r\n", pos);
        value = decl.substr(pos, close == std::string::npos ? std::string::npos : close - pos);
    }
    if (value.find("UTF") != std::string::npos || value.find("utf") != std::string::npos) return CP_UTF8;
    if (value.find("1252") != std::string::npos) return 1252;
    if (value.find("1251") != std::string::npos) return 1251;
    return 0;
}

char* TextBytesToUtf8(const char* bytes, size_t len, bool xmlHint) {
    if (!bytes) return nullptr;
    const unsigned char* u = reinterpret_cast<const unsigned char*>(bytes);
    if (len >= 2 && u[0] == 0xFE && u[1] == 0xFF) return Utf16BytesToUtf8(u + 2, len - 2, true);
    if (len >= 2 && u[0] == 0xFF && u[1] == 0xFE) return Utf16BytesToUtf8(u + 2, len - 2, false);
    if (len >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) return CopyBytesToHeap(bytes + 3, len - 3);
    if (xmlHint) {
        // The declaration lies at the start; look only at a bounded, terminated prefix.
        std::string head(bytes, len < 512 ? len : 512);
        UINT codePage = XmlDeclCodePage(head.c_str());
        if (codePage == CP_UTF8) return CopyBytesToHeap(bytes, len);
        if (codePage != 0) return DecodeWithCodePage(bytes, len, codePage);
    }
    if (IsValidUtf8(std::string_view(bytes, len))) return CopyBytesToHeap(bytes, len);
    UINT guess = GuessCodePage(bytes, len);
    return DecodeWithCodePage(bytes, len, guess ? guess : GetACP());
}

char* ResolveRelativePath(const char* url, const char* base) {
    if (!url) return nullptr;
    if (url[0] == '/' || std::strchr(url, ':') || !base) return CopyText(url);
    std::string joined;
    if (url[0] == '#') {
        const char* hash = std::strchr(base, '#');
        joined.assign(base, hash ? (size_t)(hash - base) : std::strlen(base));
    } else {
        const char* hash = std::strchr(base, '#');
        const char* lastSlash = nullptr;
        for (const char* p = base; *p && (!hash || p < hash); p++) {
            if (*p == '/') lastSlash = p;
        }
        if (lastSlash) joined.assign(base, (size_t)(lastSlash - base + 1));
    }
    joined += url;
    // Collapse "/./" and "/../" (a leading "../" past the root stays as it is).
    for (size_t pos; (pos = joined.find("/./")) != std::string::npos;) joined.erase(pos, 2);
    for (size_t pos; (pos = joined.find("/../")) != std::string::npos;) {
        size_t segStart = pos == 0 ? std::string::npos : joined.rfind('/', pos - 1);
        size_t from = segStart == std::string::npos ? 0 : segStart + 1;
        if (joined.compare(from, pos - from, "..") == 0) break;
        joined.erase(from, pos + 4 - from);
    }
    return CopyBytesToHeap(joined.data(), joined.size());
}

char* DataUrlPayload(const char* url, size_t* len) {
    if (!url || !len) return nullptr;
    const char* comma = std::strchr(url, ',');
    if (!comma) return nullptr;
    size_t headerLength = (size_t)(comma - url);
    const char* payload = comma + 1;
    if (headerLength >= 12 && std::strncmp(comma - 7, ";base64", 7) == 0) {
        size_t n = std::strlen(payload);
        char* out = static_cast<char*>(std::malloc(n / 4 * 3 + 4));
        if (!out) return nullptr;
        size_t count = 0;
        uint32_t acc = 0;
        int bits = 0;
        for (const unsigned char* p = (const unsigned char*)payload; *p && *p != '='; p++) {
            if (*p == ' ' || (*p >= 9 && *p <= 13)) continue;
            int v = Base64Value(*p);
            if (v < 0) {
                std::free(out);
                return nullptr;
            }
            acc = (acc << 6) | (uint32_t)v;
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out[count++] = (char)((acc >> bits) & 0xFF);
            }
        }
        out[count] = 0;
        *len = count;
        return out;
    }
    *len = std::strlen(payload);
    return CopyBytesToHeap(payload, *len);
}

std::string UrlDecode(const char* s, size_t len) {
    std::string out;
    out.reserve(len);
    for (size_t i = 0; i < len; i++) {
        if (s[i] == '%' && i + 2 < len) {
            int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += (char)(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// ---- page transform ----

bool PageTransform::Invert() {
    double det = m11 * m22 - m12 * m21;
    if (det == 0 || !std::isfinite(det)) return false;
    PageTransform inv;
    inv.m11 = m22 / det;
    inv.m12 = -m12 / det;
    inv.m21 = -m21 / det;
    inv.m22 = m11 / det;
    inv.dx = (m21 * dy - m22 * dx) / det;
    inv.dy = (m12 * dx - m11 * dy) / det;
    *this = inv;
    return true;
}

PageTransform PageMatrix(float zoom, int rotation, SizeDbl pageSize) {
    rotation = rotation % 360;
    if (rotation < 0) rotation += 360;
    PageTransform m;
    switch (rotation) {
        case 90: m.dy = -pageSize.dy; break;
        case 180:
            m.dx = -pageSize.dx;
            m.dy = -pageSize.dy;
            break;
        case 270: m.dx = -pageSize.dx; break;
        default: break;
    }
    // Scale, appended.
    m.m11 *= zoom;
    m.m12 *= zoom;
    m.m21 *= zoom;
    m.m22 *= zoom;
    m.dx *= zoom;
    m.dy *= zoom;
    // Rotation, appended (clockwise in y-down coordinates, as GDI+ rotates).
    double c, s;
    switch (rotation) {
        case 0: c = 1, s = 0; break;
        case 90: c = 0, s = 1; break;
        case 180: c = -1, s = 0; break;
        case 270: c = 0, s = -1; break;
        default: {
            double rad = rotation * M_PI / 180.0;
            c = std::cos(rad);
            s = std::sin(rad);
        }
    }
    PageTransform r;
    r.m11 = m.m11 * c - m.m12 * s;
    r.m12 = m.m11 * s + m.m12 * c;
    r.m21 = m.m21 * c - m.m22 * s;
    r.m22 = m.m21 * s + m.m22 * c;
    r.dx = m.dx * c - m.dy * s;
    r.dy = m.dx * s + m.dy * c;
    return r;
}

// ---- outline ----

OutlineCollector::~OutlineCollector() { delete first; }

void OutlineCollector::AddEntry(const WCHAR* title, const WCHAR* target, int level) {
    std::unique_ptr<NavTarget> dest;
    int pageNo = 0;
    if (target && *target) {
        std::string utf8 = ToUtf8String(target);
        if (IsInternalTarget(utf8.c_str())) {
            dest = engine ? engine->ResolveNamedDest(target) : nullptr;
            if (!dest && utf8.find('%') != std::string::npos) {
                OwnedWStr decoded = WideFromUtf8(UrlDecode(utf8));
                if (decoded && engine) dest = engine->ResolveNamedDest(decoded.get());
            }
        } else {
            dest = std::make_unique<BookDestination>(Target_Web, 0, NoArea(), target);
        }
    }
    if (dest) pageNo = dest->Page();
    auto* item = new BookOutlineItem(title, std::move(dest));
    item->pageNo = pageNo;
    item->id = nextId++;
    if (indexMode) {
        item->pageNo = 0;
        level++;
    }
    // Too-deep levels attach to the deepest existing last item; depth is bounded so that
    // destroying the outline cannot recurse without limit.
    constexpr size_t kMaxDepth = 64;
    size_t depth = level <= 1 ? 0 : (size_t)(level - 1);
    if (depth > lastAtDepth.size()) depth = lastAtDepth.size();
    if (depth >= kMaxDepth) depth = kMaxDepth - 1;
    if (depth == 0) {
        if (first) {
            first->AppendSibling(item);
        } else {
            first = item;
        }
    } else {
        lastAtDepth[depth - 1]->AppendChild(item);
    }
    lastAtDepth.resize(depth);
    lastAtDepth.push_back(item);
}

std::unique_ptr<OutlineItem> OutlineCollector::TakeOutline() {
    OutlineItem* root = first;
    first = nullptr;
    lastAtDepth.clear();
    if (root) {
        int topLevel = 0;
        for (OutlineItem* it = root; it; it = it->next) topLevel++;
        if (topLevel <= 2) {
            for (OutlineItem* it = root; it; it = it->next) it->open = true;
        }
    }
    return std::unique_ptr<OutlineItem>(root);
}

// ---- the engine base ----

BookEngine::~BookEngine() = default;

RectDbl BookEngine::GetPageBox(int pageNo) {
    (void)pageNo;
    return pageBox;
}

RectDbl BookEngine::GetContentBox(int pageNo, RenderPurpose purpose) {
    (void)pageNo;
    (void)purpose;
    return RectDbl(pageBox.x + marginWidth, pageBox.y + marginWidth, pageBox.dx - 2 * marginWidth,
                   pageBox.dy - 2 * marginWidth);
}

RectDbl BookEngine::MapRect(RectDbl rect, int pageNo, float zoom, int rotation, bool inverse) {
    (void)pageNo;
    PageTransform m = PageMatrix(zoom, rotation, pageBox.Size());
    if (inverse && !m.Invert()) return RectDbl();
    PointDbl a = m.Apply(PointDbl(rect.x, rect.y));
    PointDbl b = m.Apply(PointDbl(rect.x + rect.dx, rect.y + rect.dy));
    return RectDbl::FromCorners(a, b);
}

PointDbl BookEngine::MapPoint(PointDbl pt, int pageNo, float zoom, int rotation, bool inverse) {
    RectDbl r = MapRect(RectDbl(pt.x, pt.y, 0, 0), pageNo, zoom, rotation, inverse);
    return PointDbl(r.x, r.y);
}

OwnedBytes BookEngine::LoadFileBytes(size_t* countOut) {
    if (filePath.empty()) return nullptr;
    size_t size = 0;
    char* data = ReadWholeFile(filePath.c_str(), &size);
    if (!data) return nullptr;
    if (countOut) *countOut = size;
    return OwnedBytes(reinterpret_cast<uint8_t*>(data));
}

bool BookEngine::WriteCopyTo(const WCHAR* targetPath, bool includeUserAnnotations) {
    (void)includeUserAnnotations;
    if (filePath.empty() || !targetPath) return false;
    return CopyFileW(filePath.c_str(), targetPath, FALSE) != 0;
}

bool BookEngine::HasClipShortcut(int pageNo) {
    (void)pageNo;
    return false;
}

bool BookEngine::PreloadPage(int pageNo) {
    (void)pageNo;
    return true;
}

const ComposedPage* BookEngine::PageAt(int pageNo) const {
    if (pageNo < 1 || pageNo > (int)pages.size()) return nullptr;
    return pages[(size_t)pageNo - 1].get();
}

ComposerSetup BookEngine::MakeComposerSetup(const char* html, size_t length, PainterKind painterKind) {
    htmlStart = html;
    htmlLength = length;
    ComposerSetup setup;
    setup.areaWidth = (float)(pageBox.dx - 2 * marginWidth);
    setup.areaHeight = (float)(pageBox.dy - 2 * marginWidth);
    setup.fontFamily = u"Georgia";
    setup.fontPoints = DefaultReadingFontSize();
    setup.textAllocator = &textPool;
    setup.markup = html;
    setup.markupLength = length;
    setup.startOffset = 0;
    setup.painterKind = painterKind;
    return setup;
}

const char* BookEngine::PathMarkerName(const PaintOp& anchor) const {
    if (anchor.type != Op_Anchor || !htmlStart) return nullptr;
    const char* name = anchor.str.text;
    if (name < htmlStart || name > htmlStart + htmlLength) return nullptr;
    const char* after = name + anchor.str.length;
    if ((size_t)(htmlStart + htmlLength - after) < kPageMarkerTailLength) return nullptr;
    return std::memcmp(after, kPageMarkerTail, kPageMarkerTailLength) == 0 ? name : nullptr;
}

bool BookEngine::ComposePages(PageComposer& composer, bool dropBlankPages) {
    pages = composer.ComposeAll(dropBlankPages);
    std::lock_guard<std::recursive_mutex> guard(engineLock);
    anchors.clear();
    pageBaseAnchors.assign(pages.size(), nullptr);
    const PaintOp* base = nullptr;
    for (size_t p = 0; p < pages.size(); p++) {
        const PaintOpList& ops = pages[p]->instructions;
        // A marker at the top of the page is the page's own base; one further down is the
        // base of the pages after it (links before it use the earlier base).
        for (size_t i = 0; i < ops.size() && i < 2; i++) {
            if (PathMarkerName(ops[i])) base = &ops[i];
        }
        pageBaseAnchors[p] = base;
        for (size_t i = 0; i < ops.size(); i++) {
            if (ops[i].type != Op_Anchor) continue;
            anchors.push_back(AnchorRef{ops[i], (int)p + 1});
            if (PathMarkerName(ops[i])) base = &ops[i];
        }
    }
    return !pages.empty();
}

std::unique_ptr<PageBitmap> BookEngine::RenderPageBitmap(int pageNo, float zoom, int rotation, const RectDbl* pageRect,
                                                         RenderPurpose purpose, std::unique_ptr<AbortToken>* abortOut) {
    (void)purpose;
    RectDbl area = pageRect ? *pageRect : pageBox;
    RectInt screen = MapRect(area, pageNo, zoom, rotation, false).Round();
    if (screen.dx <= 0 || screen.dy <= 0) return nullptr;
    HANDLE mapping = nullptr;
    HBITMAP bitmap = CreateDibSection32(screen.dx, screen.dy, &mapping);
    if (!bitmap) {
        if (mapping) CloseHandle(mapping);
        return nullptr;
    }
    BookAbortToken* token = nullptr;
    if (abortOut) {
        token = new BookAbortToken();
        abortOut->reset(token);
    }
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    {
        Gdiplus::Graphics g(dc);
        ApplyDrawingQuality(&g);
        Gdiplus::SolidBrush white(Gdiplus::Color(0xFFFFFFFF));
        g.FillRectangle(&white, -1, -1, screen.dx + 2, screen.dy + 2);
        PageTransform m = PageMatrix(zoom, rotation, pageBox.Size());
        m.dx -= screen.x;
        m.dy -= screen.y;
        Gdiplus::Matrix matrix((REAL)m.m11, (REAL)m.m12, (REAL)m.m21, (REAL)m.m22, (REAL)m.dx, (REAL)m.dy);
        g.SetTransform(&matrix);

        std::lock_guard<std::recursive_mutex> guard(engineLock);
        const ComposedPage* page = PageAt(pageNo);
        if (page) {
            std::unique_ptr<TextPainter> painter = MakeTextPainter(PainterKind_GdiplusExact, &g, 0, 0);
            PaintComposedPage(&g, painter.get(), page->instructions, (float)marginWidth, (float)marginWidth, false, 0xFF000000,
                              token ? &token->cancelled : nullptr);
        }
        PaintUserAnnotations(&g, pageNo);
    }
    SelectObject(dc, oldBitmap);
    DeleteDC(dc);
    if (token && token->cancelled) {
        DeleteObject(bitmap);
        CloseHandle(mapping);
        return nullptr;
    }
    return std::make_unique<PageBitmap>(bitmap, screen.Size(), mapping);
}

void BookEngine::PaintUserAnnotations(Gdiplus::Graphics* g, int pageNo) {
    for (const UserAnnotation& a : userAnnotations) {
        if (a.pageNo != pageNo) continue;
        BYTE r = a.color[0], gr = a.color[1], b = a.color[2], alpha = a.color[3];
        float x = (float)a.rect.x, y = (float)a.rect.y, dx = (float)a.rect.dx, dy = (float)a.rect.dy;
        switch (a.kind) {
            case UserAnnotation_Highlight: {
                int na = alpha * 119 / 255;
                if (na <= 0) break;
                auto channel = [na](int c) {
                    double v = std::round((c + na - 255) * 255.0 / na);
                    return (BYTE)(v < 0 ? 0 : v > 255 ? 255 : v);
                };
                Gdiplus::SolidBrush brush(Gdiplus::Color((BYTE)na, channel(r), channel(gr), channel(b)));
                g->FillRectangle(&brush, x, y, dx, dy);
                break;
            }
            case UserAnnotation_Underline: {
                Gdiplus::Pen pen(Gdiplus::Color(alpha, r, gr, b), 1);
                g->DrawLine(&pen, x, y + dy, x + dx, y + dy);
                break;
            }
            case UserAnnotation_StrikeOut: {
                Gdiplus::Pen pen(Gdiplus::Color(alpha, r, gr, b), 1);
                g->DrawLine(&pen, x, y + dy / 2, x + dx, y + dy / 2);
                break;
            }
            case UserAnnotation_Squiggly: {
                // The layer's pens have no dash patterns: draw the two dashed lines as runs
                // of 2-unit segments, offset as the dash offsets 1 and 3 would place them.
                Gdiplus::Pen pen(Gdiplus::Color(alpha, r, gr, b), 0.5f);
                for (int line = 0; line < 2; line++) {
                    float ly = line == 0 ? y + dy - 0.25f : y + dy + 0.25f;
                    float start = line == 0 ? -0.5f : -1.5f;  // dash offset times the pen width
                    for (float sx = x + start; sx < x + dx; sx += 2.0f) {
                        float from = std::fmax(sx, x), to = std::fmin(sx + 1.0f, x + dx);
                        if (to > from) g->DrawLine(&pen, from, ly, to, ly);
                    }
                }
                break;
            }
            default: break;
        }
    }
}

void BookEngine::SetUserAnnotations(const UserAnnotationList* list) {
    std::lock_guard<std::recursive_mutex> guard(engineLock);
    userAnnotations.clear();
    if (!list) return;
    for (const UserAnnotation& a : *list) userAnnotations.push_back(a);
}

OwnedWStr BookEngine::GetPageText(int pageNo, const WCHAR* lineBreakText, std::unique_ptr<RectInt[]>* boxesOut,
                                  RenderPurpose purpose) {
    (void)purpose;
    std::lock_guard<std::recursive_mutex> guard(engineLock);
    std::u16string text;
    std::vector<RectInt> boxes;
    std::u16string lineBreak = lineBreakText ? lineBreakText : u"";
    auto appendLineBreak = [&]() {
        text += lineBreak;
        boxes.resize(text.size(), RectInt());
    };
    const ComposedPage* page = PageAt(pageNo);
    bool spaceSeen = false;
    RectInt prev;
    OpBox prevOp;
    bool havePrev = false;
    constexpr float kTouching = 0.5f;
    WCHAR buffer[512];
    uint32_t offsets[512];
    if (page) {
        for (const PaintOp& op : page->instructions) {
            if (op.type == Op_FlexSpace || op.type == Op_FixedSpace) {
                spaceSeen = true;
                continue;
            }
            if (op.type != Op_Text && op.type != Op_TextRtl) continue;
            RectInt box = RectDbl(op.box.x + marginWidth, op.box.y + marginWidth, op.box.dx, op.box.dy).Round();
            bool rtl = op.type == Op_TextRtl;
            if (!text.empty() && havePrev) {
                // Decided on the laid-out boxes: the rounded ones of two runs that touch
                // overlap by a pixel and would break the line between them.
                bool newLine = rtl ? prevOp.x < op.box.x + op.box.dx - kTouching : op.box.x < prevOp.x + prevOp.dx - kTouching;
                if (op.box.y > prevOp.y + 0.8f * prevOp.dy) newLine = true;
                if (newLine) {
                    appendLineBreak();
                } else if (spaceSeen) {
                    int gapStart = rtl ? box.x + box.dx : prev.x + prev.dx;
                    int gapEnd = rtl ? prev.x : box.x;
                    if (gapEnd > gapStart) {
                        text += u' ';
                        boxes.push_back(RectInt(gapStart, box.y, gapEnd - gapStart, box.dy));
                    }
                }
            }
            spaceSeen = false;
            // Convert the whole run, part by part (a run holds at most one line's text).
            std::string decoded = DecodeRefs(op.str.text, op.str.length);
            std::u16string run;
            for (size_t pos = 0; pos < decoded.size();) {
                size_t consumed = 0;
                size_t units = ConvertRunToWide(decoded.data() + pos, decoded.size() - pos, buffer, offsets, &consumed);
                run.append(buffer, units);
                if (consumed == 0) break;
                pos += consumed;
            }
            size_t n = run.size();
            if (n == 0) continue;
            for (size_t k = 0; k < n; k++) {
                size_t slot = rtl ? n - k - 1 : k;
                boxes.push_back(RectInt(box.x + (int)(slot * box.dx / n), box.y, box.dx / (int)n, box.dy));
            }
            text += run;
            // The previous character is the last one in reading order.
            prev = boxes.back();
            prevOp = op.box;
            havePrev = true;
        }
    }
    if (!text.empty() && !lineBreak.empty() &&
        (text.size() < lineBreak.size() || text.compare(text.size() - lineBreak.size(), lineBreak.size(), lineBreak) != 0)) {
        appendLineBreak();
    }
    OwnedWStr result(static_cast<WCHAR*>(std::malloc((text.size() + 1) * sizeof(WCHAR))));
    if (!result) return nullptr;
    std::memcpy(result.get(), text.data(), text.size() * sizeof(WCHAR));
    result[text.size()] = 0;
    if (boxesOut) {
        boxesOut->reset(new RectInt[boxes.size() + 1]);
        std::copy(boxes.begin(), boxes.end(), boxesOut->get());
    }
    return result;
}

OwnedWStr BookEngine::FontListProperty() {
    std::lock_guard<std::recursive_mutex> guard(engineLock);
    std::vector<FontCacheEntry*> seen;
    std::vector<std::u16string> names;
    for (const auto& page : pages) {
        for (const PaintOp& op : page->instructions) {
            if (op.type != Op_Font || !op.font || !op.font->font) continue;
            if (std::find(seen.begin(), seen.end(), op.font) != seen.end()) continue;
            seen.push_back(op.font);
            Gdiplus::FontFamily family;
            if (op.font->font->GetFamily(&family) != Gdiplus::Ok) continue;
            WCHAR name[LF_FACESIZE] = {};
            if (family.GetFamilyName(name) != Gdiplus::Ok || !name[0]) continue;
            bool duplicate = false;
            for (const auto& n : names) duplicate = duplicate || SameTextIgnoringCase(n.c_str(), name);
            if (!duplicate) names.emplace_back(name);
        }
    }
    if (names.empty()) return nullptr;
    std::sort(names.begin(), names.end(),
              [](const std::u16string& a, const std::u16string& b) { return CollateWithNumbers(a.c_str(), b.c_str()) < 0; });
    std::u16string joined;
    for (size_t i = 0; i < names.size(); i++) {
        if (i) joined += u'\n';
        joined += names[i];
    }
    return CopyWStr(joined.c_str());
}

std::unique_ptr<PageItemList> BookEngine::GetPageElements(int pageNo) {
    auto list = std::make_unique<PageItemList>();
    std::lock_guard<std::recursive_mutex> guard(engineLock);
    const ComposedPage* page = PageAt(pageNo);
    if (!page) return list;
    for (const PaintOp& op : page->instructions) {
        RectDbl rect(RectDbl(op.box.x + marginWidth, op.box.y + marginWidth, op.box.dx, op.box.dy).Round());
        if (op.type == Op_Picture) {
            list->push_back(std::make_unique<BookImageElement>(pageNo, rect, op.image));
        } else if (op.type == Op_LinkOpen && op.box.dx > 0 && op.box.dy > 0) {
            if (auto link = MakeLinkElement(op, rect, pageNo)) list->push_back(std::move(link));
        }
    }
    return list;
}

std::unique_ptr<PageItem> BookEngine::GetElementAt(int pageNo, PointDbl pt) {
    auto list = GetPageElements(pageNo);
    for (auto& element : *list) {
        RectDbl r = element->Area();
        if (pt.x >= r.x && pt.x <= r.x + r.dx && pt.y >= r.y && pt.y <= r.y + r.dy) return std::move(element);
    }
    return nullptr;
}

std::unique_ptr<PageItem> BookEngine::MakeLinkElement(const PaintOp& link, RectDbl rect, int pageNo) {
    std::string target = DecodeRefs(link.str.text, link.str.length);
    std::unique_ptr<NavTarget> dest;
    if (IsInternalTarget(target.c_str())) {
        // The chapter the link stands in: the last path marker before it on its page, else
        // the page's base.
        const PaintOp* base = nullptr;
        if (const ComposedPage* page = PageAt(pageNo)) {
            for (const PaintOp& op : page->instructions) {
                if (&op == &link || (op.str.text == link.str.text && op.type == Op_LinkOpen && op.box.x == link.box.x &&
                                     op.box.y == link.box.y))
                    break;
                if (PathMarkerName(op)) base = &op;
            }
            if (!base && pageNo >= 1 && (size_t)pageNo <= pageBaseAnchors.size()) base = pageBaseAnchors[pageNo - 1];
        }
        if (base) {
            std::string baseName = DecodeRefs(base->str.text, base->str.length);
            char* resolved = ResolveRelativePath(target.c_str(), baseName.c_str());
            if (resolved) {
                target = resolved;
                std::free(resolved);
            }
        }
        OwnedWStr wide = WideFromUtf8(target);
        dest = wide ? ResolveNamedDest(wide.get()) : nullptr;
        // Chapter markers hold decoded paths; hrefs may still carry escapes such as "%20".
        if (!dest && target.find('%') != std::string::npos) {
            OwnedWStr decoded = WideFromUtf8(UrlDecode(target));
            if (decoded) dest = ResolveNamedDest(decoded.get());
        }
        if (!dest) return nullptr;
    }
    OwnedWStr wideTarget = WideFromUtf8(target);
    return std::make_unique<BookLinkElement>(pageNo, rect, wideTarget.get(), std::move(dest));
}

std::unique_ptr<NavTarget> BookEngine::ResolveNamedDest(const WCHAR* name) {
    if (!name) return nullptr;
    std::string utf8 = ToUtf8String(name);
    std::lock_guard<std::recursive_mutex> guard(engineLock);
    size_t hash = utf8.find('#');
    size_t searchFrom = 0;
    int filePage = 0;
    if (hash != std::string::npos && hash > 0) {
        std::string file = utf8.substr(0, hash);
        for (size_t i = 0; i < anchors.size(); i++) {
            const PaintOp& a = anchors[i].anchor;
            if (!PathMarkerName(a)) continue;
            std::string markerName = DecodeRefs(a.str.text, a.str.length);
            if (SameBytesIgnoringCase(markerName.data(), markerName.size(), file.data(), file.size())) {
                filePage = anchors[i].pageNo;
                searchFrom = i + 1;
                break;
            }
        }
    }
    std::string id = hash != std::string::npos ? utf8.substr(hash + 1) : utf8;
    double width = pageBox.dx - 2 * marginWidth;
    for (size_t i = searchFrom; i < anchors.size(); i++) {
        const PaintOp& a = anchors[i].anchor;
        if (SameBytesIgnoringCase(a.str.text, a.str.length, id.data(), id.size())) {
            return std::make_unique<BookDestination>(Target_Page, anchors[i].pageNo,
                                                     RectDbl(marginWidth, marginWidth + a.box.y, width, 10), nullptr);
        }
    }
    if (filePage) {
        return std::make_unique<BookDestination>(Target_Page, filePage, RectDbl(marginWidth, marginWidth, width, 10),
                                                 nullptr);
    }
    return nullptr;
}

// ---- EPUB ----

EpubBookEngine::~EpubBookEngine() {
    // Pages point into the reader's buffer and images: drop them first.
    pages.clear();
    anchors.clear();
    pageBaseAnchors.clear();
    doc.reset();
    if (stream) stream->Release();
}

bool EpubBookEngine::AcceptsFile(const WCHAR* path, bool sniff) { return EpubReader::AcceptsFile(path, sniff); }

std::unique_ptr<EpubBookEngine> EpubBookEngine::CreateFromFile(const WCHAR* path) {
    if (!path) return nullptr;
    if (IsDirectory(path)) {
        IStream* packed = ZipDirectoryToStream(path);
        if (!packed) return nullptr;
        auto engine = CreateFromStream(packed);
        packed->Release();
        if (engine) engine->filePath = path;
        return engine;
    }
    std::unique_ptr<EpubBookEngine> engine(new EpubBookEngine());
    engine->filePath = path;
    if (!engine->Load(EpubReader::OpenFile(path))) return nullptr;
    return engine;
}

std::unique_ptr<EpubBookEngine> EpubBookEngine::CreateFromStream(IStream* source) {
    if (!source) return nullptr;
    std::unique_ptr<EpubBookEngine> engine(new EpubBookEngine());
    source->AddRef();
    engine->stream = source;
    if (!engine->Load(EpubReader::OpenStream(source))) return nullptr;
    return engine;
}

bool EpubBookEngine::Load(std::unique_ptr<EpubReader> reader) {
    if (!reader) return false;
    doc = std::move(reader);
    ComposerSetup setup = MakeComposerSetup(doc->Html(), doc->HtmlLength(), PainterKind_GdiplusQuick);
    EpubComposer composer(setup, doc.get());
    return ComposePages(composer, false);
}

std::unique_ptr<DocEngine> EpubBookEngine::CloneEngine() {
    std::unique_ptr<EpubBookEngine> clone;
    if (stream) {
        clone = CreateFromStream(stream);
        if (clone) clone->filePath = filePath;
    } else if (!filePath.empty()) {
        clone = CreateFromFile(filePath.c_str());
    }
    if (clone) {
        std::lock_guard<std::recursive_mutex> guard(engineLock);
        clone->userAnnotations = userAnnotations;
    }
    return clone;
}

OwnedBytes EpubBookEngine::LoadFileBytes(size_t* countOut) {
    if (!stream) return BookEngine::LoadFileBytes(countOut);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr))) return nullptr;
    char* data = nullptr;
    size_t size = 0;
    if (FAILED(ReadStreamAll(stream, &data, &size)) || !data) return nullptr;
    if (countOut) *countOut = size;
    return OwnedBytes(reinterpret_cast<uint8_t*>(data));
}

bool EpubBookEngine::WriteCopyTo(const WCHAR* targetPath, bool includeUserAnnotations) {
    if (!stream) return BookEngine::WriteCopyTo(targetPath, includeUserAnnotations);
    if (!targetPath) return false;
    size_t size = 0;
    OwnedBytes data = LoadFileBytes(&size);
    return data && WriteWholeFile(targetPath, data.get(), size);
}

int EpubBookEngine::GetLayoutHint() { return doc && doc->RightToLeft() ? 18 : 2; }

OwnedWStr EpubBookEngine::GetDocProperty(DocProperty prop) {
    if (prop == DocProperty_Fonts) return FontListProperty();
    if (prop < 0 || prop > 7 || !doc) return nullptr;
    const char* value = doc->Property(prop);
    return value ? OwnedWStr(ToWide(value)) : nullptr;
}

bool EpubBookEngine::HasOutline() { return doc && doc->HasContents(); }

std::unique_ptr<OutlineItem> EpubBookEngine::GetOutline() {
    if (!doc) return nullptr;
    OutlineCollector collector(this);
    if (!doc->WalkContents(collector)) return nullptr;
    return collector.TakeOutline();
}

std::unique_ptr<DocEngine> CreateEpubEngineFromFile(const WCHAR* path, PasswordUI* passwordUI) {
    (void)passwordUI;
    return EpubBookEngine::CreateFromFile(path);
}
