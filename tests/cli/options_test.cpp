// The command line's options, read without running anything: what each
// argument sets, and the combinations that are refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "options.h"

namespace {

using namespace zcli;

// Runs ParseOptions with both streams captured, so help and error text stay out of the test's
// output. The text is thrown away: nullopt means the program may go on, a number is the exit
// status it ends with. A test that needs the message calls ParseOptions itself, since gtest holds
// only one capture per stream at a time.
std::optional<int> Parse(std::vector<std::string> args, Options& o)
{
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const std::optional<int> ended = ParseOptions(args, o);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return ended;
}

TEST(Options, WhatEachArgumentSets)
{
    Options o;
    // The order matters: -C comes after "a.zlb" and "d" but before "x" and -T, so it can touch
    // only the later two. --level and --exclude show that a value may be joined with "=", and
    // --exclude that it may also follow as its own argument.
    ASSERT_EQ(Parse({"pack", "--level=max", "a.zlb", "d", "-C", "base", "x", "--exclude", "*.o", "--exclude=*.a",
                     "-T", "list.txt", "--null", "-q", "-v"},
                    o),
              std::nullopt);
    EXPECT_EQ(o.command, "pack");
    EXPECT_EQ(o.level, clMax);
    EXPECT_EQ(o.args, (std::vector<std::string>{"a.zlb", "d", "x"}));
    // argDirs runs parallel to args, one folder per path: the two paths before -C keep an empty
    // one and "x" gets "base".
    EXPECT_EQ(o.argDirs, (std::vector<std::string>{"", "", "base"}));
    EXPECT_EQ(o.changeDir, "base");
    EXPECT_EQ(o.excludes, (std::vector<std::string>{"*.o", "*.a"}));
    // An ASSERT, because the lines below index lists[0].
    ASSERT_EQ(o.lists.size(), 1u);
    EXPECT_EQ(o.lists[0].path, "list.txt");
    // Three paths, "a.zlb", "d" and "x", were collected before -T, so names from the list belong
    // at index 3, after them.
    EXPECT_EQ(o.lists[0].at, 3u) << "read where it stood among the paths";
    EXPECT_EQ(o.lists[0].dir, "base");
    EXPECT_TRUE(o.nullSeparated && o.quiet && o.verbose);
    EXPECT_FALSE(o.dereference || o.force);

    Options l;
    ASSERT_EQ(Parse({"pack", "-L", "--force", "a.zlb", "d"}, l), std::nullopt);
    EXPECT_TRUE(l.dereference && l.force);

    // "-" as the archive: standard output for pack, input for the readers;
    // the password on the terminal then.
    for (const char* command : {"pack", "unpack", "list", "test", "cat"}) {
        Options piped;
        EXPECT_EQ(Parse({command, "--password", "-"}, piped), std::nullopt) << command;
        EXPECT_EQ(piped.args, (std::vector<std::string>{"-"}));
    }
    // Accepted because "-" is pack's output and leaves standard input free for the password. The
    // same pair with unpack is refused in the table below, where both would read standard input.
    Options stdinPassword;
    EXPECT_EQ(Parse({"pack", "--password-stdin", "-", "d"}, stdinPassword), std::nullopt);

    Options p;
    ASSERT_EQ(Parse({"list", "--", "-x.zlb", "--json"}, p), std::nullopt);
    EXPECT_EQ(p.args, (std::vector<std::string>{"-x.zlb", "--json"})) << "-- ends the options";
    EXPECT_FALSE(p.json);
}

TEST(Options, WhatEndsTheProgramBeforeAnythingRuns)
{
    // Each row is an argument list and the exit status it must give. Besides unknown words and
    // missing values, the rows cover options given to a command that does not take them, and
    // standard input claimed twice: by --password-stdin and -T -, by --password-stdin and an
    // archive "-", or by -T - and an archive "-".
    const struct {
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {{"--help"}, kOk},
        {{"--version"}, kOk},
        {{}, kUsage},
        {{"frob"}, kUsage},
        {{"list", "--frob", "a.zlb"}, kUsage},
        {{"list", "--password=secret", "a.zlb"}, kUsage},
        {{"pack", "--level", "huge", "a.zlb", "d"}, kUsage},
        {{"pack", "--level"}, kUsage},
        {{"test", "-C", "d", "a.zlb"}, kUsage},
        {{"pack", "-C", "a", "a.zlb", "x", "-C", "b", "y"}, kUsage},
        {{"pack", "-C", "", "a.zlb", "x"}, kUsage},
        {{"test", "-T", "l", "a.zlb"}, kUsage},
        {{"test", "-v", "a.zlb"}, kUsage},
        {{"list", "--null", "a.zlb"}, kUsage},
        {{"test", "--exclude", "*", "a.zlb"}, kUsage},
        {{"list", "-k", "a.zlb"}, kUsage},
        {{"pack", "--password-stdin", "-T", "-", "a.zlb"}, kUsage},
        {{"pack", "--json", "a.zlb", "d"}, kUsage},
        {{"unpack", "--encrypt", "a.zlb"}, kUsage},
        {{"pack", "--encrypt", "a.zlb", "d"}, kUsage},
        {{"list", "a.zlb", "-"}, kUsage},
        {{"unpack", "-", "-"}, kUsage},
        {{"pack", "-", "-"}, kUsage},
        {{"add", "-", "x"}, kUsage},
        {{"delete", "-", "x"}, kUsage},
        {{"unpack", "--password-stdin", "-", "out"}, kUsage},
        {{"list", "-T", "-", "-"}, kUsage},
        {{"test", "--level", "max", "a.zlb"}, kUsage},
        {{"delete", "--exclude", "*", "a.zlb", "x"}, kUsage},
        {{"rename", "-T", "l", "a.zlb", "x", "y"}, kUsage},
        {{"unpack", "-L", "a.zlb"}, kUsage},
        {{"list", "--force", "a.zlb"}, kUsage},
    };
    for (const auto& r : rows) {
        // A fresh Options for each row, so that nothing set by one row can decide the next.
        Options o;
        std::string joined;
        for (const std::string& a : r.args)
            joined += a + " ";
        // An optional compared with a plain number is unequal when empty, so a row that parses
        // without ending the program fails here too.
        EXPECT_EQ(Parse(r.args, o), r.status) << joined;
    }
}

// tar's and 7z's habits: unpack takes -C as tar does, list takes -v, and
// the verbs and options of habit are refused with what this program calls
// them.
TEST(Options, TheHabitsOfTarAnd7z)
{
    Options c;
    // -C stands between the archive and the name to take out, and neither it nor its value may end
    // up in args.
    ASSERT_EQ(Parse({"unpack", "a.zlb", "-C", "out", "docs/a.txt"}, c), std::nullopt);
    EXPECT_EQ(c.changeDir, "out");
    EXPECT_EQ(c.args, (std::vector<std::string>{"a.zlb", "docs/a.txt"}));
    Options v;
    ASSERT_EQ(Parse({"list", "-v", "a.zlb"}, v), std::nullopt);
    // Each row holds the arguments and the exact first line of the error. A hint appears only
    // where the habit is known: level "9" suggests max, while "huge" gets the list of levels. -o
    // gives the same hint alone or with its folder joined on, as in -oout.
    const struct {
        std::vector<std::string> args;
        const char* line;
    } rows[] = {
        {{"x", "a.zlb"}, "zabalko: unknown command 'x' (did you mean 'unpack'?)"},
        {{"extract", "a.zlb"}, "zabalko: unknown command 'extract' (did you mean 'unpack'?)"},
        {{"a", "a.zlb", "d"}, "zabalko: unknown command 'a' (did you mean 'pack' or 'add'?)"},
        {{"create", "a.zlb", "d"}, "zabalko: unknown command 'create' (did you mean 'pack'?)"},
        {{"l", "a.zlb"}, "zabalko: unknown command 'l' (did you mean 'list'?)"},
        {{"t", "a.zlb"}, "zabalko: unknown command 't' (did you mean 'test' (7z) or 'list' (tar)?)"},
        {{"frob", "a.zlb"}, "zabalko: unknown command 'frob'"},
        {{"pack", "-9", "a.zlb", "d"}, "zabalko: unknown option '-9' (did you mean '--level max'?)"},
        {{"pack", "--level", "9", "a.zlb", "d"}, "zabalko: unknown level '9' (did you mean 'max'?)"},
        {{"pack", "--level", "huge", "a.zlb", "d"}, "zabalko: unknown level 'huge' (none, fastest, default or max)"},
        {{"unpack", "-oout", "a.zlb"}, "zabalko: unknown option '-oout' (did you mean '-C DIR'?)"},
        {{"unpack", "-o", "a.zlb"}, "zabalko: unknown option '-o' (did you mean '-C DIR'?)"},
        {{"unpack", "a.zlb", "-d", "out"}, "zabalko: unknown option '-d' (did you mean '-C DIR'?)"},
        {{"pack", "-p", "a.zlb", "d"}, "zabalko: unknown option '-p' (did you mean '--password'?)"},
        // 7z's joined password is refused as --password= is, and not repeated.
        {{"pack", "-psecret", "a.zlb", "d"},
         "zabalko: a password on the command line can be read by other users; use --password or --password-stdin"},
    };
    for (const auto& r : rows) {
        Options o;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ParseOptions(r.args, o), kUsage) << r.line;
        // The capture must be taken back in every round, as gtest aborts when a second one is
        // started on the same stream.
        const std::string err = testing::internal::GetCapturedStderr();
        // Only the first line is compared, so text after it does not matter. With no newline at
        // all, find gives npos and substr keeps the whole string.
        EXPECT_EQ(err.substr(0, err.find('\n')), r.line);
    }
}

}  // namespace
