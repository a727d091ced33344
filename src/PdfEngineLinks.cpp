// What the PDF engine tells about the content of a page and adds to it: links and their
// destinations, comments, images, named destinations, and user annotations saved into a copy.
#include "PdfEngine.h"

#include "PageText.h"
#include "utils/TextUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Passes on just the character pointer, so the length of the string is lost and the copy ends at
// the first null character in the text.
OwnedWStr NewWStr(const std::u16string& text) { return CopyWStr(text.c_str()); }

// Orders the corners so that x0 <= x1 and y0 <= y1. Contains and ToRectDbl rely on this: a swapped
// rectangle would contain no point and would get a negative width or height.
fz_rect Normalised(fz_rect r) {
    return fz_make_rect(std::min(r.x0, r.x1), std::min(r.y0, r.y1), std::max(r.x0, r.x1), std::max(r.y0, r.y1));
}

RectDbl ToRectDbl(fz_rect r) { return RectDbl(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0); }

// All four edges count as inside, so a click exactly on the border of a link or comment hits it.
bool Contains(fz_rect r, PointDbl pt) { return r.x0 <= pt.x && pt.x <= r.x1 && r.y0 <= pt.y && pt.y <= r.y1; }

// --- reading destinations -------------------------------------------------------------------

bool ReadNumber(fz_context* ctx, pdf_obj* obj, float* value) {
    if (!pdf_is_number(ctx, obj)) return false;
    *value = pdf_to_real(ctx, obj);
    return true;
}

// An explicit destination array: [page /XYZ left top zoom], [page /FitR l b r t], ... The page
// is a page object or, in another file, a number.
void ReadDestArray(fz_context* ctx, pdf_document* doc, pdf_obj* array, PdfDest* dest) {
    pdf_obj* target = pdf_array_get(ctx, array, 0);
    // The page index is stored counting from 0, and DestPage adds 1 for callers. If the first
    // entry is neither an integer nor a dictionary, the page keeps the value it had.
    if (pdf_is_int(ctx, target)) dest->page = pdf_to_int(ctx, target);
    else if (pdf_is_dict(ctx, target)) dest->page = pdf_lookup_page_number(ctx, doc, target);
    pdf_obj* kind = pdf_array_get(ctx, array, 1);
    // Reading past the end of a short array yields null, which ReadNumber rejects, so an array
    // such as [page /XYZ] needs no length check here.
    pdf_obj* a2 = pdf_array_get(ctx, array, 2);
    pdf_obj* a3 = pdf_array_get(ctx, array, 3);
    pdf_obj* a4 = pdf_array_get(ctx, array, 4);
    pdf_obj* a5 = pdf_array_get(ctx, array, 5);
    if (pdf_name_eq(ctx, kind, PDF_NAME(XYZ))) {
        dest->fit = PdfDest::Fit_Zoom;
        dest->hasLeft = ReadNumber(ctx, a2, &dest->left);
        dest->hasTop = ReadNumber(ctx, a3, &dest->top);
        float zoom = 0;
        // For an XYZ destination the zoom travels in the field that holds the right edge for FitR.
        // Code that reads right must therefore look at fit first, as DestArea does.
        if (ReadNumber(ctx, a4, &zoom)) dest->right = zoom;
    } else if (pdf_name_eq(ctx, kind, PDF_NAME(FitR))) {
        dest->fit = PdfDest::Fit_Rect;
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        dest->hasLeft = ReadNumber(ctx, a2, &x0);
        dest->hasBottom = ReadNumber(ctx, a3, &y0);
        dest->hasRight = ReadNumber(ctx, a4, &x1);
        dest->hasTop = ReadNumber(ctx, a5, &y1);
        // The corners may come in any order. With /FitR 300 700 100 500 the result is left 100,
        // right 300, bottom 500 and top 700, still in PDF space, where y grows upwards.
        dest->left = std::min(x0, x1);
        dest->right = std::max(x0, x1);
        dest->bottom = std::min(y0, y1);
        dest->top = std::max(y0, y1);
    } else if (pdf_name_eq(ctx, kind, PDF_NAME(FitH)) || pdf_name_eq(ctx, kind, PDF_NAME(FitBH))) {
        dest->fit = PdfDest::Fit_Width;
        dest->hasTop = ReadNumber(ctx, a2, &dest->top);
    } else if (pdf_name_eq(ctx, kind, PDF_NAME(FitV)) || pdf_name_eq(ctx, kind, PDF_NAME(FitBV))) {
        dest->hasLeft = ReadNumber(ctx, a2, &dest->left);
    }
}

// A destination given as an array, or by name (looked up in the document's destinations).
void ReadGoToDest(fz_context* ctx, pdf_document* doc, pdf_obj* obj, PdfDest* dest) {
    // The kind is set before anything is resolved, so a link whose name leads nowhere is still a
    // GoTo link and stays in the page's list, but without a page read from the file.
    dest->kind = PdfDest::Kind_GoTo;
    // Resolving goes in steps: a name or string is looked up first, then a dictionary is opened at
    // its D entry, and only an array is finally read. A destination that is already an array
    // passes straight to the last step.
    if (pdf_is_name(ctx, obj) || pdf_is_string(ctx, obj)) obj = pdf_lookup_dest(ctx, doc, obj);
    if (pdf_is_dict(ctx, obj)) obj = pdf_dict_get(ctx, obj, PDF_NAME(D));
    if (pdf_is_array(ctx, obj)) ReadDestArray(ctx, doc, obj, dest);
}

// The embedded stream of a file reference's EF (DOS, else F); null without one.
pdf_obj* EmbeddedStream(fz_context* ctx, pdf_obj* fs) {
    pdf_obj* ef = pdf_dict_get(ctx, fs, PDF_NAME(EF));
    pdf_obj* stream = pdf_dict_get(ctx, ef, PDF_NAME(DOS));
    if (!stream) stream = pdf_dict_get(ctx, ef, PDF_NAME(F));
    return stream;
}

// Sorts an action by its S entry and fills the fields that belong to that kind. A null action or a
// type not handled here leaves the kind unchanged, and ReadPageContent then drops the link because
// it is still Kind_None.
void ReadAction(fz_context* ctx, pdf_document* doc, pdf_obj* action, PdfDest* dest) {
    pdf_obj* type = pdf_dict_get(ctx, action, PDF_NAME(S));
    if (pdf_name_eq(ctx, type, PDF_NAME(GoTo))) {
        ReadGoToDest(ctx, doc, pdf_dict_get(ctx, action, PDF_NAME(D)), dest);
    } else if (pdf_name_eq(ctx, type, PDF_NAME(URI))) {
        dest->kind = PdfDest::Kind_Uri;
        pdf_obj* uri = pdf_dict_get(ctx, action, PDF_NAME(URI));
        // The length is passed along with the buffer, so bytes after an embedded null character
        // are kept in the stored address.
        if (pdf_is_string(ctx, uri)) dest->text.assign(pdf_to_str_buf(ctx, uri), pdf_to_str_len(ctx, uri));
        dest->isMap = pdf_to_bool(ctx, pdf_dict_get(ctx, action, PDF_NAME(IsMap))) != 0;
    } else if (pdf_name_eq(ctx, type, PDF_NAME(Launch))) {
        dest->kind = PdfDest::Kind_Launch;
        pdf_obj* fs = pdf_dict_get(ctx, action, PDF_NAME(F));
        dest->text = PdfFileSpecName(ctx, fs);
        // A file reference whose FS entry is URL names a web address instead of a file. DestKind
        // turns this flag into Target_Web.
        dest->isUri = pdf_name_eq(ctx, pdf_dict_get(ctx, fs, PDF_NAME(FS)), PDF_NAME(URL));
        dest->newWindow = pdf_to_bool(ctx, pdf_dict_get(ctx, action, PDF_NAME(NewWindow))) != 0;
    } else if (pdf_name_eq(ctx, type, PDF_NAME(Named))) {
        dest->kind = PdfDest::Kind_Named;
        pdf_obj* name = pdf_dict_get(ctx, action, PDF_NAME(N));
        if (pdf_is_name(ctx, name)) dest->text = pdf_to_name(ctx, name);
    } else if (pdf_name_eq(ctx, type, PDF_NAME(GoToR))) {
        dest->kind = PdfDest::Kind_RemoteGoTo;
        dest->text = PdfFileSpecName(ctx, pdf_dict_get(ctx, action, PDF_NAME(F)));
        dest->newWindow = pdf_to_bool(ctx, pdf_dict_get(ctx, action, PDF_NAME(NewWindow))) != 0;
        pdf_obj* target = pdf_dict_get(ctx, action, PDF_NAME(D));
        // A named target in another file cannot be resolved here, so the name is kept in destName.
        // An explicit array gives a page number instead, and DestPage reports that page only while
        // destName is empty.
        if (pdf_is_name(ctx, target)) dest->destName = pdf_to_name(ctx, target);
        else if (pdf_is_string(ctx, target)) dest->destName = pdf_to_text_string(ctx, target);
        else if (pdf_is_array(ctx, target)) ReadDestArray(ctx, doc, target, dest);
    }
}

struct PageContent {
    std::vector<PdfLink> links;      // annotation order
    std::vector<PdfLink> attachments;  // file-attachment links, annotation order
    // Each entry holds a reference of its own. Whoever takes the vector over must either store
    // these references or drop them, as PreparePageContent does.
    std::vector<pdf_obj*> comments;  // kept, annotation order
};

bool NonEmptyString(fz_context* ctx, pdf_obj* obj) { return pdf_is_string(ctx, obj) && pdf_to_str_len(ctx, obj) > 0; }

// Integers are returned directly and reals are rounded by adding a half and cutting off the
// fraction: 2.6 becomes 3.1 and then 3. Anything else, including an absent entry, counts as 0.
int RoundedInt(fz_context* ctx, pdf_obj* obj) {
    if (pdf_is_int(ctx, obj)) return pdf_to_int(ctx, obj);
    if (pdf_is_real(ctx, obj)) return (int)(pdf_to_real(ctx, obj) + 0.5);
    return 0;
}

// Walks the Annots array once and sorts each annotation into links, attachments or comments, with
// link rectangles already turned into page coordinates. It can throw through MuPDF as well as
// through C++, so it must be called by way of ReadPageContentGuarded.
void ReadPageContent(fz_context* ctx, pdf_document* doc, pdf_page* page, PageContent* content) {
    fz_matrix ctm;
    pdf_page_transform(ctx, page, nullptr, &ctm);
    pdf_obj* annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
    int n = pdf_array_len(ctx, annots);
    for (int i = 0; i < n; i++) {
        pdf_obj* annot = pdf_array_get(ctx, annots, i);
        if (!pdf_is_dict(ctx, annot)) continue;
        pdf_obj* subtype = pdf_dict_get(ctx, annot, PDF_NAME(Subtype));
        fz_rect rect = Normalised(fz_transform_rect(pdf_to_rect(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Rect))), ctm));
        pdf_obj* contents = pdf_dict_get(ctx, annot, PDF_NAME(Contents));
        if (pdf_name_eq(ctx, subtype, PDF_NAME(Link))) {
            PdfLink link;
            link.rect = rect;
            pdf_obj* destObj = pdf_dict_get(ctx, annot, PDF_NAME(Dest));
            // A Dest entry wins over an action. Without one, the A action is used, and failing
            // that the U or else the D entry of the additional actions AA.
            if (destObj) {
                ReadGoToDest(ctx, doc, destObj, &link.dest);
            } else {
                pdf_obj* action = pdf_dict_get(ctx, annot, PDF_NAME(A));
                if (!action) action = pdf_dict_geta(ctx, pdf_dict_get(ctx, annot, PDF_NAME(AA)), PDF_NAME(U), PDF_NAME(D));
                ReadAction(ctx, doc, action, &link.dest);
            }
            if (link.dest.kind != PdfDest::Kind_None) content->links.push_back(std::move(link));
            continue;
        }
        if (pdf_name_eq(ctx, subtype, PDF_NAME(FileAttachment))) {
            pdf_obj* fs = pdf_dict_get(ctx, annot, PDF_NAME(FS));
            pdf_obj* stream = EmbeddedStream(ctx, fs);
            // The unturned rectangle is tested for a width and height of zero. An attachment with
            // no area could not be clicked, so it becomes a comment if it has contents and is
            // otherwise left out.
            fz_rect raw = pdf_to_rect(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Rect)));
            if (stream && raw.x1 - raw.x0 != 0 && raw.y1 - raw.y0 != 0) {
                PdfLink link;
                link.rect = rect;
                link.dest.kind = PdfDest::Kind_Launch;
                link.dest.text = PdfFileSpecName(ctx, fs);
                link.dest.newWindow = true;
                // The object number of the stream marks the link as embedded: DestKind and
                // SaveAttachment both test for a number above 0. The number is kept instead of the
                // object, so the link holds no reference to it.
                link.dest.embeddedNum = pdf_to_num(ctx, stream);
                link.dest.embeddedGen = pdf_to_gen(ctx, stream);
                content->attachments.push_back(std::move(link));
            } else if (NonEmptyString(ctx, contents)) {
                content->comments.push_back(pdf_keep_obj(ctx, annot));
            }
            continue;
        }
        bool widget = pdf_name_eq(ctx, subtype, PDF_NAME(Widget));
        if (NonEmptyString(ctx, contents)) {
            // FreeText annotations are passed over because their contents are the text shown on
            // the page itself. A comment would only repeat it.
            if (!pdf_name_eq(ctx, subtype, PDF_NAME(FreeText))) content->comments.push_back(pdf_keep_obj(ctx, annot));
        } else if (widget && NonEmptyString(ctx, pdf_dict_get(ctx, annot, PDF_NAME(TU)))) {
            int flags = RoundedInt(ctx, pdf_dict_get_inheritable(ctx, annot, PDF_NAME(Ff)));
            if (!(flags & 1)) content->comments.push_back(pdf_keep_obj(ctx, annot));
        }
    }
}

// Turns failures of either kind into false. Whatever was read before the failure stays in content,
// including the kept comment references, so the caller must deal with them even when the result is
// false.
bool ReadPageContentGuarded(fz_context* ctx, pdf_document* doc, pdf_page* page, PageContent* content) {
    bool ok = true;
    // MuPDF reports errors with a long jump. A local that changes inside fz_try and is read
    // afterwards must be marked with fz_var, or its value after the jump is undefined. The other
    // guarded functions follow the same rule.
    fz_var(ok);
    // Vectors grow inside the guard: a bad_alloc there must not unwind through MuPDF's frames.
    try {
        fz_try(ctx) { ReadPageContent(ctx, doc, page, content); }
        fz_catch(ctx) { ok = false; }
    } catch (...) {
        ok = false;
    }
    return ok;
}

// The links of a page as the address detector sees them.
class PdfLinkSet : public PageLinkSet {
public:
    explicit PdfLinkSet(std::vector<PdfLink>* links) : links(links) {}
    size_t LinkCount() override { return links->size(); }
    fz_rect LinkRect(size_t index) override { return (*links)[index].rect; }
    // New links go to the front because GetElementAt takes the first link that contains the point,
    // so a detected address wins over links already in the list. The insertion shifts every index
    // and invalidates references into the vector.
    void AddUriLinkAtFront(const std::string& uri, fz_rect rect) override {
        PdfLink link;
        link.rect = rect;
        link.dest.kind = PdfDest::Kind_Uri;
        link.dest.text = uri;
        links->insert(links->begin(), std::move(link));
    }

private:
    // Borrowed: this is the engine's own list for the page, which must outlive the set.
    std::vector<PdfLink>* links;
};

// Matches the whole name with its exact case. A name outside the table gives Target_None, though
// the link itself remains in the page's list.
TargetKind NamedActionKind(const std::string& name) {
    static const struct {
        const char* name;
        TargetKind kind;
    } table[] = {
        {"NextPage", Target_PageNext},  {"PrevPage", Target_PagePrevious}, {"FirstPage", Target_PageFirst},
        {"LastPage", Target_PageLast},  {"Find", Target_Search},           {"FullScreen", Target_WholeScreen},
        {"GoBack", Target_HistoryBack}, {"GoForward", Target_HistoryForward}, {"GoToPage", Target_PagePrompt},
        {"Print", Target_PrintPrompt},  {"SaveAs", Target_SavePrompt},     {"ZoomTo", Target_ZoomPrompt},
    };
    for (const auto& entry : table)
        if (name == entry.name) return entry.kind;
    return Target_None;
}

TargetKind DestKind(const PdfDest& dest) {
    switch (dest.kind) {
        case PdfDest::Kind_GoTo: return Target_Page;
        case PdfDest::Kind_Uri: return Target_Web;
        case PdfDest::Kind_Launch:
            // Tested before isUri, so a launch link with an embedded stream counts as an
            // attachment whatever its file reference says.
            if (dest.embeddedNum > 0) return Target_Attachment;
            return dest.isUri ? Target_Web : Target_OpenFile;
        case PdfDest::Kind_RemoteGoTo: return Target_OpenFile;
        case PdfDest::Kind_Named: return NamedActionKind(dest.text);
        default: return Target_None;
    }
}

// Converts the stored index to a page number counted from 1, with 0 for "no page": index 0 gives
// 1, and -1 gives 0. A remote destination given by name has no known page and also gives 0.
int DestPage(const PdfDest& dest) {
    if (dest.kind == PdfDest::Kind_GoTo || (dest.kind == PdfDest::Kind_RemoteGoTo && dest.destName.empty()))
        return dest.page >= 0 ? dest.page + 1 : 0;
    return 0;
}

bool EndsWithPdfIgnoringCase(const std::string& name) {
    if (name.size() < 4) return false;
    const char* ext = name.c_str() + name.size() - 4;
    // Setting bit 0x20 turns an ASCII capital into its small letter, so P (0x50) becomes p (0x70)
    // and both .pdf and .PDF match. The size check above keeps the pointer within the string.
    return ext[0] == '.' && (ext[1] | 0x20) == 'p' && (ext[2] | 0x20) == 'd' && (ext[3] | 0x20) == 'f';
}

// --- page elements ---------------------------------------------------------------------------

// The destination of a link element: its Kind, Page and Area differ from the element's own, so
// it is an object of its own, owned by the element.
class PdfDestTarget : public NavTarget {
public:
    PdfDestTarget(PdfEngine* engine, const PdfDest* dest, RectDbl linkRect)
        : engine(engine), dest(dest), linkRect(linkRect) {}
    TargetKind Kind() override { return DestKind(*dest); }
    int Page() override { return DestPage(*dest); }
    RectDbl Area() override { return engine->DestArea(*dest); }
    OwnedWStr TextValue() override { return engine->DestValue(*dest, linkRect, point); }
    OwnedWStr TargetName() override {
        if (dest->kind != PdfDest::Kind_RemoteGoTo || dest->destName.empty()) return nullptr;
        return NewWStr(ToWideString(dest->destName));
    }
    bool SaveAttachment(AttachmentReceiver& receiver) override {
        if (dest->kind != PdfDest::Kind_Launch || dest->embeddedNum <= 0) return false;
        return engine->SaveEmbeddedStream(dest->embeddedNum, dest->embeddedGen, receiver);
    }

    PdfEngine* engine;
    // Points into the engine's link list for the page and is not owned. The list must not be
    // changed or destroyed while an element handed out from it is in use.
    const PdfDest* dest;
    RectDbl linkRect;
    // Null until an element found by its position sets it. DestValue then appends 0,0 for an image
    // map.
    const PointDbl* point = nullptr;
};

class PdfLinkItem : public PageItem {
public:
    PdfLinkItem(PdfEngine* engine, const PdfDest* dest, RectDbl rect, int pageNo)
        : target(engine, dest, rect), rect(rect), pageNo(pageNo) {}
    ElementKind Kind() override { return ElementKind_Link; }
    int Page() override { return pageNo; }
    RectDbl Area() override { return rect; }
    OwnedWStr TextValue() override { return target.TextValue(); }
    NavTarget* Destination() override { return &target; }
    // Remembers where an image map was hit.
    void SetPoint(PointDbl pt) {
        point = pt;
        target.point = &point;
    }

private:
    PdfDestTarget target;
    RectDbl rect;
    int pageNo;
    PointDbl point;
};

class PdfCommentItem : public PageItem {
public:
    PdfCommentItem(int pageNo, RectDbl rect, OwnedWStr text) : pageNo(pageNo), rect(rect), text(std::move(text)) {}
    ElementKind Kind() override { return ElementKind_Comment; }
    int Page() override { return pageNo; }
    RectDbl Area() override { return rect; }
    // Each call hands out a fresh copy that the caller owns, and the item keeps its text for later
    // calls.
    OwnedWStr TextValue() override { return text ? CopyWStr(text.get()) : nullptr; }

private:
    int pageNo;
    RectDbl rect;
    OwnedWStr text;
};

class PdfImageItem : public PageItem {
public:
    PdfImageItem(PdfEngine* engine, int pageNo, RectDbl rect, size_t index)
        : engine(engine), pageNo(pageNo), rect(rect), index(index) {}
    ElementKind Kind() override { return ElementKind_Image; }
    int Page() override { return pageNo; }
    RectDbl Area() override { return rect; }
    OwnedWStr TextValue() override { return nullptr; }
    // The picture is decoded only when asked for. The item keeps just the rectangle and index by
    // which GetPageImage finds the image again.
    std::unique_ptr<PageBitmap> Picture() override { return engine->GetPageImage(pageNo, rect, index); }

private:
    PdfEngine* engine;
    int pageNo;
    RectDbl rect;
    size_t index;
};

// Holds plain values instead of pointers into the engine, because a destination looked up by name
// belongs to no link in the page lists.
class PdfSimpleDest : public NavTarget {
public:
    PdfSimpleDest(int pageNo, RectDbl area) : pageNo(pageNo), area(area) {}
    TargetKind Kind() override { return Target_Page; }
    int Page() override { return pageNo; }
    RectDbl Area() override { return area; }

private:
    int pageNo;
    RectDbl area;
};

// --- guarded calls ---------------------------------------------------------------------------

bool PageTransformGuarded(fz_context* ctx, pdf_page* page, fz_matrix* ctm) {
    bool ok = true;
    fz_var(ok);
    fz_try(ctx) { pdf_page_transform(ctx, page, nullptr, ctm); }
    fz_catch(ctx) { ok = false; }
    return ok;
}

// The returned characters belong to the document, so they must be copied while the library lock is
// still held. DestValue does so by joining them with the address in the same statement. A missing
// base or an error gives an empty string, which leaves the address as it is.
const char* UriBaseGuarded(fz_context* ctx, pdf_document* doc) {
    const char* base = "";
    fz_var(base);
    fz_try(ctx) {
        pdf_obj* value = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/URI/Base");
        if (pdf_is_string(ctx, value)) base = pdf_to_str_buf(ctx, value);
    }
    fz_catch(ctx) { base = ""; }
    return base;
}

const char* TextStringGuarded(fz_context* ctx, pdf_obj* annot, pdf_obj* key) {
    const char* text = "";
    fz_var(text);
    fz_try(ctx) { text = pdf_to_text_string(ctx, pdf_dict_get(ctx, annot, key)); }
    fz_catch(ctx) { text = ""; }
    return text;
}

bool ReadNamedDestGuarded(fz_context* ctx, pdf_document* doc, const char* name, PdfDest* dest) {
    pdf_obj* needle = nullptr;
    bool ok = true;
    fz_var(needle);
    fz_var(ok);
    fz_try(ctx) {
        needle = pdf_new_text_string(ctx, name);
        pdf_obj* found = pdf_lookup_dest(ctx, doc, needle);
        // Throwing inside the guard sends a missing name down the same path as a library error:
        // fz_always still drops the needle, and the result becomes false.
        if (!found) fz_throw(ctx, FZ_ERROR_GENERIC, "no destination named %s", name);
        ReadGoToDest(ctx, doc, found, dest);
    }
    fz_always(ctx) { pdf_drop_obj(ctx, needle); }
    fz_catch(ctx) { ok = false; }
    return ok;
}

// Returns null on any failure; otherwise the caller owns the buffer and must drop it.
fz_buffer* LoadStreamGuarded(fz_context* ctx, pdf_document* doc, int num, int gen) {
    fz_buffer* buf = nullptr;
    fz_var(buf);
    fz_try(ctx) {
        // Valid numbers run from 1 to the length of the cross-reference table minus 1. The number
        // comes from a link, so it is checked before loading. The generation only appears in the
        // message.
        if (num < 1 || num >= pdf_xref_len(ctx, doc) || !pdf_obj_num_is_stream(ctx, doc, num))
            fz_throw(ctx, FZ_ERROR_GENERIC, "object %d %d is no stream", num, gen);
        buf = pdf_load_stream_number(ctx, doc, num);
    }
    fz_catch(ctx) { buf = nullptr; }
    return buf;
}

// --- saving user annotations -------------------------------------------------------------------

const char* SubtypeName(int kind) {
    switch (kind) {
        case UserAnnotation_Highlight: return "Highlight";
        case UserAnnotation_Underline: return "Underline";
        case UserAnnotation_StrikeOut: return "StrikeOut";
        default: return "Squiggly";
    }
}

// Returns a new reference that the caller must drop. Errors are thrown again after the cleanup, so
// the call has to sit inside another fz_try. The stream reads from the given text without copying
// it, and it is gone before the function returns.
pdf_obj* ParseObjectFromText(fz_context* ctx, pdf_document* doc, const std::string& text) {
    fz_stream* stm = nullptr;
    pdf_obj* obj = nullptr;
    pdf_lexbuf lexbuf;
    pdf_lexbuf_init(ctx, &lexbuf, PDF_LEXBUF_SMALL);
    fz_var(stm);
    fz_var(obj);
    fz_try(ctx) {
        stm = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        obj = pdf_parse_stm_obj(ctx, doc, stm, &lexbuf);
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stm);
        pdf_lexbuf_fin(ctx, &lexbuf);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return obj;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, which can exceed the buffer. The
    // smaller of the two is used, so output is cut at 1023 characters and the string never reads
    // past the buffer.
    return n < 0 ? std::string() : std::string(buffer, std::min((size_t)n, sizeof(buffer) - 1));
}

struct AnnotationTexts {
    std::string annot;
    std::string form;
    std::string content;
    bool highlight = false;
    int rotation = 0;
};

// The annotation dictionary, its appearance form and the form's content, as text.
AnnotationTexts DescribeAnnotation(const UserAnnotation& annot, fz_matrix pageCtm, int pageRotation, int pageNum,
                                   int pageGen) {
    AnnotationTexts out;
    // Brings any multiple of a turn into 0 to 359, negative values included: -90 becomes 270 and
    // 450 becomes 90.
    int r = ((pageRotation % 360) + 360) % 360;
    out.rotation = r;
    fz_rect rect = fz_make_rect((float)annot.rect.x, (float)annot.rect.y, (float)(annot.rect.x + annot.rect.dx),
                                (float)(annot.rect.y + annot.rect.dy));
    // User annotations are kept in page coordinates with y growing downwards. The inverse page
    // matrix takes them back to PDF space, where y0 is the lower edge.
    rect = fz_transform_rect(rect, fz_invert_matrix(pageCtm));
    float x0 = rect.x0, y0 = rect.y0, x1 = rect.x1, y1 = rect.y1;
    float w = x1 - x0, h = y1 - y0;
    // The form is drawn upright as the reader sees it and turned by its matrix later. On a page
    // turned by 90 degrees, a mark seen as 200 wide and 12 high measures 12 by 200 in PDF space,
    // and the swap restores 200 by 12.
    if (r % 180 == 90) std::swap(w, h);
    std::string quads;
    // The corners are listed as upper left, upper right, lower left, lower right in the view of
    // the reader. With a turn of 90 degrees, the corner x0, y0 is the one that appears at the
    // upper left, so it comes first.
    if (r == 0) quads = Format("[%f %f %f %f %f %f %f %f]", x0, y1, x1, y1, x0, y0, x1, y0);
    else if (r == 90) quads = Format("[%f %f %f %f %f %f %f %f]", x0, y0, x0, y1, x1, y0, x1, y1);
    else if (r == 180) quads = Format("[%f %f %f %f %f %f %f %f]", x1, y0, x0, y0, x1, y1, x0, y1);
    else quads = Format("[%f %f %f %f %f %f %f %f]", x1, y1, x1, y0, x0, y1, x0, y0);
    float red = annot.color[0] / 255.f, green = annot.color[1] / 255.f, blue = annot.color[2] / 255.f;
    // AP is written as an empty dictionary so that WriteAnnotation can put the appearance into it.
    // The P entry refers to the page by number, which is why pages without an object number are
    // skipped when saving.
    out.annot = Format("<<    /Type /Annot /Subtype /%s    /Rect [%f %f %f %f]    /C [%f %f %f]    /F %d    /P %d %d R  "
                       "  /QuadPoints %s    /AP << >>>>",
                       SubtypeName(annot.kind), x0, y0, x1, y1, red, green, blue, 4, pageNum, pageGen, quads.c_str());
    // The opacity keeps its fraction: rounded to a whole number, a half-transparent highlight
    // would turn opaque or vanish.
    out.form = Format("<< /Type /XObject /Subtype /Form /BBox [0 0 %f %f] /Resources << /ExtGState << /GS << /Type "
                      "/ExtGState /ca %.4g /AIS false /BM /Multiply >> >> /ProcSet [/PDF] >> >>",
                      w, h, annot.color[3] / 255.f);
    out.highlight = annot.kind == UserAnnotation_Highlight;
    switch (annot.kind) {
        case UserAnnotation_Highlight:
            out.content = Format("q /DeviceRGB cs /GS gs %f %f %f rg 0 0 %f %f re f Q\n", red, green, blue, w, h);
            break;
        case UserAnnotation_Underline:
            // A line of width 1 centred at 0.5 covers exactly the lowest unit of the box, so
            // nothing is clipped at its bottom edge.
            out.content = Format("q /DeviceRGB CS %f %f %f RG 1 w [] 0 d 0 0.5 m %f 0.5 l S Q\n", red, green, blue, w);
            break;
        case UserAnnotation_StrikeOut:
            out.content = Format("q /DeviceRGB CS %f %f %f RG 1 w [] 0 d 0 %f m %f %f l S Q\n", red, green, blue, h / 2,
                                 w, h / 2);
            break;
        default:
            // Two dashed lines, each half a unit thick, lie one above the other. The pattern
            // repeats every 2 units and the phases 1.5 and 0.5 differ by 1, so the dashes of one
            // line fall over the gaps of the other and suggest a wave.
            out.content = Format("q /DeviceRGB CS %f %f %f RG 0.5 w [1] 1.5 d 0 0.25 m %f 0.25 l S [1] 0.5 d 0 0.75 m "
                                 "%f 0.75 l S Q\n",
                                 red, green, blue, w, w);
            break;
    }
    return out;
}

// Adds one annotation to the document and to the page's array, then gives it an appearance. Errors
// are thrown on to the caller's guard, so an annotation already added can remain in the document
// in memory.
void WriteAnnotation(fz_context* ctx, pdf_document* doc, pdf_obj* annots, const AnnotationTexts& texts,
                     bool encrypted) {
    pdf_obj* annot = nullptr;
    pdf_obj* ref = nullptr;
    pdf_obj* form = nullptr;
    pdf_obj* formRef = nullptr;
    fz_buffer* content = nullptr;
    fz_var(annot);
    fz_var(ref);
    fz_var(form);
    fz_var(formRef);
    fz_var(content);
    fz_try(ctx) {
        annot = ParseObjectFromText(ctx, doc, texts.annot);
        // The document and this variable share one dictionary, so the appearance put into AP
        // further down still reaches the annotation already added.
        ref = pdf_add_object(ctx, doc, annot);
        pdf_array_push(ctx, annots, ref);
        // For an encrypted document no appearance is written: the annotation goes in with an empty
        // AP dictionary and only its rectangle, colour and quad points describe it.
        if (!encrypted) {
            form = ParseObjectFromText(ctx, doc, texts.form);
            // Only the highlight content selects the graphics state GS with its opacity and blend
            // mode. The other kinds never refer to it, so it is removed from their resources.
            if (!texts.highlight) pdf_dict_del(ctx, pdf_dict_get(ctx, form, PDF_NAME(Resources)), PDF_NAME(ExtGState));
            // A viewer fits the turned box of the form into the annotation's Rect, so a rotation
            // about the origin is enough and no shift has to be added.
            if (texts.rotation != 0) pdf_dict_put_matrix(ctx, form, PDF_NAME(Matrix), fz_rotate((float)texts.rotation));
            pdf_dict_put_int(ctx, form, PDF_NAME(Length), (int64_t)texts.content.size());
            content = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(texts.content.data()),
                                                     texts.content.size());
            formRef = pdf_add_stream(ctx, doc, content, form, 0);
            pdf_dict_put(ctx, pdf_dict_get(ctx, annot, PDF_NAME(AP)), PDF_NAME(N), formRef);
        }
    }
    // Runs on success and failure alike. These are only the local references; the document, the
    // array and the AP dictionary hold their own. Dropping null is allowed, so an early error
    // needs no special case.
    fz_always(ctx) {
        fz_drop_buffer(ctx, content);
        pdf_drop_obj(ctx, formRef);
        pdf_drop_obj(ctx, form);
        pdf_drop_obj(ctx, ref);
        pdf_drop_obj(ctx, annot);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

// Borrows the page and the list for the length of one call and owns neither.
struct PageAnnotationsToSave {
    pdf_page* page;
    const std::vector<UserAnnotation>* annotations;
    bool encrypted;
};

bool WritePageAnnotationsGuarded(fz_context* ctx, pdf_document* doc, const PageAnnotationsToSave& job) {
    bool ok = true;
    fz_var(ok);
    try {
        fz_try(ctx) {
            pdf_obj* pageObj = job.page->obj;
            pdf_obj* annots = pdf_dict_get(ctx, pageObj, PDF_NAME(Annots));
            if (!pdf_is_array(ctx, annots)) {
                annots = pdf_dict_put_array(ctx, pageObj, PDF_NAME(Annots), 4);
            }
            // A direct array is moved into an object of its own and the page is made to refer to
            // it. The variable is then read back from the page, so that later pushes go through
            // that reference.
            if (!pdf_is_indirect(ctx, annots)) {
                pdf_obj* ref = pdf_add_object(ctx, doc, annots);
                pdf_dict_put_drop(ctx, pageObj, PDF_NAME(Annots), ref);
                annots = pdf_dict_get(ctx, pageObj, PDF_NAME(Annots));
            }
            fz_matrix ctm;
            pdf_page_transform(ctx, job.page, nullptr, &ctm);
            // Rotate may be set on a parent in the page tree instead of the page, so a plain
            // lookup would miss it and lay out the marks for an unturned page.
            int rotation = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(Rotate)));
            for (const UserAnnotation& annot : *job.annotations) {
                AnnotationTexts texts =
                    DescribeAnnotation(annot, ctm, rotation, pdf_to_num(ctx, pageObj), pdf_to_gen(ctx, pageObj));
                WriteAnnotation(ctx, doc, annots, texts, job.encrypted);
            }
        }
        fz_catch(ctx) {
            fz_warn(ctx, "cannot write an annotation: %s", fz_caught_message(ctx));
            ok = false;
        }
    } catch (...) {
        ok = false;
    }
    return ok;
}

// An incremental save appends the changed objects to what the file already contains. The path must
// therefore already hold a copy of the document, since the original content is not written again.
bool SaveIncrementallyGuarded(fz_context* ctx, pdf_document* doc, const char* path) {
    bool ok = true;
    fz_var(ok);
    fz_try(ctx) {
        pdf_write_options options = pdf_default_write_options;
        options.do_incremental = 1;
        pdf_save_document(ctx, doc, path, &options);
    }
    fz_catch(ctx) {
        fz_warn(ctx, "cannot save the annotations: %s", fz_caught_message(ctx));
        ok = false;
    }
    return ok;
}

} // namespace

// --- loading a page's content -------------------------------------------------------------------

void PdfEngine::PreparePageContent(int pageNo, pdf_page* page) {
    PageContent content;
    // A failure is only logged. The links and comments collected before it are still used below.
    if (!ReadPageContentGuarded(ctx, doc, page, &content)) fz_warn(ctx, "Couldn't read the annotations of page %d", pageNo);
    try {
        std::vector<PdfLink>& links = pageLinks[pageNo - 1];
        links = std::move(content.links);
        // Later annotations lie on top of earlier ones. Reversing puts the topmost first, where
        // the search in GetElementAt finds it.
        std::reverse(links.begin(), links.end());
        PdfLinkSet linkSet(&links);
        PageDrawer draw = [&](fz_device* dev) {
            return DrawPageInto(pageNo, page, dev, fz_identity, RenderPurpose_Display, fz_infinite_rect, true, nullptr);
        };
        AddDetectedLinks(ctx, libraryLock, draw, linkSet);
        // Attachments go in after address detection, so the detector does not see them, and they
        // end up ahead of all other links. Each is inserted at the front, which also puts the last
        // one first.
        for (PdfLink& attachment : content.attachments) links.insert(links.begin(), std::move(attachment));
        std::vector<pdf_obj*>& comments = pageComments[pageNo - 1];
        comments.assign(content.comments.rbegin(), content.comments.rend());
        // The references now belong to pageComments. Clearing the source stops the final loop from
        // dropping them; if memory runs out earlier, the loop drops whatever was not handed over.
        content.comments.clear();
    } catch (const std::bad_alloc&) {
        fz_warn(ctx, "out of memory for the links of page %d", pageNo);
    }
    for (pdf_obj* annot : content.comments) pdf_drop_obj(ctx, annot);
}

// --- elements ----------------------------------------------------------------------------------

std::unique_ptr<PageItemList> PdfEngine::GetPageElements(int pageNo) {
    pdf_page* page = FetchPage(pageNo, true);
    if (!page) return nullptr;
    auto list = std::make_unique<PageItemList>();
    std::vector<RectDbl> images = displayLists.ImageRects(pageNo);
    for (size_t i = 0; i < images.size(); i++)
        list->push_back(std::make_unique<PdfImageItem>(this, pageNo, images[i], i));
    {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        fz_matrix ctm = fz_identity;
        PageTransformGuarded(ctx, page, &ctm);
        for (pdf_obj* annot : pageComments[pageNo - 1]) {
            fz_rect rect = Normalised(fz_transform_rect(pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect)), ctm));
            list->push_back(std::make_unique<PdfCommentItem>(pageNo, ToRectDbl(rect), CommentText(annot)));
        }
    }
    for (const PdfLink& link : pageLinks[pageNo - 1]) {
        if (DestKind(link.dest) == Target_None && link.dest.kind == PdfDest::Kind_None) continue;
        list->push_back(std::make_unique<PdfLinkItem>(this, &link.dest, ToRectDbl(link.rect), pageNo));
    }
    std::reverse(list->begin(), list->end());
    return list;
}

// Links are tried first, then comments, then images, so a link over a picture is found before the
// picture. Within links and comments the stored order makes the topmost win. Returns null if
// nothing lies at the point.
std::unique_ptr<PageItem> PdfEngine::GetElementAt(int pageNo, PointDbl pt) {
    pdf_page* page = FetchPage(pageNo, true);
    if (!page) return nullptr;
    for (const PdfLink& link : pageLinks[pageNo - 1]) {
        if (link.dest.kind == PdfDest::Kind_None || !Contains(link.rect, pt)) continue;
        auto item = std::make_unique<PdfLinkItem>(this, &link.dest, ToRectDbl(link.rect), pageNo);
        item->SetPoint(pt);
        return item;
    }
    {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        fz_matrix ctm = fz_identity;
        PageTransformGuarded(ctx, page, &ctm);
        for (pdf_obj* annot : pageComments[pageNo - 1]) {
            fz_rect rect = Normalised(fz_transform_rect(pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect)), ctm));
            if (Contains(rect, pt)) return std::make_unique<PdfCommentItem>(pageNo, ToRectDbl(rect), CommentText(annot));
        }
    }
    std::vector<RectDbl> images = displayLists.ImageRects(pageNo);
    for (size_t i = 0; i < images.size(); i++) {
        const RectDbl& r = images[i];
        if (r.x <= pt.x && pt.x <= r.x + r.dx && r.y <= pt.y && pt.y <= r.y + r.dy)
            return std::make_unique<PdfImageItem>(this, pageNo, r, i);
    }
    return nullptr;
}

OwnedWStr PdfEngine::CommentText(pdf_obj* annot) {
    // The callers above already hold this lock. That works only because the mutex is recursive.
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    std::u16string text = ToWideString(TextStringGuarded(ctx, annot, PDF_NAME(Contents)));
    if (text.empty()) {
        pdf_obj* type = pdf_dict_get(ctx, annot, PDF_NAME(Subtype));
        if (pdf_name_eq(ctx, type, PDF_NAME(Widget))) text = ToWideString(TextStringGuarded(ctx, annot, PDF_NAME(TU)));
    }
    return NewWStr(text);
}

// --- destinations ----------------------------------------------------------------------------

OwnedWStr PdfEngine::DestValue(const PdfDest& dest, const RectDbl& linkRect, const PointDbl* point) {
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    if (dest.kind == PdfDest::Kind_Uri) {
        std::string uri = dest.text;
        size_t first = uri.find_first_of("#/:?");
        // An address has a scheme only if a colon comes before any slash, question mark or hash:
        // mailto:x stays as it is, while docs/a:b meets the slash first and gets the document's
        // base in front. The two are simply joined, without resolving parts such as "..".
        if (first == std::string::npos || uri[first] != ':') uri = UriBaseGuarded(ctx, doc) + uri;
        if (dest.isMap) {
            int x = 0, y = 0;
            if (point && point->x >= linkRect.x && point->x <= linkRect.x + linkRect.dx && point->y >= linkRect.y &&
                point->y <= linkRect.y + linkRect.dy) {
                // The offset from the link's upper left corner is rounded to whole units: a hit at
                // x 112.7 in a link starting at 100 gives 12.7, then 13. The check above rules out
                // negative offsets. Without a point inside the link, 0,0 is sent.
                x = (int)(point->x - linkRect.x + 0.5);
                y = (int)(point->y - linkRect.y + 0.5);
            }
            uri += Format("?%d,%d", x, y);
        }
        return NewWStr(ToWideString(uri));
    }
    if (dest.kind == PdfDest::Kind_Launch) {
        // An embedded PDF is named by the containing file plus object and generation number, as in
        // a.pdf:12:0, so that it can be found inside that file. Other attachments give just their
        // own file name.
        if (dest.embeddedNum > 0 && EndsWithPdfIgnoringCase(dest.text) && filePath) {
            std::string path = ToUtf8String(filePath.get());
            return NewWStr(ToWideString(Format("%s:%d:%d", path.c_str(), dest.embeddedNum, dest.embeddedGen)));
        }
        return NewWStr(ToWideString(dest.text));
    }
    if (dest.kind == PdfDest::Kind_RemoteGoTo) return NewWStr(ToWideString(dest.text));
    return nullptr;
}

// Any coordinate the destination does not define is returned as kNoAreaCoordinate, so callers must
// test for that value before using one. FetchPage is called before the library lock is taken here.
RectDbl PdfEngine::DestArea(const PdfDest& dest) {
    RectDbl area(kNoAreaCoordinate, kNoAreaCoordinate, kNoAreaCoordinate, kNoAreaCoordinate);
    if (dest.kind != PdfDest::Kind_GoTo && dest.kind != PdfDest::Kind_RemoteGoTo) return area;
    // A remote page number means nothing here; only this document's pages are measured.
    if (dest.kind == PdfDest::Kind_RemoteGoTo) return area;
    if (dest.page < 0 || dest.page >= pageCount) return area;
    pdf_page* page = FetchPage(dest.page + 1);
    if (!page) return area;
    fz_matrix ctm = fz_identity;
    {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        if (!PageTransformGuarded(ctx, page, &ctm)) return area;
    }
    fz_point lt = fz_transform_point(fz_make_point(dest.left, dest.top), ctm);
    fz_point rb = fz_transform_point(fz_make_point(dest.right, dest.bottom), ctm);
    if (dest.fit == PdfDest::Fit_Zoom) {
        area.x = dest.hasLeft ? lt.x : kNoAreaCoordinate;
        area.y = dest.hasTop ? lt.y : kNoAreaCoordinate;
        // An extent of zero marks a point to scroll to rather than a rectangle to fit.
        area.dx = area.dy = 0;
    } else if (dest.fit == PdfDest::Fit_Rect && (dest.hasLeft || dest.hasTop || dest.hasRight || dest.hasBottom)) {
        area = RectDbl::FromCorners(PointDbl(lt.x, lt.y), PointDbl(rb.x, rb.y));
        // An empty rectangle gets a tiny extent, because zero would make it look like the point of
        // an XYZ destination.
        if (area.dx == 0 || area.dy == 0) area.dx = area.dy = 0.1;
    } else if (dest.fit == PdfDest::Fit_Width && dest.hasTop) {
        area.y = lt.y;
    }
    return area;
}

// The receiver gets a pointer into a buffer that is dropped right after the call, so it must copy
// or write the bytes before returning. It also runs with the library lock held.
bool PdfEngine::SaveEmbeddedStream(int num, int gen, AttachmentReceiver& receiver) {
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    fz_buffer* buf = LoadStreamGuarded(ctx, doc, num, gen);
    if (!buf) return false;
    unsigned char* data = nullptr;
    size_t size = fz_buffer_storage(ctx, buf, &data);
    bool ok = receiver.ReceiveBytes(data, size);
    fz_drop_buffer(ctx, buf);
    return ok;
}

std::unique_ptr<NavTarget> PdfEngine::ResolveNamedDest(const WCHAR* name) {
    if (!name || !doc) return nullptr;
    PdfDest dest;
    {
        // The page lock is taken before the library lock, the same order as in
        // SaveUserAnnotations. Reversing it in one place could let two threads wait for each
        // other. Both are released before DestArea fetches the page.
        std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        if (!ReadNamedDestGuarded(ctx, doc, ToUtf8String(name).c_str(), &dest)) return nullptr;
    }
    if (dest.kind != PdfDest::Kind_GoTo || dest.page < 0) return nullptr;
    return std::make_unique<PdfSimpleDest>(dest.page + 1, DestArea(dest));
}

// --- images ------------------------------------------------------------------------------------

std::unique_ptr<PageBitmap> PdfEngine::GetPageImage(int pageNo, RectDbl rect, size_t index) {
    pdf_page* page = FetchPage(pageNo);
    if (!page) return nullptr;
    CollectedImages collected;
    fz_device* dev;
    {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        dev = NewImageCollectorGuarded(ctx, &collected);
        if (!dev) return nullptr;
    }
    bool ok = DrawPageInto(pageNo, page, dev, fz_identity, RenderPurpose_Display, fz_infinite_rect, true, nullptr);
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    std::unique_ptr<PageBitmap> bitmap;
    if (ok && index < collected.rects.size()) {
        fz_rect r = Normalised(collected.rects[index]);
        // The rectangle must equal the one the element was created with. If the index now leads to
        // a different image, the result is null instead of the wrong picture.
        if (ToRectDbl(r) == rect) bitmap = ImageToPageBitmap(ctx, collected.images[index]);
    }
    // All collected images are released, also after a failed run or a mismatch, and this needs the
    // library lock taken above.
    DropCollectedImages(ctx, &collected);
    return bitmap;
}

// --- user annotations --------------------------------------------------------------------------

bool PdfEngine::CanAnnotate(bool forSaving) {
    if (!forSaving) return true;
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    if (pageObjects.empty()) return false;
    for (pdf_obj* obj : pageObjects)
        if (!obj || !pdf_is_indirect(ctx, obj) || pdf_to_num(ctx, obj) == 0) return false;
    return true;
}

bool PdfEngine::SaveUserAnnotations(const WCHAR* path) {
    {
        std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
        // With nothing to save the call succeeds without touching the file, even if the path is
        // null. The lock ends with this block, so that the page lock can be taken first below.
        if (userAnnotations.empty()) return true;
    }
    if (!path || !doc) return false;
    std::lock_guard<std::recursive_mutex> pageGuard(pageLock);
    std::lock_guard<std::recursive_mutex> libraryGuard(libraryLock);
    bool encrypted = doc->crypt != nullptr;
    bool ok = true;
    for (int pageNo = 1; pageNo <= pageCount && ok; pageNo++) {
        pdf_page* page = FetchPage(pageNo);
        if (!page) return false;
        if (!pdf_is_indirect(ctx, page->obj) || pdf_to_num(ctx, page->obj) == 0) continue;
        std::vector<UserAnnotation> annotations;
        // The range test relies on the order of the enumeration, from highlight to squiggly. It
        // also ensures that the default branches of SubtypeName and DescribeAnnotation meet only
        // squiggly marks.
        for (const UserAnnotation& annot : userAnnotations)
            if (annot.pageNo == pageNo && annot.kind >= UserAnnotation_Highlight && annot.kind <= UserAnnotation_Squiggly)
                annotations.push_back(annot);
        if (annotations.empty()) continue;
        ok = WritePageAnnotationsGuarded(ctx, doc, PageAnnotationsToSave{page, &annotations, encrypted});
    }
    // If any page fails, nothing is written to the path, although annotations added so far remain
    // in the document in memory.
    if (!ok) return false;
    return SaveIncrementallyGuarded(ctx, doc, ToUtf8String(path).c_str());
}
