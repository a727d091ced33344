// The spooler layer against a real IPP printer and a private scheduler on loopback:
// capabilities, device modes, job attributes, streamed sheets, dead and unknown printers.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>

#include "PrinterRig.h"
#include "ReadBack.h"
#include "SpoolerTestSupport.h"
#include "platform/FailureReason.h"
#include "platform/Spooler.h"

namespace {

// One printer and one scheduler serve all tests of this fixture, so received jobs pile up from
// test to test. A test that looks at jobs must first note how many there are and count from there.
class SpoolerRigTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rig = new PrinterRig();
        // The scheduler is started only if the printer came up, since its queue feeds that
        // printer. The result is kept in started, so that SetUp can fail each test with the rig's
        // error text.
        started = rig->StartPrinter() && rig->StartScheduler("rigqueue", true);
        if (started) UseCupsServer(rig->server);
    }
    static void TearDownTestSuite() {
        delete rig;
        rig = nullptr;
        // The scheduler is gone after the delete, so later tests in this process must not be left
        // pointing at its address.
        UseCupsServer(kNoScheduler);
    }
    void SetUp() override {
        ASSERT_TRUE(started) << rig->error;
        // Set again for each test, so that none depends on the server an earlier one chose.
        UseCupsServer(rig->server);
    }
    static std::string QueueUri() { return "ipp://" + rig->server + "/printers/rigqueue"; }

    // Static because GoogleTest makes a new fixture object for every test, while the rig has to
    // outlive them all.
    static PrinterRig* rig;
    static bool started;
};
PrinterRig* SpoolerRigTest::rig = nullptr;
bool SpoolerRigTest::started = false;

TEST_F(SpoolerRigTest, CapabilitiesOfPrinterAndQueue) {
    // The same printer is asked directly by its URI and through the scheduler's queue; both ways
    // must give the same answers.
    for (const std::string& name : {rig->uri, std::string("rigqueue")}) {
        SCOPED_TRACE(name);
        std::u16string device = Wide(name);
        std::vector<WORD> papers = PaperCodes(device);
        // Compared as a set because the order of the papers is free. Names and sizes, however,
        // must follow the order of the codes, as the loop below pairs them by index.
        EXPECT_EQ(std::set<WORD>(papers.begin(), papers.end()),
                  (std::set<WORD>{DMPAPER_A4, DMPAPER_LETTER, DMPAPER_LEGAL, DMPAPER_A3, DMPAPER_A5}));
        std::vector<std::string> paperNames = Names(device, DC_PAPERNAMES, CCHPAPERNAME);
        std::vector<POINT> sizes(papers.size());
        // DeviceCapabilitiesW has one output parameter typed as a string for every kind of list,
        // hence the cast. Paper sizes arrive as POINTs in tenths of a millimetre, so A4 is 2100 by
        // 2970.
        ASSERT_EQ(DeviceCapabilitiesW(device.c_str(), nullptr, DC_PAPERSIZE, (LPWSTR)sizes.data(), nullptr),
                  (int)papers.size());
        // Checked before the loop, which indexes all three lists with the same i.
        ASSERT_EQ(paperNames.size(), papers.size());
        for (size_t i = 0; i < papers.size(); i++) {
            if (papers[i] == DMPAPER_A4) {
                EXPECT_EQ(paperNames[i], "A4");
                EXPECT_EQ(sizes[i].x, 2100);
                EXPECT_EQ(sizes[i].y, 2970);
            }
            if (papers[i] == DMPAPER_LETTER) {
                EXPECT_EQ(paperNames[i], "Letter");
            }
        }
        std::vector<WORD> bins(8);
        ASSERT_EQ(DeviceCapabilitiesW(device.c_str(), nullptr, DC_BINS, (LPWSTR)bins.data(), nullptr), 5);
        bins.resize(5);
        EXPECT_EQ(bins, (std::vector<WORD>{1, 2, 3, 4, 5}));
        EXPECT_EQ(Names(device, DC_BINNAMES, CCHBINNAME),
                  (std::vector<std::string>{"Auto", "Tray 1", "Tray 2", "Tray 3", "Manual"}));
        EXPECT_EQ(DeviceCapabilitiesW(device.c_str(), nullptr, DC_DUPLEX, nullptr, nullptr), 1);
        EXPECT_GE(DeviceCapabilitiesW(device.c_str(), nullptr, DC_COPIES, nullptr, nullptr), 999);
        // It lists both collated and uncollated copies.
        EXPECT_EQ(DeviceCapabilitiesW(device.c_str(), nullptr, DC_COLLATE, nullptr, nullptr), 1);
        EXPECT_EQ(DeviceCapabilitiesW(device.c_str(), nullptr, DC_COLORDEVICE, nullptr, nullptr), 1);
        LONG resolution[2] = {0, 0};
        // The return value counts pairs, not numbers: one resolution fills both LONGs.
        EXPECT_EQ(DeviceCapabilitiesW(device.c_str(), nullptr, DC_ENUMRESOLUTIONS, (LPWSTR)resolution, nullptr), 1);
        EXPECT_EQ(resolution[0], 300);
        EXPECT_EQ(resolution[1], 300);
    }
}

// The sequence the print driver runs: level-2 information, then the device mode.
TEST_F(SpoolerRigTest, PrinterInformationAndDeviceMode) {
    std::u16string name = Wide(rig->uri);
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
    DWORD needed = 0;
    // The usual size query: with no buffer the call fails but reports the bytes needed. The
    // structure alone takes 136 bytes in a 64-bit build, and its strings and device mode need room
    // behind it.
    EXPECT_FALSE(GetPrinterW(printer, 2, nullptr, 0, &needed));
    ASSERT_GT(needed, 136u);
    std::vector<BYTE> small(needed - 1);
    // One byte too few must be refused as well, and needed must still hold the full size, because
    // the next buffer is allocated from it.
    EXPECT_FALSE(GetPrinterW(printer, 2, small.data(), (DWORD)small.size(), &needed));
    std::vector<BYTE> block(needed);
    ASSERT_TRUE(GetPrinterW(printer, 2, block.data(), needed, &needed));
    const PRINTER_INFO_2W* info = (const PRINTER_INFO_2W*)block.data();
    EXPECT_EQ(Narrow(info->pPrinterName), rig->uri);
    ASSERT_NE(info->pDevMode, nullptr);
    // The device mode has to lie wholly inside the caller's block, behind the fixed structure,
    // since the caller releases nothing but that block. Its public part is 220 bytes long.
    EXPECT_GE((const BYTE*)info->pDevMode, block.data() + 136);
    EXPECT_LE((const BYTE*)info->pDevMode + 220, block.data() + block.size());
    // The buffer is large enough, so this failure comes from the level alone.
    EXPECT_FALSE(GetPrinterW(printer, 1, block.data(), needed, &needed));

    // With mode 0 the call returns the bytes to allocate: the 220 of the public structure plus the
    // driver's own data, whose length is in dmDriverExtra.
    LONG size = DocumentPropertiesW(nullptr, printer, name.data(), nullptr, nullptr, 0);
    ASSERT_GE(size, 220);
    std::vector<BYTE> devModeBytes((size_t)size);
    DEVMODEW* dm = (DEVMODEW*)devModeBytes.data();
    ASSERT_EQ(DocumentPropertiesW(nullptr, printer, name.data(), dm, nullptr, DM_OUT_BUFFER), IDOK);
    EXPECT_EQ(dm->dmSize, 220);
    EXPECT_EQ(dm->dmSize + dm->dmDriverExtra, size);
    DWORD expectedFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_DEFAULTSOURCE | DM_COLOR | DM_DUPLEX;
    // Masked, so that the printer may set further field bits without failing the test.
    EXPECT_EQ(dm->dmFields & expectedFields, expectedFields);
    EXPECT_EQ(dm->dmPaperSize, DMPAPER_A4);
    EXPECT_EQ(dm->dmOrientation, DMORIENT_PORTRAIT);
    EXPECT_EQ(dm->dmPrintQuality, 300);
    EXPECT_EQ(dm->dmCopies, 1);
    EXPECT_EQ(dm->dmDuplex, DMDUP_SIMPLEX);
    EXPECT_EQ(dm->dmColor, DMCOLOR_COLOR);
    // dmDeviceName has 32 units including the terminator, so a longer URI is cut to 31.
    EXPECT_EQ(Narrow(dm->dmDeviceName), rig->uri.substr(0, 31));
    EXPECT_TRUE(ClosePrinter(printer));
    // A closed handle must be recognised as such: closing it again fails, and using it gives -1.
    EXPECT_FALSE(ClosePrinter(printer));
    EXPECT_EQ(DocumentPropertiesW(nullptr, printer, name.data(), nullptr, nullptr, 0), -1);
}

// A device mode keeps 31 units of the name; the layer finds the full name again.
TEST_F(SpoolerRigTest, LongNameCutInDeviceModeStillFindsThePrinter) {
    std::string longName = QueueUri();
    // If the name fitted into the device mode nothing would be cut, and the test would prove
    // nothing.
    ASSERT_GT(longName.size(), 31u);
    std::vector<BYTE> devMode = DefaultDevMode(longName);
    ASSERT_FALSE(devMode.empty());
    const DEVMODEW* dm = (const DEVMODEW*)devMode.data();
    EXPECT_EQ(Narrow(dm->dmDeviceName).size(), 31u);
    // Only the cut name is passed here; the five bins show that it led to the right printer.
    EXPECT_EQ(DeviceCapabilitiesW(dm->dmDeviceName, nullptr, DC_BINS, nullptr, nullptr), 5);
    DcPtr dc(CreateDCW(nullptr, dm->dmDeviceName, nullptr, dm));
    EXPECT_NE(dc, nullptr);
}

TEST_F(SpoolerRigTest, DeviceCapsFollowPaperAndOrientation) {
    // Margins: left 3, right 4, top 5, bottom 6 mm at 300 dpi, each rounded outwards.
    struct Case {
        const char* what;
        std::function<void(DEVMODEW*)> change;
        // Pixels at 300 dpi. For A4, 210 mm is 2480.3 and becomes 2480. The left margin of 35.4
        // becomes 36 and the right one of 47.2 becomes 48, leaving 2480 - 36 - 48 = 2396.
        // Downwards it is 3507 - 60 - 71 = 3376. In landscape the bottom margin (71) becomes the
        // left offset and the left margin (36) the top one.
        int physicalWidth, physicalHeight, offsetX, offsetY, printableWidth, printableHeight;
    } cases[] = {
        {"A4 default", [](DEVMODEW*) {}, 2480, 3507, 36, 60, 2396, 3376},
        {"A4 landscape", [](DEVMODEW* dm) { dm->dmOrientation = DMORIENT_LANDSCAPE; }, 3507, 2480, 71, 36, 3376, 2396},
        {"Letter", [](DEVMODEW* dm) { dm->dmPaperSize = DMPAPER_LETTER; }, 2550, 3300, 36, 60, 2466, 3169},
        {"A5", [](DEVMODEW* dm) { dm->dmPaperSize = DMPAPER_A5; }, 1748, 2480, 36, 60, 1664, 2349},
        {"A3", [](DEVMODEW* dm) { dm->dmPaperSize = DMPAPER_A3; }, 3507, 4960, 36, 60, 3423, 4829},
        {"Tabloid, not offered: the default paper", [](DEVMODEW* dm) { dm->dmPaperSize = DMPAPER_TABLOID; }, 2480,
         3507, 36, 60, 2396, 3376},
        {"no code, Letter by size",
         [](DEVMODEW* dm) {
             // Without a paper code the size decides. It is in tenths of a millimetre: 215.9 by
             // 279.4 mm is Letter, so the numbers equal those of the Letter row.
             dm->dmPaperSize = 0;
             dm->dmPaperWidth = 2159;
             dm->dmPaperLength = 2794;
         },
         2550, 3300, 36, 60, 2466, 3169},
    };
    std::vector<BYTE> defaults = DefaultDevMode(rig->uri);
    ASSERT_FALSE(defaults.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case changes a fresh copy of the defaults, so no setting carries over into the
        // next.
        std::vector<BYTE> devMode = defaults;
        c.change((DEVMODEW*)devMode.data());
        std::u16string name = Wide(rig->uri);
        DcPtr dc(CreateDCW(nullptr, name.c_str(), nullptr, (const DEVMODEW*)devMode.data()));
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(dc->DeviceCaps(PHYSICALWIDTH), c.physicalWidth);
        EXPECT_EQ(dc->DeviceCaps(PHYSICALHEIGHT), c.physicalHeight);
        EXPECT_EQ(dc->DeviceCaps(PHYSICALOFFSETX), c.offsetX);
        EXPECT_EQ(dc->DeviceCaps(PHYSICALOFFSETY), c.offsetY);
        EXPECT_EQ(dc->DeviceCaps(HORZRES), c.printableWidth);
        EXPECT_EQ(dc->DeviceCaps(VERTRES), c.printableHeight);
        EXPECT_EQ(dc->DeviceCaps(LOGPIXELSX), 300);
        EXPECT_EQ(dc->DeviceCaps(LOGPIXELSY), 300);
    }
}

TEST_F(SpoolerRigTest, DeviceModeFieldsBecomeJobAttributes) {
    struct Case {
        const char* title;
        std::function<void(DEVMODEW*)> change;
        // A list of pairs, not a map, because one attribute may have to contain several texts,
        // such as both dimensions in media-col. Those are in hundredths of a millimetre: 21000 is
        // 210 mm.
        std::vector<std::pair<std::string, std::string>> expected;  // attribute, text it must contain
        std::vector<std::pair<std::string, std::string>> absent;    // attribute, text it must not contain
    } cases[] = {
        {"defaults", [](DEVMODEW*) {},
         {{"sides", "one-sided"}, {"print-color-mode", "color"}, {"media-col", "x-dimension=21000"},
          {"media-col", "y-dimension=29700"}, {"job-name", "defaults"}},
         {{"media-col", "media-source"}, {"multiple-document-handling", "copies"}}},
        // The device mode's collation is on by default.
        {"three copies", [](DEVMODEW* dm) { dm->dmCopies = 3; },
         {{"copies", "3"}, {"multiple-document-handling", "separate-documents-collated-copies"}}, {}},
        {"uncollated copies",
         [](DEVMODEW* dm) {
             // Collation is switched off explicitly here; changing only the number of copies would
             // ask for collated sets.
             dm->dmCopies = 2;
             dm->dmCollate = DMCOLLATE_FALSE;
         },
         {{"copies", "2"}, {"multiple-document-handling", "separate-documents-uncollated-copies"}}, {}},
        {"long edge", [](DEVMODEW* dm) { dm->dmDuplex = DMDUP_VERTICAL; }, {{"sides", "two-sided-long-edge"}}, {}},
        {"short edge", [](DEVMODEW* dm) { dm->dmDuplex = DMDUP_HORIZONTAL; }, {{"sides", "two-sided-short-edge"}}, {}},
        {"monochrome", [](DEVMODEW* dm) { dm->dmColor = DMCOLOR_MONOCHROME; }, {{"print-color-mode", "monochrome"}},
         {}},
        {"A3 from tray 3",
         [](DEVMODEW* dm) {
             dm->dmPaperSize = DMPAPER_A3;
             // Source codes count from 1 in the order of the bin names: Auto, Tray 1, Tray 2, Tray
             // 3, Manual. Code 4 is therefore tray 3, and code 3 in the next case tray 2. Code 9
             // further down matches no bin, so the job goes out without a media-source.
             dm->dmDefaultSource = 4;
         },
         {{"media-col", "x-dimension=29700"}, {"media-col", "y-dimension=42000"}, {"media-col", "media-source=tray-3"}},
         {}},
        {"Letter from tray 2",
         [](DEVMODEW* dm) {
             dm->dmPaperSize = DMPAPER_LETTER;
             dm->dmDefaultSource = 3;
         },
         {{"media-col", "x-dimension=21590"}, {"media-col", "media-source=tray-2"}},
         {}},
        {"bin out of range", [](DEVMODEW* dm) { dm->dmDefaultSource = 9; }, {}, {{"media-col", "media-source"}}},
        {"landscape", [](DEVMODEW* dm) { dm->dmOrientation = DMORIENT_LANDSCAPE; },
         {{"orientation-requested", "landscape"}}, {}},
    };
    std::vector<BYTE> defaults = DefaultDevMode(rig->uri);
    ASSERT_FALSE(defaults.empty());
    // Jobs of earlier tests are still in the list, so this run's jobs start at this index.
    size_t before = rig->Jobs().size();
    for (const Case& c : cases) {
        std::vector<BYTE> devMode = defaults;
        c.change((DEVMODEW*)devMode.data());
        // One sheet with nothing drawn on it is enough, since only the job's attributes are looked
        // at.
        ASSERT_TRUE(PrintSheets(rig->uri, devMode, c.title, {{}})) << c.title << ": " << LastFailureReason();
    }
    ASSERT_TRUE(rig->WaitForJobs(before + std::size(cases), 20));
    std::vector<ReceivedJob> jobs = rig->Jobs();
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.title);
        // Relies on the jobs being received in the order in which they were printed.
        const ReceivedJob& job = jobs[before + i];
        // Looks for a part of the text only, as media-col holds several values in one string.
        for (const auto& [attribute, text] : c.expected)
            EXPECT_NE(job.Attribute(attribute).find(text), std::string::npos)
                << attribute << "=" << job.Attribute(attribute) << ", wanted " << text;
        for (const auto& [attribute, text] : c.absent)
            EXPECT_EQ(job.Attribute(attribute).find(text), std::string::npos)
                << attribute << "=" << job.Attribute(attribute);
    }
}

// Each sheet's drawing arrives where it was drawn: at the DC position plus the printable
// offset, scaled as asked, turned onto the portrait sheet for landscape.
TEST_F(SpoolerRigTest, SheetsArriveInOrderWithTheirDrawings) {
    struct Case {
        const char* title;
        DocumentFormat format;
        bool landscape;
        bool monochrome;
    } cases[] = {
        {"raster portrait", DocumentFormat_PwgRaster, false, false},
        {"raster landscape", DocumentFormat_PwgRaster, true, false},
        {"raster monochrome", DocumentFormat_PwgRaster, false, true},
        {"pdf portrait", DocumentFormat_Pdf, false, false},
    };
    // One colour per sheet, so a sheet that arrives out of place is noticed: its expected colour
    // is not found.
    const uint32_t colors[3] = {0xFF0000, 0x00C000, 0x0000FF};
    std::vector<BYTE> defaults = DefaultDevMode(rig->uri);
    ASSERT_FALSE(defaults.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<BYTE> devMode = defaults;
        DEVMODEW* dm = (DEVMODEW*)devMode.data();
        SetDocumentFormat(dm, c.format);
        if (c.landscape) dm->dmOrientation = DMORIENT_LANDSCAPE;
        if (c.monochrome) dm->dmColor = DMCOLOR_MONOCHROME;
        // Sheet i: a 120x60 block at (100 + 200 i, 150), drawn 1:1, and the same block
        // stretched to 240x120 at (400, 600).
        std::vector<std::vector<Blit>> sheets;
        for (int i = 0; i < 3; i++) {
            // Each entry gives the colour, the source size, the position and the drawn size. On
            // sheet 1 the first block is at (300, 150). The second lies at the same place on every
            // sheet.
            sheets.push_back({{colors[i], 120, 60, 100 + 200 * i, 150, 120, 60}, {colors[i], 120, 60, 400, 600, 240, 120}});
        }
        size_t before = rig->Jobs().size();
        ASSERT_TRUE(PrintSheets(rig->uri, devMode, c.title, sheets)) << LastFailureReason();
        ASSERT_TRUE(rig->WaitForJobs(before + 1, 20));
        // Jobs are printed one at a time and waited for, so the last one received is this case's.
        ReceivedJob job = rig->Jobs().back();
        EXPECT_EQ(job.contentType, c.format == DocumentFormat_Pdf ? "application/pdf" : "image/pwg-raster");
        std::vector<ReadBackSheet> received;
        ASSERT_TRUE(ReadReceivedDocument(job.documentPath, 300, &received)) << job.documentPath;
        ASSERT_EQ(received.size(), 3u);
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE(i);
            const ReadBackSheet& sheet = received[i];
            // PWG raster has whole points; pdftoppm rounds the pixel size up.
            EXPECT_NEAR(sheet.width, 2480, 1);
            EXPECT_NEAR(sheet.height, 3507, 1);
            // A4 in points: 210 mm is 595.3 and 297 mm is 841.9. The received sheet is portrait in
            // the landscape case too.
            EXPECT_NEAR(sheet.widthPoints, 595.3, 1);
            EXPECT_NEAR(sheet.heightPoints, 841.9, 1);
            if (c.format == DocumentFormat_PwgRaster) {
                EXPECT_EQ(sheet.colorSpace, c.monochrome ? "sgray_8" : "srgb_8");
            }
            if (c.monochrome) continue;  // the colours are gone; placement is covered by the others
            // The tolerance allows for small colour shifts. The box spans both blocks of the
            // colour, which is why the edges expected below are the smaller or larger of the two
            // blocks' edges.
            PixelBox box = LocateColor(sheet, colors[i], 40);
            ASSERT_GT(box.count, 0);
            // The blocks of this colour: 1:1 at DC (100 + 200 i, 150) and 2:1 at (400, 600).
            int tolerance = c.format == DocumentFormat_Pdf ? 2 : 0;
            if (!c.landscape) {
                // For sheet 2 the blocks start at 500 and 400 and end at 620 and 640, so the box
                // runs from 36 + 400 = 436 to 36 + 640 = 676. The added 36 and 60 are the
                // printable offsets of A4.
                EXPECT_NEAR(box.left, 36 + std::min(100 + 200 * i, 400), tolerance);
                EXPECT_NEAR(box.top, 60 + 150, tolerance);
                EXPECT_NEAR(box.right, 36 + std::max(100 + 200 * i + 120, 640), tolerance);
                EXPECT_NEAR(box.bottom, 60 + 600 + 120, tolerance);
            } else {
                // DC (x, y) lies at sheet (71 + x, 36 + y), turned so: column = 36 + y, row = 3506 - (71 + x).
                EXPECT_EQ(box.left, 36 + 150);
                EXPECT_EQ(box.right, 36 + 600 + 120);
                // Rows run against x, so the block's right edge gives the top. For sheet 0 that is
                // 3507 - (71 + 640) = 2796, and the bottom is 3507 - (71 + 100) = 3336. It is 3507
                // and not 3506 because right and bottom edges are exclusive.
                EXPECT_EQ(box.top, 3507 - (71 + std::max(100 + 200 * i + 120, 640)));
                EXPECT_EQ(box.bottom, 3507 - (71 + std::min(100 + 200 * i, 400)));
            }
        }
        if (c.format == DocumentFormat_Pdf) {
            // Two blocks were drawn on each sheet, and each must stay an image of its own instead
            // of the page becoming one large picture.
            EXPECT_EQ(PdfImagesPerPage(job.documentPath), (std::vector<int>{2, 2, 2}));
        }
    }
}

TEST_F(SpoolerRigTest, AbortDocCancelsTheJob) {
    std::u16string queue = u"rigqueue";
    DcPtr dc(CreateDCW(nullptr, queue.c_str(), nullptr, nullptr));
    ASSERT_NE(dc, nullptr);
    // 40 is the size of DOCINFOW in a 64-bit build, which the structure carries in its first
    // field.
    DOCINFOW info{40, u"aborted", nullptr, nullptr, 0};
    ASSERT_GT(dc->BeginDocument(&info), 0);
    ASSERT_GT(dc->BeginPage(), 0);
    ASSERT_GT(dc->FinishPage(), 0);
    EXPECT_GT(dc->AbortDocument(), 0);
    cups_job_t* jobs = nullptr;
    // Asks for jobs in every state, because a cancelled job is no longer among the active ones.
    int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "rigqueue", 0, CUPS_WHICHJOBS_ALL);
    ASSERT_GT(count, 0) << cupsLastErrorString();
    // Other tests also print to this queue. The highest id is the newest job, whatever order the
    // list comes in.
    const cups_job_t* last = &jobs[0];
    for (int i = 0; i < count; i++)
        if (jobs[i].id > last->id) last = &jobs[i];
    EXPECT_STREQ(last->title, "aborted");
    EXPECT_TRUE(last->state == IPP_JSTATE_CANCELED || last->state == IPP_JSTATE_ABORTED) << last->state;
    // last points into this array, so it may be freed only after the checks.
    cupsFreeJobs(count, jobs);
}

TEST_F(SpoolerRigTest, QueueThatRejectsJobsFailsStartDoc) {
    // Without -E a new queue rejects jobs; the scheduler may still be settling it, so wait
    // until it says so.
    ASSERT_TRUE(rig->Run({"lpadmin", "-p", "rejecting", "-v", rig->uri, "-m", "everywhere"})) << rig->error;
    bool rejecting = false;
    // Up to 100 rounds with 50 ms between them. The rejection is requested again in each round,
    // and the loop ends only when lpstat reports it and the ipptool check of the queue passes too.
    for (int i = 0; i < 100 && !rejecting; i++) {
        rig->Run({"cupsreject", "rejecting"});
        rejecting = rig->Run({"sh", "-c", "lpstat -a rejecting | grep -q 'not accepting'"}) &&
                    rig->Run({"ipptool", "-q", "-T", "2", "ipp://" + rig->server + "/printers/rejecting",
                              std::string(VREL_SOURCE_DIR) + "/tests/rig/queue-ready.test"});
        if (!rejecting) usleep(50000);
    }
    ASSERT_TRUE(rejecting);
    std::u16string queue = u"rejecting";
    BeginFailureReasons();
    // Opening the queue must succeed; the refusal comes only when a document is started.
    DcPtr dc(CreateDCW(nullptr, queue.c_str(), nullptr, nullptr));
    ASSERT_NE(dc, nullptr) << LastFailureReason();
    DOCINFOW info{40, u"refused", nullptr, nullptr, 0};
    EXPECT_LE(dc->BeginDocument(&info), 0);
    // Compares the beginning only, as the text after the colon depends on the scheduler's own
    // message.
    EXPECT_EQ(LastFailureReason().rfind("the print queue rejecting refused the job: ", 0), 0u) << LastFailureReason();
    // With no document started, a page must not begin either.
    EXPECT_LE(dc->BeginPage(), 0);
}

TEST_F(SpoolerRigTest, DefaultPrinterAndPrinterList) {
    DWORD count = 0;
    // A size query: it fails for want of a buffer but sets count to the units needed.
    EXPECT_FALSE(GetDefaultPrinterW(nullptr, &count));
    EXPECT_EQ(count, 9u);  // "rigqueue" and its terminator
    WCHAR name[512];
    // count goes in as the buffer's capacity and comes back changed, so it has to be set again
    // after the query.
    count = 512;
    ASSERT_TRUE(GetDefaultPrinterW(name, &count));
    EXPECT_EQ(Narrow(name), "rigqueue");
    std::vector<std::string> names = PrinterNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "rigqueue"), names.end());
    // The built-in PDF printer comes after the scheduler's queues.
    EXPECT_EQ(names.back(), "PDF");

    HANDLE printer = nullptr;
    // A null name opens the default printer, which here is the rig's queue.
    ASSERT_TRUE(OpenPrinterW(nullptr, &printer, nullptr));
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> block(needed);
    ASSERT_TRUE(GetPrinterW(printer, 2, block.data(), needed, &needed));
    EXPECT_EQ(Narrow(((PRINTER_INFO_2W*)block.data())->pPrinterName), "rigqueue");
    EXPECT_TRUE(((PRINTER_INFO_2W*)block.data())->Attributes & PRINTER_ATTRIBUTE_DEFAULT);
    ClosePrinter(printer);
}

TEST_F(SpoolerRigTest, UnknownPrintersFailCleanly) {
    const struct {
        std::string name;
        std::string reason;  // why OpenPrinterW failed
    } cases[] = {
        {"no-such-queue", "the print scheduler at " + rig->server +
                              " has no queue named no-such-queue: The printer or class does not exist."},
        {"ipp://localhost:1/ipp/print", "the printer at ipp://localhost:1/ipp/print cannot be reached"},
        {"", "no printer name was given"},
        {"PDF:/no/such/folder/out.pdf", "there is no folder /no/such/folder for the PDF file"},
        {"ipp://localhost:1/", "the printer at ipp://localhost:1/ cannot be reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto start = std::chrono::steady_clock::now();
        std::u16string name = Wide(c.name);
        // Starts as a value that is not null, so the check below proves that the failed call
        // cleared it.
        HANDLE printer = (HANDLE)1;
        BeginFailureReasons();
        EXPECT_FALSE(OpenPrinterW(name.data(), &printer, nullptr));
        // Read before the calls that follow, which fail as well and could put down reasons of
        // their own.
        EXPECT_EQ(LastFailureReason(), c.reason);
        EXPECT_EQ(printer, nullptr);
        EXPECT_EQ(CreateDCW(nullptr, name.c_str(), nullptr, nullptr), nullptr);
        EXPECT_EQ(DeviceCapabilitiesW(name.c_str(), nullptr, DC_BINS, nullptr, nullptr), -1);
        // Covers all three calls together: an unreachable printer must be reported soon, not after
        // a long network wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
    EXPECT_FALSE(GetPrinterW(nullptr, 2, nullptr, 0, nullptr));
    // A made-up handle must be turned away with -1 without being followed as a pointer.
    EXPECT_EQ(DocumentPropertiesW(nullptr, (HANDLE)0x1234, nullptr, nullptr, nullptr, 0), -1);
}

// A stopped process keeps running until each of its threads passes through the kernel: on a
// loaded machine that takes a while.
bool WaitUntilStopped(int pid) {
    // At most 500 tries 10 ms apart, about five seconds. A file that cannot be read counts as not
    // stopped yet.
    for (int i = 0; i < 500; i++) {
        FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
        char line[512] = {0};
        bool read = file && std::fgets(line, sizeof(line), file);
        if (file) std::fclose(file);
        // The line starts with the process id and the name in parentheses. The name may itself
        // contain spaces or a closing parenthesis, so only the last one marks its end; the state
        // letter follows after a blank, and T means stopped.
        const char* end = read ? std::strrchr(line, ')') : nullptr;
        if (end && end[1] == ' ' && end[2] == 'T') return true;
        usleep(10000);
    }
    return false;
}

// A printer of its own, killed or frozen in the middle of a job.
TEST(SpoolerDeadPrinterTest, PrinterThatDiesMidJobFailsThePage) {
    PrinterRig rig;
    ASSERT_TRUE(rig.StartPrinter()) << rig.error;
    std::vector<BYTE> devMode = DefaultDevMode(rig.uri);
    ASSERT_FALSE(devMode.empty());
    std::u16string name = Wide(rig.uri);
    DcPtr dc(CreateDCW(nullptr, name.c_str(), nullptr, (const DEVMODEW*)devMode.data()));
    ASSERT_NE(dc, nullptr);
    DOCINFOW info{40, u"dies", nullptr, nullptr, 0};
    ASSERT_GT(dc->BeginDocument(&info), 0);
    ASSERT_GT(dc->BeginPage(), 0);
    // Noise hardly compresses, so each page puts a large amount of data on the connection.
    NoiseBitmap noise(1200, 1200);
    EXPECT_TRUE(dc->StretchFromBitmap(noise.bitmap, 0, 0, 1200, 1200, 0, 0, 1200, 1200, SRCCOPY));
    // The first page must go through while the printer is alive, so that the failure below belongs
    // to its death.
    ASSERT_GT(dc->FinishPage(), 0);
    rig.StopPrinter();
    BeginFailureReasons();
    auto start = std::chrono::steady_clock::now();
    bool failed = false;
    // Data may be buffered on the way, so the loss need not show on the first page after it. Up to
    // six pages are tried, and the end of the document is the last chance to report it.
    for (int page = 0; page < 6 && !failed; page++) {
        if (dc->BeginPage() <= 0) {
            failed = true;
            break;
        }
        dc->StretchFromBitmap(noise.bitmap, 0, 0, 1200, 1200, 0, 0, 1200, 1200, SRCCOPY);
        failed = dc->FinishPage() <= 0;
    }
    if (!failed) failed = dc->FinishDocument() <= 0;
    EXPECT_TRUE(failed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // The printer is gone: it stopped taking the data, or refused the end of the job.
    EXPECT_EQ(LastFailureReason().rfind("the printer at " + rig.uri + " ", 0), 0u) << LastFailureReason();
}

// Frozen before the job is created, or in the middle of sending pages of noise (which fill
// the socket's buffers): either way the job fails once the printer was silent for the limit.
// Sheets are encoded and sent on the calling thread here, so that the first sheet is on the
// wire before the freeze and the time measured is the printer's silence, not encoder threads
// busy with sheets queued after it.
TEST(SpoolerDeadPrinterTest, FrozenPrinterTimesOut) {
    for (bool freezeMidJob : {false, true}) {
        SCOPED_TRACE(freezeMidJob ? "frozen mid-job" : "frozen before the job");
        PrinterRig rig;
        ASSERT_TRUE(rig.StartPrinter()) << rig.error;
        // The limit is in seconds and appears again in the message checked at the end.
        setenv("VREL_PRINTER_TIMEOUT", "3", 1);
        setenv("VREL_PRINT_THREADS", "1", 1);
        std::u16string name = Wide(rig.uri);
        DcPtr dc(CreateDCW(nullptr, name.c_str(), nullptr, nullptr));
        ASSERT_NE(dc, nullptr);
        DOCINFOW info{40, u"frozen", nullptr, nullptr, 0};
        NoiseBitmap noise(2000, 3000);
        bool failed = false;
        // What one sheet of noise takes to encode and send while the printer answers: the
        // frozen job does that work too before it waits, and a loaded machine stretches it.
        std::chrono::steady_clock::duration sheetTime{};
        if (freezeMidJob) {
            ASSERT_GT(dc->BeginDocument(&info), 0);
            auto sheetStart = std::chrono::steady_clock::now();
            ASSERT_GT(dc->BeginPage(), 0);
            EXPECT_TRUE(dc->StretchFromBitmap(noise.bitmap, 0, 0, 2000, 3000, 0, 0, 2000, 3000, SRCCOPY));
            ASSERT_GT(dc->FinishPage(), 0);
            sheetTime = std::chrono::steady_clock::now() - sheetStart;
        }
        // A stopped process keeps its sockets open, so no connection error arrives and only the
        // time limit can end the wait.
        kill(rig.PrinterPid(), SIGSTOP);
        ASSERT_TRUE(WaitUntilStopped(rig.PrinterPid()));
        BeginFailureReasons();
        auto start = std::chrono::steady_clock::now();
        if (!freezeMidJob) failed = dc->BeginDocument(&info) <= 0;
        // The results of BeginPage and the drawing are ignored here; FinishPage tells whether the
        // job has failed. If four pages still fit into buffers, FinishDocument has to fail.
        for (int page = 0; page < 4 && !failed; page++) {
            dc->BeginPage();
            dc->StretchFromBitmap(noise.bitmap, 0, 0, 2000, 3000, 0, 0, 2000, 3000, SRCCOPY);
            failed = dc->FinishPage() <= 0;
        }
        if (!failed) failed = dc->FinishDocument() <= 0;
        auto elapsed = std::chrono::steady_clock::now() - start;
        // The printer is woken and the environment restored before the checks, so that a failed
        // check leaves neither behind for the next round.
        kill(rig.PrinterPid(), SIGCONT);
        unsetenv("VREL_PRINTER_TIMEOUT");
        unsetenv("VREL_PRINT_THREADS");
        EXPECT_TRUE(failed);
        // One limit of silence, then a second for the cancel that follows, not the limit again.
        EXPECT_LT(elapsed, std::chrono::milliseconds(3000 + 1000 + 1500) + 2 * sheetTime)
            << "one sheet took " << std::chrono::duration_cast<std::chrono::milliseconds>(sheetTime).count() << " ms";
        // The whole text is compared: the timeout must be the reason kept, not an error from the
        // cancel after it.
        EXPECT_EQ(LastFailureReason(), "the printer at " + rig.uri + " did not answer within 3 s");
    }
}

}  // namespace

namespace {

// A scheduler that stops answering must not hold the caller: queue lookups give up after the
// time limit, and the default printer falls back to the built-in one.
TEST(SpoolerDeadPrinterTest, FrozenSchedulerTimesOut) {
    // A rig of its own, because freezing the shared scheduler would disturb the other tests.
    PrinterRig rig;
    ASSERT_TRUE(rig.StartPrinter()) << rig.error;
    ASSERT_TRUE(rig.StartScheduler("frozenqueue", true)) << rig.error;
    UseCupsServer(rig.server);
    std::string cupsdPidText;
    {
        FILE* file = std::fopen((rig.stateDir + "/cupsd.pid").c_str(), "r");
        ASSERT_NE(file, nullptr);
        char line[32] = {0};
        ASSERT_NE(std::fgets(line, sizeof(line), file), nullptr);
        std::fclose(file);
        cupsdPidText = line;
    }
    // atoi stops at the newline that fgets leaves in the text and gives 0 if there is no number.
    pid_t cupsd = (pid_t)std::atoi(cupsdPidText.c_str());
    // Must hold before the kill below, since process id 0 would send the signal to the test's own
    // process group.
    ASSERT_GT(cupsd, 0);
    setenv("VREL_PRINTER_TIMEOUT", "1", 1);
    kill(cupsd, SIGSTOP);
    ASSERT_TRUE(WaitUntilStopped(cupsd));
    auto start = std::chrono::steady_clock::now();
    std::u16string queue = u"frozenqueue";
    HANDLE printer = nullptr;
    BeginFailureReasons();
    bool opened = OpenPrinterW(queue.data(), &printer, nullptr);
    // Kept before the default printer is asked for, so that a later check can show that this
    // second call did not replace it.
    std::string reason = LastFailureReason();
    WCHAR name[64];
    DWORD count = 64;
    bool gotDefault = GetDefaultPrinterW(name, &count);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Everything is put back before the checks, as a failed ASSERT returns from the test at once.
    kill(cupsd, SIGCONT);
    unsetenv("VREL_PRINTER_TIMEOUT");
    UseCupsServer(kNoScheduler);
    EXPECT_FALSE(opened);
    EXPECT_EQ(reason, "the print scheduler at " + rig.server + " did not answer within 1 s");
    // Having no default printer is no failure: the reason stays the queue's.
    EXPECT_EQ(LastFailureReason(), reason);
    ASSERT_TRUE(gotDefault);
    // The frozen scheduler's default queue cannot be learned, so the built-in printer is the
    // answer and the call still succeeds.
    EXPECT_EQ(Narrow(name), "PDF");
    // Covers both lookups, each of which may wait for the limit of one second; the rest is room
    // for a slow machine.
    EXPECT_LT(elapsed, std::chrono::seconds(12));
}

}  // namespace
