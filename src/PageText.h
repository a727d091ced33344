// Page text with one box per character, drawn through MuPDF's structured text, and the web and
// e-mail addresses found in it, which become links where the document has none.
#pragma once

#include "DocEngine.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <mupdf/fitz.h>

// Draws one page with the identity transform into a device that it consumes in every case;
// true when drawing succeeded. Engines pass their own drawing (purpose, cache, annotations).
using PageDrawer = std::function<bool(fz_device* device)>;

enum class ResourceCaching { Allowed, Avoided };

// Text with a parallel list of boxes, one per UTF-16 unit; separators have all-zero boxes.
struct PageTextBoxes {
    std::u16string text;
    std::vector<RectInt> boxes;
};

// A character's box in whole page units: the corners ordered, then floor(x0 + e), floor(y0 + e),
// ceil(x1 - e), ceil(y1 - e) with e = 2^-23.
RectInt CharBoxToRectInt(fz_rect box);

// Appends a structured-text page to out: text blocks, their lines (spans of one visual line
// joined with a space), each line ending with the separator and no trailing whitespace.
void AppendStructuredText(fz_context* ctx, fz_stext_page* page, std::u16string_view lineSeparator, PageTextBoxes* out);

// The text of a page drawn by draw; boxesOut, when given, receives one box per character.
// Null when the text page cannot be made or drawing fails. Takes libraryLock itself, but not
// around draw.
OwnedWStr CollectPageText(fz_context* ctx, std::recursive_mutex& libraryLock, const PageDrawer& draw,
                          const WCHAR* lineSeparator, std::unique_ptr<RectInt[]>* boxesOut, ResourceCaching caching);

// Web and e-mail addresses found in a text; entry i of addresses belongs to entry i of rects
// (page coordinates). An address continued over several lines has one entry per line part,
// each holding the whole joined address.
struct AddressList {
    std::vector<std::u16string> addresses;
    std::vector<fz_rect> rects;
};
// boxes has one entry per UTF-16 unit of text.
AddressList DetectAddresses(std::u16string_view text, const RectInt* boxes);

// A page's links as the address detector sees them.
class PageLinkSet {
public:
    virtual ~PageLinkSet() = default;
    virtual size_t LinkCount() = 0;
    virtual fz_rect LinkRect(size_t index) = 0;
    // Puts a new link to the URI (UTF-8) with that rectangle at the front of the links.
    virtual void AddUriLinkAtFront(const std::string& uri, fz_rect rect) = 0;
};

// MuPDF's own link list of a page (the list head is updated in place).
class FzLinkSet : public PageLinkSet {
public:
    FzLinkSet(fz_context* ctx, fz_link** head) : ctx(ctx), head(head) {}
    size_t LinkCount() override;
    fz_rect LinkRect(size_t index) override;
    void AddUriLinkAtFront(const std::string& uri, fz_rect rect) override;

private:
    fz_context* ctx;
    fz_link** head;
};

// Whether an address rectangle is already covered by one of the links: the rectangle has an
// area and at least a quarter of it lies in one link's rectangle.
bool IsCoveredByLink(fz_rect address, PageLinkSet& links);

// Extracts the page's text (separator "\n", resources cached), detects its addresses and adds a
// URI link for each address that no link covers yet. Takes libraryLock itself.
void AddDetectedLinks(fz_context* ctx, std::recursive_mutex& libraryLock, const PageDrawer& draw, PageLinkSet& links);
