// The PostScript and EPS engine: Ghostscript converts the file to PDF, and a PDF engine held inside draws it.
#pragma once

#include "DocEngine.h"

#include <memory>

// The environment variable that may name the Ghostscript program (an absolute path).
constexpr const char* kGhostscriptVariable = "VREL_GHOSTSCRIPT";

// The Ghostscript console program: the executable file VREL_GHOSTSCRIPT names when it is an
// absolute path to one, else "gs" in the first absolute directory of PATH that holds it.
// Null when there is none. Looked up anew on every call.
OwnedWStr FindGhostscript();

// Whether the file is PostScript that can be printed here: by name (".ps", ".ps.gz", ".eps",
// any case) or, by content, from its first bytes (a DOS EPS header whose PostScript section
// starts with "%!PS-Adobe-", "%!" at the start, or a PJL prefix followed by a line
// "%!PS-Adobe-"). Always false without Ghostscript; a file that would have been accepted then
// gets one line on stderr saying why it is refused.
bool IsPostScriptFile(const WCHAR* path, bool byContent);

// The page size a DSC header gives with "%%BoundingBox: 0 0 width height" among the comment
// lines that open a "%!PS-Adobe-" file (the first 1023 bytes), as (0, 0, width, height)
// rounded; (0, 0, 0, 0) when there is none.
RectInt GetPsBoundingBox(const WCHAR* path);

// Converts the file (gzip-compressed when it begins with 1F 8B, whatever its name) and opens
// the result; null when Ghostscript is missing, fails or runs out of time, or its output does
// not open. No temporary file outlives the call.
std::unique_ptr<DocEngine> CreatePsEngineFromFile(const WCHAR* path);

// Reports the PostScript file (path, bytes, copies) and forwards drawing, text and structure
// to the engine of the converted PDF.
class PsEngine : public DocEngine {
public:
    PsEngine(OwnedWStr path, std::unique_ptr<DocEngine> pdfEngine);
    ~PsEngine() override;

    std::unique_ptr<DocEngine> CloneEngine() override;
    const WCHAR* GetFilePath() override { return filePath.get(); }
    int GetPageCount() override { return inner->GetPageCount(); }
    RectDbl GetPageBox(int pageNo) override { return inner->GetPageBox(pageNo); }
    RectDbl GetContentBox(int pageNo, RenderPurpose purpose = RenderPurpose_Display) override {
        return inner->GetContentBox(pageNo, purpose);
    }
    std::unique_ptr<PageBitmap> RenderPageBitmap(int pageNo, float zoom, int rotation, const RectDbl* pageRect = nullptr,
                                                 RenderPurpose purpose = RenderPurpose_Display,
                                                 std::unique_ptr<AbortToken>* abortOut = nullptr) override {
        return inner->RenderPageBitmap(pageNo, zoom, rotation, pageRect, purpose, abortOut);
    }
    RectDbl MapRect(RectDbl rect, int pageNo, float zoom, int rotation, bool inverse = false) override {
        return inner->MapRect(rect, pageNo, zoom, rotation, inverse);
    }
    PointDbl MapPoint(PointDbl pt, int pageNo, float zoom, int rotation, bool inverse = false) override {
        return inner->MapPoint(pt, pageNo, zoom, rotation, inverse);
    }
    OwnedBytes LoadFileBytes(size_t* countOut) override;
    bool WriteCopyTo(const WCHAR* targetPath, bool includeUserAnnotations) override;
    // The converted PDF.
    bool WriteAsPdf(const WCHAR* targetPath) override { return inner->WriteCopyTo(targetPath, false); }
    OwnedWStr GetPageText(int pageNo, const WCHAR* lineBreakText, std::unique_ptr<RectInt[]>* boxesOut = nullptr,
                          RenderPurpose purpose = RenderPurpose_Display) override {
        return inner->GetPageText(pageNo, lineBreakText, boxesOut, purpose);
    }
    bool HasClipShortcut(int pageNo) override { return inner->HasClipShortcut(pageNo); }
    int GetLayoutHint() override { return inner->GetLayoutHint(); }
    bool IsImageSet() override { return false; }
    // What only the PDF has (its dates, version, producer and structure) is not the document's.
    OwnedWStr GetDocProperty(DocProperty prop) override;
    bool CanAnnotate(bool forSaving) override { return !forSaving && inner->CanAnnotate(false); }
    void SetUserAnnotations(const UserAnnotationList* list) override { inner->SetUserAnnotations(list); }
    bool PermitsPrinting() override { return inner->PermitsPrinting(); }
    bool PermitsCopying() override { return inner->PermitsCopying(); }
    float GetNativeDpi() override { return inner->GetNativeDpi(); }
    const WCHAR* GetDefaultExt() override;
    std::unique_ptr<PageItemList> GetPageElements(int pageNo) override { return inner->GetPageElements(pageNo); }
    std::unique_ptr<PageItem> GetElementAt(int pageNo, PointDbl pt) override { return inner->GetElementAt(pageNo, pt); }
    std::unique_ptr<NavTarget> ResolveNamedDest(const WCHAR* name) override { return inner->ResolveNamedDest(name); }
    bool HasOutline() override { return inner->HasOutline(); }
    std::unique_ptr<OutlineItem> GetOutline() override { return inner->GetOutline(); }
    bool HasLabels() override { return false; }
    bool IsPasswordLocked() override { return false; }
    OwnedStr GetDecryptKey() override { return inner->GetDecryptKey(); }
    bool PreloadPage(int pageNo) override { return inner->PreloadPage(pageNo); }

private:
    OwnedWStr filePath;
    std::unique_ptr<DocEngine> inner;  // never null
};
