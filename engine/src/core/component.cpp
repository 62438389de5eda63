// The component's implementation: creation and teardown, the table of jobs,
// the claim and release of a run, starting a background run, pause / resume /
// stop, the control step, events and boxes, and what the readers share.
#include "core/component.h"

#include <sodium.h>

#include <algorithm>
#include <climits>
#include <system_error>
#include <thread>
#include <utility>

#include "runs/messages.h"
#include "platform/platform.h"
#include "format/archive_format.h"
#include "codec/zlib_result.h"
#include "core/run_support.h"
#include "handover/synchronize.h"
#include "core/worker.h"

namespace zabalko {

TZabalkoImpl::TZabalkoImpl(TZabalko& owner)
    : FOwner(owner),
      FEvents(std::make_shared<TEventPipe>(
          owner, [this] { return Cancelled(); }, [this] { return FPaused.load(); })),
      FPlacement(*FEvents, FCurrentFile),
      FThread(std::make_unique<TZabalkoThread>(*this))
{
}

TZabalkoImpl::~TZabalkoImpl()
{
    if (FThread)
        Shutdown();
    FEvents->Close();
}

void TZabalkoImpl::Shutdown()
{
    // Terminate before Stop: a run that the worker claims after this point
    // sees the termination and cancels itself, so no run slips between.
    FThread->Terminate();
    Stop();
    if (FThreaded.load())
        sync::PumpUntil([this] { return FThread->Ended(); });
    FThread->Join();
    FThread.reset();
}

std::string TZabalkoImpl::PassWord() const
{
    std::string plain = FPassWord;
    for (char& c : plain)
        c = static_cast<char>(static_cast<unsigned char>(c) ^ kPassWordKey);
    return plain;
}

void TZabalkoImpl::SetPassWord(std::string_view value)
{
    FPassWord.assign(value);
    for (char& c : FPassWord)
        c = static_cast<char>(static_cast<unsigned char>(c) ^ kPassWordKey);
}

// --- The jobs ----------------------------------------------------------------------------

const TZabalkoImpl::TJobRow& TZabalkoImpl::Row(TJob job)
{
    static const TJobRow rows[] = {
        // TJob::Compress
        {1, SCompressErrorCaption, msg::CompressBusy, crBusy, &TZabalkoImpl::ExecuteCompress,
         &TZabalkoImpl::FinishCompress},
        // TJob::DeCompress
        {2, SDeCompressErrorCaption, msg::DeCompressBusy, drBusy, &TZabalkoImpl::ExecuteDeCompress,
         &TZabalkoImpl::FinishDeCompress},
        // TJob::Test
        {3, STestErrorCaption, msg::TestBusy, trBusy, &TZabalkoImpl::ExecuteTest, &TZabalkoImpl::FinishTest},
        // TJob::List: synchronous, on the caller's thread; no finish event.
        {2, SDeCompressErrorCaption, msg::DeCompressBusy, irBusy, nullptr, nullptr},
    };
    return rows[static_cast<std::size_t>(job)];
}

bool TZabalkoImpl::ClaimRun(TJob job)
{
    const std::uint8_t kind = Row(job).RunKind;
    std::uint16_t state = FRunState.load();
    do {
        if ((state & 0xFF) != 0)
            return false;
    } while (!FRunState.compare_exchange_weak(state, kind));
    FFailureCause = fcNone;
    FFailureText.clear();
    FFailureError = 0;
    FFailureCode = 0;
    // A body the worker begins while the component is being destroyed
    // starts cancelled (the destructor's Stop may have come just before).
    if (OnWorker() && FThread->Terminated())
        FRunState.fetch_or(kCancelledBit);
    return true;
}

void TZabalkoImpl::ReleaseRun()
{
    FRunState.fetch_and(static_cast<std::uint16_t>(~0xFF));
}

int TZabalkoImpl::RunJob(TJob job)
{
    const TJobRow& row = Row(job);
    FEvents->Reset();
    FPlacement.Reset();
    if (!ClaimRun(job)) {
        ShowError(row.Caption, row.BusyText);
        return row.BusyOutcome;
    }
    TRunRelease release([this] { ReleaseRun(); });
    const int outcome = (this->*row.Execute)();
    // Every event reaches the host before the outcome does.
    FEvents->Await(FEvents->Here().Posted);
    return outcome;
}

void TZabalkoImpl::Finish(TJob job, int outcome)
{
    (this->*Row(job).Finish)(outcome);
}

void TZabalkoImpl::FinishCompress(int outcome)
{
    if (FOnCompressFinish)
        FOnCompressFinish(FOwner, static_cast<TCompressResults>(outcome), FThreaded.load());
}

void TZabalkoImpl::FinishDeCompress(int outcome)
{
    if (FOnDeCompressFinish)
        FOnDeCompressFinish(FOwner, static_cast<TDeCompressResults>(outcome), FThreaded.load());
}

void TZabalkoImpl::FinishTest(int outcome)
{
    if (FOnTestFinish)
        FOnTestFinish(FOwner, static_cast<TTestResults>(outcome), FThreaded.load());
}

// --- Starting and controlling background runs -----------------------------------

void TZabalkoImpl::StartRun(TJob job)
{
    // A run whose finish event has been delivered is over for the host; the
    // worker only has to release it, which takes it a moment and no help.
    {
        std::unique_lock lock(FControlMutex);
        FControlCv.wait(lock, [this] { return !(FReported.load() && FThreaded.load()); });
    }
    bool expected = false;
    const bool claimed = FThreaded.compare_exchange_strong(expected, true);
    if (!claimed || RunKind() != 0) {
        if (claimed)
            FThreaded.store(false);
        Finish(job, Row(job).BusyOutcome);
        return;
    }
    // A thread cannot climb back from a lower priority without privilege: a
    // higher level than the worker last ran at gets a fresh worker, which
    // starts from this thread's own priority.
    if (FThread->WentBelow(FThreadPriority)) {
        FThread->Terminate();
        FThread->Join();
        FThread = std::make_unique<TZabalkoThread>(*this);
    }
    FThread->Start(job, FThreadPriority);
}

void TZabalkoImpl::ReleaseWorker()
{
    {
        std::lock_guard lock(FControlMutex);
        FPaused.store(false);
        FThreaded.store(false);
        FReported.store(false);  // after FThreaded: a waiting start sees it clear
    }
    FControlCv.notify_all();  // a start that waits for this release
    sync::Notify();           // hosts waiting for the component to become idle
}

void TZabalkoImpl::Pause()
{
    std::lock_guard lock(FControlMutex);
    if (RunKind() != 0 && FThreaded.load() && !FPaused.load())
        FPaused.store(true);
}

void TZabalkoImpl::Resume()
{
    {
        std::lock_guard lock(FControlMutex);
        if (RunKind() == 0 || !FThreaded.load() || !FPaused.load())
            return;
        FPaused.store(false);
    }
    FControlCv.notify_all();
    FEvents->Kick();
}

void TZabalkoImpl::Stop()
{
    if (OnWorker() && RunKind() != 0)
        FEvents->StopAtNextControl();
    std::uint16_t state = FRunState.load();
    do {
        if ((state & 0xFF) == 0)
            return;
    } while (!FRunState.compare_exchange_weak(state, static_cast<std::uint16_t>(state | kCancelledBit)));
    {
        std::lock_guard lock(FControlMutex);
        if (!FThreaded.load())
            return;
        FPaused.store(false);
    }
    FControlCv.notify_all();
    FEvents->Kick();
}

void TZabalkoImpl::ControlStep()
{
    FEvents->PassControl();
    if (FPaused.load() || Cancelled() || FEvents->Ended() || FPlacement.CommitsFailed())
        Checkpoint();
}

void TZabalkoImpl::CatchUp()
{
    FPlacement.Settle();
    FEvents->ThrowEnd();
    FPlacement.ThrowFailure();
}

void TZabalkoImpl::Checkpoint()
{
    if (FPaused.load() && !Cancelled()) {
        // The files whose events the host has seen go in place before the
        // run holds; the main thread holds the later events meanwhile.
        // So do those already on their way.
        FPlacement.CommitPending(FEvents->AwaitHeld());
        FPlacement.DrainCommits();
        HeldHook();
        std::unique_lock lock(FControlMutex);
        FControlCv.wait(lock, [this] { return !FPaused.load(); });
    }
    FEvents->Await(FEvents->Here().Posted);
    if (Cancelled())
        FEvents->NoteStop();
    CatchUp();
    if (Cancelled())
        throw EAbort();
}

bool TZabalkoImpl::OnWorker() const
{
    return TZabalkoThread::WorkerOf() == this;
}

void TZabalkoImpl::NoteFileFailure(const std::string& path, int error)
{
    FFailureCause = fcFile;
    FFailureError = error;
    FFailureCode = 0;
    FFailureText = path + ": " + std::generic_category().message(error);
}

void TZabalkoImpl::NoteFailure(bool readingArchive, const TArchiveSource* source)
{
    FFailureCause = fcOther;
    FFailureText.clear();
    FFailureError = 0;
    FFailureCode = 0;
    // A handler's exception ends the run at its event, whatever the worker
    // met after it while running ahead.
    std::exception_ptr handlerFailure;
    if (OnWorker()) {
        FEvents->Await(FEvents->Here().Posted);
        handlerFailure = FEvents->TakeEnd();
    }
    if (Cancelled() && !handlerFailure) {
        // A stop unwinds by whatever the run was doing: no failure of its own.
        FFailureCause = fcNone;
        return;
    }
    // So does a file that failed to go in place while the worker read on.
    const std::exception_ptr commitFailure = FPlacement.TakeFailure();
    const std::exception_ptr earlier = handlerFailure ? handlerFailure : commitFailure;
    try {
        if (earlier)
            std::rethrow_exception(earlier);
        throw;
    } catch (const EZlibError& e) {
        FFailureCode = e.Code();
        FFailureCause = readingArchive ? fcDamagedArchive : fcOther;
        FFailureText = readingArchive ? "the archive's compressed data is damaged or cut short" : "zlib failed";
    } catch (const EStreamError& e) {
        if (!e.Detail().empty()) {
            FFailureCause = fcFile;
            FFailureText = e.Detail();
            FFailureError = e.Error();
        } else if (readingArchive) {
            // A source that ended early under the inflater is cut short.
            FFailureCause = fcDamagedArchive;
            FFailureText = "the archive ends before its content does";
        } else {
            FFailureText = std::string("a file ended before its size was read: ") + FCurrentFile;
            FFailureCause = fcFile;
        }
    } catch (const ERunError& e) {
        FFailureCause = readingArchive ? fcDamagedArchive : fcOther;
        FFailureText = e.what();
    } catch (const ESealedError& e) {
        FFailureCause = fcDamagedArchive;
        FFailureText = e.what();
    } catch (const std::exception& e) {
        FFailureText = e.what();
    } catch (...) {
        FFailureText = "unknown failure";
    }
    if (FFailureCause == fcDamagedArchive && source && source->Stream) {
        FFailureText += " (near byte " + std::to_string(source->Stream->InputPosition()) + " of the archive file";
        if (!FCurrentFile.empty())
            FFailureText += ", in " + FCurrentFile;
        FFailureText += ")";
    }
}

// --- Events and boxes --------------------------------------------------------------------

void TZabalkoImpl::ShowError(std::string_view caption, const std::string& text)
{
    if (!FDisplayMessages.load())
        return;
    const std::string title(caption);
    if (OnWorker()) {
        // The box comes after every event, and only if no event's handler
        // ended the run before it; otherwise what ended it takes over.
        CatchUp();
        sync::Synchronize([&] { sync::Present(title, text); });
    }
    else
        sync::Present(title, text);
}

void TZabalkoImpl::ReportProgress(const TOnProgressEvent& handler, std::int64_t filePos,
                              std::int64_t archivePos)
{
    if (!handler)
        return;
    if (OnWorker())
        FEvents->Post(handler, FCurrentFile, filePos, FFileSize, archivePos, FTotalSize);  // the event's own copy
    else
        handler(FOwner, FCurrentFile, filePos, FFileSize, archivePos, FTotalSize);
}

void TZabalkoImpl::ReaderProgress(const TOnProgressEvent& handler, TCustomZlibStream& sender)
{
    ControlStep();
    const std::int64_t p = sender.Position();
    ReportProgress(handler, p - FDonePos, p);
}

// --- Shared run support ---------------------------------------------------------------

std::string Format(const char* message, const std::string& arg)
{
    std::string text(message);
    const auto at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, arg);
    return text;
}

ReaderCheck TZabalkoImpl::CheckArchiveName(std::string_view caption)
{
    if (FArchiveFile.empty()) {
        ShowError(caption, msg::NoArchive);
        return ReaderCheck::NoArchive;
    }
    if (!platform::IsRegularFile(FArchiveFile)) {
        ShowError(caption, msg::ArchiveNotFound);
        return ReaderCheck::ArchiveNotFound;
    }
    return ReaderCheck::Ok;
}

void TZabalkoImpl::OpenArchiveForReading(TArchiveSource& source, TCustomZlibStream::TNotifyEvent progress)
{
    source.File = platform::OpenRead(FArchiveFile);
    if (!source.File)
        throw EReadError(platform::SystemError(FArchiveFile));
    source.FileSize = source.File->Size();
    FTotalSize = source.FileSize;
    FOpenGate = HeaderCheck::Ok;
    // An encrypted archive is told by its first bytes; its frames are
    // opened under the inflater, and only what passed its tag is inflated.
    // A file that starts as no zlib stream does is not an archive at all.
    std::string head(kSealedMagic.size(), '\0');
    const std::int64_t got = source.File->Read(head.data(), static_cast<std::int64_t>(head.size()));
    if (got == static_cast<std::int64_t>(head.size()) && head == kSealedMagic &&
        source.FileSize >= static_cast<std::int64_t>(TSealedHeader::kSize)) {
        const TSealedHeader header = ReadSealedHeader(*source.File);
        TSealedKey key;
        const std::string password = PassWord();
        if (password.empty() || !key.Derive(password, header) ||
            sodium_memcmp(key.Check(), header.Check.data(), header.Check.size()) != 0)
            FOpenGate = HeaderCheck::BadPassword;
        else
            source.Opened = std::make_unique<TOpeningStream>(*source.File, header, key);
    } else {
        if (got >= 2 && !PlausibleZlibHeader(static_cast<unsigned char>(head[0]), static_cast<unsigned char>(head[1])))
            FOpenGate = HeaderCheck::InvalidArchive;
        source.File->Seek(0, soBeginning);
    }
    source.Stream = std::make_unique<TDecompressionStream>(source.Opened ? static_cast<TStream&>(*source.Opened)
                                                                         : static_cast<TStream&>(*source.File));
    source.Stream->SetOnProgress(std::move(progress));
}

HeaderCheck TZabalkoImpl::ReadHeader(TStream& stream, std::int64_t fileSize, ArchiveHeader& header,
                                     std::string_view caption)
{
    const HeaderCheck check =
        FOpenGate != HeaderCheck::Ok ? FOpenGate : ReadArchiveHeader(stream, fileSize, PassWord(), header);
    if (check == HeaderCheck::InvalidArchive)
        ShowError(caption, msg::InvalidArchive);
    else if (check == HeaderCheck::BadPassword)
        ShowError(caption, msg::BadPassword);
    return check;
}

namespace {
platform::TTestSeam<void()> gEntryHook;
platform::TTestSeam<void()> gHeldHook;
}  // namespace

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
