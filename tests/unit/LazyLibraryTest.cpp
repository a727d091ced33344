// Libraries opened on first use: each one the program was built against loads and resolves;
// one that cannot be loaded answers every call with a failure instead of crashing or
// reporting success.
#include <gtest/gtest.h>

#include "DjVuApi.h"
#include "platform/ArchiveApi.h"
#include "platform/CairoApi.h"
#include "platform/CupsApi.h"
#include "platform/TiffApi.h"

namespace {

LazyLibrary absentLibrary("libvrel-absent-library.so.0");

TEST(LazyLibraryTest, EveryLazyLibraryLoadsAndResolves) {
    struct Case {
        LazyLibrary* library;
        const char* function;
    };
    const Case cases[] = {
        {&cupsLibrary, "cupsCreateDestJob"},
        {&archiveLibrary, "archive_read_new"},
        {&tiffLibrary, "TIFFClientOpenExt"},
        {&cairoLibrary, "cairo_create"},
        {&djvuLibrary, "ddjvu_context_create"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.library->Load()) << c.library->Soname();
        EXPECT_NE(c.library->Symbol(c.function), nullptr) << c.library->Soname() << " " << c.function;
        EXPECT_EQ(c.library->Symbol("vrel_no_such_function"), nullptr) << c.library->Soname();
    }
    // Through the macros, calls read as if the library were linked.
    EXPECT_EQ(cairo_status(cairo_create(nullptr)), CAIRO_STATUS_NULL_POINTER);
}

TEST(LazyLibraryTest, AbsentLibraryFailsEveryCall) {
    EXPECT_FALSE(absentLibrary.Load());
    EXPECT_FALSE(absentLibrary.Load());  // asked again, still a clean answer
    EXPECT_EQ(absentLibrary.Symbol("cairo_create"), nullptr);
    // Statuses whose zero means success answer with a failure; pointers are null. (The names
    // are macros once the headers are included, so the types are spelt out here.)
    using lazy_detail::Function;
    EXPECT_EQ((Function<absentLibrary, "cairo_surface_status", cairo_status_t (*)(cairo_surface_t*)>()(nullptr)),
              CAIRO_STATUS_NO_MEMORY);
    EXPECT_EQ((Function<absentLibrary, "cupsWriteRequestData", http_status_t (*)(http_t*, const char*, size_t)>()(
                  nullptr, "x", 1)),
              HTTP_STATUS_ERROR);
    EXPECT_EQ((Function<absentLibrary, "cupsFinishDestDocument", ipp_status_t (*)(http_t*, cups_dest_t*, cups_dinfo_t*)>()(
                  nullptr, nullptr, nullptr)),
              IPP_STATUS_ERROR_INTERNAL);
    EXPECT_EQ((Function<absentLibrary, "archive_read_new", struct archive* (*)()>()()), nullptr);
    EXPECT_EQ((Function<absentLibrary, "cupsGetDests2", int (*)(http_t*, cups_dest_t**)>()(nullptr, nullptr)), 0);
    // Variadic functions and those without a result too.
    EXPECT_EQ((Function<absentLibrary, "TIFFGetField", int (*)(TIFF*, uint32_t, ...)>()(nullptr, 256u, nullptr)), 0);
    Function<absentLibrary, "cupsFreeDests", void (*)(int, cups_dest_t*)>()(0, nullptr);
}

}  // namespace
