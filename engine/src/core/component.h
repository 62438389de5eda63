// TZabalkoImpl: the component behind TZabalko's public surface: the
// properties, the claim of a run, the worker, pause, resume and stop, the
// control step and the boxes. A run is an object of its own (TRun,
// runs/run_context.h) made at the claim with a snapshot of the properties;
// the component answers its asks through TRunControl. Every job the
// component does (pack, unpack, test, list) is one row of the table of jobs
// below: a new job is one row and one run file.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 6
#error "core/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "handover/event_pipe.h"
#include "runs/run_context.h"
#include "runs/placement.h"
#include "zabalko/zabalko.h"

namespace zabalko {

class TZabalkoThread;

// A folder's path as the properties and requests keep it: with a "/" at its
// end when not empty.
std::string AsFolder(std::string path);

// The operations; each has its row in TZabalkoImpl::Row.
enum class TJob : std::uint8_t { Compress, DeCompress, Test, List, ListOnWorker, Update, ToStream };

class TZabalkoImpl final : public TRunControl {
public:
    explicit TZabalkoImpl(TZabalko& owner);
    ~TZabalkoImpl();
    TZabalkoImpl(const TZabalkoImpl&) = delete;
    TZabalkoImpl& operator=(const TZabalkoImpl&) = delete;

    // Main thread, from the component's destructor: stops an active run and
    // waits for the worker, pumping its hand-overs meanwhile.
    void Shutdown();

    // Main thread: requests a background run of `job` with `settings` as
    // its snapshot; a refusal fires its finish event at once.
    void StartRun(TJob job, TRunSettings settings);
    // A request as a run's snapshot: its arguments, and the component's own
    // settings beside them.
    TRunSettings SettingsOf(const TPackRequest& request) const;
    TRunSettings SettingsOf(const TUnpackRequest& request) const;
    TRunSettings SettingsOf(const TTestRequest& request) const;
    TRunSettings SettingsOf(const TListRequest& request) const;
    TRunSettings SettingsOf(const TUpdateRequest& request) const;
    // On the worker: claims the component for `job`, runs its body and
    // releases the claim; a claim that fails gives the busy outcome.
    TOutcomeKind RunJob(TJob job);
    // Fires the finish event of `job` (main thread), with the job's own
    // projection of `outcome`.
    void Finish(TJob job, TOutcomeKind outcome);
    // Main thread, once the finish event has been delivered (even when its
    // handler threw): the run is over for the host.
    void MarkReported() { FReported.store(true); }
    // On the worker, after the finish event: the component is free for the
    // next start. Wakes a start that waits for this release, and hosts that
    // wait for the component to become idle.
    void ReleaseWorker();

    std::uint8_t RunKind() const { return static_cast<std::uint8_t>(FRunState.load() & 0xFF); }

    void Pause();
    void Resume();
    void Stop();

    TInfoResults ReadArchiveInfo(const TRunSettings& settings, TFilesSpec& list);
    TDeCompressResults DeCompressToStream(const TRunSettings& settings, TStream& destination);
    // The last run's record; an empty one before any run.
    const TOutcome& LastOutcome() const;
    const TStrings& NotFoundInArchive() const;
    const TStrings& KeptFiles() const;
    const TStrings& LeftOutFiles() const;
    const std::vector<TSkippedFile>& SkippedFiles() const;
    TEntryProgress RunEntries() const { return FRun ? FRun->Entries() : TEntryProgress{}; }
    // The properties, as the host sets them.
    TRunSettings FSettings;
    // The delivery of this component's hand-overs.
    TDelivery& Delivery() const { return FEvents->Delivery(); }
    static constexpr std::uint8_t kPassWordKey = TRunSettings::kPassWordKey;
    // Main thread: `delivery` carries the hand-overs from the next run on;
    // at once when no run is active, else from the next claim.
    void SetDelivery(std::shared_ptr<TDelivery> delivery);

private:
    // The component's own settings, with no job's arguments: what every
    // request's snapshot starts from.
    TRunSettings Common(const std::optional<std::string>& password) const;
    // A delivery set while a run was active, for the next claim; the
    // component's delivery changes only while no run uses it. Guarded by
    // FControlMutex.
    std::shared_ptr<TDelivery> FNextDelivery;
    // Under FControlMutex: FNextDelivery, if any, becomes the delivery.
    void TakeNextDelivery();

    // A list of the last run (or of none before the first).
    template <class T>
    const T& FromLastRun(const T& (TRun::*list)() const) const;
    // The run's placement of files, when its job places any (an unpack):
    // set at the claim, for the control step.
    TPlacement* FPlacement = nullptr;

    // The public surface reads and writes the properties and the failure
    // detail, and nothing else.
    friend class TZabalko;

    // One row per job. Every body ends with an outcome's kind; each row's
    // finish event gives the host its job's own projection of it.
    struct TJobRow {
        std::uint8_t RunKind;         // what RunKind() shows while it runs
        std::string_view Caption;     // its error boxes' caption, in Czech
        std::string_view CaptionEnglish;  // and in English
        TMessageId BusyMessage;       // the box of a refused start
        std::unique_ptr<TRun> (*Make)(const TRunArgs& args);  // the job's run
        void (TZabalkoImpl::*Finish)(TOutcomeKind outcome);   // fires the finish event
    };
    static const TJobRow& Row(TJob job);
    static std::string_view Caption(const TJobRow& row, TMessageLanguage language)
    {
        return language == mlEnglish ? row.CaptionEnglish : row.Caption;
    }

    // Claims the component for `job`: the atomic busy test, claim and
    // clearing of the cancelled bit, and the run's object with `settings`
    // as its snapshot. Every claim is released by ReleaseRun.
    bool ClaimRun(TJob job, std::shared_ptr<const TRunSettings> settings);
    void ReleaseRun();  // FRunKind back to 0
    bool Cancelled() const override { return (FRunState.load() & kCancelledBit) != 0; }
    void StopRun() override { Stop(); }
    // A control point: holds while paused, throws when stopped or when a
    // handler's event ended the run.
    void ControlStep() override;
    // Brings the run to where it would be if the worker had waited for each
    // event: waits for the main thread to deliver them, puts the pending
    // file in place unless the run ended before its event, then throws what
    // ended the run, holds while paused and throws when stopped. Called
    // before anything that cannot be undone.
    void Checkpoint();
    // The same without the control point: every event delivered, the
    // pending file settled, and what ended the run thrown. Before a box, an
    // archive put in place, or an outcome.
    void CatchUp() override;
    bool OnWorker() const override;

    void ShowError(std::string_view caption, const std::string& text) override;
    void AskHost(const std::function<void()>& question) override;
    TZabalko& Sender() override { return FOwner; }


    // FRunKind (low byte) and FCancelled (kCancelledBit) share one atomic
    // word, so that a run's claim and its clearing of FCancelled are one
    // compare-and-swap and a Stop can never fall between them.
    // Writers: the claiming thread (claim, release), Stop (cancelled bit).
    // kStopPendingBit: a Stop came after a start and before the worker
    // claimed its run; the worker's claim turns it into kCancelledBit, a
    // start clears it.
    static constexpr std::uint16_t kCancelledBit = 0x100;
    static constexpr std::uint16_t kStopPendingBit = 0x200;
    std::atomic<std::uint16_t> FRunState{0};

    TZabalko& FOwner;
    // The progress events on their way to the main thread; shared with the
    // deliveries queued there, which may outlive the component.
    std::shared_ptr<TEventPipe> FEvents;
    std::atomic<bool> FPaused{false};  // set by Pause, cleared by Resume, Stop and the worker
    // The active run, or the last one until the next claim: written by the
    // claiming thread, read by the host after the run's end.
    std::unique_ptr<TRun> FRun;
    // The snapshot of a started background run, for its claim on the
    // worker: written by StartRun before it wakes the worker.
    std::shared_ptr<const TRunSettings> FStartSettings;

    std::unique_ptr<TZabalkoThread> FThread;  // owned; created and joined by the main thread

    // Properties (beside the runs' own): written by the main thread while no
    // run is active.
    std::atomic<bool> FDisplayMessages{true};
    TOnCompressFinish FOnCompressFinish;
    TOnDeCompressFinish FOnDeCompressFinish;
    TOnTestFinish FOnTestFinish;
    TOnUpdateFinish FOnUpdateFinish;
    TThreadPriority FThreadPriority = tpIdle;

    std::atomic<bool> FThreaded{false};  // set by StartRun (main), cleared by the worker
    // Set on the main thread once a run's finish event has been delivered;
    // cleared by the worker right after it has cleared FThreaded. While it is
    // set, a start waits for that release rather than being refused.
    std::atomic<bool> FReported{false};
    // Guards the changes of FPaused and FThreaded against each other and
    // carries the wake-up of a held worker; never held while waiting.
    mutable std::mutex FControlMutex;
    std::condition_variable FControlCv;

    void FinishCompress(TOutcomeKind outcome);
    void FinishDeCompress(TOutcomeKind outcome);
    void FinishTest(TOutcomeKind outcome);
    void FinishList(TOutcomeKind outcome);
    void FinishUpdate(TOutcomeKind outcome);
    TOnListFinish FOnListFinish;
    // A refused start's box (a busy refusal leaves the record of the run
    // that is active alone).
    void ShowBusy(TJob job, TMessageLanguage language);
};

}  // namespace zabalko
