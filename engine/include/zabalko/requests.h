// What a job is asked to do, as one value: a request holds the run's
// arguments, and the run takes it as it is when the job starts. The
// component's own settings stay its properties: Threads, ThreadPriority,
// the boxes' language and detail, DisplayMessages, the events and the
// delivery. A request's password, when it has one, stands in for the
// PassWord property. The properties of each job (ArchiveFile,
// FilesToCompress, ExtractDir, ...) are the same requests made from them:
// Compress() is Start(PackRequest()).
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 6
#error "zabalko/requests.h lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zabalko/stream.h"
#include "zabalko/vocabulary.h"

namespace zabalko {

// A pack: Files into the archive at Archive, or written to Stream.
struct TPackRequest {
    std::string Archive;
    std::shared_ptr<TStream> Stream;  // in place of the file (a pipe); Archive names it
    TStrings Files;                   // as FilesToCompress
    std::string BaseDir;              // as BaseDir
    TCompressionLevel Level = clDefault;
    bool Encrypt = false;
    bool StoreUnixFacts = false;
    bool FollowLinks = false;
    bool SkipUnreadable = false;      // as SkipUnreadableFiles
    std::optional<std::string> PassWord;
};

// An unpack of the entries Names, Exclude and Entries choose (all when the
// three are empty) into Target; DeCompressToStream takes the same choice.
struct TUnpackRequest {
    std::string Archive;
    std::shared_ptr<TStream> Stream;
    std::string Target;                   // as ExtractDir
    TStrings Names;                       // as FilesToExtract
    TStrings Exclude;                     // as FilesToExclude
    std::vector<std::int32_t> Entries;    // as EntriesToExtract
    bool KeepExisting = false;
    // When set, asked about each file already where an entry goes (the
    // files before it are in place by then): replace it, keep it (the
    // entry is read past and KeptFiles names it), or stop the run there, as
    // Stop does. It runs on the delivery's thread, as the events do, and
    // the run waits for its answer. KeepExisting, when true, answers
    // ecKeep without asking.
    TOnExisting OnExisting;
    std::optional<std::string> PassWord;
};

// A test of an archive.
struct TTestRequest {
    std::string Archive;
    std::shared_ptr<TStream> Stream;
    std::optional<std::string> PassWord;
};

// A listing of an archive.
struct TListRequest {
    std::string Archive;
    std::shared_ptr<TStream> Stream;
    std::optional<std::string> PassWord;
};

// An update of the archive at Archive: Add packed into it (named by
// BaseDir, as a pack names them), Delete and DeleteEntries deleted,
// Renames renamed.
struct TUpdateRequest {
    std::string Archive;
    TStrings Add;                             // as FilesToCompress
    std::string BaseDir;
    TCompressionLevel Level = clDefault;
    bool StoreUnixFacts = false;
    bool FollowLinks = false;
    TStrings Delete;                          // as FilesToDelete
    std::vector<std::int32_t> DeleteEntries;  // as EntriesToDelete
    std::vector<TRename> Renames;
    // The archive's folder the added names go below ("docs/sub", "/" or
    // "\\" separated); empty: the top, as a pack names them. A name with a
    // ".." part is refused.
    std::string Into;
    std::optional<std::string> PassWord;
};

}  // namespace zabalko
