// Damaged copies of a document (truncations, flipped bytes, zeroed blocks) and the open-render-print run of one copy.
#include "DamageCase.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <random>

#include "EngineFactory.h"
#include "PrintService.h"
#include "platform/FailureReason.h"
#include "platform/Gdi.h"
#include "utils/TextUtils.h"

// FNV-1a: the generator's seed must not depend on the standard library's string hash.
static uint64_t SeedFromName(const std::string& name) {
    uint64_t hash = 0xcbf29ce484222325ull;
    // The bytes are taken as unsigned so that a name byte of 0x80 or more is not sign-extended
    // into the upper hash bits, which would make the seed depend on the platform's plain char.
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash ^ 0x19d4a3a6e5u;
}

std::vector<Damage> DamagesForFile(uint64_t size, const std::string& seedName) {
    std::vector<Damage> damages;
    if (size == 0) return damages;
    // Multiplying before dividing keeps the cuts near the exact tenths: 25 bytes give 2, 5, 7, 10
    // and so on up to 22. Files shorter than ten bytes yield some lengths twice.
    for (int k = 1; k < kTruncationPoints; k++) damages.push_back({DamageKind::Truncate, size * k / kTruncationPoints, 0});
    damages.push_back({DamageKind::Truncate, size - 1, 0});

    // The raw engine output only: distributions differ between standard libraries.
    std::mt19937_64 generator(SeedFromName(seedName));
    uint64_t headerSpan = std::min<uint64_t>(size, 1024);
    for (int i = 0; i < kFlippedBytes; i++) {
        uint64_t span = i < kFlippedBytes / 3 ? headerSpan : size;
        // Each flip takes two draws, the offset first and then the mask. Adding, dropping or
        // swapping a draw changes the flips after it, so their names no longer match those in
        // earlier result lines.
        uint64_t offset = generator() % span;
        // The remainder is 0 to 254, so the mask is 1 to 255 and the byte is sure to change.
        uint8_t mask = (uint8_t)(1 + generator() % 255);
        damages.push_back({DamageKind::FlipByte, offset, mask});
    }

    // Rounds up so that a short last block counts: 10000 bytes make 3 blocks, at 0, 4096 and 8192,
    // and ApplyDamage clips the last one to the file's end.
    uint64_t blocks = (size + kZeroBlockSize - 1) / kZeroBlockSize;
    uint64_t count = std::min<uint64_t>(blocks, kMaxZeroedBlocks);
    for (uint64_t i = 0; i < count; i++) {
        // Spreads the picks from the first block to the last: with 100 blocks and 16 picks, i = 1
        // gives block 6 and i = 15 gives block 99. As count never exceeds blocks, no block comes
        // twice; a count of 1 is split off because it would divide by zero.
        uint64_t block = count == 1 ? 0 : i * (blocks - 1) / (count - 1);
        damages.push_back({DamageKind::ZeroBlock, block * kZeroBlockSize, 0});
    }
    return damages;
}

std::string DamageName(const Damage& damage) {
    char text[64];
    switch (damage.kind) {
    case DamageKind::Truncate:
        snprintf(text, sizeof(text), "cut@%" PRIu64, damage.offset);
        break;
    case DamageKind::FlipByte:
        snprintf(text, sizeof(text), "flip@%" PRIu64 "^%02x", damage.offset, damage.mask);
        break;
    case DamageKind::ZeroBlock:
        snprintf(text, sizeof(text), "zero@%" PRIu64, damage.offset);
        break;
    }
    return text;
}

bool ParseDamage(const std::string& name, Damage* damage) {
    uint64_t offset = 0;
    unsigned mask = 0;
    char tail = 0;
    // The trailing %c detects leftover text: "cut@12" converts one item, "cut@12x" two, and is
    // refused. The flip form works the same way, so a third hex digit lands in tail. On failure
    // *damage stays untouched.
    if (sscanf(name.c_str(), "cut@%" SCNu64 "%c", &offset, &tail) == 1) {
        *damage = {DamageKind::Truncate, offset, 0};
    } else if (sscanf(name.c_str(), "flip@%" SCNu64 "^%2x%c", &offset, &mask, &tail) == 2 && mask != 0) {
        *damage = {DamageKind::FlipByte, offset, (uint8_t)mask};
    } else if (sscanf(name.c_str(), "zero@%" SCNu64 "%c", &offset, &tail) == 1) {
        *damage = {DamageKind::ZeroBlock, offset, 0};
    } else {
        return false;
    }
    return true;
}

std::vector<uint8_t> ApplyDamage(const std::vector<uint8_t>& original, const Damage& damage) {
    std::vector<uint8_t> bytes = original;
    switch (damage.kind) {
    case DamageKind::Truncate:
        // A damage parsed from a name may lie beyond this file's end; such a cut keeps the full
        // length, and the other two kinds leave the bytes unchanged.
        bytes.resize(std::min<uint64_t>(damage.offset, bytes.size()));
        break;
    case DamageKind::FlipByte:
        if (damage.offset < bytes.size()) bytes[damage.offset] ^= damage.mask;
        break;
    case DamageKind::ZeroBlock:
        if (damage.offset < bytes.size()) {
            uint64_t end = std::min<uint64_t>(damage.offset + kZeroBlockSize, bytes.size());
            std::fill(bytes.begin() + (ptrdiff_t)damage.offset, bytes.begin() + (ptrdiff_t)end, 0);
        }
        break;
    }
    return bytes;
}

// Indexed by the value of DamageOutcome, so the order must follow the enumerators. The same words
// go into result lines and are parsed back from them, so renaming one makes older results
// unreadable to the table.
static const char* const kOutcomeNames[kDamageOutcomeCount] = {
    "null", "printed", "blank", "failed", "crash", "hang", "sanitizer",
};

const char* DamageOutcomeName(DamageOutcome outcome) { return kOutcomeNames[(int)outcome]; }

bool ParseDamageOutcome(const std::string& name, DamageOutcome* outcome) {
    for (int i = 0; i < kDamageOutcomeCount; i++) {
        if (name == kOutcomeNames[i]) {
            *outcome = (DamageOutcome)i;
            return true;
        }
    }
    return false;
}

// Whether anything on the rendered page is darker than paper.
static bool ShowsSomething(const PageBitmap* page) {
    // A missing page counts as blank, which covers both a document without pages and a render that
    // returned nothing.
    if (!page || !page->bitmap || page->size.IsEmpty()) return false;
    std::vector<uint8_t> pixels((size_t)page->size.dx * page->size.dy * 4);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = page->size.dx;
    // A negative height asks for rows from the top down. At 32 bits a pixel the rows need no
    // padding, so width * height * 4 bytes hold the page exactly.
    info.bmiHeader.biHeight = -page->size.dy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = CreateCompatibleDC(nullptr);
    int lines = GetDIBits(dc, page->bitmap, 0, page->size.dy, pixels.data(), &info, DIB_RGB_COLORS);
    DeleteDC(dc);
    if (lines != page->size.dy) return false;
    // Looks at the three colour bytes and skips the fourth. One channel at 239 is enough to count
    // as drawn, while 240 in all three still passes for paper.
    for (size_t i = 0; i < pixels.size(); i += 4) {
        if (pixels[i] < 240 || pixels[i + 1] < 240 || pixels[i + 2] < 240) return true;
    }
    return false;
}

DamageRun RunDamagedCopy(const std::string& path, const std::string& outputPdf) {
    DamageRun run;
    PermissionMask = 0xFFFFFFFFu;
    std::u16string widePath = ToWideString(path);
    EngineKind kind = EngineKind_None;
    std::unique_ptr<DocEngine> engine = OpenEngineForFile(widePath.c_str(), nullptr, &kind);
    run.engineKind = EngineKindName(kind);
    if (!engine) {
        run.outcome = DamageOutcome::NullEngine;
        return run;
    }
    run.pageCount = engine->GetPageCount();
    // A small zoom: the question is whether the page draws, not how well.
    std::unique_ptr<PageBitmap> page = run.pageCount > 0 ? engine->RenderPageBitmap(1, 0.5f, 0) : nullptr;
    bool showsSomething = ShowsSomething(page.get());
    page.reset();

    std::u16string printer = ToWideString("PDF:" + outputPdf);
    // Printed and BlankPage differ only by the bitmap of page 1 rendered above; the PDF that was
    // written is not looked at.
    if (PrintFileToPrinter(engine.get(), printer.c_str(), FailureDisplay::Silent, u"1-2")) {
        run.outcome = showsSomething ? DamageOutcome::Printed : DamageOutcome::BlankPage;
    } else {
        run.reason = LastFailureReason();
        // The outcome has to be chosen before the placeholder reason is filled in below, or a
        // refusal without a reason would pass as CleanFailure.
        run.outcome = run.reason.empty() ? DamageOutcome::Crash : DamageOutcome::CleanFailure;
        if (run.reason.empty()) run.reason = "the print failed without a reason";
    }
    return run;
}
