// What the PDF engine tells about the whole document: properties, permissions, layout hint,
// outline with attachments, page labels, the file bytes and copies of the file.
#include "PdfEngine.h"

#include "platform/Files.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>

namespace {

// Number trees and nested font resources both stop at this depth, so a file can't exhaust the
// stack through recursion.
constexpr int kMaxNumberTreeDepth = 64;  // deeper trees are hostile; their rest is ignored

// Characters below 32 other than tab, line feed and carriage return become spaces.
std::u16string CleanedText(std::u16string text) {
    for (char16_t& c : text)
        if (c < 32 && c != '\t' && c != '\n' && c != '\r') c = ' ';
    return text;
}

// Passes a plain pointer on, so text after an embedded zero character is lost.
OwnedWStr NewWStr(const std::u16string& text) { return CopyWStr(text.c_str()); }

// Reals are rounded by adding 0.5 and cutting, so 2.6 becomes 3.1 and then 3. Anything else, a
// missing entry included, counts as 0, and WalkNumberTree relies on that for an absent start
// number.
int RoundedNumber(fz_context* ctx, pdf_obj* obj) {
    if (pdf_is_int(ctx, obj)) return pdf_to_int(ctx, obj);
    if (pdf_is_real(ctx, obj)) return (int)(pdf_to_real(ctx, obj) + 0.5);
    return 0;
}

// --- information copy -------------------------------------------------------------------

pdf_obj* BuildInformationGuarded(fz_context* ctx, pdf_document* doc, bool linearized) {
    pdf_obj* copy = nullptr;
    // MuPDF errors leave the try block by longjmp. Without fz_var the catch block could see a
    // stale register copy of this pointer and drop the wrong thing.
    fz_var(copy);
    fz_try(ctx) {
        pdf_obj* trailer = pdf_trailer(ctx, doc);
        pdf_obj* info = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, trailer, PDF_NAME(Info)));
        if (pdf_is_dict(ctx, info)) {
            // The copy is a separate dictionary, so the entries replaced and added below don't
            // alter the document's own Info.
            copy = pdf_copy_dict(ctx, info);
            int n = pdf_dict_len(ctx, copy);
            for (int i = 0; i < n; i++) {
                pdf_obj* value = pdf_dict_get_val(ctx, copy, i);
                // References are replaced by direct strings, so InformationEntry finds the text in
                // the copy itself. A reference to something other than a string becomes an empty
                // string. Replacing the value of an existing key keeps the length, so the index
                // stays valid.
                if (!pdf_is_indirect(ctx, value)) continue;
                pdf_obj* target = pdf_resolve_indirect(ctx, value);
                const char* bytes = pdf_is_string(ctx, target) ? pdf_to_str_buf(ctx, target) : "";
                size_t length = pdf_is_string(ctx, target) ? pdf_to_str_len(ctx, target) : 0;
                pdf_dict_put_drop(ctx, copy, pdf_dict_get_key(ctx, copy, i), pdf_new_string(ctx, bytes, length));
            }
        } else {
            copy = pdf_new_dict(ctx, doc, 4);
        }
        // From here on, findings about the whole file are stored beside the Info entries under
        // extra keys. FileStructure and GetDocProperty read them back.
        if (linearized) pdf_dict_puts(ctx, copy, "Linearized", PDF_TRUE);
        pdf_obj* root = pdf_dict_get(ctx, trailer, PDF_NAME(Root));
        if (pdf_is_bool(ctx, pdf_dict_getp(ctx, root, "MarkInfo/Marked")) &&
            pdf_to_bool(ctx, pdf_dict_getp(ctx, root, "MarkInfo/Marked")))
            pdf_dict_puts(ctx, copy, "Marked", PDF_TRUE);
        pdf_obj* intents = pdf_dict_get(ctx, root, PDF_NAME(OutputIntents));
        if (pdf_is_array(ctx, intents)) {
            int n = pdf_array_len(ctx, intents);
            pdf_obj* names = pdf_new_array(ctx, doc, n);
            // The copy owns the array from this point, before it is filled. If a later call
            // throws, dropping the copy releases the array too.
            pdf_dict_puts_drop(ctx, copy, "OutputIntents", names);
            for (int i = 0; i < n; i++) {
                pdf_obj* s = pdf_dict_get(ctx, pdf_array_get(ctx, intents, i), PDF_NAME(S));
                // The four characters "GTS_" stay in the stored name and are cut off in
                // FileStructure: "GTS_PDFX" passes here and is shown as "PDFX".
                if (pdf_is_name(ctx, s) && !strncmp(pdf_to_name(ctx, s), "GTS_PDF", 7)) pdf_array_push(ctx, names, s);
            }
        }
        if (pdf_dict_getp(ctx, root, "AcroForm/XFA")) pdf_dict_puts(ctx, copy, "Unsupported_XFA", PDF_TRUE);
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, copy);
        copy = nullptr;
    }
    return copy;
}

// Decides from the first object of the file whether its linearization dictionary still describes
// the file as it is now. It moves the read position of the document's stream, so the caller must
// hold libraryLock.
bool LinearizationMatchesGuarded(fz_context* ctx, pdf_document* doc, pdf_obj* firstPage, int pageCount) {
    bool linearized = false;
    pdf_obj* obj = nullptr;
    pdf_lexbuf lexbuf;
    pdf_lexbuf_init(ctx, &lexbuf, PDF_LEXBUF_SMALL);
    fz_var(linearized);
    fz_var(obj);
    fz_try(ctx) {
        fz_seek(ctx, doc->file, 0, SEEK_SET);
        // The lexer skips the "%PDF" header as a comment, so the first token of a linearized file
        // is the number of its first object.
        pdf_token token = pdf_lex(ctx, doc->file, &lexbuf);
        int64_t n = lexbuf.i;
        // The range check also makes the cast to int below lossless.
        if (token == PDF_TOK_INT && n >= 0 && n < pdf_xref_len(ctx, doc)) {
            obj = pdf_load_object(ctx, doc, (int)n);
            fz_seek(ctx, doc->file, 0, SEEK_END);
            int64_t fileLength = fz_tell(ctx, doc->file);
            // A page object that isn't a reference has no number to compare, so 0 stands in for
            // it.
            int firstPageNum = firstPage && pdf_is_indirect(ctx, firstPage) ? pdf_to_num(ctx, firstPage) : 0;
            pdf_obj* lin = pdf_dict_get(ctx, obj, PDF_NAME(Linearized));
            // Each entry must agree with the document. With L 5000, O 9 and N 3, the file must be
            // 5000 bytes long, its first page must be object 9 and it must have 3 pages. A file
            // that grew by an incremental update fails on L.
            linearized = pdf_is_dict(ctx, obj) && pdf_is_number(ctx, lin) && pdf_to_real(ctx, lin) == 1 &&
                         pdf_to_int64(ctx, pdf_dict_get(ctx, obj, PDF_NAME(L))) == fileLength &&
                         pdf_to_int(ctx, pdf_dict_get(ctx, obj, PDF_NAME(O))) == firstPageNum &&
                         pdf_to_int(ctx, pdf_dict_get(ctx, obj, PDF_NAME(N))) == pageCount &&
                         pdf_is_array(ctx, pdf_dict_get(ctx, obj, PDF_NAME(H))) &&
                         pdf_is_int(ctx, pdf_dict_get(ctx, obj, PDF_NAME(E))) &&
                         pdf_is_int(ctx, pdf_dict_get(ctx, obj, PDF_NAME(T)));
        }
    }
    // Runs after success and failure alike: the loaded object is a reference owned here, and the
    // lexer may have enlarged its buffer on the heap.
    fz_always(ctx) {
        pdf_drop_obj(ctx, obj);
        pdf_lexbuf_fin(ctx, &lexbuf);
    }
    fz_catch(ctx) { linearized = false; }
    return linearized;
}

// --- attachments -------------------------------------------------------------------------

void AppendAttachment(std::vector<PdfEngine::Attachment>* list, const char* title, const char* fileName, int num,
                      int gen) {
    // The strings are built in a function that makes no MuPDF call, so no longjmp can cross it and
    // skip their destructors. The other small append and remember helpers follow the same rule,
    // and new code inside fz_try must keep to it.
    PdfEngine::Attachment attachment;
    attachment.title = title;
    attachment.fileName = fileName;
    attachment.objectNumber = num;
    attachment.generation = gen;
    list->push_back(std::move(attachment));
}

// On false the list may hold the entries read before the error, so the caller has to clear it.
bool LoadAttachmentsGuarded(fz_context* ctx, pdf_document* doc, std::vector<PdfEngine::Attachment>* list) {
    bool ok = true;
    pdf_obj* tree = nullptr;
    fz_var(ok);
    fz_var(tree);
    fz_try(ctx) {
        tree = pdf_load_name_tree(ctx, doc, PDF_NAME(EmbeddedFiles));
        int n = pdf_dict_len(ctx, tree);
        for (int i = 0; i < n; i++) {
            pdf_obj* key = pdf_dict_get_key(ctx, tree, i);
            pdf_obj* fs = pdf_dict_get_val(ctx, tree, i);
            pdf_obj* ef = pdf_dict_get(ctx, fs, PDF_NAME(EF));
            // The DOS entry wins over F when both exist. An entry with neither has no stream to
            // open and is left out.
            pdf_obj* stream = pdf_dict_get(ctx, ef, PDF_NAME(DOS));
            if (!stream) stream = pdf_dict_get(ctx, ef, PDF_NAME(F));
            if (!stream) continue;
            // Number and generation come from the reference itself, so the stream must not be
            // resolved before this call.
            AppendAttachment(list, pdf_is_name(ctx, key) ? pdf_to_name(ctx, key) : "", PdfFileSpecName(ctx, fs),
                             pdf_to_num(ctx, stream), pdf_to_gen(ctx, stream));
        }
    }
    fz_always(ctx) { pdf_drop_obj(ctx, tree); }
    fz_catch(ctx) { ok = false; }
    return ok;
}

// --- page labels -------------------------------------------------------------------------

struct LabelRange {
    int firstPage = 0;  // 1-based
    int firstNumber = 1;
    // The numbering style as the PDF names it: D, R, r, A or a. Empty means that pages get the
    // prefix alone.
    std::string style;
    // Tells a missing prefix from an empty one. Only a range without a prefix entry can count as
    // plain page numbering in BuildPageLabels.
    bool hasPrefix = false;
    std::string prefix;  // UTF-8
};

void AppendLabelRange(std::vector<LabelRange>* ranges, int firstPage, int firstNumber, const char* style,
                      const char* prefix) {
    LabelRange range;
    range.firstPage = firstPage;
    range.firstNumber = firstNumber;
    range.style = style;
    range.hasPrefix = prefix != nullptr;
    if (prefix) range.prefix = prefix;
    ranges->push_back(std::move(range));
}

// The list mirrors the marks set on the current path through the tree. When an error jumps out of
// the recursion, it is the only record of what CollectLabelRangesGuarded must unmark.
void PushMarked(std::vector<pdf_obj*>* marked, pdf_obj* node) { marked->push_back(node); }
void PopMarked(std::vector<pdf_obj*>* marked) { marked->pop_back(); }

// Gathers the label ranges of a number tree in document order. Inner nodes lead on through Kids,
// leaves hold pairs of page index and label dictionary in Nums.
void WalkNumberTree(fz_context* ctx, pdf_obj* node, std::vector<LabelRange>* ranges, std::vector<pdf_obj*>* marked,
                    int depth) {
    pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    // A marked node is its own ancestor, so following its Kids again would never end. Such a node,
    // or one at the depth limit, is read as a leaf instead.
    if (kids && !pdf_obj_marked(ctx, node) && depth < kMaxNumberTreeDepth) {
        pdf_mark_obj(ctx, node);
        PushMarked(marked, node);
        int n = pdf_array_len(ctx, kids);
        for (int i = 0; i < n; i++) WalkNumberTree(ctx, pdf_array_get(ctx, kids, i), ranges, marked, depth + 1);
        // The mark goes away once the children are done, so it catches cycles only. A node reached
        // again through another branch is walked again.
        pdf_unmark_obj(ctx, node);
        PopMarked(marked);
        return;
    }
    pdf_obj* nums = pdf_dict_get(ctx, node, PDF_NAME(Nums));
    int n = pdf_array_len(ctx, nums);
    // Entries are taken in pairs; a last key without a value is ignored.
    for (int i = 0; i + 1 < n; i += 2) {
        // Keys are 0-based page indexes: key 4 is the range starting at page 5. Negative keys are
        // skipped.
        int firstPage = RoundedNumber(ctx, pdf_array_get(ctx, nums, i)) + 1;
        if (firstPage < 1) continue;
        pdf_obj* label = pdf_array_get(ctx, nums, i + 1);
        pdf_obj* style = pdf_dict_get(ctx, label, PDF_NAME(S));
        pdf_obj* prefix = pdf_dict_get(ctx, label, PDF_NAME(P));
        int start = RoundedNumber(ctx, pdf_dict_gets(ctx, label, "St"));
        // A start number below 1 or missing becomes 1, which FormatLabel needs for its letter
        // arithmetic. The text pointers are borrowed, and AppendLabelRange copies them before the
        // next MuPDF call.
        AppendLabelRange(ranges, firstPage, start < 1 ? 1 : start, pdf_is_name(ctx, style) ? pdf_to_name(ctx, style) : "",
                         prefix ? pdf_to_text_string(ctx, prefix) : nullptr);
    }
}

// present separates a document without labels, which is no error, from one whose tree could not be
// read. On false, ranges may be incomplete.
bool CollectLabelRangesGuarded(fz_context* ctx, pdf_document* doc, std::vector<LabelRange>* ranges, bool* present) {
    bool ok = true;
    std::vector<pdf_obj*> marked;
    fz_var(ok);
    *present = false;
    fz_try(ctx) {
        pdf_obj* root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/PageLabels");
        if (root) {
            *present = true;
            WalkNumberTree(ctx, root, ranges, &marked, 0);
        }
    }
    fz_catch(ctx) {
        // Marks left behind would make a later walk take these nodes for cycles.
        for (pdf_obj* node : marked) pdf_unmark_obj(ctx, node);
        ok = false;
    }
    return ok;
}

// Takes the largest value that still fits, again and again. The subtractive pairs are entries of
// their own: 1994 gives M, CM, XC and IV, so "MCMXCIV". Zero or less gives an empty string.
std::u16string RomanNumeral(int n, bool lower) {
    static const struct {
        int value;
        const char* digits;
    } table[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
                 {40, "XL"},  {10, "X"},   {9, "IX"},   {5, "V"},    {4, "IV"},   {1, "I"}};
    std::u16string out;
    for (const auto& entry : table) {
        // Adding 32 turns an ASCII capital into its small letter.
        for (; n >= entry.value; n -= entry.value)
            for (const char* d = entry.digits; *d; d++) out += (char16_t)(lower ? *d + 32 : *d);
    }
    return out;
}

std::u16string FormatLabel(const std::string& style, int n, const std::u16string& prefix) {
    if (style == "D") return prefix + ToWideString(std::to_string(n));
    if (style == "R" || style == "r") return prefix + RomanNumeral(n, style == "r");
    if (style == "A" || style == "a") {
        // Letters repeat rather than count like digits: 1 is A, 26 is Z, 27 is AA, 28 is BB and 53
        // is AAA. This needs n to be at least 1.
        char16_t letter = (char16_t)((style == "a" ? 'a' : 'A') + (n - 1) % 26);
        return prefix + std::u16string(1 + (n - 1) / 26, letter);
    }
    // No style or an unknown one: every page of the range gets just the prefix.
    return prefix;
}

// Every later page with the label of an earlier page gets "label.N", N counting up per label
// and skipping results that already occur.
void MakeLabelsUnique(std::vector<std::u16string>& labels) {
    std::map<std::u16string, int> seen;  // label -> next counter
    std::map<std::u16string, int> occurring;
    // All labels are counted before any is changed, so a generated label can't collide with one
    // that comes later. For "A", "A", "A.1" the second page skips "A.1" and becomes "A.2", and the
    // third keeps its label.
    for (const auto& label : labels) occurring[label]++;
    for (auto& label : labels) {
        auto it = seen.find(label);
        if (it == seen.end()) {
            seen[label] = 1;
            continue;
        }
        std::u16string unique;
        do {
            unique = label + u"." + ToWideString(std::to_string(it->second++));
        } while (occurring.count(unique));
        // Registers the new label as taken, so other pages can't be given it.
        occurring[unique]++;
        label = unique;
    }
}

// --- fonts ---------------------------------------------------------------------------------

struct FontScan {
    // Each font object once, in the order found. The pointers are borrowed from the document, not
    // kept.
    std::vector<pdf_obj*> fonts;
    // The resources stay marked for the whole scan. FontList has to unmark them at the end, or the
    // next scan would skip them.
    std::vector<pdf_obj*> markedResources;
};

void RememberFont(FontScan* scan, pdf_obj* font) {
    if (std::find(scan->fonts.begin(), scan->fonts.end(), font) == scan->fonts.end()) scan->fonts.push_back(font);
}
void RememberResources(FontScan* scan, pdf_obj* res) { scan->markedResources.push_back(res); }

// Walks a resource dictionary and those of the XObjects in it. Unlike in WalkNumberTree, marks
// outlast the call, so resources shared by many pages or forms are read once per scan, and cycles
// end as well.
void CollectFontsFromResources(fz_context* ctx, pdf_obj* res, FontScan* scan, int depth) {
    if (!res || pdf_obj_marked(ctx, res) || depth > kMaxNumberTreeDepth) return;
    pdf_mark_obj(ctx, res);
    // Recorded right after marking, before a call that may throw, so that every mark can be
    // undone.
    RememberResources(scan, res);
    pdf_obj* fonts = pdf_dict_get(ctx, res, PDF_NAME(Font));
    int n = pdf_dict_len(ctx, fonts);
    for (int i = 0; i < n; i++) {
        // Resolving comes first because RememberFont compares pointers: two separate references to
        // one font must lead to the same object.
        pdf_obj* font = pdf_resolve_indirect(ctx, pdf_dict_get_val(ctx, fonts, i));
        if (font) RememberFont(scan, font);
    }
    pdf_obj* xobjects = pdf_dict_get(ctx, res, PDF_NAME(XObject));
    n = pdf_dict_len(ctx, xobjects);
    // XObjects without resources of their own, such as images, pass null here, and the call
    // returns at once.
    for (int i = 0; i < n; i++)
        CollectFontsFromResources(ctx, pdf_dict_get(ctx, pdf_dict_get_val(ctx, xobjects, i), PDF_NAME(Resources)), scan,
                                  depth + 1);
}

void CollectPageFontsGuarded(fz_context* ctx, pdf_page* page, FontScan* scan) {
    fz_try(ctx) {
        // A page may take its resources from a parent node of the page tree, hence the inheritable
        // lookup.
        CollectFontsFromResources(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(Resources)), scan, 0);
        pdf_obj* annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
        int n = pdf_array_len(ctx, annots);
        for (int i = 0; i < n; i++) {
            pdf_obj* appearance = pdf_dict_getp(ctx, pdf_array_get(ctx, annots, i), "AP/N");
            // Only a normal appearance that is itself a stream is scanned; a dictionary of
            // appearance states is passed over.
            if (pdf_is_stream(ctx, appearance))
                CollectFontsFromResources(ctx, pdf_dict_get(ctx, appearance, PDF_NAME(Resources)), scan, 0);
        }
    }
    // An error ends the scan of this page only. Fonts and marks recorded so far stay in scan,
    // which is why the marks can still be removed.
    fz_catch(ctx) {}
}

// Plain arrays, because the parts are filled inside fz_try, where a longjmp would skip the
// destructors of strings.
struct FontLineParts {
    char name[256];
    char kind[64];
    char encoding[64];
    bool embedded;
};

void CopyText(char* dst, size_t size, const char* src) {
    std::strncpy(dst, src ? src : "", size - 1);
    // strncpy writes no terminator when the source fills the buffer, so longer text is cut here to
    // size - 1 characters.
    dst[size - 1] = 0;
}

bool DescribeFontGuarded(fz_context* ctx, pdf_obj* font, FontLineParts* parts) {
    bool ok = true;
    fz_var(ok);
    fz_try(ctx) {
        // A composite font keeps its name, descriptor and exact type in its first descendant, but
        // its encoding in the outer dictionary. From here on, d is the descendant, or the font
        // itself for a simple one.
        pdf_obj* descendants = pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts));
        pdf_obj* d = pdf_is_array(ctx, descendants) && pdf_array_len(ctx, descendants) > 0
                         ? pdf_array_get(ctx, descendants, 0)
                         : font;
        d = pdf_resolve_indirect(ctx, d);
        // pdf_to_name answers "" for a missing entry, so each fallback can test the first
        // character. The order is BaseFont then Name of d, followed by the same two of the outer
        // font.
        const char* name = pdf_to_name(ctx, pdf_dict_get(ctx, d, PDF_NAME(BaseFont)));
        if (!*name) name = pdf_to_name(ctx, pdf_dict_get(ctx, d, PDF_NAME(Name)));
        if (!*name && d != font) {
            name = pdf_to_name(ctx, pdf_dict_get(ctx, font, PDF_NAME(BaseFont)));
            if (!*name) name = pdf_to_name(ctx, pdf_dict_get(ctx, font, PDF_NAME(Name)));
        }
        if (*name) CopyText(parts->name, sizeof(parts->name), name);
        else snprintf(parts->name, sizeof(parts->name), "<#%d>", pdf_to_num(ctx, descendants && d != font ? pdf_array_get(ctx, descendants, 0) : font));
        pdf_obj* descriptor = pdf_dict_get(ctx, d, PDF_NAME(FontDescriptor));
        // The three keys stand for the different font file formats; one of them is enough.
        parts->embedded = pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile)) ||
                          pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile2)) ||
                          pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile3));
        const char* kind = pdf_to_name(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)));
        if (d != font) {
            const char* sub = pdf_to_name(ctx, pdf_dict_get(ctx, d, PDF_NAME(Subtype)));
            if (!strcmp(sub, "CIDFontType0")) kind = "Type1 (CID)";
            else if (!strcmp(sub, "CIDFontType2")) kind = "TrueType (CID)";
        }
        // A Type3 font has no font file. Its glyphs are content streams in CharProcs, so their
        // presence counts as embedding.
        if (!strcmp(kind, "Type3")) parts->embedded = pdf_dict_get(ctx, d, PDF_NAME(CharProcs)) != nullptr;
        CopyText(parts->kind, sizeof(parts->kind), kind);
        pdf_obj* encoding = pdf_dict_get(ctx, font, PDF_NAME(Encoding));
        // An encoding given as a dictionary leaves this empty, and FontLine then omits it. Names
        // other than the three shortened below are shown unchanged.
        const char* enc = pdf_is_name(ctx, encoding) ? pdf_to_name(ctx, encoding) : "";
        if (!strcmp(enc, "WinAnsiEncoding")) enc = "Ansi";
        else if (!strcmp(enc, "MacRomanEncoding")) enc = "Roman";
        else if (!strcmp(enc, "MacExpertEncoding")) enc = "Expert";
        CopyText(parts->encoding, sizeof(parts->encoding), enc);
    }
    fz_catch(ctx) { ok = false; }
    return ok;
}

std::u16string FontNameText(const char* name) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and never pass
    // the test.
    if ((unsigned char)name[0] >= 0x80) {
        // Names of Chinese fonts are often stored in GBK.
        WCHAR* decoded = DecodeCodePage(name, 936);
        if (decoded) {
            std::u16string text(decoded);
            std::free(decoded);
            // The decoded text counts only when it is not empty and has no replacement character.
            // Otherwise the name goes through the ordinary conversion below.
            if (!text.empty() && text.find(u'\uFFFD') == std::u16string::npos) return text;
        }
    }
    return ToWideString(name);
}

std::u16string FontLine(FontLineParts& parts) {
    const char* name = parts.name;
    // Subset fonts carry a tag of six characters and a plus sign: "ABCDEF+Arial" becomes "Arial".
    // The minimum length of 8 leaves at least one character of the name.
    if (parts.embedded && strlen(name) >= 8 && name[6] == '+') name += 7;
    std::u16string line = FontNameText(name);
    std::u16string details;
    if (*parts.kind) details += ToWideString(parts.kind) + u"; ";
    if (*parts.encoding) details += ToWideString(parts.encoding) + u"; ";
    if (parts.embedded) details += u"embedded; ";
    // Each detail ends in "; ", so the last two characters are cut, as in "Arial (TrueType; Ansi;
    // embedded)".
    if (!details.empty()) line += u" (" + details.substr(0, details.size() - 2) + u")";
    return line;
}

// --- outline ---------------------------------------------------------------------------------

class PdfNavTarget : public NavTarget {
public:
    TargetKind Kind() override { return kind; }
    int Page() override { return pageNo; }
    RectDbl Area() override { return area; }
    // Null means that the target has no text, as for a page target.
    OwnedWStr TextValue() override { return value.empty() ? nullptr : NewWStr(value); }

    TargetKind kind = Target_None;
    int pageNo = 0;
    RectDbl area{kNoAreaCoordinate, kNoAreaCoordinate, kNoAreaCoordinate, kNoAreaCoordinate};
    std::u16string value;
};

class PdfOutlineItem : public OutlineItem {
public:
    explicit PdfOutlineItem(OwnedWStr title) : OutlineItem(std::move(title)) {}
    // The target is part of the item, so the pointer is valid only as long as the item lives.
    NavTarget* Destination() override { return &target; }
    PdfNavTarget target;
};

// Turns a chain of siblings and their children into new items and returns the first, which the
// caller owns. Ids follow reading order: an entry, its children, then its next sibling. nextId is
// shared by all levels to keep them unique.
OutlineItem* ConvertOutline(fz_context* ctx, fz_outline* node, int* nextId, int depth) {
    OutlineItem* first = nullptr;
    for (; node; node = node->next) {
        auto* item = new PdfOutlineItem(NewWStr(CleanedText(ToWideString(node->title ? node->title : ""))));
        item->open = node->is_open != 0;
        item->id = (*nextId)++;
        if (node->uri && !fz_is_external_link(ctx, node->uri)) {
            // An internal link whose page could not be found has a negative page. Its item keeps
            // its title but has no target.
            if (node->page.page >= 0) {
                // MuPDF counts pages from 0, the engine's interface from 1.
                item->pageNo = node->page.page + 1;
                item->target.kind = Target_Page;
                item->target.pageNo = item->pageNo;
                // Only the top left point is known; the other two coordinates are marked as unset.
                item->target.area = RectDbl(node->x, node->y, kNoAreaCoordinate, kNoAreaCoordinate);
            }
        } else if (node->uri) {
            item->target.kind = Target_Web;
            item->target.value = ToWideString(node->uri);
        }
        // Hostile outlines nest without end; deeper levels are dropped rather than recursed into.
        if (node->down && depth < 256) {
            OutlineItem* child = ConvertOutline(ctx, node->down, nextId, depth + 1);
            if (child) item->AppendChild(child);
        }
        if (first) first->AppendSibling(item);
        else first = item;
    }
    return first;
}

} // namespace

// A failure here doesn't stop the document from loading. The partly read list is thrown away, so
// either all attachments are offered or none.
void PdfEngine::LoadAttachments() {
    attachments.clear();
    if (!LoadAttachmentsGuarded(ctx, doc, &attachments)) {
        fz_warn(ctx, "Couldn't load attachments");
        attachments.clear();
    }
    hasAttachments = !attachments.empty();
}

// Needs pageObjects and pageCount to be filled already, since IsLinearized compares against them.
// information may stay null, and its readers check for that.
void PdfEngine::BuildInformationCopy() {
    bool linearized = IsLinearized();
    information = BuildInformationGuarded(ctx, doc, linearized);
    if (!information) fz_warn(ctx, "Couldn't load document properties");
}

bool PdfEngine::IsLinearized() {
    // Guards the read position of the shared stream. The lock is re-entrant, so a caller may
    // already hold it.
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    if (!doc) return false;
    return LinearizationMatchesGuarded(ctx, doc, pageObjects.empty() ? nullptr : pageObjects[0], pageCount);
}

// Leaves pageLabels empty when there is no label tree, when it can't be read or when it only
// repeats the page numbers. HasLabels then answers false and GetLabelForPage gives plain numbers.
void PdfEngine::BuildPageLabels() {
    std::vector<LabelRange> ranges;
    bool present = false;
    if (!CollectLabelRangesGuarded(ctx, doc, &ranges, &present)) {
        fz_warn(ctx, "Couldn't load page labels");
        return;
    }
    if (!present) return;
    // The loop below ends each range just before the next, so they must be in page order. Of two
    // ranges starting at the same page, the earlier one covers nothing and the later one wins.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const LabelRange& a, const LabelRange& b) { return a.firstPage < b.firstPage; });
    if (ranges.size() == 1 && ranges[0].firstPage == 1 && ranges[0].firstNumber == 1 && !ranges[0].hasPrefix &&
        ranges[0].style == "D")
        return;
    // Pages before the first range keep an empty label at this stage.
    std::vector<std::u16string> labels(pageCount);
    for (size_t r = 0; r < ranges.size(); r++) {
        const LabelRange& range = ranges[r];
        if (range.firstPage > pageCount) break;
        // With 10 pages and ranges at page 1 (style r) and page 5 (style D), the first covers
        // pages 1 to 4 as i to iv, the second pages 5 to 10 as 1 to 6.
        int last = r + 1 < ranges.size() ? std::min(ranges[r + 1].firstPage - 1, pageCount) : pageCount;
        std::u16string prefix = range.hasPrefix ? ToWideString(range.prefix) : std::u16string();
        for (int page = range.firstPage; page <= last; page++) {
            // The start number comes from the file and may be close to INT_MAX, so the sum is made
            // in 64 bits and then capped.
            int64_t n = (int64_t)range.firstNumber + (page - range.firstPage);
            labels[page - 1] = FormatLabel(range.style, n > INT_MAX ? INT_MAX : (int)n, prefix);
        }
    }
    // GetPageForLabel returns the first match, so a repeated label would make the later pages
    // unreachable by label.
    MakeLabelsUnique(labels);
    pageLabels = std::move(labels);
}

OwnedWStr PdfEngine::GetLabelForPage(int pageNo) {
    // Page numbers outside the document are answered with the number itself as text, not with
    // null.
    if (pageLabels.empty() || pageNo < 1 || pageNo > pageCount) return NewWStr(ToWideString(std::to_string(pageNo)));
    return NewWStr(pageLabels[pageNo - 1]);
}

int PdfEngine::GetPageForLabel(const WCHAR* label) {
    if (!label) return 0;
    for (size_t i = 0; i < pageLabels.size(); i++)
        if (pageLabels[i] == label) return (int)i + 1;
    // A label that isn't in the list, or a document without labels, is left to the base class.
    return DocEngine::GetPageForLabel(label);
}

// --- properties ----------------------------------------------------------------------------

static const char* TextStringGuarded(fz_context* ctx, pdf_obj* value) {
    const char* text = nullptr;
    fz_var(text);
    fz_try(ctx) { text = pdf_to_text_string(ctx, value); }
    fz_catch(ctx) { text = nullptr; }
    return text;
}

// Null means that there is no such entry or that its text could not be converted; an empty string
// means that the entry exists but isn't a string.
OwnedWStr PdfEngine::InformationEntry(const char* key) {
    if (!information) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    pdf_obj* value = pdf_dict_gets(ctx, information, key);
    if (!value) return nullptr;
    if (!pdf_is_string(ctx, value)) return NewWStr(u"");
    const char* text = TextStringGuarded(ctx, value);
    if (!text) return nullptr;
    // The text pointer is borrowed from the dictionary entry, so it is copied while the lock is
    // still held.
    return NewWStr(CleanedText(ToWideString(text)));
}

// A missing dictionary or key counts as false. The caller must hold libraryLock.
static bool InformationFlag(fz_context* ctx, pdf_obj* information, const char* key) {
    return information && pdf_to_bool(ctx, pdf_dict_gets(ctx, information, key));
}

OwnedWStr PdfEngine::GetDocProperty(DocProperty prop) {
    if (!doc) return nullptr;
    switch (prop) {
        case DocProperty_Title: return InformationEntry("Title");
        case DocProperty_Author: return InformationEntry("Author");
        case DocProperty_Rights: return InformationEntry("Copyright");
        case DocProperty_Subject: return InformationEntry("Subject");
        case DocProperty_Created: return InformationEntry("CreationDate");
        case DocProperty_Modified: return InformationEntry("ModDate");
        case DocProperty_Creator: return InformationEntry("Creator");
        case DocProperty_Producer: return InformationEntry("Producer");
        case DocProperty_Unsupported: {
            std::lock_guard<std::recursive_mutex> lock(libraryLock);
            return InformationFlag(ctx, information, "Unsupported_XFA") ? NewWStr(u"XFA") : nullptr;
        }
        // The costliest property: it fetches every page of the document.
        case DocProperty_Fonts: return FontList();
        case DocProperty_PdfVersion: return PdfVersion();
        case DocProperty_FileStructure: return FileStructure();
        case DocProperty_Publisher: break;
    }
    return nullptr;
}

OwnedWStr PdfEngine::PdfVersion() {
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    int version = pdf_version(ctx, doc);
    char text[64];
    // The library gives the version as one number: 17 is "1.7" and 20 is "2.0".
    snprintf(text, sizeof(text), "%d.%d", version / 10, version % 10);
    // Encryption revisions 5 and 6 came as extensions to PDF 1.7, so there the extension level, 3
    // or 8, is named as well.
    if (version == 17 && doc->crypt && pdf_crypt_version(ctx, doc->crypt) == 5) {
        int revision = pdf_crypt_revision(ctx, doc->crypt);
        if (revision == 5 || revision == 6)
            snprintf(text, sizeof(text), "%d.%d Adobe Extension Level %d", 1, 7, revision == 5 ? 3 : 8);
    }
    return NewWStr(ToWideString(text));
}

// Builds a comma-separated list such as "linearized,tagged,PDFX" from the extra entries of the
// information copy, or null when nothing applies.
OwnedWStr PdfEngine::FileStructure() {
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    if (!information) return nullptr;
    std::u16string list;
    auto add = [&list](const std::u16string& item) { list += (list.empty() ? u"" : u",") + item; };
    if (InformationFlag(ctx, information, "Linearized")) add(u"linearized");
    if (InformationFlag(ctx, information, "Marked")) add(u"tagged");
    pdf_obj* intents = pdf_dict_gets(ctx, information, "OutputIntents");
    for (int i = 0, n = pdf_array_len(ctx, intents); i < n; i++) {
        const char* name = pdf_to_name(ctx, pdf_array_get(ctx, intents, i));
        // Drops the "GTS_" in front of each stored name.
        if (strlen(name) > 4) add(ToWideString(name + 4));
    }
    return list.empty() ? nullptr : NewWStr(list);
}

OwnedWStr PdfEngine::FontList() {
    FontScan scan;
    for (int pageNo = 1; pageNo <= pageCount; pageNo++) {
        // FetchPage comes before libraryLock is taken, because it may wait for pageLock and the
        // lock order forbids that while holding libraryLock. Taking the lock anew for each page
        // also lets other threads in between.
        pdf_page* page = FetchPage(pageNo);
        if (!page) continue;
        std::lock_guard<std::recursive_mutex> lock(libraryLock);
        CollectPageFontsGuarded(ctx, page, &scan);
    }
    std::vector<std::u16string> lines;
    {
        std::lock_guard<std::recursive_mutex> lock(libraryLock);
        // Unmarking comes first and covers every page, including those whose scan broke off.
        for (pdf_obj* res : scan.markedResources) pdf_unmark_obj(ctx, res);
        for (pdf_obj* font : scan.fonts) {
            FontLineParts parts{};
            if (!DescribeFontGuarded(ctx, font, &parts)) continue;
            std::u16string line = FontLine(parts);
            // Different font objects can give the same line, for example several subsets of one
            // font, and are then listed once.
            if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
        }
    }
    if (lines.empty()) return nullptr;
    std::sort(lines.begin(), lines.end(), [](const std::u16string& a, const std::u16string& b) {
        return CollateWithNumbers(a.c_str(), b.c_str()) < 0;
    });
    std::u16string joined;
    for (size_t i = 0; i < lines.size(); i++) joined += (i ? u"\n" : u"") + lines[i];
    return NewWStr(joined);
}

bool PdfEngine::PermitsPrinting() {
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    if (!doc || !doc->crypt) return true;
    // Bit 3 of the PDF permission flags, value 4, allows printing. A document without encryption
    // has no such flags and permits everything.
    return (pdf_crypt_permissions(ctx, doc->crypt) & 4) != 0;
}

bool PdfEngine::PermitsCopying() {
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    if (!doc || !doc->crypt) return true;
    // Bit 5, value 16, allows copying text and graphics.
    return (pdf_crypt_permissions(ctx, doc->crypt) & 16) != 0;
}

static int LayoutHintGuarded(fz_context* ctx, pdf_document* doc) {
    int hint = 0;
    fz_var(hint);
    fz_try(ctx) {
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        const char* layout = pdf_to_name(ctx, pdf_dict_gets(ctx, root, "PageLayout"));
        size_t n = strlen(layout);
        // "TwoPageRight" and "TwoColumnRight" also begin with "Two", so the ending has to be
        // tested first.
        if (n >= 5 && !strcmp(layout + n - 5, "Right")) hint = LayoutHint_TwoPagesFirstAlone;
        else if (!strncmp(layout, "Two", 3)) hint = LayoutHint_TwoPages;
        pdf_obj* direction = pdf_dict_getp(ctx, root, "ViewerPreferences/Direction");
        // The reading direction is a flag added to the layout, so a document can have both.
        if (!strcmp(pdf_to_name(ctx, direction), "R2L")) hint |= LayoutHint_RightToLeft;
    }
    // An error keeps whatever was found before it; fz_var makes sure that this value survives the
    // jump.
    fz_catch(ctx) {}
    return hint;
}

int PdfEngine::GetLayoutHint() {
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    return doc ? LayoutHintGuarded(ctx, doc) : 0;
}

// Attachments are shown as outline entries, so a document with attachments but no bookmarks has an
// outline too.
bool PdfEngine::HasOutline() { return outline != nullptr || hasAttachments; }

// Builds a new tree on each call, which the caller owns. Attachments follow the bookmarks at the
// top level and continue their ids.
std::unique_ptr<OutlineItem> PdfEngine::GetOutline() {
    if (!HasOutline()) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(libraryLock);
    int nextId = 1;
    OutlineItem* first = ConvertOutline(ctx, outline, &nextId, 0);
    for (const Attachment& attachment : attachments) {
        auto* item = new PdfOutlineItem(NewWStr(CleanedText(ToWideString(attachment.title))));
        item->id = nextId++;
        item->target.kind = Target_Attachment;
        item->target.value = ToWideString(attachment.fileName);
        // Without bookmarks the chain is still empty, and the first attachment becomes its head.
        if (first) first->AppendSibling(item);
        else first = item;
    }
    return std::unique_ptr<OutlineItem>(first);
}

// --- the file itself -------------------------------------------------------------------------

const char* PdfFileSpecName(fz_context* ctx, pdf_obj* fs) {
    if (pdf_is_string(ctx, fs)) return pdf_to_text_string(ctx, fs);
    // Tried in this order, so the Unicode name wins over the older, platform-specific ones.
    // Entries that aren't strings are passed over.
    for (pdf_obj* key : {PDF_NAME(UF), PDF_NAME(F), PDF_NAME(Unix), PDF_NAME(DOS)}) {
        pdf_obj* name = pdf_dict_get(ctx, fs, key);
        if (pdf_is_string(ctx, name)) return pdf_to_text_string(ctx, name);
    }
    return "";
}

// Prefers the bytes of the open stream and reads the file at filePath only when that gives
// nothing. countOut is set on success only.
OwnedBytes PdfEngine::LoadFileBytes(size_t* countOut) {
    {
        std::lock_guard<std::recursive_mutex> lock(libraryLock);
        size_t size = 0;
        unsigned char* data = doc ? ExtractStreamGuarded(ctx, doc->file, &size) : nullptr;
        if (data) {
            if (countOut) *countOut = size;
            return OwnedBytes(data);
        }
    }
    if (!filePath) return nullptr;
    size_t size = 0;
    char* data = ReadWholeFile(filePath.get(), &size);
    if (!data) return nullptr;
    if (countOut) *countOut = size;
    return OwnedBytes(reinterpret_cast<uint8_t*>(data));
}

bool PdfEngine::WriteCopyTo(const WCHAR* targetPath, bool includeUserAnnotations) {
    if (!targetPath) return false;
    size_t size = 0;
    OwnedBytes bytes = LoadFileBytes(&size);
    bool ok = bytes && WriteWholeFile(targetPath, bytes.get(), size);
    // If the bytes can't be loaded or written, the system copies the file itself; FALSE lets it
    // replace an existing target.
    if (!ok && filePath) ok = CopyFileW(filePath.get(), targetPath, FALSE) != 0;
    if (!ok || !includeUserAnnotations) return ok;
    // The annotations are appended to the finished copy, so this must come last. If it fails, the
    // result is false although the plain copy has been written.
    return SaveUserAnnotations(targetPath);
}

bool PdfEngine::WriteCopyAsPdf(const WCHAR* targetPath, bool includeUserAnnotations) {
    return WriteCopyTo(targetPath, includeUserAnnotations);
}
