// Archive listing, lookup and extraction for ZIP, RAR 4/5, 7z and tar, the UnRAR library path
// (through a stand-in), and folders packed into an in-memory ZIP.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ImageSetFixtures.h"
#include "platform/Stream.h"
#include "utils/ArchiveFile.h"
#include "utils/FileUtils.h"
#include "utils/RarArchive.h"
#include "utils/RarArchiveTesting.h"
#include "utils/TextUtils.h"
#include "utils/ZipStreamBuilder.h"

namespace fs = std::filesystem;

namespace {

// Archive entry names are UTF-16 while the expectations in these tests are byte strings, so W and
// U sit at every crossing between the two.
std::u16string W(const std::string& s) { return ToWideString(s); }
std::string U(const WCHAR* s) { return ToUtf8String(s); }

std::string Corpus(const char* rel) { return std::string(VREL_CORPUS_DIR) + "/" + rel; }

// Parent folders are created first, so nested names such as "Pages/Page01.txt" need no setup. The
// temporary ofstream is destroyed at the end of the statement, which closes the file, so a tool
// started on the next line sees all of it. Binary mode keeps the bytes exact.
void WriteFile(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// A file that cannot be opened reads as an empty string, not as an error, so a caller that needs
// the file to exist has to check for emptiness, as FuzzFixtures does.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a fixed command line made by the test itself (no outside input).
void RunTool(const std::string& command) { ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command; }

// A folder of sample files and the archives made from it with the real tools.
class ArchiveFixtures : public ::testing::Test {
  protected:
    // Runs once, before the first test of the fixture, because starting the tools for each test
    // would be slow. The tests share these archives and must leave them unchanged. The process id
    // in the name keeps parallel runs apart, and remove_all clears what an earlier process with
    // the same id may have left.
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("vrel-archive-test-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::path src = dir / "src";
        // The long run of one letter compresses well, and the different tail makes an extraction
        // that stops early or repeats the run show up: 5003 bytes, the last three being "end".
        WriteFile(src / "Pages/Page01.txt", std::string(5000, 'a') + "end");
        WriteFile(src / "Pages/page02.txt", "second page");
        // An empty file is the edge case where extraction must still return a buffer, with length
        // 0, instead of the null that means failure.
        WriteFile(src / "empty.txt", "");
        WriteFile(src / "ComicInfo.xml", "<ComicInfo><Title>T</Title></ComicInfo>");
        std::string s = src.string();
        std::string d = dir.string();
        // The files are named one by one instead of using -r, which fixes the entry order: Page01
        // is 0, page02 is 1, empty.txt is 2 and ComicInfo.xml is 3. SampleEntries and the lookup
        // test depend on these indexes.
        RunTool("cd " + s + " && zip -q -0 -X " + d + "/stored.zip Pages/Page01.txt Pages/page02.txt empty.txt ComicInfo.xml");
        RunTool("cd " + s + " && zip -q -9 -X " + d + "/deflated.zip Pages/Page01.txt Pages/page02.txt empty.txt ComicInfo.xml");
        // With -z zip reads the archive comment from standard input, hence the pipe. The
        // GlobalComment test expects the text back without the newline that echo adds.
        RunTool("cd " + s + " && echo 'a global comment' | zip -q -z -X " + d + "/comment.zip Pages/page02.txt");
        RunTool("cd " + s + " && 7z a -bd " + d + "/sample.7z Pages/Page01.txt Pages/page02.txt empty.txt ComicInfo.xml");
        RunTool("cd " + s + " && tar --format=ustar -cf " + d + "/sample.tar Pages/Page01.txt Pages/page02.txt empty.txt ComicInfo.xml");
        // An xz-compressed tar is opened with the same ArchiveFormat_Tar as the plain one, so the
        // reader has to recognise the compression by itself.
        RunTool("cd " + s + " && bsdtar -cJf " + d + "/sample.tar.xz Pages/Page01.txt Pages/page02.txt empty.txt ComicInfo.xml");
        // -r stores the folder itself as an entry too ("Pages/").
        RunTool("cd " + s + " && zip -q -r -X " + d + "/folders.zip Pages");
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    // Static because SetUpTestSuite fills it before any object of the fixture exists, and all
    // tests of the suite read the same path.
    static fs::path dir;
};
fs::path ArchiveFixtures::dir;

struct Expected {
    const char* name;
    std::string content;
};

// Mirrors the names, contents and order used in SetUpTestSuite; a change to one needs the same
// change in the other. The list is built on the first call and shared afterwards.
const std::vector<Expected>& SampleEntries() {
    static std::vector<Expected> entries = {
        {"Pages/Page01.txt", std::string(5000, 'a') + "end"},
        {"Pages/page02.txt", "second page"},
        {"empty.txt", ""},
        {"ComicInfo.xml", "<ComicInfo><Title>T</Title></ComicInfo>"},
    };
    return entries;
}

// Entries come in the archive's own order (7z sorts its own); each must read back exactly.
void CheckEntries(ArchiveFile* archive, const std::vector<Expected>& expected, bool sameOrder, const std::string& label) {
    // The loop below uses the same index for the archive and for the expected list, so a wrong
    // count has to end the check here. ASSERT leaves only this helper; the calling test goes on
    // with its next archive.
    ASSERT_EQ(archive->EntryCount(), expected.size()) << label;
    for (size_t i = 0; i < expected.size(); i++) {
        std::string name = U(archive->EntryName(i));
        if (sameOrder) {
            EXPECT_EQ(name, expected[i].name) << label;
        }
        // The expected entry is found by name and not by index, so the contents can be checked
        // even when the archive has sorted its entries differently.
        const Expected* want = nullptr;
        for (const Expected& e : expected) {
            if (name == e.name) want = &e;
        }
        ASSERT_TRUE(want) << label << ": unexpected entry " << name;
        // Starts at a value that no sample has, so for the empty file the length 0 must really
        // have been written by ExtractEntry.
        size_t len = 12345;
        char* data = archive->ExtractEntry((int64_t)i, &len);
        ASSERT_TRUE(data) << label << " " << name;
        EXPECT_EQ(len, want->content.size()) << label << " " << name;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing 5003 bytes of content into
        // the test log.
        EXPECT_TRUE(std::string(data, len) == want->content) << label << " " << name;
        // The buffer must carry three zero bytes after the data; the OR is 0 only if each of them
        // is. Three are enough to end the data as a UTF-16 string even when its length is odd:
        // with 3 bytes, byte 3 completes the second unit and bytes 4 and 5 form the terminator.
        EXPECT_EQ(data[len] | data[len + 1] | data[len + 2], 0) << label;
        free(data);
    }
    // IndexOfName answers -1 for an unknown name, so ExtractEntry must take -1 and return null.
    // The entry count itself is the first index past the end and is refused too, both for data and
    // for names.
    EXPECT_FALSE(archive->ExtractEntry(-1));
    EXPECT_FALSE(archive->ExtractEntry((int64_t)archive->EntryCount()));
    EXPECT_FALSE(archive->EntryName(archive->EntryCount()));
}

// Each archive is read once from its path and once from a stream, with the same expectations. Both
// ZIP files are also opened as ArchiveFormat_ZipDeflatedOnly, which still has to read the entries
// that are merely stored.
TEST_F(ArchiveFixtures, ListAndExtractEveryFormat) {
    struct Case {
        const char* file;
        ArchiveFormat format;
    } cases[] = {
        {"stored.zip", ArchiveFormat_Zip},       {"stored.zip", ArchiveFormat_ZipDeflatedOnly},
        {"deflated.zip", ArchiveFormat_Zip},     {"deflated.zip", ArchiveFormat_ZipDeflatedOnly},
        {"sample.7z", ArchiveFormat_7z},         {"sample.tar", ArchiveFormat_Tar},
        {"sample.tar.xz", ArchiveFormat_Tar},
    };
    for (const Case& c : cases) {
        std::u16string path = W((dir / c.file).string());
        auto archive = OpenArchiveFile(path.c_str(), c.format);
        bool sameOrder = c.format != ArchiveFormat_7z;
        CheckEntries(archive.get(), SampleEntries(), sameOrder, std::string(c.file) + " from path");
        // The same through a stream.
        std::string bytes = ReadFile(dir / c.file);
        IStream* stream = StreamFromBytes(bytes.data(), bytes.size());
        ASSERT_TRUE(stream);
        auto fromStream = OpenArchiveFile(stream, c.format);
        // Our reference is given up before any entry is extracted, so the archive has to keep its
        // own hold on the data. Without that, the extractions in CheckEntries would fail or read
        // freed memory.
        stream->Release();
        CheckEntries(fromStream.get(), SampleEntries(), sameOrder, std::string(c.file) + " from stream");
    }
}

TEST_F(ArchiveFixtures, LookupByNameFoldsOnlyAsciiCase) {
    auto archive = OpenZipArchive(W((dir / "deflated.zip").string()).c_str(), false);
    ASSERT_EQ(archive->EntryCount(), 4u);
    EXPECT_EQ(archive->IndexOfName(u"pages/page01.txt"), 0);
    EXPECT_EQ(archive->IndexOfName(u"PAGES/PAGE02.TXT"), 1);
    EXPECT_EQ(archive->IndexOfName(u"comicinfo.xml"), 3);
    // Only letter case is forgiven. A backslash does not match the stored slash, and on the next
    // line a bare file name does not match an entry inside a folder.
    EXPECT_EQ(archive->IndexOfName(u"Pages\\Page01.txt"), -1);
    EXPECT_EQ(archive->IndexOfName(u"Page01.txt"), -1);
    EXPECT_EQ(archive->IndexOfName(nullptr), -1);
    EXPECT_FALSE(archive->ExtractEntryByName(u"missing"));
    // Non-ASCII units all fold to one byte for the hash, and are told apart by the comparison.
    EXPECT_EQ(ArchiveNameHash(u"\u00e9.txt"), ArchiveNameHash(u"\u00c9.TXT"));
    EXPECT_EQ(ArchiveNameHash(u"\u00e9.txt"), ArchiveNameHash(u"\u0416.txt"));
}

TEST(ArchiveFile, NamesDifferingOnlyInNonAsciiCase) {
    IStream* stream = nullptr;
    // TRUE ties the memory to the stream: it is freed with the last reference, so releasing the
    // stream and dropping the archive is all the cleanup needed.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    {
        // The builder lives in its own scope, so it is finished and destroyed before the stream is
        // opened for reading.
        ZipStreamBuilder builder(stream);
        // The size is passed separately and leaves out the terminating zero: "small e acute" is 13
        // bytes.
        ASSERT_TRUE(builder.AddEntry("\xc3\xa9.txt", "small e acute", 13, 0));
        ASSERT_TRUE(builder.AddEntry("\xc3\x89.txt", "capital E acute", 15, 0));
        ASSERT_TRUE(builder.AddEntry("A.txt", "capital A", 9, 0));
        ASSERT_TRUE(builder.AddEntry("../up/Evil.txt", "dots", 4, 0));
        ASSERT_TRUE(builder.Finish());
    }
    auto archive = OpenZipArchive(stream, false);
    stream->Release();
    ASSERT_EQ(archive->EntryCount(), 4u);
    // Names stay as stored, ".." included: callers look them up, nothing is written to disk.
    EXPECT_EQ(U(archive->EntryName(3)), "../up/Evil.txt");
    EXPECT_EQ(archive->IndexOfName(u"../UP/evil.txt"), 3);
    EXPECT_EQ(archive->IndexOfName(u"\u00e9.txt"), 0);
    // Entries 0 and 1 have the same hash, as the test above shows for such names. A lookup that
    // trusted the hash would answer 0 here; comparing the names gives 1. The next line changes
    // only the ASCII extension, which is folded, so it finds entry 1 as well.
    EXPECT_EQ(archive->IndexOfName(u"\u00c9.txt"), 1);
    EXPECT_EQ(archive->IndexOfName(u"\u00c9.TXT"), 1);
    EXPECT_EQ(archive->IndexOfName(u"a.TXT"), 2);
    char* data = archive->ExtractEntry(1);
    ASSERT_TRUE(data);
    EXPECT_STREQ(data, "capital E acute");
    free(data);
}

TEST_F(ArchiveFixtures, GlobalComment) {
    auto withComment = OpenZipArchive(W((dir / "comment.zip").string()).c_str(), false);
    char* comment = withComment->GlobalComment();
    ASSERT_TRUE(comment);
    EXPECT_STREQ(comment, "a global comment");
    free(comment);
    auto without = OpenZipArchive(W((dir / "stored.zip").string()).c_str(), false);
    // An archive without a comment gives null, not an empty string, so callers can tell the two
    // apart. The comment found above belongs to the caller, who frees it.
    EXPECT_FALSE(without->GlobalComment());
    auto sevenZip = Open7zArchive(W((dir / "sample.7z").string()).c_str());
    EXPECT_FALSE(sevenZip->GlobalComment());
}

// Entry data is read at its stored offset: the last of many entries reads back right, also
// after reading entries in any order.
TEST_F(ArchiveFixtures, ManyEntriesRandomOrder) {
    fs::path src = dir / "many";
    for (int i = 0; i < 300; i++) {
        WriteFile(src / ("f" + std::to_string(i) + ".txt"), "content " + std::to_string(i));
    }
    // With -r the entries come in the order zip meets them on disk, so an index says nothing about
    // which file it is. That is why each file's content repeats the number in its name.
    RunTool("cd " + src.string() + " && zip -q -X -r " + (dir / "many.zip").string() + " .");
    auto archive = OpenZipArchive(W((dir / "many.zip").string()).c_str(), false);
    ASSERT_EQ(archive->EntryCount(), 300u);
    // Jumps back and forth and reads entry 299 twice, so an extraction that relied on the position
    // left by the previous one would return the wrong data.
    for (int64_t i : {299, 0, 150, 299, 1}) {
        std::string name = U(archive->EntryName((size_t)i));
        char* data = archive->ExtractEntry(i);
        ASSERT_TRUE(data);
        // Skips the 8 characters of "content " and rebuilds the name from the rest: "content 42"
        // gives "f42.txt".
        EXPECT_EQ("f" + std::string(data + 8) + ".txt", name);
        free(data);
    }
}

// The archive library prints debug lines and warnings of its own on stderr; none of it may
// reach our users' terminal, while the program's own stderr still does.
TEST_F(ArchiveFixtures, NothingOnStderrFromTheArchiveLibrary) {
    std::string tar = ReadFile(dir / "sample.tar");
    tar[512 + 148] ^= 0x11;  // the second header's checksum
    testing::internal::CaptureStderr();
    std::u16string folders = W((dir / "folders.zip").string());
    auto zip = OpenArchiveFile(folders.c_str(), ArchiveFormat_Zip);
    IStream* stream = StreamFromBytes(tar.data(), tar.size());
    ASSERT_TRUE(stream);
    auto damaged = OpenArchiveFile(stream, ArchiveFormat_Tar);
    stream->Release();
    // Shows that stderr works again after the archives were opened. If the library's output were
    // silenced by redirecting stderr and not restoring it, this line would be missing from the
    // capture.
    std::fputs("our own line\n", stderr);
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "our own line\n");
    // The folder entry is not listed; its files are (in the order zip found them on disk).
    std::set<std::string> names;
    for (size_t i = 0; i < zip->EntryCount(); i++) names.insert(U(zip->EntryName(i)));
    EXPECT_EQ(names, (std::set<std::string>{"Pages/Page01.txt", "Pages/page02.txt"}));
}

// Damaged and hostile archives give no entries or failed extractions, never a crash.
TEST_F(ArchiveFixtures, DamagedArchives) {
    std::string zip = ReadFile(dir / "deflated.zip");
    // The 30 bytes cut from the end take the whole 22-byte end record and the last 8 bytes of the
    // central directory. The 7z and RAR cases begin with a valid signature, so parsing gets past
    // the format check before it meets garbage; for RAR the first of the zero bytes completes the
    // signature.
    struct Case {
        const char* label;
        std::string bytes;
        ArchiveFormat format;
    } cases[] = {
        {"empty", "", ArchiveFormat_Zip},
        {"garbage", std::string(1000, '\x55'), ArchiveFormat_Zip},
        {"truncated central directory", zip.substr(0, zip.size() - 30), ArchiveFormat_Zip},
        {"half", zip.substr(0, zip.size() / 2), ArchiveFormat_Zip},
        {"garbage as 7z", "7z\xbc\xaf\x27\x1c" + std::string(100, '\xff'), ArchiveFormat_7z},
        {"garbage as rar", "Rar!\x1a\x07\x01" + std::string(100, '\x00'), ArchiveFormat_Rar},
        {"garbage as tar", std::string(1024, 'x'), ArchiveFormat_Tar},
    };
    for (const Case& c : cases) {
        IStream* stream = StreamFromBytes(c.bytes.data(), c.bytes.size());
        // Holds for the "empty" case too: zero bytes still have to make a stream, and it is the
        // archive that turns out to have no entries.
        ASSERT_TRUE(stream);
        auto archive = OpenArchiveFile(stream, c.format);
        stream->Release();
        // The number of entries is left open, because a damaged archive may still list some.
        // Whatever is listed gets extracted, and free accepts the null of a failed extraction.
        for (size_t i = 0; i < archive->EntryCount(); i++) {
            size_t len = 0;
            free(archive->ExtractEntry((int64_t)i, &len));
        }
        EXPECT_FALSE(archive->ExtractEntry((int64_t)archive->EntryCount())) << c.label;
    }
    auto missing = OpenZipArchive(u"/nonexistent/file.zip", false);
    // Opening a missing file gives an archive object with no entries, not a null pointer, so
    // callers can use the result without testing it first.
    EXPECT_EQ(missing->EntryCount(), 0u);
}

// A stored entry whose sizes claim nearly 4 GiB in a tiny file fails without allocating them.
TEST(ArchiveFile, EntryClaimingFourGigabytes) {
    std::string name = "big.bin";
    std::string payload = "tiny";
    // ZIP fields are little-endian, so the low byte goes first: 0x4B50 is written as 50 4B, "PK".
    // le32 does the same with the low half first, which turns 0x04034B50 into 50 4B 03 04.
    auto le16 = [](std::string& s, uint32_t v) { s.push_back((char)v); s.push_back((char)(v >> 8)); };
    auto le32 = [&](std::string& s, uint32_t v) { le16(s, v & 0xFFFF); le16(s, v >> 16); };
    // The checksum fits the four real bytes, so the sizes are the only false fields and the
    // failure cannot be put down to a wrong CRC.
    uint32_t crc = (uint32_t)crc32(0, (const Bytef*)payload.data(), (uInt)payload.size());
    std::string zip;
    // Local file header: signature, version, flags, method 0 (stored), time and date.
    le32(zip, 0x04034B50); le16(zip, 20); le16(zip, 0); le16(zip, 0); le32(zip, 0);
    // Both sizes claim 4294967280 bytes. That stays below 0xFFFFFFFF, the value which would send a
    // reader to a Zip64 field instead of taking the number as it stands.
    le32(zip, crc); le32(zip, 0xFFFFFFF0u); le32(zip, 0xFFFFFFF0u); le16(zip, (uint32_t)name.size()); le16(zip, 0);
    zip += name + payload;
    // The central directory starts after the 30-byte local header, the 7-byte name and the 4-byte
    // payload, so at offset 41.
    uint32_t cdOffset = (uint32_t)zip.size();
    std::string cd;
    // The central directory record repeats the false sizes, so the two headers agree with each
    // other. Its last field, the offset of the local header, is 0 because the entry opens the
    // file.
    le32(cd, 0x02014B50); le16(cd, 20); le16(cd, 20); le16(cd, 0); le16(cd, 0); le32(cd, 0);
    le32(cd, crc); le32(cd, 0xFFFFFFF0u); le32(cd, 0xFFFFFFF0u); le16(cd, (uint32_t)name.size());
    le16(cd, 0); le16(cd, 0); le16(cd, 0); le16(cd, 0); le32(cd, 0); le32(cd, 0);
    cd += name;
    zip += cd;
    // End record: one entry, a directory of 46 + 7 = 53 bytes, and its offset 41. These must be
    // right, or the archive would list nothing and the extraction below would not be tested.
    le32(zip, 0x06054B50); le16(zip, 0); le16(zip, 0); le16(zip, 1); le16(zip, 1);
    le32(zip, (uint32_t)cd.size()); le32(zip, cdOffset); le16(zip, 0);

    IStream* stream = StreamFromBytes(zip.data(), zip.size());
    auto archive = OpenZipArchive(stream, false);
    stream->Release();
    // The entry is still listed with its false size; only extracting it fails.
    ASSERT_EQ(archive->EntryCount(), 1u);
    EXPECT_FALSE(archive->ExtractEntry(0));
}

// With a size limit, an entry declaring more is refused before anything is inflated; below the
// limit the same kind of entry extracts whole.
TEST(ArchiveFile, SizeLimitRefusesBeforeInflating) {
    imageset::TempDir dir;
    // The limit is inclusive: 3145728 zeros pass with a limit of 3145728 and are refused with
    // 3145727. The last case declares 2 GiB against a limit of 1 GiB.
    struct Case {
        uint32_t zeros;
        size_t limit;
        bool extracted;
    } cases[] = {
        {3u << 20, 4u << 20, true},
        {3u << 20, 3u << 20, true},
        {3u << 20, (3u << 20) - 1, false},
        {0x80000000u, 1u << 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.zeros) + " bytes, limit " + std::to_string(c.limit));
        std::string zip = imageset::ZerosZip("zeros.bin", c.zeros);
        std::string path = dir.Write("zeros.zip", zip);
        auto archive = OpenZipArchive(ToWideString(path).c_str(), false);
        ASSERT_EQ(archive->EntryCount(), 1u);
        archive->SetEntrySizeLimit(c.limit);
        // Taken after opening, so the difference covers ExtractEntry alone and not the reading of
        // the directory.
        uint64_t readBefore = imageset::BytesReadSoFar();
        size_t length = 0;
        char* data = archive->ExtractEntry(0, &length);
        uint64_t read = imageset::BytesReadSoFar() - readBefore;
        EXPECT_EQ(data != nullptr, c.extracted);
        if (data) {
            EXPECT_EQ(length, c.zeros);
            EXPECT_EQ(std::count(data, data + length, '\0'), (long)c.zeros);
        } else {
            // A refused entry may cost less than 64 KiB of reading, since the declared size alone
            // is enough to decide.
            EXPECT_LT(read, 64u * 1024) << "bytes read of a " << zip.size() << "-byte archive";
        }
        free(data);
    }
}

// Unlike ArchiveFixtures this sets up and cleans up around each test, because the tests change
// state of the whole process: an environment variable and the path of the UnRAR library. Left in
// place, either would change which reader later tests use.
class RarArchives : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vrel-rar-test-" + std::to_string(getpid()));
        fs::create_directories(dir);
        unsetenv("VREL_UNRAR_STANDIN_VERSION");
    }
    void TearDown() override {
        fs::remove_all(dir);
        unsetenv("VREL_UNRAR_STANDIN_VERSION");
        SetUnrarLibraryPathForTesting(nullptr);
    }
    static int StandInOpenCount() {
        void* lib = dlopen(VREL_UNRAR_STANDIN, RTLD_NOW | RTLD_NOLOAD);
        if (!lib) {
            return 0;
        }
        auto count = (int (*)())dlsym(lib, "StandInCallCount");
        int n = count ? count() : -1;
        dlclose(lib);
        return n;
    }
    fs::path dir;
};

const char* kRar5Comic = "cbr/captain-science-001-rar5.cbr";

std::vector<std::string> NamesOf(ArchiveFile* archive) {
    std::vector<std::string> names;
    for (size_t i = 0; i < archive->EntryCount(); i++) {
        names.push_back(U(archive->EntryName(i)));
    }
    return names;
}

TEST_F(RarArchives, Rar4ThroughUnarr) {
    SetUnrarLibraryPathForTesting(nullptr);
    std::string rar = imageset::MakeRar4("Dir\\Page.txt", "rar four data");
    WriteFile(dir / "four.rar", rar);
    auto archive = OpenRarArchive(W((dir / "four.rar").string()).c_str());
    ASSERT_EQ(archive->EntryCount(), 1u);
    // The backslash stored in the RAR 4 entry comes back as a slash, so names look the same as
    // those from the other formats.
    EXPECT_EQ(U(archive->EntryName(0)), "Dir/Page.txt");
    size_t len = 0;
    char* data = archive->ExtractEntry(0, &len);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data, len), "rar four data");
    EXPECT_EQ(data[len] | data[len + 1] | data[len + 2], 0);
    free(data);
}

TEST_F(RarArchives, Rar5WithoutUnrarLibraryUsesLibarchive) {
    SetUnrarLibraryPathForTesting(nullptr);
    std::u16string path = W(Corpus(kRar5Comic));
    auto archive = OpenRarArchive(path.c_str());
    std::vector<std::string> names = NamesOf(archive.get());
    ASSERT_EQ(names.size(), 6u);
    int64_t info = archive->IndexOfName(u"comicinfo.xml");
    ASSERT_GE(info, 0);
    size_t len = 0;
    char* xml = archive->ExtractEntry(info, &len);
    ASSERT_TRUE(xml);
    // Equal lengths show two things at once: the text is zero-terminated, and there is no zero
    // byte inside it.
    EXPECT_EQ(strlen(xml), len);
    EXPECT_TRUE(strstr(xml, "<ComicInfo"));
    free(xml);
    for (size_t i = 0; i < archive->EntryCount(); i++) {
        if (HasSuffixIgnoringCase(archive->EntryName(i), u".jpg")) {
            char* jpeg = archive->ExtractEntry((int64_t)i, &len);
            ASSERT_TRUE(jpeg);
            // A JPEG starts with FF D8. The casts matter where char is signed, since 0xFF would
            // otherwise compare as -1.
            EXPECT_EQ((unsigned char)jpeg[0], 0xFF);
            EXPECT_EQ((unsigned char)jpeg[1], 0xD8);
            free(jpeg);
        }
    }
    // From a stream the UnRAR library is never involved; libarchive still reads it.
    std::string bytes = ReadFile(Corpus(kRar5Comic));
    IStream* stream = StreamFromBytes(bytes.data(), bytes.size());
    auto fromStream = OpenRarArchive(stream);
    stream->Release();
    EXPECT_EQ(NamesOf(fromStream.get()), names);
}

TEST_F(RarArchives, Rar5ThroughUnrarLibrary) {
    std::u16string lib = W(VREL_UNRAR_STANDIN);
    SetUnrarLibraryPathForTesting(lib.c_str());
    std::u16string path = W(Corpus(kRar5Comic));
    int before = StandInOpenCount();
    auto archive = OpenRarArchive(path.c_str());
    int afterListing = StandInOpenCount();
    // Listing the archive costs exactly one counted call, the baseline for the last count check on
    // this path.
    EXPECT_EQ(afterListing, before + 1);
    ASSERT_EQ(archive->EntryCount(), 6u);

    // The reference is opened while no library is set and viaLibrary while one is, so the loop
    // below compares two different readers on the same file, entry by entry.
    SetUnrarLibraryPathForTesting(nullptr);
    auto reference = OpenRarArchive(path.c_str());
    EXPECT_EQ(NamesOf(archive.get()), NamesOf(reference.get()));
    SetUnrarLibraryPathForTesting(lib.c_str());
    auto viaLibrary = OpenRarArchive(path.c_str());
    for (size_t i = 0; i < viaLibrary->EntryCount(); i++) {
        size_t a = 0, b = 0;
        char* x = viaLibrary->ExtractEntry((int64_t)i, &a);
        char* y = reference->ExtractEntry((int64_t)i, &b);
        ASSERT_TRUE(x && y) << U(viaLibrary->EntryName(i));
        EXPECT_EQ(std::string(x, a), std::string(y, b));
        EXPECT_EQ(x[a] | x[a + 1] | x[a + 2], 0);
        free(x);
        free(y);
    }
    // The second listing alone brings the count to afterListing + 1, so only a larger number
    // proves that extraction used the library as well. Starting from 0, the listings give 1 and 2,
    // and at least 3 is required.
    EXPECT_GT(StandInOpenCount(), afterListing + 1);

    // A library reporting version 5 is not used.
    setenv("VREL_UNRAR_STANDIN_VERSION", "5", 1);
    // Set after the variable, so the next open meets a library that already reports the old
    // version.
    SetUnrarLibraryPathForTesting(lib.c_str());
    int beforeOld = StandInOpenCount();
    auto old = OpenRarArchive(path.c_str());
    EXPECT_EQ(old->EntryCount(), 6u);
    char* data = old->ExtractEntry(0);
    EXPECT_TRUE(data);
    free(data);
    // The entries were listed and extracted while the counter stood still, so another reader did
    // the work.
    EXPECT_EQ(StandInOpenCount(), beforeOld);
}

// RAR 5 comments live in a "CMT" service header; the comic metadata (ComicBookInfo) is there.
TEST_F(RarArchives, Rar5Comment) {
    SetUnrarLibraryPathForTesting(nullptr);
    for (const char* file : {"cbr/captain-science-001-rar5-cbi-comment-only.cbr", kRar5Comic}) {
        auto archive = OpenRarArchive(W(Corpus(file)).c_str());
        char* comment = archive->GlobalComment();
        ASSERT_TRUE(comment) << file;
        EXPECT_TRUE(strstr(comment, "\"ComicBookInfo/1.0\"")) << file;
        // The text must begin with the opening brace of the JSON, with no header bytes left in
        // front of it.
        EXPECT_EQ(comment[0], '{');
        free(comment);
    }
    std::string bytes = ReadFile(Corpus("cbr/captain-science-001-rar5-cbi-comment-only.cbr"));
    IStream* stream = StreamFromBytes(bytes.data(), bytes.size());
    auto fromStream = OpenRarArchive(stream);
    stream->Release();
    char* comment = fromStream->GlobalComment();
    ASSERT_TRUE(comment);
    free(comment);

    // Damage before or inside the comment header gives no comment, never a read past the data.
    std::string badCrc = bytes;
    // XOR with a nonzero value is sure to change the byte, and CRC-32 detects any change confined
    // to one byte.
    badCrc[8 + 4 + 12 + 3] ^= 0x55; // inside the main or comment header
    struct Case {
        const char* label;
        std::string data;
    } cases[] = {
        {"signature only", bytes.substr(0, 8)},
        {"cut in the comment header", bytes.substr(0, 30)},
        {"cut in the comment text", bytes.substr(0, 100)},
        {"header checksum wrong", badCrc},
        {"RAR 4", imageset::MakeRar4("a.txt", "x")},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> copy(c.data.begin(), c.data.end()); // exact size, so ASan sees overreads
        char* text = Rar5StoredComment(copy.data(), copy.size());
        EXPECT_FALSE(text) << c.label;
        free(text);
    }
    // This file is not created anywhere in the test, so the archive is one that could not be
    // opened; asking it for a comment gives null.
    auto rar4 = OpenRarArchive(W((dir / "none.rar").string()).c_str());
    EXPECT_FALSE(rar4->GlobalComment());
}

TEST(ZipStreamBuilder, FolderWithSubfolderReadsBack) {
    fs::path dir = fs::temp_directory_path() / ("vrel-zipdir-test-" + std::to_string(getpid()));
    fs::remove_all(dir);
    std::string big(100000, 'x');
    WriteFile(dir / "sub" / "file.txt", big);
    std::u16string wdir = W(dir.string());
    IStream* stream = ZipDirectoryToStream(wdir.c_str());
    ASSERT_TRUE(stream);
    auto archive = OpenZipArchive(stream, true);
    ASSERT_EQ(archive->EntryCount(), 1u);
    EXPECT_EQ(U(archive->EntryName(0)), "sub/file.txt");
    size_t len = 0;
    char* data = archive->ExtractEntry(0, &len);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data, len), big);
    free(data);

    // The written bytes: UTF-8 flag, deflate for compressible data, one end record.
    char* bytes = nullptr;
    size_t size = 0;
    // The archive has already been reading from this stream, yet the copy must begin at its first
    // byte, or the signature check below fails.
    ASSERT_EQ(ReadStreamAll(stream, &bytes, &size), S_OK);
    // A local header takes 30 bytes and an end record 22. The check also keeps size - 22 further
    // down from wrapping around.
    ASSERT_GT(size, 30u + 22u);
    EXPECT_EQ(memcmp(bytes, "PK\x03\x04", 4), 0);
    // The flags are a little-endian field at offset 6, so bit 11, which marks UTF-8 names, lands
    // in byte 7.
    EXPECT_EQ((uint8_t)bytes[7], 0x08); // flags 0x0800
    EXPECT_EQ((uint8_t)bytes[8], 8); // deflated
    EXPECT_LT(size, big.size());
    // Without an archive comment the end record is exactly the last 22 bytes.
    EXPECT_EQ(memcmp(bytes + size - 22, "PK\x05\x06", 4), 0);
    free(bytes);
    stream->Release();

    // The same folder through the system's unzip agrees.
    fs::path zipPath = dir.string() + ".zip";
    IStream* again = ZipDirectoryToStream(wdir.c_str());
    ASSERT_EQ(ReadStreamAll(again, &bytes, &size), S_OK);
    again->Release();
    WriteFile(zipPath, std::string(bytes, size));
    free(bytes);
    // unzip -t unpacks in memory and verifies the checksums, a check by a reader that shares no
    // code with the builder.
    EXPECT_EQ(std::system(("unzip -tq " + zipPath.string() + " >/dev/null 2>&1").c_str()), 0);

    // A plain file is not accepted as a folder, and neither is a missing path: both give null
    // instead of an empty archive.
    EXPECT_FALSE(ZipDirectoryToStream((wdir + u"/sub/file.txt").c_str()));
    EXPECT_FALSE(ZipDirectoryToStream(u"/nonexistent/dir"));
    fs::remove_all(dir);
    fs::remove(zipPath);
}

TEST(ZipStreamBuilder, EntriesAndLimits) {
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    {
        ZipStreamBuilder builder(stream);
        EXPECT_TRUE(builder.AddEntry("random.bin", "\x01\x93\x7f", 3, 0)); // incompressible: stored
        // A null data pointer is accepted when the size is 0.
        EXPECT_TRUE(builder.AddEntry("empty", nullptr, 0, (0x21u << 16) | 0x0001));
        // A name of 65535 bytes is the longest its 16-bit length field could express, and it is
        // already refused. The refusal must leave the builder usable, so Finish still succeeds.
        EXPECT_FALSE(builder.AddEntry(std::string(0xFFFF, 'n').c_str(), "x", 1, 0));
        EXPECT_TRUE(builder.Finish());
    }
    auto archive = OpenZipArchive(stream, true);
    stream->Release();
    ASSERT_EQ(archive->EntryCount(), 2u); // the refused entry wrote nothing
    size_t len = 0;
    char* data = archive->ExtractEntry(0, &len);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data, len), std::string("\x01\x93\x7f", 3));
    free(data);
    data = archive->ExtractEntry(1, &len);
    ASSERT_TRUE(data);
    EXPECT_EQ(len, 0u);
    free(data);
}

} // namespace

namespace {

// Inputs the archive fuzzer found, replayed as the harness does: the first byte picks the format.
TEST(ArchiveFile, FuzzFixtures) {
    struct Case {
        const char* file;
        bool libraryAsksForHugeBlock; // libarchive itself requests it; plain malloc just fails
    } cases[] = {
        {"archive-rar5-libarchive-huge-allocation.bin", true},
    };
    for (const Case& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
        if (c.libraryAsksForHugeBlock) {
            continue; // AddressSanitizer stops at the request instead of returning null
        }
#endif
        std::string bytes = ReadFile(fs::path(VREL_SOURCE_DIR) / "tests/data/fuzz" / c.file);
        // Catches a missing fixture, which ReadFile reports as empty, and protects the size() - 1
        // below from wrapping around.
        ASSERT_FALSE(bytes.empty()) << c.file;
        // The order is part of the recorded inputs: a first byte of 7 gives 7 % 5 = 2, the RAR
        // reader. Reordering or extending the list would replay old inputs against a different
        // format.
        ArchiveFormat formats[] = {ArchiveFormat_Zip, ArchiveFormat_ZipDeflatedOnly, ArchiveFormat_Rar,
                                   ArchiveFormat_7z, ArchiveFormat_Tar};
        IStream* stream = StreamFromBytes(bytes.data() + 1, bytes.size() - 1);
        auto archive = OpenArchiveFile(stream, formats[(uint8_t)bytes[0] % 5]);
        stream->Release();
        // Nothing is expected of the results. The test passes if listing, extracting and reading
        // the comment all return, whatever they return.
        for (size_t i = 0; i < archive->EntryCount(); i++) {
            free(archive->ExtractEntry((int64_t)i));
        }
        free(archive->GlobalComment());
    }
}

} // namespace
