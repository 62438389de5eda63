// The extraction run: checks the settings and the target folder, opens the
// archive, checks magic, password and free space, then writes every entry
// as an anonymous file in its folder and links it into place when complete.
#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <system_error>
#include <unordered_map>

#include <fcntl.h>
#include <stdio.h>

#include "format/archive_format.h"
#include "format/ole_date.h"
#include "codec/chunk_deflate.h"
#include "runs/unpack_run.h"
#include "codec/sealed_stream.h"
#include "handover/event_pipe.h"
#include "zabalko/name_patterns.h"
#include "runs/messages.h"
#include "platform/platform.h"
#include "runs/run_support.h"

namespace zabalko {

namespace {

// Folders made for one entry between looks for a stop.
constexpr std::size_t kFoldersPerLook = 1024;
// The files made that a damaged archive's failure names, at most.
constexpr std::size_t kMadeNamed = 10;

}  // namespace

bool TUnpackRun::PlaceHeld(platform::TTargetDir& target)
{
    for (std::size_t i = 0; i < FHeld.size(); ++i) {
        const THeld& held = FHeld[i];
        errno = 0;
        const int folder = target.Folder(held.Folder);
        if (folder < 0 || ::renameat(folder, held.Hidden.c_str(), folder, held.Name.c_str()) != 0) {
            const int error = errno;
            FHeld.erase(FHeld.begin(), FHeld.begin() + static_cast<std::ptrdiff_t>(i));
            FCurrentFile = FExtractDir + held.Folder + held.Name;
            NoteFileFailure(FCurrentFile, error, error == 0 ? "a folder on its way is a link or not a folder" : nullptr);
            Tell(miCannotCreateFile, FCurrentFile);
            DropHeld(target);
            return false;
        }
    }
    FHeld.clear();
    return true;
}

void TUnpackRun::DropHeld(platform::TTargetDir& target, const std::string* folder, const std::string* name)
{
    std::erase_if(FHeld, [&](const THeld& held) {
        if (folder && (held.Folder != *folder || held.Name != *name))
            return false;
        const int dir = target.Folder(held.Folder);
        if (dir >= 0)
            ::unlinkat(dir, held.Hidden.c_str(), 0);
        return true;
    });
}

TOutcomeKind TUnpackRun::Execute()
{
    if (const TOutcomeKind checked = CheckArchiveName(); checked != ocDone)
        return checked;
    if (FExtractDir.empty()) {
        Tell(miNoExtractDir);
        return ocNoExtractDir;
    }
    // The target as given, less its added "/".
    const std::string targetDir = FExtractDir.substr(0, FExtractDir.size() - 1);
    platform::TTargetDir target;
    if ((!platform::DirectoryExists(FExtractDir) && !platform::ForceDirectories(FExtractDir)) ||
        !target.Open(FExtractDir)) {
        NoteFileFailure(targetDir, errno);
        Tell(miCannotCreateDir, targetDir);
        return ocCannotCreateDir;
    }
    if (!platform::ProbeFileCreate(FExtractDir + "_Test_.qwx")) {
        NoteFileFailure(targetDir, errno);
        Tell(miDirNotWritable, targetDir);
        return ocDirNotWritable;
    }
    FCurrentFile.clear();

    // The entry being written and those before it that wait for their
    // completion events or for the commit thread; destroying one
    // uncommitted deletes it, and they are the only files a failed run
    // deletes.
    std::array<platform::TTempFile, TPlacement::kQueuedFiles + 1> partials;
    // The thread that puts complete files in place (it stops before the
    // partials go).
    std::optional<TCommitQueue> commits;
    TArchiveReader reader;
    // A file with a catalogue is inflated on every core the Threads
    // property allows.
    reader.SetThreads(EffectiveThreads(FThreads));
    try {
        if (const TOutcomeKind opened =
                OpenArchive(reader, [this](TStream& sender) { ReaderProgress(FOnDeCompress, sender); });
            opened != ocDone)
            return opened;
        reader.CheckNames();
        const TOutcomeKind outcome = ExtractEntries(reader, target, partials, commits);
        FPlacement.Detach();
        DropHeld(target);
        return outcome;
    } catch (...) {
        // The entries before the failing one are in place, unless an event
        // ended the run before them or one of them failed.
        // A file that fails to go in place here ends the run at that
        // file, as it does on the commit thread: its failure is told.
        FPlacement.SettleAfterFailure();
        NoteFailure(true, &reader);
    }
    // The existing files that the held ones would have replaced stay; the
    // files made are named when the archive turned out damaged: nothing
    // checked them.
    DropHeld(target);
    if (FOutcome.Cause == fcDamagedArchive && FMadeCount > 0) {
        FOutcome.Detail += "; files made before the damage was found:";
        for (const std::string& made : FMade)
            FOutcome.Detail += " " + made;
        if (FMadeCount > static_cast<std::int64_t>(FMade.size()))
            FOutcome.Detail += " (" + std::to_string(FMadeCount) + " in all)";
    }
    reader.Close();
    for (platform::TTempFile& partial : partials)
        partial.Discard();
    const TOutcomeKind failed = ReaderFailure();
    if (failed != ocStopped)
        Tell(miDeCompressError);
    return failed;
}

TOutcomeKind TUnpackRun::ExtractEntries(TArchiveReader& reader, platform::TTargetDir& target,
                                         std::span<platform::TTempFile> partials, std::optional<TCommitQueue>& commits)
{
    TContentStream& stream = reader.Content();
    const ArchiveHeader& header = reader.Header();
    FEntries = {0, header.Count};
    TNameChoice choice = Choice();
    // The total is what the writer counted before it read the files: when
    // the archive would not fit by it, the entries taken are counted by a
    // reading of their own (which finds damage as every reading does).
    // What the check let through is the most that is written before the
    // free space is looked at again, so that a total below the sizes that
    // follow it does not pass the check for them.
    // An archive on a stream is read once: its chosen entries are not
    // counted first; each must fit as it comes.
    std::int64_t checked = header.Total;
    const std::int64_t free = platform::DriveFreeSpace(FExtractDir);
    if (free < header.Total && FArchiveStream && !Choice().Everything()) {
        checked = 0;
    } else if (free < header.Total) {
        checked = FArchiveStream ? header.Total : ChosenBytes(reader);
        if (checked > free) {
            NoteDiskFull(checked, free);
            return ocDiskFull;
        }
    }
    std::int64_t written = 0;
    if (header.Count > 1 && EffectiveThreads(FThreads) > 1) {
        // With a handler, the pending files hold slots of their own. When
        // no thread can be had, the worker puts the files in place itself.
        try {
            commits.emplace(partials.size() - 1 - (FOnDeCompress ? TPlacement::kPendingFiles : 0));
        } catch (const std::system_error&) {
        }
    }
    FPlacement.Begin(target, partials, commits ? &*commits : nullptr, static_cast<bool>(FOnDeCompress));

    // Chosen entries of an archive with a catalogue are chosen by it: the
    // others are never inflated, unless they share a span with one chosen.
    const TCatalogue* catalogue = choice.Everything() ? nullptr : reader.Catalogue();
    std::size_t made = 0;
    while (reader.HasNext()) {
        // Empty entries read no new input: the stop and the pause are
        // honoured per entry as well as per buffer.
        EntryHook();
        ControlStep();
        if (catalogue) {
            const std::int32_t next = reader.Index() + 1;
            const EntryHeader& listed = catalogue->Entries[static_cast<std::size_t>(next)].Header;
            if (!choice.Take(ShownName(listed.Stored, listed.Utf8), next)) {
                reader.SkipEntry();
                ReadPast();
                FEntries.Done = next + 1;
                continue;
            }
        }
        reader.Next();
        const std::int32_t i = reader.Index();
        const EntryHeader& entry = reader.Entry();
        const std::string& stored = entry.Stored;
        const std::int64_t size = entry.Size;
        if (!catalogue && !choice.Everything() && !choice.Take(ShownName(stored, entry.Utf8), i)) {
            ReadPast();
            FEntries.Done = i + 1;
            continue;
        }
        FReadingPast = false;
        const std::string relative = NativeName(stored, entry.Utf8);
        FCurrentFile = FExtractDir + relative;
        const std::int32_t attr = entry.Attr;
        const double time = entry.Time;
        FFileSize = size;
        FDonePos = stream.Position();

        // The reader has refused a name that climbs out of the target or
        // hides a NUL; none passes through a symbolic link.
        const std::string folderPath = platform::DirectoryPart(relative);
        const std::string name = relative.substr(folderPath.size());
        // A folder made while events are on their way is noted, to be
        // removed again if the run ended before it; the pending files are
        // settled before their folders may be closed.
        // A name that a file on its way will take is never made into a
        // folder ahead of it: that file goes in place first, and the
        // folder cannot be made, as one entry at a time would find.
        errno = 0;
        std::size_t deep = 0;
        const int folder = target.Folder(
            folderPath, [this] { CatchUp(); },
            [this, i](platform::TTargetDir::TFolderId made) { FPlacement.NoteMadeFolder(made, i); },
            [this, &deep](int dirFd, const std::string& part) {
                if (FPlacement.IsPending(dirFd, part))
                    CatchUp();
                // An entry thousands of folders deep takes a while to make:
                // a stop is honoured on the way.
                if (++deep % kFoldersPerLook == 0 && Cancelled())
                    ControlStep();
            });
        const int folderError = errno;
        if (FPlacement.IsPending(folder, name))
            CatchUp();  // the same name again: it replaces the one before
        if ((FKeepExisting || FOnExisting) && folder >= 0 && !name.empty() && !target.SurelyFree(name) &&
            platform::ExistsAt(folder, name) && KeepsExisting(ShownName(stored, entry.Utf8))) {
            FKept.push_back(FCurrentFile);
            ReadPast();
            FEntries.Done = i + 1;
            continue;
        }
        written += size;
        if (written > checked) {
            // Past what the free-space check covered: the entry must fit,
            // or nothing of it is written.
            const std::int64_t left = platform::DriveFreeSpace(FExtractDir);
            if (left < size) {
                // Only an archive whose every entry is there is too large:
                // a damaged or cut one is damaged, whatever its sizes say
                // (a stream is read once: what it holds further is not known).
                if (!FArchiveStream)
                    ChosenBytes(reader);
                CatchUp();
                NoteDiskFull(size, left);
                return ocDiskFull;
            }
        }
        // The slots go round in the order files are made, which entries
        // read past or kept skip: the slot's last file is then the oldest
        // that can be on its way, and it is in place.
        platform::TTempFile& partial = partials[made++ % partials.size()];
        // Why a file cannot be made, in the system's words where it gave any.
        const char* refusal = folder < 0 && folderError == 0 ? "a folder on its way is a link or not a folder" : nullptr;
        int error = folder < 0 ? folderError : 0;
        bool created = folder >= 0;
        if (created && !(target.SurelyFree(name) || platform::MayReplaceAt(folder, name))) {
            refusal = "a folder, a read-only file or something else than a file is in its place";
            created = false;
        }
        // Without a catalogue, a file that replaces another is held (below).
        const bool replacing =
            !reader.Catalogue() && created && !target.SurelyFree(name) && platform::ExistsAt(folder, name);
        if (created && !partial.CreateAt(folder, name, relative)) {
            error = errno;
            created = false;
        }
        if (!created) {
            // The files before it go in place first, or what ended the run
            // before it takes over.
            CatchUp();
            NoteFileFailure(FCurrentFile, error, refusal);
            Tell(miCannotCreateFile, FCurrentFile);
            return ocCannotCreateFile;
        }

        target.NoteFile(name);
        if (FPlacement.HasCommitThread() && !FOnDeCompress && size <= TPlacement::kQueuedContent) {
            // Written by the thread that puts it in place.
            std::vector<char>& content = partial.Content();
            content.resize(static_cast<std::size_t>(size));
            stream.ReadBuffer(content.data(), size);
        } else {
            partial.Stream().CopyFrom(stream, size);
        }
        FEntries.Done = i + 1;
        if (FOnDeCompress)
            ReportProgress(FOnDeCompress, size, FDonePos + size);
        FDonePos += size;
        partial.SetTimeOnCommit(time, &UnixTimeOfStored);
        partial.SetAttrOnCommit(attr);
        partial.SetModeOnCommit(entry.Mode);
        // Without a catalogue, nothing tells damage before the stream's end:
        // an existing file is replaced only then.
        if (replacing) {
            FHeld.push_back({.Folder = folderPath, .Name = name, .Hidden = partial.Hold()});
            // Its slot is free again: the next file takes it, so that the
            // slots of the files on their way stay in the order they go.
            --made;
            continue;
        }
        if (!reader.Catalogue()) {
            if (FMade.size() < kMadeNamed)
                FMade.push_back(FCurrentFile);
            ++FMadeCount;
        }
        // With a handler, the file goes on its way once its completion
        // event has been delivered, while the next entries are already
        // being read.
        if (FOnDeCompress)
            FPlacement.SetPending(partial, i, FCurrentFile);
        else if (FPlacement.HasCommitThread())
            FPlacement.QueueCommit(partial, i, FCurrentFile);
        else
            partial.Commit();
    }
    // Past the last entry the stream is read to its end: its checksum covers
    // every entry. A stream cut or damaged there fails the run; the entries,
    // whole, stay, as tar and gzip leave them.
    FCurrentFile.clear();
    TStoredFolders folders;
    if (const TOutcomeKind facts = ExtractFacts(reader, target, choice, folders); facts != ocDone)
        return facts;
    reader.Finish();
    CatchUp();
    if (!PlaceHeld(target))
        return ocCannotCreateFile;
    if (FReadingPast && FOnDeCompress) {
        // The last entries were read past: the run's end is its last event.
        FFileSize = 0;
        ReportProgress(FOnDeCompress, 0, stream.Position());
    }
    CatchUp();
    SettleFolders(target, folders);
    return ChoiceOutcome(choice);
}

TOutcomeKind TUnpackRun::ExtractFacts(TArchiveReader& reader, platform::TTargetDir& target, TNameChoice& choice,
                                TStoredFolders& folders)
{
    bool placed = false;
    while (reader.NextFact()) {
        const EntryHeader& fact = reader.Entry();
        if (!choice.Everything() && !choice.Take(ShownName(fact.Stored, fact.Utf8), reader.Index()))
            continue;
        if (!placed) {
            // Every file is in place first: a link made now cannot be in the
            // way of a file on its way.
            placed = true;
            CatchUp();
        }
        ControlStep();
        const std::string relative = NativeName(fact.Stored, fact.Utf8);
        FCurrentFile = FExtractDir + relative;
        const char* refusal = nullptr;
        errno = 0;
        if (fact.Kind == ekFolder) {
            // A folder this run made for a file is there. Any other is opened
            // part by part, never through a link: a folder whose way leads
            // through a link this archive made is refused as any entry's is.
            if (target.Made(relative) || target.Folder(relative) >= 0) {
                if (const std::optional<platform::TTargetDir::TFolderId> id = target.Find(relative))
                    folders.insert_or_assign(*id, TFolderFacts{fact.Mode.value_or(0755), fact.Time});
                continue;
            }
            refusal = errno == 0 ? "a folder on its way is a link or not a folder" : nullptr;
        } else {
            const std::string folderPath = platform::DirectoryPart(relative);
            const std::string name = relative.substr(folderPath.size());
            const int folder = target.Folder(folderPath);
            if (folder >= 0 && (FKeepExisting || FOnExisting) && platform::ExistsAt(folder, name) &&
                KeepsExisting(ShownName(fact.Stored, fact.Utf8))) {
                FKept.push_back(FCurrentFile);
                continue;
            }
            // A file of its name on its way would be replaced by it.
            DropHeld(target, &folderPath, &name);
            if (folder >= 0 && !platform::MayReplaceAt(folder, name)) {
                refusal = "a folder, a read-only file or something else than a file is in its place";
            } else if (folder >= 0 && platform::PlaceLinkAt(folder, name, fact.Link, UnixTimeOfStored(fact.Time))) {
                continue;
            } else if (folder < 0 && errno == 0) {
                refusal = "a folder on its way is a link or not a folder";
            }
        }
        NoteFileFailure(FCurrentFile, refusal ? 0 : errno, refusal);
        Tell(miCannotCreateFile, FCurrentFile);
        return ocCannotCreateFile;
    }
    FCurrentFile.clear();
    return ocDone;
}

void TUnpackRun::SettleFolders(platform::TTargetDir& target, const TStoredFolders& folders)
{
    // Last of all, when every file is in place and the archive was read
    // whole, the folders this run made get their modes: the stored one, or
    // the usual one when the archive tells none. Until then they were the
    // owner's alone; a run that ends before leaves them so. A folder that
    // was there before keeps its own mode.
    const std::uint32_t usual = platform::DefaultFolderMode();
    target.SettleMadeFolders([&](int fd, platform::TTargetDir::TFolderId folder) {
        const auto it = folders.find(folder);
        if (it == folders.end())
            platform::SetFolderFactsAt(fd, usual, std::nullopt);
        else
            platform::SetFolderFactsAt(fd, it->second.Mode, UnixTimeOfStored(it->second.Time));
    });
}

bool TUnpackRun::KeepsExisting(const std::string& entry)
{
    // Asked only when the run gets this far: the files before it go in
    // place first, and one that fails there ends the run before this
    // entry, as one entry at a time would.
    CatchUp();
    if (FKeepExisting)
        return true;
    TExistingChoice choice = ecReplace;
    AskHost([&] { choice = FOnExisting(FCurrentFile, entry); });
    if (choice == ecStop) {
        StopRun();
        ControlStep();
    }
    return choice == ecKeep;
}

void TUnpackRun::ReadPast()
{
    // The reader reads the content past on its way to the next entry.
    FReadingPast = true;
    FCurrentFile.clear();
    FFileSize = 0;
}

TNameChoice TUnpackRun::Choice() const
{
    TNameChoice choice(FFilesToExtract, FFilesToExclude);
    choice.ChooseEntries(FEntriesToExtract);
    return choice;
}

TOutcomeKind TUnpackRun::ChoiceOutcome(const TNameChoice& choice)
{
    FNotFound = choice.NotFound();
    return NotFoundOutcome();
}

void TUnpackRun::NoteDiskFull(std::int64_t needed, std::int64_t free)
{
    const std::string targetDir = FExtractDir.substr(0, FExtractDir.size() - 1);
    NoteFileFailure(targetDir, ENOSPC);
    FOutcome.Detail += " (";
    FOutcome.Detail += std::to_string(needed);
    FOutcome.Detail += " bytes to write, ";
    FOutcome.Detail += std::to_string(std::max<std::int64_t>(free, 0));
    FOutcome.Detail += " free)";
    Tell(miDiskFull, targetDir);
}

std::int64_t TUnpackRun::ChosenBytes(const TArchiveReader& unpacking)
{
    TNameChoice choice = Choice();
    std::int64_t bytes = 0;
    if (const TCatalogue* catalogue = unpacking.Catalogue()) {
        // The catalogue says it, checked as it was read; each entry is
        // checked against it when it is unpacked.
        for (std::size_t i = 0; i < catalogue->Entries.size(); ++i) {
            const EntryHeader& entry = catalogue->Entries[i].Header;
            if (choice.Everything() || choice.Take(ShownName(entry.Stored, entry.Utf8), static_cast<std::int64_t>(i)))
                bytes += entry.Size;
        }
        return bytes;
    }
    const std::int64_t total = FTotalSize;
    TArchiveReader reader;
    if (OpenArchive(reader, [this](TStream&) { ControlStep(); }) != ocDone)
        throw ERunError("the archive changed while it was being read");
    while (reader.HasNext()) {
        ControlStep();
        reader.Next();
        const EntryHeader& entry = reader.Entry();
        if (choice.Everything() || choice.Take(ShownName(entry.Stored, entry.Utf8), reader.Index()))
            bytes += entry.Size;
    }
    reader.Finish();
    FTotalSize = total;
    return bytes;
}

TOutcomeKind TUnpackRun::ReadEntriesTo(TStream& destination)
{
    if (const TOutcomeKind checked = CheckArchiveName(); checked != ocDone)
        return checked;
    FCurrentFile.clear();
    TArchiveReader reader;
    try {
        if (const TOutcomeKind opened = OpenOnCaller(reader); opened != ocDone)
            return opened;
        TNameChoice choice = Choice();
        // An archive with a catalogue gives the chosen entries alone.
        const TCatalogue* catalogue = choice.Everything() ? nullptr : reader.Catalogue();
        while (reader.HasNext()) {
            EntryHook();
            if (Cancelled())
                throw EAbort();
            if (catalogue) {
                const std::int32_t next = reader.Index() + 1;
                const EntryHeader& listed = catalogue->Entries[static_cast<std::size_t>(next)].Header;
                if (!choice.Take(ShownName(listed.Stored, listed.Utf8), next)) {
                    reader.SkipEntry();
                    continue;
                }
                reader.Next();
                FCurrentFile = NativeName(listed.Stored, listed.Utf8);
                destination.CopyFrom(reader.Content(), reader.Entry().Size);
                continue;
            }
            reader.Next();
            const EntryHeader& entry = reader.Entry();
            FCurrentFile = NativeName(entry.Stored, entry.Utf8);
            if (choice.Everything() || choice.Take(ShownName(entry.Stored, entry.Utf8), reader.Index()))
                destination.CopyFrom(reader.Content(), entry.Size);
        }
        FCurrentFile.clear();
        reader.Finish();
        return ChoiceOutcome(choice);
    } catch (...) {
        NoteFailure(true, &reader);
    }
    reader.Close();
    const TOutcomeKind failed = ReaderFailure();
    if (failed != ocStopped)
        Tell(miDeCompressError);
    return failed;
}

}  // namespace zabalko
