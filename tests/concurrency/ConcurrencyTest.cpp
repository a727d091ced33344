// Many threads at once: every format printed from eight threads to the loopback printer and
// the PDF printer, and pages of one shared engine and of its clones drawn from eight threads,
// each compared with what one thread alone produced.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineFactory.h"
#include "ImageSetFixtures.h"
#include "PageCompare.h"
#include "PrinterRig.h"
#include "platform/FailureReason.h"
#include "utils/TextUtils.h"
#include "vrelpdfprint.h"

namespace {

constexpr int kThreads = 8;

std::string CorpusFile(const std::string& relative) {
    const char* dir = std::getenv("VREL_CORPUS_DIR");
    return std::string(dir && *dir ? dir : VREL_CORPUS_DIR) + "/" + relative;
}

// Outside the race checker's view: it is the test's own single-threaded bookkeeping, and
// instrumented it would cost more than the prints it checks.
__attribute__((no_sanitize("thread"))) uint64_t Fnv1a(const uint8_t* data, size_t length) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < length; i++) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

std::string Hex(uint64_t value) {
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Size and hash of a file's bytes; empty when it cannot be read or is empty.
std::string HashOfFile(const std::string& path) {
    std::string bytes = FileText(path);
    if (bytes.empty()) return "";
    return std::to_string(bytes.size()) + " " + Hex(Fnv1a((const uint8_t*)bytes.data(), bytes.size()));
}

// An image folder of three pictures of different codecs, made from corpus files.
std::string MakeImageFolder(const std::string& parent) {
    std::string folder = parent + "/picture-folder";
    std::filesystem::create_directory(folder);
    const char* pictures[] = {"png/palette-basn3p08.png", "jpeg/baseline-ijg-testorig.jpg", "gif/hopper-static.gif"};
    int n = 1;
    for (const char* picture : pictures) {
        std::string name = std::filesystem::path(picture).filename().string();
        std::filesystem::copy_file(CorpusFile(picture), folder + "/" + std::to_string(n++) + "-" + name);
    }
    return folder;
}

// --- printing from many threads ------------------------------------------------------------

// Documents of every format and image codec; each has a file name of its own, which is how
// the printer's jobs are told apart.
const char* const kPrintedDocuments[] = {
    "pdf/outline-and-internal-links.pdf",
    "pdf/cropbox-on-rotated-pages.pdf",
    "xps/ghostscript-tiger.xps",
    "djvu/lizard2002-scanned-letter-2-pages.djvu",
    "bmp/pal4-rle.bmp",
    "gif/animated-5-frames.gif",
    "jp2/test-card-lossless.jp2",
    "jpeg/cmyk-adobe.jpg",
    "jxr/stripes-100x100.jxr",
    "png/photo-16bit-icc.png",
    "tga/rle32-no-footer-bottom-left.tga",
    "tiff/multipage-3-frames.tiff",
    "webp/animated-lossless-3-frames.webp",
    "@folder",
    "cbz/captain-science-001-comicinfo.cbz",
    "cbr/captain-science-001-rar5.cbr",
    "cb7/captain-science-001.cb7",
    "cbt/captain-science-001-xz.cbt",
    "ps/a4-20-pages-dsc.ps",
    "eps/tiger.eps",
    "epub/arabic-rtl-regime-anticancer.epub",
    "mobi/calibre-lorem-ipsum.azw3",
    "fb2/war-and-peace-demo-with-images.fb2",
    "palmdoc/calibre-lorem-ipsum.pdb",
    "chm/svn-book.chm",
    "html/msword-mac/html-msword-mac.htm",
    "text/rfc2324.txt",
};

// What one document's print produced on each printer: the document the loopback printer
// received (its format and a hash of its bytes) and a hash of the PDF printer's file. Both
// are written without time stamps, so equal pages give equal bytes.
struct PrintOutcome {
    bool printedOnRig = false;
    bool printedAsPdf = false;
    std::vector<std::string> rigDocuments;
    std::string pdfFile;
    std::string failures;  // why a print failed, for the message
};

// The rig's printer offering 100 dpi instead of 300: the same work for the engines and the
// job at a ninth of the pixels, which keeps the test short in the sanitizer builds.
std::string LowResolutionPrinter(const std::string& folder) {
    std::string attributes = FileText(std::string(VREL_SOURCE_DIR) + "/tests/rig/printer.attrs");
    for (const char* from : {"300dpi", "RS300"}) {
        std::string to = std::string(from).replace(std::string(from).find("300"), 3, "100");
        for (size_t at = attributes.find(from); at != std::string::npos; at = attributes.find(from, at))
            attributes.replace(at, std::strlen(from), to);
    }
    std::string path = folder + "/low-resolution.attrs";
    std::ofstream(path, std::ios::binary) << attributes;
    return path;
}

class ConcurrentPrinting : public ::testing::Test {
protected:
    // A printer per thread: the loopback printer garbles some of its descriptions when
    // several clients ask while it takes jobs (other clients then see failures and cut-short
    // answers too), which would be its fault, not ours. A document goes to the same printer
    // in the serial and in the parallel run.
    static void SetUpTestSuite() {
        started = true;
        for (int t = 0; t < kThreads; t++) {
            rigs.push_back(new PrinterRig());
            if (started && !rigs.back()->StartPrinter(LowResolutionPrinter(rigs.back()->stateDir))) {
                started = false;
                startError = rigs.back()->error;
            }
        }
        // No scheduler: nothing but the rig's printers take jobs.
        UseCupsServer("localhost:1");
        // Pages take minutes in a race-checked build on a loaded machine.
        setenv("VREL_PRINTER_TIMEOUT", "600", 1);
        VrelPrintInit();
    }
    static void TearDownTestSuite() {
        unsetenv("VREL_PRINTER_TIMEOUT");
        for (PrinterRig* rig : rigs) delete rig;
        rigs.clear();
    }

    static PrinterRig& RigOf(size_t document) { return *rigs[document % rigs.size()]; }

    static int Print(const std::string& path, const std::string& printer) {
        std::u16string file = ToWideString(path), name = ToWideString(printer), settings = u"1-2,paper=A5";
        return VrelPrintFile(reinterpret_cast<const VrelChar*>(file.c_str()),
                             reinterpret_cast<const VrelChar*>(name.c_str()), 0,
                             reinterpret_cast<const VrelChar*>(settings.c_str()));
    }

    // Prints the documents of the given indices, one after another, to both printers.
    static void PrintSeries(const std::vector<std::string>& paths, const std::vector<size_t>& indices,
                            const std::string& pdfFolder, std::vector<PrintOutcome>* outcomes) {
        for (size_t i : indices) {
            PrintOutcome& outcome = (*outcomes)[i];
            outcome.printedOnRig = Print(paths[i], RigOf(i).uri) == 1;
            if (!outcome.printedOnRig) outcome.failures += "printer: " + LastFailureReason() + "; ";
            std::string pdf = pdfFolder + "/" + std::to_string(i) + ".pdf";
            outcome.printedAsPdf = Print(paths[i], "PDF:" + pdf) == 1;
            if (!outcome.printedAsPdf) outcome.failures += "PDF: " + LastFailureReason();
            outcome.pdfFile = HashOfFile(pdf);
        }
    }

    // The printers' jobs above `afterIds` (one per printer) into the outcomes, by the file
    // name in the job's name. A job's record is written by the printer's hook while it runs,
    // so it is read again until every document printed there has its job (or the time is up).
    static void CollectRigJobs(const std::vector<std::string>& paths, const std::vector<int>& afterIds,
                               std::vector<PrintOutcome>* outcomes) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            for (PrintOutcome& outcome : *outcomes) outcome.rigDocuments.clear();
            for (size_t r = 0; r < rigs.size(); r++) {
                for (const ReceivedJob& job : rigs[r]->Jobs()) {
                    if (job.id <= afterIds[r]) continue;
                    std::string jobName = job.Attribute("job-name");
                    for (size_t i = r; i < paths.size(); i += rigs.size()) {
                        std::string file = std::filesystem::path(paths[i]).filename().string();
                        if (jobName.size() >= file.size() && jobName.compare(jobName.size() - file.size(), file.size(), file) == 0)
                            (*outcomes)[i].rigDocuments.push_back(job.contentType + " " + HashOfFile(job.documentPath));
                    }
                }
            }
            bool complete = true;
            for (const PrintOutcome& outcome : *outcomes)
                if (outcome.printedOnRig && outcome.rigDocuments.empty()) complete = false;
            if (complete || std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // Waits until each printer has recorded the jobs it had before and those printed now.
    static bool WaitForRigJobs(const std::vector<size_t>& before, const std::vector<PrintOutcome>& outcomes) {
        for (size_t r = 0; r < rigs.size(); r++) {
            size_t count = before[r];
            for (size_t i = r; i < outcomes.size(); i += rigs.size()) count += outcomes[i].printedOnRig;
            if (!rigs[r]->WaitForJobs(count, 60)) return false;
        }
        return true;
    }

    static std::vector<size_t> JobCounts() {
        std::vector<size_t> counts;
        for (PrinterRig* rig : rigs) counts.push_back(rig->Jobs().size());
        return counts;
    }

    static std::vector<int> LastJobIds() {
        std::vector<int> ids;
        for (PrinterRig* rig : rigs) {
            int last = 0;
            for (const ReceivedJob& job : rig->Jobs()) last = std::max(last, job.id);
            ids.push_back(last);
        }
        return ids;
    }

    static std::vector<PrinterRig*> rigs;
    static bool started;
    static std::string startError;
};

std::vector<PrinterRig*> ConcurrentPrinting::rigs;
bool ConcurrentPrinting::started = false;
std::string ConcurrentPrinting::startError;

TEST_F(ConcurrentPrinting, EightThreadsPrintWhatOneThreadPrints) {
    ASSERT_TRUE(started) << startError;
    imageset::TempDir scratch;
    ASSERT_FALSE(scratch.path.empty());
    std::vector<std::string> paths;
    for (const char* document : kPrintedDocuments)
        paths.push_back(std::string(document) == "@folder" ? MakeImageFolder(scratch.path) : CorpusFile(document));
    std::string serialFolder = scratch.path + "/serial", parallelFolder = scratch.path + "/parallel";
    std::filesystem::create_directory(serialFolder);
    std::filesystem::create_directory(parallelFolder);

    // One thread alone first: the reference, and the warm-up of every lazily loaded library.
    std::vector<PrintOutcome> serial(paths.size()), parallel(paths.size());
    std::vector<size_t> all(paths.size());
    for (size_t i = 0; i < all.size(); i++) all[i] = i;
    std::vector<size_t> jobs = JobCounts();
    std::vector<int> before = LastJobIds();
    PrintSeries(paths, all, serialFolder, &serial);
    ASSERT_TRUE(WaitForRigJobs(jobs, serial));
    CollectRigJobs(paths, before, &serial);

    // Eight threads, each with documents of its own, all at once.
    jobs = JobCounts();
    before = LastJobIds();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        std::vector<size_t> mine;
        for (size_t i = t; i < paths.size(); i += kThreads) mine.push_back(i);
        threads.emplace_back(PrintSeries, std::cref(paths), mine, parallelFolder, &parallel);
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(WaitForRigJobs(jobs, parallel));
    CollectRigJobs(paths, before, &parallel);

    for (size_t i = 0; i < paths.size(); i++) {
        const char* name = kPrintedDocuments[i];
        const PrintOutcome &one = serial[i], &many = parallel[i];
        EXPECT_TRUE(one.printedOnRig && one.printedAsPdf) << name << " does not print from one thread: " << one.failures;
        EXPECT_EQ(one.rigDocuments.size(), 1u) << name << ": the printer should get one document";
        EXPECT_FALSE(one.pdfFile.empty()) << name << ": no PDF file";
        EXPECT_EQ(many.printedOnRig, one.printedOnRig) << name << ": " << many.failures;
        EXPECT_EQ(many.printedAsPdf, one.printedAsPdf) << name << ": " << many.failures;
        EXPECT_EQ(many.rigDocuments, one.rigDocuments) << name << ": the loopback printer's document";
        EXPECT_EQ(many.pdfFile, one.pdfFile) << name << ": the PDF printer's file";
    }
}

// --- one engine and its clones on many threads ---------------------------------------------

// Everything the test reads from one page, as text that compares whole.
struct PageReading {
    std::string bitmap;    // size and pixel hash
    std::string text;      // the text and a hash of its character boxes
    std::string elements;  // kind, page, area and value of every element
    bool operator==(const PageReading&) const = default;
};

std::string Rect(const RectDbl& r) {
    std::ostringstream out;
    out << r.x << "," << r.y << "," << r.dx << "," << r.dy;
    return out.str();
}

PageReading ReadPage(DocEngine& engine, int pageNo) {
    PageReading reading;
    std::unique_ptr<PageBitmap> bitmap = engine.RenderPageBitmap(pageNo, 0.5f, 0, nullptr, RenderPurpose_Print);
    if (bitmap) {
        std::vector<uint8_t> pixels = PageBitmapPixels(*bitmap);
        reading.bitmap = std::to_string(bitmap->size.dx) + "x" + std::to_string(bitmap->size.dy) + " " +
                         Hex(Fnv1a(pixels.data(), pixels.size()));
    }
    std::unique_ptr<RectInt[]> boxes;
    OwnedWStr text = engine.GetPageText(pageNo, u"\n", &boxes);
    if (text) {
        size_t length = std::char_traits<WCHAR>::length(text.get());
        reading.text = ToUtf8String(text.get());
        if (boxes) reading.text += " | " + Hex(Fnv1a((const uint8_t*)boxes.get(), length * sizeof(RectInt)));
    }
    std::unique_ptr<PageItemList> elements = engine.GetPageElements(pageNo);
    if (elements) {
        for (const std::unique_ptr<PageItem>& element : *elements) {
            OwnedWStr value = element->TextValue();
            reading.elements += std::to_string(element->Kind()) + " " + std::to_string(element->Page()) + " " +
                                Rect(element->Area()) + " " + (value ? ToUtf8String(value.get()) : "") + "\n";
        }
    }
    return reading;
}

struct EngineCase {
    EngineKind kind;
    const char* document;  // below the corpus folder; "@folder" for a folder of pictures
};

const EngineCase kEngineCases[] = {
    {EngineKind_Pdf, "pdf/outline-and-internal-links.pdf"},
    {EngineKind_Xps, "xps/office-3-pages-docstructure.xps"},
    {EngineKind_DjVu, "djvu/two-pages-outline-hyperlinks-text.djvu"},
    {EngineKind_ImageFile, "tiff/multipage-3-frames.tiff"},
    {EngineKind_ImageFile, "webp/animated-lossless-3-frames.webp"},
    {EngineKind_ImageFolder, "@folder"},
    {EngineKind_ComicBook, "cbz/macos-resource-fork-entries.cbz"},
    {EngineKind_ComicBook, "cbr/captain-science-001-rar5.cbr"},
    {EngineKind_ComicBook, "cb7/captain-science-001.cb7"},
    {EngineKind_ComicBook, "cbt/captain-science-001-xz.cbt"},
    {EngineKind_PostScript, "ps/a5-20-pages-dsc.ps"},
    {EngineKind_Epub, "epub/childrens-literature-nested-toc.epub"},
    {EngineKind_FictionBook, "fb2/calibre-lorem-ipsum.fb2.zip"},
    {EngineKind_Mobipocket, "mobi/libmobi-huff-cdic.mobi"},
    {EngineKind_PalmDoc, "palmdoc/calibre-0.8.57-lorem-ipsum.pdb"},
    {EngineKind_Chm, "chm/svn-book.chm"},
    {EngineKind_Html, "html/xhtml-1.0-strict.html"},
    {EngineKind_Text, "text/windows-1252-dutch.txt"},
};

constexpr int kPagesRead = 3;

TEST(ConcurrentEngines, SharedEngineAndClonesReadPagesAsOneThreadDoes) {
    imageset::TempDir scratch;
    ASSERT_FALSE(scratch.path.empty());
    for (const EngineCase& c : kEngineCases) {
        std::string path = std::string(c.document) == "@folder" ? MakeImageFolder(scratch.path) : CorpusFile(c.document);
        std::u16string widePath = ToWideString(path);
        EngineKind kind = EngineKind_None;
        std::unique_ptr<DocEngine> engine = OpenEngineForFile(widePath.c_str(), nullptr, &kind);
        ASSERT_TRUE(engine) << c.document;
        EXPECT_EQ(kind, c.kind) << c.document;
        int pages = std::min(engine->GetPageCount(), kPagesRead);
        ASSERT_GT(pages, 0) << c.document;

        std::vector<PageReading> serial;
        for (int pageNo = 1; pageNo <= pages; pageNo++) serial.push_back(ReadPage(*engine, pageNo));
        for (int pageNo = 1; pageNo <= pages; pageNo++)
            EXPECT_FALSE(serial[pageNo - 1].bitmap.empty()) << c.document << " page " << pageNo << " does not render";

        // Even threads share the engine; odd ones clone it while the others use it, and read
        // their clone. Each starts at another page, so different pages are drawn at once.
        std::vector<std::vector<PageReading>> results(kThreads, std::vector<PageReading>(pages));
        std::vector<int> cloneFailed(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([&, t] {
                std::unique_ptr<DocEngine> clone = t % 2 ? engine->CloneEngine() : nullptr;
                if (t % 2 && !clone) {
                    cloneFailed[t] = 1;
                    return;
                }
                DocEngine& target = clone ? *clone : *engine;
                for (int i = 0; i < pages; i++) {
                    int pageNo = 1 + (i + t) % pages;
                    results[t][pageNo - 1] = ReadPage(target, pageNo);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();

        for (int t = 0; t < kThreads; t++) {
            EXPECT_FALSE(cloneFailed[t]) << c.document << ": clone failed on thread " << t;
            if (cloneFailed[t]) continue;
            for (int pageNo = 1; pageNo <= pages; pageNo++) {
                const PageReading &one = serial[pageNo - 1], &many = results[t][pageNo - 1];
                const char* source = t % 2 ? "clone" : "shared engine";
                EXPECT_EQ(many.bitmap, one.bitmap) << c.document << " page " << pageNo << ", " << source << " on thread " << t;
                EXPECT_EQ(many.text, one.text) << c.document << " page " << pageNo << ", " << source << " on thread " << t;
                EXPECT_EQ(many.elements, one.elements)
                    << c.document << " page " << pageNo << ", " << source << " on thread " << t;
            }
        }
    }
}

}  // namespace
