// The failure record, made in one place.
#include "runs/outcome_record.h"

#include <cerrno>
#include <system_error>

#include "codec/sealed_stream.h"
#include "format/archive_format.h"
#include "platform/platform.h"

namespace zabalko {

// The reason, when given, replaces the system's text but not the errno. Only the cause, codes and
// detail are written; the rest of the record stays as it was.
void RecordFileFailure(TOutcome& outcome, const std::string& path, int error, const char* reason)
{
    outcome.Cause = fcFile;
    outcome.SystemError = error;
    outcome.LibraryCode = 0;
    outcome.Detail = path;
    outcome.Detail += ": ";
    outcome.Detail += reason ? std::string(reason) : std::generic_category().message(error);
}

void RecordNoRegularFile(TOutcome& outcome, const std::string& path)
{
    // errno is read straight after the failed call, before anything else can overwrite it.
    if (platform::FileGetAttr(path) == -1)
        RecordFileFailure(outcome, path, errno);
    else
        RecordFileFailure(outcome, path, 0, "not a regular file (a folder, a pipe, a socket or a device)");
}

void RecordFailure(TOutcome& outcome, std::exception_ptr failure, bool readingArchive,
                   const TArchiveReader* reader, const std::string& entry)
{
    // These defaults let each handler set only what differs, and keep an earlier failure's detail
    // and codes out of this record.
    outcome.Cause = fcOther;
    outcome.Detail.clear();
    outcome.SystemError = 0;
    outcome.LibraryCode = 0;
    try {
        // Rethrown so that the handlers can sort it by type. The first match wins, so a derived
        // type must stand before its base, and std::exception after the specific ones.
        std::rethrow_exception(failure);
    } catch (const EWriteError& e) {
        // What is written is never the archive being read: a file's or the
        // host's stream's failure.
        outcome.Cause = fcFile;
        outcome.Detail = e.Detail().empty() ? std::string(e.what()) : e.Detail();
        outcome.SystemError = e.Error();
    } catch (const EZlibError& e) {
        outcome.LibraryCode = e.Code();
        outcome.Cause = readingArchive ? fcDamagedArchive : fcOther;
        outcome.Detail = readingArchive ? "the archive's compressed data is damaged or cut short" : "zlib failed";
    } catch (const EStreamError& e) {
        // A detail in the exception is weighed before readingArchive: such a failure is recorded
        // as the file's, with its errno, even while an archive is read.
        if (!e.Detail().empty()) {
            outcome.Cause = fcFile;
            outcome.Detail = e.Detail();
            outcome.SystemError = e.Error();
        } else if (readingArchive) {
            // A source that ended early under the inflater is cut short.
            outcome.Cause = fcDamagedArchive;
            outcome.Detail = "the archive ends before its content does";
        } else {
            outcome.Detail = "a file ended before its size was read: " + entry;
            outcome.Cause = fcFile;
        }
    } catch (const ERunError& e) {
        outcome.Cause = readingArchive ? fcDamagedArchive : fcOther;
        outcome.Detail = e.what();
    } catch (const ESealedError& e) {
        outcome.Cause = fcDamagedArchive;
        outcome.Detail = e.what();
    } catch (const std::exception& e) {
        outcome.Detail = e.what();
    } catch (...) {
        outcome.Detail = "unknown failure";
    }
    // Only damage gets a place in the archive. The place is appended, so the detail must be set by
    // then.
    if (outcome.Cause == fcDamagedArchive && reader) {
        outcome.Detail += reader->Where(entry);
        outcome.ArchiveOffset = reader->Offset();
    }
    outcome.Entry = entry;
    if (reader)
        outcome.Archive = reader->Kind();
}

// Comes after the Record functions, since a detail they left is kept and only an empty one is
// filled.
void ConcludeRecord(TOutcome& o, TOutcomeKind kind, const std::string& archive, bool passwordGiven)
{
    o.Kind = kind;
    if (kind == ocDone) {
        o.Cause = fcNone;
        o.Detail.clear();
        return;
    }
    // Done before the early return below, so a stopped run has no cause even when a detail was
    // already recorded.
    if (kind == ocStopped)
        o.Cause = fcNone;
    if (!o.Detail.empty())
        return;
    switch (kind) {
    case ocNotAnArchive:
        o.Cause = fcDamagedArchive;
        o.Detail = archive + ": not an archive of this program";
        break;
    case ocBadPassword:
        o.Cause = fcOther;
        o.Detail = archive + (passwordGiven ? ": the password does not match"
                                            : ": protected by a password, and none was given");
        break;
    case ocNotInArchive:
        o.Detail = "not in the archive: " + o.Subject;
        break;
    case ocStopped:
        o.Detail = "Stop was called, and the run ended there";
        break;
    default:
        // What no other line said: the outcome itself, and the subject of
        // its message.
        if (o.Cause == fcNone)
            o.Cause = fcOther;
        // With the subject "a.txt", ocCannotCreateFile ends as "a.txt: a file cannot be created".
        o.Detail = OutcomeKindText(kind);
        if (!o.Subject.empty())
            o.Detail = o.Subject + ": " + o.Detail;
        break;
    }
}

}  // namespace zabalko
