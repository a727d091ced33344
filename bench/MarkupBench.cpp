// Tokenizer throughput over real e-book chapters, and ZIP extraction of the first against the
// last of 1000 entries (both should cost the same: extraction seeks to the entry's offset).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Stream.h"
#include "utils/ArchiveFile.h"
#include "utils/MarkupTokenizer.h"
#include "utils/TextUtils.h"
#include "utils/ZipStreamBuilder.h"

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every HTML chapter of the corpus's EPUBs, concatenated until the text is several MB.
std::string ChapterText() {
    const char* books[] = {"epub/gutenberg-alice-epub3.epub", "epub/childrens-literature-nested-toc.epub",
                           "epub/calibre-lorem-ipsum-epub2.epub", "epub/arabic-rtl-regime-anticancer.epub"};
    std::string chapters;
    for (const char* book : books) {
        std::u16string path = ToWideString(std::string(VREL_CORPUS_DIR) + "/" + book);
        auto archive = OpenZipArchive(path.c_str(), true);
        for (size_t i = 0; i < archive->EntryCount(); i++) {
            // The first suffix has no dot, so it matches .xhtml as well as .html.
            if (HasSuffixIgnoringCase(archive->EntryName(i), u"html") || HasSuffixIgnoringCase(archive->EntryName(i), u".htm")) {
                size_t len = 0;
                // The returned buffer belongs to the caller and is released with free; its length
                // comes back through len.
                char* data = archive->ExtractEntry((int64_t)i, &len);
                if (data) {
                    chapters.append(data, len);
                    free(data);
                }
            }
        }
    }
    // Without this check the loop below would never end, as appending nothing cannot reach the
    // target size.
    if (chapters.empty()) {
        return chapters;
    }
    std::string text;
    // Adds whole copies until at least 8,388,608 bytes are reached: chapters of 3 MB are appended
    // three times, giving 9 MB.
    while (text.size() < 8u << 20) {
        text += chapters;
    }
    return text;
}

void BenchTokenizer() {
    std::string text = ChapterText();
    if (text.empty()) {
        printf("tokenizer: no corpus chapters found\n");
        return;
    }
    size_t tokens = 0, attributes = 0;
    auto start = std::chrono::steady_clock::now();
    const int rounds = 10;
    for (int r = 0; r < rounds; r++) {
        // A new tokenizer each round starts again at the beginning of the text.
        MarkupTokenizer tokenizer(text.data(), text.size());
        while (MarkupToken* tok = tokenizer.NextToken()) {
            tokens++;
            if (tok->IsTag()) {
                // Attributes are parsed on request, so walking them makes their cost part of the
                // measured throughput.
                while (tok->NextAttribute()) {
                    attributes++;
                }
            }
        }
    }
    double seconds = SecondsSince(start);
    // Counts the text once per round, so 9 MB over 10 rounds is 90 MB; the token totals are
    // divided by the rounds instead when printed.
    double mb = (double)text.size() * rounds / (1024.0 * 1024.0);
    printf("tokenizer: %.1f MB in %.3f s = %.0f MB/s (%zu tokens, %zu attributes per round)\n", mb, seconds,
           mb / seconds, tokens / rounds, attributes / rounds);
}

void BenchZipEntryAccess() {
    IStream* stream = nullptr;
    // TRUE ties the memory to the stream, so the last Release frees it.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) {
        return;
    }
    std::string payload(20000, 'x');
    {
        ZipStreamBuilder builder(stream);
        for (int i = 0; i < 1000; i++) {
            std::string name = "entry" + std::to_string(i) + ".txt";
            // Varies the first byte so that neighbouring entries differ; the letters repeat after
            // 26 entries.
            payload[0] = (char)('a' + i % 26);
            builder.AddEntry(name.c_str(), payload.data(), payload.size(), 0);
        }
        // Finish has to run before the archive is opened, because a ZIP's directory of entries is
        // written after the entries themselves.
        builder.Finish();
    }
    auto archive = OpenZipArchive(stream, false);
    stream->Release();
    // Returns the mean time of one extraction in microseconds: 0.05 s for 2000 rounds gives 25.
    // Freeing the buffer is included.
    auto timeEntry = [&](int64_t index) {
        const int rounds = 2000;
        auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < rounds; r++) {
            free(archive->ExtractEntry(index));
        }
        return SecondsSince(start) / rounds * 1e6;
    };
    // All payloads have the same length, so a last/first ratio well above 1 points to a cost that
    // depends on the entry's position.
    double first = timeEntry(0);
    double last = timeEntry((int64_t)archive->EntryCount() - 1);
    printf("zip: %zu entries, first entry %.1f us, last entry %.1f us, last/first %.2f\n", archive->EntryCount(), first,
           last, last / first);
}

} // namespace

int main() {
    BenchTokenizer();
    BenchZipEntryAccess();
    return 0;
}
