// Choosing entries: the wildcard patterns, the choice of names, and the runs
// that take only the chosen entries (an extraction, the content read into a
// stream), with kept files and the base folder of a packing run.
#include <gtest/gtest.h>

#include <thread>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "format/wildcard.h"
#include "platform/platform.h"
#include "runs/run_support.h"
#include "test_support.h"
#include "zabalko/name_patterns.h"

using namespace zabalko;
using namespace ztest;
namespace fs = std::filesystem;

namespace {

// --- Patterns ---------------------------------------------------------------------------

TEST(WildcardMatch, Table)
{
    // A pattern has to cover the text to its end: "*a*b*c" takes "xaybzc", but the "d" left over
    // in "xaybzcd" makes it fail. "?" and sets count characters of the UTF-8 text, not bytes. A
    // "]" right after the opening "[" belongs to the set, and both "!" and "^" at its start negate
    // it.
    const struct {
        const char* pattern;
        const char* text;
        bool match;
    } rows[] = {
        {"a.txt", "a.txt", true},
        {"a.txt", "a.txtx", false},
        {"*.jpg", "photos\\2026\\a.jpg", true},  // "*" crosses separators
        {"*.jpg", "a.jpeg", false},
        {"photos\\*\\b.jpg", "photos\\2026\\b.jpg", true},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"?.txt", "ž.txt", true},  // one character, two bytes
        {"k?ň.txt", "kůň.txt", true},
        {"[abc].txt", "b.txt", true},
        {"[!abc].txt", "b.txt", false},
        {"[^abc].txt", "d.txt", true},
        {"[a-c]?", "cz", true},
        {"[a-c]?", "dz", false},
        {"[]]", "]", true},
        {"[ž-ž]", "ž", true},
        {"a[1", "a[1", true},  // no "]": an ordinary "["
        {"a[1", "a1", false},
        {"*a*b*c", "xaybzc", true},
        {"*a*b*c", "xaybzcd", false},
        {"**", "", true},
        {"", "", true},
        {"", "a", false},
        {"A.TXT", "a.txt", false},  // letter case counts
        {"[*][?][[]]", "*?[]", true},  // a set of one is the character itself
        {"[*][?][[]]", "ab[]", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(WildcardMatch(row.pattern, row.text), row.match) << row.pattern << " ~ " << row.text;
}

TEST(NameChoice, LinesChooseNamesFoldersAndPatterns)
{
    // The near misses matter here. "docsx" shares its first letters with "docs" and shows that a
    // folder line stops at a folder boundary; "a[1].txt" and "a1.txt" are told apart by the
    // literal and the set reading of one line; "*?.txt" is a real name made of wildcard
    // characters.
    const std::vector<std::string> names = {"a.txt", "docs\\readme.md", "docs\\guide\\intro.md",
                                            "photos\\2026\\a.jpg", "photos\\2026\\b.jpg", "docsx\\c.txt",
                                            "a[1].txt", "a1.txt", "*?.txt"};
    // Chosen lines are matched from the first folder of a name, excluded ones from any folder in
    // it: the exclusion "2026" drops both files below "photos\2026". No chosen lines at all means
    // everything is taken, yet an empty line among others neither takes a name nor is reported as
    // not found.
    const struct {
        std::vector<std::string> chosen, excluded;
        std::set<std::string> taken;
        std::vector<std::string> notFound;
    } rows[] = {
        {{}, {}, {names.begin(), names.end()}, {}},
        {{"a.txt"}, {}, {"a.txt"}, {}},
        {{"docs/readme.md"}, {}, {"docs\\readme.md"}, {}},
        {{"./docs\\readme.md"}, {}, {"docs\\readme.md"}, {}},
        {{"docs"}, {}, {"docs\\readme.md", "docs\\guide\\intro.md"}, {}},  // not "docsx"
        {{"docs/"}, {}, {"docs\\readme.md", "docs\\guide\\intro.md"}, {}},
        {{"*.jpg"}, {}, {"photos\\2026\\a.jpg", "photos\\2026\\b.jpg"}, {}},
        {{"photos/*/b.jpg"}, {}, {"photos\\2026\\b.jpg"}, {}},
        {{"photos/20??"}, {}, {"photos\\2026\\a.jpg", "photos\\2026\\b.jpg"}, {}},
        // As written, and "[1]" as a set too; a literal pattern takes the one name.
        {{"a[1].txt"}, {}, {"a[1].txt", "a1.txt"}, {}},
        {{LiteralPattern("a[1].txt"), LiteralPattern("*?.txt")}, {}, {"a[1].txt", "*?.txt"}, {}},
        {{"."}, {}, {names.begin(), names.end()}, {}},
        {{"a.txt", "missing", "*.png", ""}, {}, {"a.txt"}, {"missing", "*.png"}},
        {{}, {"*"}, {}, {}},
        {{}, {"docs"}, {"a.txt", "photos\\2026\\a.jpg", "photos\\2026\\b.jpg", "docsx\\c.txt", "a[1].txt", "a1.txt",
                        "*?.txt"}, {}},
        {{}, {"2026"}, {"a.txt", "docs\\readme.md", "docs\\guide\\intro.md", "docsx\\c.txt", "a[1].txt", "a1.txt",
                        "*?.txt"}, {}},
        {{}, {"*.md", "*.jpg"}, {"a.txt", "docsx\\c.txt", "a[1].txt", "a1.txt", "*?.txt"}, {}},
        // A line whose only names are excluded finds nothing.
        {{"docs", "a.txt"}, {"*.md"}, {"a.txt"}, {"docs"}},
    };
    for (const auto& row : rows) {
        // The choice gathers state: Take also notes which lines have found a name. So a row needs
        // an object of its own, and NotFound gives the right answer once the last name has been
        // offered.
        TNameChoice choice(row.chosen, row.excluded);
        std::set<std::string> taken;
        for (const std::string& name : names)
            if (choice.Take(name))
                taken.insert(name);
        EXPECT_EQ(taken, row.taken) << ::testing::PrintToString(row.chosen) << " less "
                                    << ::testing::PrintToString(row.excluded);
        EXPECT_EQ(choice.NotFound(), row.notFound) << ::testing::PrintToString(row.chosen);
    }
}

TEST(NameChoice, StoredNamesAreChosenAsTheListingShowsThem)
{
    // A stored name is compared in the same form as a given line: leading,
    // doubled and trailing separators and "." parts do not count.
    const struct {
        // The name goes to Take unchanged, as the archive holds it, and has to be normalized
        // there. For instance ".\g" is compared as "g", which is why the one-character pattern "?"
        // takes it.
        const char* stored;
        std::vector<std::string> lines;
    } rows[] = {
        {"\\etc\\motd", {"/etc/motd", "\\etc\\motd", "etc/motd", "etc", "/etc", "*/motd", "etc/*"}},
        {".\\g", {"./g", "g", ".\\g", "?"}},
        {"a\\\\b\\.\\c", {"a/b/c", "a//b/./c", "a/b", "a\\*\\c"}},
        {"d\\", {"d", "d/"}},
    };
    for (const auto& row : rows) {
        for (const std::string& line : row.lines) {
            // A line is tried in both roles, by itself in a new object, so that no other line can
            // be the reason for the match.
            TNameChoice choice({line}, {});
            EXPECT_TRUE(choice.Take(row.stored)) << line << " chooses " << row.stored;
            TNameChoice excluded({}, {line});
            EXPECT_FALSE(excluded.Take(row.stored)) << line << " excludes " << row.stored;
        }
    }
    // The counterpart to the table: "motd/etc" has the right parts in the wrong order, and "g/x"
    // goes one level deeper than the stored name. Neither may match just because the parts look
    // alike.
    TNameChoice other({"motd/etc", "g/x"}, {});
    EXPECT_FALSE(other.Take("\\etc\\motd"));
    EXPECT_FALSE(other.Take(".\\g"));
}

// The rules spelled out one line and one folder at a time, as a model.
bool ModelChooses(const std::string& line, const std::string& name, bool anyFolder)
{
    // A line such as "." has nothing left after normalizing and so stands for the whole archive.
    const std::string text = NormalizeNameLine(line);
    if (text.empty())
        return true;
    std::vector<std::string> parts;  // every part of `name` that begins and ends at a folder boundary
    // The outer loop moves the start, the inner one the end. For "a\b\c" with anyFolder the parts
    // are "a", "a\b", "a\b\c", "b", "b\c" and "c"; without it the loop stops after the first
    // three, which begin at the root. A part that ends before the name does is a folder, and this
    // is how a folder line takes what lies below it.
    for (std::size_t begin = 0; begin <= name.size();) {
        for (std::size_t end = begin; end <= name.size(); ++end)
            if (end == name.size() || name[end] == '\\')
                parts.push_back(name.substr(begin, end - begin));
        const std::size_t next = name.find('\\', begin);
        if (!anyFolder || next == std::string::npos)
            break;
        begin = next + 1;
    }
    // Plain equality is tested beside the pattern because a name may itself hold wildcard
    // characters: the line "a[1]" takes the name "a[1]" by equality and "a1" as a set.
    return std::any_of(parts.begin(), parts.end(),
                       [&](const std::string& part) { return part == text || WildcardMatch(text, part); });
}

TEST(NameChoice, ThousandsOfLinesChooseWhatTheModelChooses)
{
    // The seed is fixed and the numbers are taken with "%" instead of a standard distribution. The
    // standard fixes the output of mt19937 but not that of the distributions, so a failure comes
    // back with the same names and lines on another platform.
    std::mt19937 rng(7);
    const char* const words[] = {"a", "b", "docs", "x*", "a[1]", "c?d", "kůň", "e.txt", "f.md"};
    auto word = [&] { return std::string(words[rng() % std::size(words)]); };
    std::vector<std::string> names;
    for (int i = 0; i < 600; ++i) {
        std::string name = word();
        // The depth runs from 0 to 3, so a name has one to four parts, and with so few words many
        // names and folders repeat.
        for (int depth = static_cast<int>(rng() % 4); depth > 0; --depth)
            name += "\\" + word();
        names.push_back(name);
    }
    // Names and folders of the archive, names not in it, and some patterns.
    std::vector<std::string> chosen;
    for (int i = 0; i < 1500; ++i) {
        const std::string& name = names[rng() % names.size()];
        // Two of the five values fall to the default and give a whole name. In case 0 a name
        // without a folder is used whole, since find then gives npos and substr runs to the end.
        switch (rng() % 5) {
        case 0: chosen.push_back(name.substr(0, name.find('\\'))); break;
        case 1: chosen.push_back(name + "x"); break;
        case 2: chosen.push_back("*" + word()); break;
        default: chosen.push_back(name); break;
        }
    }
    // One line of each kind: a plain part, a pattern, a run of two parts that may start at any
    // folder, and a word that is both a name in the archive and a pattern.
    const std::vector<std::string> excluded = {"kůň", "*.md", "b\\a", "c?d"};
    for (const bool excluding : {false, true}) {
        TNameChoice choice(chosen, excluding ? excluded : std::vector<std::string>{});
        std::vector<bool> lineFound(chosen.size(), false);
        for (const std::string& name : names) {
            bool out = false;
            for (const std::string& line : excluding ? excluded : std::vector<std::string>{})
                out = out || ModelChooses(line, name, true);
            bool in = false;
            // The exclusions are worked out first and end this loop at once, so an excluded name
            // does not mark a line as found. For a name that stays, the loop goes on past the
            // first match: several lines, or the same line given twice, may choose it, and each of
            // them has to count as found.
            for (std::size_t l = 0; l < chosen.size() && !out; ++l) {
                if (ModelChooses(chosen[l], name, false)) {
                    lineFound[l] = true;
                    in = true;
                }
            }
            ASSERT_EQ(choice.Take(name), in && !out) << name;
        }
        // Built by position in the list, so lines not found are expected in the order given, and
        // one that was given twice is expected twice.
        std::vector<std::string> notFound;
        for (std::size_t l = 0; l < chosen.size(); ++l)
            if (!lineFound[l])
                notFound.push_back(chosen[l]);
        EXPECT_EQ(choice.NotFound(), notFound);
    }
}

// A name of `depth` folders "a", with `leaf` as its last part.
std::u32string Deep(std::size_t depth, std::u32string_view leaf)
{
    // Deep(2, U"b") gives "a\a\b". The length is twice the depth plus the leaf, so depth 30000
    // with a leaf of one character makes 60001 characters.
    std::u32string name;
    for (std::size_t i = 0; i < depth; ++i)
        name += U"a\\";
    return name += leaf;
}

TEST(NameChoice, MatchingCostsTheNameTimesThePattern)
{
    // Deep names against patterns that make a backtracking matcher try
    // every starting folder, every prefix and every split between the "*".
    const struct {
        // The texts are UTF-32, so that size() counts characters and the bound on the steps below
        // is exact in the same unit the matcher works in.
        std::u32string pattern;
        std::u32string leaf;
        bool anyFolder;
        bool match;
    } rows[] = {
        {U"*b", U"a", true, false},
        {U"*b", U"b", true, true},
        {U"*a*a*a*b", U"a", true, false},
        {U"*.txt", U"a", false, false},
        {U"*.txt", U"x.txt", false, true},
        {U"a\\*\\b", U"a", false, false},
        {U"?*?*?*?*c", U"a", true, false},
        {U"[!b]*[!b]*b", U"a", true, false},
    };
    // At depth 30000 the pattern "*b" may take at most 60002 * 3 = 180006 steps. Starting afresh
    // at each of the 30000 folders would need hundreds of millions, so the bound catches a matcher
    // that does so without measuring time.
    for (const std::size_t depth : {100, 1000, 30000}) {
        for (const auto& row : rows) {
            const std::u32string name = Deep(depth, row.leaf);
            // Made anew for each name, and Steps is read after the match, so the count belongs to
            // that one match.
            const TWildcard pattern(row.pattern);
            EXPECT_EQ(pattern.MatchesFolder(name, row.anyFolder), row.match) << depth;
            // Each character of the name visits each position of the pattern at most once.
            EXPECT_LE(pattern.Steps(), (name.size() + 1) * (row.pattern.size() + 1)) << depth;
        }
    }
}

// --- Extraction of chosen entries ------------------------------------------------------------

class Selection : public ExtractRun {
public:
    // Gives a name the Windows-1250 form in which the fixture stores it, while the tests choose
    // and compare in UTF-8. The result is dereferenced directly, so the text must consist of
    // characters that code page has.
    static std::string Czech(const std::string& utf8) { return *Utf8ToWin1250(utf8); }
    // Six entries in three folders, one of them a Czech name.
    FixtureArchive Fixture() const
    {
        // Other tests rely on this order and these sizes. Entries[3] is the large one, with small
        // entries on both sides of it, and the two files under "docs" come to 6 + 5 = 11 bytes.
        return {.Entries = {{"a.txt", "A"},
                            {"docs\\readme.md", "readme"},
                            {"docs\\guide\\intro.md", "intro"},
                            {"photos\\2026\\a.jpg", Bytes(100000, false, 4)},
                            {Czech("žluťoučký\\kůň.txt"), "kůň"},
                            {"photos\\2026\\b.jpg", "b"}}};
    }
    // Level 0 makes zlib store the content without compressing it, so a test can find an entry's
    // bytes in the archive file and change them.
    void Write(const FixtureArchive& a, int level = 6) { WriteFile(Archive(), ZlibCompress(FixtureContent(a), level)); }
    // Both lists are set on each call, so nothing of an earlier row's choice remains, and two
    // empty lists take the whole archive. Other settings, such as the threads, the keeping of
    // files and a choice by place, stay as they were.
    void Prepare(const TStrings& chosen, const TStrings& excluded = {})
    {
        z.SetArchiveFile(Archive());
        z.SetExtractDir(Target());
        z.SetFilesToExtract(chosen);
        z.SetFilesToExclude(excluded);
    }
    // Every regular file below the target, relative, with its content.
    std::map<std::string, std::string> Extracted() const
    {
        // A target that does not exist gives an empty map, since the iterator would throw on it.
        // Folders are not listed, so an empty folder left by a run does not show up here.
        std::map<std::string, std::string> files;
        if (!fs::exists(Target()))
            return files;
        for (const auto& e : fs::recursive_directory_iterator(Target()))
            if (e.is_regular_file())
                files[fs::relative(e.path(), Target()).string()] = ReadFile(e.path());
        return files;
    }
};

TEST_F(Selection, OnlyTheChosenEntriesAreExtracted)
{
    Write(Fixture());
    const std::string jpg = Bytes(100000, false, 4);
    const struct {
        const char* what;
        TStrings chosen, excluded;
        std::map<std::string, std::string> files;
        TDeCompressResults outcome;
        TStrings notFound;
    } rows[] = {
        {"exact name", {"a.txt"}, {}, {{"a.txt", "A"}}, drOK, {}},
        {"backslash", {"docs\\readme.md"}, {}, {{"docs/readme.md", "readme"}}, drOK, {}},
        {"slash", {"docs/readme.md"}, {}, {{"docs/readme.md", "readme"}}, drOK, {}},
        {"folder", {"docs"}, {}, {{"docs/readme.md", "readme"}, {"docs/guide/intro.md", "intro"}}, drOK, {}},
        {"wildcard across folders", {"*.jpg"}, {}, {{"photos/2026/a.jpg", jpg}, {"photos/2026/b.jpg", "b"}}, drOK, {}},
        {"Czech name", {"žluťoučký/kůň.txt"}, {}, {{"žluťoučký/kůň.txt", "kůň"}}, drOK, {}},
        {"Czech pattern", {"*/k?ň.*"}, {}, {{"žluťoučký/kůň.txt", "kůň"}}, drOK, {}},
        {"a name that matches nothing",
         {"nic.txt", "a.txt", "*.png"}, {}, {{"a.txt", "A"}}, drNotInArchive, {"nic.txt", "*.png"}},
        {"everything excluded", {}, {"*"}, {}, drOK, {}},
        {"a folder less a pattern", {"docs"}, {"intro*"}, {{"docs/readme.md", "readme"}}, drOK, {}},
    };
    for (const auto& row : rows) {
        // Without this, files from the row before would be counted as extracted by this one.
        fs::remove_all(Target());
        boxes.Shown.clear();
        Prepare(row.chosen, row.excluded);
        EXPECT_EQ(Unpack(z), row.outcome) << row.what;
        EXPECT_EQ(Extracted(), row.files) << row.what;
        EXPECT_EQ(z.NotFoundInArchive(), row.notFound) << row.what;
        // The expected text holds the two names of the one row with this outcome; another such row
        // would need a text of its own.
        if (row.outcome == drNotInArchive) {
            ASSERT_EQ(boxes.Shown.size(), 1u) << row.what;
            EXPECT_EQ(boxes.Shown[0].second, "V archívu nebylo nalezeno: 'nic.txt', '*.png'");
        } else {
            EXPECT_TRUE(boxes.Shown.empty()) << row.what;
        }
        // A line that finds nothing changes the result but is not a failure: the cause stays
        // fcNone, and the entries that were found are extracted all the same.
        EXPECT_EQ(z.LastFailureCause(), fcNone) << row.what;
    }
}

TEST_F(Selection, ADamagedEntryAmongTheSkippedOnesFailsTheRun)
{
    // Stored blocks: a changed byte in the skipped entry's data leaves the
    // stream readable and only its checksum wrong.
    FixtureArchive a = Fixture();
    // A run of one letter can be searched for in the file. It is also short enough to lie in one
    // stored block; were it split by a block header, the search below would fail and the ASSERT
    // would end the test.
    a.Entries[3].Data = std::string(5000, 'x');
    const std::string content = FixtureContent(a);
    std::string bytes = ZlibCompress(content, 0);
    const std::size_t at = bytes.find(std::string(5000, 'x'));
    ASSERT_NE(at, std::string::npos);
    // The change is in the middle of the run, away from the block headers, and keeps the length,
    // so the stream still inflates to the same number of bytes.
    bytes[at + 2500] = 'y';
    WriteFile(Archive(), bytes);
    // The damage is read past, before the chosen entry and after it.
    for (const char* chosen : {"a.txt", "photos/2026/b.jpg", "*"}) {
        fs::remove_all(Target());
        Prepare({chosen});
        EXPECT_EQ(Unpack(z), drError) << chosen;
        EXPECT_EQ(z.LastFailureCause(), fcDamagedArchive) << chosen;
    }
    // A cut in the middle of a skipped entry is found as well.
    const std::string whole = ZlibCompress(FixtureContent(Fixture()), 6);
    // The chosen a.txt is the first entry and lies whole before the cut, so the run can fail only
    // because it reads on through the data it skips.
    WriteFile(Archive(), whole.substr(0, whole.size() / 2));
    Prepare({"a.txt"});
    EXPECT_EQ(Unpack(z), drError);
    EXPECT_EQ(z.LastFailureCause(), fcDamagedArchive);
}

TEST_F(Selection, TheFreeSpaceCheckCountsTheChosenEntriesOnly)
{
    Write(Fixture());
    std::int64_t free = 0;
    // The function holds `free` by reference, so a new value assigned below applies to the next
    // run without setting the function again.
    platform::SetDriveFreeSpaceForTesting([&](const std::string&) { return free; });
    // The whole archive needs 100,000 bytes and more; "docs" 11.
    free = 11;
    Prepare({"docs"});
    EXPECT_EQ(Unpack(z), drOK);
    EXPECT_EQ(Extracted().size(), 2u);
    fs::remove_all(Target());
    // One byte less than the 11 that were just enough: space equal to the need passes, and
    // anything below it is refused before a file is made.
    free = 10;
    EXPECT_EQ(Unpack(z), drDiskFull);
    EXPECT_TRUE(Extracted().empty());
    Prepare({});
    // Less than the 100,000 bytes of the large entry alone, so the outcome does not hang on how
    // the small ones are counted.
    free = 99999;
    EXPECT_EQ(Unpack(z), drDiskFull);
    EXPECT_TRUE(Extracted().empty());
}

TEST_F(Selection, ProgressNamesOnlyChosenFilesAndEndsAtTheArchivesEnd)
{
    Write(Fixture());
    // Positions are measured in the unpacked content, not in the compressed file.
    const std::int64_t length = static_cast<std::int64_t>(FixtureContent(Fixture()).size());
    for (const char* chosen : {"a.txt", "*b.jpg"}) {
        fs::remove_all(Target());
        Prepare({chosen});
        std::vector<std::pair<std::string, std::int64_t>> events;
        z.SetOnDeCompress([&](TZabalko&, const std::string& name, std::int64_t, std::int64_t, std::int64_t pos,
                              std::int64_t) { events.emplace_back(name, pos); });
        EXPECT_EQ(Unpack(z), drOK) << chosen;
        ASSERT_FALSE(events.empty());
        // a.txt is the first entry, so reaching the full length shows that progress goes on while
        // the rest is skipped. Such stretches are reported with an empty name, which the set below
        // leaves out.
        EXPECT_EQ(events.back().second, length) << chosen;
        std::set<std::string> named;
        for (const auto& [name, pos] : events)
            if (!name.empty())
                named.insert(name);
        const std::string expected = std::string(chosen) == "a.txt" ? "a.txt" : "photos/2026/b.jpg";
        EXPECT_EQ(named, std::set<std::string>{Target() + "/" + expected}) << chosen;
        // The comparison is strict, so equal positions in a row are allowed and only a step
        // backwards fails.
        EXPECT_TRUE(std::is_sorted(events.begin(), events.end(),
                                   [](const auto& l, const auto& r) { return l.second < r.second; }));
    }
}

TEST_F(Selection, KeptFilesAreLeftAsTheyWereAndNamed)
{
    Write(Fixture());
    WriteFile(Target() + "/a.txt", "mine");
    WriteFile(Target() + "/docs/readme.md", "my readme");
    // A link that leads nowhere stands where the folder of intro.md would go. That entry is not
    // chosen, so the run must succeed without touching the link.
    fs::create_symlink("nowhere", Target() + "/docs/guide");
    Prepare({"a.txt", "docs/readme.md", "photos/2026/b.jpg"});
    z.SetKeepExistingFiles(true);
    EXPECT_EQ(Unpack(z), drOK);
    EXPECT_EQ(ReadFile(Target() + "/a.txt"), "mine");
    EXPECT_EQ(ReadFile(Target() + "/docs/readme.md"), "my readme");
    EXPECT_EQ(ReadFile(Target() + "/photos/2026/b.jpg"), "b");
    // Full paths in the archive's order. b.jpg is missing from the list because it was not there
    // before the run.
    EXPECT_EQ(z.KeptFiles(), (TStrings{Target() + "/a.txt", Target() + "/docs/readme.md"}));
    EXPECT_TRUE(boxes.Shown.empty());

    // Without it, today's replacing holds.
    z.SetKeepExistingFiles(false);
    // The same choice over the same target: now b.jpg exists as well and is replaced, and the list
    // of kept files starts empty again.
    EXPECT_EQ(Unpack(z), drOK);
    EXPECT_EQ(ReadFile(Target() + "/a.txt"), "A");
    EXPECT_TRUE(z.KeptFiles().empty());
}

// The host's question about each existing file: asked on the main thread,
// in the archive's order; its answer replaces, keeps or stops, on one
// thread and on many alike.
TEST_F(Selection, TheHostIsAskedAboutEachExistingFile)
{
    Write(Fixture());
    const auto mainThread = std::this_thread::get_id();
    // In the row that stops, `kept` is empty although a.txt still holds "mine": its replacement
    // was not put in place, which is not the same as being kept by an answer.
    const struct {
        const char* what;
        TExistingChoice a, readme;
        std::map<std::string, std::string> files;  // what the target holds after
        TStrings kept;
        TDeCompressResults result;
    } rows[] = {
        {"replace both", ecReplace, ecReplace, {{"a.txt", "A"}, {"docs/readme.md", "readme"}, {"photos/2026/b.jpg", "b"}}, {}, drOK},
        {"keep the first", ecKeep, ecReplace, {{"a.txt", "mine"}, {"docs/readme.md", "readme"}, {"photos/2026/b.jpg", "b"}}, {"a.txt"}, drOK},
        {"keep both", ecKeep, ecKeep, {{"a.txt", "mine"}, {"docs/readme.md", "my readme"}, {"photos/2026/b.jpg", "b"}}, {"a.txt", "docs/readme.md"}, drOK},
        // A stop there is a stop: a file replaced waits for the whole
        // archive's checksum, so the old one stays, and nothing comes after.
        {"stop at the second", ecReplace, ecStop, {{"a.txt", "mine"}, {"docs/readme.md", "my readme"}}, {}, drAborted},
    };
    for (const auto& row : rows) {
        for (int threads : {1, 3}) {
            fs::remove_all(Target());
            WriteFile(Target() + "/a.txt", "mine");
            WriteFile(Target() + "/docs/readme.md", "my readme");
            TUnpackRequest request;
            request.Archive = Archive();
            request.Target = Target();
            request.Names = {"a.txt", "docs/readme.md", "photos/2026/b.jpg"};
            std::vector<std::string> asked;
            // The path is where the file lies on disk, while the entry is the stored name with its
            // backslashes. Both are recorded, so the order of the questions and the pairing of the
            // two are checked together.
            request.OnExisting = [&](const std::string& path, const std::string& entry) {
                EXPECT_EQ(std::this_thread::get_id(), mainThread);
                asked.push_back(entry + " at " + path.substr(Target().size()));
                return entry == "a.txt" ? row.a : row.readme;
            };
            z.SetThreads(threads);
            std::optional<TDeCompressResults> result;
            z.SetOnDeCompressFinish([&](TZabalko&, TDeCompressResults r, bool) { result = r; });
            z.Start(request);
            // The main thread has to keep pumping, since the questions are answered on it. Waiting
            // for the result and for the thread to be gone lets the next pass change the settings
            // with no run under way.
            PumpUntil([&] { return result.has_value() && !z.Threaded(); });
            EXPECT_EQ(result, row.result) << row.what << ", " << threads;
            // b.jpg does not exist in the target, so it raises no question.
            EXPECT_EQ(asked, (std::vector<std::string>{"a.txt at /a.txt", "docs\\readme.md at /docs/readme.md"}))
                << row.what << ", " << threads;
            EXPECT_EQ(Extracted(), row.files) << row.what << ", " << threads;
            TStrings kept;
            for (const std::string& name : row.kept)
                kept.push_back(Target() + "/" + name);
            EXPECT_EQ(z.KeptFiles(), kept) << row.what << ", " << threads;
        }
    }
}

TEST_F(Selection, AnEntryRepeatedInTheArchiveIsKeptOnItsSecondComing)
{
    Write({.Entries = {{"a.txt", "first"}, {"b.txt", "b"}, {"a.txt", "second"}}});
    for (int threads : {1, 2}) {
        // The target starts empty, so the file met by the second "a.txt" can only be the one this
        // same run wrote. The first content must win with two threads as well.
        fs::remove_all(Target());
        Prepare({});
        z.SetThreads(threads);
        z.SetKeepExistingFiles(true);
        EXPECT_EQ(Unpack(z), drOK);
        EXPECT_EQ(ReadFile(Target() + "/a.txt"), "first") << threads;
        EXPECT_EQ(z.KeptFiles(), TStrings{Target() + "/a.txt"}) << threads;
    }
}

// --- Content into a stream --------------------------------------------------------------------

class StringStream : public TStream {
public:
    std::string Data;
    bool Fail = false;
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        // Taking fewer bytes than were offered is how this stream reports a failure; it does not
        // throw.
        if (Fail)
            return 0;
        Data.append(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
        return count;
    }
    // Whatever is asked, the place is the end of the data, as writing only appends.
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return static_cast<std::int64_t>(Data.size()); }
};

TEST_F(Selection, ContentGoesToTheHostsStreamInArchiveOrder)
{
    Write(Fixture());
    // The first row names b.jpg before a.txt and still expects "Ab": the archive's order decides,
    // not that of the lines. Contents follow one another with nothing between them.
    const struct {
        TStrings chosen;
        std::string content;
        TDeCompressResults outcome;
    } rows[] = {
        {{"photos/2026/b.jpg", "a.txt"}, "Ab", drOK},
        {{"docs"}, "readmeintro", drOK},
        {{"žluťoučký\\kůň.txt", "nic"}, "kůň", drNotInArchive},
    };
    for (const auto& row : rows) {
        StringStream out;
        Prepare(row.chosen);
        EXPECT_EQ(z.DeCompressToStream(out), row.outcome);
        EXPECT_EQ(out.Data, row.content);
        EXPECT_FALSE(fs::exists(Target()));
    }
    EXPECT_EQ(z.NotFoundInArchive(), TStrings{"nic"});

    // The stream's failure ends the read as a file's does.
    StringStream full;
    full.Fail = true;
    Prepare({"a.txt"});
    EXPECT_EQ(z.DeCompressToStream(full), drError);
    EXPECT_EQ(z.LastFailureCause(), fcFile);

    // The archive is checked to its end.
    std::string bytes = ZlibCompress(FixtureContent(Fixture()), 6);
    // A zlib stream ends with its Adler-32 checksum, so this leaves the data readable and spoils
    // only the final check.
    bytes[bytes.size() - 1] ^= 1;
    WriteFile(Archive(), bytes);
    StringStream out;
    EXPECT_EQ(z.DeCompressToStream(out), drError);
    EXPECT_EQ(z.LastFailureCause(), fcDamagedArchive);
    // What was written before the damage came to light stays in the host's stream. Unlike a file,
    // it cannot be held back, so the host has to look at the result before using the content.
    EXPECT_EQ(out.Data, "A");
}

TEST_F(Selection, AStopEndsTheReadIntoAStream)
{
    Write(Fixture());
    Prepare({});
    int entries = 0;
    // The stop comes at the third call, and the output holds just the first two entries, so the
    // hook runs before an entry's content is written.
    SetEntryHookForTesting([&] {
        if (++entries == 3)
            z.Stop();
    });
    StringStream out;
    EXPECT_EQ(z.DeCompressToStream(out), drAborted);
    // The hook is set outside the fixture's objects and refers to the local counter, so it has to
    // be cleared before the test ends.
    SetEntryHookForTesting({});
    EXPECT_EQ(out.Data, "Areadme");
    EXPECT_TRUE(boxes.Shown.empty());
}

// --- The base folder of a packing run --------------------------------------------------------

TEST_F(Selection, StoredNamesAreRelativeToTheBaseFolder)
{
    WriteFile(scratch / "photos/2026/a.jpg", "a");
    WriteFile(scratch / "photos/b.jpg", "b");
    z.SetArchiveFile(Archive());
    z.SetFilesToCompress({scratch / "photos/2026/a.jpg", scratch / "photos/b.jpg"});
    z.SetBaseDir(scratch.Dir());
    ASSERT_EQ(Pack(z), crOK);
    TFilesSpec list;
    ASSERT_EQ(z.ReadArchiveInfo(list), irOK);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].FullName, "photos\\2026\\a.jpg");
    EXPECT_EQ(list[1].FullName, "photos\\b.jpg");

    // Outside the base, or the base itself: refused, and nothing written.
    const struct {
        // In the first row one file lies inside the base and the other outside, and that is enough
        // to refuse the whole run. In the second the base is the file itself, which would leave
        // nothing for its stored name.
        std::string base, refused;
    } rows[] = {{scratch / "photos/2026", scratch / "photos/b.jpg"},
                {scratch / "photos/2026/a.jpg", scratch / "photos/2026/a.jpg"}};
    for (const auto& row : rows) {
        // The archive of the run before has to go, or the check below could not tell that nothing
        // was written.
        fs::remove(Archive());
        boxes.Shown.clear();
        z.SetBaseDir(row.base);
        EXPECT_EQ(Pack(z), crOutsideBaseDir) << row.base;
        EXPECT_FALSE(Exists(Archive()));
        ASSERT_EQ(boxes.Shown.size(), 1u);
        EXPECT_EQ(boxes.Shown[0].second, "Soubor '" + row.refused + "' neleží v základní složce archívu.");
    }
}

TEST_F(Selection, EntriesChosenByTheirPlaceAreExactlyThose)
{
    // Names that no line could tell apart: one name twice, one that is a
    // pattern, and one that every pattern "*" takes.
    Write({.Entries = {{"dup.txt", "first"}, {"dup.txt", "second"}, {"x*", "star"}, {"x1", "one"}}});
    // Places count from 0, so the last of the four entries is 3, and a place that finds nothing is
    // reported as "#" and its number. Excluded lines still apply to entries chosen by place, and a
    // place given twice extracts its entry once.
    const struct {
        const char* what;
        std::vector<std::int32_t> places;
        TStrings excluded;
        std::map<std::string, std::string> files;
        TDeCompressResults outcome;
        TStrings notFound;
    } rows[] = {
        {"the first of two", {0}, {}, {{"dup.txt", "first"}}, drOK, {}},
        {"the second of two", {1}, {}, {{"dup.txt", "second"}}, drOK, {}},
        {"a name that is a pattern", {2}, {}, {{"x*", "star"}}, drOK, {}},
        {"places given twice, out of order", {3, 2, 3}, {}, {{"x*", "star"}, {"x1", "one"}}, drOK, {}},
        // As a line whose only names are excluded, the place finds nothing.
        {"an excluded one", {2, 3}, {"x1"}, {{"x*", "star"}}, drNotInArchive, {"#3"}},
        {"a place past the last entry", {3, 7}, {}, {{"x1", "one"}}, drNotInArchive, {"#7"}},
    };
    for (const auto& row : rows) {
        fs::remove_all(Target());
        Prepare({}, row.excluded);
        z.SetEntriesToExtract(row.places);
        EXPECT_EQ(Unpack(z), row.outcome) << row.what;
        EXPECT_EQ(Extracted(), row.files) << row.what;
        EXPECT_EQ(z.NotFoundInArchive(), row.notFound) << row.what;
    }
    // Into a stream the same.
    z.SetEntriesToExtract({1});
    StringStream out;
    EXPECT_EQ(z.DeCompressToStream(out), drOK);
    EXPECT_EQ(out.Data, "second");
    z.SetEntriesToExtract({});
}

TEST_F(Selection, AFileThatCannotBeMadeIsNamedWithTheReason)
{
    const struct {
        const char* what;
        const char* entry;
        std::string text;  // after the file's path
    } rows[] = {
        {"a file where a folder goes", "plain\\a.txt", ": Not a directory"},
        {"a folder where the file goes", "dir", ": a folder, a read-only file or something else than a file is in its place"},
    };
    for (const auto& row : rows) {
        // Both obstacles are laid for both rows, and each entry meets one of them: "plain\a.txt"
        // needs a folder where a file is, and "dir" is a file to be written where a folder is.
        fs::remove_all(Target());
        WriteFile(Target() + "/plain", "a file");
        fs::create_directories(Target() + "/dir");
        Write({.Entries = {{row.entry, "x"}}});
        Prepare({});
        EXPECT_EQ(Unpack(z), drCannotCreateFile) << row.what;
        EXPECT_EQ(z.LastFailureCause(), fcFile) << row.what;
        EXPECT_EQ(z.LastFailureText(), z.ExtractDir() + NativeName(row.entry, false) + row.text) << row.what;
    }
}

}  // namespace
