// Decompression and header bombs: each fails within its cap (a refused file, a blank page, or
// the bomb left out of a book that prints) and the process's peak memory barely moves.
#include <gtest/gtest.h>

#include <string>

#include "BombFixtures.h"
#include "DocEngine.h"
#include "EngineFactory.h"
#include "utils/ArchiveFile.h"
#include "utils/ImageDecoding.h"
#include "utils/TextUtils.h"

namespace {

// Far below the 1 GiB and more that the headers ask for; above what drawing a page at 300 dpi
// costs, also in sanitizer builds.
constexpr long kPeakGrowthKiB = 256 * 1024;

const char* OutcomeName(bombs::Outcome outcome) {
    switch (outcome) {
        case bombs::Outcome_Refused: return "refused";
        case bombs::Outcome_PageBlank: return "page blank";
        case bombs::Outcome_Prints: return "prints";
    }
    return "?";
}

TEST(ResourceCaps, BombsFailWithinTheirCaps) {
    imageset::TempDir dir;
    for (const bombs::Bomb& bomb : bombs::AllBombs()) {
        SCOPED_TRACE(bomb.what);
        EXPECT_LT(bomb.bytes.size(), 4u << 20) << "the bomb itself is small";
        std::string path = dir.Write(bomb.name, bomb.bytes);
        imageset::ResetPeakMemory();
        long before = imageset::PeakMemoryKiB();
        std::u16string widePath = ToWideString(path);
        std::unique_ptr<DocEngine> engine = OpenEngineForFile(widePath.c_str());
        bombs::Outcome outcome = bombs::Outcome_Refused;
        int pages = 0, blank = 0;
        if (engine) {
            outcome = bombs::Outcome_Prints;
            pages = engine->GetPageCount();
            for (int page = 1; page <= pages; page++) {
                // Print zoom at 300 dpi.
                if (!engine->RenderPageBitmap(page, 300.0f / 72.0f, 0, nullptr, RenderPurpose_Print, nullptr)) {
                    outcome = bombs::Outcome_PageBlank;
                    if (!blank) blank = page;
                }
            }
        }
        long grown = imageset::PeakMemoryKiB() - before;
        EXPECT_EQ(OutcomeName(outcome), std::string(OutcomeName(bomb.outcome)));
        if (bomb.pages) EXPECT_EQ(pages, bomb.pages);
        EXPECT_EQ(blank, bomb.blankPage);
        EXPECT_LT(grown, kPeakGrowthKiB) << "KiB more at the peak";
    }
}

// The image bombs are refused by the decoders themselves, whichever engine hands them over.
TEST(ResourceCaps, ImageDecodersRefuseHugeHeaders) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"PNG", bombs::HugePng()},   {"JPEG", bombs::HugeJpeg()}, {"GIF", bombs::HugeGif()},
        {"WebP", bombs::HugeWebp()}, {"TGA", bombs::HugeTga()},   {"BMP", bombs::HugeBmp()},
        {"TIFF", bombs::HugeTiff()},
    };
    for (const auto& c : cases) {
        imageset::ResetPeakMemory();
        long before = imageset::PeakMemoryKiB();
        std::unique_ptr<Gdiplus::Bitmap> bitmap(
            DecodeImageBytes(reinterpret_cast<const BYTE*>(c.bytes.data()), c.bytes.size()));
        EXPECT_FALSE(bitmap) << c.what;
        EXPECT_LT(imageset::PeakMemoryKiB() - before, kPeakGrowthKiB) << c.what << ": KiB more at the peak";
    }
}

// Every archive reader gets the entry cap unless it sets its own: entries declaring more are
// not inflated at all, smaller ones come whole.
TEST(ResourceCaps, ArchiveEntriesAreCappedByDefault) {
    const struct {
        uint32_t zeros;
        bool extracted;
    } cases[] = {
        {16u << 20, true},
        {uint32_t(kMaxArchiveEntryBytes + 1), false},
        {0x7FFF0000u, false},
    };
    imageset::TempDir dir;
    for (const auto& c : cases) {
        std::string path = dir.Write("zeros.zip", imageset::ZerosZip("zeros.bin", c.zeros));
        std::unique_ptr<ArchiveFile> archive = OpenArchiveFile(ToWideString(path).c_str(), ArchiveFormat_Zip);
        ASSERT_EQ(archive->EntryCount(), 1u) << c.zeros;
        imageset::ResetPeakMemory();
        long before = imageset::PeakMemoryKiB();
        size_t length = 0;
        char* bytes = archive->ExtractEntry(0, &length);
        EXPECT_EQ(bytes != nullptr, c.extracted) << c.zeros;
        if (bytes) EXPECT_EQ(length, c.zeros);
        free(bytes);
        if (!c.extracted) EXPECT_LT(imageset::PeakMemoryKiB() - before, kPeakGrowthKiB) << c.zeros;
    }
}

}  // namespace
