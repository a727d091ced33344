// The abstract document engine every format implements, and the value types crossing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/WinTypes.h"

template <typename T>
class InlineVec;

// Strings and byte buffers handed out as "new" are C-heap blocks (malloc); these own them.
struct CHeapFree {
    void operator()(const void* block) const noexcept { std::free(const_cast<void*>(block)); }
};
using OwnedWStr = std::unique_ptr<WCHAR[], CHeapFree>;
using OwnedStr = std::unique_ptr<char[], CHeapFree>;
using OwnedBytes = std::unique_ptr<uint8_t[], CHeapFree>;

// Copies a zero-terminated UTF-16 string into a new C-heap block; null stays null.
OwnedWStr CopyWStr(const WCHAR* text);

// --- geometry -------------------------------------------------------------------------

// A double to the nearest integer: floor(v + 0.5), clamped to the 32-bit range.
int RoundToInt(double v);
// Dropping the fraction towards zero, clamped to the 32-bit range.
int TruncateToInt(double v);

struct PointInt {
    int x = 0;
    int y = 0;
    PointInt() = default;
    PointInt(int x, int y) : x(x), y(y) {}
    bool operator==(const PointInt&) const = default;
};

struct SizeInt {
    int dx = 0;
    int dy = 0;
    SizeInt() = default;
    SizeInt(int dx, int dy) : dx(dx), dy(dy) {}
    bool IsEmpty() const { return dx <= 0 || dy <= 0; }
    bool operator==(const SizeInt&) const = default;
};

struct RectInt {
    int x = 0;
    int y = 0;
    int dx = 0;
    int dy = 0;
    RectInt() = default;
    RectInt(int x, int y, int dx, int dy) : x(x), y(y), dx(dx), dy(dy) {}
    RectInt(PointInt pt, SizeInt size) : x(pt.x), y(pt.y), dx(size.dx), dy(size.dy) {}
    bool IsEmpty() const { return dx <= 0 || dy <= 0; }
    SizeInt Size() const { return SizeInt(dx, dy); }
    bool operator==(const RectInt&) const = default;
};

struct PointDbl {
    double x = 0;
    double y = 0;
    PointDbl() = default;
    PointDbl(double x, double y) : x(x), y(y) {}
    bool operator==(const PointDbl&) const = default;
};

struct SizeDbl {
    double dx = 0;
    double dy = 0;
    SizeDbl() = default;
    SizeDbl(double dx, double dy) : dx(dx), dy(dy) {}
    bool IsEmpty() const { return dx <= 0 || dy <= 0; }
    // Each side rounded to the nearest integer (floor(v + 0.5)).
    SizeInt ToSizeInt() const { return SizeInt(RoundToInt(dx), RoundToInt(dy)); }
    bool operator==(const SizeDbl&) const = default;
};

struct RectDbl {
    double x = 0;
    double y = 0;
    double dx = 0;
    double dy = 0;
    RectDbl() = default;
    RectDbl(double x, double y, double dx, double dy) : x(x), y(y), dx(dx), dy(dy) {}
    RectDbl(PointDbl pt, SizeDbl size) : x(pt.x), y(pt.y), dx(size.dx), dy(size.dy) {}
    explicit RectDbl(const RectInt& r) : x(r.x), y(r.y), dx(r.dx), dy(r.dy) {}
    // Rectangle spanned by two corners in any order.
    static RectDbl FromCorners(PointDbl a, PointDbl b);

    bool IsEmpty() const { return dx <= 0 || dy <= 0; }
    SizeDbl Size() const { return SizeDbl(dx, dy); }
    PointDbl TopLeft() const { return PointDbl(x, y); }
    PointDbl BottomRight() const { return PointDbl(x + dx, y + dy); }
    // Enclosing integer rectangle; a bias of 2^-23 keeps values that are integral up to
    // rounding noise from growing by a pixel.
    RectInt Round() const;
    // The common part of both, or an empty rectangle (0, 0, 0, 0).
    RectDbl Intersect(const RectDbl& other) const;
    bool operator==(const RectDbl&) const = default;
};

// --- rendered pages ----------------------------------------------------------------------

// A rendered page: a DIB section, optionally in a page-file-backed mapping it owns.
class PageBitmap {
public:
    PageBitmap(HBITMAP bitmap, SizeInt size, HANDLE mapping = nullptr) : bitmap(bitmap), size(size), mapping(mapping) {}
    virtual ~PageBitmap();
    PageBitmap(const PageBitmap&) = delete;
    PageBitmap& operator=(const PageBitmap&) = delete;

    // Copies the whole bitmap into `target` of `dc` with HALFTONE stretching.
    bool StretchTo(HDC dc, RectInt target) const;

    HBITMAP bitmap = nullptr;  // may be null when the section could not be made
    SizeInt size;
    HANDLE mapping = nullptr;
};

enum RenderPurpose : int32_t {
    RenderPurpose_Display = 0,
    RenderPurpose_Print = 1,
    RenderPurpose_Extract = 2,
};

// Handed out by an engine for one running render; Cancel may come from another thread.
// The receiver owns it and deletes it after the render call returned.
class AbortToken {
public:
    virtual ~AbortToken() = default;
    virtual void Cancel() = 0;
};

// --- page elements, destinations, outline ---------------------------------------------------

enum ElementKind : int32_t {
    ElementKind_Link = 0,
    ElementKind_Image = 1,
    ElementKind_Comment = 2,
};

enum TargetKind : int32_t {
    Target_None = 0,
    Target_Page = 1,
    Target_Web = 2,
    Target_Attachment = 3,
    Target_OpenFile = 4,
    Target_PageNext = 5,
    Target_PagePrevious = 6,
    Target_PageFirst = 7,
    Target_PageLast = 8,
    Target_Search = 9,
    Target_WholeScreen = 10,
    Target_HistoryBack = 11,
    Target_HistoryForward = 12,
    Target_PagePrompt = 13,
    Target_PrintPrompt = 14,
    Target_SavePrompt = 15,
    Target_ZoomPrompt = 16,
};

// A coordinate of a destination area that is not given.
constexpr double kNoAreaCoordinate = -999.9;

// Receives the bytes of an embedded file; its answer is SaveAttachment's result.
class AttachmentReceiver {
public:
    virtual ~AttachmentReceiver() = default;
    virtual bool ReceiveBytes(const uint8_t* data, size_t length) = 0;
};

class NavTarget {
public:
    virtual ~NavTarget() = default;
    virtual TargetKind Kind() = 0;
    // 1-based, 0 when there is none.
    virtual int Page() = 0;
    // Page coordinates; kNoAreaCoordinate marks coordinates that are not given.
    virtual RectDbl Area() = 0;
    // URL or file name.
    virtual OwnedWStr TextValue() { return nullptr; }
    // A named destination inside another file.
    virtual OwnedWStr TargetName() { return nullptr; }
    virtual bool SaveAttachment(AttachmentReceiver& receiver) {
        (void)receiver;
        return false;
    }
};

// An element of a page. Elements may point into their engine: destroy them before it.
class PageItem {
public:
    virtual ~PageItem() = default;
    virtual ElementKind Kind() = 0;
    virtual int Page() = 0;
    virtual RectDbl Area() = 0;
    // A link's URL or file name, a comment's text, or null.
    virtual OwnedWStr TextValue() = 0;
    // Owned by the element and valid as long as it lives.
    virtual NavTarget* Destination() { return nullptr; }
    // The element's image at its natural size.
    virtual std::unique_ptr<PageBitmap> Picture() { return nullptr; }
};

using PageItemList = std::vector<std::unique_ptr<PageItem>>;

// A node of the document outline, owning its first child and its next sibling.
class OutlineItem {
public:
    OutlineItem() = default;
    // Takes ownership of `title` (null becomes an empty string).
    explicit OutlineItem(OwnedWStr title);
    // Destroys the children and then the sibling chain iteratively: long chains do not recurse.
    virtual ~OutlineItem();
    OutlineItem(const OutlineItem&) = delete;
    OutlineItem& operator=(const OutlineItem&) = delete;

    // Owned by the item.
    virtual NavTarget* Destination() = 0;

    // Appends `sibling` (and the chain after it) to this item's sibling chain; this item
    // must be the first of its chain, since only the first keeps the tail pointer.
    void AppendSibling(OutlineItem* sibling);
    // Appends to the chain of children.
    void AppendChild(OutlineItem* child);

    OwnedWStr title;  // never null
    bool open = false;
    int pageNo = 0;  // 1-based, 0 when unknown
    int id = 0;      // unique within one outline
    OutlineItem* child = nullptr;  // owned
    OutlineItem* next = nullptr;   // owned
    OutlineItem* tail = nullptr;   // last sibling; kept on the first item of a chain only
};

enum DocProperty : int32_t {
    DocProperty_Title = 0,
    DocProperty_Author = 1,
    DocProperty_Rights = 2,
    DocProperty_Subject = 3,
    DocProperty_Created = 4,
    DocProperty_Modified = 5,
    DocProperty_Creator = 6,
    DocProperty_Unsupported = 7,
    DocProperty_Fonts = 8,
    DocProperty_PdfVersion = 9,
    DocProperty_Producer = 10,
    DocProperty_FileStructure = 11,
    DocProperty_Publisher = 12,  // e-books with publishing metadata
};

// Supplies passwords while an engine opens an encrypted document.
class PasswordUI {
public:
    // `digest` is 16 bytes; `decryptKey` is a 32-byte buffer the callback may fill, or null.
    // Returns a new password, or null to give up.
    virtual OwnedWStr AskPassword(const WCHAR* filePath, const uint8_t* digest, uint8_t* decryptKey,
                                  bool* rememberKey) = 0;
    virtual ~PasswordUI() = default;
};

enum UserAnnotationKind : int32_t {
    UserAnnotation_Highlight = 1,
    UserAnnotation_Underline = 2,
    UserAnnotation_StrikeOut = 3,
    UserAnnotation_Squiggly = 4,
};

struct UserAnnotation {
    int32_t kind = 0;  // a UserAnnotationKind; other values are kept but never drawn
    int32_t pageNo = 0;
    RectDbl rect;
    uint8_t color[4] = {0, 0, 0, 0};  // red, green, blue, alpha
};

using UserAnnotationList = InlineVec<UserAnnotation>;

// Layout hint bits (GetLayoutHint).
constexpr int LayoutHint_TwoPages = 0x1;
constexpr int LayoutHint_TwoPagesFirstAlone = 0x2;
constexpr int LayoutHint_RightToLeft = 0x10;
constexpr int LayoutHint_ImageSet = 0x20;

// --- the engine ----------------------------------------------------------------------------

// One opened document. Page numbers are 1-based. An engine guards its own state and may be
// called from several threads; a clone shares nothing mutable with its source.
class DocEngine {
public:
    DocEngine() = default;
    virtual ~DocEngine();
    DocEngine(const DocEngine&) = delete;
    DocEngine& operator=(const DocEngine&) = delete;

    virtual std::unique_ptr<DocEngine> CloneEngine() = 0;
    virtual const WCHAR* GetFilePath() = 0;
    virtual int GetPageCount() = 0;
    // Always (0, 0, width, height) in native units.
    virtual RectDbl GetPageBox(int pageNo) = 0;
    virtual RectDbl GetContentBox(int pageNo, RenderPurpose purpose = RenderPurpose_Display);
    // `pageRect` (page coordinates) limits drawing to part of the page. When `abortOut` is
    // given, a new token (or null) is stored there before drawing starts.
    virtual std::unique_ptr<PageBitmap> RenderPageBitmap(int pageNo, float zoom, int rotation,
                                                         const RectDbl* pageRect = nullptr,
                                                         RenderPurpose purpose = RenderPurpose_Display,
                                                         std::unique_ptr<AbortToken>* abortOut = nullptr) = 0;
    // Page coordinates to device pixels (or back with `inverse`); the result is normalised.
    virtual RectDbl MapRect(RectDbl rect, int pageNo, float zoom, int rotation, bool inverse = false) = 0;
    virtual PointDbl MapPoint(PointDbl pt, int pageNo, float zoom, int rotation, bool inverse = false) = 0;
    virtual OwnedBytes LoadFileBytes(size_t* countOut) = 0;
    virtual bool WriteCopyTo(const WCHAR* targetPath, bool includeUserAnnotations) = 0;
    virtual bool WriteAsPdf(const WCHAR* targetPath);
    // `boxesOut` receives one rectangle per character of the result.
    virtual OwnedWStr GetPageText(int pageNo, const WCHAR* lineBreakText, std::unique_ptr<RectInt[]>* boxesOut = nullptr,
                                  RenderPurpose purpose = RenderPurpose_Display) = 0;
    // Whether drawing part of the page is cheaper than drawing all of it.
    virtual bool HasClipShortcut(int pageNo) = 0;
    virtual int GetLayoutHint();
    virtual bool IsImageSet();
    virtual OwnedWStr GetDocProperty(DocProperty prop) = 0;
    virtual bool CanAnnotate(bool forSaving) = 0;
    // The engine keeps a copy; null empties it.
    virtual void SetUserAnnotations(const UserAnnotationList* list) = 0;
    virtual bool PermitsPrinting();
    virtual bool PermitsCopying();
    // Native units per inch of page coordinates.
    virtual float GetNativeDpi();
    virtual const WCHAR* GetDefaultExt() = 0;
    virtual std::unique_ptr<PageItemList> GetPageElements(int pageNo) = 0;
    virtual std::unique_ptr<PageItem> GetElementAt(int pageNo, PointDbl pt) = 0;
    virtual std::unique_ptr<NavTarget> ResolveNamedDest(const WCHAR* name);
    virtual bool HasOutline();
    virtual std::unique_ptr<OutlineItem> GetOutline();
    virtual bool HasLabels();
    virtual OwnedWStr GetLabelForPage(int pageNo);
    virtual int GetPageForLabel(const WCHAR* label);
    virtual bool IsPasswordLocked();
    // The key in hexadecimal.
    virtual OwnedStr GetDecryptKey();
    // Loads the page ahead of use; whether it exists.
    virtual bool PreloadPage(int pageNo) = 0;
    // Reflowable documents lay their pages out again for a page of the given size (inches,
    // margins excluded) and body text of the given size (points); page count, boxes and text
    // follow the new layout, and clones keep it. The document itself is not read again. False
    // (nothing changes) for documents of fixed pages and for sizes that cannot hold text.
    virtual bool LayOutPages(SizeDbl pageInches, float fontPoints);
};
