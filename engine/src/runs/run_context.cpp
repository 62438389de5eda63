// What the run bodies share: the password as held, the failure mapping,
// the progress reports, the readers' checks and opening of an archive, the
// texts' formatting, and the test seams the bodies call.
#include "runs/run_context.h"

#include <system_error>
#include <utility>

#include "codec/zlib_result.h"
#include "runs/messages.h"
#include "runs/outcome_record.h"
#include "runs/run_support.h"
#include "runs/placement.h"
#include "handover/event_pipe.h"
#include "platform/platform.h"

namespace zabalko {

TRun::TRun(const TRunArgs& args)
    : FControl(args.Control),
      FSettings(args.Settings),
      FPaused(args.Paused),
      FCaption(args.Caption),
      FEvents(args.Events)
{
}

void TRun::NoteFileFailure(const std::string& path, int error)
{
    RecordFileFailure(FOutcome, path, error);
}

void TRun::NoteFileFailure(const std::string& path, int error, const char* reason)
{
    RecordFileFailure(FOutcome, path, error, reason);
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
    ConcludeRecord(FOutcome, kind, FArchiveFile, FSettings->HasPassWord());
    return kind;
}

void TRun::NoteFailure(bool readingArchive, const TArchiveReader* reader)
{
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
        FOutcome.Detail.clear();
        FOutcome.SystemError = 0;
        FOutcome.LibraryCode = 0;
        return;
    }
    // So does a file that failed to go in place while the worker read on.
    TPlacement* placement = Placement();
    const std::exception_ptr commitFailure = placement ? placement->TakeFailure() : nullptr;
    const std::exception_ptr earlier = handlerFailure ? handlerFailure : commitFailure;
    RecordFailure(FOutcome, earlier ? earlier : std::current_exception(), readingArchive, reader, FCurrentFile);
}

TOutcomeKind TRun::NotFoundOutcome()
{
    if (FNotFound.empty())
        return ocDone;
    std::string lines;
    for (const std::string& line : FNotFound) {
        lines += lines.empty() ? "'" : ", '";
        lines += line;
        lines += "'";
    }
    Tell(miNotInArchive, lines);
    return ocNotInArchive;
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
        RecordNoRegularFile(FOutcome, FArchiveFile);
        Tell(miArchiveNotFound, FArchiveFile);
        return ocArchiveNotFound;
    }
    return ocDone;
}

TOutcomeKind TRun::OpenArchive(TArchiveReader& reader, TContentStream::TNotify progress)
{
    std::unique_ptr<TStream> file;
    std::int64_t size = -1;  // a stream's is not known
    if (FArchiveStream) {
        file = std::make_unique<TBorrowedStream>(*FArchiveStream);  // the run's settings hold it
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
