// zabalko: packs, unpacks, tests and lists archives from the command line. A
// host of the component like any other: it sets properties, calls Compress,
// DeCompress, Test or ReadArchiveInfo, and pumps the hand-over itself.
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "zabalko/folder_walk.h"
#include "zabalko/name_patterns.h"
#include "zabalko/progress.h"
#include "zabalko/zabalko.h"

namespace fs = std::filesystem;
using namespace zabalko;

namespace {

enum ExitCode { kOk = 0, kFailure = 1, kUsage = 2, kBadPassword = 3, kBadArchive = 4, kStopped = 130 };

const char* const kUsageText = R"(Usage: zabalko pack [OPTIONS] ARCHIVE [-C DIR] PATH...
  or:  zabalko unpack [OPTIONS] ARCHIVE [DIR [NAME...]]
  or:  zabalko cat [OPTIONS] ARCHIVE [NAME...]
  or:  zabalko test [OPTIONS] ARCHIVE
  or:  zabalko list [OPTIONS] [--json] ARCHIVE [NAME...]
  or:  zabalko --help | --version

Commands:
  pack      Pack the given files into ARCHIVE (replaced when it exists). A
            directory adds every regular file below it, in sorted order, and
            keeps its own name: 'pack p.zlb photos' stores photos/2026/a.jpg.
            Stored names are relative to the folder that holds the given
            paths (their common one), or to DIR after -C; '.' packs a
            folder's content without its name.
  unpack    Unpack ARCHIVE into DIR (the current folder without DIR),
            creating DIR when needed; with NAMEs, only the entries they
            choose.
  cat       Write the content of the entries the NAMEs choose (all without
            NAMEs) to standard output, one after the other in archive order,
            as they are, also to a terminal; nothing is written to disk.
  test      Check ARCHIVE without writing anything: every entry and the
            compressed data to its end, with its checksum.
  list      List the entries of ARCHIVE (with NAMEs, those they choose):
            size, modification time (local), attributes (R read-only,
            H hidden, S system, A archive) and name.

A NAME is an entry's name ('docs/readme.md', '\' also separates), a folder
(everything below it), or a pattern: '*' matches any characters, '/'
included, '?' one character, '[...]' one of a set ('*.jpg' chooses every JPEG
in every folder); '[*]', '[?]' and '[[]' match those characters themselves.
Quote patterns, so that the shell leaves them alone. A NAME that chooses
nothing is named ('not in the archive'), the rest is done, and the exit
status is 1.

Options:
  --level LEVEL     none, fastest, default (the default) or max (pack only)
  -C, --directory DIR
                    pack: the paths after it are relative to DIR, and so are
                    the stored names; a path outside DIR is refused (once)
  -T, --files-from LIST
                    pack: also the paths listed in the file LIST, one a line
                    ('-': standard input); unpack, cat and list: also the
                    NAMEs listed there
  --null            LIST's lines end with a NUL byte, not a line end (as
                    find -print0 writes them)
  --exclude PATTERN leave out what PATTERN chooses, in any folder ('*.o',
                    'CVS'); may be repeated (pack, unpack, cat and list)
  -k, --keep-old-files
                    unpack: never replace an existing file; how many were
                    kept is said on standard error (with -v, each one), and
                    the exit status stays 0
  -v, --verbose     pack, unpack: name each file as it is packed or unpacked,
                    on standard output
  --password        ask for the password on the terminal, without echo
  --password-stdin  read the password from the first line of standard input
  --encrypt         encrypt the archive with the password (pack only; needs
                    --password or --password-stdin)
  --json            list as a JSON array of objects with the component's keys
                    FullName, Path, Name, Ext, Size, Attr and Time (an OLE
                    date), and beside them path (with "/") and mtime (ISO
                    8601 local time with its offset, or null) (list only)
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

ARCHIVE, DIR and PATH are always named files: '-' is refused, not taken as
standard input or output (write ./- for a file called -). Only LIST may be
'-'.

Exit status:
  0    success
  1    the run failed: a file could not be found, read or written (a
       second line after the error gives the system's reason), or a NAME
       is not in the archive
  2    bad usage
  3    wrong password
  4    not an archive, or a damaged or cut archive (test: damage found)
  130  stopped by the user (Ctrl-C, SIGTERM); nothing half-written is left
)";

// Ctrl-C and SIGTERM are taken by a thread of their own (sigwait), which
// may call the component: Stop is safe from any thread, a signal handler
// could not call it.
std::atomic<bool> gStopRequested{false};
std::atomic<TZabalko*> gComponent{nullptr};
// Set while nothing of the command is on disk to leave half-written: from
// the start (options, a -T list or a password read from standard input or a
// terminal, the walk of the folders to pack) until the component's run
// begins, and while a listing or content is printed. A stop then ends the
// program at once, even in a read that waits for input that never comes or
// a write that waits for a reader that does not read (a pager at its prompt).
std::atomic<bool> gEndAtOnce{true};
// While the password prompt has echo off: the terminal state to restore.
std::mutex gPromptMutex;
std::optional<termios> gPromptSaved;

// A file of paths to pack (-T), read where it stood among the paths.
struct ListSource {
    std::size_t at;   // read before args[at]
    std::string path;  // "-": standard input
    std::string dir;   // the -C folder in effect, or empty
};

struct Options {
    std::string command;
    std::vector<std::string> args;
    std::vector<std::string> argDirs;  // the -C folder in effect for each of args, or empty
    std::vector<ListSource> lists;
    std::optional<std::string> changeDir;
    std::vector<std::string> excludes;
    bool nullSeparated = false;
    bool keepOld = false;
    TCompressionLevel level = clDefault;
    bool askPassword = false;
    bool passwordFromStdin = false;
    bool encrypt = false;
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    bool passwordGiven = false;  // read from the terminal or standard input
};

int UsageError(const std::string& message)
{
    std::cerr << "zabalko: " << message << "\nTry 'zabalko --help'.\n";
    return kUsage;
}

// One line from the terminal with echo off, after `prompt`.
std::optional<std::string> AskHidden(const char* prompt)
{
    std::string line;
    termios saved {};
    ::tcgetattr(STDIN_FILENO, &saved);
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    {
        std::lock_guard lock(gPromptMutex);
        gPromptSaved = saved;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    // Echo is off before the prompt shows, as getpass does: nothing typed
    // after the prompt appears can be echoed.
    std::cerr << prompt << std::flush;
    const bool ok = static_cast<bool>(std::getline(std::cin, line));
    {
        std::lock_guard lock(gPromptMutex);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        gPromptSaved.reset();
    }
    std::cerr << "\n";
    return ok ? std::optional(line) : std::nullopt;
}

std::optional<std::string> ReadPassword(const Options& o)
{
    std::string line;
    if (o.passwordFromStdin) {
        if (!std::getline(std::cin, line))
            return std::nullopt;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }
    if (!::isatty(STDIN_FILENO))
        return std::nullopt;
    return AskHidden("Password: ");
}

// --- Names on a terminal -------------------------------------------------------------

// Escapes what a terminal would act on: the C0 controls, DEL and the C1
// controls (U+0080..U+009F, which some terminals take as escape sequences),
// written as JSON writes them. With `json` also the quote and the backslash.
std::string Escaped(const std::string& s, bool json)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const bool c1 = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(s[i + 1]) <= 0x9F;
        if (json && (c == '"' || c == '\\')) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || c1) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c1 ? static_cast<unsigned char>(s[++i]) : c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Printable(const std::string& s)
{
    return Escaped(s, false);
}

std::string JsonString(const std::string& s)
{
    // Appended piece by piece: GCC 12 warns of an overlap that cannot be
    // (-Wrestrict) for a literal + string + literal at -O3.
    std::string out = "\"";
    out += Escaped(s, true);
    out += '"';
    return out;
}

// --- Progress line ------------------------------------------------------------------------

class ProgressLine {
public:
    explicit ProgressLine(bool enabled) : FEnabled(enabled), FStart(std::chrono::steady_clock::now()) {}
    ~ProgressLine() { Clear(); }

    // The run's share by bytes and entries together (a run of empty files
    // moves too), with the rate and the time left of the last few seconds.
    void Show(const std::string& file, std::int64_t done, std::int64_t total, TEntryProgress entries)
    {
        if (!FEnabled)
            return;
        const auto now = std::chrono::steady_clock::now();
        const double share = RunShare(done, total, entries);
        if (now - FLast < std::chrono::milliseconds(100) && share < 1.0)
            return;
        FLast = now;
        FRecent.Add(std::chrono::duration<double>(now - FStart).count(), share, done);
        // One decimal that reads 100.0 only at the end.
        const double percent = std::floor(share * 1000.0) / 10.0;
        char tail[96];
        const std::optional<double> left = FRecent.SecondsLeft();
        if (left && share < 1.0) {
            const auto seconds = static_cast<long>(*left + 0.5);
            std::snprintf(tail, sizeof tail, " %5.1f%%  %7.1f MB/s  %ld:%02ld left", percent,
                          FRecent.BytesPerSecond() / 1e6, seconds / 60, seconds % 60);
        } else {
            std::snprintf(tail, sizeof tail, " %5.1f%%  %7.1f MB/s", percent, FRecent.BytesPerSecond() / 1e6);
        }
        std::string name = Printable(fs::path(file).filename().string());
        if (name.size() > 40)
            name = "..." + name.substr(name.size() - 37);
        std::fprintf(stderr, "\r\033[K%s%s", name.c_str(), tail);
        std::fflush(stderr);
        FShown = true;
    }
    bool Enabled() const { return FEnabled; }
    void Clear()
    {
        if (FShown)
            std::fprintf(stderr, "\r\033[K");
        FShown = false;
    }

private:
    bool FEnabled;
    bool FShown = false;
    std::chrono::steady_clock::time_point FStart;
    std::chrono::steady_clock::time_point FLast {};
    TRecentRate FRecent;
};

// --- Outcomes ----------------------------------------------------------------------------

// The exit status of every command's outcome.
int ExitStatus(const TOutcome& o)
{
    switch (o.Kind) {
    case ocDone:
        return kOk;
    case ocStopped:
        return kStopped;
    case ocBadPassword:
        return kBadPassword;
    case ocNotAnArchive:
    case ocDamaged:
        return kBadArchive;
    default:
        return kFailure;
    }
}

// A password given for an archive that needs none protects nothing: said,
// so that no one takes such an archive for a protected one.
void NoteUnneededPassword(const TZabalko& z, const std::string& archive, bool passwordGiven)
{
    if (passwordGiven && z.LastOutcome().Archive == akClassic)
        std::cerr << "zabalko: '" << Printable(archive)
                  << "' is not protected by a password: the password given was not needed\n";
}

// How the archive is protected, as list --json gives it.
const char* ProtectionName(TArchiveKind kind)
{
    switch (kind) {
    case akClassic: return "none";
    case akVerifier: return "password";
    case akEncrypted: return "encrypted";
    default: return "unknown";
    }
}

// Tells an outcome in the program's own English words, from the record
// alone, and gives its exit status: what happened (the message, with what
// it names), then why (the file or the archive, with the system's reason
// or what was damaged and where).
// `stopped` says what a stopped command left; `changeDir` is the folder
// that -C gave, which every path must lie in.
int Report(const TZabalko& z, const Options& options, const std::string& stopped = {},
           const std::optional<std::string>& changeDir = {})
{
    const std::string& archive = options.args[0];
    const bool passwordGiven = options.passwordGiven;
    const TOutcome& o = z.LastOutcome();
    const auto line = [](const std::string& text) { std::cerr << "zabalko: " << Printable(text) << "\n"; };
    NoteUnneededPassword(z, archive, passwordGiven);
    switch (o.Kind) {
    case ocDone:
        break;
    case ocStopped:
        line(stopped.empty() ? "stopped" : "stopped; " + stopped);
        break;
    case ocBadPassword:
        if (passwordGiven)
            line("'" + archive + "': wrong password");
        else
            line("'" + archive + "' is protected by a password: give it with --password or --password-stdin");
        break;
    case ocNotInArchive:
        for (const std::string& name : z.NotFoundInArchive())
            line("not in the archive: " + name);
        break;
    case ocNotAnArchive:
        line("'" + archive + "' is not an archive (of this program)");
        break;
    case ocArchiveNotFound:
        // The detail names the archive with the system's reason.
        line(o.Detail);
        break;
    case ocOutsideBaseDir:
        line(MessageTextEnglish(o.Message, o.Subject));
        line(changeDir ? "every path must lie in the folder given with -C ('" + *changeDir + "')" : o.Detail);
        break;
    default:
        if (o.Message != miNone)
            line(MessageTextEnglish(o.Message, o.Subject));
        if (!o.Detail.empty())
            line(o.Detail);
        break;
    }
    return ExitStatus(o);
}

// --- Runs ---------------------------------------------------------------------------------

// Blocks SIGINT and SIGTERM in every thread (call it before any thread
// starts) and takes them on a thread of their own: at the password prompt
// a signal restores the terminal and ends the program; elsewhere it stops
// whatever the component is doing.
void InstallStopSignals()
{
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGINT);
    ::sigaddset(&set, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (;;) {
            int signal = 0;
            if (::sigwait(&set, &signal) != 0)
                continue;
            {
                std::lock_guard lock(gPromptMutex);
                if (gPromptSaved) {
                    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &*gPromptSaved);
                    ::write(STDERR_FILENO, "\n", 1);
                    ::_exit(kStopped);
                }
            }
            if (gEndAtOnce.load()) {
                static constexpr char kStoppedText[] = "zabalko: stopped\n";
                ::write(STDERR_FILENO, kStoppedText, sizeof kStoppedText - 1);
                ::_exit(kStopped);
            }
            gStopRequested.store(true);
            if (TZabalko* z = gComponent.load())
                z->Stop();
        }
    }).detach();
}

// Pumps the component's hand-overs until `done`. A stop request is passed
// on first and at every turn: one that came before the run had been started
// found nothing to stop.
template <class Done>
void Pump(TZabalko& z, Done done)
{
    for (;;) {
        if (gStopRequested.load())
            z.Stop();
        if (done())
            return;
        CheckSynchronize(50);
    }
}

// Starts one background run and pumps until its finish event has come and
// the component is idle. The progress line is fed only when it shows: with
// --quiet or no terminal, no progress handler is assigned and no event
// crosses to this thread.
// With `shown` (-v), each file's name as `shown` gives it goes to standard
// output as its first event comes.
template <typename Result, typename Finish>
Result RunToFinish(TZabalko& z, const Options& o, void (TZabalko::*setProgress)(TOnProgressEvent),
                   void (TZabalko::*setFinish)(Finish), void (TZabalko::*start)(),
                   const std::function<std::string(const std::string&)>& shown = {})
{
    ProgressLine line(!o.quiet && ::isatty(STDERR_FILENO));
    std::string last;
    if (line.Enabled() || shown) {
        (z.*setProgress)([&](TZabalko& sender, const std::string& file, std::int64_t, std::int64_t, std::int64_t done,
                             std::int64_t total) {
            if (shown && !file.empty() && file != last) {
                last = file;
                line.Clear();
                std::cout << Printable(shown(file)) << "\n" << std::flush;
            }
            line.Show(file, done, total, sender.EventEntries());
        });
    }
    std::optional<Result> result;
    (z.*setFinish)([&](TZabalko&, Result r, bool) { result = r; });
    // From here a stop goes to the run, which leaves nothing half-written.
    gEndAtOnce.store(false);
    (z.*start)();
    Pump(z, [&] { return result.has_value() && !z.Threaded(); });
    (z.*setProgress)({});
    return *result;
}

// Adds every regular file below `dir` to `files`, sorted. A folder or entry
// that cannot be read fails the whole command, naming it: an archive must
// not silently miss part of a tree. False with a message on failure or stop.
bool AddFolder(const fs::path& dir, TStrings& files, int& exitCode)
{
    TWalkFailure failure;
    std::vector<std::string> skipped;
    switch (FilesBelow(dir.string(), files, failure, [] { return gStopRequested.load(); }, &skipped)) {
    case wrOK:
        // As tar says what it leaves out.
        for (const std::string& link : skipped) {
            std::error_code ec;
            std::cerr << "zabalko: skipped '" << Printable(link) << "': "
                      << (fs::is_directory(link, ec) ? "a link to a folder is not followed" : "a link that leads nowhere")
                      << "\n";
        }
        return true;
    case wrStopped:
        std::cerr << "zabalko: stopped; the archive was not written\n";
        exitCode = kStopped;
        return false;
    case wrFailed:
        break;
    }
    std::cerr << "zabalko: cannot read '" << Printable(failure.Where) << "': "
              << std::generic_category().message(failure.Error) << "\n";
    exitCode = kFailure;
    return false;
}

// A path as given, absolute and without "." or ".." steps or a trailing
// "/"; a relative one lies in `dir` (a -C folder) when there is one.
fs::path Resolved(const std::string& given, const std::string& dir)
{
    std::error_code ec;
    fs::path p(given);
    if (p.is_relative() && !dir.empty())
        p = fs::path(dir) / p;
    p = fs::absolute(p, ec).lexically_normal();
    if (p.filename().empty() && p.has_relative_path())
        p = p.parent_path();
    return p;
}

// The folder that a given path's stored names start below: the one that
// holds it, so that a folder keeps its name, except for "." or "..", whose
// content is packed without a name of its own.
fs::path NameBase(const std::string& given, const fs::path& resolved)
{
    std::string last;
    for (const fs::path& part : fs::path(given))
        if (!part.empty())
            last = part.string();
    return last == "." || last == ".." || !resolved.has_relative_path() ? resolved : resolved.parent_path();
}

// The deepest folder that holds all of `folders`.
fs::path CommonFolder(const std::vector<fs::path>& folders)
{
    fs::path common = folders.front();
    for (const fs::path& f : folders) {
        fs::path shared;
        auto a = common.begin();
        auto b = f.begin();
        for (; a != common.end() && b != f.end() && *a == *b; ++a, ++b)
            shared /= *a;
        common = shared;
    }
    return common;
}

// The paths of a -T list, each handed to `add` as it is read: one a line, or
// NUL-separated; empty ones are skipped. False with a message when it
// cannot be read.
template <class Add>
bool ReadList(const std::string& list, bool nullSeparated, Add add)
{
    std::ifstream file;
    std::istream* in = &std::cin;
    if (list != "-") {
        file.open(list, std::ios::binary);
        if (!file) {
            std::cerr << "zabalko: cannot read '" << Printable(list) << "': " << std::strerror(errno) << "\n";
            return false;
        }
        in = &file;
    }
    std::string line;
    while (std::getline(*in, line, nullSeparated ? '\0' : '\n'))
        if (!line.empty())
            add(std::move(line));
    if (in->bad()) {
        std::cerr << "zabalko: cannot read '" << Printable(list) << "': " << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

// The NAMEs given after the archive (from args[first] on), then those of
// the -T lists. Nothing when a list cannot be read (said why).
std::optional<TStrings> ChosenNames(const Options& o, std::size_t first)
{
    TStrings names(o.args.begin() + static_cast<std::ptrdiff_t>(std::min(first, o.args.size())), o.args.end());
    for (const ListSource& list : o.lists)
        if (!ReadList(list.path, o.nullSeparated, [&](std::string name) { names.push_back(std::move(name)); }))
            return std::nullopt;
    return names;
}

// A path below `base` as it is stored, else as it is.
std::string BelowBase(const std::string& path, std::string base)
{
    if (!base.empty() && !base.ends_with('/'))
        base += '/';
    return path.starts_with(base) ? path.substr(base.size()) : path;
}

int Pack(TZabalko& z, const Options& o)
{
    if (o.args.empty())
        return UsageError("pack needs an archive and at least one file");
    // The paths in the order given, each with the -C folder in effect, each
    // once: a path given again adds nothing, and costs no second walk.
    std::vector<std::pair<std::string, std::string>> given;
    std::set<std::pair<std::string, std::string>> distinct;
    auto give = [&](std::string path, const std::string& dir) {
        if (distinct.emplace(path, dir).second)
            given.emplace_back(std::move(path), dir);
    };
    auto listsAt = [&](std::size_t at) {
        for (const ListSource& list : o.lists) {
            if (std::max<std::size_t>(list.at, 1) != at)
                continue;
            if (!ReadList(list.path, o.nullSeparated, [&](std::string path) { give(std::move(path), list.dir); }))
                return false;
        }
        return true;
    };
    for (std::size_t i = 1; i <= o.args.size(); ++i) {
        if (!listsAt(i))
            return kFailure;
        if (i < o.args.size())
            give(o.args[i], o.argDirs[i]);
    }
    if (given.empty())
        return UsageError("pack needs an archive and at least one file");

    TStrings files;
    std::vector<fs::path> bases;
    std::set<std::pair<fs::path, fs::path>> walked;  // "d" and "./d" are one folder
    for (const auto& [path, dir] : given) {
        std::error_code ec;
        const fs::path resolved = Resolved(path, dir);
        const fs::path base = NameBase(path, resolved);
        if (!walked.emplace(resolved, base).second)
            continue;
        bases.push_back(base);
        if (fs::is_directory(resolved, ec)) {
            int exitCode = kOk;
            if (!AddFolder(resolved, files, exitCode))
                return exitCode;
        } else {
            files.push_back(resolved.string());  // a missing file is the run's to report
        }
    }
    const fs::path base = o.changeDir ? Resolved(*o.changeDir, {}) : CommonFolder(bases);
    if (!o.excludes.empty()) {
        TNameChoice excluded({}, o.excludes);
        const std::string prefix = base.string() + (base.string().ends_with('/') ? "" : "/");
        std::erase_if(files, [&](const std::string& f) {
            return f.starts_with(prefix) && !excluded.Take(f.substr(prefix.size()));
        });
        if (files.empty()) {
            std::cerr << "zabalko: nothing to pack: --exclude left out every file\n";
            return kFailure;
        }
    }
    // A file named twice, or named and also below a folder named, is
    // packed once, where it first came.
    std::unordered_set<std::string> seen;
    files.erase(std::remove_if(files.begin(), files.end(), [&](const std::string& f) { return !seen.insert(f).second; }),
                files.end());
    z.SetArchiveFile(o.args[0]);
    z.SetFilesToCompress(files);
    z.SetBaseDir(base.string());
    z.SetCompressLevel(o.level);

    std::function<std::string(const std::string&)> shown;
    if (o.verbose)
        shown = [base = base.string()](const std::string& file) { return BelowBase(file, base); };
    RunToFinish<TCompressResults>(z, o, &TZabalko::SetOnCompress, &TZabalko::SetOnCompressFinish, &TZabalko::Compress,
                                  shown);
    return Report(z, o, "the archive was not written", o.changeDir ? std::optional(base.string()) : std::nullopt);
}

int Unpack(TZabalko& z, const Options& o)
{
    if (o.args.empty())
        return UsageError("unpack needs an archive");
    // As tar and unzip: without a folder, into the current one.
    const std::string target = o.args.size() >= 2 ? o.args[1] : ".";
    const std::optional<TStrings> names = ChosenNames(o, 2);
    if (!names)
        return kFailure;
    z.SetArchiveFile(o.args[0]);
    z.SetExtractDir(target);
    z.SetFilesToExtract(*names);
    z.SetFilesToExclude(o.excludes);
    z.SetKeepExistingFiles(o.keepOld);
    // The folders the run will create for the target: a run that fails
    // removes those it leaves empty, as if it had never begun.
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = fs::absolute(target, ec).lexically_normal(); !ec && p.has_relative_path();
         p = p.parent_path()) {
        if (p.filename().empty())
            continue;  // a trailing "/"
        std::error_code missingEc;  // a missing path is no error, yet may set it
        if (fs::exists(fs::symlink_status(p, missingEc)))
            break;
        missing.push_back(p);
    }
    std::function<std::string(const std::string&)> shown;
    if (o.verbose)
        shown = [dir = z.ExtractDir()](const std::string& file) { return BelowBase(file, dir); };
    const TDeCompressResults result = RunToFinish<TDeCompressResults>(
        z, o, &TZabalko::SetOnDeCompress, &TZabalko::SetOnDeCompressFinish, &TZabalko::DeCompress, shown);
    // As tar's --skip-old-files: quiet, but for one line of how many.
    if (o.verbose) {
        for (const std::string& kept : z.KeptFiles())
            std::cerr << "zabalko: kept the existing '" << Printable(kept) << "'\n";
    } else if (!z.KeptFiles().empty()) {
        std::cerr << "zabalko: kept " << z.KeptFiles().size() << " existing file"
                  << (z.KeptFiles().size() == 1 ? "" : "s") << " (not replaced)\n";
    }
    if (result != drOK) {
        for (const fs::path& p : missing)
            if (::rmdir(p.c_str()) != 0)
                break;  // not empty, or not ours to remove
    }
    return Report(z, o, "the file being written was removed");
}

// Standard output as the component's destination. A write that fails
// (a closed pipe, a full disk) ends the run with the system's reason.
class StandardOutput : public TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        const char* at = static_cast<const char*>(buffer);
        std::int64_t left = count;
        while (left > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, at, static_cast<std::size_t>(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw EWriteError("standard output: " + std::string(std::strerror(errno)), errno);
            at += n;
            left -= n;
        }
        return count;
    }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
};

int Cat(TZabalko& z, const Options& o)
{
    if (o.args.empty())
        return UsageError("cat needs an archive");
    const std::optional<TStrings> names = ChosenNames(o, 1);
    if (!names)
        return kFailure;
    z.SetArchiveFile(o.args[0]);
    z.SetFilesToExtract(*names);
    z.SetFilesToExclude(o.excludes);
    // Nothing is left on disk: a stop ends the program at once, even
    // while a write waits for a reader that does not read.
    gEndAtOnce.store(true);
    StandardOutput out;
    z.DeCompressToStream(out);
    gEndAtOnce.store(false);
    return Report(z, o);
}

int Test(TZabalko& z, const Options& o)
{
    if (o.args.size() != 1)
        return UsageError("test needs one archive");
    z.SetArchiveFile(o.args[0]);
    if (RunToFinish<TTestResults>(z, o, &TZabalko::SetOnTest, &TZabalko::SetOnTestFinish, &TZabalko::Test) == trOK &&
        !o.quiet)
        std::cout << Printable(o.args[0]) << ": OK\n";
    return Report(z, o);
}

std::string TimeText(double ole)
{
    std::int64_t unix = 0;
    if (ole == 0.0 || !OleDateToUnixTime(ole, unix))
        return "-------------------";
    const time_t t = static_cast<time_t>(unix);
    std::tm tm {};
    ::localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// ISO 8601 local time with its offset ("2026-12-16T18:11:02+01:00"); empty
// when the entry has no time.
std::string IsoTime(double ole)
{
    std::int64_t unix = 0;
    if (ole == 0.0 || !OleDateToUnixTime(ole, unix))
        return {};
    const time_t t = static_cast<time_t>(unix);
    std::tm tm {};
    if (!::localtime_r(&t, &tm))
        return {};
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &tm);
    // +0100 as +01:00 (appended, not inserted: see JsonString's note).
    const std::string_view stamp = text;
    std::string iso(stamp.substr(0, stamp.size() - 2));
    iso += ':';
    iso += stamp.substr(stamp.size() - 2);
    return iso;
}

std::string AttrText(std::int32_t attr)
{
    if (attr == -1)
        return "????";
    std::string s = "----";
    if (attr & faReadOnly) s[0] = 'R';
    if (attr & faHidden) s[1] = 'H';
    if (attr & faSysFile) s[2] = 'S';
    if (attr & faArchive) s[3] = 'A';
    return s;
}

// After a listing's lines: the NAMEs that chose nothing.
int ListEnd(const TStrings& notFound)
{
    std::cout.flush();
    for (const std::string& name : notFound)
        std::cerr << "zabalko: not in the archive: " << Printable(name) << "\n";
    return notFound.empty() ? kOk : kFailure;
}

int List(TZabalko& z, const Options& o)
{
    if (o.args.empty())
        return UsageError("list needs an archive");
    const std::optional<TStrings> names = ChosenNames(o, 1);
    if (!names)
        return kFailure;
    z.SetArchiveFile(o.args[0]);
    TFilesSpec entries;
    gEndAtOnce.store(false);
    const TInfoResults result = z.ReadArchiveInfo(entries);
    gEndAtOnce.store(true);
    if (result != irOK)
        return Report(z, o);
    NoteUnneededPassword(z, o.args[0], o.passwordGiven);
    // With NAMEs or --exclude, the entries they choose.
    TNameChoice choice(*names, o.excludes);
    if (!choice.Everything())
        std::erase_if(entries, [&](const TFileSpec& e) { return !choice.Take(e.FullName); });
    const TStrings notFound = choice.NotFound();
    // A stop that came while the archive was read.
    if (gStopRequested.load()) {
        std::cerr << "zabalko: stopped\n";
        return kStopped;
    }
    if (o.json) {
        std::cout << "[";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const TFileSpec& e = entries[i];
            // A stored time that is no number has no JSON number either.
            char time[40] = "null";
            if (std::isfinite(e.Time))
                std::snprintf(time, sizeof time, "%.17g", e.Time);
            std::string path = e.FullName;
            std::replace(path.begin(), path.end(), '\\', '/');
            const std::string iso = IsoTime(e.Time);
            std::cout << (i ? ",\n " : "\n ") << "{\"FullName\": " << JsonString(e.FullName)
                      << ", \"Path\": " << JsonString(e.Path) << ", \"Name\": " << JsonString(e.Name)
                      << ", \"Ext\": " << JsonString(e.Ext) << ", \"Size\": " << e.Size << ", \"Attr\": " << e.Attr
                      << ", \"Time\": " << time << ", \"path\": " << JsonString(path)
                      << ", \"mtime\": " << (iso.empty() ? "null" : JsonString(iso))
                      << ", \"protection\": \"" << ProtectionName(z.LastOutcome().Archive) << "\"}";
        }
        std::cout << (entries.empty() ? "]\n" : "\n]\n");
        return ListEnd(notFound);
    }
    for (const TFileSpec& e : entries) {
        std::string name = e.FullName;
        std::replace(name.begin(), name.end(), '\\', '/');
        char size[24];
        std::snprintf(size, sizeof size, "%12lld", static_cast<long long>(e.Size));
        std::cout << size << "  " << TimeText(e.Time) << "  " << AttrText(e.Attr) << "  " << Printable(name) << "\n";
    }
    return ListEnd(notFound);
}

}  // namespace

int main(int argc, char* argv[])
{
    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option's value: "--name VALUE" or "--name=VALUE".
        std::string value;
        auto takes = [&](const char* shortName, const char* longName) {
            const std::string eq = std::string(longName) + "=";
            if (a.starts_with(eq)) {
                value = a.substr(eq.size());
                return true;
            }
            if (a != longName && (!shortName || a != shortName))
                return false;
            if (i + 1 == args.size())
                throw std::invalid_argument(std::string(longName) + " needs a value");
            value = args[++i];
            return true;
        };
        try {
            if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
                if (o.command.empty()) {
                    o.command = a;
                } else {
                    o.args.push_back(a);
                    o.argDirs.push_back(o.changeDir.value_or(""));
                }
            } else if (a == "--") {
                optionsEnded = true;
            } else if (a == "-h" || a == "--help") {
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
            } else if (a.starts_with("--password=")) {
                return UsageError("a password on the command line can be read by other users; use --password or --password-stdin");
            } else if (takes(nullptr, "--exclude")) {
                o.excludes.push_back(value);
            } else if (takes("-T", "--files-from")) {
                o.lists.push_back({o.args.size(), value, o.changeDir.value_or("")});
            } else if (takes("-C", "--directory")) {
                // The stored names have one base folder.
                if (o.changeDir && *o.changeDir != value)
                    return UsageError("-C may name one folder only");
                if (value.empty())
                    return UsageError("-C needs a folder");
                o.changeDir = value;
            } else if (takes(nullptr, "--level")) {
                if (value == "none") o.level = clNone;
                else if (value == "fastest") o.level = clFastest;
                else if (value == "default") o.level = clDefault;
                else if (value == "max") o.level = clMax;
                else return UsageError("unknown level '" + value + "'");
            } else {
                return UsageError("unknown option '" + a + "'");
            }
        } catch (const std::invalid_argument& e) {
            return UsageError(e.what());
        }
    }
    if (o.command.empty())
        return UsageError("no command given");
    if (o.command != "pack" && o.command != "unpack" && o.command != "cat" && o.command != "test" &&
        o.command != "list")
        return UsageError("unknown command '" + o.command + "'");
    if (o.changeDir && o.command != "pack")
        return UsageError("-C goes with pack");
    if (!o.lists.empty() && o.command == "test")
        return UsageError("-T goes with pack, unpack, cat and list");
    if (o.verbose && o.command != "pack" && o.command != "unpack")
        return UsageError("-v goes with pack and unpack");
    if (o.nullSeparated && o.lists.empty())
        return UsageError("--null goes with -T");
    if (!o.excludes.empty() && o.command == "test")
        return UsageError("--exclude goes with pack, unpack, cat and list");
    if (o.keepOld && o.command != "unpack")
        return UsageError("--keep-old-files goes with unpack");
    if (o.passwordFromStdin &&
        std::any_of(o.lists.begin(), o.lists.end(), [](const ListSource& l) { return l.path == "-"; }))
        return UsageError("-T - and --password-stdin both read standard input");
    if (o.json && o.command != "list")
        return UsageError("--json goes with list");
    if (o.encrypt && o.command != "pack")
        return UsageError("--encrypt goes with pack");
    if (o.encrypt && !o.askPassword && !o.passwordFromStdin)
        return UsageError("--encrypt needs --password or --password-stdin");
    // "-" means standard input or output to tar and zip users; this program
    // reads and writes only named files, so "-" is refused, not taken as a
    // file's name ("./-" names such a file).
    if (std::find(o.args.begin(), o.args.end(), "-") != o.args.end())
        return UsageError("'-' (standard input or output) is not supported: name a file ('./-' for a file called -)");

    InstallStopSignals();  // before the component's worker thread starts
    TZabalko z;
    gComponent.store(&z);
    struct TForget {
        ~TForget() { gComponent.store(nullptr); }
    } forget;
    z.SetThreadPriority(tpNormal);
    o.passwordGiven = o.askPassword || o.passwordFromStdin;
    // The component's boxes are in Czech, for its windows: this program
    // tells every outcome in its own words, from the outcome's record.
    z.SetDisplayMessages(false);
    if (o.askPassword || o.passwordFromStdin) {
        const std::optional<std::string> password = ReadPassword(o);
        if (!password)
            return UsageError(o.passwordFromStdin ? "no password on standard input" : "--password needs a terminal");
        // An empty password would write an unprotected archive.
        if (password->empty())
            return UsageError("the password is empty");
        // A typo in a new archive's password would lock everyone out of it:
        // typed at the terminal, it is asked twice, as zip -e and gpg do.
        if (o.command == "pack" && o.askPassword) {
            const std::optional<std::string> again = AskHidden("Again: ");
            if (again != password) {
                std::cerr << "zabalko: the two passwords differ; nothing was packed\n";
                return kUsage;
            }
        }
        z.SetPassWord(*password);
    }
    z.SetEncrypt(o.encrypt);
    if (o.command == "pack")
        return Pack(z, o);
    const auto read = [&] {
        return o.command == "unpack" ? Unpack(z, o)
               : o.command == "cat"  ? Cat(z, o)
               : o.command == "test" ? Test(z, o)
                                     : List(z, o);
    };
    const int status = read();
    // On a terminal, an archive that needs a password asks for it.
    if (status != kBadPassword || o.passwordGiven || !::isatty(STDIN_FILENO))
        return status;
    Options ask = o;
    ask.askPassword = true;
    const std::optional<std::string> password = ReadPassword(ask);
    if (!password || password->empty())
        return status;
    z.SetPassWord(*password);
    o.passwordGiven = true;
    return read();
}
