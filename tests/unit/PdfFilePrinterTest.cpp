// The built-in PDF printer with no scheduler at all: default printer, capabilities, the
// files it writes (sheets, sizes, placement, names) and what a failed job leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "PrinterRig.h"
#include "ReadBack.h"
#include "SpoolerTestSupport.h"
#include "platform/FailureReason.h"
#include "platform/Spooler.h"

namespace {

// Uses stat, which follows symbolic links: a link to an existing file counts as existing, while a
// dangling link counts as absent. Use lstat where the link itself matters.
bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Reads in binary mode, so the bytes come back unchanged. A file that can't be opened gives an
// empty string, which then fails whatever comparison the caller makes.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Each test gets a new temporary folder and runs with it as the working directory. A job sent to
// plain "PDF" names no path and writes to the working directory, so its output and any leftovers
// show up in Listing().
class PdfFilePrinterTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseCupsServer(kNoScheduler);
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a string literal.
        char pattern[] = "/tmp/vrel-pdfprinter-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        oldCwd = cwd;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        // Goes back before the folder is deleted, so that the process is not left in a directory
        // that no longer exists when the next test asks for its working directory.
        EXPECT_EQ(chdir(oldCwd.c_str()), 0);
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    // Files in the folder other than the ones named, to catch stray temporary files.
    std::vector<std::string> Listing() { return FolderEntries(dir); }
    std::string dir;
    std::string oldCwd;
};

TEST_F(PdfFilePrinterTest, IsTheDefaultWithoutScheduler) {
    WCHAR name[64];
    // On input the count is the buffer's capacity in characters; on return it is the length with
    // the terminating null, so "PDF" gives 3 + 1 = 4.
    DWORD count = 64;
    ASSERT_TRUE(GetDefaultPrinterW(name, &count));
    EXPECT_EQ(Narrow(name), "PDF");
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(PrinterNames(), (std::vector<std::string>{"PDF"}));
    HANDLE printer = nullptr;
    // A null name opens the default printer, so the name read back below has to agree with
    // GetDefaultPrinterW.
    ASSERT_TRUE(OpenPrinterW(nullptr, &printer, nullptr));
    DWORD needed = 0;
    // With no buffer this call only reports the size needed, so its result is not checked. The
    // strings of a PRINTER_INFO_2W lie in the same block as the structure, hence a byte vector of
    // that size, which must live as long as pPrinterName is read.
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> block(needed);
    ASSERT_TRUE(GetPrinterW(printer, 2, block.data(), needed, &needed));
    EXPECT_EQ(Narrow(((const PRINTER_INFO_2W*)block.data())->pPrinterName), "PDF");
    ClosePrinter(printer);
}

TEST_F(PdfFilePrinterTest, Capabilities) {
    std::u16string device = u"PDF";
    std::vector<WORD> papers = PaperCodes(device);
    // The order is part of the check: DC_PAPERS and DC_PAPERNAMES are parallel lists, and callers
    // pair a code with a name by index. A paper added to one must be added at the same place in
    // the other.
    EXPECT_EQ(papers, (std::vector<WORD>{DMPAPER_A4, DMPAPER_LETTER, DMPAPER_LEGAL, DMPAPER_A3, DMPAPER_A5,
                                         DMPAPER_TABLOID, DMPAPER_STATEMENT}));
    EXPECT_EQ(Names(device, DC_PAPERNAMES, CCHPAPERNAME),
              (std::vector<std::string>{"A4", "Letter", "Legal", "A3", "A5", "Tabloid", "Statement"}));
    EXPECT_EQ(DeviceCapabilitiesW(device.c_str(), nullptr, DC_BINS, nullptr, nullptr), 0);
    EXPECT_EQ(DeviceCapabilitiesW(device.c_str(), nullptr, DC_BINNAMES, nullptr, nullptr), 0);
    EXPECT_EQ(DeviceCapabilitiesW(device.c_str(), nullptr, DC_DUPLEX, nullptr, nullptr), 0);
    EXPECT_EQ(DeviceCapabilitiesW(device.c_str(), nullptr, DC_COLLATE, nullptr, nullptr), 0);
    EXPECT_EQ(DeviceCapabilitiesW(device.c_str(), nullptr, DC_COLORDEVICE, nullptr, nullptr), 1);
    std::vector<BYTE> devMode = DefaultDevMode("PDF");
    ASSERT_GE(devMode.size(), 220u);
    const DEVMODEW* dm = (const DEVMODEW*)devMode.data();
    EXPECT_EQ(dm->dmPaperSize, DMPAPER_A4);
    EXPECT_EQ(dm->dmPrintQuality, 300);
    // The default settings must agree with the capabilities above: with no bins, duplex or
    // collation to offer, the matching field bits stay clear.
    EXPECT_EQ(dm->dmFields & (DM_DEFAULTSOURCE | DM_DUPLEX | DM_COLLATE), 0u);
    // No margins: the printable area is the sheet.
    DcPtr dc(CreateDCW(nullptr, u"PDF", nullptr, dm));
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->DeviceCaps(PHYSICALOFFSETX), 0);
    EXPECT_EQ(dc->DeviceCaps(PHYSICALOFFSETY), 0);
    EXPECT_EQ(dc->DeviceCaps(HORZRES), dc->DeviceCaps(PHYSICALWIDTH));
    EXPECT_EQ(dc->DeviceCaps(VERTRES), dc->DeviceCaps(PHYSICALHEIGHT));
}

// DM_IN_BUFFER: the input's fields that the printer honours replace its defaults.
TEST_F(PdfFilePrinterTest, DocumentPropertiesMergesInput) {
    HANDLE printer = nullptr;
    std::u16string name = u"PDF";
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
    // Mode 0 asks only for the size of the settings block; both buffers below are made from that
    // answer.
    LONG size = DocumentPropertiesW(nullptr, printer, name.data(), nullptr, nullptr, 0);
    ASSERT_GE(size, 220);
    std::vector<BYTE> input((size_t)size), output((size_t)size);
    // Fills the input with the printer's own defaults first, so that the merge below differs from
    // them only in the four fields changed by hand.
    ASSERT_EQ(DocumentPropertiesW(nullptr, printer, name.data(), (DEVMODEW*)input.data(), nullptr, DM_OUT_BUFFER), IDOK);
    DEVMODEW* in = (DEVMODEW*)input.data();
    in->dmPaperSize = DMPAPER_LETTER;
    in->dmOrientation = DMORIENT_LANDSCAPE;
    in->dmCopies = 5;        // the PDF printer makes one copy: not a field it honours
    in->dmDuplex = DMDUP_VERTICAL;
    ASSERT_EQ(DocumentPropertiesW(nullptr, printer, name.data(), (DEVMODEW*)output.data(), in,
                                  DM_OUT_BUFFER | DM_IN_BUFFER),
              IDOK);
    const DEVMODEW* out = (const DEVMODEW*)output.data();
    EXPECT_EQ(out->dmPaperSize, DMPAPER_LETTER);
    EXPECT_EQ(out->dmOrientation, DMORIENT_LANDSCAPE);
    // The 5 copies and the vertical duplex of the input are dropped, and the printer's own values,
    // 1 and simplex, remain. Paper and orientation pass through.
    EXPECT_EQ(out->dmCopies, 1);
    EXPECT_EQ(out->dmDuplex, DMDUP_SIMPLEX);
    EXPECT_EQ(DocumentPropertiesW(nullptr, printer, name.data(), (DEVMODEW*)output.data(), nullptr, DM_IN_PROMPT),
              IDOK);  // never prompts
    ClosePrinter(printer);
}

// The file has exactly the sheets printed, each of the sheet's size, each drawing where it
// was drawn (one image per blit).
TEST_F(PdfFilePrinterTest, WritesTheSheetsAtTheirPlaces) {
    struct Case {
        const char* what;
        int paper;
        bool landscape;
        // The size as read from the finished sheet, so it is already turned for landscape: upright
        // A5 is 419.53 by 595.28 points, and its landscape case lists the larger number first.
        double widthPoints, heightPoints;
    } cases[] = {
        {"A4", DMPAPER_A4, false, 595.28, 841.89},
        {"Letter", DMPAPER_LETTER, false, 612, 792},
        {"Statement", DMPAPER_STATEMENT, false, 396, 612},
        {"A5 landscape", DMPAPER_A5, true, 595.28, 419.53},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = dir + "/" + c.what + ".pdf";
        std::string printer = "PDF:" + out;
        std::vector<BYTE> devMode = DefaultDevMode(printer);
        ASSERT_FALSE(devMode.empty());
        DEVMODEW* dm = (DEVMODEW*)devMode.data();
        dm->dmPaperSize = (SHORT)c.paper;
        dm->dmOrientation = c.landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
        // Two sheets, with one block on the first and two on the second. A block is its colour,
        // the bitmap's size, then the target position and size: the second sheet's first block is
        // a 30 by 30 bitmap stretched to 150 by 90 pixels at the top left corner.
        ASSERT_TRUE(PrintSheets(printer, devMode, c.what,
                                {{{0xFF0000, 100, 50, 300, 600, 100, 50}},
                                 {{0x0000FF, 30, 30, 0, 0, 150, 90}, {0x00C000, 20, 20, 900, 300, 20, 20}}}));
        SpooledJobInfo job;
        ASSERT_TRUE(LastSpooledJob(&job));
        EXPECT_EQ(job.outputPath, out);
        EXPECT_EQ(job.sheets, 2);
        std::vector<ReadBackSheet> sheets;
        // Read back at 300 dpi, the resolution the printer reports by default, so pixels in the
        // picture match the device coordinates used for drawing without any scaling.
        ASSERT_TRUE(ReadPdfPages(out, 300, &sheets));
        ASSERT_EQ(sheets.size(), 2u);
        for (const ReadBackSheet& sheet : sheets) {
            // The paper's own size, not the size cut to whole pixels (A4 is 2480.3 pixels wide).
            EXPECT_NEAR(sheet.widthPoints, c.widthPoints, 0.02);
            EXPECT_NEAR(sheet.heightPoints, c.heightPoints, 0.02);
        }
        struct Expected {
            int sheet;
            uint32_t color;
            // Right and bottom are the position plus the size: x 300 with width 100 gives 300 to
            // 400. The last member, the count, is only a filler here, since just the four edges
            // are compared.
            PixelBox box;
        } expected[] = {
            {0, 0xFF0000, {300, 600, 400, 650, 1}},
            {1, 0x0000FF, {0, 0, 150, 90, 1}},
            {1, 0x00C000, {900, 300, 920, 320, 1}},
        };
        for (const Expected& e : expected) {
            PixelBox box = LocateColor(sheets[e.sheet], e.color, 40);
            ASSERT_GT(box.count, 0) << std::hex << e.color;
            EXPECT_NEAR(box.left, e.box.left, 1);
            EXPECT_NEAR(box.top, e.box.top, 1);
            EXPECT_NEAR(box.right, e.box.right, 1);
            EXPECT_NEAR(box.bottom, e.box.bottom, 1);
        }
        EXPECT_EQ(PdfImagesPerPage(out), (std::vector<int>{1, 2}));
    }
}

TEST_F(PdfFilePrinterTest, PlainPdfNamesTheFileAfterTheDocumentAndNeverOverwrites) {
    {
        std::ofstream existing(dir + "/report.pdf.printed.pdf");
        existing << "keep me";
    }
    // The document's folder is dropped and its file name kept whole, extension included. As
    // report.pdf.printed.pdf is taken, the first job gets number 2 and the second number 3.
    for (int i = 0; i < 2; i++) ASSERT_TRUE(PrintSheets("PDF", {}, "/some/where/report.pdf", {{}}));
    SpooledJobInfo job;
    ASSERT_TRUE(LastSpooledJob(&job));
    EXPECT_EQ(job.outputPath, dir + "/report.pdf.printed.3.pdf");
    // In this sorted list the digits come before the "p" of "pdf", which puts the unnumbered file
    // last.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"report.pdf.printed.2.pdf", "report.pdf.printed.3.pdf",
                                                   "report.pdf.printed.pdf"}));
    std::ifstream kept(dir + "/report.pdf.printed.pdf");
    std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "keep me");
    std::vector<ReadBackSheet> sheets;
    EXPECT_TRUE(ReadPdfPages(dir + "/report.pdf.printed.2.pdf", 72, &sheets));
    EXPECT_EQ(sheets.size(), 1u);
}

TEST_F(PdfFilePrinterTest, AbortedOrUnstartedJobLeavesNoFile) {
    std::string out = dir + "/aborted.pdf";
    std::u16string printer = Wide("PDF:" + out);
    {
        DcPtr dc(CreateDCW(nullptr, printer.c_str(), nullptr, nullptr));
        ASSERT_NE(dc, nullptr);
        // The output name in the DOCINFOW is null, so the target path comes only from the "PDF:"
        // printer name.
        DOCINFOW info{40, u"aborted", nullptr, nullptr, 0};
        ASSERT_GT(dc->BeginDocument(&info), 0);
        ASSERT_GT(dc->BeginPage(), 0);
        // One page is complete before the abort, so there is finished output to throw away and not
        // just an empty job.
        ASSERT_GT(dc->FinishPage(), 0);
        EXPECT_GT(dc->AbortDocument(), 0);
        EXPECT_LE(dc->BeginPage(), 0);
    }
    {
        // Deleted in the middle of a document, as a crashed job would be.
        DcPtr dc(CreateDCW(nullptr, printer.c_str(), nullptr, nullptr));
        ASSERT_NE(dc, nullptr);
        DOCINFOW info{40, u"dropped", nullptr, nullptr, 0};
        ASSERT_GT(dc->BeginDocument(&info), 0);
        // The page and the document are both left open; the end of the scope destroys the device
        // context, and that alone has to discard the job.
        ASSERT_GT(dc->BeginPage(), 0);
    }
    // Checked after both device contexts are gone. The target must not exist, and the empty
    // listing also rules out temporary files under other names.
    EXPECT_FALSE(Exists(out));
    EXPECT_TRUE(Listing().empty());
}

TEST_F(PdfFilePrinterTest, DocumentCallsOutOfOrderFail) {
    DcPtr dc(CreateDCW(nullptr, u"PDF", nullptr, nullptr));
    ASSERT_NE(dc, nullptr);
    OwnedBitmap block(10, 10, 0);
    EXPECT_LE(dc->BeginPage(), 0);
    EXPECT_LE(dc->FinishPage(), 0);
    EXPECT_LE(dc->FinishDocument(), 0);
    EXPECT_FALSE(dc->StretchFromBitmap(block.bitmap, 0, 0, 10, 10, 0, 0, 10, 10, SRCCOPY));
    DOCINFOW info{40, u"order", nullptr, nullptr, 0};
    ASSERT_GT(dc->BeginDocument(&info), 0);
    // The refused second start must leave the first document open: the abort below still succeeds.
    EXPECT_LE(dc->BeginDocument(&info), 0);
    EXPECT_FALSE(dc->StretchFromBitmap(block.bitmap, 0, 0, 10, 10, 0, 0, 10, 10, SRCCOPY));  // no page yet
    EXPECT_LE(dc->FinishPage(), 0);
    EXPECT_GT(dc->AbortDocument(), 0);
    EXPECT_TRUE(Listing().empty());
}

// Source rectangles reaching past the bitmap are clipped, mirrored sizes mirror, other raster
// operations are refused; none of them may write outside the bitmap's memory.
TEST_F(PdfFilePrinterTest, BlitsAreClippedAndMirrored) {
    std::string out = dir + "/blits.pdf";
    std::u16string printer = Wide("PDF:" + out);
    DcPtr dc(CreateDCW(nullptr, printer.c_str(), nullptr, nullptr));
    ASSERT_NE(dc, nullptr);
    DOCINFOW info{40, u"blits", nullptr, nullptr, 0};
    ASSERT_GT(dc->BeginDocument(&info), 0);
    ASSERT_GT(dc->BeginPage(), 0);
    // Left half red, right half blue.
    OwnedBitmap halves(40, 20, 0xFF0000);
    for (int y = 0; y < 20; y++)
        for (int x = 20; x < 40; x++) {
            // Four bytes per pixel and 40 pixels per row, with blue stored first. Setting 0xFF, 0,
            // 0 therefore turns the red that the bitmap was filled with into blue.
            uint8_t* p = &halves.pixels[((size_t)y * 40 + x) * 4];
            p[0] = 0xFF;
            p[1] = 0;
            p[2] = 0;
        }
    // Mirrored: blue lands on the left at 100..120, red on the right at 120..140.
    EXPECT_TRUE(dc->StretchFromBitmap(halves.bitmap, 0, 0, 40, 20, 140, 100, -40, 20, SRCCOPY));
    // The source reaches 20 pixels past the right edge: only the blue half 20..40 is drawn.
    EXPECT_TRUE(dc->StretchFromBitmap(halves.bitmap, 20, 0, 40, 20, 500, 500, 40, 20, SRCCOPY));
    // A source rectangle wholly outside the bitmap is a success that draws nothing, not an error.
    EXPECT_TRUE(dc->StretchFromBitmap(halves.bitmap, -1000, -1000, 10, 10, 0, 0, 10, 10, SRCCOPY));
    // Had this been drawn, red would start at 0 and blue at 20, and the left edges checked below
    // would not hold.
    EXPECT_FALSE(dc->StretchFromBitmap(halves.bitmap, 0, 0, 40, 20, 0, 0, 40, 20, 0x00EE0086 /* SRCPAINT */));
    ASSERT_GT(dc->FinishPage(), 0);
    ASSERT_GT(dc->FinishDocument(), 0);
    std::vector<ReadBackSheet> sheets;
    ASSERT_TRUE(ReadPdfPages(out, 300, &sheets));
    ASSERT_EQ(sheets.size(), 1u);
    PixelBox red = LocateColor(sheets[0], 0xFF0000, 60);
    // One box encloses all the pixels of a colour, so blue runs from the mirrored block's left
    // edge at 100 to the clipped block's right edge at 520.
    PixelBox blue = LocateColor(sheets[0], 0x0000FF, 60);
    EXPECT_NEAR(red.left, 120, 1);
    EXPECT_NEAR(red.right, 140, 1);
    EXPECT_NEAR(blue.left, 100, 1);
    EXPECT_NEAR(blue.right, 520, 1);  // the mirrored block's blue half and the clipped blit
    EXPECT_NEAR(blue.bottom, 520, 1);
}

// An explicit PDF:PATH is written only where a regular file may be: a new file, or an existing
// regular file the caller may write (replaced whole, keeping its mode and owner); a FIFO is
// written into. Everything else is refused with its reason and left exactly as it was.
TEST_F(PdfFilePrinterTest, ExplicitTargetsFollowTheOutputRules) {
    const bool root = geteuid() == 0;
    struct Case {
        const char* what;
        bool needsRoot;  // making the fixture (a device node, another user's file) takes root
        std::function<void(const std::string& path)> make;
        bool printed;
        const char* reason;
        mode_t type;  // what stands at the path afterwards (S_IFREG ...), 0 for nothing
    } cases[] = {
        {"new file", false, [](const std::string&) {}, true, "", S_IFREG},
        {"own file", false, [](const std::string& p) { WriteText(p, "old"); chmod(p.c_str(), 0640); }, true, "",
         S_IFREG},
        {"file of another user", true,
         [](const std::string& p) {
             WriteText(p, "old");
             chmod(p.c_str(), 0604);
             EXPECT_EQ(chown(p.c_str(), 4242, 4343), 0);
         },
         true, "", S_IFREG},
        {"read-only file", false, [](const std::string& p) { WriteText(p, "old"); chmod(p.c_str(), 0444); }, false,
         "is read-only", S_IFREG},
        {"folder", false, [](const std::string& p) { mkdir(p.c_str(), 0755); }, false, "is a folder", S_IFDIR},
        {"link to a file", false,
         [](const std::string& p) {
             // The real file lies beside the link, so it is part of the listing taken before the
             // job, and its text shows later whether anything was written through the link.
             WriteText(p + ".real", "old");
             EXPECT_EQ(symlink((p + ".real").c_str(), p.c_str()), 0);
         },
         false, "is a symbolic link", S_IFLNK},
        {"dangling link", false, [](const std::string& p) { EXPECT_EQ(symlink((p + ".none").c_str(), p.c_str()), 0); },
         false, "is a symbolic link", S_IFLNK},
        {"character device", true,
         [](const std::string& p) { EXPECT_EQ(mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); }, false,
         "is a device", S_IFCHR},
        {"FIFO nobody reads", false, [](const std::string& p) { EXPECT_EQ(mkfifo(p.c_str(), 0600), 0); }, false,
         "FIFO nobody reads", S_IFIFO},
        {"socket", false,
         [](const std::string& p) {
             int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, p.c_str(), sizeof(address.sun_path) - 1);
             // It is bind that creates the socket's entry in the folder, and the entry stays after
             // the descriptor is closed.
             EXPECT_EQ(bind(fd, (sockaddr*)&address, sizeof(address)), 0);
             close(fd);
         },
         false, "is a socket", S_IFSOCK},
    };
    int number = 0;
    for (const Case& c : cases) {
        if (c.needsRoot && !root) continue;
        SCOPED_TRACE(c.what);
        std::string path = dir + "/target" + std::to_string(++number) + ".pdf";
        c.make(path);
        struct stat before {};
        // lstat describes the entry itself, even when it is a link. It fails only for the new
        // file, where there is no earlier mode or owner to compare with.
        bool existed = lstat(path.c_str(), &before) == 0;
        std::string name = "target" + std::to_string(number) + ".pdf";
        // The folder without the target itself. Comparing it before and after the job exposes
        // leftover temporary files, and also a file created through a dangling link.
        auto others = [&] {
            std::vector<std::string> names = Listing();
            names.erase(std::remove(names.begin(), names.end(), name), names.end());
            return names;
        };
        std::vector<std::string> listing = others();
        BeginFailureReasons();
        // The inner braces stand for one sheet with nothing drawn on it, which is enough to make a
        // PDF.
        bool printed = PrintSheets("PDF:" + path, {}, c.what, {{}});
        EXPECT_EQ(printed, c.printed) << LastFailureReason();
        if (!c.printed) {
            EXPECT_NE(LastFailureReason().find(c.reason), std::string::npos) << LastFailureReason();
        }
        struct stat after {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, c.type);
        EXPECT_EQ(others(), listing) << "no file added or removed beside the target";
        if (printed) {
            EXPECT_EQ(FileText(path).substr(0, 5), "%PDF-");
            if (existed) {
                EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
                EXPECT_EQ(after.st_uid, before.st_uid);
                EXPECT_EQ(after.st_gid, before.st_gid);
            }
        } else {
            // The same inode shows that a refused target was not deleted and made anew, which
            // equal type and contents could not show. Printed files are not held to this, since
            // they may be replaced whole.
            EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
            // A link is read only if its target exists; a dangling one has no text to compare.
            // Folders, devices, FIFOs and sockets are left out, as reading a FIFO here could
            // block.
            if (S_ISREG(after.st_mode) || (S_ISLNK(after.st_mode) && Exists(path))) {
                EXPECT_EQ(FileText(path), "old");
            }
        }
    }
    EXPECT_FALSE(Exists(dir + "/target7.pdf.none")) << "a dangling link's target was created";
}

// Everything a FIFO's reader gets until the writer closes, or until nothing came for 10 s.
std::string ReadFifo(const std::string& path) {
    // Non-blocking, so that a writer that never comes cannot hold the test.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    std::string data;
    // A non-blocking read gives 0 both before a writer has opened the FIFO and after the last one
    // has closed it. Having received data is what tells the end from the beginning.
    bool writerSeen = false;
    while (fd >= 0) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 10000) <= 0) break;
        char buffer[65536];
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            data.append(buffer, (size_t)n);
            writerSeen = true;
        } else if (n == 0 && writerSeen) {
            break;
        } else if (n == 0) {
            // Pauses so that waiting for the writer does not become a busy loop.
            usleep(10000);  // no writer yet
        } else if (errno != EAGAIN) {
            break;
        }
    }
    if (fd >= 0) close(fd);
    return data;
}

// A FIFO the user names with a reader behind it gets the PDF, and stays a FIFO.
TEST_F(PdfFilePrinterTest, FifoWithAReaderIsWrittenInto) {
    std::string fifo = dir + "/out.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Written by the reader thread and looked at only after join, so it needs no lock.
    std::string received;
    std::thread reader([&] { received = ReadFifo(fifo); });
    // The printer refuses a FIFO nobody reads: let the reader open it first.
    usleep(100000);
    bool printed = PrintSheets("PDF:" + fifo, {}, "fifo", {{{0xFF0000, 10, 10, 0, 0, 100, 100}}});
    reader.join();
    EXPECT_TRUE(printed) << LastFailureReason();
    EXPECT_EQ(received.substr(0, 5), "%PDF-");
    // The end marker shows that the tail of the document came through as well, not only its
    // header.
    EXPECT_NE(received.find("%%EOF"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    SpooledJobInfo job;
    ASSERT_TRUE(LastSpooledJob(&job));
    EXPECT_EQ(job.outputPath, fifo);
}

// A FIFO whose reader goes away in the middle fails the job: the write's SIGPIPE must not end
// the process, and the FIFO stays a FIFO.
TEST_F(PdfFilePrinterTest, FifoWhoseReaderLeavesFailsTheJob) {
    std::string fifo = dir + "/gone.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened before the job starts, so the printer finds a reader. Without O_NONBLOCK this open
    // would itself wait for a writer, which only comes later in this same thread.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::thread leaver([reader] {
        // Takes the first bytes, then leaves.
        pollfd ready{reader, POLLIN, 0};
        char buffer[16];
        if (poll(&ready, 1, 10000) > 0) (void)!read(reader, buffer, sizeof(buffer));
        // This is the FIFO's only reader. Once it closes, further writes raise SIGPIPE and, if the
        // process survives that, fail with EPIPE.
        close(reader);
    });
    BeginFailureReasons();
    std::u16string name = Wide("PDF:" + fifo);
    DcPtr dc(CreateDCW(nullptr, name.c_str(), nullptr, nullptr));
    ASSERT_NE(dc, nullptr);
    DOCINFOW info{40, u"gone", nullptr, nullptr, 0};
    ASSERT_GT(dc->BeginDocument(&info), 0);
    // The job has to go on writing after the reader has left. A small document could fit into the
    // pipe's buffer before that and appear to succeed, so the sheets are large and their content
    // compresses badly.
    NoiseBitmap noise(1500, 1500);
    bool failed = false;
    // Which write meets the closed pipe depends on timing, so up to eight sheets are sent and the
    // loop stops at the first page that fails. If none does, finishing the document must report
    // it.
    for (int sheet = 0; sheet < 8 && !failed; sheet++) {
        dc->BeginPage();
        dc->StretchFromBitmap(noise.bitmap, 0, 0, 1500, 1500, 0, 0, 1500, 1500, SRCCOPY);
        failed = dc->FinishPage() <= 0;
    }
    if (!failed) failed = dc->FinishDocument() <= 0;
    leaver.join();
    EXPECT_TRUE(failed);
    // "Broken pipe" is the system's text for EPIPE, so the reason given has to be the failed write
    // itself and not a general message.
    EXPECT_NE(LastFailureReason().find("Broken pipe"), std::string::npos) << LastFailureReason();
    struct stat after {};
    ASSERT_EQ(lstat(fifo.c_str(), &after), 0);
    EXPECT_TRUE(S_ISFIFO(after.st_mode));
}

}  // namespace
