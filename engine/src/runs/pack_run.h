// The pack: a list of files into a new archive, on every core the Threads
// property allows, written beside its target and put in place once whole.
// The update packs its added files with the same steps.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 5
#error "runs/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/chunk_deflate.h"
#include "format/appendable.h"
#include "format/archive_format.h"
#include "platform/platform.h"
#include "runs/run_context.h"

namespace zabalko {

class TPackRun : public TRun {
public:
    using TRun::TRun;
    TOutcomeKind Execute() override;
    const TStrings& LeftOut() const override { return FLeftOut; }
    const std::vector<TSkippedFile>& Skipped() const override { return FSkipped; }

protected:
    // What a pack's pre-pass found of FilesToCompress: the lines packed as
    // entries with their stored names, the folders and links, the total.
    struct TPackPlan {
        std::vector<std::size_t> EntryLines;
        std::vector<TStoredName> Names;
        std::vector<EntryHeader> Facts;
        std::vector<std::int64_t> Sizes;  // of each entry's file, as measured
        std::int64_t Total = 0;
    };
    TOutcomeKind MeasureFiles(TPackPlan& plan);
    // Opens a file to pack, as the settings say; `wayBroken` as
    // TSourceTree::Open gives it.
    std::unique_ptr<platform::TFileStream> OpenSource(const std::string& line, platform::TFileFacts& facts,
                                                      bool& wayBroken);
    // `archive` made beside ArchiveFile, or the failure told.
    TOutcomeKind CreateArchiveFile(platform::TTempFile& archive);
    // After a writing run's failure (recorded by NoteFailure): the archive
    // being written deleted, then the outcome, its box told unless stopped.
    TOutcomeKind WriteFailed(platform::TTempFile& archive, TMessageId message);
    // One file as the next entry, with its control points and events.
    // An appendable archive's entries go through its `catalogue`.
    void PackFile(TChunkDeflater& stream, TCatalogueWriter* catalogue, const std::string& line,
                  const TStoredName& name);
    // The end of an entry written: its event, and the positions on.
    void EntryDone();
    // Ends a stream that is not appendable: the facts, the checksum.
    void FinishSealed(TChunkDeflater& stream, const std::vector<EntryHeader>& facts);
    void CompressProgress(std::int64_t position);

    std::int64_t FEntryHeaderSize = 0;
    std::int64_t FHeaderSize = 0;
    // After a pack's last entry: what is written belongs to no entry, and
    // its notifications show the end of the last one.
    bool FWritingTail = false;
    // What the last pack left out: the archive itself, found among its files.
    TStrings FLeftOut;
    std::vector<TSkippedFile> FSkipped;  // SkipUnreadable's, read as FLeftOut is
    // Where MeasureFiles and PackFile open the files to pack when links are
    // not followed: below the folder their names are stored from.
    std::unique_ptr<platform::TSourceTree> FSources;
};

}  // namespace zabalko
