// The unpack: the chosen entries of an archive into a folder, each file
// checked before it takes its name where the archive says how, put in place
// on a commit thread of its own; and the chosen entries' content into a
// host's stream.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 5
#error "runs/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "handover/commit_queue.h"
#include "platform/platform.h"
#include "runs/placement.h"
#include "runs/run_context.h"
#include "zabalko/name_patterns.h"

namespace zabalko {

class TUnpackRun final : public TRun {
public:
    explicit TUnpackRun(const TRunArgs& args) : TRun(args), FPlacement(*FEvents, FCurrentFile) {}
    TOutcomeKind Execute() override;
    // The chosen entries' content into `destination`, after its claim: on
    // the caller's thread.
    TOutcomeKind ReadEntriesTo(TStream& destination);
    const TStrings& Kept() const override { return FKept; }
    TPlacement* Placement() override { return &FPlacement; }

private:
    // What FilesToExtract, FilesToExclude and EntriesToExtract choose.
    TNameChoice Choice() const;
    // Ends a run whose choosing lines did not all find an entry: their box,
    // and ocNotInArchive; ocDone when all did.
    TOutcomeKind ChoiceOutcome(const TNameChoice& choice);
    TOutcomeKind ExtractEntries(TArchiveReader& reader, platform::TTargetDir& target,
                                std::span<platform::TTempFile> partials, std::optional<TCommitQueue>& commits);
    // A folder's stored mode and time, by the folder.
    struct TFolderFacts {
        std::uint32_t Mode;
        double Time;
    };
    using TStoredFolders = std::unordered_map<platform::TTargetDir::TFolderId, TFolderFacts>;
    // Makes the folders and links of the record after the entries, once
    // every file is in place, and gathers the folders' stored modes and
    // times in `folders`. ocDone, or the failure of one that cannot be made.
    TOutcomeKind ExtractFacts(TArchiveReader& reader, platform::TTargetDir& target, TNameChoice& choice,
                              TStoredFolders& folders);
    // The held files take their names; false, with the failure told, when
    // one cannot. DropHeld removes them (those of `name` in `folder` alone,
    // when given).
    bool PlaceHeld(platform::TTargetDir& target);
    void DropHeld(platform::TTargetDir& target, const std::string* folder = nullptr, const std::string* name = nullptr);
    // The folders the run made get their modes, once every file is in place.
    static void SettleFolders(platform::TTargetDir& target, const TStoredFolders& folders);
    // The bytes of the entries that FilesToExtract and FilesToExclude take,
    // read from a second opening of the archive, with every check of a
    // whole reading. The catalogue of the archive being unpacked
    // (`unpacking`) says them when it has one.
    std::int64_t ChosenBytes(const TArchiveReader& unpacking);
    // The file at FCurrentFile, there already, stays (KeepExisting, or the
    // host's answer, `entry` the name it is asked about); a stop answered
    // ends the run.
    bool KeepsExisting(const std::string& entry);
    // Reads an entry's content past, unwritten.
    void ReadPast();
    // Ends an unpack for want of space: `needed` bytes, `free` on the target.
    void NoteDiskFull(std::int64_t needed, std::int64_t free);

    // The existing files it kept. Written by the thread performing the run
    // before its outcome, read on the main thread after.
    TStrings FKept;
    // An unpack read without a catalogue: the files that replace existing
    // ones, under hidden names until the stream's checksum has passed, and
    // the files it made before (named when the archive turns out damaged).
    struct THeld {
        std::string Folder;  // below the target, with its "/"
        std::string Name;
        std::string Hidden;
    };
    std::vector<THeld> FHeld;
    std::vector<std::string> FMade;
    std::int64_t FMadeCount = 0;
    // Where the extracted files go in place, and when.
    TPlacement FPlacement;
};

}  // namespace zabalko
