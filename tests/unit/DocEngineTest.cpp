// The engine interface's defaults, geometry rounding, page bitmaps and outline destruction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "DocEngine.h"
#include "PatternEngine.h"
#include "platform/Gdi.h"
#include "utils/FileUtils.h"

TEST(DocEngineDefaults, EngineOverridingNothingOptional) {
    PatternEngine engine({PatternPage{}});
    DocEngine& base = engine;
    // The pattern engine overrides the DPI and printing; ask the base class directly.
    EXPECT_EQ(base.DocEngine::GetNativeDpi(), 96.0f);
    EXPECT_TRUE(base.DocEngine::PermitsPrinting());
    // The calls without DocEngine:: use virtual dispatch and reach the base defaults only while
    // PatternEngine leaves these methods alone. An override added there would be tested in their
    // place.
    EXPECT_TRUE(base.PermitsCopying());
    EXPECT_FALSE(base.HasOutline());
    EXPECT_EQ(base.GetOutline(), nullptr);
    EXPECT_FALSE(base.HasLabels());
    EXPECT_EQ(base.GetLayoutHint(), 0);
    EXPECT_FALSE(base.IsImageSet());
    EXPECT_FALSE(base.IsPasswordLocked());
    EXPECT_EQ(base.GetDecryptKey(), nullptr);
    EXPECT_EQ(base.ResolveNamedDest(u"chapter1"), nullptr);
    EXPECT_FALSE(base.WriteAsPdf(u"/tmp/never-written.pdf"));
    // By default the content box is the whole page box, so no margin is trimmed.
    EXPECT_EQ(base.DocEngine::GetContentBox(1, RenderPurpose_Print), base.GetPageBox(1));
}

// Covers both directions of the default labels. The engine has one page, yet 0 and 123456 still
// get labels, so the number is formatted without a range check.
TEST(DocEngineDefaults, LabelsAreDecimalPageNumbers) {
    PatternEngine engine({PatternPage{}});
    struct {
        int pageNo;
        std::u16string label;
    } labels[] = {{7, u"7"}, {1, u"1"}, {123456, u"123456"}, {0, u"0"}};
    for (const auto& c : labels) {
        OwnedWStr label = engine.GetLabelForPage(c.pageNo);
        // Must be fatal: the next line builds a string from the pointer, which is undefined for
        // null.
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(std::u16string(label.get()), c.label) << c.pageNo;
    }

    // The reverse direction reads a leading decimal number and ignores what follows, so "3-5"
    // gives 3. Leading blanks are skipped, text without a number or a null label gives 0, and a
    // number too large for int stops at 2147483647.
    struct {
        const WCHAR* label;
        int pageNo;
    } pages[] = {
        {u"12a", 12}, {u"7", 7}, {u"iv", 0}, {u"", 0}, {nullptr, 0}, {u" 42", 42}, {u"3-5", 3}, {u"99999999999", 2147483647},
    };
    for (const auto& c : pages) EXPECT_EQ(engine.GetPageForLabel(c.label), c.pageNo) << (c.label ? "label" : "null");
}

TEST(Geometry, RectDblToRectIntEncloses) {
    struct {
        RectDbl in;
        RectInt out;
    } cases[] = {
        {{0.9999999, 2, 10.0000001, 3}, {1, 2, 10, 3}},  // rounding noise does not grow a pixel
        {{0.5, 0.5, 1, 1}, {0, 0, 2, 2}},                // half pixels grow outwards
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{-1.5, -2.25, 3, 4.5}, {-2, -3, 4, 6}},
        {{10, 10, -4, -6}, {6, 4, 4, 6}},  // negative extent: smaller value becomes the origin
        {{2, 3, 100.4, 0.3}, {2, 3, 101, 1}},
    };
    for (const auto& c : cases) {
        RectInt r = c.in.Round();
        EXPECT_EQ(r.x, c.out.x) << c.in.x << "," << c.in.y << "," << c.in.dx << "," << c.in.dy;
        EXPECT_EQ(r.y, c.out.y) << c.in.x << "," << c.in.y << "," << c.in.dx << "," << c.in.dy;
        EXPECT_EQ(r.dx, c.out.dx) << c.in.x << "," << c.in.y << "," << c.in.dx << "," << c.in.dy;
        EXPECT_EQ(r.dy, c.out.dy) << c.in.x << "," << c.in.y << "," << c.in.dx << "," << c.in.dy;
    }
}

// Halves round towards positive infinity: 2.5 gives 3 but -2.5 gives -2. Truncation drops the
// fraction, so -1.7 gives -1. Values beyond int stop at its limits and NaN gives 0, where a plain
// cast would be undefined behaviour.
TEST(Geometry, RoundingAndTruncating) {
    struct {
        double v;
        int rounded;
        int truncated;
    } cases[] = {
        {2.5, 3, 2},   {-2.5, -2, -2}, {2.4999, 2, 2},  {-0.5, 0, 0}, {-1.7, -2, -1},
        {1e12, 2147483647, 2147483647}, {-1e12, -2147483647 - 1, -2147483647 - 1}, {NAN, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoundToInt(c.v), c.rounded) << c.v;
        EXPECT_EQ(TruncateToInt(c.v), c.truncated) << c.v;
    }
    // Sizes use the same rounding to nearest, not the outward growth of rectangles: 9.5 becomes 10
    // and 0.49 becomes 0.
    EXPECT_EQ(SizeDbl(9.5, 0.49).ToSizeInt(), SizeInt(10, 0));
}

TEST(Geometry, Intersect) {
    // The overlap runs over x 5..10 and y 0..5, hence origin (5, 0) and size 5 by 5.
    EXPECT_EQ(RectDbl(0, 0, 10, 10).Intersect(RectDbl(5, -5, 10, 10)), RectDbl(5, 0, 5, 5));
    // The rectangles touch along x = 10 but share no area, which counts as empty.
    EXPECT_TRUE(RectDbl(0, 0, 10, 10).Intersect(RectDbl(10, 0, 5, 5)).IsEmpty());
}

namespace {
// Counts living items in an int owned by the test, so a leak shows as a count above zero. The int
// has to outlive the items, since the destructor writes to it.
class TestOutlineItem : public OutlineItem {
public:
    explicit TestOutlineItem(int* alive) : OutlineItem(CopyWStr(u"x")), alive(alive) { ++*alive; }
    ~TestOutlineItem() override { --*alive; }
    NavTarget* Destination() override { return nullptr; }
    int* alive;
};
}  // namespace

// A destructor that deleted its sibling recursively would use a stack frame for each of the 100000
// siblings. The final count also shows that nothing was skipped on the way.
TEST(Outline, DestroyingALongSiblingChainDoesNotRecurse) {
    int alive = 0;
    auto* first = new TestOutlineItem(&alive);
    for (int i = 1; i < 100000; i++) first->AppendSibling(new TestOutlineItem(&alive));
    // A child and a grandchild make sure that destruction follows the child links as well as the
    // sibling chain. They bring the total to 100000 + 2.
    first->AppendChild(new TestOutlineItem(&alive));
    first->child->AppendChild(new TestOutlineItem(&alive));
    EXPECT_EQ(alive, 100002);
    // Owning the head is enough: the items linked below and after it are freed with it.
    std::unique_ptr<OutlineItem> outline(first);
    outline.reset();
    EXPECT_EQ(alive, 0);
}

TEST(Outline, AppendKeepsOrderAndTail) {
    int alive = 0;
    std::unique_ptr<OutlineItem> first(new TestOutlineItem(&alive));
    // Plain pointers, because the items belong to the outline once they are appended. They stay
    // usable for the checks while first lives.
    OutlineItem* second = new TestOutlineItem(&alive);
    OutlineItem* third = new TestOutlineItem(&alive);
    second->id = 2, third->id = 3;
    first->AppendSibling(second);
    first->AppendSibling(third);
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(second->next, third);
    // The head's tail must move on with each append and point to the newest sibling.
    EXPECT_EQ(first->tail, third);
    EXPECT_EQ(third->next, nullptr);
    // A null title becomes an empty one.
    class Untitled : public OutlineItem {
    public:
        Untitled() : OutlineItem(OwnedWStr()) {}
        NavTarget* Destination() override { return nullptr; }
    } item;
    // Fatal, because the next check reads the first character through this pointer.
    ASSERT_NE(item.title, nullptr);
    EXPECT_EQ(item.title[0], 0);
}

TEST(PageBitmap, StretchToCopiesIntoTargetRectangle) {
    PatternEngine engine({PatternPage{40, 20, {}}});
    // Zoom 1 and no rotation give one pixel per page unit, hence the 40 by 20 bitmap expected
    // below.
    std::unique_ptr<PageBitmap> bitmap = engine.RenderPageBitmap(1, 1.0f, 0, nullptr, RenderPurpose_Print, nullptr);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(bitmap->mapping, nullptr);
    EXPECT_EQ(bitmap->size, SizeInt(40, 20));

    HANDLE targetMapping = nullptr;
    HBITMAP target = CreateDibSection32(100, 100, &targetMapping);
    ASSERT_NE(target, nullptr);
    // Starts from zero bytes, so a 0 read outside the target rectangle shows that nothing was
    // drawn there.
    std::memset(target->bits, 0, static_cast<size_t>(target->stride) * 100);
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    HGDIOBJ old = SelectObject(dc, target);
    // Twice the size, at (10, 30): the red marker (top-left 5x5 of the page) lands at 10..20, 30..40.
    EXPECT_TRUE(bitmap->StretchTo(dc, RectInt(10, 30, 80, 40)));
    EXPECT_EQ(dc->stretchMode, HALFTONE);
    // Four bytes per pixel with blue at index 0 and red at index 2; row 0 is the top one.
    auto pixel = [&](int x, int y) { return target->bits + y * target->stride + x * 4; };
    EXPECT_EQ(pixel(5, 5)[2], 0) << "outside the target stays untouched";
    EXPECT_EQ(pixel(12, 32)[2], 255) << "marker is red";
    EXPECT_EQ(pixel(12, 32)[0], 0);
    // The target covers x 10..90 and y 30..70, so (60, 60) lies inside it and well clear of the
    // marker.
    EXPECT_EQ(pixel(60, 60)[0], 255) << "content is blue";
    EXPECT_EQ(pixel(60, 60)[2], 0);
    // Row 50 is within the target's height, so x = 95 tests the right edge at 90 alone.
    EXPECT_EQ(pixel(95, 50)[0], 0) << "right of the target stays untouched";
    // The order follows GDI's rules: a bitmap must be deselected before it can be deleted, and the
    // mapping that holds its bits is closed after the bitmap is gone.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(target);
    CloseHandle(targetMapping);
}

// The size and target rectangle are valid, so the missing bitmap is the reason for the failure.
TEST(PageBitmap, StretchToFailsWithoutBitmap) {
    PageBitmap empty(nullptr, SizeInt(10, 10));
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_FALSE(empty.StretchTo(dc, RectInt(0, 0, 10, 10)));
    DeleteDC(dc);
}
