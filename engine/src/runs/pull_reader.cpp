// The pull reader: the one archive reader, driven by the host, its failures
// recorded as the jobs record theirs.
#include "zabalko/reader.h"

#include <algorithm>
#include <utility>

#include "codec/chunk_deflate.h"
#include "format/archive_format.h"
#include "format/archive_reader.h"
#include "platform/platform.h"
#include "runs/outcome_record.h"
#include "runs/run_support.h"

namespace zabalko {

struct TArchiveReading::TState {
    TArchiveReader Reader;
    std::string Name;  // the archive, as failures name it
    std::string PassWord;
    int Threads = 1;
    bool Opened = false;
    bool Ended = false;     // read to its end, or failed
    bool InFacts = false;   // past the files
    bool Pending = false;   // a file listed from the catalogue, its header not yet read
    bool SkipWanted = false;
    std::int64_t Left = 0;  // of the current file's data
    TFileSpec Entry;
    std::int32_t Index = -1;
    TOutcome Outcome;

    TOutcomeKind Fail(TOutcomeKind kind)
    {
        ConcludeRecord(Outcome, kind, Name, !PassWord.empty());
        Ended = true;
        return kind;
    }
    // The failure in flight, as a job reading the archive records it.
    TOutcomeKind FailReading()
    {
        RecordFailure(Outcome, std::current_exception(), true, &Reader, Entry.FullName);
        return Fail(Outcome.Cause == fcDamagedArchive ? ocDamaged : ocFailed);
    }
    TOutcomeKind Open(std::unique_ptr<TStream> file, std::int64_t size)
    {
        if (Opened) {
            Outcome.Detail = "the reader has opened an archive already";
            return Fail(ocFailed);
        }
        Opened = true;
        Reader.SetThreads(EffectiveThreads(Threads));
        try {
            const HeaderCheck check = Reader.Open(std::move(file), size, PassWord, {});
            Outcome.Archive = Reader.Kind();
            if (check == HeaderCheck::InvalidArchive)
                return Fail(ocNotAnArchive);
            if (check == HeaderCheck::BadPassword)
                return Fail(ocBadPassword);
            // An archive that cannot be unpacked as a tree is refused here,
            // as the test and the unpack refuse it.
            Reader.CheckNames();
        } catch (...) {
            return FailReading();
        }
        return ocDone;
    }
    // The current file's header, read now that it is wanted.
    void ReadPending()
    {
        if (!Pending)
            return;
        Pending = false;
        Reader.Next();
    }
};

TArchiveReading::TArchiveReading() : F(std::make_unique<TState>()) {}
TArchiveReading::~TArchiveReading() = default;

void TArchiveReading::SetThreads(int threads)
{
    F->Threads = threads;
}

TOutcomeKind TArchiveReading::Open(const std::string& path, std::string_view password)
{
    F->Name = path;
    F->PassWord.assign(password);
    if (!platform::IsRegularFile(path)) {
        RecordNoRegularFile(F->Outcome, path);
        F->Opened = true;
        return F->Fail(ocArchiveNotFound);
    }
    std::unique_ptr<platform::TFileStream> file = platform::OpenRead(path);
    if (!file) {
        RecordFileFailure(F->Outcome, path, errno);
        F->Opened = true;
        return F->Fail(ocArchiveNotFound);
    }
    const std::int64_t size = file->Size();
    return F->Open(std::move(file), size);
}

TOutcomeKind TArchiveReading::Open(TStream& stream, std::int64_t size, std::string_view password)
{
    F->Name = "the archive stream";
    F->PassWord.assign(password);
    return F->Open(std::make_unique<TBorrowedStream>(stream), size);
}

TOutcomeKind TArchiveReading::Open(const void* data, std::size_t size, std::string_view password)
{
    F->Name = "the archive in memory";
    F->PassWord.assign(password);
    return F->Open(std::make_unique<TMemoryView>(data, size), static_cast<std::int64_t>(size));
}

bool TArchiveReading::Next()
{
    TState& s = *F;
    if (!s.Opened || s.Ended)
        return false;
    try {
        if (!s.InFacts) {
            // The file before, unread: jumped past through the catalogue
            // when the host skipped it, else read past and checked.
            if (s.Pending) {
                if (s.SkipWanted)
                    s.Reader.SkipEntry();
                else
                    s.Reader.Next();
                s.Pending = false;
            }
            s.SkipWanted = false;
            if (s.Reader.HasNext()) {
                const TCatalogue* catalogue = s.Reader.Catalogue();
                const std::int32_t next = s.Reader.Index() + 1;
                if (catalogue) {
                    s.Entry = ListedSpec(catalogue->Entries[static_cast<std::size_t>(next)].Header);
                    s.Pending = true;
                } else {
                    s.Reader.Next();
                    s.Entry = ListedSpec(s.Reader.Entry());
                }
                s.Index = next;
                s.Left = s.Entry.Size;
                return true;
            }
            // Past the last file's rest, to the facts.
            s.Reader.Next();
            s.InFacts = true;
        }
        s.Left = 0;
        if (s.Reader.NextFact()) {
            s.Entry = ListedSpec(s.Reader.Entry());
            s.Index = s.Reader.Index();
            return true;
        }
        s.Entry = {};
        s.Reader.Finish();
        s.Reader.Close();
        s.Fail(ocDone);
        return false;
    } catch (...) {
        s.FailReading();
        s.Reader.Close();
        return false;
    }
}

const TFileSpec& TArchiveReading::Entry() const
{
    return F->Entry;
}

std::int32_t TArchiveReading::Index() const
{
    return F->Index;
}

std::int64_t TArchiveReading::Read(void* buffer, std::int64_t count)
{
    TState& s = *F;
    if (s.Ended)
        return s.Outcome.Kind == ocDone ? 0 : -1;
    if (s.Left <= 0 || count <= 0 || s.SkipWanted)
        return 0;
    try {
        s.ReadPending();
        const std::int64_t want = std::min(count, s.Left);
        const std::int64_t got = s.Reader.Content().ReadUpTo(buffer, want);
        if (got < want)
            throw EReadError();  // the content ended inside the entry
        s.Left -= got;
        return got;
    } catch (...) {
        s.FailReading();
        s.Reader.Close();
        return -1;
    }
}

void TArchiveReading::Skip()
{
    F->SkipWanted = true;
}

const TOutcome& TArchiveReading::Outcome() const
{
    return F->Outcome;
}

std::int32_t TArchiveReading::FileCount() const
{
    return F->Reader.Header().Count;
}

std::int64_t TArchiveReading::Total() const
{
    return F->Reader.Header().Total;
}

TArchiveKind TArchiveReading::Kind() const
{
    return F->Reader.Kind();
}

void TArchiveReading::Close()
{
    F->Reader.Close();
    F->Ended = true;
}

}  // namespace zabalko
