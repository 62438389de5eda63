// The component's implementation: creation and teardown, the table of jobs,
// the claim and release of a run, starting a background run, pause / resume /
// stop, the control step, catching up, and boxes. Each job is a run class of
// its own (runs/), which the table makes at the claim.
#include "core/component.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "runs/run_support.h"
#include "handover/synchronize.h"
#include "core/worker.h"
#include "runs/list_run.h"
#include "runs/pack_run.h"
#include "runs/test_run.h"
#include "runs/unpack_run.h"
#include "runs/update_run.h"
#include "zabalko/name_patterns.h"

namespace zabalko {

TZabalkoImpl::TZabalkoImpl(TZabalko& owner)
    : FOwner(owner),
      FEvents(std::make_shared<TEventPipe>(
          owner, [this] { return Cancelled(); }, [this] { return FPaused.load(); })),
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
        sync::PumpUntil(FEvents->Delivery(), [this] { return FThread->Ended(); });
    FThread->Join();
    FThread.reset();
}

// --- The jobs ----------------------------------------------------------------------------

namespace {

template <class TJobRun>
std::unique_ptr<TRun> Make(const TRunArgs& args)
{
    return std::make_unique<TJobRun>(args);
}

}  // namespace

const TZabalkoImpl::TJobRow& TZabalkoImpl::Row(TJob job)
{
    static const TJobRow rows[] = {
        // TJob::Compress
        {1, SCompressErrorCaption, SCompressErrorCaptionEnglish,
         miCompressBusy, &Make<TPackRun>, &TZabalkoImpl::FinishCompress},
        // TJob::DeCompress
        {2, SDeCompressErrorCaption, SDeCompressErrorCaptionEnglish,
         miDeCompressBusy, &Make<TUnpackRun>, &TZabalkoImpl::FinishDeCompress},
        // TJob::Test
        {3, STestErrorCaption, STestErrorCaptionEnglish,
         miTestBusy, &Make<TTestRun>, &TZabalkoImpl::FinishTest},
        // TJob::List: synchronous, on the caller's thread; no finish event.
        {2, SDeCompressErrorCaption, SDeCompressErrorCaptionEnglish,
         miDeCompressBusy, &Make<TListRun>, nullptr},
        // TJob::ListOnWorker: the same listing as a background run.
        {2, SDeCompressErrorCaption, SDeCompressErrorCaptionEnglish,
         miDeCompressBusy, &Make<TListRun>, &TZabalkoImpl::FinishList},
        // TJob::Update
        {4, SUpdateErrorCaption, SUpdateErrorCaptionEnglish,
         miCompressBusy, &Make<TUpdateRun>, &TZabalkoImpl::FinishUpdate},
        // TJob::ToStream: the chosen entries' content into a host's stream,
        // synchronous; no finish event.
        {2, SDeCompressErrorCaption, SDeCompressErrorCaptionEnglish,
         miDeCompressBusy, &Make<TUnpackRun>, nullptr},
    };
    return rows[static_cast<std::size_t>(job)];
}

bool TZabalkoImpl::ClaimRun(TJob job, std::shared_ptr<const TRunSettings> settings)
{
    const std::uint8_t kind = Row(job).RunKind;
    // The worker turns a stop that came before it took the run into the
    // run's own; a caller's claim leaves it for the worker's run.
    const bool worker = OnWorker();
    std::uint16_t state = FRunState.load();
    std::uint16_t claimed = 0;
    do {
        if ((state & 0xFF) != 0)
            return false;
        claimed = kind;
        if (state & kStopPendingBit)
            claimed |= worker ? kCancelledBit : kStopPendingBit;
    } while (!FRunState.compare_exchange_weak(state, claimed));
    // A background run took the delivery set before it in StartRun; one
    // whose finish event is still on its way keeps it.
    if (!worker && !FThreaded.load()) {
        std::lock_guard lock(FControlMutex);
        TakeNextDelivery();
    }
    const std::string_view caption = Caption(Row(job), settings->MessageLanguage);
    FRun = Row(job).Make({*this, std::move(settings), FEvents, FPaused, caption});
    FPlacement = FRun->Placement();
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

TOutcomeKind TZabalkoImpl::RunJob(TJob job)
{
    FEvents->Reset();
    const TMessageLanguage language = FStartSettings->MessageLanguage;
    if (!ClaimRun(job, std::move(FStartSettings))) {
        ShowBusy(job, language);
        return ocBusy;
    }
    TRunRelease release([this] { ReleaseRun(); });
    TRun& run = *FRun;
    const TOutcomeKind outcome = run.Conclude(run.Execute());
    // Every event reaches the host before the outcome does.
    FEvents->Await(FEvents->Here().Posted);
    return outcome;
}

void TZabalkoImpl::ShowBusy(TJob job, TMessageLanguage language)
{
    const TJobRow& row = Row(job);
    ShowError(Caption(row, language), BoxText(row.BusyMessage, {}, language));
}

void TZabalkoImpl::Finish(TJob job, TOutcomeKind outcome)
{
    (this->*Row(job).Finish)(outcome);
}

void TZabalkoImpl::FinishCompress(TOutcomeKind outcome)
{
    if (FOnCompressFinish)
        FOnCompressFinish(FOwner, CompressResult(outcome), FThreaded.load());
}

void TZabalkoImpl::FinishDeCompress(TOutcomeKind outcome)
{
    if (FOnDeCompressFinish)
        FOnDeCompressFinish(FOwner, DeCompressResult(outcome), FThreaded.load());
}

void TZabalkoImpl::FinishTest(TOutcomeKind outcome)
{
    if (FOnTestFinish)
        FOnTestFinish(FOwner, TestResult(outcome), FThreaded.load());
}

void TZabalkoImpl::FinishList(TOutcomeKind outcome)
{
    TFilesSpec none;
    if (FOnListFinish)
        FOnListFinish(FOwner, InfoResult(outcome), FRun && outcome != ocBusy ? static_cast<TListRun&>(*FRun).Listed() : none, FThreaded.load());
}

void TZabalkoImpl::FinishUpdate(TOutcomeKind outcome)
{
    if (FOnUpdateFinish)
        FOnUpdateFinish(FOwner, outcome, FThreaded.load());
}

const TOutcome& TZabalkoImpl::LastOutcome() const
{
    static const TOutcome kNone;
    return FRun ? FRun->Outcome() : kNone;
}

template <class T>
const T& TZabalkoImpl::FromLastRun(const T& (TRun::*list)() const) const
{
    static const T kNone;
    return FRun ? (*FRun.*list)() : kNone;
}

const TStrings& TZabalkoImpl::NotFoundInArchive() const
{
    return FromLastRun(&TRun::NotFound);
}

const TStrings& TZabalkoImpl::KeptFiles() const
{
    return FromLastRun(&TRun::Kept);
}

const TStrings& TZabalkoImpl::LeftOutFiles() const
{
    return FromLastRun(&TRun::LeftOut);
}

const std::vector<TSkippedFile>& TZabalkoImpl::SkippedFiles() const
{
    return FromLastRun(&TRun::Skipped);
}

TInfoResults TZabalkoImpl::ReadArchiveInfo(const TRunSettings& settings, TFilesSpec& list)
{
    list.clear();
    if (!ClaimRun(TJob::List, std::make_shared<const TRunSettings>(settings))) {
        ShowBusy(TJob::List, settings.MessageLanguage);
        return irBusy;
    }
    TRunRelease release([this] { ReleaseRun(); });
    return InfoResult(FRun->Conclude(static_cast<TListRun&>(*FRun).ListEntries(list)));
}

TDeCompressResults TZabalkoImpl::DeCompressToStream(const TRunSettings& settings, TStream& destination)
{
    if (!ClaimRun(TJob::ToStream, std::make_shared<const TRunSettings>(settings))) {
        ShowBusy(TJob::ToStream, settings.MessageLanguage);
        return drBusy;
    }
    TRunRelease release([this] { ReleaseRun(); });
    return DeCompressResult(FRun->Conclude(static_cast<TUnpackRun&>(*FRun).ReadEntriesTo(destination)));
}

// --- Requests ---------------------------------------------------------------------------

std::string AsFolder(std::string path)
{
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

TRunSettings TZabalkoImpl::Common(const std::optional<std::string>& password) const
{
    TRunSettings s;
    s.Threads = FSettings.Threads;
    s.MessageDetail = FSettings.MessageDetail;
    s.MessageLanguage = FSettings.MessageLanguage;
    s.OnCompress = FSettings.OnCompress;
    s.OnDeCompress = FSettings.OnDeCompress;
    s.OnTest = FSettings.OnTest;
    s.SetPassWord(password ? *password : FSettings.PassWord());
    return s;
}

TRunSettings TZabalkoImpl::SettingsOf(const TPackRequest& r) const
{
    TRunSettings s = Common(r.PassWord);
    s.ArchiveFile = r.Archive;
    s.ArchiveStream = r.Stream;
    s.FilesToCompress = r.Files;
    s.BaseDir = AsFolder(r.BaseDir);
    s.CompressLevel = r.Level;
    s.Encrypt = r.Encrypt;
    s.StoreUnixFacts = r.StoreUnixFacts;
    s.FollowLinks = r.FollowLinks;
    s.SkipUnreadable = r.SkipUnreadable;
    return s;
}

TRunSettings TZabalkoImpl::SettingsOf(const TUnpackRequest& r) const
{
    TRunSettings s = Common(r.PassWord);
    s.ArchiveFile = r.Archive;
    s.ArchiveStream = r.Stream;
    s.ExtractDir = AsFolder(r.Target);
    s.FilesToExtract = r.Names;
    s.FilesToExclude = r.Exclude;
    s.EntriesToExtract = r.Entries;
    s.KeepExisting = r.KeepExisting;
    s.OnExisting = r.OnExisting;
    return s;
}

TRunSettings TZabalkoImpl::SettingsOf(const TTestRequest& r) const
{
    TRunSettings s = Common(r.PassWord);
    s.ArchiveFile = r.Archive;
    s.ArchiveStream = r.Stream;
    return s;
}

TRunSettings TZabalkoImpl::SettingsOf(const TListRequest& r) const
{
    return SettingsOf(TTestRequest{.Archive = r.Archive, .Stream = r.Stream, .PassWord = r.PassWord});
}

TRunSettings TZabalkoImpl::SettingsOf(const TUpdateRequest& r) const
{
    TRunSettings s = Common(r.PassWord);
    s.ArchiveFile = r.Archive;
    s.FilesToCompress = r.Add;
    s.BaseDir = AsFolder(r.BaseDir);
    s.CompressLevel = r.Level;
    s.StoreUnixFacts = r.StoreUnixFacts;
    s.FollowLinks = r.FollowLinks;
    s.FilesToDelete = r.Delete;
    s.EntriesToDelete = r.DeleteEntries;
    s.Renames = r.Renames;
    // The folder as a listing shows names, "/" between its parts.
    s.Into = NormalizeNameLine(r.Into);
    std::replace(s.Into.begin(), s.Into.end(), '\\', '/');
    if (!s.Into.empty())
        s.Into += '/';
    return s;
}

// --- Starting and controlling background runs -----------------------------------

void TZabalkoImpl::StartRun(TJob job, TRunSettings settings)
{
    // A run whose finish event has been delivered is over for the host; the
    // worker only has to release it, which takes it a moment and no help.
    {
        std::unique_lock lock(FControlMutex);
        FControlCv.wait(lock, [this] { return !(FReported.load() && FThreaded.load()); });
    }
    // A stop from before this start is for no run of ours.
    FRunState.fetch_and(static_cast<std::uint16_t>(~kStopPendingBit));
    bool expected = false;
    const bool claimed = FThreaded.compare_exchange_strong(expected, true);
    if (!claimed || RunKind() != 0) {
        if (claimed)
            FThreaded.store(false);
        Finish(job, ocBusy);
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
    // The run's snapshot of the properties, taken here: nothing the host
    // sets after this call returns reaches the run.
    FStartSettings = std::make_shared<const TRunSettings>(std::move(settings));
    {
        std::lock_guard lock(FControlMutex);
        TakeNextDelivery();
    }
    FThread->Start(job, FThreadPriority);
}

void TZabalkoImpl::SetDelivery(std::shared_ptr<TDelivery> delivery)
{
    std::lock_guard lock(FControlMutex);
    FNextDelivery = delivery ? std::move(delivery) : TDelivery::Process();
    if (!FThreaded.load() && RunKind() == 0)
        TakeNextDelivery();
}

void TZabalkoImpl::TakeNextDelivery()
{
    if (FNextDelivery)
        FEvents->SetDelivery(std::move(FNextDelivery));
    FNextDelivery.reset();
}

void TZabalkoImpl::ReleaseWorker()
{
    // The run's delivery: once FThreaded is clear, the host may give the
    // component another one.
    std::shared_ptr<TDelivery> delivery;
    {
        std::lock_guard lock(FControlMutex);
        delivery = FEvents->SharedDelivery();
        FPaused.store(false);
        FThreaded.store(false);
        FReported.store(false);  // after FThreaded: a waiting start sees it clear
    }
    FControlCv.notify_all();  // a start that waits for this release
    sync::Notify(*delivery);  // hosts waiting for the component to become idle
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
    // A run that was started but that the worker has not taken yet is
    // stopped as it is taken.
    std::uint16_t state = FRunState.load();
    std::uint16_t stopped = 0;
    do {
        if ((state & 0xFF) != 0)
            stopped = state | kCancelledBit;
        else if (FThreaded.load())
            stopped = state | kStopPendingBit;
        else
            return;
    } while (!FRunState.compare_exchange_weak(state, stopped));
    if ((state & 0xFF) == 0)
        return;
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
    if (FPaused.load() || Cancelled() || FEvents->Ended() || (FPlacement && FPlacement->CommitsFailed()))
        Checkpoint();
}

void TZabalkoImpl::CatchUp()
{
    // Every event delivered first (an unpack's placement waits for them as
    // it settles its files).
    if (FPlacement)
        FPlacement->Settle();
    else
        FEvents->Await(FEvents->Here().Posted);
    FEvents->ThrowEnd();
    if (FPlacement)
        FPlacement->ThrowFailure();
}

void TZabalkoImpl::Checkpoint()
{
    if (FPaused.load() && !Cancelled()) {
        // The files whose events the host has seen go in place before the
        // run holds; the main thread holds the later events meanwhile.
        // So do those already on their way.
        if (FPlacement) {
            FPlacement->CommitPending(FEvents->AwaitHeld());
            FPlacement->DrainCommits();
        }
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

// --- Events and boxes --------------------------------------------------------------------

void TZabalkoImpl::AskHost(const std::function<void()>& question)
{
    if (!OnWorker()) {
        question();
        return;
    }
    CatchUp();
    sync::Synchronize(FEvents->Delivery(), question);
}

void TZabalkoImpl::ShowError(std::string_view caption, const std::string& text)
{
    if (!FDisplayMessages.load())
        return;
    const std::string title(caption);
    if (OnWorker()) {
        // The box comes after every event, and only if no event's handler
        // ended the run before it; otherwise what ended it takes over.
        CatchUp();
        TDelivery& delivery = FEvents->Delivery();
        sync::Synchronize(delivery, [&] { sync::Present(delivery, title, text); });
    }
    else
        sync::Present(FEvents->Delivery(), title, text);
}

}  // namespace zabalko
