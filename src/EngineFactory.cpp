// The engine table and the two-pass recognition that picks an engine for a file.
#include "EngineFactory.h"

#include "ChmEngine.h"
#include "ComicBookEngine.h"
#include "DjVuEngine.h"
#include "EpubEngine.h"
#include "Fb2Engine.h"
#include "HtmlEngine.h"
#include "ImageFileEngine.h"
#include "ImageFolderEngine.h"
#include "MobiEngine.h"
#include "PalmDocEngine.h"
#include "PdfEngine.h"
#include "PsEngine.h"
#include "TextEngine.h"
#include "XpsEngine.h"
#include "platform/FailureReason.h"
#include "platform/Files.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"

#include <initializer_list>
#include <string>

namespace {

// Rows in the order they are tried: PDF, XPS, DjVu, image file, image folder, comic book,
// PostScript, CHM, then the e-books EPUB, FictionBook, Mobipocket, PalmDoc, HTML, text. A kind
// whose engine is not built has no row. The last row ends the table.
const EngineKindEntry kEngineKinds[] = {
    {EngineKind_Pdf, EngineGroup_Document, [](const WCHAR* path) { return LooksLikePdf(path, false); },
     [](const WCHAR* path) { return LooksLikePdf(path, true); }, CreatePdfEngineFromFile},
    {EngineKind_Xps, EngineGroup_Document, [](const WCHAR* path) { return LooksLikeXps(path, false); },
     [](const WCHAR* path) { return LooksLikeXps(path, true); },
     [](const WCHAR* path, PasswordUI*) { return CreateXpsEngineFromFile(path); }},
    {EngineKind_DjVu, EngineGroup_Document, [](const WCHAR* path) { return LooksLikeDjVu(path, false); },
     [](const WCHAR* path) { return LooksLikeDjVu(path, true); },
     [](const WCHAR* path, PasswordUI*) { return OpenDjVuFile(path); }},
    {EngineKind_ImageFile, EngineGroup_Document, [](const WCHAR* path) { return IsImageFileName(path, false); },
     [](const WCHAR* path) { return IsImageFileName(path, true); },
     [](const WCHAR* path, PasswordUI*) { return OpenImageFile(path); }},
    {EngineKind_ImageFolder, EngineGroup_Document, IsExistingDirectory, nullptr,
     [](const WCHAR* path, PasswordUI*) { return OpenImageFolder(path); }},
    {EngineKind_ComicBook, EngineGroup_Document, IsComicBookFileName, IsComicBookFileContent,
     [](const WCHAR* path, PasswordUI*) { return OpenComicBookFile(path); }},
    {EngineKind_PostScript, EngineGroup_Document, [](const WCHAR* path) { return IsPostScriptFile(path, false); },
     [](const WCHAR* path) { return IsPostScriptFile(path, true); },
     [](const WCHAR* path, PasswordUI*) { return CreatePsEngineFromFile(path); }},
    {EngineKind_Chm, EngineGroup_Chm, [](const WCHAR* path) { return ChmBookEngine::AcceptsFile(path, false); },
     [](const WCHAR* path) { return ChmBookEngine::AcceptsFile(path, true); }, CreateChmEngineFromFile},
    {EngineKind_Epub, EngineGroup_Ebook, [](const WCHAR* path) { return EpubBookEngine::AcceptsFile(path, false); },
     [](const WCHAR* path) { return EpubBookEngine::AcceptsFile(path, true); }, CreateEpubEngineFromFile},
    {EngineKind_FictionBook, EngineGroup_Ebook, Fb2BookEngine::AcceptsFileName, nullptr, CreateFb2EngineFromFile},
    {EngineKind_Mobipocket, EngineGroup_Ebook, [](const WCHAR* path) { return MobiBookEngine::AcceptsFile(path, false); },
     [](const WCHAR* path) { return MobiBookEngine::AcceptsFile(path, true); }, CreateMobiEngineFromFile},
    {EngineKind_PalmDoc, EngineGroup_Ebook, [](const WCHAR* path) { return PalmDocBookEngine::AcceptsFile(path, false); },
     [](const WCHAR* path) { return PalmDocBookEngine::AcceptsFile(path, true); }, CreatePalmDocEngineFromFile},
    {EngineKind_Html, EngineGroup_Ebook, HtmlBookEngine::AcceptsFileName, nullptr, CreateHtmlEngineFromFile},
    {EngineKind_Text, EngineGroup_Ebook, TextBookEngine::AcceptsFileName, nullptr, CreateTextEngineFromFile},
    {EngineKind_None, EngineGroup_Document, nullptr, nullptr, nullptr},
};

// A row without a create function counts as disabled, so FindKind cannot return it and
// OpenEngineWithTable can call row->create unchecked. This also holds for the closing row, should
// a caller's count include it. Document rows ignore both switches.
bool RowEnabled(const EngineKindEntry& row, bool enableChm, bool enableEbooks) {
    if (!row.create) return false;
    if (row.group == EngineGroup_Chm) return enableChm;
    if (row.group == EngineGroup_Ebook) return enableEbooks;
    return true;
}

// The name pass asks only matchesName. The content pass asks matchesContent and falls back to
// matchesName, so an image folder is judged by IsExistingDirectory both times.
bool RowMatches(const EngineKindEntry& row, const WCHAR* path, bool sniff) {
    if (sniff) {
        // Kinds that judge by the path alone use the same test in both passes.
        auto test = row.matchesContent ? row.matchesContent : row.matchesName;
        // The pointer is still null when a row has neither test; such a row matches nothing.
        return test && test(path);
    }
    return row.matchesName && row.matchesName(path);
}

// First enabled row (documents and CHM before e-books) whose test passes, skipping lastKind.
const EngineKindEntry* FindKind(const EngineKindEntry* table, size_t count, const WCHAR* path, bool sniff,
                                EngineKind lastKind, bool enableChm, bool enableEbooks) {
    // Sweep 0 looks at documents and CHM, sweep 1 at e-books, each in table order. The e-books
    // therefore come last even in a table that mixes the groups.
    for (int ebooks = 0; ebooks < 2; ebooks++) {
        for (size_t i = 0; i < count; i++) {
            const EngineKindEntry& row = table[i];
            if ((row.group == EngineGroup_Ebook) != (ebooks == 1)) continue;
            // In the name pass lastKind is EngineKind_None and rules out no real kind. In the
            // content pass it is the kind whose create has just failed, so the same engine does
            // not load the file a second time.
            if (row.kind == lastKind || !RowEnabled(row, enableChm, enableEbooks)) continue;
            // The result points into the caller's table and is valid only as long as that table
            // is.
            if (RowMatches(row, path, sniff)) return &row;
        }
    }
    return nullptr;
}

} // namespace

// The size less one leaves out the closing row: 15 rows give a count of 14. The count pointer is
// written unchecked and must not be null.
const EngineKindEntry* EngineKindTable(size_t* count) {
    *count = sizeof(kEngineKinds) / sizeof(kEngineKinds[0]) - 1;
    return kEngineKinds;
}

// Each pass tries only its first matching row, so at most two engines are created. Say "scan.djvu"
// matches DjVu by name but its create returns null: the content pass then skips DjVu and takes the
// first other enabled row whose test accepts the file. If that one fails too, no further row is
// asked and the failure is recorded.
std::unique_ptr<DocEngine> OpenEngineWithTable(const EngineKindEntry* table, size_t count, const WCHAR* path,
                                               PasswordUI* passwordUI, EngineKind* kindOut, bool enableChm,
                                               bool enableEbooks) {
    // Cleared before the first return, so every failure leaves EngineKind_None with the caller.
    if (kindOut) *kindOut = EngineKind_None;
    if (!path) {
        RecordFailure(FailureKind_NoSuchFile, "no file was named");
        return nullptr;
    }
    // A FIFO or a device would block or mislead the engines' content tests: refused first.
    std::string why;
    // Only the unreadable state stops the search. Missing, folder and empty paths go on to the
    // table and matter again only when the failure message is chosen; a folder has to get through
    // because the image folder row accepts directories.
    PathState state = ProbePathForReading(path, &why);
    if (state == PathState_Unreadable) {
        RecordFailure(FailureKind_Unreadable, ToUtf8String(path) + " cannot be read: " + why);
        return nullptr;
    }
    EngineKind lastKind = EngineKind_None;
    std::unique_ptr<DocEngine> engine;
    // The name pass comes first, and if its engine opens, the break means no content test runs at
    // all. If no name matches, lastKind stays EngineKind_None and the content pass leaves out no
    // kind.
    for (bool sniff : {false, true}) {
        const EngineKindEntry* row = FindKind(table, count, path, sniff, lastKind, enableChm, enableEbooks);
        if (row) {
            // Set before create runs, because it is needed either way: on success it goes to
            // kindOut, on failure it is the kind to skip and the reader named in the message. A
            // second pass that finds no row leaves the first pass's kind here.
            lastKind = row->kind;
            engine = row->create(path, passwordUI);
            if (engine) break;
        }
    }
    if (engine) {
        if (kindOut) *kindOut = lastKind;
        return engine;
    }
    // An engine that knows more (a password was needed) has said so first; this is the rest.
    // A missing path may still have been tried: a PDF stream inside a PDF is named by a suffix.
    std::string name = ToUtf8String(path);
    // The path's state is tested before lastKind, since a name can match even when there is
    // nothing to read. An empty "a.djvu" has set lastKind to DjVu, yet it is reported as empty and
    // not as damaged.
    if (state == PathState_Missing) RecordFailure(FailureKind_NoSuchFile, "there is no file " + name);
    else if (state == PathState_Folder)
        RecordFailure(FailureKind_Unsupported, "the folder " + name + " holds no document or image this service reads");
    else if (state == PathState_Empty) RecordFailure(FailureKind_Damaged, name + " is empty");
    else if (lastKind != EngineKind_None)
        RecordFailure(FailureKind_Damaged, name + " is damaged: the " + EngineKindName(lastKind) +
                                               " reader could not open it");
    else RecordFailure(FailureKind_Unsupported, name + " is in a format this service does not read");
    return nullptr;
}

std::unique_ptr<DocEngine> OpenEngineForFile(const WCHAR* path, PasswordUI* passwordUI, EngineKind* kindOut,
                                             bool enableChm, bool enableEbooks) {
    size_t count = 0;
    const EngineKindEntry* table = EngineKindTable(&count);
    return OpenEngineWithTable(table, count, path, passwordUI, kindOut, enableChm, enableEbooks);
}

// The content test wants the four bytes "AT&T" at the start of the file; the name test compares
// only the last five characters of the path and does not touch the file.
bool LooksLikeDjVu(const WCHAR* path, bool sniff) {
    if (!path) return false;
    if (sniff) return FileBeginsWith(path, "AT&T", 4);
    size_t n = std::char_traits<char16_t>::length(path);
    // A shorter path would put ext before the start of the string. With "a.djvu" n is 6 and ext
    // starts at index 1.
    if (n < 5) return false;
    const WCHAR* ext = path + n - 5;
    const char* want = ".djvu";
    for (int i = 0; i < 5; i++) {
        // Folds only the ASCII capitals, whatever the locale: 'D' is 68 and becomes 100, 'd', so
        // ".DJVU" matches as well.
        WCHAR c = ext[i] >= 'A' && ext[i] <= 'Z' ? (WCHAR)(ext[i] + 32) : ext[i];
        if (c != (WCHAR)want[i]) return false;
    }
    return true;
}

bool IsExistingDirectory(const WCHAR* path) { return path && IsDirectory(path); }

// There is no default case, so a compiler can warn about an enumerator that lacks a name. A stored
// number outside the enum drops out of the switch and gives "unknown". The strings are literals
// and must not be freed.
const char* EngineKindName(EngineKind kind) {
    switch (kind) {
        case EngineKind_None: return "none";
        case EngineKind_Pdf: return "PDF";
        case EngineKind_Xps: return "XPS";
        case EngineKind_DjVu: return "DjVu";
        case EngineKind_ImageFile: return "image";
        case EngineKind_ImageFolder: return "image folder";
        case EngineKind_ComicBook: return "comic book";
        case EngineKind_PostScript: return "PostScript";
        case EngineKind_Epub: return "EPUB";
        case EngineKind_FictionBook: return "FictionBook";
        case EngineKind_Mobipocket: return "Mobipocket";
        case EngineKind_PalmDoc: return "PalmDoc";
        case EngineKind_Chm: return "CHM";
        case EngineKind_Html: return "HTML";
        case EngineKind_Text: return "text";
    }
    return "unknown";
}
