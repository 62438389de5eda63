// A writer of archives for hosts whose content is not (or not only) files
// on disk: entries from bytes in memory, from a stream, from a file, and
// folders and links, one after the other, then Finish. What it writes is
// an archive of this version, as a pack writes it (classic, with a
// password verifier, or encrypted; with its catalogue), which every job and
// TArchiveReading read.
//
//   TArchiveWriting archive;
//   archive.Create("report.zlb");
//   archive.Add("summary.txt", text.data(), text.size());
//   archive.AddFile("/var/log/app.log", "logs/app.log");
//   if (archive.Finish() != ocDone) { ... archive.Outcome() ... }
//
// The archive header counts the entries and their bytes before the
// entries: the entries are deflated (on every core SetThreads allows) into
// a file of their own beside the archive as they come, and Finish writes
// the archive from it, copying their compressed bytes as they are. A file
// target gets the archive under a hidden name and takes it once whole: an
// archive that fails or is dropped (the writer ends without Finish) leaves
// what was at the target as it was. Failures are values: a call that fails
// gives its outcome and records it (Outcome()). An entry refused for its
// name or size leaves the archive as it was, and the writer goes on; a
// failure while writing (a source that fails, a full disk) ends it, and
// every later call gives that failure again.
//
// One thread at a time; it fires no event and shows no box.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 5
#error "zabalko/writer.h lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zabalko/stream.h"
#include "zabalko/vocabulary.h"

namespace zabalko {

// What an entry keeps beside its name and bytes.
struct TEntryFacts {
    // Modified, as an OLE date in local time (UnixTimeToOleDate); 0: now.
    double Time = 0.0;
    // The permission bits (07777), kept as a pack with StoreUnixFacts keeps
    // them; -1: none (a folder or a link then gets the usual ones).
    std::int32_t Mode = -1;
    // The attribute bits (faReadOnly, ...).
    std::int32_t Attr = faArchive;
};

class TArchiveWriting {
public:
    TArchiveWriting();
    // A writer dropped before Finish leaves nothing of its archive.
    ~TArchiveWriting();
    TArchiveWriting(const TArchiveWriting&) = delete;
    TArchiveWriting& operator=(const TArchiveWriting&) = delete;

    // Before Create: the level (clDefault), the threads that deflate (0,
    // the default, one per core), the password (a verifier of it is
    // written, or, with SetEncrypt, the key of the whole archive).
    void SetLevel(TCompressionLevel level);
    void SetThreads(int threads);
    void SetPassWord(std::string_view password);
    void SetEncrypt(bool encrypt);

    // The archive goes to `path` at Finish: ocDone, or ocCannotCreateArchive
    // (the system's reason in the detail), ocFailed (SetEncrypt without a
    // password).
    TOutcomeKind Create(const std::string& path);
    // The archive goes to `stream` at Finish, written once from its start
    // to its end; the host keeps the stream until then.
    TOutcomeKind Create(TStream& stream);

    // The next entry, named `name` ("/" separates folders; UTF-8), with
    // `size` bytes from memory or from `source` (which must give them all).
    // A name that can be no file below a folder (empty, "..", a NUL), a
    // name that an entry before it has, or a file where a folder is, is
    // refused (ocFailed, the archive unchanged), as an update refuses it.
    TOutcomeKind Add(std::string_view name, const void* data, std::int64_t size, const TEntryFacts& facts = {});
    TOutcomeKind Add(std::string_view name, TStream& source, std::int64_t size, const TEntryFacts& facts = {});
    // The file at `path` (links followed) as the entry `name`, with its
    // mode and modification time: ocFileNotFound, ocCannotOpenFile.
    TOutcomeKind AddFile(const std::string& path, std::string_view name);
    // A folder (an empty one comes back empty) and a symbolic link, whose
    // text is stored as it is and never followed.
    TOutcomeKind AddFolder(std::string_view name, const TEntryFacts& facts = {});
    TOutcomeKind AddLink(std::string_view name, std::string_view target, const TEntryFacts& facts = {});

    // Writes the archive: ocDone once it is whole at its target.
    TOutcomeKind Finish();

    // The record so far: ocDone while nothing failed.
    const TOutcome& Outcome() const;

private:
    struct TState;
    std::unique_ptr<TState> F;
};

}  // namespace zabalko
