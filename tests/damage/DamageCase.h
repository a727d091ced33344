// Damaged copies of a document (truncations, flipped bytes, zeroed blocks) and the open-render-print run of one copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class DamageKind { Truncate, FlipByte, ZeroBlock };

// One damaged copy: what is done to the original bytes. Names round-trip through ParseDamage.
struct Damage {
    DamageKind kind = DamageKind::Truncate;
    uint64_t offset = 0;  // truncated length, flipped byte or first zeroed byte
    uint8_t mask = 0;     // the flip's XOR mask (never 0)
};

constexpr int kTruncationPoints = 10;
constexpr int kFlippedBytes = 100;
constexpr int kMaxZeroedBlocks = 16;
constexpr uint64_t kZeroBlockSize = 4096;

// Every damage of a file of `size` bytes, in a fixed order: 10 truncations (at 10%..90% of
// the length and one byte short), 100 flipped bytes (offsets and masks from a generator
// seeded by `seedName`, a third of them in the first KiB where the headers are) and up to 16
// zeroed 4 KiB blocks spread evenly over the file. Empty files get none.
std::vector<Damage> DamagesForFile(uint64_t size, const std::string& seedName);
// "cut@N", "flip@N^XX" (hex mask), "zero@N".
std::string DamageName(const Damage& damage);
bool ParseDamage(const std::string& name, Damage* damage);
// The original bytes with the damage applied.
std::vector<uint8_t> ApplyDamage(const std::vector<uint8_t>& original, const Damage& damage);

// What a run of one copy ended with, from the documented outcomes to the faults.
enum class DamageOutcome {
    NullEngine,    // no engine opened the file
    Printed,       // opened and printed; page 1 shows something
    BlankPage,     // opened and printed; page 1 renders blank or not at all
    CleanFailure,  // opened, the print was refused with a reason
    Crash,         // the process died or ended with an unexpected status
    Hang,          // killed by the watchdog
    Sanitizer,     // a sanitizer report
};
constexpr int kDamageOutcomeCount = 7;
const char* DamageOutcomeName(DamageOutcome outcome);
bool ParseDamageOutcome(const std::string& name, DamageOutcome* outcome);
inline bool IsDocumentedOutcome(DamageOutcome outcome) {
    return outcome == DamageOutcome::NullEngine || outcome == DamageOutcome::Printed ||
           outcome == DamageOutcome::BlankPage || outcome == DamageOutcome::CleanFailure;
}

struct DamageRun {
    DamageOutcome outcome = DamageOutcome::NullEngine;
    std::string engineKind;  // the engine that opened it, "none" when none did
    int pageCount = 0;
    std::string reason;      // the failure reason of a refused print
};

// Opens `path` through the engine factory, renders page 1 and prints pages 1-2 to the PDF
// printer writing `outputPdf`, in this process. Only documented outcomes come back; a print
// refused without any reason comes back as Crash (a failure must say why).
DamageRun RunDamagedCopy(const std::string& path, const std::string& outputPdf);
