// What the run bodies share: the password as held, the failure mapping,
// the progress reports, the readers' checks and opening of an archive, the
// texts' formatting, and the test seams the bodies call.
#include "runs/run_context.h"

#include <system_error>
#include <utility>

#include "codec/zlib_result.h"
#include "runs/messages.h"

namespace zabalko {

TRun::TRun(TRunControl& control, std::shared_ptr<const TRunSettings> settings, std::shared_ptr<TEventPipe> events,
           std::atomic<bool>& paused, std::string_view caption)
    : FControl(control),
      FSettings(std::move(settings)),
      FPaused(paused),
      FCaption(caption),
      FEvents(std::move(events)),
      FPlacement(*FEvents, FCurrentFile)
{
}

void TRun::NoteFileFailure(const std::string& path, int error)
{
    FOutcome.Cause = fcFile;
    FOutcome.SystemError = error;
    FOutcome.LibraryCode = 0;
    FOutcome.Detail = path;
    FOutcome.Detail += ": ";
    FOutcome.Detail += std::generic_category().message(error);
}

void TRun::NoteFileFailure(const std::string& path, int error, const char* reason)
{
    NoteFileFailure(path, error);
    if (reason) {
        FOutcome.Detail = path;
        FOutcome.Detail += ": ";
        FOutcome.Detail += reason;
    }
}

void TRun::Tell(TMessageId message, const std::string& subject)
{
    FOutcome.Message = message;
    FOutcome.Subject = subject;
    std::string text = BoxText(message, subject, FSettings->MessageLanguage);
    // Its cause, as the record has it by now, on a line of its own.
    if (FSettings->MessageDetail && !FOutcome.Detail.empty()) {
        text += '\n';
        text += FOutcome.Detail;
    }
    ShowError(FCaption, text);
}

TOutcomeKind TRun::Conclude(TOutcomeKind kind)
{
    TOutcome& o = FOutcome;
    o.Kind = kind;
    if (kind == ocDone) {
        o.Cause = fcNone;
        o.Detail.clear();
        return kind;
    }
    if (kind == ocStopped)
        o.Cause = fcNone;
    if (!o.Detail.empty())
        return kind;
    std::string subject = o.Subject;
    switch (kind) {
    case ocNotAnArchive:
        o.Cause = fcDamagedArchive;
        o.Detail = FArchiveFile + ": not an archive of this program";
        break;
    case ocBadPassword:
        o.Cause = fcOther;
        o.Detail = FArchiveFile + (FSettings->HasPassWord() ? ": the password does not match"
                                                            : ": protected by a password, and none was given");
        break;
    case ocNotInArchive:
        o.Detail = "not in the archive: " + subject;
        break;
    case ocStopped:
        o.Detail = "stopped";
        break;
    default:
        // What no other line said: the outcome itself, and the subject of
        // its message.
        if (o.Cause == fcNone)
            o.Cause = fcOther;
        o.Detail = OutcomeKindText(kind);
        if (!subject.empty())
            o.Detail = subject + ": " + o.Detail;
        break;
    }
    return kind;
}

void TRun::NoteFailure(bool readingArchive, const TArchiveReader* reader)
{
    FOutcome.Cause = fcOther;
    FOutcome.Detail.clear();
    FOutcome.SystemError = 0;
    FOutcome.LibraryCode = 0;
    // A handler's exception ends the run at its event, whatever the worker
    // met after it while running ahead.
    std::exception_ptr handlerFailure;
    if (OnWorker()) {
        FEvents->Await(FEvents->Here().Posted);
        handlerFailure = FEvents->TakeEnd();
    }
    if (Cancelled() && !handlerFailure) {
        // A stop unwinds by whatever the run was doing: no failure of its own.
        FOutcome.Cause = fcNone;
        return;
    }
    // So does a file that failed to go in place while the worker read on.
    const std::exception_ptr commitFailure = FPlacement.TakeFailure();
    const std::exception_ptr earlier = handlerFailure ? handlerFailure : commitFailure;
    try {
        if (earlier)
            std::rethrow_exception(earlier);
        throw;
    } catch (const EWriteError& e) {
        // What is written is never the archive being read: a file's or the
        // host's stream's failure.
        FOutcome.Cause = fcFile;
        FOutcome.Detail = e.Detail().empty() ? std::string(e.what()) : e.Detail();
        FOutcome.SystemError = e.Error();
    } catch (const EZlibError& e) {
        FOutcome.LibraryCode = e.Code();
        FOutcome.Cause = readingArchive ? fcDamagedArchive : fcOther;
        FOutcome.Detail = readingArchive ? "the archive's compressed data is damaged or cut short" : "zlib failed";
    } catch (const EStreamError& e) {
        if (!e.Detail().empty()) {
            FOutcome.Cause = fcFile;
            FOutcome.Detail = e.Detail();
            FOutcome.SystemError = e.Error();
        } else if (readingArchive) {
            // A source that ended early under the inflater is cut short.
            FOutcome.Cause = fcDamagedArchive;
            FOutcome.Detail = "the archive ends before its content does";
        } else {
            FOutcome.Detail = std::string("a file ended before its size was read: ") + FCurrentFile;
            FOutcome.Cause = fcFile;
        }
    } catch (const ERunError& e) {
        FOutcome.Cause = readingArchive ? fcDamagedArchive : fcOther;
        FOutcome.Detail = e.what();
    } catch (const ESealedError& e) {
        FOutcome.Cause = fcDamagedArchive;
        FOutcome.Detail = e.what();
    } catch (const std::exception& e) {
        FOutcome.Detail = e.what();
    } catch (...) {
        FOutcome.Detail = "unknown failure";
    }
    if (FOutcome.Cause == fcDamagedArchive && reader) {
        FOutcome.Detail += reader->Where(FCurrentFile);
        FOutcome.ArchiveOffset = reader->Offset();
    }
    FOutcome.Entry = FCurrentFile;
    if (reader)
        FOutcome.Archive = reader->Kind();
}

void TRun::ReportProgress(const TOnProgressEvent& handler, std::int64_t filePos,
                              std::int64_t archivePos)
{
    if (!handler)
        return;
    if (OnWorker())
        FEvents->Post(handler, FCurrentFile, filePos, FFileSize, archivePos, FTotalSize, FEntries);  // the event's own copy
    else
        handler(FControl.Sender(), FCurrentFile, filePos, FFileSize, archivePos, FTotalSize);
}

void TRun::ReaderProgress(const TOnProgressEvent& handler, TStream& sender)
{
    ControlStep();
    const std::int64_t p = sender.Position();
    ReportProgress(handler, FReadingPast ? 0 : p - FDonePos, p);
}

TOutcomeKind TRun::CheckArchiveName()
{
    if (FArchiveStream)
        return ocDone;
    if (FArchiveFile.empty()) {
        Tell(miNoArchive);
        return ocNoArchive;
    }
    if (!platform::IsRegularFile(FArchiveFile)) {
        // Missing, or something else than a file: the system says which.
        if (platform::FileGetAttr(FArchiveFile) == -1)
            NoteFileFailure(FArchiveFile, errno);
        else
            NoteFileFailure(FArchiveFile, 0, "not a regular file (a folder, a pipe, a socket or a device)");
        Tell(miArchiveNotFound, FArchiveFile);
        return ocArchiveNotFound;
    }
    return ocDone;
}

namespace {

// The host's stream, lent to a reader for the run.
class TLentStream final : public TStream {
public:
    explicit TLentStream(std::shared_ptr<TStream> stream) : FStream(std::move(stream)) {}
    std::int64_t Read(void* buffer, std::int64_t count) override { return FStream->Read(buffer, count); }
    std::int64_t Write(const void* buffer, std::int64_t count) override { return FStream->Write(buffer, count); }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return FStream->Seek(offset, origin); }

private:
    std::shared_ptr<TStream> FStream;
};

}  // namespace

TOutcomeKind TRun::OpenArchive(TArchiveReader& reader, TContentStream::TNotify progress)
{
    std::unique_ptr<TStream> file;
    std::int64_t size = -1;  // a stream's is not known
    if (FArchiveStream) {
        file = std::make_unique<TLentStream>(FArchiveStream);
    } else {
        std::unique_ptr<platform::TFileStream> opened = platform::OpenRead(FArchiveFile);
        if (!opened)
            throw EReadError(platform::SystemError(FArchiveFile));
        size = opened->Size();
        file = std::move(opened);
    }
    FTotalSize = std::max<std::int64_t>(size, 0);
    const HeaderCheck check = reader.Open(std::move(file), size, PassWord(), std::move(progress));
    FOutcome.Archive = reader.Kind();
    switch (check) {
    case HeaderCheck::InvalidArchive:
        Tell(miInvalidArchive, FArchiveFile);
        return ocNotAnArchive;
    case HeaderCheck::BadPassword:
        Tell(miBadPassword, FArchiveFile);
        return ocBadPassword;
    case HeaderCheck::Ok:
        break;
    }
    FTotalSize = reader.Header().Total;
    return ocDone;
}

TOutcomeKind TRun::OpenOnCaller(TArchiveReader& reader)
{
    return OpenArchive(reader, [this](TStream&) {
        if (Cancelled())
            throw EAbort();
    });
}

TOutcomeKind TRun::OpenOnWorker(TArchiveReader& reader)
{
    return OpenArchive(reader, [this](TStream&) { ControlStep(); });
}

TOutcomeKind TRun::ReaderFailure()
{
    if (Cancelled())
        return ocStopped;
    return FOutcome.Cause == fcDamagedArchive ? ocDamaged : ocFailed;
}

namespace {
platform::TTestSeam<void()> gEntryHook;
platform::TTestSeam<void()> gHeldHook;
platform::TTestSeam<void()> gStartHook;
}  // namespace

void SetStartHookForTesting(std::function<void()> hook)
{
    gStartHook.Set(std::move(hook));
}

void StartHook()
{
    gStartHook.CallIfSet();
}

void SetHeldHookForTesting(std::function<void()> hook)
{
    gHeldHook.Set(std::move(hook));
}

void HeldHook()
{
    gHeldHook.CallIfSet();
}

void SetEntryHookForTesting(std::function<void()> hook)
{
    gEntryHook.Set(std::move(hook));
}

void EntryHook()
{
    gEntryHook.CallIfSet();
}

}  // namespace zabalko
