// The zlib stream facility: round trips, when progress fires, positions,
// skipping, the stream copy and every failure with its message.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "memory_stream.h"
#include "test_support.h"
#include "zabalko/zlib_stream.h"
#include "codec/zlib_result.h"

using namespace zabalko;
using ztest::MemoryStream;

namespace {

// Feeds the content in uneven pieces and returns what reached dest. When sizesAtProgress is given,
// it collects the size of dest at each notification.
std::string CompressWith(TCompressionLevel level, const std::string& content, std::vector<std::int64_t>* sizesAtProgress = nullptr)
{
    MemoryStream dest;
    TCompressionStream cs(level, dest);
    if (sizesAtProgress)
        cs.SetOnProgress([&](TCustomZlibStream&) { sizesAtProgress->push_back(static_cast<std::int64_t>(dest.Data.size())); });
    // Odd-sized writes, as entry headers and data come.
    std::size_t at = 0;
    // The step runs 1, 8, 57, 400, 2801, 19608, 37254 and so on. The added 1 keeps it above zero,
    // so the loop moves on, and the modulus keeps a piece at 100,003 bytes or less.
    std::size_t step = 1;
    while (at < content.size()) {
        const std::size_t n = std::min(step, content.size() - at);
        EXPECT_EQ(cs.Write(content.data() + at, static_cast<std::int64_t>(n)), static_cast<std::int64_t>(n));
        at += n;
        step = step * 7 % 100003 + 1;
    }
    // Position counts the bytes taken in, not the compressed bytes written.
    EXPECT_EQ(cs.Position(), static_cast<std::int64_t>(content.size()));
    // The count is taken right before Finish, so a notification raised by Finish itself would show
    // as a difference.
    const std::size_t before = sizesAtProgress ? sizesAtProgress->size() : 0;
    cs.Finish();
    if (sizesAtProgress) {
        EXPECT_EQ(sizesAtProgress->size(), before) << "no notification while finishing";
    }
    return dest.Data;
}

class LevelTest : public ::testing::TestWithParam<TCompressionLevel> {};

// Checks both directions apart: plain zlib must read what the component wrote, and the component's
// own reader must give the same bytes back from one large request.
TEST_P(LevelTest, RoundTripsAndStandardZlibReadsIt)
{
    const std::string content = ztest::Bytes(700000, true) + ztest::Bytes(300000, false);
    const std::string packed = CompressWith(GetParam(), content);
    EXPECT_EQ(ztest::ZlibDecompress(packed), content);

    MemoryStream source(packed);
    TDecompressionStream ds(source);
    std::string back(content.size(), '\0');
    ds.ReadBuffer(back.data(), static_cast<std::int64_t>(back.size()));
    EXPECT_EQ(back, content);
    EXPECT_EQ(ds.Position(), static_cast<std::int64_t>(content.size()));
}

INSTANTIATE_TEST_SUITE_P(AllLevels, LevelTest, ::testing::Values(clNone, clFastest, clDefault, clMax),
                         ztest::LevelName);

// These are zlib's own level numbers: 0 stores, 1 is fastest, 9 is best, and -1 lets zlib choose
// its default.
TEST(ZlibLevel, MapsEachLevel)
{
    EXPECT_EQ(ZlibLevel(clNone), 0);
    EXPECT_EQ(ZlibLevel(clFastest), 1);
    EXPECT_EQ(ZlibLevel(clDefault), -1);
    EXPECT_EQ(ZlibLevel(clMax), 9);
}

TEST(CompressionProgress, FiresOncePerFullOutputBufferAndNeverWhileFinishing)
{
    const std::string content = ztest::Bytes(1000000, false);  // stored: output about as large
    std::vector<std::int64_t> sizes;
    const std::string packed = CompressWith(clNone, content, &sizes);
    // 1,000,000 bytes fill 65,536-byte buffers 15 times (983,040 bytes). The bound asks for 14,
    // which leaves room for data zlib holds back until Finish.
    ASSERT_GE(sizes.size(), 14u);
    for (std::size_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], static_cast<std::int64_t>(i + 1) * 65536) << "notification " << i;
    // The added 1 turns the comparison into "at most": the full buffers may make up the whole
    // output but cannot exceed it.
    EXPECT_LT(static_cast<std::int64_t>(sizes.size()) * 65536, static_cast<std::int64_t>(packed.size()) + 1);
}

TEST(DecompressionProgress, FiresAtFirstReadAndAtEachRefill)
{
    const std::string content = ztest::Bytes(600000, false);
    const std::string packed = CompressWith(clNone, content);
    MemoryStream source(packed);
    TDecompressionStream ds(source);
    std::vector<std::int64_t> consumed;
    std::vector<std::int64_t> positions;
    // Both values are taken inside the handler: how far the source had been read, and how much had
    // been unpacked by then.
    ds.SetOnProgress([&](TCustomZlibStream& s) {
        consumed.push_back(source.Pos);
        positions.push_back(s.Position());
    });
    char first[14];
    ds.ReadBuffer(first, sizeof first);
    ASSERT_EQ(consumed.size(), 1u) << "the first read refills once";
    // The handler runs after the source is read but before anything is unpacked from that piece,
    // so the position is still 0.
    EXPECT_EQ(positions[0], 0);
    std::string rest(content.size() - sizeof first, '\0');
    ds.ReadBuffer(rest.data(), static_cast<std::int64_t>(rest.size()));
    // Rounds up: a little over 600,000 packed bytes need 10 pieces, as nine hold 589,824. The
    // bounds below accept one fewer, since a reader that has its bytes need not fetch a last piece
    // holding just the end of the stream.
    const std::size_t refills = (packed.size() + 65535) / 65536;
    EXPECT_GE(consumed.size(), refills - 1);
    EXPECT_LE(consumed.size(), refills);
    // Each refill takes a full 65,536 bytes except the last, which stops at the end of the source,
    // hence the minimum.
    for (std::size_t i = 0; i < consumed.size(); ++i)
        EXPECT_EQ(consumed[i], std::min<std::int64_t>(static_cast<std::int64_t>(i + 1) * 65536, static_cast<std::int64_t>(packed.size())));
}

TEST(DecompressionSkip, DiscardsForwardAndKeepsPosition)
{
    const std::string content = ztest::Bytes(100000, true);
    MemoryStream source(CompressWith(clDefault, content));
    TDecompressionStream ds(source);
    // A seek by 0 from the current position serves as a query and must not move the stream.
    EXPECT_EQ(ds.Seek(0, soCurrent), 0);
    EXPECT_EQ(ds.Seek(12345, soCurrent), 12345);
    char c;
    ds.ReadBuffer(&c, 1);
    EXPECT_EQ(c, content[12345]);
    // The position is 12,346 after the one-byte read, so this absolute seek skips 7,654 bytes
    // forward.
    EXPECT_EQ(ds.Seek(20000, soBeginning), 20000);
    ds.ReadBuffer(&c, 1);
    EXPECT_EQ(c, content[20000]);
}

TEST(StreamOperations, InvalidOnesThrowWithTheirMessage)
{
    MemoryStream dest;
    TCompressionStream cs(clDefault, dest);
    MemoryStream source(CompressWith(clDefault, "hello world"));
    TDecompressionStream ds(source);
    char buf[4];
    // Moves the stream to position 4, so that both seeks in the table, to 3 and to 1, lead
    // backwards.
    ds.ReadBuffer(buf, 4);
    struct Case {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"compress_read", [&] { cs.Read(buf, 1); }},
        {"compress_size", [&] { cs.Size(); }},
        {"compress_seek", [&] { cs.Seek(5, soBeginning); }},
        {"decompress_write", [&] { ds.Write(buf, 1); }},
        {"decompress_size", [&] { ds.Size(); }},
        {"decompress_seek_back", [&] { ds.Seek(-1, soCurrent); }},
        {"decompress_seek_before", [&] { ds.Seek(1, soBeginning); }},
    };
    // Catching the exception by hand lets the message be compared too; an exception of another
    // type escapes and fails the test.
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.name << " did not throw";
        } catch (const EZlibError& e) {
            EXPECT_STREQ(e.what(), "Invalid stream operation") << c.name;
        }
    }
}

TEST(DecompressionFailures, ThrowErrorAndNeverWait)
{
    const std::string content = ztest::Bytes(50000, false);
    const std::string packed = CompressWith(clDefault, content);
    std::string corrupt = packed;
    // Both bytes lie past the two-byte zlib header, so the header is still accepted and the
    // failure has to come from the data or its checksum.
    corrupt[100] ^= 0x55;
    corrupt[101] ^= 0x55;
    // "past_end_of_zlib_data" asks for one byte more than the content, which the trailing bytes
    // must not supply. "not_zlib" starts with 0x78, a valid first byte, but 0x7878 is 30,840, no
    // multiple of 31, so the header check refuses it.
    struct Case {
        const char* name;
        std::string data;
        std::size_t readCount;
    } cases[] = {
        {"truncated", packed.substr(0, packed.size() / 2), content.size()},
        {"past_end_of_zlib_data", packed + "trailing bytes", content.size() + 1},
        {"not_zlib", std::string(300, 'x'), 10},
        {"corrupt", corrupt, content.size()},
        {"empty_source", std::string(), 1},
    };
    for (const auto& c : cases) {
        MemoryStream source(c.data);
        TDecompressionStream ds(source);
        std::string out(c.readCount, '\0');
        try {
            ds.Read(out.data(), static_cast<std::int64_t>(out.size()));
            ADD_FAILURE() << c.name << " did not throw";
        } catch (const EDecompressionError& e) {
            EXPECT_STREQ(e.what(), "error") << c.name;
        }
    }
}

TEST(StreamCopy, CopiesInPiecesAndReportsShortReadsAndWrites)
{
    MemoryStream source(ztest::Bytes(200000, false));
    MemoryStream dest;
    EXPECT_EQ(dest.CopyFrom(source, 0), 0);
    EXPECT_TRUE(dest.Data.empty()) << "a count of 0 copies nothing";
    dest.CopyFrom(source, 150000);
    EXPECT_EQ(dest.Data, source.Data.substr(0, 150000));
    // The copy goes in pieces of at most 61,440 bytes; 150,000 is two of those and one of 27,120.
    EXPECT_EQ(source.LargestRead, 61440);

    try {
        dest.CopyFrom(source, 100000);  // only 50,000 left
        ADD_FAILURE() << "short read not reported";
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }

    MemoryStream small;
    small.WriteCap = 1000;
    // The source holds all 5,000 bytes asked for, so the error can come only from the writing
    // side.
    MemoryStream more(ztest::Bytes(5000, true));
    try {
        small.CopyFrom(more, 5000);
        ADD_FAILURE() << "short write not reported";
    } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Stream write error");
    }
}

TEST(CompressionRelease, AnUnfinishedStreamIsDiscardedQuietly)
{
    MemoryStream dest;
    {
        // The inner block ends the stream's life without Finish, before dest is looked at. The
        // three bytes were still held inside it.
        TCompressionStream cs(clDefault, dest);
        cs.WriteBuffer("abc", 3);
    }
    EXPECT_TRUE(dest.Data.empty());
}

TEST(CompressionRelease, AFailedWriteWhileFinishingEscapes)
{
    MemoryStream dest;
    dest.WriteCap = 10;
    TCompressionStream cs(clNone, dest);
    const std::string content = ztest::Bytes(1000, false);
    // 1,000 bytes are far from filling the output buffer, so dest is first written to by Finish,
    // and the error must come out of that call.
    cs.WriteBuffer(content.data(), 1000);
    EXPECT_THROW(cs.Finish(), EWriteError);
}

TEST(ZlibResults, EachCodeHasItsMeaning)
{
    // The sign of a code does not decide: Z_NEED_DICT is positive and still a failure, and so is
    // Z_BUF_ERROR, which zlib itself does not treat as fatal. 42 stands for codes zlib does not
    // define.
    struct Row {
        int code;
        ZlibOutcome outcome;
    } rows[] = {
        {Z_OK, ZlibOutcome::Progress},          {Z_STREAM_END, ZlibOutcome::StreamEnd},
        {Z_NEED_DICT, ZlibOutcome::Failure},    {Z_ERRNO, ZlibOutcome::Failure},
        {Z_STREAM_ERROR, ZlibOutcome::Failure}, {Z_DATA_ERROR, ZlibOutcome::Failure},
        {Z_MEM_ERROR, ZlibOutcome::Failure},    {Z_BUF_ERROR, ZlibOutcome::Failure},
        {Z_VERSION_ERROR, ZlibOutcome::Failure}, {42, ZlibOutcome::Failure},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ClassifyZlibResult(r.code), r.outcome) << "code " << r.code;
}

}  // namespace
