// IStream: the growable memory stream and the file stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/Stream.h"
#include "utils/TextUtils.h"

namespace {

// Checks both kinds of stream through the IStream calls: reading, writing, seeking, size, cloning
// and failure results. The tests run as one sequence on a single stream, so each step relies on
// the position and contents left by the one before. Offset wraps a number for Seek, and ReadAll
// returns what a single Read delivers.
LARGE_INTEGER Offset(int64_t v) {
    LARGE_INTEGER li;
    li.QuadPart = v;
    return li;
}

// Makes one Read of up to `max` bytes and trims the string to the count reported, so reading at
// the end gives an empty string. The stream's position moves on by that count.
std::string ReadAll(IStream* s, ULONG max = 1000) {
    std::string out(max, '\0');
    ULONG got = 0;
    EXPECT_TRUE(SUCCEEDED(s->Read(out.data(), max, &got)));
    out.resize(got);
    return out;
}

TEST(StreamTest, MemoryStreamWritesSeeksAndGrows) {
    StreamRef stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Slot()), S_OK);
    ULONG written = 0;
    EXPECT_EQ(stream->Write("hello", 5, &written), S_OK);
    EXPECT_EQ(written, 5u);
    ULARGE_INTEGER position;
    struct SeekCase {
        int64_t move;
        DWORD origin;
        HRESULT result;
        uint64_t position;
    };
    // Each row starts where the last one ended, the first at 5 after "hello". From the end, -1
    // gives 4; -10 would then land at -6, so it is refused and the position stays 4, as it does
    // for the unknown origin 7. The last row goes to 8, past the end.
    const SeekCase seeks[] = {
        {0, STREAM_SEEK_SET, S_OK, 0},  {2, STREAM_SEEK_CUR, S_OK, 2},
        {-1, STREAM_SEEK_END, S_OK, 4}, {-10, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 4},
        {3, 7, STG_E_INVALIDFUNCTION, 4}, {8, STREAM_SEEK_SET, S_OK, 8},
    };
    for (const auto& c : seeks) {
        EXPECT_EQ(stream->Seek(Offset(c.move), c.origin, &position), c.result) << c.move << " from " << c.origin;
        LARGE_INTEGER zero = Offset(0);
        // A move by zero reads the position back, so the check also holds for rows whose Seek
        // fails.
        stream->Seek(zero, STREAM_SEEK_CUR, &position);
        EXPECT_EQ(position.QuadPart, c.position) << c.move << " from " << c.origin;
    }
    // Writing past the end fills the gap with zeros.
    EXPECT_EQ(stream->Write("!", 1, &written), S_OK);
    STATSTG stat;
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    // Five bytes of "hello", three of gap and the "!" at offset 8 make 9.
    EXPECT_EQ(stat.cbSize.QuadPart, 9u);
    stream->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
    // The explicit length is needed because the text holds null bytes, which would otherwise end
    // it at "hello".
    EXPECT_EQ(ReadAll(stream.Get()), std::string("hello\0\0\0!", 9));
    EXPECT_EQ(ReadAll(stream.Get()), "");  // at the end: nothing, but no failure

    // A clone shares the data and starts at the same position.
    stream->Seek(Offset(1), STREAM_SEEK_SET, nullptr);
    StreamRef clone;
    ASSERT_EQ(stream->Clone(clone.Slot()), S_OK);
    EXPECT_EQ(ReadAll(clone.Get(), 4), "ello");
    // The clone's read did not move the original, which is still at 1, so this replaces the first
    // "e".
    stream->Write("E", 1, &written);
    clone->Seek(Offset(1), STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(ReadAll(clone.Get(), 1), "E");
    ULARGE_INTEGER small;
    small.QuadPart = 2;
    EXPECT_EQ(stream->SetSize(small), S_OK);
    clone->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(ReadAll(clone.Get()), "hE");
}

TEST(StreamTest, FileStreamReadsAndNamesItsFile) {
    // The process id keeps test runs going on at the same time from sharing a file.
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("vrel-stream-" + std::to_string(getpid()) + ".bin");
    // The temporary ofstream closes at the end of this statement, so the bytes are in the file
    // before the stream opens it.
    std::ofstream(path, std::ios::binary) << "0123456789";
    std::u16string widePath = ToWideString(path.string());
    StreamRef stream;
    ASSERT_EQ(SHCreateStreamOnFileW(widePath.c_str(), STGM_READ, stream.Slot()), S_OK);
    stream->Seek(Offset(-3), STREAM_SEEK_END, nullptr);
    EXPECT_EQ(ReadAll(stream.Get()), "789");
    // Starts at 5 to show that the failed Write sets the count to 0 rather than leaving it alone.
    ULONG written = 5;
    EXPECT_TRUE(FAILED(stream->Write("x", 1, &written)));  // opened for reading
    EXPECT_EQ(written, 0u);
    STATSTG stat;
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 10u);
    EXPECT_EQ(ToUtf8String(stat.pwcsName), path.filename().string());
    // STATFLAG_DEFAULT asks for the name as well, and the caller has to free it; the memory stream
    // test passes STATFLAG_NONAME and has nothing to free.
    std::free(stat.pwcsName);
    StreamRef clone;
    ASSERT_EQ(stream->Clone(clone.Slot()), S_OK);
    stream.Reset(nullptr);  // the clone keeps the file open
    clone->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(ReadAll(clone.Get(), 4), "0123");
    std::filesystem::remove(path);
    StreamRef missing;
    EXPECT_EQ(SHCreateStreamOnFileW(u"/no/such/file", STGM_READ, missing.Slot()), STG_E_FILENOTFOUND);
    EXPECT_FALSE(missing);
}

}  // namespace
