// A pull-style reader of archives, for hosts that want an archive's entries
// in their own hands rather than on disk: open an archive (a file, a stream
// or bytes in memory), then take its entries one by one, files first, then
// the folders and links an archive may keep, and read each file's bytes as
// far as the host wants them.
//
//   TArchiveReading archive;
//   if (archive.Open("photos.zlb") != ocDone) { ... archive.Outcome() ... }
//   while (archive.Next()) {
//       const TFileSpec& entry = archive.Entry();
//       std::vector<char> bytes(entry.Size);
//       archive.Read(bytes.data(), entry.Size);
//   }
//   if (archive.Outcome().Kind != ocDone) { ... damaged, cut short ... }
//
// It is the reader every job of TZabalko reads with, with the same checks:
// a reading of every entry has the test's verdict (every header, every
// byte, the checksums, nothing after the end), and an archive whose names
// cannot be unpacked as a tree is refused as damaged, as the test and the
// unpack refuse it. Skip leaves an entry unread; on an archive file with a
// catalogue the reading then jumps past it and checks the entries it reads
// against the catalogue, as an unpack of chosen entries does (see the
// policy table in docs/format.md). Failures are values: every call ends
// cleanly, and Outcome() is the record a job would have left (its kind,
// cause, English detail, errno, where in the archive).
//
// One thread at a time; it reads on the caller's thread (and, with
// SetThreads, inflates ahead on helper threads of its own). It fires no
// event and shows no box.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 5
#error "zabalko/reader.h lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zabalko/stream.h"
#include "zabalko/vocabulary.h"

namespace zabalko {

class TArchiveReading {
public:
    TArchiveReading();
    ~TArchiveReading();
    TArchiveReading(const TArchiveReading&) = delete;
    TArchiveReading& operator=(const TArchiveReading&) = delete;

    // Before Open: how many threads may inflate an archive file's spans
    // (those of its catalogue) ahead of the reading; 0 is one per core, 1
    // (the default) reads on the caller's thread alone.
    void SetThreads(int threads);

    // Opens the archive up to its first entry, with `password` for a
    // protected or encrypted one. Gives ocDone, or the outcome that the
    // jobs give: ocArchiveNotFound (no regular file there, the system's
    // reason in the detail), ocNotAnArchive, ocBadPassword, ocDamaged,
    // ocFailed (a read error). A reader opens once.
    TOutcomeKind Open(const std::string& path, std::string_view password = {});
    // The same for an archive in a stream, read once from where it is,
    // forward only: `size` its bytes from there when known (a file's; its
    // catalogue is then used), -1 for a pipe. The host keeps the stream
    // until Close or the reader's end.
    TOutcomeKind Open(TStream& stream, std::int64_t size, std::string_view password = {});
    // The same for an archive in memory, which the host keeps as above.
    TOutcomeKind Open(const void* data, std::size_t size, std::string_view password = {});

    // The next entry: every file in order, then every folder and link.
    // False at the end, once the archive has been read to its end and
    // checked, or on a failure: Outcome() tells which. The unread rest of
    // the entry before is read past (and checked) first.
    bool Next();
    // The current entry as a listing gives it.
    const TFileSpec& Entry() const;
    // Its place in the archive, as EntriesToExtract counts it.
    std::int32_t Index() const;
    // Up to `count` bytes of the current file's data into `buffer`: fewer
    // only at its end, 0 after it, and -1 on a failure (Outcome() says
    // what). A folder or a link has no data.
    std::int64_t Read(void* buffer, std::int64_t count);
    // The current file's data is not wanted: the next Next goes past it.
    void Skip();

    // The record of the reading so far: ocDone while nothing failed.
    const TOutcome& Outcome() const;
    // What Open found: the files the archive holds (folders and links come
    // on top), their total size, and the archive's kind.
    std::int32_t FileCount() const;
    std::int64_t Total() const;
    TArchiveKind Kind() const;

    // Releases the archive; a reader left open releases it at its end.
    void Close();

private:
    struct TState;
    std::unique_ptr<TState> F;
};

}  // namespace zabalko
