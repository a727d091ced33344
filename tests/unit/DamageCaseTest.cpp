// The damaged copies the damage runner makes: inside the file, the same on every run, named so they can be made again.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "DamageCase.h"

namespace fs = std::filesystem;

// Every copy damages the file it came from (nothing past its end, a flip always changes the
// byte), the list is the same on every run, and its names lead back to the same damage.
TEST(DamageCopies, StayInsideTheFileAndComeBackFromTheirNames) {
    struct Size {
        uint64_t size;
        size_t zeroBlocks;
    };
    const Size sizes[] = {{1, 1}, {100, 1}, {4096, 1}, {4097, 2}, {40000, 10}, {900000, 16}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(s.size);
        std::vector<Damage> damages = DamagesForFile(s.size, "pdf/a.pdf");
        std::map<DamageKind, size_t> counts;
        for (const Damage& d : damages) {
            counts[d.kind]++;
            EXPECT_LT(d.offset, s.size) << DamageName(d);
            if (d.kind == DamageKind::FlipByte) {
                EXPECT_NE(d.mask, 0) << DamageName(d);
            }
            if (d.kind == DamageKind::ZeroBlock) {
                EXPECT_EQ(d.offset % kZeroBlockSize, 0u) << DamageName(d);
            }
            Damage back;
            ASSERT_TRUE(ParseDamage(DamageName(d), &back)) << DamageName(d);
            EXPECT_EQ(DamageName(back), DamageName(d));
        }
        EXPECT_EQ(counts[DamageKind::Truncate], (size_t)kTruncationPoints);
        EXPECT_EQ(counts[DamageKind::FlipByte], (size_t)kFlippedBytes);
        EXPECT_EQ(counts[DamageKind::ZeroBlock], s.zeroBlocks);

        std::vector<Damage> again = DamagesForFile(s.size, "pdf/a.pdf");
        ASSERT_EQ(again.size(), damages.size());
        for (size_t i = 0; i < damages.size(); i++) EXPECT_EQ(DamageName(again[i]), DamageName(damages[i]));
    }
    EXPECT_TRUE(DamagesForFile(0, "pdf/a.pdf").empty());

    std::vector<uint8_t> original(10000, 0x41);
    for (const Damage& d : DamagesForFile(original.size(), "pdf/a.pdf")) {
        std::vector<uint8_t> copy = ApplyDamage(original, d);
        EXPECT_NE(copy, original) << DamageName(d);
        EXPECT_LE(copy.size(), original.size()) << DamageName(d);
    }
    for (const char* bad : {"", "cut", "flip@3", "flip@3^00", "zero@x", "cut@5x", "rot@4"}) {
        Damage d;
        EXPECT_FALSE(ParseDamage(bad, &d)) << bad;
    }
}
