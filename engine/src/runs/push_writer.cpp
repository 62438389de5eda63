// The writer for hosts: entries deflated into a file of their own as they
// come, then the archive written from it at Finish, its header first, the
// entries' compressed bytes copied as they are, and the tail.
#include "zabalko/writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "codec/chunk_deflate.h"
#include "codec/sealed_stream.h"
#include "format/appendable.h"
#include "format/archive_format.h"
#include "format/archive_reader.h"
#include "format/ole_date.h"
#include "platform/platform.h"
#include "runs/outcome_record.h"
#include "runs/run_support.h"

namespace zabalko {

namespace {

// The current time as entries store it, taken for an entry whose facts carry a time of 0.0.
double Now()
{
    return StoredTime(static_cast<std::int64_t>(std::time(nullptr)));
}

}  // namespace

// The state behind the writer. Start sets Created once the body file and its compressor stand;
// Ended is set by a finish, a failure or the destructor, and Usable checks both before an add or a
// finish. Files go into Body at once, while folders and links wait in Facts, and the target
// receives its first archive bytes in Finish.
struct TArchiveWriting::TState {
    TCompressionLevel Level = clDefault;
    int Threads = 0;
    std::string PassWord;
    bool Encrypt = false;

    std::string Path;             // the target file, or
    TStream* Target = nullptr;    // the host's stream
    platform::TTempFile Archive;  // the archive under a hidden name beside Path
    std::unique_ptr<platform::TFileStream> Body;  // the entries, deflated as they come
    // Built on *Body, as BodyCatalogue is built on *BodyOut, so the three are released in the
    // reverse order of their making.
    std::unique_ptr<TChunkDeflater> BodyOut;
    std::unique_ptr<TCatalogueWriter> BodyCatalogue;
    // Where the first entry begins in Body. Finish takes its point to count the entries' places
    // from there.
    std::size_t BodyStart = 0;

    // Files only; folders and links are counted by Facts.size(), and the limit on entries is held
    // against the sum of both.
    std::int32_t Count = 0;
    std::int64_t Total = 0;
    // One key for each file added, in their order. Folders is a set because many files share a
    // folder. Both are gathered for the tail that FinishAppendable writes.
    std::vector<std::uint64_t> Keys;
    std::unordered_set<std::uint64_t> Folders;
    std::vector<EntryHeader> Facts;
    TNameTree Names;

    bool Created = false;
    bool Ended = false;  // finished, or failed while writing
    TOutcome Outcome;

    // A refusal of one call: recorded, the writer goes on.
    TOutcomeKind Refuse(TOutcomeKind kind, const std::string& detail, const std::string& subject = {})
    {
        // The whole record is replaced, so no system error or subject of an earlier call stays in
        // it. Ended is left alone: a refused call has written nothing to the body.
        Outcome = {};
        Outcome.Cause = fcOther;
        Outcome.Detail = detail;
        Outcome.Subject = subject;
        ConcludeRecord(Outcome, kind, Path, !PassWord.empty());
        return kind;
    }
    // A failure while writing, in flight: the writer ends, nothing left.
    TOutcomeKind Fail(const std::string& entry)
    {
        // Must be called from inside a catch block, because it records std::current_exception().
        RecordFailure(Outcome, std::current_exception(), false, nullptr, entry);
        ConcludeRecord(Outcome, ocFailed, Path, !PassWord.empty());
        Drop();
        return ocFailed;
    }
    // Also run by the destructor, so it may meet members that were never made or are gone already.
    // The host's own stream is not touched: what Finish has written to it by then stays there.
    void Drop() noexcept
    {
        Ended = true;
        BodyCatalogue.reset();
        BodyOut.reset();
        Body.reset();
        Archive.Discard();
    }
    // What a call may do now: ocDone, or what it gives instead.
    TOutcomeKind Usable()
    {
        // Ended is looked at first. After a failure the recorded kind is given again and the
        // record left as it is, so the host can still read why the writer ended.
        if (Ended)
            return Outcome.Kind == ocDone ? Refuse(ocFailed, "the archive is finished already") : Outcome.Kind;
        if (!Created)
            return Refuse(ocFailed, "no archive is created yet");
        return ocDone;
    }
    // `folder` is where the scratch file for the entries goes, not a folder to be archived.
    TOutcomeKind Start(const std::string& folder)
    {
        if (Created)
            return Refuse(ocFailed, "the writer has created an archive already");
        // Encrypt is not used until Finish, so the missing password is told here, before the host
        // has packed its entries.
        if (Encrypt && PassWord.empty())
            return Refuse(ocFailed, "encrypting an archive needs a password, and none is set");
        Body = platform::OpenScratch(folder);
        if (!Body) {
            // errno is read straight after the failed open, before another call can change it.
            RecordFileFailure(Outcome, folder, errno);
            ConcludeRecord(Outcome, ocCannotCreateArchive, Path, !PassWord.empty());
            Ended = true;
            return ocCannotCreateArchive;
        }
        try {
            // No zlib header: what is written here is copied into the
            // archive after its header.
            BodyOut = std::make_unique<TChunkDeflater>(Level, EffectiveThreads(Threads), *Body,
                                                       std::function<void()>{}, nullptr,
                                                       TChunkDeflater::TResume{});
            BodyStart = BodyOut->Cut();
            BodyCatalogue = std::make_unique<TCatalogueWriter>(*BodyOut, BodyStart);
        } catch (...) {
            return Fail({});
        }
        // Set last, so a writer whose compressor or catalogue could not be built never counts as
        // created.
        Created = true;
        return ocDone;
    }
    // `name` as it is stored, or the refusal told.
    std::optional<TStoredName> Name(std::string_view name, bool folder, TOutcomeKind& refused)
    {
        // Spelling and count are checked before Names.Add, which takes the name up: a name refused
        // by those checks must not block a later entry.
        std::optional<TStoredName> stored = StoredName(name, "");
        if (!stored || stored->Bytes.size() > static_cast<std::size_t>(kMaxStoredName) ||
            !PlausibleStoredName(stored->Bytes)) {
            refused = Refuse(ocFailed,
                             std::string(name) + ": a name that an archive cannot store as a file below a folder "
                                                 "(empty, a '..' part, a NUL, a '\\', or past 65535 bytes)",
                             std::string(name));
            return std::nullopt;
        }
        // Refused once the sum has reached the limit, so the entry that makes it exactly
        // kMaxListedEntries is still taken.
        if (Count + static_cast<std::int64_t>(Facts.size()) >= kMaxListedEntries) {
            refused = Refuse(ocFailed, "an archive holds at most " + std::to_string(kMaxListedEntries) + " entries");
            return std::nullopt;
        }
        switch (Names.Add(stored->Bytes, stored->Utf8, folder)) {
        case TNameTree::ncNone:
            break;
        case TNameTree::ncSameName:
            refused = Refuse(ocFailed, std::string(name) + ": an entry before it has that name", std::string(name));
            return std::nullopt;
        case TNameTree::ncFileAndFolder:
            refused = Refuse(ocFailed, std::string(name) + ": a file or link where a folder is, or below one",
                             std::string(name));
            return std::nullopt;
        }
        return stored;
    }
    // Everything that can be refused is checked before BeginEntry. From there on part of an entry
    // may be in the body, which cannot be taken back, so an exception ends the writer instead of
    // refusing the one call.
    TOutcomeKind AddEntry(std::string_view name, TStream& source, std::int64_t size, const TEntryFacts& facts)
    {
        if (const TOutcomeKind usable = Usable(); usable != ocDone)
            return usable;
        // The size is tested by itself before it is added to Total, so neither a negative nor an
        // oversized value reaches the sum.
        if (size < 0 || size > kMaxStoredSize || Total + size > kMaxStoredSize)
            return Refuse(ocFailed, std::string(name) + ": a size past what an archive holds", std::string(name));
        TOutcomeKind refused = ocFailed;
        const std::optional<TStoredName> stored = Name(name, false, refused);
        if (!stored)
            return refused;
        // A negative Mode means the host gave none. The mask drops the file type bits and keeps
        // the permissions with setuid, setgid and sticky: 0100644 becomes 0644.
        const std::int32_t attr = facts.Mode >= 0 ? AttrWithMode(facts.Attr, static_cast<std::uint32_t>(facts.Mode & 07777))
                                                  : AttrWithoutMode(facts.Attr);
        try {
            BodyCatalogue->BeginEntry({.Stored = stored->Bytes,
                                       .Utf8 = stored->Utf8,
                                       .Attr = attr,
                                       .Time = facts.Time != 0.0 ? facts.Time : Now(),
                                       .Size = size,
                                       .Kind = ekFile,
                                       .Mode = std::nullopt,
                                       .Link = {}});
            BodyCatalogue->CopyFrom(source, size);
        } catch (...) {
            return Fail(std::string(name));
        }
        // Counted only after the whole content is in, so that the header's Count and Total agree
        // with the entries in the body.
        ++Count;
        Total += size;
        Keys.push_back(NameKey(stored->Bytes, stored->Utf8));
        AddFolderKeys(stored->Bytes, stored->Utf8, Folders);
        Outcome = {};
        return ocDone;
    }
    // Folders and links have no content, so they are only checked and held in memory until Finish
    // writes them after the files.
    TOutcomeKind AddFact(std::string_view name, TEntryKind kind, std::string_view link, const TEntryFacts& facts)
    {
        if (const TOutcomeKind usable = Usable(); usable != ocDone)
            return usable;
        // The length is counted in bytes, not characters. A folder passes by, its link being
        // empty.
        if (kind == ekLink && (link.empty() || link.size() > static_cast<std::size_t>(kMaxLinkText) ||
                               !IsValidUtf8(link) || link.find('\0') != std::string_view::npos))
            return Refuse(ocFailed, std::string(name) + ": a link's text must be valid UTF-8 of 1 to 4095 bytes",
                          std::string(name));
        TOutcomeKind refused = ocFailed;
        const std::optional<TStoredName> stored = Name(name, kind == ekFolder, refused);
        if (!stored)
            return refused;
        // The host's Attr is not used here. A link gets mode 0777 whatever the host gave; a folder
        // gets the host's bits, or kUsualFolderMode when Mode is negative.
        Facts.push_back({.Stored = stored->Bytes,
                         .Utf8 = stored->Utf8,
                         .Attr = kind == ekFolder ? 0x10 : faArchive,
                         .Time = facts.Time != 0.0 ? facts.Time : Now(),
                         .Size = 0,
                         .Kind = kind,
                         .Mode = kind == ekLink ? 0777u
                                 : facts.Mode >= 0 ? static_cast<std::uint32_t>(facts.Mode & 07777)
                                                   : kUsualFolderMode,
                         .Link = std::string(link)});
        Outcome = {};
        return ocDone;
    }
    TOutcomeKind Finish()
    {
        if (const TOutcomeKind usable = Usable(); usable != ocDone)
            return usable;
        try {
            // The entries, ended byte-aligned, all in their file, and where
            // each begins and every access point, counted from their start.
            const std::size_t bodyEnd = BodyOut->Cut();
            BodyOut->Settle();
            // The catalogue and both points are taken as values here, because BodyOut is gone by
            // the time the entries are copied.
            const TCatalogue entries = BodyCatalogue->Finish(BodyOut->Point(BodyStart));
            const TChunkDeflater::TPoint end = BodyOut->Point(bodyEnd);
            BodyOut->Flush();
            BodyCatalogue.reset();
            BodyOut.reset();
            TStream& body = *Body;
            body.Seek(0, soBeginning);

            TStream& destination = Target ? *Target : static_cast<TStream&>(Archive.Stream());
            std::unique_ptr<TSealingStream> sealed;
            // The sealing stream sits below the compressor, so it is the compressed bytes that get
            // encrypted. It is declared before `out` and therefore outlives it.
            if (Encrypt) {
                TSealedKey key;
                const TSealedHeader header = NewSealedHeader(PassWord, key);
                sealed = std::make_unique<TSealingStream>(destination, header, key);
            }
            TChunkDeflater out(Level, EffectiveThreads(Threads), sealed ? static_cast<TStream&>(*sealed) : destination,
                               {}, nullptr);
            // A verifier is made only for a password without encryption. With Encrypt the password
            // has gone into the sealed header instead.
            const std::string verifier = PassWord.empty() || Encrypt ? std::string() : MakePasswordVerifier(PassWord);
            // Count and Total stand ahead of the entries and are final only now, which is why the
            // entries had to wait in a file of their own.
            const std::size_t headerEnd = WriteStoredHeader(out, verifier, {Count, Total});
            TCatalogueWriter catalogue(out, headerEnd);
            if (Count > 0)
                catalogue.GoOnAsCopied(entries, 0, 0,
                                       {.EntriesEnd = end.Content, .EntriesAdler = end.Adler, .TailAt = end.Compressed},
                                       [&body](unsigned char* buffer, std::size_t length) {
                                           body.ReadBuffer(buffer, static_cast<std::int64_t>(length));
                                       });
            FinishAppendable(out, [&] { return out.Point(headerEnd); }, Facts, Keys, Folders, &catalogue);
            // Only after the compressor has passed on its last bytes, since the seal must cover
            // the tail as well.
            if (sealed)
                sealed->Finish();
            // On disk before it takes its name: a power loss right after
            // must not leave an empty file there.
            if (!Target)
                Archive.Commit(true);
            Body.reset();
            Ended = true;
            Outcome = {};
            return ocDone;
        } catch (...) {
            return Fail({});
        }
    }
};

TArchiveWriting::TArchiveWriting() : F(std::make_unique<TState>()) {}
// A writer destroyed without a successful Finish discards its hidden file, so no half-made archive
// appears under the target's name.
TArchiveWriting::~TArchiveWriting()
{
    F->Drop();
}

// Read by Start for the entries and again by Finish for the header and tail, so a change after
// Create reaches only the latter.
void TArchiveWriting::SetLevel(TCompressionLevel level)
{
    F->Level = level;
}

void TArchiveWriting::SetThreads(int threads)
{
    F->Threads = threads;
}

void TArchiveWriting::SetPassWord(std::string_view password)
{
    F->PassWord.assign(password);
}

void TArchiveWriting::SetEncrypt(bool encrypt)
{
    F->Encrypt = encrypt;
}

TOutcomeKind TArchiveWriting::Create(const std::string& path)
{
    TState& s = *F;
    s.Path = path;
    if (s.Created)
        return s.Refuse(ocFailed, "the writer has created an archive already");
    std::string target;
    int error = 0;
    if (!platform::CreateToReplace(s.Archive, path, target, error)) {
        RecordFileFailure(s.Outcome, target, error);
        s.Outcome.Subject = target;
        ConcludeRecord(s.Outcome, ocCannotCreateArchive, path, !s.PassWord.empty());
        s.Ended = true;
        return ocCannotCreateArchive;
    }
    const std::size_t slash = target.rfind('/');
    // The scratch file goes beside the target: "out/a" gives "out", "a" gives ".", and "/a" gives
    // "/", where a plain cut at the slash would give an empty name.
    return s.Start(slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : target.substr(0, slash));
}

// The stream is held by pointer and written in Finish, so it must live until then. With no folder
// of its own to go by, the scratch file goes to TMPDIR, or to /tmp when that is unset or empty.
TOutcomeKind TArchiveWriting::Create(TStream& stream)
{
    TState& s = *F;
    s.Path = "the archive stream";
    s.Target = &stream;
    const char* tmp = std::getenv("TMPDIR");
    return s.Start(tmp && *tmp ? tmp : "/tmp");
}

TOutcomeKind TArchiveWriting::Add(std::string_view name, const void* data, std::int64_t size,
                                  const TEntryFacts& facts)
{
    // A negative size is raised to 0 for the view alone, as the cast would make it huge. AddEntry
    // gets the size as given and refuses it.
    TMemoryView source(data, static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
    return F->AddEntry(name, source, size, facts);
}

TOutcomeKind TArchiveWriting::Add(std::string_view name, TStream& source, std::int64_t size,
                                  const TEntryFacts& facts)
{
    return F->AddEntry(name, source, size, facts);
}

TOutcomeKind TArchiveWriting::AddFile(const std::string& path, std::string_view name)
{
    TState& s = *F;
    // Asked before the file is opened, so that a failure here cannot overwrite the record of a
    // writer that has ended.
    if (const TOutcomeKind usable = s.Usable(); usable != ocDone)
        return usable;
    platform::TFileFacts facts;
    const std::unique_ptr<platform::TFileStream> source = platform::OpenToPack(path, facts, true);
    if (!source || !facts.Regular) {
        // Saved first, because IsRegularFile below may change errno.
        const int error = errno;
        const bool missing = !source && !platform::IsRegularFile(path) && error == ENOENT;
        s.Outcome = {};
        if (source)
            RecordFileFailure(s.Outcome, path, 0, "not a regular file (a folder, a pipe, a socket or a device)");
        else
            RecordFileFailure(s.Outcome, path, error);
        s.Outcome.Subject = path;
        // Something opened that is not a regular file counts as not found, as does a missing path
        // (ENOENT); another error, such as EACCES, gives ocCannotOpenFile. The writer goes on in
        // either case.
        const TOutcomeKind kind = missing || source ? ocFileNotFound : ocCannotOpenFile;
        ConcludeRecord(s.Outcome, kind, s.Path, !s.PassWord.empty());
        return kind;
    }
    return s.AddEntry(name, *source, facts.Size,
                      {.Time = StoredTime(facts.MTime), .Mode = static_cast<std::int32_t>(facts.Mode), .Attr = facts.Attr});
}

TOutcomeKind TArchiveWriting::AddFolder(std::string_view name, const TEntryFacts& facts)
{
    return F->AddFact(name, ekFolder, {}, facts);
}

// Only the form of the target's text is checked; whether it leads anywhere is not looked at.
TOutcomeKind TArchiveWriting::AddLink(std::string_view name, std::string_view target, const TEntryFacts& facts)
{
    return F->AddFact(name, ekLink, target, facts);
}

TOutcomeKind TArchiveWriting::Finish()
{
    return F->Finish();
}

// A reference to the live record, which later calls overwrite; a host that wants to keep it must
// copy it.
const TOutcome& TArchiveWriting::Outcome() const
{
    return F->Outcome;
}

}  // namespace zabalko
