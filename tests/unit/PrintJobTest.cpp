// Page placement on the sheet: rotation, zoom from the scaling option, centring, printable area.
#include <gtest/gtest.h>

#include "PatternEngine.h"
#include "PrintJob.h"

namespace {

// An 8 x 11 inch sheet at 300 dpi with uneven margins: left 30, top 60, right 70 and
// bottom 89 pixels. Odd differences keep integer halving clear of float noise.
SheetMetrics LetterishSheet() {
    SheetMetrics s;
    s.physicalWidth = 2400;
    s.physicalHeight = 3300;
    s.offsetX = 30;
    s.offsetY = 60;
    s.printableWidth = 2300;
    s.printableHeight = 3151;
    s.dpiX = 300;
    s.dpiY = 300;
    return s;
}

// The same sheet with 300-pixel margins all round (the bottom one 299).
SheetMetrics WideMarginSheet() {
    SheetMetrics s = LetterishSheet();
    s.offsetX = 300;
    s.offsetY = 300;
    s.printableWidth = 1800;
    s.printableHeight = 2701;
    return s;
}

struct PlacementCase {
    const char* name;
    PatternPage page;
    SheetMetrics sheet;
    bool portraitSheet;
    PageScaling scaling;
    int rotation;
    float zoom;
    int x;
    int y;
};

}  // namespace

TEST(PlacePage, Table) {
    const float actual = 300.0f / 72.0f;
    const PlacementCase cases[] = {
        // zoom limited by the printable height; centring puts it 14 px below the printable
        // area, so it is pulled back up to the printable top
        {"A4 portrait, shrink", {595, 842, {}}, LetterishSheet(), true, PageScaling_Shrink, 0, 3151.0f / 842, 56, 0},
        {"landscape page on portrait sheet", {842, 595, {}}, LetterishSheet(), true, PageScaling_Shrink, 270,
         3151.0f / 842, 56, 0},
        {"landscape page on landscape sheet", {842, 595, {}}, LetterishSheet(), false, PageScaling_Shrink, 0,
         2300.0f / 842, 0, 777},
        {"portrait page on landscape sheet", {595, 842, {}}, LetterishSheet(), false, PageScaling_Shrink, 90,
         2300.0f / 842, 0, 777},
        {"noscale: real size from the sheet corner", {595, 842, {}}, LetterishSheet(), true, PageScaling_None, 0,
         actual, -30, -60},
        {"noscale landscape", {842, 595, {}}, LetterishSheet(), true, PageScaling_None, 270, actual, -30, -60},
        {"fit enlarges a small page", {200, 300, {}}, LetterishSheet(), true, PageScaling_Fit, 0, 3151.0f / 300, 119, 0},
        {"shrink keeps a small page at real size", {200, 300, {}}, LetterishSheet(), true, PageScaling_Shrink, 0,
         actual, 753, 965},
        // the content box (495 wide) fills the printable width while the page still fits the sheet
        {"content box fills the printable area", {595, 842, {50, 50, 495, 742}}, WideMarginSheet(), true,
         PageScaling_Shrink, 0, 1800.0f / 495, -182, -181},
        // content in the top-left corner: centring puts it above the printable area, so it is moved down
        {"content kept inside the printable area", {595, 842, {0, 0, 300, 300}}, LetterishSheet(), true,
         PageScaling_Shrink, 0, 3300.0f / 842, 4, 0},
        // zero sizes would divide by zero; the page is centred at real size instead
        {"a page without area prints at real size", {0, 0, {}}, LetterishSheet(), true, PageScaling_Fit, 0, actual, 1170,
         1590},
    };
    for (const auto& c : cases) {
        PatternEngine engine({c.page});
        PagePlacement place = PlacePage(engine, 1, c.sheet, c.portraitSheet, c.scaling);
        EXPECT_EQ(place.rotation, c.rotation) << c.name;
        EXPECT_NEAR(place.zoom, c.zoom, 1e-4) << c.name;
        // One pixel of slack: the halving and truncation work on float products.
        EXPECT_NEAR(place.x, c.x, 1) << c.name;
        EXPECT_NEAR(place.y, c.y, 1) << c.name;
    }
}
