// Paths, whole-file reads and writes, temporary files, directory walks, file references and
// the IStream helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <string>

#include "platform/Files.h"
#include "platform/Stream.h"
#include "utils/FileUtils.h"
#include "utils/TextUtils.h"

namespace fs = std::filesystem;

namespace {

// Runs the file, path and stream helpers against real files and compares their results as text.
// Many of the helpers return a malloc'd buffer that the caller owns; this deleter lets a
// unique_ptr release it with free, which plain delete must not do. Paths are built as UTF-8
// strings, go in through W and come back through U. Tests on the fixture work inside their own
// root folder, but some change the working directory or TMPDIR, which belong to the whole process,
// so they must not run side by side in one process.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using WideText = std::unique_ptr<WCHAR, FreeDeleter>;

std::u16string W(const std::string& s) { return ToWideString(s); }
// A null result becomes "(null)", so a failed call shows up as a readable mismatch instead of a
// crash while the message is built.
std::string U(const WCHAR* s) { return s ? ToUtf8String(s) : "(null)"; }

// Listing the folder opens a descriptor that is counted as well, so a single result means little;
// two results can be compared, because both contain it.
size_t OpenDescriptorCount() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        count++;
    }
    return count;
}

// A fresh directory per test, removed afterwards; the working directory is restored.
class FileUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the six X characters, so the pattern has to be a
        // writable string of its own and afterwards holds the path.
        std::string pattern = (fs::temp_directory_path() / "vrel-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // The temporary folder may itself lie behind a link. Resolved paths are compared with root
        // as text, so root must be free of links too.
        root = fs::canonical(pattern);
        savedDirectory = fs::current_path();
    }
    void TearDown() override {
        // Leaves root before it is deleted. Otherwise the process would stand in a folder that no
        // longer exists, and the next current_path call would throw.
        fs::current_path(savedDirectory);
        // Passing an error code keeps remove_all from throwing, so leftovers do not fail a test
        // that has passed.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // Creates missing parent folders and replaces an existing file. The temporary stream closes at
    // the end of its statement, so the content is written when this returns.
    void WriteFile(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    fs::path root;
    fs::path savedDirectory;
};

// The result is absolute, with dots folded and links followed, and a path that does not exist is
// still folded. From root/dir, "../nowhere/../x.pdf" becomes root/x.pdf although "nowhere" does
// not exist.
TEST_F(FileUtilsTest, ResolveFullPath) {
    WriteFile(root / "dir" / "file.pdf", "x");
    fs::create_symlink(root / "dir" / "file.pdf", root / "link.pdf");
    // Two components of 120 characters below root, plus the file name, give a path longer than 260
    // units.
    std::string longDir = (root / std::string(120, 'd') / std::string(120, 'e')).string();
    WriteFile(fs::path(longDir) / "a-long-file-name.pdf", "x");
    // The relative cases are resolved against this folder, not against root.
    fs::current_path(root / "dir");
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"file.pdf", (root / "dir" / "file.pdf").string()},                 // relative, existing
        {"../dir/./file.pdf", (root / "dir" / "file.pdf").string()},       // dot-dot folded
        {"missing.pdf", (root / "dir" / "missing.pdf").string()},          // missing: the full path
        {"../nowhere/../x.pdf", (root / "x.pdf").string()},                // missing, folded
        {(root / "link.pdf").string(), (root / "dir" / "file.pdf").string()},  // links resolved
        {longDir + "/../" + std::string(120, 'e') + "/a-long-file-name.pdf",
         longDir + "/a-long-file-name.pdf"},  // beyond 260 units: no prefix, no short names
        {"/", "/"},
    };
    for (const auto& c : cases) {
        WideText resolved(ResolveFullPath(W(c.input).c_str()));
        EXPECT_EQ(U(resolved.get()), c.expected) << c.input;
    }
    EXPECT_EQ(ResolveFullPath(nullptr), nullptr);
    WideText empty(ResolveFullPath(u""));
    EXPECT_TRUE(SameText(empty.get(), u""));  // never fails: the path as given
}

// What counts is where a path really leads, not how it is spelled. The expected result is the
// resolved path, or null when it lies outside the folder, is the folder itself, or when the folder
// is empty.
TEST_F(FileUtilsTest, ResolveInsideFolderKeepsToTheFolderTree) {
    WriteFile(root / "doc" / "sub" / "page.png", "x");
    WriteFile(root / "doc-other" / "page.png", "x");
    WriteFile(root / "outside.png", "x");
    // A relative link target counts from the folder of the link, so this one leads to
    // doc/sub/page.png.
    fs::create_symlink("sub/page.png", root / "doc" / "inner-link.png");
    fs::create_symlink(root / "outside.png", root / "doc" / "outer-link.png");
    // Leads from doc up to root: "doc/parent/outside.png" looks like a path below doc but means
    // root/outside.png.
    fs::create_symlink("..", root / "doc" / "parent");
    fs::create_symlink("/nowhere/at/all.png", root / "doc" / "dangling.png");
    // Both the path and the folder may be relative, as in the third case, and are then taken from
    // here.
    fs::current_path(root);
    struct Case {
        std::string path;
        std::string folder;
        std::string expected;  // "" for null
    };
    const std::string doc = (root / "doc").string();
    const std::string inside = (root / "doc" / "sub" / "page.png").string();
    const Case cases[] = {
        {doc + "/sub/page.png", doc, inside},
        {doc + "/sub/page.png", doc + "/", inside},            // trailing separator on the folder
        {"doc/sub/../sub/page.png", "doc", inside},            // relative to the working folder
        {doc + "/inner-link.png", doc, inside},                // a link that stays inside
        {doc + "/missing.png", doc, doc + "/missing.png"},     // missing, but inside
        {doc + "/dangling.png", doc, doc + "/dangling.png"},   // a dangling link is not followed
        {doc + "/outer-link.png", doc, ""},
        {doc + "/parent/outside.png", doc, ""},
        {doc + "/../outside.png", doc, ""},
        {doc + "/sub/../../outside.png", doc, ""},
        {(root / "doc-other" / "page.png").string(), doc, ""},  // a sibling whose name extends it
        {doc, doc, ""},                                         // the folder itself
        {doc + "/", doc, ""},
        {"/etc/passwd", doc, ""},
        {doc + "/sub/page.png", "", ""},
    };
    for (const Case& c : cases) {
        WideText resolved(ResolveInsideFolder(W(c.path).c_str(), W(c.folder).c_str()));
        // Null is shown as an empty string, which is how the table writes a refusal.
        EXPECT_EQ(resolved ? U(resolved.get()) : "", c.expected) << c.path << " in " << c.folder;
    }
    EXPECT_EQ(ResolveInsideFolder(nullptr, u"/"), nullptr);
    WideText anywhere(ResolveInsideFolder(u"/etc/passwd", u"/"));
    EXPECT_EQ(U(anywhere.get()), "/etc/passwd");  // the root folder holds everything
}

// Both kinds of slash separate components, even mixed in one path. The folder keeps its separator
// only at a root: "C:\\file.pdf" gives "C:\\", but "C:\\dir.d\\file" gives "C:\\dir.d". A bare
// name gives ".". An extension starts at the last dot of the last component, so the dot in "dir.d"
// does not count.
TEST_F(FileUtilsTest, PathArithmetic) {
    struct Case {
        const char16_t* path;
        const char16_t* lastComponent;
        const char16_t* extension;
        const char16_t* directory;
    };
    const Case cases[] = {
        {u"C:\\file.pdf", u"file.pdf", u".pdf", u"C:\\"},
        {u"file.pdf", u"file.pdf", u".pdf", u"."},
        {u"\\file.pdf", u"file.pdf", u".pdf", u"\\"},
        {u"/file.pdf", u"file.pdf", u".pdf", u"/"},
        {u"C:\\dir.d\\file", u"file", u"", u"C:\\dir.d"},
        {u"/a/b.tar.gz", u"b.tar.gz", u".gz", u"/a"},
        {u"/a/dir/", u"", u"", u"/a/dir"},
        {u"\\\\server", u"server", u"", u"\\\\server"},
        {u"mixed/dir\\name.txt", u"name.txt", u".txt", u"mixed/dir"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(SameText(LastComponentOf(c.path), c.lastComponent)) << U(c.path);
        EXPECT_TRUE(SameText(ExtensionOf(c.path), c.extension)) << U(c.path);
        WideText directory(DirectoryOf(c.path));
        EXPECT_TRUE(SameText(directory.get(), c.directory)) << U(c.path) << " -> " << U(directory.get());
    }
    const WCHAR* noExtension = u"C:\\dir.d\\file";
    // Without an extension the result points at the terminator of the path itself, not at some
    // other empty string, so callers can use it as the position where the name ends.
    EXPECT_EQ(ExtensionOf(noExtension), noExtension + TextLength(noExtension));

    struct JoinCase {
        const char16_t* directory;
        const char16_t* name;
        const char16_t* expected;
    };
    // Exactly one separator ends up between the parts, whichever side brings it. When both do, one
    // is dropped: "/a\\" and "\\b" give "/a\\b".
    const JoinCase joins[] = {
        {u"/a", u"b", u"/a/b"}, {u"/a/", u"b", u"/a/b"}, {u"/a", u"/b", u"/a/b"}, {u"/a\\", u"\\b", u"/a\\b"},
    };
    for (const auto& j : joins) {
        WideText joined(CombinePath(j.directory, j.name));
        EXPECT_TRUE(SameText(joined.get(), j.expected)) << U(joined.get());
    }
    // A null name asks for the path of the module itself, which must be an existing file; with a
    // name, the result lies in the folder of that module.
    WideText self(PathInModuleDir(nullptr));
    ASSERT_NE(self.get(), nullptr);
    EXPECT_TRUE(IsRegularFile(self.get())) << U(self.get());
    WideText beside(PathInModuleDir(u"x.dll"));
    // The temporary unique_ptr lives until the end of the whole statement, so the folder text is
    // freed only after CombinePath has read it.
    WideText expected(CombinePath(std::unique_ptr<WCHAR, FreeDeleter>(DirectoryOf(self.get())).get(), u"x.dll"));
    EXPECT_TRUE(SameText(beside.get(), expected.get()));
}

// Because of the zeros the data can be scanned as a terminated string, even as 16-bit text of odd
// length: after the 3 bytes of "abc", the zeros at offsets 3 to 5 include the full unit at offset
// 4. They are not part of the reported size.
TEST_F(FileUtilsTest, WholeFileReadsEndWithThreeZeroBytes) {
    struct Case {
        std::string content;
    };
    // The third content has zeros inside, so its length of 3 must be given; otherwise the string
    // would end at the first of them.
    const Case cases[] = {{""}, {"abc"}, {std::string("\0\xFF\0", 3)}, {std::string(100000, 'q')}};
    for (const auto& c : cases) {
        fs::path path = root / "data.bin";
        WriteFile(path, c.content);
        // A value that is never right, so the empty file passes only if a size of 0 is really
        // stored.
        size_t size = 12345;
        std::unique_ptr<char, FreeDeleter> data(ReadWholeFile(W(path.string()).c_str(), &size));
        ASSERT_NE(data.get(), nullptr) << c.content.size();
        EXPECT_EQ(size, c.content.size());
        EXPECT_EQ(std::string(data.get(), size), c.content);
        EXPECT_EQ(std::string(data.get() + size, 3), std::string(3, '\0'));
        EXPECT_EQ(SizeOfFile(W(path.string()).c_str()), static_cast<int64_t>(c.content.size()));
    }
    // A failed read must leave the caller's size as it was.
    size_t untouched = 7;
    EXPECT_EQ(ReadWholeFile(W((root / "missing").string()).c_str(), &untouched), nullptr);
    EXPECT_EQ(untouched, 7u);
    EXPECT_EQ(ReadWholeFile(W(root.string()).c_str()), nullptr);  // a directory is no file
    EXPECT_EQ(SizeOfFile(nullptr), -1);
    EXPECT_EQ(SizeOfFile(W((root / "missing").string()).c_str()), -1);
}

// Opening a pipe for reading normally waits for a writer. There is none here, so an ordinary open
// would hang the test instead of failing it.
TEST_F(FileUtilsTest, FifoIsRefusedWithoutBlocking) {
    fs::path fifo = root / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ReadWholeFile(W(fifo.string()).c_str()), nullptr);
    EXPECT_FALSE(IsRegularFile(W(fifo.string()).c_str()));
}

TEST_F(FileUtilsTest, WritesStartsAndTimes) {
    std::u16string path = W((root / "out.txt").string());
    EXPECT_TRUE(WriteWholeFile(path.c_str(), "hello world", 11));
    // Had the old content stayed, the size below would still be 11.
    EXPECT_TRUE(WriteWholeFile(path.c_str(), "hello", 5));  // truncates
    EXPECT_EQ(SizeOfFile(path.c_str()), 5);
    char start[3];
    EXPECT_TRUE(ReadFileStart(path.c_str(), start, 3));
    EXPECT_EQ(std::string(start, 3), "hel");
    char more[10];
    // The file has only 5 bytes, and a start that cannot be filled completely counts as a failure.
    // For the same reason the 6 bytes of "hello!" cannot match below.
    EXPECT_FALSE(ReadFileStart(path.c_str(), more, 10));
    EXPECT_TRUE(FileBeginsWith(path.c_str(), "hell", 4));
    EXPECT_FALSE(FileBeginsWith(path.c_str(), "help", 4));
    EXPECT_FALSE(FileBeginsWith(path.c_str(), "hello!", 6));
    // Missing parent folders are not created.
    EXPECT_FALSE(WriteWholeFile(W((root / "no" / "dir" / "f").string()).c_str(), "x", 1));

    // FILETIME: 100-ns ticks since 1601 from the modification time.
    fs::last_write_time(root / "out.txt", fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1700000000))));
    // 11644473600 is the number of seconds from 1601 to 1970. The sum is 13344473600 seconds, or
    // 133444736000000000 ticks.
    EXPECT_EQ(FileModifiedTime(path.c_str()), (1700000000LL + 11644473600LL) * 10000000LL);
    EXPECT_EQ(FileModifiedTime(W((root / "missing").string()).c_str()), 0);
}

TEST_F(FileUtilsTest, TempFilesAreNewEmptyAndInTmpdir) {
    const char* saved = std::getenv("TMPDIR");
    // Copied because the pointer from getenv may no longer be valid once setenv has changed the
    // variable.
    std::string savedValue = saved ? saved : "";
    setenv("TMPDIR", root.c_str(), 1);
    WideText first(MakeTempFile());
    WideText second(MakeTempFile());
    // Restored before the first ASSERT, since that returns from the test at once and would leave
    // TMPDIR naming a folder that is soon removed. A variable that was unset is unset again, not
    // made empty.
    if (saved) {
        setenv("TMPDIR", savedValue.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    ASSERT_NE(first.get(), nullptr);
    ASSERT_NE(second.get(), nullptr);
    EXPECT_FALSE(SameText(first.get(), second.get()));
    fs::path path = U(first.get());
    EXPECT_EQ(path.parent_path(), root);
    // Searching backwards from position 0 can match only there, so this tests for the prefix.
    EXPECT_EQ(path.filename().string().rfind("PsE", 0), 0u);
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_TRUE(DeleteFileAt(first.get()));
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileUtilsTest, TempDirectoriesArePrivateAndTreesGoWhole) {
    const char* saved = std::getenv("TMPDIR");
    std::string savedValue = saved ? saved : "";
    setenv("TMPDIR", root.c_str(), 1);
    WideText folder(MakeTempDirectory());
    if (saved) {
        setenv("TMPDIR", savedValue.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    ASSERT_NE(folder.get(), nullptr);
    fs::path path = U(folder.get());
    EXPECT_EQ(path.parent_path(), root);
    EXPECT_EQ(path.filename().string().rfind("PsE", 0), 0u);
    ASSERT_TRUE(fs::is_directory(path));
    // Read, write and search for the owner and nothing for anyone else, that is mode 0700.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);

    // Nested folders, a read-only file, and links out of the tree: the links go, never what
    // they point at.
    WriteFile(path / "a.pdf", "x");
    WriteFile(path / "sub" / "deeper" / "b", "y");
    // Removing a file needs write permission on its folder, not on the file, so this one must not
    // stop the deletion.
    fs::permissions(path / "a.pdf", fs::perms::owner_read);
    WriteFile(root / "outside" / "keep.txt", "keep");
    fs::create_directory_symlink(root / "outside", path / "sub" / "link-to-dir");
    fs::create_symlink(root / "outside" / "keep.txt", path / "link-to-file");
    EXPECT_TRUE(DeleteDirectoryTree(folder.get()));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(root / "outside" / "keep.txt"));

    EXPECT_FALSE(DeleteDirectoryTree(folder.get()));  // gone already
    EXPECT_FALSE(DeleteDirectoryTree(W((root / "outside" / "keep.txt").string()).c_str()));  // not a folder
    EXPECT_TRUE(fs::exists(root / "outside" / "keep.txt"));
    EXPECT_FALSE(DeleteDirectoryTree(nullptr));
}

// Fifty files in numbered folders, one at the top and one deeper down make 52 expected paths.
// Empty folders and the pipe must not appear among them.
TEST_F(FileUtilsTest, RecursiveWalkFindsEveryFileAndClosesEverySearch) {
    std::set<std::string> expected;
    for (int i = 0; i < 50; i++) {
        fs::path file = root / ("sub" + std::to_string(i)) / ("f" + std::to_string(i) + ".png");
        WriteFile(file, "x");
        expected.insert(file.string());
    }
    WriteFile(root / "top.jpg", "x");
    expected.insert((root / "top.jpg").string());
    fs::create_directories(root / "sub7" / "deeper" / "empty");
    WriteFile(root / "sub7" / "deeper" / "d.gif", "x");
    expected.insert((root / "sub7" / "deeper" / "d.gif").string());
    // Points back to the top, so a walk that followed it would go round and find the same files
    // under ever longer paths.
    fs::create_directory_symlink(root, root / "sub3" / "loop");  // must not be followed
    ASSERT_EQ(mkfifo((root / "sub4" / "pipe").c_str(), 0600), 0);  // not a file: skipped

    // Each open search holds a directory descriptor: a walk that has ended holds none.
    size_t descriptorsBefore = OpenDescriptorCount();
    std::set<std::string> found;
    {
        DirWalker walker(W(root.string()).c_str(), true);
        for (const WCHAR* path = walker.Start(); path; path = walker.Advance()) {
            EXPECT_TRUE(found.insert(U(path)).second) << "twice: " << U(path);
            // Ends the test if the walk runs in circles, instead of letting it go on.
            ASSERT_LT(found.size(), 1000u);
        }
        // Checked while the walker still exists: its searches must be closed by the time Advance
        // returns null, not just in the destructor.
        EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
    }
    EXPECT_EQ(found, expected);

    DirWalker flat(W(root.string()).c_str(), false);
    int count = 0;
    for (const WCHAR* path = flat.Start(); path; path = flat.Advance()) count++;
    // Only top.jpg lies directly in the folder; without recursion the folders beside it are
    // neither entered nor reported.
    EXPECT_EQ(count, 1);

    DirWalker missing(W((root / "missing").string()).c_str(), true);
    EXPECT_EQ(missing.Start(), nullptr);
}

TEST_F(FileUtilsTest, NamesThatAreNotUtf8CanBeOpenedAgain) {
    std::string rawName = "scan\xFF\xE9-01.png";  // Latin-1 bytes, as old archives and disks have them
    WriteFile(root / rawName, "image");
    DirWalker walker(W(root.string()).c_str(), false);
    const WCHAR* found = walker.Start();
    ASSERT_NE(found, nullptr);
    // PathToUtf8 has to give back the two bytes that are not UTF-8 exactly, because the name on
    // disk consists of them.
    EXPECT_EQ(PathToUtf8(found), (root / rawName).string());
    std::unique_ptr<char, FreeDeleter> data(ReadWholeFile(found));
    ASSERT_NE(data.get(), nullptr);
    EXPECT_STREQ(data.get(), "image");
    EXPECT_EQ(walker.Advance(), nullptr);

    struct Case {
        std::string bytes;
    };
    // Next to valid text there are a lone lead byte, an encoded surrogate and a four-byte
    // character. The literal is split before "b" because the hex escape would otherwise take that
    // letter as another digit.
    const Case cases[] = {{"plain"}, {"caf\xC3\xA9"}, {"\xC3"}, {"a\xED\xA0\x80" "b"}, {"\xF0\x9F\x98\x80"}, {""}};
    for (const auto& c : cases) EXPECT_EQ(PathToUtf8(PathFromUtf8(c.bytes.c_str()).c_str()), c.bytes) << c.bytes;
}

// The query and the fragment are cut off, and what remains is unescaped. A percent sign without
// two hex digits after it stays as written, as in "100%" and "%zz%4".
TEST(FileRefTest, DecodeFileRefCutsAndUnescapes) {
    struct Case {
        const char16_t* reference;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"my%20file.pdf#page=3", u"my file.pdf"},
        {u"dir/a%2Fb?x=1#y", u"dir/a/b"},
        {u"caf%C3%A9.epub", u"caf\u00e9.epub"},  // escapes are UTF-8 bytes
        {u"100%", u"100%"},
        {u"%zz%4", u"%zz%4"},
        {u"%00end", u"%00end"},  // a zero byte would cut the path short: kept as written
        {u"plain", u"plain"},
        {u"#only", u""},
    };
    for (const auto& c : cases) {
        WideText decoded(DecodeFileRef(c.reference));
        EXPECT_TRUE(SameText(decoded.get(), c.expected)) << U(c.reference) << " -> " << U(decoded.get());
    }
    EXPECT_EQ(DecodeFileRef(nullptr), nullptr);
}

TEST(StreamHelpersTest, BytesInAndOut) {
    // The size passed below is one less than the array, so the terminator is not part of the
    // stream.
    const char data[] = "stream content";
    StreamRef stream(StreamFromBytes(data, sizeof(data) - 1));
    ASSERT_TRUE(stream);
    char* buffer = nullptr;
    size_t size = 0;
    ASSERT_EQ(ReadStreamAll(stream.Get(), &buffer, &size), S_OK);
    EXPECT_EQ(std::string(buffer, size), "stream content");
    EXPECT_EQ(std::string(buffer + size, 3), std::string(3, '\0'));
    // The buffer belongs to the caller and is released with free. This must happen before the
    // variable is used for the next read.
    std::free(buffer);
    // Null data with a length is refused, whereas an empty source gives a valid stream whose read
    // still returns a buffer to free.
    EXPECT_EQ(StreamFromBytes(nullptr, 3), nullptr);
    EXPECT_EQ(ReadStreamAll(nullptr, &buffer, &size), E_INVALIDARG);
    StreamRef empty(StreamFromBytes("", 0));
    ASSERT_TRUE(empty);
    ASSERT_EQ(ReadStreamAll(empty.Get(), &buffer, &size), S_OK);
    EXPECT_EQ(size, 0u);
    std::free(buffer);
}

// Reports more bytes than it delivers.
class ShortStream : public IStream {
public:
    // The object lives on the stack of the test, so the count is fixed and Release must never
    // delete it.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
        // At most 4 bytes come per call, yet the result is S_OK, so just the count reveals the
        // shortage: a read of 10 bytes gets 4.
        ULONG n = count < 4 ? count : 4;
        std::memset(buffer, 'x', n);
        *read = n;
        return S_OK;
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return S_OK; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* stat, DWORD) override {
        // Clears the whole structure, so only the size carries a value.
        std::memset(stat, 0, sizeof(*stat));
        stat->cbSize.QuadPart = reported;
        return S_OK;
    }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
    uint64_t reported = 10;
};

TEST(StreamHelpersTest, ShortOrHugeStreamsFailAndLeaveTheOutputsAlone) {
    struct Case {
        uint64_t reported;
        bool outOfMemory;
    };
    // 0x100000000 does not fit into 32 bits. 0xFFFFFFFD does, but with the three closing zero
    // bytes it becomes 0x100000000 as well, so both have to be refused as too large.
    const Case cases[] = {{10, false}, {0x100000000ULL, true}, {0xFFFFFFFDULL, true}};
    for (const auto& c : cases) {
        ShortStream stream;
        stream.reported = c.reported;
        // Marker values that are compared but never dereferenced; they show that a failure writes
        // to neither output.
        char* buffer = reinterpret_cast<char*>(0x1);
        size_t size = 77;
        HRESULT hr = ReadStreamAll(&stream, &buffer, &size);
        EXPECT_TRUE(FAILED(hr)) << c.reported;
        if (c.outOfMemory) {
            EXPECT_EQ(hr, E_OUTOFMEMORY) << c.reported;
        }
        EXPECT_EQ(buffer, reinterpret_cast<char*>(0x1));
        EXPECT_EQ(size, 77u);
    }
}

}  // namespace
