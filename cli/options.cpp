/*
 * Turns the command line of the zabalko tool into an Options value, or into an exit status when
 * the run should end there. Parsing goes in two passes: a loop reads the arguments one by one and
 * stores what they say, then a row of checks refuses options that do not fit the command or each
 * other. The checks wait for the loop because options may stand before or after the command.
 * Refusals go through one helper that prints the message and yields the usage status, and unknown
 * words are first looked up in a table of other tools' habits for a hint.
 */
#include "options.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace zcli {

namespace {

// Printed as it stands by --help. Commands, options and level names are spelled again in
// ParseOptions, so a change there needs the same change here. The raw string ends at the first
// closing parenthesis directly followed by a double quote, so the text must not contain that pair.
const char* const kUsageText = R"(Usage: zabalko pack [OPTIONS] ARCHIVE [-C DIR] PATH...
  or:  zabalko unpack [OPTIONS] ARCHIVE [-C DIR] [NAME...]
  or:  zabalko unpack [OPTIONS] ARCHIVE DIR [NAME...]
  or:  zabalko cat [OPTIONS] ARCHIVE [NAME...]
  or:  zabalko test [OPTIONS] ARCHIVE
  or:  zabalko list [OPTIONS] [--json] ARCHIVE [NAME...]
  or:  zabalko add [OPTIONS] ARCHIVE [-C DIR] PATH...
  or:  zabalko delete [OPTIONS] ARCHIVE NAME...
  or:  zabalko rename [OPTIONS] ARCHIVE NAME NEWNAME
  or:  zabalko --help | --version

Commands:
  pack      Pack the given files into ARCHIVE (replaced when it is an
            archive; a file that is not one is refused, see --force). A
            directory adds everything below it, in sorted order, and keeps
            its own name: 'pack p.zlb photos' stores photos/2026/a.jpg. Each
            file keeps its mode (set-user-ID and set-group-ID are not set
            again on unpack), a symbolic link is stored as a link (its text,
            never what it leads to; see -L), and folders are stored, so an
            empty one comes back. A relative path is stored as given (less
            a leading './'), or relative to DIR after -C; an absolute path
            or one with '..' keeps its last part; '.' packs a folder's
            content without its name. The archive itself is never packed
            into itself ('... is the archive itself; not packed').
  unpack    Unpack ARCHIVE into DIR (the current folder without DIR),
            creating DIR when needed; with NAMEs, only the entries they
            choose. With -C DIR, as tar's, every argument after ARCHIVE is
            a NAME. Without -C, the argument after ARCHIVE is a NAME when it
            is no existing folder and chooses entries of ARCHIVE ('unpack
            t.zlb docs/a.txt' unpacks that entry here); otherwise it is DIR
            ('-C . NAME' takes a NAME that is also a folder here).
  cat       Write the content of the entries the NAMEs choose (all without
            NAMEs) to standard output, one after the other in archive order,
            as they are, also to a terminal; nothing is written to disk.
  test      Check ARCHIVE without writing anything: every entry and the
            compressed data to its end, with its checksum.
  list      List the entries of ARCHIVE (with NAMEs, those they choose), as
            ls -l does: kind and mode ('-rwxr-xr-x', 'd' a folder, 'l' a
            link; '?' for an archive that keeps no modes), size,
            modification time (local), attributes (R read-only, H hidden,
            S system, A archive), name, and for a link '-> its text'.
  add       Add the given files to ARCHIVE, named as pack names them; a
            file whose name is in the archive takes that entry's place, the
            others come at the end. Without ARCHIVE, as pack. The archive
            keeps its kind (with a password, encrypted); only new names are
            added without packing the old entries again.
  delete    Delete the entries the NAMEs choose (folders with everything
            below them, patterns) from ARCHIVE.
  rename    Give the entry or folder NAME the name NEWNAME (a folder's
            entries all move); NEWNAME ending in '/' moves NAME into that
            folder, as mv does. A NEWNAME already in the archive is refused,
            and so is any add or rename that would make a name twice or a
            file where a folder is; the archive then stays as it was.
            add, delete and rename write the changed archive beside the old
            one, which stays as it was until the new one is whole. Each
            first reads the whole archive with test's checks and changes
            nothing in a damaged one (exit 4).

A NAME is an entry's name ('docs/readme.md', '\' also separates), a folder
(everything below it), or a pattern: '*' matches any characters, '/'
included, '?' one character, '[...]' one of a set ('*.jpg' chooses every JPEG
in every folder); '[*]', '[?]' and '[[]' match those characters themselves.
Quote patterns, so that the shell leaves them alone. A NAME that chooses
nothing is named ('not in the archive'), the rest is done, and the exit
status is 1.

Options:
  --level LEVEL     none, fastest, default (the default) or max (pack and add)
  -C, --directory DIR
                    pack, add: the paths after it are relative to DIR, and so are
                    the stored names; a path outside DIR is refused (once);
                    unpack: unpack into DIR
  -T, --files-from LIST
                    pack, add: also the paths listed in the file LIST, one a
                    line ('-': standard input); unpack, cat, list and
                    delete: also the NAMEs listed there
  --null            LIST's lines end with a NUL byte, not a line end (as
                    find -print0 writes them)
  --exclude PATTERN leave out what PATTERN chooses, in any folder ('*.o',
                    'CVS'); may be repeated (pack, add, unpack, cat and list)
  -L, --dereference pack, add: store what a symbolic link leads to, not the link
                    (as tar -h); a link to a folder or to nothing is skipped
  --force           pack: replace ARCHIVE even when it is not an archive
  -k, --keep-old-files
                    unpack: never replace an existing file or link; how many were
                    kept is said on standard error (with -v, each one), and
                    the exit status stays 0
  -v, --verbose     pack, add, unpack: name each file as it is packed or unpacked,
                    on standard output (pack: then the folders and links it
                    stores); list: as without it
  --password        ask for the password on the terminal, without echo
  --password-stdin  read the password from the first line of standard input
  --encrypt         encrypt the archive with the password (pack, and add
                    making an archive; needs --password or --password-stdin)
  --json            list as a JSON array of objects with the component's keys
                    FullName, Path, Name, Ext, Size, Attr, Time (an OLE
                    date), Kind ("file", "folder" or "link"), Mode (the
                    permission bits as a number, or null) and LinkTarget (a
                    link's text, or null), and beside them path (with "/"),
                    mtime (ISO 8601 local time with its offset, or null) and
                    protection (list only)
  -q, --quiet       no progress line (test: no OK line either)
  -h, --help        show this text
  --version         show the version

A password is never taken from the command line itself, where other users
could read it. A password alone does NOT encrypt the archive: it only makes
this program refuse to read it without the password, and anyone with a zlib
tool can read the names and the content of every file. With --encrypt the
whole archive (names, sizes, times, content) is encrypted (XChaCha20-Poly1305,
the key from the password by Argon2id), and any change to it is detected.
Every command reads both kinds; only this program reads encrypted archives.

ARCHIVE '-' is standard output for pack (not a terminal) and standard
input for unpack, cat, test and list, for every kind of archive (a
password then comes with --password, asked on the terminal); add, delete
and rename need a file. DIR and PATH are always named files ('./-' for a
file called -); LIST may be '-' too.

Exit status:
  0    success
  1    the run failed: a file could not be found, read or written (a
       second line says which and gives the system's reason), a NAME is
       not in the archive, or the archive is beyond a limit of this program
  2    bad usage
  3    wrong password
  4    not an archive, or a damaged or cut archive (every command gives the
       same archive the same status)
  130  stopped by the user (Ctrl-C, SIGTERM); nothing half-written is left
)";

// The verbs and options of tar, zip and 7z that users bring, and what
// this program calls them: said with the refusal, never taken in their
// place (a 't' is test to 7z and list to tar).
const struct Habit {
    // Compared with the whole argument as typed, dash included, so one table serves commands ('d')
    // and options ('-d') without mixing them up.
    const char* given;
    // Carries its own quotes because it is pasted unchanged into the hint, which lets one entry
    // name two choices, as 't' does.
    const char* meant;
    // When set, any argument that begins with the given text matches, so '-oout' finds '-o'; the
    // other entries leave it out and need an exact match.
    bool prefix = false;  // 7z's -oDIR: the value joined on
} kHabits[] = {
    {"x", "'unpack'"},
    {"e", "'unpack'"},
    {"extract", "'unpack'"},
    {"unzip", "'unpack'"},
    {"c", "'pack'"},
    {"a", "'pack' or 'add'"},
    {"create", "'pack'"},
    {"compress", "'pack'"},
    {"zip", "'pack'"},
    {"l", "'list'"},
    {"ls", "'list'"},
    {"t", "'test' (7z) or 'list' (tar)"},
    {"d", "'delete'"},
    {"rm", "'delete'"},
    {"rn", "'rename'"},
    {"mv", "'rename'"},
    {"-o", "'-C DIR'", true},
    {"-d", "'-C DIR'"},
    {"-x", "'--exclude PATTERN'"},
    {"-9", "'--level max'"},
    {"-1", "'--level fastest'"},
    {"-0", "'--level none'"},
    {"-e", "'--encrypt'"},
    {"-p", "'--password'"},
    {"-P", "'--password'"},
};

// Gives the hint for a word the parser does not know, with a leading space so that callers can
// append it directly: 'x' yields " (did you mean 'unpack'?)".
std::string Suggestion(const std::string& given)
{
    // The first match wins, so a prefix entry would hide later entries that begin with the same
    // text.
    for (const Habit& h : kHabits)
        if (h.prefix ? given.starts_with(h.given) : given == h.given)
            return std::string(" (did you mean ") + h.meant + "?)";
    // An empty string lets callers add the result without asking whether a hint was found.
    return {};
}

}  // namespace

// Writes to standard error, which keeps standard output clean for an archive or a listing, and
// returns the status so that a caller can refuse in one statement: return UsageError(...).
int UsageError(const std::string& message)
{
    std::cerr << "zabalko: " << message << "\nTry 'zabalko --help'.\n";
    return kUsage;
}

// Returns nothing when the run should go on, kOk after help or version, and kUsage after a
// refusal; in the last two cases o may be half filled. Pass args without the program's name, since
// the first operand becomes the command. Pass a fresh o: flags are only switched on and lists only
// appended to, so values from an earlier parse would remain.
std::optional<int> ParseOptions(const std::vector<std::string>& args, Options& o)
{
    // Once set, what follows is an operand even if it begins with a dash, including a second '--'.
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Stays bound to the option itself when takes moves i on to its value.
        const std::string& a = args[i];
        // An option's value: "--name VALUE" or "--name=VALUE".
        std::string value;
        // Tests whether the current argument is the given option and, if so, leaves its value in
        // value. On a mismatch it changes nothing, so calls can be chained in the else-ifs. The
        // short form takes its value only as the next argument: '-C out' works, '-Cout' ends as an
        // unknown option.
        auto takes = [&](const char* shortName, const char* longName) {
            const std::string eq = std::string(longName) + "=";
            if (a.starts_with(eq)) {
                // For '--level=max' the prefix '--level=' has 8 characters, leaving 'max'. Nothing
                // after the '=' gives an empty value, which is for the caller to judge.
                value = a.substr(eq.size());
                return true;
            }
            // A null shortName means there is no short form; it has to be tested before the
            // comparison, which would otherwise read through a null pointer.
            if (a != longName && (!shortName || a != shortName))
                return false;
            // The lambda can only answer yes or no, so a missing value is thrown and becomes a
            // usage error in the catch below.
            if (i + 1 == args.size())
                throw std::invalid_argument(std::string(longName) + " needs a value");
            // Moving i keeps the loop from reading the value as an argument of its own. The next
            // argument is taken whatever it looks like, which '-T -' relies on.
            value = args[++i];
            return true;
        };
        try {
            // A lone '-' and an empty argument count as operands, not options.
            if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
                if (o.command.empty()) {
                    // The command is not stored in args, so args[0] is the archive.
                    o.command = a;
                } else {
                    o.args.push_back(a);
                    // Kept parallel to args: each operand is paired with the -C folder in force
                    // when it was read. 'pack p.zlb -C d a' gives args {p.zlb, a} and argDirs {"",
                    // d}, so a -C does not affect operands before it.
                    o.argDirs.push_back(o.changeDir.value_or(""));
                }
            } else if (a == "--") {
                optionsEnded = true;
            } else if (a == "-h" || a == "--help") {
                // Ends the parse at once, before the checks further down, so --help needs no
                // command. A bad option standing before it is still refused first.
                std::cout << kUsageText;
                return kOk;
            } else if (a == "--version") {
                std::cout << "zabalko " << Version() << "\n";
                return kOk;
            } else if (a == "-q" || a == "--quiet") {
                o.quiet = true;
            } else if (a == "-v" || a == "--verbose") {
                o.verbose = true;
            } else if (a == "--json") {
                o.json = true;
            } else if (a == "--password") {
                o.askPassword = true;
            } else if (a == "--password-stdin") {
                o.passwordFromStdin = true;
            } else if (a == "--encrypt") {
                o.encrypt = true;
            } else if (a == "--null") {
                o.nullSeparated = true;
            } else if (a == "-k" || a == "--keep-old-files") {
                o.keepOld = true;
            } else if (a == "-L" || a == "--dereference") {
                o.dereference = true;
            } else if (a == "--force") {
                o.force = true;
            } else if (a.starts_with("--password=") || (a.starts_with("-p") && a.size() > 2)) {
                // 7z's -pSECRET as well; the password is not repeated.
                return UsageError("a password on the command line can be read by other users; use --password or --password-stdin");
            } else if (takes(nullptr, "--exclude")) {
                // Patterns add up in the order given; repeating the option does not replace the
                // earlier one.
                o.excludes.push_back(value);
            } else if (takes("-T", "--files-from")) {
                // Records where the list stood among the operands and the folder in force there.
                // For 'pack a.zlb x -T names y' the position is 2, after a.zlb and x.
                o.lists.push_back({o.args.size(), value, o.changeDir.value_or("")});
            } else if (takes("-C", "--directory")) {
                // The stored names have one base folder.
                if (o.changeDir && *o.changeDir != value)
                    return UsageError("-C may name one folder only");
                // An empty folder is refused because an empty string in argDirs and lists already
                // stands for no -C.
                if (value.empty())
                    return UsageError("-C needs a folder");
                // The same folder may be given again, but it is compared as text: 'd' and 'd/'
                // count as two folders.
                o.changeDir = value;
            } else if (takes(nullptr, "--level")) {
                // Names must match exactly, in lower case. The digits are refused too, with a
                // message that gives the matching word.
                if (value == "none") o.level = clNone;
                else if (value == "fastest") o.level = clFastest;
                else if (value == "default") o.level = clDefault;
                else if (value == "max") o.level = clMax;
                else if (value == "9") return UsageError("unknown level '9' (did you mean 'max'?)");
                else if (value == "1") return UsageError("unknown level '1' (did you mean 'fastest'?)");
                else if (value == "0") return UsageError("unknown level '0' (did you mean 'none'?)");
                else return UsageError("unknown level '" + value + "' (none, fastest, default or max)");
            } else {
                // A bare '-p' arrives here and gets its hint from the table; with text joined on,
                // it was refused above without being echoed.
                return UsageError("unknown option '" + a + "'" + Suggestion(a));
            }
        } catch (const std::invalid_argument& e) {
            return UsageError(e.what());
        }
    }
    // The checks stop at the first failure, so their order decides which message a command line
    // with several mistakes gets.
    if (o.command.empty())
        return UsageError("no command given");
    // pack and add accept nearly the same options, so most checks below use this; --force is the
    // exception and belongs to pack alone.
    const bool packing = o.command == "pack" || o.command == "add";
    // From here on the command is one of the eight known names, which lets the later checks list
    // only those they allow or refuse.
    if (!packing && o.command != "unpack" && o.command != "cat" && o.command != "test" && o.command != "list" &&
        o.command != "delete" && o.command != "rename")
        return UsageError("unknown command '" + o.command + "'" + Suggestion(o.command));
    if (o.changeDir && !packing && o.command != "unpack")
        return UsageError("-C goes with pack, add and unpack");
    if (!o.lists.empty() && (o.command == "test" || o.command == "rename"))
        return UsageError("-T goes with pack, add, unpack, cat, list and delete");
    // list is long already: -v, as tar tv, changes nothing.
    if (o.verbose && !packing && o.command != "unpack" && o.command != "list")
        return UsageError("-v goes with pack, add, unpack and list");
    if (o.nullSeparated && o.lists.empty())
        return UsageError("--null goes with -T");
    if (!o.excludes.empty() && (o.command == "test" || o.command == "delete" || o.command == "rename"))
        return UsageError("--exclude goes with pack, add, unpack, cat and list");
    if (o.keepOld && o.command != "unpack")
        return UsageError("--keep-old-files goes with unpack");
    if (o.dereference && !packing)
        return UsageError("--dereference goes with pack and add");
    if (o.force && o.command != "pack")
        return UsageError("--force goes with pack");
    // Compared by value, so an explicit '--level default' looks the same as no --level and passes
    // with every command.
    if (o.level != clDefault && !packing)
        return UsageError("--level goes with pack and add");
    // Both would consume the same stream. Only a list path of exactly '-' counts; './-' is a file.
    if (o.passwordFromStdin &&
        std::any_of(o.lists.begin(), o.lists.end(), [](const ListSource& l) { return l.path == "-"; }))
        return UsageError("-T - and --password-stdin both read standard input");
    if (o.json && o.command != "list")
        return UsageError("--json goes with list");
    if (o.encrypt && !packing)
        return UsageError("--encrypt goes with pack and add");
    if (o.encrypt && !o.askPassword && !o.passwordFromStdin)
        return UsageError("--encrypt needs --password or --password-stdin");
    // "-" as the archive is standard output for pack and standard input
    // for the readers, as tar has it; nothing else is ever taken for
    // either ("./-" names a file called -).
    const bool piped = !o.args.empty() && o.args[0] == "-";
    // Skips the archive's own place when that is '-', which piped guarantees exists. 'pack - a'
    // passes, while 'pack a.zlb -' and 'pack - a -' are refused. The '-' of '-T -' is not in args
    // and so is not affected.
    if (std::find(o.args.begin() + (piped ? 1 : 0), o.args.end(), "-") != o.args.end())
        return UsageError("'-' is standard input or output only as the archive: name a file ('./-' for a file called -)");
    if (piped && (o.command == "add" || o.command == "delete" || o.command == "rename"))
        return UsageError(o.command + " changes an archive file in place: '-' (a pipe) cannot be changed");
    // With add, delete and rename refused just above, a piped command other than pack reads its
    // archive from standard input. pack writes to standard output instead, so it may still take
    // the password from standard input.
    if (piped && o.command != "pack" && o.passwordFromStdin)
        return UsageError("the archive comes on standard input: --password-stdin cannot read the password there "
                          "(--password asks on the terminal)");
    // For the same reason 'pack - -T -' is accepted: names come in on one stream and the archive
    // leaves on the other.
    if (piped && o.command != "pack" &&
        std::any_of(o.lists.begin(), o.lists.end(), [](const ListSource& l) { return l.path == "-"; }))
        return UsageError("the archive comes on standard input: -T - cannot read names there");
    // The options agree with each other, but the number of operands has not been checked: args may
    // still be empty here.
    return std::nullopt;
}

}  // namespace zcli
