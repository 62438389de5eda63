// How a failure becomes the outcome's record: the one place where an
// exception from a reader, a file or a codec is turned into a cause, an
// English detail, an errno and a library code, and where a record is
// completed for its kind. The jobs and the pull reader all record through
// it, so that the same failure reads the same wherever it was met.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 5
#error "runs/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <exception>
#include <string>

#include "format/archive_reader.h"
#include "zabalko/vocabulary.h"

namespace zabalko {

// Records `failure` into `outcome`: its cause, detail, errno and library
// code. `readingArchive`: the failure came while the archive was read, so
// that a codec's or a short stream's failure is damage; `reader`, when
// given, places damage in the archive file and names the archive's kind;
// `entry` is the entry or file being handled, as shown.
void RecordFailure(TOutcome& outcome, std::exception_ptr failure, bool readingArchive,
                   const TArchiveReader* reader, const std::string& entry);

// The record's file failure: `path` with the system's reason for `error`
// (errno), or with `reason` when it is not null.
void RecordFileFailure(TOutcome& outcome, const std::string& path, int error, const char* reason = nullptr);
// The record of an archive `path` that names no regular file: the
// system's reason when nothing is there, else what is there instead.
void RecordNoRegularFile(TOutcome& outcome, const std::string& path);

// Completes the record of an outcome of `kind`: for every kind but ocDone,
// the detail that names what failed where nothing said it yet. `archive`
// names the archive; `passwordGiven` tells a wrong password from none.
void ConcludeRecord(TOutcome& outcome, TOutcomeKind kind, const std::string& archive, bool passwordGiven);

}  // namespace zabalko
