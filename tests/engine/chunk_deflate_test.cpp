// Packing on several threads: the archive's bytes do not depend on the
// number of threads, any zlib inflater reads them whole, incompressible
// chunks are stored, and a stop during a pause ends the run.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "codec/chunk_deflate.h"
#include "test_support.h"

using namespace ztest;

namespace {

// The content position where the first file's data ends: the archive header
// (no password), then one entry header with the name "f1".
constexpr std::size_t kFirstData = 26 + 20 + 2;
constexpr std::size_t kChunk = TChunkDeflater::kChunk;

struct Input {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
};

std::vector<Input> Inputs()
{
    const std::string text = Bytes(3 * kChunk, true, 7);
    return {
        {"boundary_on_a_chunk", {{"f1", text.substr(0, kChunk - kFirstData)}, {"f2", Bytes(9000, true, 2)}}},
        {"boundary_before_a_chunk", {{"f1", text.substr(0, kChunk - kFirstData - 1)}, {"f2", Bytes(9000, true, 2)}}},
        {"boundary_after_a_chunk", {{"f1", text.substr(0, kChunk - kFirstData + 1)}, {"f2", Bytes(9000, true, 2)}}},
        {"content_ends_on_a_chunk", {{"f1", text.substr(0, 2 * kChunk - kFirstData)}}},
        {"empty_files", {{"f1", ""}, {"f2", ""}, {"f3", "x"}, {"f4", ""}}},
        {"one_file_of_many_chunks", {{"f1", Bytes(20 * kChunk + 12345, true, 3)}}},
        {"mixed", {{"f1", Bytes(5 * kChunk, true, 4)}, {"f2", Bytes(3 * kChunk + 7, false, 5)}, {"f3", text}}},
    };
}

class ThreadsGiveOneArchive : public EngineTest, public ::testing::WithParamInterface<TCompressionLevel> {};

TEST_P(ThreadsGiveOneArchive, WhateverTheirNumber)
{
    z.SetCompressLevel(GetParam());
    for (const Input& input : Inputs()) {
        SCOPED_TRACE(input.name);
        TStrings files;
        std::string content;
        for (const auto& [name, data] : input.files) {
            WriteFile(scratch / ("src/" + name), data);
            files.push_back(scratch / ("src/" + name));
        }
        z.SetFilesToCompress(files);
        std::map<int, std::string> archives;
        for (int threads : {1, 2, 4, 0}) {
            z.SetThreads(threads);
            z.SetArchiveFile(scratch / ("t" + std::to_string(threads) + ".zlb"));
            ASSERT_EQ(Pack(z), crOK);
            archives[threads] = ReadFile(z.ArchiveFile());
        }
        EXPECT_EQ(archives[2], archives[1]);
        EXPECT_EQ(archives[4], archives[1]);
        EXPECT_EQ(archives[0], archives[1]);

        // Any inflater reads the stream whole, its checksum included, and
        // finds the files in it.
        const std::string inflated = ZlibDecompress(archives[1]);
        std::size_t at = kFirstData - 2 - 20;  // the first entry header
        for (const auto& [name, data] : input.files) {
            at += 4 + name.size() + 4 + 8;
            std::int32_t size;
            std::memcpy(&size, inflated.data() + at, 4);
            at += 4;
            ASSERT_EQ(static_cast<std::size_t>(size), data.size());
            EXPECT_TRUE(inflated.compare(at, data.size(), data) == 0) << name;
            at += data.size();
        }
        // Then the tail of an appendable archive: a key per name, a key per
        // folder they lie in, and the mark of its last block.
        std::set<std::string> folders;
        for (const auto& [name, data] : input.files)
            for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
                folders.insert(name.substr(0, slash));
        EXPECT_EQ(inflated.compare(at, 8, "ZBKNAMES"), 0);
        EXPECT_EQ(inflated.compare(at + 12 + 8 * input.files.size(), 8, "ZBKFOLDS"), 0);
        // The catalogue: each entry's header with its place and CRC-32, then
        // the access points, 20 bytes each, and its checksum.
        const std::size_t catalogue = at + 12 + 8 * input.files.size() + 12 + 8 * folders.size();
        EXPECT_EQ(inflated.compare(catalogue, 8, "ZBKCATLG"), 0);
        std::size_t entries = 12, total = 0;
        for (const auto& [name, data] : input.files) {
            entries += 20 + name.size() + 12;
            total += data.size();
        }
        const std::size_t points = inflated.size() - 28 - catalogue - entries - 8;
        EXPECT_EQ(points % 20, 0u);
        EXPECT_GE(points / 20, 1 + total / (std::size_t{1} << 20) / 2);
        EXPECT_EQ(inflated.compare(inflated.size() - 28, 8, "ZBKAPPND"), 0);

        // And the component unpacks it.
        z.SetExtractDir(scratch / "out");
        ASSERT_EQ(Unpack(z), drOK);
        for (const auto& [name, data] : input.files)
            EXPECT_EQ(ReadFile(scratch / ("out/" + name)), data);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, ThreadsGiveOneArchive, ::testing::Values(clNone, clFastest, clDefault, clMax),
                         LevelName);

TEST_F(EngineTest, IncompressibleChunksAreStoredWithAFewBytesEach)
{
    // Deflating noise falls back to stored blocks of 16 KiB or so (zlib), or
    // costs more (ISA-L); a chunk found incompressible beforehand is stored
    // as blocks of up to 64 KiB, 5 bytes each.
    const std::size_t perChunk = 5 * ((kChunk + 65534) / 65535);
    const std::size_t size = 32 * kChunk;
    WriteFile(scratch / "src/noise.bin", Bytes(size, false, 9));
    z.SetFilesToCompress({scratch / "src/noise.bin"});
    z.SetArchiveFile(scratch / "n.zlb");
    for (TCompressionLevel level : {clFastest, clDefault, clMax}) {
        z.SetCompressLevel(level);
        ASSERT_EQ(Pack(z), crOK);
        const std::size_t overhead = ReadFile(z.ArchiveFile()).size() - size;
        // Besides: the headers, stored, and the tail of an appendable
        // archive, with the catalogue (its entry, 61 bytes, and 20 bytes
        // per access point, one per MiB, each splitting a stored block).
        EXPECT_LT(overhead, 32 * perChunk + 160 + 61 + 8 * (20 + 5)) << "level " << level;
    }
}

TEST_F(EngineTest, AStopDuringAPauseOfAManyThreadedPackEndsIt)
{
    WriteFile(scratch / "src/a.txt", Bytes(64 * kChunk, true, 11));
    WriteFile(scratch / "a.zlb", "the earlier archive");
    z.SetFilesToCompress({scratch / "src/a.txt"});
    z.SetArchiveFile(scratch / "a.zlb");
    z.SetThreads(4);
    z.SetCompressLevel(clMax);
    int events = 0;
    z.SetOnCompress([&](TZabalko& sender, auto&&...) {
        if (++events == 2)
            sender.Pause();
    });
    std::optional<TCompressResults> result;
    z.SetOnCompressFinish([&](TZabalko&, TCompressResults r, bool) { result = r; });
    z.Compress();
    PumpUntil([&] { return z.Paused(); });
    z.Stop();
    PumpUntil([&] { return result.has_value() && !z.Threaded(); });
    EXPECT_EQ(*result, crAborted);
    EXPECT_EQ(events, 2);
    EXPECT_EQ(ReadFile(scratch / "a.zlb"), "the earlier archive");
}

}  // namespace
