// zabalko: packs, unpacks, tests and lists archives from the command line. A
// host of the component like any other: it sets properties, calls Compress,
// DeCompress, Test or ReadArchiveInfo, and pumps the hand-over itself. Its
// options (options.h), the terminal (terminal.h), paths (paths.h) and the
// telling of outcomes (outcome.h) are parts of their own.
#include <dirent.h>
#include <limits.h>
#include <poll.h>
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

#include "options.h"
#include "outcome.h"
#include "paths.h"
#include "terminal.h"

namespace zcli {

namespace {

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
                // An archive on standard output leaves the names standard
                // error, as tar does.
                if (o.command == "pack" && o.args[0] == "-") {
                    std::cerr << Printable(shown(file)) << "\n";
                } else {
                    std::cout << Printable(shown(file)) << "\n";
                    std::cout.flush();
                }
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

// Thrown where a stop ends a wait on standard input or output; the run
// then ends with its stopped outcome.
[[noreturn]] void ThrowStopped(bool writing)
{
    if (writing)
        throw EWriteError("standard output: stopped", EINTR);
    throw EReadError("standard input: stopped", EINTR);
}

// Standard output as the component's destination. A write that fails
// (a closed pipe, a full disk) ends the run with the system's reason.
// On a pipe or a terminal, which may never take another byte, each write
// waits for room first and is no larger than the room surely there, so a
// stop always reaches it; a file or a disk is written straight.
class StandardOutput : public TStream {
public:
    StandardOutput()
    {
        struct stat st {};
        FMayStall = ::fstat(STDOUT_FILENO, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
    }
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        const char* at = static_cast<const char*>(buffer);
        std::int64_t left = count;
        while (left > 0) {
            if (FMayStall && !AwaitReady(STDOUT_FILENO, POLLOUT))
                ThrowStopped(true);
            // A pipe with room for a write takes PIPE_BUF bytes at once.
            const std::int64_t piece = FMayStall ? std::min<std::int64_t>(left, PIPE_BUF) : left;
            const ssize_t n = ::write(STDOUT_FILENO, at, static_cast<std::size_t>(piece));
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

private:
    bool FMayStall = true;
};

// Standard input as the archive a reader reads once, from where it is.
class StandardInput : public TStream {
public:
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        for (;;) {
            if (!AwaitReady(STDIN_FILENO, POLLIN))
                ThrowStopped(false);
            const ssize_t n = ::read(STDIN_FILENO, buffer, static_cast<std::size_t>(count));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw EReadError("standard input: " + std::string(std::strerror(errno)), errno);
            FRead += n;
            return n;
        }
    }
    std::int64_t Write(const void*, std::int64_t) override { throw EWriteError("standard input is read only"); }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override
    {
        if (offset != 0 || origin != soCurrent)
            throw EStreamError("Stream seek error");
        return FRead;
    }

private:
    std::int64_t FRead = 0;
};

// The archive the command names: "-" is standard output for pack and
// standard input for the readers.
void UseArchive(TZabalko& z, const Options& o)
{
    z.SetArchiveFile(o.args[0]);
    if (o.args[0] != "-")
        return;
    if (o.command == "pack")
        z.SetArchiveStream(std::make_shared<StandardOutput>());
    else
        z.SetArchiveStream(std::make_shared<StandardInput>());
}

// The files that pack and add take, and the folder their stored names are
// relative to: each path given (and listed with -T) once, a folder with
// everything below it, less what --exclude leaves out. Nothing when the
// command goes on; else its exit status, said.
std::optional<int> GatherFiles(const Options& o, TStrings& files, fs::path& base)
{
    const std::string usage = o.command + " needs an archive and at least one file";
    if (o.args.empty())
        return UsageError(usage);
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
        return UsageError(usage);

    std::vector<fs::path> bases;
    std::set<std::pair<fs::path, fs::path>> walked;  // "d" and "./d" are one folder
    for (const auto& [path, dir] : given) {
        std::error_code ec;
        const fs::path resolved = Resolved(path, dir);
        const fs::path base = NameBase(path, resolved, dir);
        if (!walked.emplace(resolved, base).second)
            continue;
        bases.push_back(base);
        // A link given by name is stored as a link, unless -L follows it.
        const bool link = fs::is_symlink(fs::symlink_status(resolved, ec));
        if ((!link || o.dereference) && fs::is_directory(resolved, ec)) {
            // The folder itself, when it keeps its name: its mode, and an
            // empty one comes back.
            if (resolved != base)
                files.push_back(resolved.string());
            int exitCode = kOk;
            if (!AddFolder(resolved, files, exitCode, o.dereference))
                return exitCode;
        } else {
            files.push_back(resolved.string());  // a missing file is the run's to report
        }
    }
    base = o.changeDir ? Resolved(*o.changeDir, {}) : CommonFolder(bases);
    if (!o.excludes.empty()) {
        TNameChoice excluded({}, o.excludes);
        const std::string prefix = base.string() + (base.string().ends_with('/') ? "" : "/");
        std::erase_if(files, [&](const std::string& f) {
            // A folder of the walk ends in "/": its name is without it.
            const std::size_t end = f.ends_with('/') ? f.size() - 1 : f.size();
            return f.starts_with(prefix) && end > prefix.size() &&
                   !excluded.Take(f.substr(prefix.size(), end - prefix.size()));
        });
        if (files.empty()) {
            std::cerr << "zabalko: nothing to " << o.command << ": --exclude left out every file\n";
            return kFailure;
        }
    }
    // A file named twice, or named and also below a folder named, is
    // packed once, where it first came.
    std::unordered_set<std::string> seen;
    files.erase(std::remove_if(files.begin(), files.end(), [&](const std::string& f) { return !seen.insert(f).second; }),
                files.end());
    return std::nullopt;
}

// What pack and add tell the component of the files to pack.
void SetFilesToPack(TZabalko& z, const Options& o, const TStrings& files, const fs::path& base)
{
    UseArchive(z, o);
    z.SetFilesToCompress(files);
    z.SetBaseDir(base.string());
    z.SetCompressLevel(o.level);
    z.SetStoreUnixFacts(true);
    z.SetFollowLinks(o.dereference);
}

// With -v, each file's name below the names' folder.
std::function<std::string(const std::string&)> ShownBelow(const Options& o, const fs::path& base)
{
    if (!o.verbose)
        return {};
    return [base = base.string()](const std::string& file) { return BelowBase(file, base); };
}

// As tar: "file is the archive; not dumped".
void TellLeftOut(const TZabalko& z, const fs::path& base)
{
    for (const std::string& self : z.LeftOutFiles())
        std::cerr << "zabalko: '" << Printable(BelowBase(self, base.string())) << "' is the archive itself; not packed\n";
}

// -v: the folders and links stored, after the files, as the archive
// holds them; a folder with its '/', as tar names it.
void NameFacts(const TStrings& files, const fs::path& base, const Options& o)
{
    for (const std::string& path : files) {
        std::error_code ec;
        const bool folder = path.ends_with('/');
        if (folder || (!o.dereference && fs::is_symlink(path, ec)))
            std::cout << Printable(BelowBase(path, base.string())) << "\n";
    }
}

int Pack(TZabalko& z, const Options& o)
{
    TStrings files;
    fs::path base;
    if (const std::optional<int> ended = GatherFiles(o, files, base))
        return *ended;
    // As zip and 7-Zip: an existing file that is no archive is not taken
    // for one (arguments given in the wrong order would replace a user's
    // file with an archive of the others).
    // As tar: an archive is no text for a terminal.
    if (o.args[0] == "-" && ::isatty(STDOUT_FILENO)) {
        std::cerr << "zabalko: standard output is a terminal: the archive goes to a file or a pipe; nothing "
                     "was packed\n";
        return kUsage;
    }
    if (!o.force && o.args[0] != "-" && IsFileButNoArchive(o.args[0])) {
        std::cerr << "zabalko: '" << Printable(o.args[0]) << "' exists and is not an archive; nothing was "
                  << (o.command == "add" ? "added" : "packed (--force replaces it)") << "\n";
        return kUsage;
    }
    SetFilesToPack(z, o, files, base);
    // As tar and zip: a file that cannot be read is named and left out,
    // the rest is packed, and the command fails at its end.
    z.SetSkipUnreadableFiles(true);
    RunToFinish<TCompressResults>(z, o, &TZabalko::SetOnCompress, &TZabalko::SetOnCompressFinish, &TZabalko::Compress,
                                  ShownBelow(o, base));
    if (o.verbose && z.LastOutcome().Kind == ocDone)
        NameFacts(files, base, o);
    TellLeftOut(z, base);
    for (const TSkippedFile& skipped : z.SkippedFiles())
        std::cerr << "zabalko: '" << Printable(skipped.Path) << "': " << std::strerror(skipped.Error)
                  << "; not packed\n";
    const int status =
        Report(z, o, "the archive was not written", o.changeDir ? std::optional(base.string()) : std::nullopt);
    if (status == kOk && !z.SkippedFiles().empty()) {
        std::cerr << "zabalko: " << z.SkippedFiles().size() << " file" << (z.SkippedFiles().size() == 1 ? "" : "s")
                  << " could not be read; the archive holds the rest\n";
        return kFailure;
    }
    return status;
}

// An update of the archive: it takes the old one's place only once whole.
int Update(TZabalko& z, const Options& o, const std::function<std::string(const std::string&)>& shown = {})
{
    RunToFinish<TOutcomeKind>(z, o, &TZabalko::SetOnCompress, &TZabalko::SetOnUpdateFinish, &TZabalko::Update, shown);
    return Report(z, o, "the archive is as it was");
}

int Add(TZabalko& z, const Options& o)
{
    // As zip: an archive that is not there is made.
    std::error_code ec;
    if (!o.args.empty() && !fs::exists(o.args[0], ec))
        return Pack(z, o);
    if (o.encrypt)
        return UsageError("'" + o.args[0] + "' exists and keeps its kind: --encrypt goes with a new archive");
    TStrings files;
    fs::path base;
    if (const std::optional<int> ended = GatherFiles(o, files, base))
        return *ended;
    if (IsFileButNoArchive(o.args[0])) {
        std::cerr << "zabalko: '" << Printable(o.args[0]) << "' exists and is not an archive; nothing was added\n";
        return kUsage;
    }
    SetFilesToPack(z, o, files, base);
    const int status = Update(z, o, ShownBelow(o, base));
    TellLeftOut(z, base);
    return status;
}

int Delete(TZabalko& z, const Options& o)
{
    if (o.args.empty())
        return UsageError("delete needs an archive and at least one name");
    const std::optional<TStrings> names = ChosenNames(o, 1);
    if (!names)
        return kFailure;
    if (names->empty())
        return UsageError("delete needs an archive and at least one name");
    UseArchive(z, o);
    z.SetFilesToDelete(*names);
    return Update(z, o);
}

int Rename(TZabalko& z, const Options& o)
{
    if (o.args.size() != 3)
        return UsageError("rename needs an archive, the name of an entry or a folder, and its new name");
    UseArchive(z, o);
    z.SetRenames({{o.args[1], o.args[2]}});
    return Update(z, o);
}

// unpack ARCHIVE X, tar's habit with X an entry: X is a NAME when it is no
// existing folder and chooses an entry of the archive (a file, not a pipe,
// listed as list does); otherwise it is the folder to unpack into.
bool SecondIsAName(TZabalko& z, const Options& o)
{
    std::error_code ec;
    if (o.args[0] == "-" || fs::is_directory(o.args[1], ec))
        return false;
    TListRequest request;
    request.Archive = o.args[0];
    TFilesSpec entries;
    if (z.ListNow(request, entries) != irOK)
        return false;  // the unpack says why it cannot read the archive
    TNameChoice choice({o.args[1]}, {});
    return std::any_of(entries.begin(), entries.end(),
                       [&](const TFileSpec& entry) { return choice.Take(entry.FullName); });
}

int Unpack(TZabalko& z, const Options& o)
{
    if (o.args.empty())
        return UsageError("unpack needs an archive");
    // As tar and unzip: without a folder, into the current one. With -C,
    // as tar's, every argument after the archive is a NAME.
    const bool named = !o.changeDir && o.args.size() >= 2 && SecondIsAName(z, o);
    const std::string target = o.changeDir ? *o.changeDir : o.args.size() >= 2 && !named ? o.args[1] : ".";
    const std::optional<TStrings> names = ChosenNames(o, o.changeDir || named ? 1 : 2);
    if (!names)
        return kFailure;
    UseArchive(z, o);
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

int Cat(TZabalko& z, const Options& o)
{
    if (o.args.empty())
        return UsageError("cat needs an archive");
    const std::optional<TStrings> names = ChosenNames(o, 1);
    if (!names)
        return kFailure;
    UseArchive(z, o);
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
    UseArchive(z, o);
    if (RunToFinish<TTestResults>(z, o, &TZabalko::SetOnTest, &TZabalko::SetOnTestFinish, &TZabalko::Test) == trOK &&
        !o.quiet)
        std::cout << Printable(o.args[0]) << ": OK\n";
    return Report(z, o);
}

std::string LocalTimeText(double ole)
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

std::string TimeText(double ole)
{
    // Files packed together mostly share their times: a listing converts
    // each time once.
    static double lastOle = -1.0;
    static std::string lastText;
    if (ole == lastOle)
        return lastText;
    lastOle = ole;
    lastText = LocalTimeText(ole);
    return lastText;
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

const char* KindName(TEntryKind kind)
{
    return kind == ekFolder ? "folder" : kind == ekLink ? "link" : "file";
}

// After a listing's lines: the NAMEs that chose nothing.
int ListEnd(const TStrings& notFound)
{
    std::cout.flush();
    TellNotInArchive(notFound);
    return notFound.empty() ? kOk : kFailure;
}

int List(TZabalko& z, const Options& o)
{
    if (o.args.empty())
        return UsageError("list needs an archive");
    const std::optional<TStrings> names = ChosenNames(o, 1);
    if (!names)
        return kFailure;
    UseArchive(z, o);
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
                      << ", \"Time\": " << time << ", \"Kind\": \"" << KindName(e.Kind) << "\", \"Mode\": "
                      << (e.Mode < 0 ? std::string("null") : std::to_string(e.Mode))
                      << ", \"LinkTarget\": " << (e.Kind == ekLink ? JsonString(e.LinkTarget) : "null")
                      << ", \"path\": " << JsonString(path)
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
        std::cout << ModeText(e) << "  " << size << "  " << TimeText(e.Time) << "  " << AttrText(e.Attr) << "  "
                  << Printable(name);
        if (e.Kind == ekLink)
            std::cout << " -> " << Printable(e.LinkTarget);
        std::cout << "\n";
    }
    return ListEnd(notFound);
}

}  // namespace

}  // namespace zcli

namespace zcli {

// The command itself: its exit status.
int Main(int argc, char* argv[]);

namespace {

// What the command printed must have reached standard output: a write that
// failed (a full disk, a closed file) fails the command with its reason,
// whatever the command itself came to.
int CheckedOutput(int status)
{
    std::cout.flush();
    if (gOutputError == 0)
        return status;
    std::cerr << "zabalko: standard output: " << std::strerror(gOutputError) << "\n";
    return status == kOk ? kFailure : status;
}

}  // namespace
}  // namespace zcli

int main(int argc, char* argv[])
{
    zcli::UseCheckedOutput();
    return zcli::CheckedOutput(zcli::Main(argc, argv));
}

int zcli::Main(int argc, char* argv[])
{
    Options o;
    if (const std::optional<int> ended = ParseOptions(std::vector<std::string>(argv + 1, argv + argc), o))
        return *ended;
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
        std::error_code ec;
        const bool creating = o.command == "pack" || (o.command == "add" && !o.args.empty() && !fs::exists(o.args[0], ec));
        if (creating && o.askPassword) {
            const std::optional<std::string> again = AskHidden("Again: ");
            if (again != password) {
                std::cerr << "zabalko: the two passwords differ; nothing was packed\n";
                return kUsage;
            }
        }
        z.SetPassWord(*password);
        // A password alone guards unpacking, not the bytes: said once, as
        // the archive is made, so nobody takes it for encryption.
        if (creating && !o.encrypt && !o.quiet)
            std::cerr << "zabalko: note: without --encrypt the password only guards unpacking; the names and "
                         "content stay readable with any zlib tool\n";
    }
    z.SetEncrypt(o.encrypt);
    if (o.command == "pack")
        return Pack(z, o);
    const auto read = [&] {
        return o.command == "unpack"   ? Unpack(z, o)
               : o.command == "cat"    ? Cat(z, o)
               : o.command == "test"   ? Test(z, o)
               : o.command == "add"    ? Add(z, o)
               : o.command == "delete" ? Delete(z, o)
               : o.command == "rename" ? Rename(z, o)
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
