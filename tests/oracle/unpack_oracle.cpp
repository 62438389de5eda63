/*
 * Unpacks one generated archive in several ways, which differ in threads, event handlers, message
 * boxes and anonymous files, and requires each to end like the first. Draw turns raw bytes into a
 * Case, and Check runs Unpack on it once for each Way and compares the results through Differs.
 * Unpack writes the archive, lays out the target, sets up the case's fault, waits for the end and
 * records the outcome, the messages and a snapshot of the tree. Its hooks, message presenter and
 * process-wide file size limit are put back after the run, so runs must follow one another and not
 * overlap; they also share one work folder, emptied at each start.
 */
#include "unpack_oracle.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "format/appendable.h"
#include "platform/platform.h"
#include "stall_watch.h"
#include "runs/run_support.h"
#include "zabalko/zabalko.h"

namespace zoracle {

namespace fs = std::filesystem;
using namespace zabalko;

namespace {

// Appends the four bytes as they lie in memory, so the number is stored in the host's byte order.
void PutInt32(std::string& s, std::int32_t v)
{
    s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Appends the double's bytes as they lie in memory, like PutInt32.
void PutDouble(std::string& s, double v)
{
    s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Changes one byte of the compressed stream, where the case says.
void Damage(const Case& c, std::string& bytes)
{
    // The index runs from 2 to size - 7, which spares the two-byte zlib header and the checksum at
    // the end. With 108 bytes and a Limit of 2650 it is 2 + 2650 % 100 = 52. The size test also
    // keeps the divisor above zero.
    if (c.What == Fault::Damaged && bytes.size() > 8)
        bytes[2 + static_cast<std::size_t>(c.Limit) % (bytes.size() - 8)] ^= 0x55;
}

std::string ArchiveBytes(const Case& c)
{
    std::string s = "GRAVUL archive";
    std::int64_t total = 0;
    // The total stands in the header, ahead of the entries, so it is summed before anything is
    // written.
    for (const Entry& e : c.Entries)
        total += static_cast<std::int64_t>(e.Data.size());
    PutInt32(s, 0);
    PutInt32(s, static_cast<std::int32_t>(c.Entries.size()));
    PutInt32(s, static_cast<std::int32_t>(total));
    // An entry is its name's length, the name, the attributes, the time, the data's length and the
    // data. Mode 0755 with Attr 0x21 gives 0x81ED8021: the regular-file bit and the mode above,
    // the mark 0x8000 and the attributes below. A negative mode leaves the attributes alone in the
    // word.
    for (const Entry& e : c.Entries) {
        PutInt32(s, static_cast<std::int32_t>(e.Name.size()));
        s += e.Name;
        // The mode in the upper half, marked, as docs/format.md says.
        PutInt32(s, e.Mode < 0 ? e.Attr
                               : static_cast<std::int32_t>(((0100000u | static_cast<std::uint32_t>(e.Mode)) << 16) |
                                                           0x8000u | static_cast<std::uint32_t>(e.Attr)));
        PutDouble(s, e.Time);
        PutInt32(s, static_cast<std::int32_t>(e.Data.size()));
        s += e.Data;
    }
    // The block is left out when there are no facts, so such an archive ends with its last entry.
    if (!c.Facts.empty()) {
        s += "ZBKFACTS";
        PutInt32(s, static_cast<std::int32_t>(c.Facts.size()));
        for (const Fact& f : c.Facts) {
            PutInt32(s, static_cast<std::int32_t>(f.Name.size()));
            s += f.Name;
            // The kind is 1 for a folder and 2 for a link. A folder gets length 0 and no text
            // below, even though Draw fills Link for folders too.
            PutInt32(s, f.Folder ? 1 : 2);
            PutInt32(s, f.Mode);
            PutDouble(s, 45000.5);
            PutInt32(s, f.Folder ? 0 : static_cast<std::int32_t>(f.Link.size()));
            s += f.Folder ? std::string() : f.Link;
        }
    }
    // compressBound gives the largest size the result can have, so compress2 does not run out of
    // room. It then sets size to the real length, to which the buffer is cut.
    uLongf size = compressBound(static_cast<uLong>(s.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(s.data()),
                  static_cast<uLong>(s.size()), 6) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    // The damage comes after compression, so it hits the zlib stream and not the content inside
    // it.
    Damage(c, out);
    return out;
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// content is written out before the return.
void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// Turns a stored name into a path of this system: "x\y.txt" becomes "x/y.txt". Nothing else
// changes, neither case nor a trailing separator.
std::string Native(const std::string& stored)
{
    std::string name = stored;
    for (char& ch : name)
        if (ch == '\\')
            ch = '/';
    return name;
}

// Lays out what the target holds before the run, for the faults that are
// about the target.
void PrepareTarget(const Case& c, const fs::path& out, const fs::path& outside)
{
    // Draw leaves At unreduced when a case has no entries, so the index is checked before use.
    if (c.At >= c.Entries.size())
        return;
    const std::string name = Native(c.Entries[c.At].Name);
    std::error_code ec;
    switch (c.What) {
    case Fault::ReadOnlyThere: {
        // The content "mine" and the mode 0444 both show up in the snapshot, which tells whether
        // the file was replaced or changed.
        const fs::path file = out / name;
        fs::create_directories(file.parent_path(), ec);
        WriteFile(file, "mine");
        ::chmod(file.c_str(), 0444);
        break;
    }
    // The file inside keeps the folder from being empty, so a plain rmdir cannot clear it out of
    // the entry's way.
    case Fault::FolderThere:
        fs::create_directories(out / name, ec);
        WriteFile(out / name / "keep", "mine");
        break;
    case Fault::LinkAtFolder: {
        // Only a name with a folder part can meet a link there. For "deep/er/est", out/deep
        // becomes a link to the outside folder, and a file written through it would appear in the
        // snapshot under "outside".
        const std::size_t slash = name.find('/');
        if (slash != std::string::npos && slash > 0)
            fs::create_directory_symlink(outside, out / name.substr(0, slash), ec);
        break;
    }
    default:
        break;
    }
    // Whatever was laid out carries a fixed time, so that trees compare.
    for (const auto& item : fs::recursive_directory_iterator(out, ec)) {
        // The time lies before the start of the process, so Snapshot prints it as it is. A link
        // gets the time itself and not what it points to.
        const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
        ::utimensat(AT_FDCWD, item.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
}

// A file whose entry has no time keeps the time it was written at, which
// differs between two ways by however long each took: every time from the
// process's start on reads alike.
const time_t kStarted = ::time(nullptr);

// Maps each path below root to a text with its mode and what it is. An untouched read-only file
// reads "444 file of time 1600000000: mine". A root that does not exist gives an empty map.
std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& path = it->path();
        struct stat st {};
        // lstat describes a link itself, so links that lead nowhere or in a circle are recorded
        // too.
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        std::ostringstream what;
        what << std::oct << (st.st_mode & 07777) << std::dec << ' ';
        if (S_ISDIR(st.st_mode)) {
            what << "folder";
        } else if (S_ISLNK(st.st_mode)) {
            what << "link to " << fs::read_symlink(path, ec).string();
        } else if (S_ISREG(st.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            what << "file of time ";
            if (st.st_mtime >= kStarted)
                what << "of its writing";
            else
                what << st.st_mtime;
            what << ": " << content.str();
        } else {
            what << "other";
        }
        // By its own name: fs::relative would follow a link (and throw on a loop).
        tree[path.lexically_relative(root).string()] = what.str();
    }
    return tree;
}

// Lets remove_all succeed: entries can leave folders without write permission, such as 0500, whose
// contents could not be deleted. A folder is changed before the walk steps into it.
void MakeWritable(const fs::path& root)
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec)))
        return;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // chmod follows links, and a case may hold a link to "/etc", so links are left out.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            ::chmod(it->path().c_str(), 0755);
    }
}

// Deterministic bytes: words for the small ones, noise for the large.
std::string Content(std::size_t size, std::uint32_t seed, bool noise)
{
    // A plain linear generator: the same seed and size give the same bytes in every run.
    std::string s(size, '\0');
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes the upper bits, as the low bits of such a generator repeat after short periods.
        // The text alphabet has ten characters, hence the remainder by 10.
        s[i] = noise ? static_cast<char>(x >> 24) : "abcdefgh \n"[(x >> 16) % 10];
    }
    return s;
}

}  // namespace

FileSizeLimit::FileSizeLimit(std::int64_t bytes)
{
    ::getrlimit(RLIMIT_FSIZE, &FSaved);
    // Comes before the limit is lowered: the signal's default action ends the process, while with
    // it ignored a write past the limit just fails with EFBIG.
    FOldHandler = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit goes down. The hard one stays, so the destructor can raise the soft
    // limit again without privileges.
    const rlimit limit{static_cast<rlim_t>(bytes), FSaved.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// The limit is lifted before the handler returns; the other way round, a write on another thread
// could meet the signal in between.
FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &FSaved);
    ::signal(SIGXFSZ, FOldHandler);
}

// The first way is the reference that Check measures the others by, so moving it changes what
// every comparison means. The list is built once, and the references to it stay valid.
const std::vector<Way>& Ways()
{
    static const std::vector<Way> ways = {
        {"one_thread", 1, Way::NoHandler, true, true},
        {"one_thread_handler", 1, Way::Handler, true, true},
        {"one_thread_slow_handler_no_boxes", 1, Way::SlowHandler, false, true},
        {"commit_thread", 2, Way::NoHandler, true, true},
        {"commit_thread_handler", 2, Way::Handler, true, true},
        {"commit_thread_slow_handler", 2, Way::SlowHandler, true, true},
        {"commit_thread_no_boxes", 2, Way::NoHandler, false, true},
        {"one_thread_handler_hidden_names", 1, Way::Handler, true, false},
        {"commit_thread_hidden_names", 2, Way::NoHandler, true, false},
    };
    return ways;
}

namespace {

// Runs an update of `z` to its end; its outcome.
TOutcomeKind RunUpdate(TZabalko& z)
{
    // The handler refers to this local, so no finish event may arrive after the return. The next
    // call on the same z sets its own handler before it starts.
    std::optional<TOutcomeKind> outcome;
    z.SetOnUpdateFinish([&](TZabalko&, TOutcomeKind result, bool) { outcome = result; });
    z.Update();
    ztest::StallWatch watch;
    // Waits for both the outcome and the end of the thread, as either may be seen first.
    while (!(outcome && !z.Threaded())) {
        CheckSynchronize(50);
        if (watch.Stalled()) {
            std::fprintf(stderr, "the update never ended\n");
            // Aborts instead of throwing, since unwinding would destroy locals that a worker still
            // running may use.
            std::abort();
        }
    }
    return *outcome;
}

// The case's archive as updates leave it: the entries and one more, that
// entry deleted (the archive written again by this program), then a file
// added after the entries (appended to their compressed bytes). An archive
// that the reader refuses (a name that is no file's) is refused by an
// update too: the case's own archive is then unpacked.
void WriteUpdated(const Case& c, const std::string& archive, const std::string& work)
{
    // Access points every KiB: a small archive has several spans, which the
    // ways with helpers inflate ahead.
    struct TSpacing {
        TSpacing() { zabalko::SetPointSpacingForTesting(1024); }
        // The destructor resets the spacing on each way out: the early return, the exception and
        // the normal end.
        ~TSpacing() { zabalko::SetPointSpacingForTesting(0); }
    } spacing;
    // The copy carries no fault, so ArchiveBytes leaves it whole for the updates; the case's
    // damage is applied to the finished archive at the end.
    Case first = c;
    first.What = Fault::None;
    // Added last, so that c.At still points at the same entry.
    first.Entries.push_back({"zzz-gone", "deleted again"});
    WriteFile(archive, ArchiveBytes(first));
    const std::string added = (fs::path(work) / "zzz-added").string();
    WriteFile(added, "added by an update");
    // A fixed time in the past makes the added file look the same in each way's snapshot; its real
    // time would change from run to run.
    const timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
    ::utimes(added.c_str(), times);
    TZabalko z;
    z.SetThreadPriority(tpNormal);
    z.SetDisplayMessages(false);
    z.SetArchiveFile(archive);
    z.SetFilesToDelete({"zzz-gone"});
    if (RunUpdate(z) != ocDone) {
        // Here the case itself is written, so a Damaged fault is applied by ArchiveBytes.
        WriteFile(archive, ArchiveBytes(c));
        return;
    }
    // The deletion is done, so the list is emptied and the second update only adds.
    z.SetFilesToDelete({});
    z.SetFilesToCompress({added});
    if (RunUpdate(z) != ocDone)
        throw std::runtime_error("the addition of an update failed: " + z.LastFailureText());
    std::ifstream in(archive, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Damage(c, bytes);
    WriteFile(archive, bytes);
}

}  // namespace

Result Unpack(const Case& c, const Way& w, const std::string& work)
{
    const fs::path root = fs::path(work) / "root";
    // Folders of the previous run may lack write permission, so they are opened up before the
    // removal.
    MakeWritable(root);
    fs::remove_all(root);
    const fs::path out = root / "out";
    // Lies beside out and under root, so the snapshot covers it, and the link text "../outside"
    // reaches it from the top of out.
    const fs::path outside = root / "outside";
    fs::create_directories(out);
    fs::create_directories(outside);
    // Stands outside root, so it is neither removed with it nor part of the snapshot.
    const std::string archive = (fs::path(work) / "a.zlb").string();
    if (c.Updated)
        WriteUpdated(c, archive, work);
    else
        WriteFile(archive, ArchiveBytes(c));
    PrepareTarget(c, out, outside);

    Result r;
    TZabalko z;
    z.SetThreadPriority(tpNormal);
    z.SetThreads(w.Threads);
    z.SetDisplayMessages(w.Boxes);
    z.SetArchiveFile(archive);
    z.SetExtractDir(out.string());
    z.SetFilesToExtract(c.Chosen);
    z.SetFilesToExclude(c.Excluded);
    z.SetKeepExistingFiles(c.KeepExisting);
    if (w.Events != Way::NoHandler) {
        const bool slow = w.Events == Way::SlowHandler;
        z.SetOnDeCompress([slow](TZabalko&, const std::string&, std::int32_t, std::int32_t, std::int32_t,
                                 std::int32_t) {
            // A host that takes its time lets the worker run far ahead.
            if (slow)
                std::this_thread::sleep_for(std::chrono::microseconds(30));
        });
    }
    std::optional<int> outcome;
    z.SetOnDeCompressFinish([&](TZabalko&, TDeCompressResults result, bool) { outcome = result; });
    // The presenter refers to the local r, so the previous one is put back before the return.
    const TMessagePresenter previous =
        SetMessagePresenter([&](const std::string& caption, const std::string& text) {
            r.Boxes.push_back(caption + ": " + text);
        });
    if (c.What == Fault::StopAt) {
        // The hook counts its own calls from 0, so At = 2 stops the run at the third. It refers to
        // z and is therefore cleared before z goes away.
        SetEntryHookForTesting([&z, at = c.At, n = std::size_t{0}]() mutable {
            if (n++ == at)
                z.Stop();
        });
    }
    if (c.What == Fault::CommitFails && c.At < c.Entries.size()) {
        // The fault matches the last part of the path only: with the entry "d\x" chosen, the name
        // is "x", which "n\x" shares.
        const std::string name = fs::path(Native(c.Entries[c.At].Name)).filename().string();
        platform::SetCommitFaultForTesting([name](const std::string& n) { return n == name; });
    }
    platform::SetAnonymousFilesForTesting(w.Anonymous);
    {
        // The limit spans the unpacking alone: the archive is already written, and the block ends
        // once the worker is done, before the hooks are reset and the tree is read.
        std::optional<FileSizeLimit> limit;
        if (c.What == Fault::FullDisk)
            limit.emplace(c.Limit);
        z.DeCompress();
        ztest::StallWatch watch;
        while (!(outcome && !z.Threaded())) {
            CheckSynchronize(50);
            if (watch.Stalled()) {
                std::fprintf(stderr, "the unpack never ended (%s):\n%s", w.Name, Describe(c).c_str());
                std::abort();
            }
        }
    }
    // Everything set for this run is put back, so the next way starts from the same state.
    SetEntryHookForTesting({});
    platform::SetCommitFaultForTesting({});
    platform::SetAnonymousFilesForTesting(true);
    SetMessagePresenter(previous);
    r.Outcome = *outcome;
    r.Cause = z.LastFailureCause();
    r.Text = z.LastFailureText();
    r.Tree = Snapshot(root);
    r.NotFound = z.NotFoundInArchive();
    // Made relative to out, so that the lists name files as the archive does and not by the work
    // folder.
    for (const std::string& kept : z.KeptFiles())
        r.Kept.push_back(fs::relative(kept, out).string());
    return r;
}

namespace {

// Returns an empty text when the results agree; otherwise it reports every kind of difference
// found, not just the first.
std::string Differs(const Result& expected, const Result& actual, bool boxes)
{
    std::ostringstream d;
    if (actual.Outcome != expected.Outcome)
        d << "outcome " << actual.Outcome << " instead of " << expected.Outcome << "\n";
    if (actual.Cause != expected.Cause || actual.Text != expected.Text)
        d << "failure " << actual.Cause << " '" << actual.Text << "' instead of " << expected.Cause << " '"
          << expected.Text << "'\n";
    auto lines = [](const std::vector<std::string>& v) {
        std::string all;
        for (const std::string& line : v)
            all += " [" + line + "]";
        return all;
    };
    if (actual.NotFound != expected.NotFound)
        d << "not found:" << lines(actual.NotFound) << " instead of:" << lines(expected.NotFound) << "\n";
    if (actual.Kept != expected.Kept)
        d << "kept:" << lines(actual.Kept) << " instead of:" << lines(expected.Kept) << "\n";
    const std::vector<std::string> none;
    // The reference run shows boxes. A way that has them switched off is expected to show none,
    // whatever the reference showed.
    const std::vector<std::string>& wanted = boxes ? expected.Boxes : none;
    if (actual.Boxes != wanted) {
        d << "boxes:";
        for (const std::string& b : actual.Boxes)
            d << " [" << b << "]";
        d << " instead of:";
        for (const std::string& b : wanted)
            d << " [" << b << "]";
        d << "\n";
    }
    // Reports what is missing or changed; the second loop finds what is extra. The texts hold
    // whole file contents, so they are cut to 60 characters, and two that differ further on print
    // alike.
    for (const auto& [path, what] : expected.Tree) {
        const auto it = actual.Tree.find(path);
        if (it == actual.Tree.end())
            d << "missing " << path << " (" << what.substr(0, 60) << ")\n";
        else if (it->second != what)
            d << path << " is " << it->second.substr(0, 60) << " instead of " << what.substr(0, 60) << "\n";
    }
    for (const auto& [path, what] : actual.Tree)
        if (!expected.Tree.contains(path))
            d << "extra " << path << " (" << what.substr(0, 60) << ")\n";
    return d.str();
}

}  // namespace

std::string Check(const Case& c, const std::string& work)
{
    // The reference is unpacked afresh for each case, and each later run clears its tree; the
    // comparison uses the snapshot held in memory.
    const Result reference = Unpack(c, Ways().front(), work);
    for (std::size_t i = 1; i < Ways().size(); ++i) {
        const Way& w = Ways()[i];
        const std::string d = Differs(reference, Unpack(c, w, work), w.Boxes);
        // Stops at the first way that differs, and adds the case so that the failure can be
        // understood from the message alone.
        if (!d.empty())
            return std::string(w.Name) + " differs from " + Ways().front().Name + ":\n" + d + Describe(c);
    }
    return {};
}

std::string Describe(const Case& c)
{
    // Indexed by the value of Fault, so the names must stay in the order of the enum and grow with
    // it.
    static const char* const faults[] = {"none",         "commit_fails",   "full_disk", "read_only_there",
                                         "folder_there", "link_at_folder", "damaged",   "stop_at"};
    std::ostringstream d;
    d << "fault " << faults[static_cast<int>(c.What)] << " at entry " << c.At << " (limit " << c.Limit << "), "
      << c.Entries.size() << " entries";
    if (c.Updated)
        d << ", made by updates";
    for (const std::string& line : c.Chosen)
        d << ", chosen '" << line << "'";
    for (const std::string& line : c.Excluded)
        d << ", excluded '" << line << "'";
    if (c.KeepExisting)
        d << ", keeping existing files";
    d << ":\n";
    // Lists at most 40 entries, as one drawn byte can add 300; the full count stands in the first
    // line.
    for (std::size_t i = 0; i < c.Entries.size() && i < 40; ++i)
        d << "  " << i << " '" << c.Entries[i].Name << "' " << c.Entries[i].Data.size() << " bytes, attr "
          << c.Entries[i].Attr << ", mode " << std::oct << c.Entries[i].Mode << std::dec << "\n";
    for (const Fact& f : c.Facts)
        d << "  " << (f.Folder ? "folder '" : "link '") << f.Name << "' mode " << std::oct << f.Mode << std::dec
          << (f.Folder ? "" : " to '" + f.Link + "'") << "\n";
    return d.str();
}

Case Draw(const std::uint8_t* data, std::size_t size)
{
    // Names that interact: a file and a folder of one name both ways,
    // names that differ by case or a trailing separator, "." as a name,
    // names met again.
    static const char* const names[] = {
        "a",       "b",        "A",       "a\\b",       "a\\b\\c", "a\\B",     "q",        "q\\inner.txt",
        "later",   "x\\y.txt", "x\\y.txt\\z", "d\\",   "d\\.",    "d\\x",     "d\\x\\y",  "n\\x",
        "n\\x\\y", "r",        "r\\s",    "e\\f\\g",    "e\\f",    "e",        "big",      "deep\\er\\est",
        "X\\y",    "Q",
    };
    constexpr std::size_t kNames = sizeof names / sizeof names[0];
    Case c;
    std::size_t at = 0;
    // Past the end of the data this gives 0, so input of any length, even none, makes a complete
    // case.
    const auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    c.What = static_cast<Fault>(next() % kFaults);
    // Any value from 0 to 255 for now; it is brought into range once the number of entries is
    // known.
    c.At = next();
    // Runs from 2,000 to 155,000 in steps of 600. As a file size limit it can fall short of,
    // within or beyond the largest entries drawn below; for Damaged it picks the byte to change.
    c.Limit = 2000 + std::int64_t{next()} * 600;
    // Lines that take names, folders, patterns and nothing; some keep the
    // files already there.
    static const char* const lines[] = {"a", "d", "x\\y.txt", "*\\y*", "q/inner.txt", "[ab]", "many", "e\\?",
                                        "nothing", "*.txt", "r", "big"};
    constexpr std::size_t kLines = sizeof lines / sizeof lines[0];
    const std::uint8_t choice = next();
    c.KeepExisting = (choice & 1) != 0;
    c.Updated = (choice & 0x80) != 0;
    switch ((choice >> 1) & 3) {
    case 1:
        c.Chosen = {lines[(choice >> 3) % kLines], lines[next() % kLines]};
        break;
    case 2:
        c.Excluded = {lines[(choice >> 3) % kLines]};
        break;
    // The values 0 and 3 set no lines, so about half of the cases unpack everything.
    default:
        break;
    }
    // Each round uses two bytes. The bound is checked before adding, so a round of 300 can bring
    // the total to 363; facts do not count towards it.
    while (at < size && c.Entries.size() < 64) {
        const std::uint8_t pick = next();
        const std::uint8_t shape = next();
        // Tested before the facts below, because 0xFF has both of their bits set as well.
        if (pick == 0xFF) {
            // Many entries in one folder, past the queue and the window.
            for (int k = 0; k < 300; ++k)
                c.Entries.push_back({"many\\f" + std::to_string(k), std::string(k % 7, 'm')});
            continue;
        }
        Entry e;
        e.Name = names[pick % kNames];
        // The entry's number is the seed, so two entries of the same shape still differ in
        // content.
        const std::uint32_t seed = static_cast<std::uint32_t>(c.Entries.size());
        switch (shape & 3) {
        case 0:
            break;
        case 1:
            e.Data = Content(1 + shape % 40, seed, false);
            break;
        case 2:
            // Between 1,060 and 8,620 bytes, since shape has its low two bits equal to 2 here.
            e.Data = Content(1000 + std::size_t{shape} * 30, seed, false);
            break;
        case 3:
            // Past the inflater's buffer and past what the commit thread writes itself.
            e.Data = Content(70000 + std::size_t{shape} * 300, seed, true);
            break;
        }
        if (shape & 4)
            e.Attr = 0x21;  // read-only
        // Modes, folders and links of an archive that keeps Unix file facts:
        // a fact takes a name of the same table, after every entry.
        static const int modes[] = {0755, 0600, 0444, 04755, 0500};
        static const char* const links[] = {"a", "../outside", "/etc", "q\\inner.txt"};
        if (shape & 8)
            e.Mode = modes[(shape >> 4) % 5];
        // A pick from 0xC0 to 0xFE makes a fact from the name and drops the data. With pick 0xC3
        // and shape 0x50 it is a folder "d\x" (195 % 26 = 13) of mode 0444.
        if ((pick & 0xC0) == 0xC0) {
            c.Facts.push_back({e.Name, (shape & 0x10) != 0, modes[(shape >> 5) % 5], links[(shape >> 6) % 4]});
            continue;
        }
        c.Entries.push_back(std::move(e));
    }
    // Brings At into range: 200 with 7 entries becomes 4. Without entries there is nothing to
    // divide by, and those who use At check it against the size.
    if (!c.Entries.empty())
        c.At %= c.Entries.size();
    return c;
}

}  // namespace zoracle
