// One verdict per archive: every job that reads (listing, test, unpack of
// all or of one name, the content into a stream of all or of one name)
// judges the same bytes the same way. The rows are the defects of the
// policy in docs/format.md.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include <filesystem>
#include <functional>
#include <string>

#include "codec/sealed_stream.h"
#include "memory_stream.h"
#include "platform/platform.h"
#include "test_support.h"
#include "zabalko/reader.h"

using namespace zabalko;
using namespace ztest;

namespace {

enum class Verdict { Ok, NoArchive, BadPassword, Damaged, Limit, DiskFull };

const char* VerdictName(Verdict v)
{
    switch (v) {
    case Verdict::Ok: return "ok";
    case Verdict::NoArchive: return "not an archive";
    case Verdict::BadPassword: return "wrong password";
    case Verdict::Damaged: return "damaged";
    case Verdict::Limit: return "beyond a limit";
    case Verdict::DiskFull: return "disk full";
    }
    return "?";
}

// A failure that the component reports as its job's "error" outcome is
// told apart by its cause.
Verdict FromError(const TZabalko& z)
{
    return z.LastFailureCause() == fcDamagedArchive ? Verdict::Damaged : Verdict::Limit;
}

Verdict FromUnpack(const TZabalko& z, TDeCompressResults r)
{
    switch (r) {
    case drOK: return Verdict::Ok;
    case drInvalidArchive: return Verdict::NoArchive;
    case drBadPassword: return Verdict::BadPassword;
    case drDiskFull: return Verdict::DiskFull;
    case drError: return FromError(z);
    default: ADD_FAILURE() << "unpack gave " << r; return Verdict::Ok;
    }
}

std::string Int32(std::int32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
}

std::string Int64(std::int64_t v)
{
    return Int32(static_cast<std::int32_t>(v & 0xFFFFFFFF)) + Int32(static_cast<std::int32_t>(v >> 32));
}

// The header's total written as the 64-bit form with `total`.
std::string WideTotal(FixtureArchive a, std::int64_t total)
{
    a.TotalField = -1;
    std::string content = FixtureContent(a);
    content.insert(26, Int64(total));
    return ZlibCompress(content);
}

std::string Sealed(const std::string& zlib)
{
    TSealedKey key;
    const TSealedHeader header = NewSealedHeader("heslo", key);
    MemoryStream sealed;
    TSealingStream writer(sealed, header, key);
    writer.WriteBuffer(zlib.data(), static_cast<std::int64_t>(zlib.size()));
    writer.Finish();
    return sealed.Data;
}

// An encrypted archive whose zlib stream fills its frames exactly, less
// its empty final frame: the stream inside is whole, the archive is cut.
std::string SealedWithoutFinalFrame()
{
    const std::string sealed = Sealed(StoredStreamOfWholeFrames("a.txt", kSealedFrame));
    return sealed.substr(0, sealed.size() - 17);
}

std::string Plain(const FixtureArchive& a)
{
    return ZlibCompress(FixtureContent(a));
}

struct Defect {
    const char* name;
    std::function<std::string()> bytes;
    Verdict verdict;
    // The verdict of the jobs that make a tree of the names (the test and
    // the unpack), when it is another: an archive whose names are no tree
    // cannot be unpacked whole; the listing and the content show and take
    // its entries by place.
    std::optional<Verdict> tree = std::nullopt;
    // Through a catalogue, the verdicts of the listing (which reads the
    // tail alone) and of the jobs of one entry, a.txt (which read the spans
    // that hold it), when they are others.
    std::optional<Verdict> listing = std::nullopt;
    std::optional<Verdict> chosen = std::nullopt;
};

void PrintTo(const Defect& d, std::ostream* os)
{
    *os << d.name;
}

const FixtureEntry kA{"a.txt", "abc"};
const FixtureEntry kB{"b.txt", "de"};

// a.txt, then 1.5 MiB of noise in b.bin: access points where the entries
// begin and inside b.bin, a span holding a.txt and b.bin's start.
std::string Catalogued(const std::function<void(std::string& tail, const TRecord& r)>& change = {})
{
    return CataloguedArchive({{"a.txt", "abc"}, {"b.bin", Bytes(3 << 19, false, 4)}}, change);
}

// The same archive with the 32-bit field of its catalogue at `at` changed
// by `change`, and the catalogue's check made to match.
std::string CatalogueWithField(std::size_t (*at)(const TRecord&), std::uint32_t (*change)(std::uint32_t))
{
    return Catalogued([=](std::string& t, const TRecord& r) {
        Put32(t, at(r), change(Get32(t, at(r))));
        Recheck(t, r);
    });
}

// Where a field of the catalogue's second entry (b.bin) lies in the tail:
// after the record's magic and count, a.txt's header (25 bytes), place and
// CRC-32; `field` counts from b.bin's header.
std::size_t SecondEntryField(const TRecord& r, std::size_t field)
{
    return r.At + 12 + (20 + 5) + 12 + field;
}

std::uint32_t FlipABit(std::uint32_t v)
{
    return v ^ 1;
}

const Defect kDefects[] = {
    {"whole", [] { return Plain({.Entries = {kA, kB}}); }, Verdict::Ok},
    {"whole_encrypted", [] { return Sealed(Plain({.Entries = {kA, kB}})); }, Verdict::Ok},
    {"not_an_archive", [] { return std::string("plain text, no archive at all"); }, Verdict::NoArchive},
    {"no_magic", [] { return Plain({.Magic = "GRAVUL archivX", .Entries = {kA}}); }, Verdict::NoArchive},
    {"negative_count", [] { return Plain({.CountField = -3, .Entries = {kA}}); }, Verdict::Damaged},
    {"last_entry_longer_than_the_content", [] { return Plain({.Entries = {kA, {"b.txt", "de", 0x20, 0.0, 9}}}); },
     Verdict::Damaged},
    {"more_entries_declared_than_present", [] { return Plain({.CountField = 3, .Entries = {kA, kB}}); },
     Verdict::Damaged},
    {"count_past_the_limit", [] { return Plain({.CountField = kMaxListedEntries + 1, .Entries = {kA}}); },
     Verdict::Limit},
    {"negative_verifier_length",
     [] {
         std::string content = FixtureContent({.Entries = {kA}});
         content.replace(14, 4, Int32(-4));
         return ZlibCompress(content);
     },
     Verdict::Damaged},
    {"negative_size", [] { return Plain({.Entries = {kA, {"b.txt", "de", 0x20, 0.0, -2}}}); }, Verdict::Damaged},
    {"negative_total", [] { return Plain({.TotalField = -5, .Entries = {kA}}); }, Verdict::Damaged},
    // The total is counted before the files are read: a file that changed
    // size meanwhile makes it differ from the sizes, in archives of every
    // version. The sizes are the truth.
    {"total_above_the_sizes", [] { return Plain({.TotalField = 999, .Entries = {kA, kB}}); }, Verdict::Ok},
    {"total_below_the_sizes", [] { return Plain({.TotalField = 1, .Entries = {{"a.txt", Bytes(3 << 20, true)}}}); },
     Verdict::Ok},
    {"wide_total_above_the_sizes", [] { return WideTotal({.Entries = {kA, kB}}, std::int64_t{1} << 31); },
     Verdict::Ok},
    {"wide_total_that_fits_an_int32", [] { return WideTotal({.Entries = {kA}}, 3); }, Verdict::Damaged},
    {"cut_whose_total_says_2_to_the_62",
     [] {
         const std::string whole = WideTotal({.Entries = {kA, {"big.bin", Bytes(300000, false)}}}, std::int64_t{1} << 62);
         return whole.substr(0, whole.size() / 2);
     },
     Verdict::Damaged},
    {"cut_whose_entry_says_more_than_the_disk_holds",
     [] {
         std::string content = FixtureContent({.TotalField = 3, .Entries = {{"a.txt", "abc", 0x20, 0.0, -1}}});
         content.insert(content.size() - 3, Int64(std::int64_t{1} << 50));
         const std::string whole = ZlibCompress(content);
         return whole.substr(0, whole.size() - 4);
     },
     Verdict::Damaged},
    // Reserved for what later versions add: readers skip it.
    {"content_after_the_last_entry", [] { return Plain({.Entries = {kA, kB}, .Trailer = "more"}); }, Verdict::Ok},
    // The record of folders and links after the entries: whole, or damage
    // when it breaks its rules.
    {"facts_record", [] { return Plain({.Entries = {kA}, .Trailer = FactsTrailer({{"d"}, {"ln", 2, 0777, "a.txt"}})}); },
     Verdict::Ok},
    {"fact_of_an_unknown_kind", [] { return Plain({.Entries = {kA}, .Trailer = FactsTrailer({{"d", 3}})}); },
     Verdict::Damaged},
    {"fact_with_a_mode_past_07777", [] { return Plain({.Entries = {kA}, .Trailer = FactsTrailer({{"d", 1, 010000}})}); },
     Verdict::Damaged},
    {"link_without_text", [] { return Plain({.Entries = {kA}, .Trailer = FactsTrailer({{"ln", 2, 0777, ""}})}); },
     Verdict::Damaged},
    {"link_text_with_a_nul",
     [] { return Plain({.Entries = {kA}, .Trailer = FactsTrailer({{"ln", 2, 0777, std::string("a\0b", 3)}})}); },
     Verdict::Damaged},
    {"folder_with_a_link_text", [] { return Plain({.Entries = {kA}, .Trailer = FactsTrailer({{"d", 1, 0755, "x"}})}); },
     Verdict::Damaged},
    {"fact_with_a_parent_part", [] { return Plain({.Entries = {kA}, .Trailer = FactsTrailer({{"..\\up"}})}); },
     Verdict::Damaged},
    {"facts_count_negative", [] { return Plain({.Entries = {kA}, .Trailer = FactsTrailer({}, -1)}); },
     Verdict::Damaged},
    {"facts_record_cut", [] { return Plain({.Entries = {kA}, .Trailer = FactsTrailer({{"d"}}, 2)}); },
     Verdict::Damaged},
    {"bytes_after_the_stream", [] { return Plain({.Entries = {kA, kB}}) + "junk"; }, Verdict::Damaged},
    {"encrypted_without_its_empty_final_frame", SealedWithoutFinalFrame, Verdict::Damaged},
    {"encrypted_with_bytes_after_its_final_frame", [] { return Sealed(Plain({.Entries = {kA, kB}})) + "x"; },
     Verdict::Damaged},
    {"cut_stream", [] { const std::string w = Plain({.Entries = {kA, kB}}); return w.substr(0, w.size() - 3); },
     Verdict::Damaged},
    {"name_with_a_parent_part", [] { return Plain({.Entries = {kA, {"..\\x.txt", "evil"}}}); }, Verdict::Damaged},
    {"name_with_a_parent_part_after_a_slash", [] { return Plain({.Entries = {kA, {"d/../../x.txt", "evil"}}}); },
     Verdict::Damaged},
    {"name_with_a_nul", [] { return Plain({.Entries = {kA, {std::string("x\0y", 3), "n"}}}); }, Verdict::Damaged},
    {"name_dot", [] { return Plain({.Entries = {kA, {".", "n"}}}); }, Verdict::Damaged},
    {"name_empty", [] { return Plain({.Entries = {kA, {"", "n"}}}); }, Verdict::Damaged},
    {"name_ending_in_a_separator", [] { return Plain({.Entries = {kA, {"d\\", "n"}}}); }, Verdict::Damaged},
    // A last part "." names the folder it is in, no file.
    {"name_ending_in_a_dot_part", [] { return Plain({.Entries = {kA, {"d\\.", "n"}}}); }, Verdict::Damaged},
    // Empty and "." parts are skipped, whichever separator: the name lies
    // below the target ("C:" is a folder's name here).
    {"names_with_dot_and_empty_parts",
     [] {
         return Plain({.Entries = {kA, {".\\b.txt", "1"}, {"d\\.\\c.txt", "2"}, {"\\e.txt", "3"}, {"/f.txt", "4"},
                                   {"g\\\\h.txt", "5"}, {"C:\\i.txt", "6"}}});
     },
     Verdict::Ok},
    // Names that are no tree: a file or link where a folder is, or a folder
    // where a file is. Two files of one name are a tree: the later one
    // takes the earlier's place; two folders of one name are one.
    {"a_file_where_a_folder_is", [] { return Plain({.Entries = {kA, {"d\\f.txt", "1"}, {"d", "2"}}}); }, Verdict::Ok,
     Verdict::Damaged},
    {"a_file_below_a_file", [] { return Plain({.Entries = {kA, {"a.txt\\f.txt", "1"}}}); }, Verdict::Ok,
     Verdict::Damaged},
    {"a_link_where_a_folder_is",
     [] { return Plain({.Entries = {kA, {"d\\f.txt", "1"}}, .Trailer = FactsTrailer({{"d", 2, 0777, "a.txt"}})}); },
     Verdict::Ok, Verdict::Damaged},
    {"a_folder_where_a_file_is", [] { return Plain({.Entries = {kA}, .Trailer = FactsTrailer({{"a.txt"}})}); },
     Verdict::Ok, Verdict::Damaged},
    {"two_files_of_one_name", [] { return Plain({.Entries = {kA, kA}}); }, Verdict::Ok},
    {"two_folders_of_one_name", [] { return Plain({.Entries = {kA}, .Trailer = FactsTrailer({{"d"}, {"d"}})}); },
     Verdict::Ok},
    // A link has no mode of its own here, a folder keeps only its
    // permission and sticky bits: other bits are no damage.
    {"link_of_mode_0755", [] { return Plain({.Entries = {kA}, .Trailer = FactsTrailer({{"ln", 2, 0755, "a.txt"}})}); },
     Verdict::Ok},
    {"folder_with_set_id_and_sticky_bits", [] { return Plain({.Entries = {kA}, .Trailer = FactsTrailer({{"d", 1, 07777}})}); },
     Verdict::Ok},
    // The catalogue in the tail: an index of the stream, checked against
    // it by every job that reads through it.
    {"catalogue", [] { return Catalogued(); }, Verdict::Ok},
    {"catalogue_whose_check_fails",
     [] { return Catalogued([](std::string& t, const TRecord& r) { Put32(t, r.Check, Get32(t, r.Check) ^ 1); }); },
     Verdict::Damaged},
    {"catalogue_of_another_count",
     [] {
         return CatalogueWithField([](const TRecord& r) { return r.At + 8; }, [](std::uint32_t) { return 3u; });
     },
     Verdict::Damaged},
    // b.bin's CRC-32 (after its header of 25 bytes and its place): the
    // listing reads no entry, one job of a.txt reads none of b.bin.
    {"catalogue_whose_crc_is_not_the_datas",
     [] { return CatalogueWithField([](const TRecord& r) { return SecondEntryField(r, 25 + 8); }, FlipABit); },
     Verdict::Damaged, std::nullopt, Verdict::Ok, Verdict::Ok},
    // b.bin's attributes (after its length and name).
    {"catalogue_whose_entry_header_is_not_the_streams",
     [] { return CatalogueWithField([](const TRecord& r) { return SecondEntryField(r, 4 + 5); }, FlipABit); },
     Verdict::Damaged, std::nullopt, Verdict::Ok, Verdict::Ok},
    // The access point inside b.bin one byte later: the span that holds
    // a.txt inflates to another length than the points say.
    {"catalogue_whose_access_point_is_not_the_streams",
     [] {
         return CatalogueWithField([](const TRecord& r) { return r.Points + 20 + 8; },
                                   [](std::uint32_t v) { return v + 1; });
     },
     Verdict::Damaged, std::nullopt, Verdict::Ok},
};

class ReaderPolicy : public ExtractRun, public ::testing::WithParamInterface<Defect> {
protected:
    struct Command {
        const char* name;
        std::function<Verdict()> run;
    };

    // Every command gives the row's verdict (the jobs that make a tree, its
    // tree verdict where it has one).
    void ExpectVerdicts(const Defect& d)
    {
        WriteRaw(d.bytes());
        Prepare();
        z.SetPassWord("heslo");
        for (const Command& c : Commands()) {
            const Verdict v = c.run();
            const bool makesATree = std::string_view(c.name).starts_with("test") ||
                                    std::string_view(c.name).starts_with("unpack") ||
                                    std::string_view(c.name).starts_with("read");
            const bool listing = std::string_view(c.name) == "list";
            const bool chosen = std::string_view(c.name).ends_with("_one");
            const Verdict expected = listing && d.listing  ? *d.listing
                                     : chosen && d.chosen ? *d.chosen
                                     : makesATree          ? d.tree.value_or(d.verdict)
                                                           : d.verdict;
            EXPECT_EQ(v, expected) << c.name << " says " << VerdictName(v) << ": " << z.LastFailureText();
        }
    }

    // The pull reader over the archive: every entry's bytes read, or a.txt's
    // alone with the others skipped.
    Verdict PullRead(bool justA)
    {
        TArchiveReading archive;
        if (archive.Open(z.ArchiveFile(), "heslo") == ocDone) {
            std::string bytes(1 << 16, '\0');
            while (archive.Next()) {
                if (justA && archive.Entry().FullName != "a.txt")
                    archive.Skip();
                else
                    while (archive.Read(bytes.data(), static_cast<std::int64_t>(bytes.size())) > 0) {
                    }
            }
        }
        switch (archive.Outcome().Kind) {
        case ocDone: return Verdict::Ok;
        case ocNotAnArchive: return Verdict::NoArchive;
        case ocBadPassword: return Verdict::BadPassword;
        case ocDamaged: return Verdict::Damaged;
        case ocFailed: return archive.Outcome().Cause == fcDamagedArchive ? Verdict::Damaged : Verdict::Limit;
        default: ADD_FAILURE() << "read gave " << OutcomeKindText(archive.Outcome().Kind); return Verdict::Ok;
        }
    }

    // Each command on the archive as it stands, the target emptied first.
    std::vector<Command> Commands()
    {
        const auto fresh = [this] {
            std::filesystem::remove_all(Target());
            z.SetFilesToExtract({});
        };
        return {
            {"list",
             [this, fresh] {
                 fresh();
                 TFilesSpec list;
                 switch (z.ReadArchiveInfo(list)) {
                 case irOK: return Verdict::Ok;
                 case irInvalidArchive: return Verdict::NoArchive;
                 case irBadPassword: return Verdict::BadPassword;
                 case irError: return FromError(z);
                 default: ADD_FAILURE() << "listing"; return Verdict::Ok;
                 }
             }},
            {"test",
             [this, fresh] {
                 fresh();
                 switch (TestArchive(z)) {
                 case trOK: return Verdict::Ok;
                 case trInvalidArchive: return Verdict::NoArchive;
                 case trBadPassword: return Verdict::BadPassword;
                 case trDamagedArchive: return Verdict::Damaged;
                 case trError: return FromError(z);
                 default: ADD_FAILURE() << "test"; return Verdict::Ok;
                 }
             }},
            {"unpack", [this, fresh] { fresh(); return FromUnpack(z, Unpack(z)); }},
            {"unpack_one",
             [this, fresh] {
                 fresh();
                 z.SetFilesToExtract({"a.txt"});
                 return FromUnpack(z, Unpack(z));
             }},
            {"cat",
             [this, fresh] {
                 fresh();
                 MemoryStream out;
                 return FromUnpack(z, z.DeCompressToStream(out));
             }},
            {"cat_one",
             [this, fresh] {
                 fresh();
                 z.SetFilesToExtract({"a.txt"});
                 MemoryStream out;
                 return FromUnpack(z, z.DeCompressToStream(out));
             }},
            // A host's own reading, every entry's bytes read whole.
            {"read", [this] { return PullRead(false); }},
            // The same taking a.txt alone, the others skipped.
            {"read_one", [this] { return PullRead(true); }},
        };
    }
};

TEST_P(ReaderPolicy, EveryCommandGivesTheSameVerdict)
{
    ExpectVerdicts(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Defects, ReaderPolicy, ::testing::ValuesIn(kDefects),
                         [](const auto& info) { return std::string(info.param.name); });

// The rows whose cost is their size (in the release build alone).
class ReaderPolicyAtScale : public ReaderPolicy {};

TEST_P(ReaderPolicyAtScale, EveryCommandGivesTheSameVerdict)
{
    ExpectVerdicts(GetParam());
}

const Defect kDefectsAtScale[] = {
    // The facts' names and link texts are held within a bound, whatever job
    // reads them: past it, every job stops alike.
    {"facts_past_64_MiB_of_names_and_texts",
     [] {
         std::vector<FixtureFact> links;
         const std::string text(4095, 'x');
         for (int i = 0; i * (4095 + 6) <= kMaxListedNameBytes; ++i)
             links.push_back({"l" + std::to_string(100000 + i), 2, 0777, text});
         return Plain({.Entries = {kA}, .Trailer = FactsTrailer(links)});
     },
     Verdict::Limit},
};
INSTANTIATE_TEST_SUITE_P(Defects, ReaderPolicyAtScale, ::testing::ValuesIn(kDefectsAtScale),
                         [](const auto& info) { return std::string(info.param.name); });

// The free-space check takes the total as the writer counted it. A total
// that says less than the entries hold does not let them fill the disk: past
// what was checked, each entry is checked again before it is made.
TEST_F(ExtractRun, ATotalBelowTheSizesDoesNotPassTheFreeSpaceCheck)
{
    WriteFixture({.TotalField = 1, .Entries = {{"small.txt", "x"}, {"big.bin", Bytes(3 << 20, true)}}});
    Prepare();
    platform::SetDriveFreeSpaceForTesting([](const std::string&) { return std::int64_t{1} << 20; });
    EXPECT_EQ(Unpack(z), drDiskFull);
    EXPECT_TRUE(Exists(Target() + "/small.txt"));
    EXPECT_FALSE(Exists(Target() + "/big.bin"));
}

// A total above the free space is counted by a reading of its own: a cut
// archive is damaged, whatever its total says; an archive whose entries fit
// is unpacked.
TEST_F(ExtractRun, ATotalAboveTheFreeSpaceIsCountedBeforeItIsBelieved)
{
    platform::SetDriveFreeSpaceForTesting([](const std::string&) { return std::int64_t{1} << 20; });
    WriteRaw(WideTotal({.Entries = {{"a.txt", "abc"}}}, std::int64_t{1} << 40));
    Prepare();
    EXPECT_EQ(Unpack(z), drOK);
    EXPECT_EQ(ReadFile(Target() + "/a.txt"), "abc");

    WriteFixture({.Entries = {{"a.txt", "abc"}, {"big.bin", Bytes(2 << 20, false)}}});
    EXPECT_EQ(Unpack(z), drDiskFull);
    EXPECT_FALSE(Exists(Target() + "/big.bin"));
}

}  // namespace
