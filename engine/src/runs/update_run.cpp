// The update run: an existing archive with files added or replaced,
// entries deleted and renamed, written under a temporary name and renamed
// into place once it is complete, as a pack's is. Adding new names to an
// appendable archive copies its compressed entries as they are; any other
// change reads the archive with the one reader and writes it again from the
// first entry that changes, the bytes before that copied up to a block
// boundary.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "codec/chunk_deflate.h"
#include "format/appendable.h"
#include "format/archive_format.h"
#include "runs/messages.h"
#include "runs/update_run.h"
#include "codec/sealed_stream.h"
#include "handover/event_pipe.h"
#include "runs/run_support.h"
#include "zabalko/name_patterns.h"
#include "platform/platform.h"

namespace zabalko {

namespace {

// A name as lines and listings compare it.
std::string KeyOf(std::string_view stored, bool utf8)
{
    return NormalizeNameLine(ShownName(stored, utf8));
}

std::int64_t EntryHeaderBytes(const EntryHeader& entry)
{
    return kEntryHeaderBase + static_cast<std::int64_t>(entry.Stored.size()) + ExtensionBytes(entry.Size);
}

// The stored form of a name given as text ("\" or "/" separated).
std::optional<TStoredName> StoredForm(std::string_view key)
{
    std::string path(key);
    std::replace(path.begin(), path.end(), '\\', '/');
    std::optional<TStoredName> name = StoredName(path, "");
    if (!name || name->Bytes.size() > static_cast<std::size_t>(kMaxStoredName) || !PlausibleStoredName(name->Bytes))
        return std::nullopt;
    return name;
}

// The name a rename gives: its To, or with a separator at the end of To
// (the habit of mv), the same last part in that folder.
std::string RenameTarget(const TRename& rename)
{
    std::string to = NormalizeNameLine(rename.To);
    if (!rename.To.empty() && (rename.To.back() == '/' || rename.To.back() == '\\')) {
        const std::string from = NormalizeNameLine(rename.From);
        const std::size_t slash = from.rfind('\\');
        if (!to.empty())
            to += '\\';
        to += slash == std::string::npos ? from : from.substr(slash + 1);
    }
    return to;
}

constexpr std::int64_t kCopyPiece = std::int64_t{64} << 20;

}  // namespace

TOutcomeKind TUpdateRun::Execute()
{
    if (FArchiveStream) {
        FOutcome.Cause = fcOther;
        FOutcome.Detail = "an archive on a stream (a pipe) cannot be changed in place: an update needs its file";
        Tell(miUpdateError);
        return ocFailed;
    }
    if (const TOutcomeKind checked = CheckArchiveName(); checked != ocDone)
        return checked;
    // One update of an archive at a time: a second one would read what the
    // first is about to replace, and one of the two would be lost.
    platform::TFileLock lock;
    if (lock.Lock(FArchiveFile) == platform::TFileLock::Busy) {
        FOutcome.Cause = fcOther;
        FOutcome.Detail = FArchiveFile + ": another update of this archive is under way; nothing was changed";
        Tell(miUpdateError);
        return ocFailed;
    }
    const bool deletes = !FFilesToDelete.empty() || !FEntriesToDelete.empty();
    if (FFilesToCompress.empty() && !deletes && FRenames.empty()) {
        Tell(miNoFilesToCompress);
        return ocNoFiles;
    }
    for (const TRename& rename : FRenames) {
        if (NormalizeNameLine(rename.From).empty() || !StoredForm(RenameTarget(rename))) {
            FOutcome.Cause = fcOther;
            FOutcome.Detail = "'" + rename.To + "' cannot be the name of an entry (empty, a '..' part, a NUL, " +
                              "or not valid UTF-8)";
            Tell(miNameNotStorable, rename.To);
            return ocFailed;
        }
    }
    // The folder the added names go below must be a name an unpack takes.
    if (!FInto.empty() && !StoredForm(FInto.substr(0, FInto.size() - 1))) {
        FOutcome.Cause = fcOther;
        FOutcome.Detail = "'" + FInto + "' cannot be a folder of the archive (a '..' part, a NUL, or not valid UTF-8)";
        Tell(miNameNotStorable, FInto);
        return ocFailed;
    }
    TPackPlan adds;
    if (!FFilesToCompress.empty())
        if (const TOutcomeKind measured = MeasureFiles(adds); measured != ocDone)
            return measured;

    // Only new names added to an archive laid out for it: its entries stay
    // as they are, compressed.
    if (!deletes && FRenames.empty()) {
        std::optional<TAppendableArchive> old;
        if (const std::unique_ptr<platform::TFileStream> file = platform::OpenRead(FArchiveFile)) {
            try {
                old = ReadAppendable(*file, file->Size());
            } catch (const EStreamError&) {
                old.reset();  // the long way reads it and tells what fails
            }
        }
        if (old && old->FolderKeys && old->Catalogue) {
            // Only names that meet nothing of the archive's: no entry or
            // fact of the same name, no file or link where a folder of
            // theirs is, and (a file or link) no folder of that name. The
            // long way replaces an entry of the same name, or refuses what
            // would clash.
            std::unordered_set<std::uint64_t> keys(old->Keys.begin(), old->Keys.end());
            std::unordered_set<std::uint64_t> folders = *old->FolderKeys;
            for (const EntryHeader& fact : old->Facts)
                (fact.Kind == ekFolder ? folders : keys).insert(NameKey(fact.Stored, fact.Utf8));
            bool clash = false;
            std::vector<std::uint64_t> above;
            const auto meets = [&](std::string_view stored, bool utf8, bool folder) {
                const std::uint64_t key = NameKeys(stored, utf8, above);
                if (keys.contains(key) || (!folder && folders.contains(key)))
                    return true;
                return std::any_of(above.begin(), above.end(), [&](std::uint64_t k) { return keys.contains(k); });
            };
            for (const TStoredName& name : adds.Names)
                clash = clash || meets(name.Bytes, name.Utf8, false);
            for (const EntryHeader& fact : adds.Facts)
                clash = clash || meets(fact.Stored, fact.Utf8, fact.Kind == ekFolder);
            const std::int64_t count = std::int64_t{old->Header.Count} + static_cast<std::int64_t>(adds.Names.size());
            const ArchiveHeader header{static_cast<std::int32_t>(std::min<std::int64_t>(count, INT32_MAX)),
                                       old->Header.Total + adds.Total};
            if (!clash && count + static_cast<std::int64_t>(old->Facts.size() + adds.Facts.size()) <= kMaxListedEntries &&
                header.Total <= kMaxStoredSize && PatchedHeader(*old, header))
                return AppendFiles(adds, *old);
        }
    }
    return RewriteArchive(adds);
}

TOutcomeKind TUpdateRun::AppendFiles(const TPackPlan& adds, const TAppendableArchive& old)
{
    // The password passes as for any reading, and the archive is whole:
    // read on every core through its catalogue, as every other update reads
    // it, so that an add never goes on after damage it copies as it is.
    {
        TArchiveReader reader;
        try {
            reader.SetThreads(EffectiveThreads(FThreads));
            if (const TOutcomeKind opened = OpenOnWorker(reader); opened != ocDone)
                return opened;
            while (reader.Next()) {
                EntryHook();
                ControlStep();
            }
            reader.Finish();
        } catch (...) {
            NoteFailure(true, &reader);
            const TOutcomeKind outcome = ReaderFailure();
            if (outcome != ocStopped)
                Tell(outcome == ocDamaged ? miArchiveDamaged : miUpdateError);
            return outcome;
        }
    }
    platform::TTempFile archive;
    if (const TOutcomeKind created = CreateArchiveFile(archive); created != ocDone)
        return created;
    try {
        const ArchiveHeader header{old.Header.Count + static_cast<std::int32_t>(adds.Names.size()),
                                   old.Header.Total + adds.Total};
        const std::string headerBytes = *PatchedHeader(old, header);
        const auto headerLength = static_cast<std::int64_t>(headerBytes.size());
        // The old stream up to its tail, as it is; then the new header over
        // the old one.
        const std::unique_ptr<platform::TFileStream> source = platform::OpenRead(FArchiveFile);
        if (!source)
            throw EReadError(platform::SystemError(FArchiveFile));
        EntryHook();
        for (std::int64_t at = 0; at < old.Mark.TailAt; at += kCopyPiece) {
            ControlStep();
            platform::CopyRange(*source, at, archive.Stream(), std::min(kCopyPiece, old.Mark.TailAt - at), FArchiveFile);
        }
        platform::WriteAt(archive.Stream(), kStoredHeaderAt, headerBytes);

        const std::uint32_t headerAdler = Adler32Of(headerBytes);
        TChunkDeflater* out = nullptr;
        TChunkDeflater stream(FCompressLevel, EffectiveThreads(FThreads), archive.Stream(),
                              [this, &out] { CompressProgress(out->Position()); }, &FPaused,
                              {.Content = old.Mark.EntriesEnd,
                               .Compressed = old.Mark.TailAt,
                               .Adler = Adler32Combine(headerAdler, old.Mark.EntriesAdler, old.Mark.EntriesEnd - headerLength),
                               .Dictionary = {}});
        out = &stream;
        TCatalogueWriter catalogue(stream, *old.Catalogue);
        // The events count the new files only.
        FTotalSize = adds.Total;
        FDonePos = 0;
        FHeaderSize = old.Mark.EntriesEnd;
        FEntries = {0, static_cast<std::int64_t>(adds.Names.size())};
        for (std::size_t i = 0; i < adds.Names.size(); ++i)
            PackFile(stream, &catalogue, FFilesToCompress[adds.EntryLines[i]], adds.Names[i]);
        FWritingTail = true;

        // A folder or link added takes the place of the fact of its name;
        // so does a file.
        std::unordered_set<std::string> added;
        for (const TStoredName& name : adds.Names)
            added.insert(KeyOf(name.Bytes, name.Utf8));
        for (const EntryHeader& fact : adds.Facts)
            added.insert(KeyOf(fact.Stored, fact.Utf8));
        std::vector<EntryHeader> facts;
        for (const EntryHeader& fact : old.Facts)
            if (!added.contains(KeyOf(fact.Stored, fact.Utf8)))
                facts.push_back(fact);
        facts.insert(facts.end(), adds.Facts.begin(), adds.Facts.end());
        std::vector<std::uint64_t> keys = old.Keys;
        std::unordered_set<std::uint64_t> folders = *old.FolderKeys;
        for (const TStoredName& name : adds.Names) {
            keys.push_back(NameKey(name.Bytes, name.Utf8));
            AddFolderKeys(name.Bytes, name.Utf8, folders);
        }
        FinishAppendable(
            stream,
            [&] {
                return TChunkDeflater::TPoint{
                    .Content = headerLength, .Compressed = kStoredHeaderAt + headerLength, .Adler = headerAdler};
            },
            facts, keys, folders, &catalogue);
        CatchUp();
        archive.Commit(true);
        return ocDone;
    } catch (...) {
        NoteFailure(false);
    }
    return WriteFailed(archive, miUpdateError);
}

TOutcomeKind TUpdateRun::RewriteArchive(const TPackPlan& adds)
{
    // The old archive, read whole by the one reader: its entries, where
    // each begins, its facts.
    struct TOld {
        EntryHeader Header;
        std::int64_t Start = 0;
    };
    std::vector<TOld> entries;
    std::vector<EntryHeader> oldFacts;
    std::int64_t entriesEnd = 0;
    TArchiveKind kind = akUnknown;
    {
        TArchiveReader reader;
        try {
            // Read whole, with every check, on every core the Threads
            // property allows: what is copied as it was is whole too.
            reader.SetThreads(EffectiveThreads(FThreads));
            if (const TOutcomeKind opened = OpenOnWorker(reader); opened != ocDone)
                return opened;
            while (reader.Next()) {
                EntryHook();
                ControlStep();
                const std::int64_t after = reader.Content().Position();
                entries.push_back({reader.Entry(), after - EntryHeaderBytes(reader.Entry())});
            }
            entriesEnd = reader.Content().Position();
            while (reader.NextFact())
                oldFacts.push_back(reader.Entry());
            reader.Finish();
            kind = reader.Kind();
        } catch (...) {
            NoteFailure(true, &reader);
            const TOutcomeKind outcome = ReaderFailure();
            if (outcome != ocStopped)
                Tell(outcome == ocDamaged ? miArchiveDamaged : miUpdateError);
            return outcome;
        }
    }

    // What each entry becomes. Deleted: chosen by a line of FilesToDelete.
    // Renamed: its name, or a folder above it, is a rename's From.
    struct TItem {
        std::int32_t Old = -1;  // the old entry it keeps
        std::int32_t Add = -1;  // or the added file
        TStoredName Name;
    };
    const auto count = static_cast<std::int32_t>(entries.size());
    const bool deletes = !FFilesToDelete.empty() || !FEntriesToDelete.empty();
    TNameChoice deleting(FFilesToDelete, {});
    deleting.ChooseEntries(FEntriesToDelete);
    std::vector<bool> renameFound(FRenames.size(), false);
    const auto renamed = [&](std::string_view stored, bool utf8) -> std::optional<TStoredName> {
        const std::string key = KeyOf(stored, utf8);
        for (std::size_t r = 0; r < FRenames.size(); ++r) {
            const std::string from = NormalizeNameLine(FRenames[r].From);
            if (key == from || (key.starts_with(from) && key[from.size()] == '\\')) {
                renameFound[r] = true;
                return StoredForm(RenameTarget(FRenames[r]) + key.substr(from.size()));
            }
        }
        return TStoredName{.Bytes = std::string(stored), .Utf8 = utf8};
    };
    std::vector<TItem> items;
    for (std::int32_t i = 0; i < count; ++i) {
        const EntryHeader& e = entries[static_cast<std::size_t>(i)].Header;
        if (deletes && deleting.Take(ShownName(e.Stored, e.Utf8), i))
            continue;
        std::optional<TStoredName> name = renamed(e.Stored, e.Utf8);
        if (!name) {
            FOutcome.Cause = fcOther;
            FOutcome.Detail = ShownName(e.Stored, e.Utf8) + ": its new name cannot be stored";
            Tell(miNameNotStorable, ShownName(e.Stored, e.Utf8));
            return ocFailed;
        }
        items.push_back({.Old = i, .Add = -1, .Name = std::move(*name)});
    }
    std::vector<EntryHeader> facts;
    for (std::size_t j = 0; j < oldFacts.size(); ++j) {
        EntryHeader fact = oldFacts[j];
        if (deletes && deleting.Take(ShownName(fact.Stored, fact.Utf8), count + static_cast<std::int64_t>(j)))
            continue;
        std::optional<TStoredName> name = renamed(fact.Stored, fact.Utf8);
        if (!name) {
            FOutcome.Cause = fcOther;
            FOutcome.Detail = ShownName(fact.Stored, fact.Utf8) + ": its new name cannot be stored";
            Tell(miNameNotStorable, ShownName(fact.Stored, fact.Utf8));
            return ocFailed;
        }
        fact.Stored = std::move(name->Bytes);
        fact.Utf8 = name->Utf8;
        facts.push_back(std::move(fact));
    }
    // A rename never takes the name of an entry that stays.
    if (!FRenames.empty()) {
        std::unordered_map<std::string, int> seen;
        for (const TItem& item : items)
            ++seen[KeyOf(item.Name.Bytes, item.Name.Utf8)];
        for (const EntryHeader& fact : facts)
            ++seen[KeyOf(fact.Stored, fact.Utf8)];
        for (const TRename& rename : FRenames) {
            const std::string to = RenameTarget(rename);
            if (seen[to] > 1 && to != NormalizeNameLine(rename.From)) {
                FOutcome.Cause = fcOther;
                FOutcome.Detail = "nothing was changed: '" + rename.To + "' is already in the archive, so '" +
                                  rename.From + "' cannot take that name";
                Tell(miAlreadyInArchive, rename.To);
                return ocFailed;
            }
        }
    }
    // An added file takes the place of the first entry of its name (the
    // later ones go: an unpack would put them over it); a name not there
    // comes at the end. A folder or a link added replaces what bears its
    // name.
    std::unordered_map<std::string, std::size_t> firstOf;
    for (std::size_t k = 0; k < items.size(); ++k)
        firstOf.try_emplace(KeyOf(items[k].Name.Bytes, items[k].Name.Utf8), k);
    std::unordered_set<std::string> addedNames;
    std::vector<bool> gone(items.size(), false);
    std::vector<TItem> appended;
    for (std::size_t a = 0; a < adds.Names.size(); ++a) {
        const std::string key = KeyOf(adds.Names[a].Bytes, adds.Names[a].Utf8);
        addedNames.insert(key);
        const auto at = firstOf.find(key);
        if (at != firstOf.end() && items[at->second].Add < 0) {
            items[at->second] = {.Old = items[at->second].Old, .Add = static_cast<std::int32_t>(a), .Name = adds.Names[a]};
            continue;
        }
        appended.push_back({.Old = -1, .Add = static_cast<std::int32_t>(a), .Name = adds.Names[a]});
    }
    for (const EntryHeader& fact : adds.Facts)
        addedNames.insert(KeyOf(fact.Stored, fact.Utf8));
    for (std::size_t k = 0; k < items.size(); ++k) {
        const std::string key = KeyOf(items[k].Name.Bytes, items[k].Name.Utf8);
        const bool replaced = items[k].Add >= 0;
        const bool first = firstOf.at(key) == k;
        gone[k] = addedNames.contains(key) && !(replaced && first);
    }
    std::erase_if(facts, [&](const EntryHeader& fact) { return addedNames.contains(KeyOf(fact.Stored, fact.Utf8)); });
    facts.insert(facts.end(), adds.Facts.begin(), adds.Facts.end());
    {
        std::vector<TItem> kept;
        for (std::size_t k = 0; k < items.size(); ++k)
            if (!gone[k])
                kept.push_back(std::move(items[k]));
        items = std::move(kept);
    }
    items.insert(items.end(), appended.begin(), appended.end());

    // Nothing this update names may clash with another name: two entries of
    // one name, or a file where a folder is. The names that stay as they
    // were go first: a clash among them was the archive's before, and stays.
    {
        TNameTree tree;
        const auto kept = [&](const TItem& item) {
            if (item.Add >= 0 || item.Old < 0)
                return false;
            const EntryHeader& e = entries[static_cast<std::size_t>(item.Old)].Header;
            return item.Name.Bytes == e.Stored && item.Name.Utf8 == e.Utf8;
        };
        std::unordered_set<std::string> oldFactNames;
        for (const EntryHeader& fact : oldFacts)
            oldFactNames.insert(KeyOf(fact.Stored, fact.Utf8) + (fact.Kind == ekFolder ? "/" : ""));
        const auto keptFact = [&](const EntryHeader& fact) {
            return oldFactNames.contains(KeyOf(fact.Stored, fact.Utf8) + (fact.Kind == ekFolder ? "/" : ""));
        };
        for (const TItem& item : items)
            if (kept(item))
                tree.Add(item.Name.Bytes, item.Name.Utf8, false);
        for (const EntryHeader& fact : facts)
            if (keptFact(fact))
                tree.Add(fact.Stored, fact.Utf8, fact.Kind == ekFolder);
        const auto refuse = [&](std::string_view stored, bool utf8, TNameTree::TClash clash) {
            const std::string shown = ShownName(stored, utf8);
            FOutcome.Cause = fcOther;
            FOutcome.Detail = clash == TNameTree::ncSameName
                                  ? "nothing was changed: '" + shown + "' would be in the archive twice"
                                  : "nothing was changed: '" + shown + "' would be a file and a folder at once";
            Tell(miAlreadyInArchive, shown);
            return ocFailed;
        };
        for (const TItem& item : items)
            if (!kept(item))
                if (const TNameTree::TClash clash = tree.Add(item.Name.Bytes, item.Name.Utf8, false))
                    return refuse(item.Name.Bytes, item.Name.Utf8, clash);
        for (const EntryHeader& fact : facts)
            if (!keptFact(fact))
                if (const TNameTree::TClash clash = tree.Add(fact.Stored, fact.Utf8, fact.Kind == ekFolder))
                    return refuse(fact.Stored, fact.Utf8, clash);
    }

    FNotFound = deleting.NotFound();
    if (!deletes)
        FNotFound.clear();
    for (std::size_t r = 0; r < FRenames.size(); ++r)
        if (!renameFound[r])
            FNotFound.push_back(FRenames[r].From);

    // The first entry that is not the old one at its place, with its name.
    std::int32_t firstChange = 0;
    while (firstChange < static_cast<std::int32_t>(items.size()) && firstChange < count) {
        const TItem& item = items[static_cast<std::size_t>(firstChange)];
        const EntryHeader& e = entries[static_cast<std::size_t>(firstChange)].Header;
        if (item.Old != firstChange || item.Add >= 0 || item.Name.Bytes != e.Stored || item.Name.Utf8 != e.Utf8)
            break;
        ++firstChange;
    }
    const bool factsSame = facts.size() == oldFacts.size() &&
                           std::equal(facts.begin(), facts.end(), oldFacts.begin(), [](const auto& a, const auto& b) {
                               return a.Stored == b.Stored && a.Utf8 == b.Utf8 && a.Kind == b.Kind &&
                                      a.Mode == b.Mode && a.Link == b.Link && a.Time == b.Time;
                           });
    if (firstChange == count && static_cast<std::int32_t>(items.size()) == count && factsSame) {
        // Nothing changes: the archive stays as it is.
        return NotFoundOutcome();
    }
    std::int64_t total = 0;
    for (const TItem& item : items)
        total += item.Add >= 0 ? adds.Sizes[static_cast<std::size_t>(item.Add)]
                               : entries[static_cast<std::size_t>(item.Old)].Header.Size;
    const ArchiveHeader header{static_cast<std::int32_t>(items.size()), total};
    if (static_cast<std::int64_t>(items.size() + facts.size()) > kMaxListedEntries || total > kMaxStoredSize) {
        FOutcome.Cause = fcOther;
        FOutcome.Detail = "the archive would hold more entries or bytes than an archive holds";
        Tell(miTooManyFiles, std::to_string(kMaxListedEntries));
        return ocFailed;
    }

    platform::TTempFile archive;
    if (const TOutcomeKind created = CreateArchiveFile(archive); created != ocDone)
        return created;
    try {
        // The bytes before the first change stay as they are when the archive
        // is laid out for it and its header keeps its length.
        std::optional<TAppendableArchive> layout;
        std::optional<std::string> headerBytes;
        std::optional<TSplice> splice;
        if (kind != akEncrypted) {
            if (const std::unique_ptr<platform::TFileStream> file = platform::OpenRead(FArchiveFile)) {
                try {
                    layout = ReadAppendable(*file, file->Size());
                    if (layout)
                        headerBytes = PatchedHeader(*layout, header);
                    if (headerBytes && layout->Catalogue) {
                        const std::int64_t target =
                            firstChange < count ? entries[static_cast<std::size_t>(firstChange)].Start : entriesEnd;
                        splice = SpliceAtPoint(*file, *layout->Catalogue, target, [this] { ControlStep(); });
                    }
                } catch (const EStreamError&) {
                    splice.reset();  // written whole
                }
            }
        }

        TArchiveReader reader;
        if (const TOutcomeKind opened = OpenOnWorker(reader); opened != ocDone)
            throw ERunError("the archive changed while it was being updated");
        const std::string password = PassWord();
        std::unique_ptr<TSealingStream> sealed;
        if (kind == akEncrypted) {
            TSealedKey key;
            const TSealedHeader sealedHeader = NewSealedHeader(password, key);
            sealed = std::make_unique<TSealingStream>(archive.Stream(), sealedHeader, key);
        }
        TChunkDeflater* out = nullptr;
        const auto notify = [this, &out] { CompressProgress(out->Position()); };
        std::unique_ptr<TChunkDeflater> stream;
        std::optional<TCatalogueWriter> catalogue;
        std::function<TChunkDeflater::TPoint()> entriesStart;
        std::int32_t from = 0;  // the first item written
        FDonePos = 0;
        if (splice) {
            const std::unique_ptr<platform::TFileStream> source = platform::OpenRead(FArchiveFile);
            if (!source)
                throw EReadError(platform::SystemError(FArchiveFile));
            EntryHook();
            for (std::int64_t at = 0; at < splice->Compressed; at += kCopyPiece) {
                ControlStep();
                platform::CopyRange(*source, at, archive.Stream(), std::min(kCopyPiece, splice->Compressed - at),
                                    FArchiveFile);
            }
            platform::WriteAt(archive.Stream(), kStoredHeaderAt, *headerBytes);
            const auto headerLength = static_cast<std::int64_t>(headerBytes->size());
            const std::uint32_t headerAdler = Adler32Of(*headerBytes);
            stream = std::make_unique<TChunkDeflater>(
                FCompressLevel, EffectiveThreads(FThreads), archive.Stream(), notify, &FPaused,
                TChunkDeflater::TResume{.Content = splice->Content,
                                        .Compressed = splice->Compressed,
                                        .Adler = Adler32Combine(headerAdler, splice->Adler, splice->Content - headerLength),
                                        .Dictionary = {}});
            out = stream.get();
            // The entries before the first change stay as the catalogue
            // has them, and its points up to the cut.
            TCatalogue kept;
            kept.Entries.assign(layout->Catalogue->Entries.begin(),
                                layout->Catalogue->Entries.begin() + firstChange);
            kept.Points.assign(layout->Catalogue->Points.begin(),
                               layout->Catalogue->Points.begin() + static_cast<std::ptrdiff_t>(splice->Points));
            catalogue.emplace(*stream, std::move(kept));
            stream->WriteBuffer(splice->Between.data(), static_cast<std::int64_t>(splice->Between.size()));
            entriesStart = [headerLength, headerAdler] {
                return TChunkDeflater::TPoint{
                    .Content = headerLength, .Compressed = kStoredHeaderAt + headerLength, .Adler = headerAdler};
            };
            from = firstChange;
            for (std::int32_t i = 0; i < firstChange; ++i)
                FDonePos += entries[static_cast<std::size_t>(i)].Header.Size;
            FHeaderSize = (firstChange < count ? entries[static_cast<std::size_t>(firstChange)].Start : entriesEnd) -
                          FDonePos;
        } else {
            stream = std::make_unique<TChunkDeflater>(
                FCompressLevel, EffectiveThreads(FThreads),
                sealed ? static_cast<TStream&>(*sealed) : static_cast<TStream&>(archive.Stream()), notify, &FPaused);
            out = stream.get();
            // The archive keeps its kind: a verifier of the password that
            // opened it, or none.
            const std::string verifier = kind == akVerifier ? MakePasswordVerifier(password) : std::string();
            if (sealed) {
                WriteArchiveHeader(*stream, verifier, header);
            } else {
                const std::size_t start = WriteStoredHeader(*stream, verifier, header);
                entriesStart = [&stream, start] { return stream->Point(start); };
                catalogue.emplace(*stream, start);
            }
            FHeaderSize = kArchiveHeaderBase + static_cast<std::int64_t>(verifier.size()) + ExtensionBytes(total);
        }
        // The entries at the end that stay as they were, in order and name,
        // are copied as compressed bytes from the first access point at or
        // after the first of them: those before it are written again.
        std::size_t copyItem = items.size();  // the first item of them, when copied
        std::size_t copyPoint = 0;            // the old catalogue's point the copy starts at
        std::size_t copyEntry = 0;            // the first old entry at or after it
        if (splice && catalogue) {
            const TCatalogue& old = *layout->Catalogue;
            std::size_t k = items.size();
            auto j = static_cast<std::size_t>(count);
            while (k > static_cast<std::size_t>(from) && j > static_cast<std::size_t>(firstChange)) {
                const TItem& item = items[k - 1];
                const EntryHeader& e = entries[j - 1].Header;
                if (item.Add >= 0 || item.Old != static_cast<std::int32_t>(j - 1) || item.Name.Bytes != e.Stored ||
                    item.Name.Utf8 != e.Utf8)
                    break;
                --k;
                --j;
            }
            for (std::size_t p = 0; j < static_cast<std::size_t>(count) && p < old.Points.size(); ++p) {
                const TAccessPoint& q = old.Points[p];
                if (q.Content < entries[j].Start)
                    continue;
                // The first entry at or after it; a point inside an entry's
                // header is none to copy from.
                const auto at = std::lower_bound(entries.begin() + static_cast<std::ptrdiff_t>(j), entries.end(),
                                                 q.Content, [](const TOld& e, std::int64_t c) { return e.Start < c; });
                const auto first = static_cast<std::size_t>(at - entries.begin());
                if (first > j && q.Content < entries[first - 1].Start + EntryHeaderBytes(entries[first - 1].Header))
                    continue;
                const bool inside = first == entries.size() || entries[first].Start != q.Content;
                copyItem = k + (first - j) - (inside ? 1 : 0);
                copyPoint = p;
                copyEntry = first;
                break;
            }
        }
        FTotalSize = total;
        FEntryHeaderSize = 0;
        FEntries = {from, static_cast<std::int64_t>(items.size())};
        bool copied = false;
        const auto copyRest = [&](std::size_t k) {
            const std::unique_ptr<platform::TFileStream> source = platform::OpenRead(FArchiveFile);
            if (!source)
                throw EReadError(platform::SystemError(FArchiveFile));
            source->Seek(layout->Catalogue->Points[copyPoint].Compressed, soBeginning);
            catalogue->GoOnAsCopied(*layout->Catalogue, copyPoint, copyEntry, layout->Mark,
                                    [&](unsigned char* buffer, std::size_t length) {
                                        source->ReadBuffer(buffer, static_cast<std::int64_t>(length));
                                    });
            for (; k < items.size(); ++k) {
                const EntryHeader& e = entries[static_cast<std::size_t>(items[k].Old)].Header;
                FFileSize = e.Size;
                FEntryHeaderSize = EntryHeaderBytes(e);
                EntryDone();
            }
            copied = true;
        };
        // The copy starts before an entry's header, or inside the data of
        // the entry before it.
        const bool straddling = copyItem < items.size() &&
                                (copyEntry == entries.size() ||
                                 layout->Catalogue->Points[copyPoint].Content != entries[copyEntry].Start);
        for (std::size_t k = static_cast<std::size_t>(from); k < items.size() && !copied; ++k) {
            if (k == copyItem + (straddling ? 1 : 0)) {
                copyRest(k);
                break;
            }
            const TItem& item = items[k];
            if (item.Add >= 0) {
                PackFile(*stream, catalogue ? &*catalogue : nullptr,
                         FFilesToCompress[adds.EntryLines[static_cast<std::size_t>(item.Add)]], item.Name);
                continue;
            }
            EntryHook();
            ControlStep();
            // Through the catalogue, the entries between are not read.
            if (reader.Catalogue())
                while (reader.Index() + 1 < item.Old)
                    reader.SkipEntry();
            while (reader.Index() < item.Old)
                if (!reader.Next())
                    throw ERunError("the archive changed while it was being updated");
            EntryHeader entry = reader.Entry();
            entry.Stored = item.Name.Bytes;
            entry.Utf8 = item.Name.Utf8;
            FCurrentFile = NativeName(entry.Stored, entry.Utf8);
            FFileSize = entry.Size;
            FEntryHeaderSize = EntryHeaderBytes(entry);
            if (catalogue)
                catalogue->BeginEntry(entry);
            else
                WriteEntryHeader(*stream, entry);
            TStream& data = catalogue ? static_cast<TStream&>(*catalogue) : static_cast<TStream&>(*stream);
            // The entry in whose data the copy starts is written up to there.
            std::int64_t size = entry.Size;
            if (k == copyItem) {
                const std::int64_t dataStart = entries[static_cast<std::size_t>(item.Old)].Start + FEntryHeaderSize;
                size = layout->Catalogue->Points[copyPoint].Content - dataStart;
                for (std::int64_t left = size; left > 0;) {
                    const std::int64_t piece = std::min<std::int64_t>(left, std::int64_t{1} << 20);
                    data.CopyFrom(reader.Content(), piece);
                    left -= piece;
                }
                EntryDone();
                copyRest(k + 1);
                break;
            }
            for (std::int64_t left = size; left > 0;) {
                const std::int64_t piece = std::min<std::int64_t>(left, std::int64_t{1} << 20);
                data.CopyFrom(reader.Content(), piece);
                left -= piece;
                if (left > 0)
                    ControlStep();
            }
            EntryDone();
        }
        FWritingTail = true;
        // The rest of the old archive is read to its end (the first reading
        // checked it whole), unless it was copied as it stands.
        if (!copied)
            reader.Finish();
        if (entriesStart) {
            std::vector<std::uint64_t> keys;
            std::unordered_set<std::uint64_t> folders;
            keys.reserve(items.size());
            for (const TItem& item : items) {
                keys.push_back(NameKey(item.Name.Bytes, item.Name.Utf8));
                AddFolderKeys(item.Name.Bytes, item.Name.Utf8, folders);
            }
            FinishAppendable(*stream, entriesStart, facts, keys, folders, catalogue ? &*catalogue : nullptr);
        } else {
            FinishSealed(*stream, facts);
        }
        if (sealed)
            sealed->Finish();
        reader.Close();
        CatchUp();
        archive.Commit(true);
        return NotFoundOutcome();
    } catch (...) {
        NoteFailure(false);
    }
    return WriteFailed(archive, miUpdateError);
}

}  // namespace zabalko
