// The archive layout's helpers: name splitting, Windows-1250, the common
// prefix, the stored names, the verifier.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <optional>

#include "format/archive_format.h"
#include "format/archive_reader.h"
#include "memory_stream.h"

using namespace zabalko;

namespace {

// The three parts put together give the full name again. A dot counts only after the last
// separator, so "dir.x\\file" has no extension, and a colon ends the path as a backslash does.
TEST(SplitStoredName, SplitsAtTheLastSeparatorAndDot)
{
    struct Row {
        const char* full;
        const char* path;
        const char* name;
        const char* ext;
    } rows[] = {
        {"dir\\file.tar.gz", "dir\\", "file.tar", ".gz"},
        {"dir.x\\file", "dir.x\\", "file", ""},
        {"file", "", "file", ""},
        {"dir\\sub\\file.tar.gz", "dir\\sub\\", "file.tar", ".gz"},
        {"readme", "", "readme", ""},
        {".cfg", "", "", ".cfg"},
        {"\\a.txt", "\\", "a", ".txt"},
        {"c:x.y", "c:", "x", ".y"},
        {"a/b.c", "", "a/b", ".c"},  // "/" is no separator inside a stored name
    };
    for (const auto& r : rows) {
        // Only FullName is filled in; SplitStoredName derives the other three fields from it.
        TFileSpec spec;
        spec.FullName = r.full;
        SplitStoredName(spec);
        EXPECT_EQ(spec.Path, r.path) << r.full;
        EXPECT_EQ(spec.Name, r.name) << r.full;
        EXPECT_EQ(spec.Ext, r.ext) << r.full;
    }
}

TEST(Windows1250, EveryByteMapsToANameAndBack)
{
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop. Windows-1250 leaves a few bytes unassigned, such as 0x81; these must survive the trip
    // too, or a stored name holding one could not be written back unchanged.
    for (int b = 0; b < 256; ++b) {
        const std::string stored(1, static_cast<char>(b));
        const std::string utf8 = Win1250ToUtf8(stored);
        ASSERT_FALSE(utf8.empty()) << "byte " << b;
        const auto back = Utf8ToWin1250(utf8);
        ASSERT_TRUE(back.has_value()) << "byte " << b;
        EXPECT_EQ(*back, stored) << "byte " << b;
    }
}

TEST(Windows1250, CzechLettersKeepTheirCodePageBytes)
{
    const auto bytes = Utf8ToWin1250("žluťoučký kůň.txt");
    ASSERT_TRUE(bytes.has_value());
    // Each accented letter is one byte here and two in UTF-8: "ž" is 0x9E and "ť" is 0x9D. "\x75"
    // is a plain "u".
    EXPECT_EQ(*bytes, "\x9El\x75\x9Dou\xE8k\xFD k\xF9\xF2.txt");
    EXPECT_EQ(Win1250ToUtf8(*bytes), "žluťoučký kůň.txt");
    // These letters lie in 0x80 to 0x9F, where Windows-1250 differs from ISO 8859-2, so a mix-up
    // of the two tables would show here.
    EXPECT_EQ(Win1250ToUtf8("\x8A\x8E\x9A"), "ŠŽš");
}

TEST(Windows1250, TextTheCodePageCannotHoldIsRefused)
{
    // The first two are sound UTF-8 with no place in the code page. The last two are not UTF-8 at
    // all: 0xC3 lacks its second byte, and 0xFF and 0xFE never occur in it. All give nothing
    // instead of a name with substitutes.
    EXPECT_FALSE(Utf8ToWin1250("文字.txt").has_value());
    EXPECT_FALSE(Utf8ToWin1250("emoji \xF0\x9F\x98\x80").has_value());
    EXPECT_FALSE(Utf8ToWin1250("broken \xC3").has_value());
    EXPECT_FALSE(Utf8ToWin1250("\xFF\xFE").has_value());
}

TEST(CommonDirectoryPrefix, FollowsTheRelativeNameTable)
{
    // The prefix is cut back to a whole folder, never inside a name: "/data1/a.txt" and
    // "/data2/b.txt" agree up to "/data", yet share only "/". The same rule protects letters, as
    // "č" and "ď" begin with the same UTF-8 byte, 0xC4. The literals "\xE8" "1" are split because
    // a hex escape would otherwise swallow the "1".
    struct Row {
        const char* label;
        std::vector<std::string> files;
        std::string prefix;
        std::vector<std::string> names;
    } rows[] = {
        {"one_file", {"/Data/a.txt"}, "/Data/", {"a.txt"}},
        {"sub_after", {"/Data/a.txt", "/Data/Sub/b.txt"}, "/Data/", {"a.txt", "Sub\\b.txt"}},
        {"sub_first", {"/Data/Sub/b.txt", "/Data/a.txt"}, "/Data/", {"Sub\\b.txt", "a.txt"}},
        {"case_differs_compared_exactly", {"/DATA/a.txt", "/data/b.txt"}, "/", {"DATA\\a.txt", "data\\b.txt"}},
        {"shared_start_of_a_name_not_cut", {"/data1/a.txt", "/data2/b.txt"}, "/", {"data1\\a.txt", "data2\\b.txt"}},
        {"shared_name_not_cut_to_a_separator", {"/data1/a.txt", "/data1x/b.txt"}, "/", {"data1\\a.txt", "data1x\\b.txt"}},
        {"names_that_met_after_a_mid_name_cut", {"/p/a1/f.txt", "/p/a/1/f.txt"}, "/p/", {"a1\\f.txt", "a\\1\\f.txt"}},
        {"sibling_folders_keep_their_names", {"/Pictures/2026/01/a.jpg", "/Pictures/2026/02/b.jpg"}, "/Pictures/2026/", {"01\\a.jpg", "02\\b.jpg"}},
        {"only_root_shared", {"/x/a.txt", "/y/b.txt", "/y/c.txt"}, "/", {"x\\a.txt", "y\\b.txt", "y\\c.txt"}},
        {"relative_nothing_cut", {"a.txt", "b/c.txt"}, "", {"a.txt", "b\\c.txt"}},
        {"never_splits_a_letter", {"/d/č1/a", "/d/ď2/b"}, "/d/", {"\xE8" "1\\a", "\xEF" "2\\b"}},
        {"dot_dot_kept", {"/a/../b/x.txt", "/c/y.txt"}, "/", {"a\\..\\b\\x.txt", "c\\y.txt"}},
    };
    for (const auto& r : rows) {
        const std::string prefix = CommonDirectoryPrefix(r.files);
        EXPECT_EQ(prefix, r.prefix) << r.label;
        for (std::size_t i = 0; i < r.files.size(); ++i) {
            // Names are made from the prefix of the whole set, so names[i] depends on all the
            // row's files and not on files[i] alone.
            const auto name = StoredName(r.files[i], prefix);
            ASSERT_TRUE(name.has_value()) << r.label;
            // The false says that the name is held in Windows-1250, not UTF-8.
            EXPECT_EQ(*name, (TStoredName{r.names[i], false})) << r.label;
        }
    }
}

TEST(StoredName, Windows1250WhereItFitsUtf8ElseAndNothingForWhatNeitherCarries)
{
    // The prefix is taken off before the encoding is chosen, so a Japanese folder inside it does
    // not force UTF-8. One letter outside the code page turns the whole name to UTF-8: in "č文.txt"
    // the "č" keeps its two bytes. A backslash in a file's own name gives nothing, because in a
    // stored name it would read as a folder separator.
    struct Row {
        const char* label;
        const char* file;
        const char* prefix;
        std::optional<TStoredName> stored;
    } rows[] = {
        {"czech_in_the_code_page", "/d/žluť.txt", "/d/", TStoredName{"\x9Elu\x9D.txt", false}},
        {"only_the_stored_part_matters", "/文/a.txt", "/文/", TStoredName{"a.txt", false}},
        {"japanese", "/d/文字.txt", "/d/", TStoredName{"文字.txt", true}},
        {"greek_below_an_emoji_folder", "/d/\xF0\x9F\x99\x82/Ελληνικά.txt", "/d/",
         TStoredName{"\xF0\x9F\x99\x82\\Ελληνικά.txt", true}},
        {"czech_and_japanese_together", "/d/č文.txt", "/d/", TStoredName{"č文.txt", true}},
        {"a_backslash", "/d/a\\b.txt", "/d/", std::nullopt},
        {"not_utf8", "/d/\xFF.txt", "/d/", std::nullopt},
    };
    for (const Row& r : rows)
        EXPECT_EQ(StoredName(r.file, r.prefix), r.stored) << r.label;
}

TEST(IsValidUtf8, RefusesWhatNoWriterMakes)
{
    // The refused rows are each wrong in their own way. 0xC0 0xAF is "/" spelled in two bytes,
    // which a lax decoder would turn into a separator; 0xED 0xA0 0x80 is the surrogate U+D800;
    // 0xF4 0x90 0x80 0x80 is U+110000, one past the last code point.
    struct Row {
        const char* label;
        std::string text;
        bool valid;
    } rows[] = {
        {"ascii", "a.txt", true},
        {"czech", "čeština", true},
        {"four_bytes", "\xF0\x9F\x98\x80", true},
        {"empty", "", true},
        {"cut_short", "a\xC3", false},
        {"stray_continuation", "\x80", false},
        {"overlong_slash", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past_u10ffff", "\xF4\x90\x80\x80", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(IsValidUtf8(r.text), r.valid) << r.label;
}

TEST(EntryHeader, ANameInTheCodePageIsWrittenAsAlwaysAndAUtf8NameWithItsLengthNegated)
{
    // The length counts bytes, and its sign tells the encoding: "\x9E.txt" gives 5, while "文.txt"
    // is 3 + 4 bytes and gives -7. The lambda adds three bytes at a time, so it meets the limit
    // exactly only while kMaxStoredName is a multiple of three.
    struct Row {
        const char* label;
        EntryHeader header;
        std::int32_t lengthField;
    } rows[] = {
        {"windows_1250", {"\x9E.txt", false, 0x21, 36892.5, 7}, 5},
        {"utf8", {"文.txt", true, 0x20, 0.0, 0}, -7},
        {"size_past_int32", {"a", false, 0x20, 0.0, std::int64_t(3) << 30}, 1},
        {"utf8_at_the_limit", {[] { std::string n; while (n.size() < kMaxStoredName) n += "文"; return n; }(), true, 0x20, 0.0, 0},
         -kMaxStoredName},
    };
    for (const Row& r : rows) {
        ztest::MemoryStream out;
        WriteEntryHeader(out, r.header);
        std::int32_t field;
        // Copied out with memcpy because the buffer's bytes need not be aligned for an int32.
        std::memcpy(&field, out.Data.data(), 4);
        EXPECT_EQ(field, r.lengthField) << r.label;
        // A size that fits in int32 lives in the base header; a larger one, like the 3 GiB row,
        // needs the extension that ExtensionBytes counts.
        EXPECT_EQ(out.Data.size(), std::size_t(kEntryHeaderBase + ExtensionBytes(r.header.Size)) + r.header.Stored.size())
            << r.label;
        ztest::MemoryStream in(out.Data);
        const EntryHeader back = ReadEntryHeader(in);
        EXPECT_EQ(back.Stored, r.header.Stored) << r.label;
        EXPECT_EQ(back.Utf8, r.header.Utf8) << r.label;
        EXPECT_EQ(back.Attr, r.header.Attr) << r.label;
        EXPECT_EQ(back.Time, r.header.Time) << r.label;
        EXPECT_EQ(back.Size, r.header.Size) << r.label;
    }
}

TEST(ArchiveHeader, ATotalPastInt32IsTheSentinelAndItsInt64)
{
    // INT32_MAX still fits the four bytes. One more gives four 0xFF bytes, which read as -1, then
    // the true total as eight bytes, lowest first: 5 GiB is 0x140000000, so 00 00 00 40 01 00 00
    // 00. The lengths 4 and 12 are spelled out because a string built from the literal alone would
    // stop at its first zero byte.
    struct Row {
        const char* label;
        std::int64_t total;
        std::string tail;  // the bytes after N
    } rows[] = {
        {"fits", INT32_MAX, std::string("\xFF\xFF\xFF\x7F", 4)},
        {"one_past", std::int64_t(INT32_MAX) + 1, std::string("\xFF\xFF\xFF\xFF\0\0\0\x80\0\0\0\0", 12)},
        {"past_4_gib", std::int64_t(5) << 30, std::string("\xFF\xFF\xFF\xFF\0\0\0\x40\x01\0\0\0", 12)},
    };
    for (const Row& r : rows) {
        ztest::MemoryStream out;
        WriteArchiveHeader(out, "", {3, r.total});
        // The total is the last four bytes of the base header, so the tail starts there and takes
        // in the int64 when there is one.
        EXPECT_EQ(out.Data.substr(kArchiveHeaderBase - 4), r.tail) << r.label;
        ztest::MemoryStream in(out.Data);
        ArchiveHeader back;
        ASSERT_EQ(ReadArchiveHeader(in, 100, "", back), HeaderCheck::Ok) << r.label;
        EXPECT_EQ(back.Count, 3) << r.label;
        EXPECT_EQ(back.Total, r.total) << r.label;
    }
}

TEST(EntryHeader, ASentinelMustBeFollowedByASizeThatNeededIt)
{
    // 5 and INT32_MAX would have fitted the short field, so no writer would need the sentinel for
    // them, and -7 is no size. INT64_MAX is refused as well, so being past int32 is not enough.
    for (const std::int64_t wide : {std::int64_t(5), std::int64_t(INT32_MAX), std::int64_t(-7), INT64_MAX}) {
        ztest::MemoryStream out;
        // Laid out by hand in the order the reader expects: name length, name, attributes, time,
        // the sentinel -1, then the wide size.
        WriteInt32(out, 1);
        out.WriteBuffer("a", 1);
        WriteInt32(out, 0x20);
        WriteDouble(out, 0.0);
        WriteInt32(out, -1);
        WriteInt64(out, wide);
        ztest::MemoryStream in(out.Data);
        EXPECT_THROW(ReadEntryHeader(in), ERunError) << wide;
    }
}

TEST(EntryHeader, AUtf8NameThatIsNotUtf8OrTooLongIsDamage)
{
    // -2 announces a two-byte UTF-8 name, the next is one byte over the limit, and INT32_MIN has
    // no positive counterpart in 32 bits, so negating it there would overflow.
    for (const std::int32_t length : {-2, -(kMaxStoredName + 1), INT32_MIN}) {
        ztest::MemoryStream out;
        WriteInt32(out, length);
        // 0xC3 needs a continuation byte and 0x28 is none. The 20 zero bytes cover the 16 that
        // attributes, time and size take after the name, so the first case fails on its name and
        // not on a stream that ends early.
        out.Data += std::string("\xC3\x28") + std::string(20, '\0');
        ztest::MemoryStream in(out.Data);
        EXPECT_THROW(ReadEntryHeader(in), ERunError) << length;
    }
}

TEST(NativeName, BothSeparatorsBecomeSlashes)
{
    // Without the second argument the name is decoded from Windows-1250, which is why 0x9E comes
    // out as "ž" below. Unlike SplitStoredName, this treats "/" as a separator too.
    EXPECT_EQ(NativeName("sub\\deeper\\f.txt"), "sub/deeper/f.txt");
    EXPECT_EQ(NativeName("a/b\\c"), "a/b/c");
    EXPECT_EQ(NativeName("\x9E.txt"), "ž.txt");
    EXPECT_EQ(NativeName("文\\\x9E.txt", true), "文/\x9E.txt") << "a UTF-8 name is not decoded again";
}

TEST(PlausibleStoredName, RefusesDotDotBetweenEitherSeparator)
{
    // Only a part that is exactly ".." counts, at the start, in the middle or at the end. "..x",
    // "a.." and "..." are ordinary names. parent marks the rows to refuse, so the check below
    // expects its opposite.
    struct Row {
        const char* name;
        bool parent;
    } rows[] = {
        {"..\\x.txt", true}, {"a\\..\\b", true}, {"a/../b", true}, {"..", true}, {"a\\..", true},
        {"..x\\a", false},   {"a..\\b", false},  {"a\\...\\b", false}, {"x.txt", false}, {"\\a.txt", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(PlausibleStoredName(r.name), !r.parent) << r.name;
}

TEST(PasswordVerifier, PassesOnlyTheSamePassword)
{
    // The verifier is a text that carries its own salt and parameters. Two made from one password
    // differ, so a password is checked with CheckPasswordVerifier and never by comparing
    // verifiers.
    const std::string verifier = MakePasswordVerifier("Tajné heslo");
    EXPECT_LE(verifier.size(), static_cast<std::size_t>(kMaxVerifier));
    EXPECT_EQ(verifier.find("Tajné"), std::string::npos);
    EXPECT_TRUE(verifier.starts_with("$argon2id$"));
    EXPECT_TRUE(CheckPasswordVerifier("Tajné heslo", verifier));
    EXPECT_FALSE(CheckPasswordVerifier("tajné heslo", verifier)) << "letter case matters";
    EXPECT_FALSE(CheckPasswordVerifier("", verifier));
    EXPECT_FALSE(CheckPasswordVerifier("jiné", verifier));
    EXPECT_NE(MakePasswordVerifier("Tajné heslo"), verifier) << "salted";
}

TEST(PasswordVerifier, CraftedVerifiersFailFast)
{
    const auto start = std::chrono::steady_clock::now();
    // The second asks for m=4194304 KiB, which is 4 GiB, and 100 passes; the third stops before
    // its salt and hash; the fourth is Argon2i, not Argon2id. Doing the work the second asks for
    // would likely overrun the limit, so it has to be turned down by its parameters.
    const char* crafted[] = {
        "garbage",
        "$argon2id$v=19$m=4194304,t=100,p=1$c2FsdHNhbHRzYWx0c2FsdA$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaA",
        "$argon2id$v=19$m=65536,t=2,p=1$",
        "$argon2i$v=19$m=32768,t=4,p=1$c2FsdHNhbHRzYWx0c2FsdA$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaA",
    };
    for (const char* v : crafted)
        EXPECT_FALSE(CheckPasswordVerifier("heslo", v)) << v;
    // One limit for all the crafted verifiers together, on a steady clock so that a change of the
    // system time cannot upset it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(PasswordVerifier, OnlyTheWritersParametersAreAccepted)
{
    const std::string verifier = MakePasswordVerifier("heslo");
    EXPECT_TRUE(VerifierParametersAcceptable(verifier));
    // Each row changes one parameter of a real verifier and leaves the rest alone, so a refusal
    // can come only from that parameter. The commas and "$" in the searched text keep the match
    // out of the salt and hash, whose Base64 has neither.
    struct Row {
        const char* name;
        std::string from, to;
    } rows[] = {
        {"more_lanes", ",p=1$", ",p=4$"},
        {"many_lanes", ",p=1$", ",p=16777215$"},
        {"more_memory", "m=65536,", "m=4194304,"},
        {"more_time", ",t=2,", ",t=100,"},
    };
    for (const Row& r : rows) {
        std::string crafted = verifier;
        const auto at = crafted.find(r.from);
        // Stops here if the writer's parameters have changed, since replace at npos would throw.
        // The message prints the verifier, which shows the new values to put in the table.
        ASSERT_NE(at, std::string::npos) << r.name << ": " << verifier;
        crafted.replace(at, r.from.size(), r.to);
        EXPECT_FALSE(VerifierParametersAcceptable(crafted)) << r.name;
    }
}

}  // namespace
