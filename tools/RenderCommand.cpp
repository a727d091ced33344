// vrelprint render: writes pages of any document as PNG files, as the engine renders them.
#include "Commands.h"
#include "ToolSupport.h"

#include "platform/FileMapping.h"
#include "platform/Gdi.h"

#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Registers the render subcommand and runs it from option parsing to PNG files on disk. The
// callback hands the filled options to RunRender, which checks the purpose word, opens the
// document, expands the page list against the page count and settles one zoom for the whole run.
// Each page is then rendered to a bitmap, given a name by OutputName and encoded by WritePng. A
// page that fails is reported and counted while the loop goes on, so one bad page changes the exit
// status but not the other files.
struct RenderOptions {
    std::string path;
    std::string pages;
    double dpi = 0;
    double zoom = 0;
    int rotation = 0;
    std::string output = "page-%d.png";
    std::string purpose = "print";
    std::string settings;
};

// Lets unique_ptr close the FILE on each return path of WritePng, including the one reached
// through longjmp.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Writes the bitmap's own rows: palette indices as a palette PNG, 24/32-bit BGR(A) rows as RGB.
bool WritePng(const std::string& path, const PageBitmap& bitmap) {
    const GdiBitmap* dib = bitmap.bitmap;
    // Rejects a bitmap without pixels or with an unhandled depth before fopen, because "wb" would
    // already have created or emptied the output file.
    if (!dib || !dib->bits || dib->width <= 0 || dib->height <= 0) return false;
    if (dib->bitCount != 8 && dib->bitCount != 24 && dib->bitCount != 32) return false;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A null info covers both failures: when the write struct itself could not be made, info was
    // set to null without calling libpng again.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Filled whatever the depth, though only 8-bit bitmaps use it. The fields are copied by name
    // because the bitmap's entries and png_color are different types.
    png_color palette[256];
    for (int i = 0; i < 256; i++) {
        palette[i].red = dib->palette[i].rgbRed;
        palette[i].green = dib->palette[i].rgbGreen;
        palette[i].blue = dib->palette[i].rgbBlue;
    }
    // libpng reports errors by longjmp: nothing with a destructor is created after this point.
    if (setjmp(png_jmpbuf(png))) {
        // Reached when a libpng call below fails. Both pointers were set before setjmp and are not
        // changed after it, so their values are still valid here, and the FILE is closed by its
        // owner on return.
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    // Rendered pages are mostly flat colour: no row filter and zlib's default strategy
    // compress them better and faster than libpng's adaptive filtering.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    bool paletted = dib->bitCount == 8;
    png_set_IHDR(png, info, dib->width, dib->height, 8, paletted ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (paletted) png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    if (!paletted) {
        // The header declares three-channel RGB while the rows hold blue first, so libpng swaps
        // the channels as it writes and the bitmap stays unmodified.
        png_set_bgr(png);
        if (dib->bitCount == 32) png_set_filler(png, 0, PNG_FILLER_AFTER);  // the fourth byte is dropped
    }
    // PNG stores rows from the top down, so rows are fetched by their distance from the top rather
    // than by their order in memory.
    for (int y = 0; y < dib->height; y++) png_write_row(png, dib->RowFromTop(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Replaces the first %d by plain text substitution: "page-%d.png" with page 12 gives
// "page-12.png". The pattern never reaches printf, so other percent signs in it are harmless.
// Without %d the pattern comes back unchanged.
std::string OutputName(const std::string& pattern, int pageNo) {
    size_t at = pattern.find("%d");
    if (at == std::string::npos) return pattern;
    return pattern.substr(0, at) + std::to_string(pageNo) + pattern.substr(at + 2);
}

int RunRender(const RenderOptions& options) {
    RenderPurpose purpose = RenderPurpose_Print;
    if (options.purpose == "view") purpose = RenderPurpose_Display;
    else if (options.purpose == "export") purpose = RenderPurpose_Extract;
    else if (options.purpose != "print") {
        std::fprintf(stderr, "vrelprint render: unknown purpose %s\n", options.purpose.c_str());
        return ToolExit_Usage;
    }
    EngineKind kind = EngineKind_None;
    std::unique_ptr<DocEngine> engine = OpenDocumentForTool(options.path, &kind, options.settings);
    if (!engine) return ReportUnopenedDocument("render", options.path);
    std::vector<int> pages;
    // The list can be parsed only once the document is open, since open ranges and the upper limit
    // need its page count.
    if (!ParsePageList(options.pages, engine->GetPageCount(), &pages)) {
        std::fprintf(stderr, "vrelprint render: bad page list %s\n", options.pages.c_str());
        return ToolExit_Usage;
    }
    // A positive zoom is used as given; otherwise the factor is the wanted resolution over the
    // engine's own. With a native 72 dpi, --dpi 144 gives 2.0 and the default 96 gives about 1.33.
    float zoom = options.zoom > 0 ? (float)options.zoom
                                  : (float)((options.dpi > 0 ? options.dpi : 96.0) / engine->GetNativeDpi());
    // Rendering without writing measures the engine alone (as a renderer writing to /dev/null).
    bool discard = options.output == "/dev/null";
    // As in a print job, each page's bitmap gets the memory of the one before.
    MappingReuse reuseBitmapMemory(2);
    int failures = 0;
    for (int pageNo : pages) {
        // The bitmap belongs to this iteration and is released at its end, also on continue, so
        // its memory is free before the next page is rendered.
        std::unique_ptr<PageBitmap> bitmap = engine->RenderPageBitmap(pageNo, zoom, options.rotation, nullptr, purpose);
        if (!bitmap) {
            std::fprintf(stderr, "vrelprint render: page %d could not be rendered\n", pageNo);
            failures++;
            continue;
        }
        if (discard) continue;
        std::string name = OutputName(options.output, pageNo);
        if (!WritePng(name, *bitmap)) {
            std::fprintf(stderr, "vrelprint render: cannot write %s\n", name.c_str());
            failures++;
        }
    }
    return failures ? ToolExit_NotDone : ToolExit_Done;
}

// The callback runs during parsing, after this function has returned. It captures the shared_ptr
// by value, which keeps the strings and numbers bound to the options alive until then.
CommandRegistration renderCommand([](CLI::App& app, int* exitStatus) {
    auto* command = app.add_subcommand("render", "Render pages of a document into PNG files");
    command->footer(ExitStatusHelp());
    auto options = std::make_shared<RenderOptions>();
    command->add_option("file", options->path, "Document")->required();
    command->add_option("--pages", options->pages, "Pages such as 1-3,5 (default: all)");
    auto* dpi = command->add_option("--dpi", options->dpi, "Resolution in dots per inch (default 96)");
    command->add_option("--zoom", options->zoom, "Zoom factor over the engine's native units")->excludes(dpi);
    command->add_option("--rotation", options->rotation, "Rotation in degrees, a multiple of 90");
    command->add_option("-o,--output", options->output, "Output file name; %d stands for the page number");
    command->add_option("--purpose", options->purpose, "view, print or export (default print)");
    AddLayoutSettingsOption(command, &options->settings);
    command->callback([=]() { *exitStatus = RunRender(*options); });
});

} // namespace
