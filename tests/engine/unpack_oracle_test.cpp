// The extraction gives what one entry at a time on one thread gives, every
// way it can run: the cases that broke that promise, then a few hundred
// generated archives whose entries interact, each with a fault.
#include <gtest/gtest.h>

#include <random>

#include "test_support.h"
#include "unpack_oracle.h"

using namespace ztest;
using zoracle::Case;
using zoracle::Entry;
using zoracle::Fault;

namespace {

std::vector<Entry> Many(const std::string& folder, int count)
{
    std::vector<Entry> entries;
    for (int k = 0; k < count; ++k)
        entries.push_back({folder + "\\f" + std::to_string(k) + ".txt", "file " + std::to_string(k)});
    return entries;
}

// One file in each of `count` folders.
std::vector<Entry> OnePerFolder(const std::string& prefix, int count)
{
    std::vector<Entry> entries;
    for (int k = 0; k < count; ++k)
        entries.push_back({prefix + std::to_string(k) + "\\f.txt", "file " + std::to_string(k)});
    return entries;
}

std::vector<Entry> Join(std::vector<Entry> a, const std::vector<Entry>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string kBig(150000, 'z');

struct OracleCase {
    const char* name;
    Case c;
};

const OracleCase kCases[] = {
    // An earlier file of a name that a later entry needs as its folder.
    {"file_then_a_folder_of_its_name", {{{"q", "first"}, {"q\\inner.txt", "in"}, {"later.txt", "l"}}}},
    {"file_then_a_folder_of_its_name_in_a_made_folder", {{{"d\\x", "x"}, {"d\\x\\y.txt", "y"}}}},
    {"file_then_a_name_below_it", {{{"x\\y.txt", "y"}, {"x\\y.txt\\z", "z"}}}},
    {"file_then_a_folder_of_its_name_after_thousands",
     {Join(Many("bulk", 3000), {{"n\\x", "x"}, {"n\\x\\y", "y"}})}},
    {"dot_as_a_name_in_a_made_folder", {{{"d\\a", "a"}, {"d\\.", "dot"}}}},
    {"trailing_separator", {{{"d\\", ""}, {"d\\a", "a"}}}},
    {"names_that_differ_by_case", {{{"a", "lower"}, {"A", "upper"}, {"a\\b", "b"}}}},
    {"the_same_name_twice", {{{"a", "first"}, {"b", kBig}, {"a", "second"}}}},
    {"read_only_file_met_again", {{{"r", "first", 0x21}, {"s", "s"}, {"r", "second"}}}},
    {"folder_then_a_file_of_its_name", {{{"e\\f", "f"}, {"e", "e"}, {"later", "l"}}}},
    {"thousands_in_one_folder", {Many("bulk", 3000)}},
    {"commit_fails_mid_run", {Many("d", 200), Fault::CommitFails, 57}},
    {"commit_fails_then_a_folder_of_its_name",
     {{{"a", "a"}, {"q", "q"}, {"q\\in", "in"}, {"z", "z"}}, Fault::CommitFails, 1}},
    // The run ends while later files are on their way in folders made for
    // them; where files have hidden names, those must go with the folders.
    {"commit_fails_with_later_files_in_folders_made_for_them",
     {{{"a\\b", kBig}, {"r\\s", ""}, {"t\\u\\v", "v"}}, Fault::CommitFails, 0}},
    {"full_disk_with_one_file_per_folder",
     {Join(Join(OnePerFolder("d", 10), {{"s\\s", std::string(5000, 's')}}), OnePerFolder("e", 20)), Fault::FullDisk, 10,
      4000}},
    {"full_disk_at_a_large_file",
     {{{"a", "small"}, {"big\\b", kBig}, {"c", "after"}}, Fault::FullDisk, 1, 100000}},
    {"full_disk_at_a_small_file", {Join(Many("d", 100), {{"s", std::string(5000, 's')}}), Fault::FullDisk, 0, 4000}},
    {"non_empty_folder_at_a_name", {{{"a", "a"}, {"n", "n"}, {"z", "z"}}, Fault::FolderThere, 1}},
    {"read_only_file_at_a_name", {Many("d", 50), Fault::ReadOnlyThere, 30}},
    {"link_at_a_later_entrys_folder", {{{"a", "a"}, {"b", "b"}, {"l\\x", "x"}, {"z", "z"}}, Fault::LinkAtFolder, 2}},
    {"damaged_stream", {Join(Many("d", 40), {{"big", kBig}, {"after", "a"}}), Fault::Damaged, 0, 900}},
    {"stop_at_an_entry", {Many("d", 200), Fault::StopAt, 77}},
    {"stop_at_a_large_entry", {{{"a", kBig}, {"b", kBig}, {"c", "c"}}, Fault::StopAt, 1}},
    // Chosen entries among thousands read past, with a line that finds nothing.
    {"chosen_among_thousands",
     {Join(Many("bulk", 3000), {{"n\\x", "x"}, {"big", kBig}}), Fault::None, 0, 0, {"bulk\\f2?", "n", "none"}}},
    {"chosen_then_a_commit_fails", {Many("d", 200), Fault::CommitFails, 57, 0, {"d\\f5*"}}},
    {"chosen_with_a_damaged_stream_after",
     {Join(Many("d", 40), {{"big", kBig}, {"after", "a"}}), Fault::Damaged, 0, 900, {"d\\f1"}}},
    {"excluded_and_stopped", {Many("d", 200), Fault::StopAt, 77, 0, {}, {"*1*"}}},
    // Kept files: one read-only and one met again in the archive.
    {"keeping_a_read_only_file", {Many("d", 50), Fault::ReadOnlyThere, 30, 0, {}, {}, true}},
    {"keeping_the_first_of_a_name", {{{"a", "first"}, {"b", kBig}, {"a", "second"}}, Fault::None, 0, 0, {}, {}, true}},
    // A name kept after a file whose commit fails: the run ends before it.
    {"keeping_past_a_file_that_fails",
     {{{"q\\inner.txt", "in"}, {"q", "file"}, {"a", ""}, {"q", ""}}, Fault::CommitFails, 2, 0, {}, {}, true}},
    // Archives that updates wrote: a delete, then a file appended.
    {"updated_thousands", {Many("bulk", 3000), Fault::None, 0, 0, {}, {}, false, {}, true}},
    // A link to itself, which nothing may follow.
    {"a_link_to_itself", {{{"x", "x"}}, Fault::None, 0, 0, {}, {}, false, {{"a", false, 0777, "a"}}}},
    {"updated_with_facts",
     {{{"a", "a", 0x20, 45000.5, 0600}, {"q\\inner.txt", kBig}},
      Fault::None, 0, 0, {}, {}, false, {{"d", true, 0700, ""}, {"l", false, 0777, "a"}}, true}},
    {"updated_and_damaged", {Join(Many("d", 40), {{"big", kBig}, {"after", "a"}}), Fault::Damaged, 0, 900,
                             {}, {}, false, {}, true}},
    {"updated_and_stopped", {Many("d", 200), Fault::StopAt, 77, 0, {}, {}, false, {}, true}},
    {"updated_and_a_commit_fails", {Many("d", 200), Fault::CommitFails, 57, 0, {}, {}, false, {}, true}},
};

void PrintTo(const OracleCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnpackOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(UnpackOracle, EveryWayGivesWhatOneEntryAtATimeGives)
{
    Scratch scratch;
    EXPECT_EQ(zoracle::Check(GetParam().c, scratch.Dir()), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, UnpackOracle, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Archives drawn from a fixed seed: the same ones on every machine.
class GeneratedUnpackOracle : public ::testing::TestWithParam<int> {};

TEST_P(GeneratedUnpackOracle, EveryWayGivesWhatOneEntryAtATimeGives)
{
    Scratch scratch;
    std::mt19937 random(static_cast<unsigned>(GetParam()));
    for (int round = 0; round < 40; ++round) {
        std::vector<std::uint8_t> bytes(3 + random() % 40);
        for (std::uint8_t& b : bytes)
            b = static_cast<std::uint8_t>(random());
        const std::string differs = zoracle::Check(zoracle::Draw(bytes.data(), bytes.size()), scratch.Dir());
        ASSERT_EQ(differs, "") << "round " << round;
    }
}

// The first seed's archives everywhere; the rest are more of the same and
// run in the plain build alone.
INSTANTIATE_TEST_SUITE_P(Seeds, GeneratedUnpackOracle, ::testing::Values(1));
INSTANTIATE_TEST_SUITE_P(MoreSeeds, GeneratedUnpackOracle, ::testing::Range(2, 6));

}  // namespace
