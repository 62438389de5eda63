// Shared test fixtures: a scratch folder checked for leftovers, a recording
// message presenter, archive fixtures built with zlib directly, and helpers
// that run the component and pump its hand-overs until the finish event.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format/archive_format.h"
#include "zabalko/zabalko.h"

namespace ztest {

using namespace zabalko;

// A fresh folder, removed at the end. Leftovers() lists temporary and probe
// files anywhere below it.
class Scratch {
public:
    Scratch();
    ~Scratch();
    const std::string& Dir() const { return FDir; }
    std::string operator/(const std::string& rel) const { return FDir + "/" + rel; }
    std::vector<std::string> Leftovers() const;

private:
    std::string FDir;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
std::int64_t MTime(const std::string& path);
void SetMTime(const std::string& path, std::int64_t unixSeconds);
bool OwnerWritable(const std::string& path);
// Deterministic bytes: `textLike` gives compressible words, else noise.
std::string Bytes(std::size_t size, bool textLike, unsigned seed = 1);

// Records every box the component shows.
class BoxRecorder {
public:
    BoxRecorder();
    ~BoxRecorder();
    std::vector<std::pair<std::string, std::string>> Shown;

private:
    TMessagePresenter FPrevious;
};

// Runs Compress / DeCompress / Test and pumps hand-overs until the finish event has
// arrived and the component is idle again.
TCompressResults Pack(TZabalko& z);
TDeCompressResults Unpack(TZabalko& z);
TTestResults TestArchive(TZabalko& z);
TOutcomeKind UpdateArchive(TZabalko& z);
// Pumps until `done` or a minute has passed (then fails the test).
void PumpUntil(const std::function<bool()>& done);

// One entry of an archive built without the engine's writer.
struct FixtureEntry {
    std::string StoredName;  // Windows-1250 bytes, "\" separators
    std::string Data;
    std::int32_t Attr = 0x20;
    double Time = 0.0;
    std::optional<std::int32_t> SizeField;  // overrides the stored size
};

struct FixtureArchive {
    std::string Magic = "GRAVUL archive";
    std::string Verifier;
    std::optional<std::int32_t> CountField;  // overrides N
    std::optional<std::int32_t> TotalField;  // overrides T
    std::vector<FixtureEntry> Entries;
    std::string Trailer;  // content after the last entry
};

// A folder (kind 1) or a link (kind 2) of the record after the entries.
struct FixtureFact {
    std::string StoredName;
    std::int32_t Kind = 1;
    std::int32_t Mode = 0755;
    std::string Link;
};
// The record's bytes, for FixtureArchive::Trailer; `countField` overrides K.
std::string FactsTrailer(const std::vector<FixtureFact>& facts, std::optional<std::int32_t> countField = {});

// The uncompressed content, and the archive file (zlib's compress2).
std::string FixtureContent(const FixtureArchive& archive);
std::string ZlibCompress(const std::string& content, int level = 6);
// A stored (level 0) zlib stream of an archive of one entry of noise named
// `name`, some 60,000 bytes long, that ends exactly where a frame of `frame`
// bytes does.
std::string StoredStreamOfWholeFrames(const std::string& name, std::size_t frame);
std::string ZlibDecompress(const std::string& data);  // whole stream, checksum verified

// The catalogue in an archive's tail (docs/format.md): where its record is
// in the tail's content, its access points and its check.
struct TRecord {
    std::size_t At = 0;      // of the record in the tail
    std::size_t Points = 0;  // of the first point
    std::size_t Count = 0;   // of points
    std::size_t Check = 0;   // of the record's CRC-32
};
std::uint32_t Get32(const std::string& s, std::size_t at);
void Put32(std::string& s, std::size_t at, std::uint32_t v);
TRecord FindRecord(const std::string& tail);
// The record's check made to match what it holds now.
void Recheck(std::string& tail, const TRecord& r);
// The archive with its tail's content changed by `change`: the tail
// deflated again after the entries' bytes, the mark and the stream's
// checksum made to match, so that only what `change` did disagrees.
std::string WithTail(const std::string& archive, const std::function<void(std::string& tail)>& change);
// `files` (name, content) packed by the component, in order, then the tail
// changed by `change` (when given) as WithTail does.
std::string CataloguedArchive(const std::vector<std::pair<std::string, std::string>>& files,
                              const std::function<void(std::string& tail, const TRecord& record)>& change = {});

// Names a TEST_P row by its compression level.
std::string LevelName(const ::testing::TestParamInfo<TCompressionLevel>& info);

// A component with the test's settings: normal priority, a scratch folder,
// a box recorder. Whatever a test did, no run may leave a temporary file in
// the scratch folder: checked after each test.
class EngineTest : public ::testing::Test {
protected:
    EngineTest();
    void TearDown() override;
    Scratch scratch;
    BoxRecorder boxes;
    TZabalko z;
};

// An extraction's archive and target folder in the scratch folder. The
// free-space query is the system's again after each test.
class ExtractRun : public EngineTest {
public:
    void TearDown() override;
    std::string Archive() const { return scratch / "archive.zlb"; }
    std::string Target() const { return scratch / "target"; }
    void WriteFixture(const FixtureArchive& a) { WriteFile(Archive(), ZlibCompress(FixtureContent(a))); }
    void WriteRaw(const std::string& bytes) { WriteFile(Archive(), bytes); }
    void Prepare()
    {
        z.SetArchiveFile(Archive());
        z.SetExtractDir(Target());
    }
};

}  // namespace ztest
