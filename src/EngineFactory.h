// Turns a file path into an open document engine: one table of engine kinds, tried by name, then by content.
#pragma once

#include "DocEngine.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Numbering is fixed: callers store and compare these values.
enum EngineKind : int32_t {
    EngineKind_None = 0,
    EngineKind_Pdf = 1,
    EngineKind_Xps = 2,
    EngineKind_DjVu = 3,
    EngineKind_ImageFile = 4,
    EngineKind_ImageFolder = 5,
    EngineKind_ComicBook = 6,
    EngineKind_PostScript = 7,
    EngineKind_Epub = 8,
    EngineKind_FictionBook = 9,
    EngineKind_Mobipocket = 10,
    EngineKind_PalmDoc = 11,
    EngineKind_Chm = 12,
    EngineKind_Html = 13,
    EngineKind_Text = 14,
};

// Which switch of OpenEngineForFile a kind depends on.
enum EngineGroup : int32_t {
    EngineGroup_Document = 0, // always tried
    EngineGroup_Chm = 1,      // only with enableChm
    EngineGroup_Ebook = 2,    // only with enableEbooks, after every other group
};

// One row of the factory's table. Tests get the path (possibly null) and answer without
// opening an engine; create returns an opened engine or null (the row's engine is destroyed
// on a failed load). Content tests may be null for kinds that judge by the path alone.
struct EngineKindEntry {
    EngineKind kind;
    EngineGroup group;
    bool (*matchesName)(const WCHAR* path);
    bool (*matchesContent)(const WCHAR* path);
    std::unique_ptr<DocEngine> (*create)(const WCHAR* path, PasswordUI* passwordUI);
};

// The table of built engine kinds, in the order they are tried.
const EngineKindEntry* EngineKindTable(size_t* count);

// The two-pass recognition over the built table. kindOut (optional) receives the kind of the
// returned engine, or EngineKind_None.
std::unique_ptr<DocEngine> OpenEngineForFile(const WCHAR* path, PasswordUI* passwordUI = nullptr,
                                             EngineKind* kindOut = nullptr,
                                             bool enableChm = true, bool enableEbooks = true);

// The same recognition over any table (the factory's tests drive it with their own rows).
std::unique_ptr<DocEngine> OpenEngineWithTable(const EngineKindEntry* table, size_t count, const WCHAR* path,
                                               PasswordUI* passwordUI, EngineKind* kindOut, bool enableChm,
                                               bool enableEbooks);

// Format tests that belong to the factory itself rather than to one engine.
bool LooksLikeDjVu(const WCHAR* path, bool sniff);
bool IsExistingDirectory(const WCHAR* path);

// A short English name of the kind ("PDF", "XPS", ...), for tools and logs; "none" for 0.
const char* EngineKindName(EngineKind kind);
