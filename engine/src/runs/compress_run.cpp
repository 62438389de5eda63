// The compression run: checks, a pre-pass that measures every file and makes
// every stored name, then one pass that writes the archive under a temporary
// name and renames it into place once it is complete.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "format/appendable.h"
#include "format/archive_format.h"
#include "format/ole_date.h"
#include "codec/chunk_deflate.h"
#include "codec/sealed_stream.h"
#include "runs/pack_run.h"
#include "handover/event_pipe.h"
#include "zabalko/name_patterns.h"
#include "runs/messages.h"
#include "platform/platform.h"
#include "runs/run_support.h"

namespace zabalko {

namespace {

constexpr std::int64_t kMaxStored = kMaxStoredSize;
// A file's content between two control points: a few milliseconds of
// deflate at the best level, even for content that fills no output buffer.
constexpr std::int64_t kControlPiece = 1 << 20;

// Does a file whose size the system gives as 0 have content all the same?
// The files of /proc and /sys do: their size is known only once read.
bool YieldsData(TStream& file)
{
    char byte = 0;
    try {
        return file.Read(&byte, 1) > 0;
    } catch (const EStreamError&) {
        return false;  // its open is what the pack will report
    }
}

}  // namespace

void TPackRun::CompressProgress(std::int64_t q)
{
    ControlStep();
    if (FWritingTail) {
        ReportProgress(FOnCompress, FFileSize, FDonePos);
        return;
    }
    const std::int64_t filePos = q - (std::int64_t{FHeaderSize} + FDonePos + FEntryHeaderSize);
    const std::int64_t archivePos = FDonePos + filePos;
    ReportProgress(FOnCompress, filePos, archivePos);
}

// Pre-pass: every file exists, opens, fits, and has a storable name,
// before anything is created; a stop is honoured between files. With the
// Unix facts, a folder or a link is a fact of the record after the entries.
TOutcomeKind TPackRun::MeasureFiles(TPackPlan& plan)
{
    if (!FBaseDir.empty()) {
        for (const std::string& line : FFilesToCompress) {
            if (line.size() <= FBaseDir.size() || !line.starts_with(FBaseDir)) {
                FOutcome.Cause = fcOther;
                FOutcome.Detail = line + ": not below the base folder " + FBaseDir;
                Tell(miOutsideBaseDir, line);
                return ocOutsideBaseDir;
            }
        }
    }
    if (FFilesToCompress.size() > static_cast<std::size_t>(kMaxListedEntries)) {
        FOutcome.Cause = fcOther;
        FOutcome.Detail = std::to_string(FFilesToCompress.size());
        FOutcome.Detail += " files to pack, more than an archive holds (";
        FOutcome.Detail += std::to_string(kMaxListedEntries);
        FOutcome.Detail += ")";
        Tell(miTooManyFiles, std::to_string(kMaxListedEntries));
        return ocFailed;
    }

    const std::string prefix = FBaseDir.empty() ? CommonDirectoryPrefix(FFilesToCompress) : FBaseDir;
    FSources.reset();
    if (FStoreUnixFacts && !FFollowLinks)
        FSources = std::make_unique<platform::TSourceTree>(prefix);

    // The archive being written is never packed into itself, whatever name
    // it is given among the files (tar: "file is the archive; not dumped").
    std::uint64_t archiveDevice = 0, archiveInode = 0;
    const bool archiveExists = !FArchiveStream && platform::IdentityOf(FArchiveFile, archiveDevice, archiveInode);
    FLeftOut.clear();
    FSkipped.clear();

    FTotalSize = 0;
    std::int64_t total = 0;
    std::vector<std::size_t>& entryLines = plan.EntryLines;
    std::vector<EntryHeader>& records = plan.Facts;
    std::vector<std::size_t> factLines;
    entryLines.reserve(FFilesToCompress.size());
    for (std::size_t at = 0; at < FFilesToCompress.size(); ++at) {
        const std::string& line = FFilesToCompress[at];
        EntryHook();
        if (Cancelled())
            return ocStopped;
        // A line with a "/" at its end names a folder: one look, no open.
        if (FStoreUnixFacts && line.size() > 1 && line.back() == '/') {
            const platform::TPathFacts look = platform::LookAt(line.substr(0, line.size() - 1), FFollowLinks);
            if (look.Kind == platform::TPathKind::Folder) {
                records.push_back({.Stored = {},
                                   .Utf8 = false,
                                   .Attr = 0x10,
                                   .Time = StoredTime(look.MTime),
                                   .Size = 0,
                                   .Kind = ekFolder,
                                   .Mode = look.Mode,
                                   .Link = {}});
                factLines.push_back(at);
                continue;
            }
        }
        // One open and one fstat per file; the path is asked again only to
        // tell a missing file from one that does not open. With the Unix
        // facts a link does not open (ELOOP) and a folder does: each is a
        // fact, at the cost of no further look at the path.
        platform::TFileFacts facts;
        const bool follow = !FStoreUnixFacts || FFollowLinks;
        bool wayBroken = false;
        const std::unique_ptr<platform::TFileStream> source = OpenSource(line, facts, wayBroken);
        const int openError = errno;
        if (wayBroken) {
            NoteFileFailure(line, 0, "a folder on its way is now a link or not a folder");
            Tell(miCannotOpenFile, line);
            return ocCannotOpenFile;
        }
        if (FStoreUnixFacts && (source ? facts.Folder : !follow && openError == ELOOP)) {
            EntryHeader fact;
            if (source) {
                fact.Kind = ekFolder;
                fact.Mode = facts.Mode;
                fact.Time = StoredTime(facts.MTime);
            } else {
                const platform::TPathFacts look = platform::LookAt(line, false);
                if (look.Kind != platform::TPathKind::Link) {
                    // A loop of links on its way, or gone meanwhile.
                    NoteFileFailure(line, openError);
                    Tell(miCannotOpenFile, line);
                    return ocCannotOpenFile;
                }
                if (look.LinkText.empty() || look.LinkText.size() > static_cast<std::size_t>(kMaxLinkText) ||
                    !IsValidUtf8(look.LinkText)) {
                    NoteFileFailure(line, 0, "its link's text is longer than 4095 bytes or not valid UTF-8, "
                                             "which an archive cannot store");
                    Tell(miNameNotStorable, line);
                    return ocFailed;
                }
                fact.Kind = ekLink;
                fact.Mode = 0777;
                fact.Time = StoredTime(look.MTime);
                fact.Link = look.LinkText;
            }
            records.push_back(std::move(fact));
            factLines.push_back(at);
            continue;
        }
        if (source && archiveExists && facts.Device == archiveDevice && facts.Inode == archiveInode) {
            FLeftOut.push_back(line);
            continue;
        }
        // A folder, a pipe or a device is there, but no file to pack: the
        // box is a missing file's, the failure says what is there.
        if (source && !facts.Regular) {
            NoteFileFailure(line, 0, "not a regular file (a folder, a pipe, a socket or a device)");
            Tell(miFileNotFound, line);
            return ocFileNotFound;
        }
        if (!source && !platform::IsRegularFile(line)) {
            NoteFileFailure(line, openError);
            Tell(miFileNotFound, line);
            return ocFileNotFound;
        }
        // Its content could not be counted before it is written.
        if (facts.Size == 0 && source && YieldsData(*source)) {
            NoteFileFailure(line, 0, "its size is not known before it is read (a file of /proc or /sys)");
            Tell(miCannotOpenFile, line);
            return ocCannotOpenFile;
        }
        if (!source) {
            // There, but it does not open: left out with its reason, when
            // the host would rather pack the rest.
            if (FSkipUnreadable) {
                FSkipped.push_back({line, openError});
                continue;
            }
            NoteFileFailure(line, openError);
            Tell(miCannotOpenFile, line);
            return ocCannotOpenFile;
        }
        const std::int64_t size = facts.Size;
        if (size > kMaxStored || total + size > kMaxStored) {
            NoteFileFailure(line, EFBIG, "larger, with the files before it, than an archive holds (2^62 bytes)");
            Tell(miFileTooLarge, line);
            return ocFailed;
        }
        total += size;
        entryLines.push_back(at);
        plan.Sizes.push_back(size);
    }
    if (entryLines.empty() && records.empty()) {
        // Every file given was the archive itself.
        Tell(miNoFilesToCompress);
        return ocNoFiles;
    }
    FTotalSize = plan.Total = total;
    const auto nameOf = [&](const std::string& line) -> std::optional<TStoredName> {
        // An update may put what it adds below a folder of the archive.
        std::optional<TStoredName> name =
            FInto.empty() ? StoredName(line, prefix)
                          : StoredName(FInto + line.substr(std::min(prefix.size(), line.size())), "");
        if (!name || name->Bytes.size() > static_cast<std::size_t>(kMaxStoredName)) {
            NoteFileFailure(line, 0,
                            !name ? "its name holds a '\\' or is not valid UTF-8, which an archive cannot store"
                                  : "its name is longer than an archive stores (65535 bytes)");
            Tell(miNameNotStorable, line);
            return std::nullopt;
        }
        return name;
    };
    std::vector<TStoredName>& names = plan.Names;
    names.reserve(entryLines.size());
    for (const std::size_t at : entryLines) {
        std::optional<TStoredName> name = nameOf(FFilesToCompress[at]);
        if (!name)
            return ocFailed;
        names.push_back(std::move(*name));
    }
    // A folder that is the common folder itself has no name below it: its
    // content is what is packed. A folder of the usual mode with something
    // below it is made by every reader as its entries need it: only the
    // others are recorded, so that a tree of many folders costs a reader
    // nothing it would not do anyway.
    // (A folder's line may end in "/".)
    const auto withoutSlash = [](const std::string& line) {
        return std::string_view(line).substr(0, line.size() > 1 && line.back() == '/' ? line.size() - 1 : line.size());
    };
    std::unordered_set<std::string_view> holding;
    if (!records.empty())
        for (const std::string& line : FFilesToCompress)
            if (const std::string_view path = withoutSlash(line); path.rfind('/') != std::string_view::npos)
                holding.insert(path.substr(0, std::max<std::size_t>(path.rfind('/'), 1)));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string_view line = withoutSlash(FFilesToCompress[factLines[i]]);
        if (line.size() + 1 == prefix.size() && prefix.starts_with(line))
            continue;
        if (records[i].Kind == ekFolder && records[i].Mode == kUsualFolderMode && holding.contains(line))
            continue;
        std::optional<TStoredName> name = nameOf(std::string(line));
        if (!name)
            return ocFailed;
        records[i].Stored = std::move(name->Bytes);
        records[i].Utf8 = name->Utf8;
    }
    std::erase_if(records, [](const EntryHeader& fact) { return fact.Stored.empty(); });
    return ocDone;

}

// The archive goes under a temporary name beside its final one; a file
// that already bears the final name stays untouched until the rename. A
// symbolic link at the archive's name is followed: its target is what gets
// replaced.
TOutcomeKind TPackRun::CreateArchiveFile(platform::TTempFile& archive)
{
    std::string target;
    int error = 0;
    if (!platform::CreateToReplace(archive, FArchiveFile, target, error)) {
        NoteFileFailure(target, error);
        Tell(miCannotCreateArchive, target);
        return ocCannotCreateArchive;
    }
    return ocDone;
}

TOutcomeKind TPackRun::WriteFailed(platform::TTempFile& archive, TMessageId message)
{
    archive.Discard();
    if (Cancelled())
        return ocStopped;
    Tell(message);
    return ocFailed;
}

std::unique_ptr<platform::TFileStream> TPackRun::OpenSource(const std::string& line, platform::TFileFacts& facts,
                                                        bool& wayBroken)
{
    wayBroken = false;
    if (FSources)
        return FSources->Open(line, facts, wayBroken);
    return platform::OpenToPack(line, facts, !FStoreUnixFacts || FFollowLinks);
}

void TPackRun::PackFile(TChunkDeflater& stream, TCatalogueWriter* catalogue, const std::string& line,
                    const TStoredName& name)
{
    // A stop or a pause takes hold per entry as well as per buffer
    // written: thousands of tiny files may fill no buffer at all.
    EntryHook();
    ControlStep();
    FCurrentFile = line;
    FEntryHeaderSize = kEntryHeaderBase + static_cast<std::int32_t>(name.Bytes.size());
    platform::TFileFacts facts;
    bool wayBroken = false;
    auto source = OpenSource(line, facts, wayBroken);
    if (wayBroken)
        throw ERunError(line + ": a folder on its way is now a link or not a folder");
    if (!source)
        throw EReadError(platform::SystemError(line));
    if (!facts.Regular)
        throw ERunError(line + ": no longer a regular file");
    const std::int64_t size = facts.Size;
    if (size > kMaxStored || FDonePos + size > kMaxStored)
        throw ERunError(line + ": the file grew past the archive's limit");
    FFileSize = size;
    FEntryHeaderSize += ExtensionBytes(size);
    const std::int32_t attr = FStoreUnixFacts ? AttrWithMode(facts.Attr, facts.Mode) : facts.Attr;
    const EntryHeader header{.Stored = name.Bytes,
                             .Utf8 = name.Utf8,
                             .Attr = attr,
                             .Time = StoredTime(facts.MTime),
                             .Size = size,
                             .Kind = ekFile,
                             .Mode = std::nullopt,
                             .Link = {}};
    // An appendable archive's entries go through its catalogue.
    if (catalogue)
        catalogue->BeginEntry(header);
    else
        WriteEntryHeader(stream, header);
    TStream& data = catalogue ? static_cast<TStream&>(*catalogue) : stream;
    // Content that deflates to almost nothing fills few buffers either: a
    // control point per piece read.
    for (std::int64_t left = FFileSize; left > 0;) {
        const std::int64_t piece = std::min(left, kControlPiece);
        data.CopyFrom(*source, piece);
        left -= piece;
        if (left > 0)
            ControlStep();
    }
    EntryDone();
}

void TPackRun::EntryDone()
{
    ++FEntries.Done;
    if (FOnCompress)
        ReportProgress(FOnCompress, FFileSize, FDonePos + FFileSize);
    FDonePos += FFileSize;
    FHeaderSize += FEntryHeaderSize;
}

void TPackRun::FinishSealed(TChunkDeflater& stream, const std::vector<EntryHeader>& facts)
{
    if (!facts.empty()) {
        WriteFactsHeader(stream, static_cast<std::int32_t>(facts.size()));
        for (const EntryHeader& fact : facts)
            WriteFact(stream, fact);
    }
    stream.Finish();
}

TOutcomeKind TPackRun::Execute()
{
    if (FArchiveFile.empty() && !FArchiveStream) {
        Tell(miNoTargetFile);
        return ocNoArchive;
    }
    if (FFilesToCompress.empty()) {
        Tell(miNoFilesToCompress);
        return ocNoFiles;
    }
    if (FEncrypt && PassWord().empty()) {
        FOutcome.Cause = fcOther;
        FOutcome.Detail = "encrypting an archive needs a password, and none is set";
        Tell(miEncryptNeedsPassword);
        return ocFailed;
    }

    TPackPlan plan;
    if (const TOutcomeKind measured = MeasureFiles(plan); measured != ocDone)
        return measured;
    const std::vector<std::size_t>& entryLines = plan.EntryLines;
    const std::vector<TStoredName>& names = plan.Names;
    const std::vector<EntryHeader>& records = plan.Facts;

    // A stream takes the archive as it is made; a file gets it under a
    // temporary name first.
    platform::TTempFile archive;
    if (!FArchiveStream)
        if (const TOutcomeKind created = CreateArchiveFile(archive); created != ocDone)
            return created;
    TStream& destination = FArchiveStream ? *FArchiveStream : static_cast<TStream&>(archive.Stream());

    try {
        FDonePos = 0;
        const std::string password = PassWord();
        // An encrypted archive seals the classic stream, which then carries
        // no verifier of its own: the frames' tags check the password.
        std::unique_ptr<TSealingStream> sealed;
        if (FEncrypt) {
            TSealedKey key;
            const TSealedHeader header = NewSealedHeader(password, key);
            sealed = std::make_unique<TSealingStream>(destination, header, key);
        }
        // Compressed on every core the Threads property allows; the
        // notification comes on this thread after each chunk's output. The
        // chunks are sealed in order, on this thread, as they are written.
        TChunkDeflater* out = nullptr;
        TChunkDeflater stream(FCompressLevel, EffectiveThreads(FThreads),
                              sealed ? static_cast<TStream&>(*sealed) : destination,
                              [this, &out] { CompressProgress(out->Position()); }, &FPaused);
        out = &stream;

        const std::string verifier =
            password.empty() || FEncrypt ? std::string() : MakePasswordVerifier(password);
        FHeaderSize = kArchiveHeaderBase + static_cast<std::int64_t>(verifier.size()) + ExtensionBytes(FTotalSize);
        // A classic archive is appendable: its header stands as stored
        // blocks, patchable in place, and the tail after the entries keeps
        // what an update needs. An encrypted one is sealed as a whole.
        const ArchiveHeader header{static_cast<std::int32_t>(entryLines.size()), FTotalSize};
        std::optional<std::size_t> entriesStart;
        std::optional<TCatalogueWriter> catalogue;
        if (sealed) {
            WriteArchiveHeader(stream, verifier, header);
        } else {
            entriesStart = WriteStoredHeader(stream, verifier, header);
            catalogue.emplace(stream, *entriesStart);
        }
        FEntryHeaderSize = 0;
        FEntries = {0, static_cast<std::int64_t>(entryLines.size())};

        for (std::size_t i = 0; i < entryLines.size(); ++i) {
            PackFile(stream, catalogue ? &*catalogue : nullptr, FFilesToCompress[entryLines[i]], names[i]);
        }
        // The folders and links, after the entries, where readers that do
        // not know them skip them. What is written from here on belongs to
        // no entry: a notification shows the end of the last one.
        FWritingTail = true;
        if (entriesStart) {
            std::vector<std::uint64_t> keys;
            std::unordered_set<std::uint64_t> folders;
            keys.reserve(names.size());
            for (const TStoredName& name : names) {
                keys.push_back(NameKey(name.Bytes, name.Utf8));
                AddFolderKeys(name.Bytes, name.Utf8, folders);
            }
            FinishAppendable(stream, [&] { return stream.Point(*entriesStart); }, records, keys, folders, &*catalogue);
        } else {
            FinishSealed(stream, records);
        }
        if (sealed)
            sealed->Finish();
        CatchUp();
        // On disk before it takes the old archive's place: a power loss
        // right after must not leave an empty file there.
        if (!FArchiveStream)
            archive.Commit(true);
        return ocDone;
    } catch (...) {
        NoteFailure(false);
        // The stream is gone here (its scope has unwound); the archive file
        // is deleted next, before the box is shown.
    }
    return WriteFailed(archive, miCompressError);
}

}  // namespace zabalko
