// The worker and run control: busy refusals, hand-over to the main thread,
// pause / resume / stop, teardown, and a stress run of all of them.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "handover/event_pipe.h"
#include "runs/run_support.h"
#include "test_support.h"

using namespace zabalko;
using namespace ztest;

namespace {

// Drives background runs of TZabalko from the main thread and checks what handlers, state and
// files show at each moment. The fixture names one large file to pack, long enough to be caught in
// the middle. A test sets handlers, starts a run and pumps events with PumpUntil, or lets Pack see
// it through; the handlers themselves pause, stop or ask for a second run. A finish event comes
// before the worker is released, so tests that go on to start again also wait until Threaded reads
// false. TempArchiveSize shows how far the worker has written before the archive has its final
// name.
class Worker : public EngineTest {
protected:
    void SetUp() override
    {
        // 4 MiB that does not compress, so the archive grows by about as much as is read: some 64
        // buffers of 64 KiB, enough for many progress reports and for a control to land before the
        // end.
        WriteFile(scratch / "src/big.bin", Bytes(4 << 20, false));
        z.SetArchiveFile(scratch / "a.zlb");
        z.SetFilesToCompress({scratch / "src/big.bin"});
        z.SetExtractDir(scratch / "out");
    }
    // The size of the archive being written: an anonymous file of this
    // process in the scratch folder, or a hidden temporary one there.
    std::int64_t TempArchiveSize() const
    {
        // Linux shows an open file without a name as a link whose target ends in " (deleted)". The
        // target must lie in the scratch folder, since the process may hold other such files. A
        // descriptor can close between the listing and the read, so a failed read_symlink passes
        // on to the next one.
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
            // The size is asked of the /proc entry, not of the target text: that text is no path
            // that can be opened, while the entry leads to the open file itself.
            if (!ec && target.starts_with(scratch.Dir() + "/") && target.ends_with(" (deleted)"))
                return static_cast<std::int64_t>(std::filesystem::file_size(e.path()));
        }
        for (const auto& e : std::filesystem::directory_iterator(scratch.Dir()))
            if (e.path().filename().string().find(".zbk-") != std::string::npos)
                return static_cast<std::int64_t>(e.file_size());
        // No archive is being written. The size checks in the progress test fail on -1, so a
        // lookup that finds nothing cannot pass unnoticed.
        return -1;
    }
};

struct Refusal {
    std::int32_t compress;  // result seen by the compress finish handler, -1 none
    bool threaded;
};

TEST_F(Worker, BusyRefusalsCarryThreaded)
{
    struct Row {
        const char* name;
        std::function<void(TZabalko&, std::vector<std::string>&)> trigger;  // called during the situation
        bool compressDuring;  // true: Compress; false: DeCompress
        std::string situation;  // "progress", "finish", "listing"
        bool threaded;
    } rows[] = {
        {"compress_during_compression", {}, true, "progress", true},
        {"decompress_during_compression", {}, false, "progress", true},
        {"compress_inside_finish_handler", {}, true, "finish", true},
        {"compress_during_listing", {}, true, "listing", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::pair<int, bool>> busy;  // result, threaded
        std::vector<int> finishes;
        bool requested = false;
        // Asks once per row. Progress handlers run again and again, and without the flag each
        // report would add a refusal and break the count of exactly one below.
        auto request = [&](TZabalko& sender) {
            if (requested)
                return;
            requested = true;
            if (r.compressDuring)
                sender.Compress();
            else
                sender.DeCompress();
        };
        z.SetOnCompressFinish([&](TZabalko& sender, TCompressResults result, bool threaded) {
            // A refusal comes through the same handler as a real finish. It is noted and left
            // here, so that it is not counted as the end of the active run and does not reach the
            // request below.
            if (result == crBusy) {
                busy.emplace_back(result, threaded);
                return;
            }
            finishes.push_back(result);
            EXPECT_EQ(sender.RunKind(), 0) << "RunKind reads 0 inside a finish handler";
            EXPECT_TRUE(threaded);
            if (r.situation == "finish")
                request(sender);
        });
        z.SetOnDeCompressFinish([&](TZabalko&, TDeCompressResults result, bool threaded) {
            if (result == drBusy)
                busy.emplace_back(result, threaded);
        });
        z.SetOnCompress([&](TZabalko& sender, auto&&...) {
            if (r.situation == "progress")
                request(sender);
        });
        if (r.situation == "listing") {
            BoxRecorder inner;
            // The missing archive makes the listing show a message, and the presenter asks for a
            // compression while ReadArchiveInfo is still on the stack. No worker runs then, which
            // is why this row expects threaded to be false.
            SetMessagePresenter([&](const std::string&, const std::string&) { request(z); });
            z.SetArchiveFile(scratch / "missing.zlb");
            TFilesSpec list;
            EXPECT_EQ(z.ReadArchiveInfo(list), irArchiveNotFound);
            z.SetArchiveFile(scratch / "a.zlb");
        } else {
            z.Compress();
            // Waiting for the finish alone would be too early: a start made inside the finish
            // handler is still refused, as the third row shows. The next row needs the worker
            // released.
            PumpUntil([&] { return !finishes.empty() && !z.Threaded(); });
            EXPECT_EQ(finishes, std::vector<int>{crOK}) << "the active run goes on and reports once";
        }
        ASSERT_EQ(busy.size(), 1u);
        EXPECT_EQ(busy[0].first, r.compressDuring ? int(crBusy) : int(drBusy));
        EXPECT_EQ(busy[0].second, r.threaded);
        EXPECT_EQ(z.RunKind(), 0);
        EXPECT_FALSE(z.Paused());
    }
    // Once the worker has released the finished run, a new one starts.
    z.SetOnCompress({});
    z.SetOnCompressFinish({});
    EXPECT_EQ(Pack(z), crOK);
}

TEST_F(Worker, ProgressHandlersRunOnTheMainThreadAtMostAWindowBehind)
{
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::int64_t> sizes;
    // Without compression the archive grows steadily with the input, which lets a file size stand
    // for a number of buffers written.
    z.SetCompressLevel(clNone);
    // Each report follows the write of one more 64 KiB buffer. The worker
    // goes on while the handler runs, but never more than kEventsAhead
    // events ahead of it.
    constexpr auto window = static_cast<std::int64_t>(TEventPipe::kEventsAhead);
    z.SetOnCompress([&](TZabalko&, const std::string& file, std::int32_t filePos, std::int32_t fileSize, auto...) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        if (sizes.empty()) {
            // A slow host: its first handler gives the worker time to get
            // as far ahead as it may, and more.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            // Ends early only when the worker has written more than it may, which the check on
            // sizes[0] then reports. A worker that keeps to the window makes this wait last the
            // full 300 ms.
            while (TempArchiveSize() <= (window + 2) * 65536 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A report at the end of a named file is not counted, as it need not follow another full
        // buffer. The lower bound below relies on one buffer per counted report.
        if (filePos < fileSize || file.empty())
            sizes.push_back(TempArchiveSize());
    });
    bool finishOnMain = false;
    z.SetOnCompressFinish([&](TZabalko&, auto, bool) { finishOnMain = std::this_thread::get_id() == mainThread; });
    EXPECT_EQ(Pack(z), crOK);
    EXPECT_GT(sizes.size(), 20u);
    // Report 0 must find at least 65536 bytes, report 1 at least 131072, and so on: a report never
    // runs ahead of the write it tells of. There is no upper bound for later reports, only for the
    // first.
    for (std::size_t i = 0; i < sizes.size(); ++i)
        EXPECT_GE(sizes[i], static_cast<std::int64_t>(i + 1) * 65536) << "report " << i;
    // While the first handler held the main thread, the worker wrote the
    // window's worth of buffers and the one it could not report yet.
    EXPECT_LE(sizes[0], (window + 2) * 65536);
    EXPECT_TRUE(finishOnMain);
}

TEST_F(Worker, PauseFromAHandlerHoldsTheRunUntilResume)
{
    int events = 0;
    bool pausedOnce = false;
    z.SetOnCompress([&](TZabalko& sender, auto&&...) {
        ++events;
        if (!pausedOnce) {
            pausedOnce = true;
            sender.Pause();
            sender.Pause();  // a second Pause is ignored
        }
    });
    std::optional<TCompressResults> result;
    z.SetOnCompressFinish([&](TZabalko&, TCompressResults r, bool) { result = r; });
    // Atomic because the hook sets it on the worker's side while the main thread reads it in
    // PumpUntil. Paused alone would not do: it tells that a hold was asked for, not that the
    // worker has reached it.
    std::atomic<bool> held{false};
    SetHeldHookForTesting([&] { held = true; });
    z.Compress();
    PumpUntil([&] { return events == 1 && held; });
    // The worker holds: whatever it posted before goes through now.
    while (CheckSynchronize(0)) {
    }
    // The hook refers to the local flag, so it is taken away before the test can leave this scope.
    SetHeldHookForTesting({});
    EXPECT_EQ(events, 1) << "no report arrives while paused";
    EXPECT_TRUE(z.Paused());
    EXPECT_EQ(z.RunKind(), 1);
    z.Resume();
    EXPECT_FALSE(z.Paused());
    z.Resume();  // ignored
    PumpUntil([&] { return result.has_value() && !z.Threaded(); });
    EXPECT_EQ(result, crOK);
    EXPECT_GT(events, 1);
    EXPECT_FALSE(z.Paused());
}

TEST_F(Worker, StopReleasesAPausedRun)
{
    // Pauses at any report that arrives, so the run cannot finish by itself: only the Stop below,
    // without a Resume, can bring it to an end.
    z.SetOnCompress([&](TZabalko& sender, auto&&...) { sender.Pause(); });
    std::optional<TCompressResults> result;
    z.SetOnCompressFinish([&](TZabalko&, TCompressResults r, bool) { result = r; });
    z.Compress();
    PumpUntil([&] { return z.Paused(); });
    z.Stop();
    EXPECT_FALSE(z.Paused());
    PumpUntil([&] { return result.has_value() && !z.Threaded(); });
    EXPECT_EQ(result, crAborted);
    EXPECT_TRUE(boxes.Shown.empty());
    EXPECT_FALSE(z.Paused());
    EXPECT_EQ(z.RunKind(), 0);
    EXPECT_FALSE(std::filesystem::exists(scratch / "a.zlb"));
}

// The policy and nice value of every worker thread of this process (a
// sanitizer may run threads of its own).
std::vector<std::pair<int, int>> WorkerPriorities()
{
    std::vector<std::pair<int, int>> found;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        // The kernel ends the name in comm with a newline, so it belongs to the comparison. Linux
        // keeps at most 15 characters of a thread name; this one has 14 and is not cut short.
        if (ReadFile((e.path() / "comm").string()) != "zabalko-worker\n")
            continue;
        const pid_t tid = std::stoi(e.path().filename().string());
        // On Linux both calls accept a thread id and answer for that thread alone, so the main
        // thread's own priority does not show here.
        found.emplace_back(::sched_getscheduler(tid), ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid)));
    }
    return found;
}

TEST_F(Worker, EachStartAppliesThreadPriority)
{
    struct Row {
        TThreadPriority priority;
        int policy;
        int nice;
    } rows[] = {  // nice only goes up, as an unprivileged process may
        {tpNormal, SCHED_OTHER, 0}, {tpLower, SCHED_OTHER, 5}, {tpLowest, SCHED_OTHER, 10}, {tpIdle, SCHED_IDLE, 0}};
    WriteFile(scratch / "src/small.txt", "small");  // an idle worker may wait long behind busy neighbours
    z.SetFilesToCompress({scratch / "src/small.txt"});
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.priority));
        z.SetThreadPriority(r.priority);
        int policy = -1;
        int nice = -100;
        z.SetOnCompress([&](auto&&...) {
            // The worker waits in the hand-over meanwhile.
            const auto workers = WorkerPriorities();
            // A failure leaves only the handler, not the test. Policy then keeps its -1, which
            // matches no row, so the checks after Pack fail as well.
            ASSERT_EQ(workers.size(), 1u);
            policy = workers[0].first;
            nice = workers[0].second;
        });
        ASSERT_EQ(Pack(z), crOK);
        EXPECT_EQ(policy, r.policy);
        // The nice value is compared only under SCHED_OTHER; for tpIdle the policy is what counts.
        if (r.policy == SCHED_OTHER) {
            EXPECT_EQ(nice, r.nice);
        }
    }
}

TEST(WorkerPriority, AnUnprivilegedHostGetsAHigherPriorityBackAtTheNextStart)
{
    // A thread of an unprivileged process that went to SCHED_IDLE or a
    // higher nice value may not come back; the component must keep its
    // promise "from the next start on" all the same. Run as an ordinary user
    // in a child process.
    Scratch scratch;
    ::chmod(scratch.Dir().c_str(), 0777);
    WriteFile(scratch / "small.txt", "small");
    ::chmod((scratch / "small.txt").c_str(), 0644);
    // The child leaves through _exit on every path, so it runs neither the test framework's ending
    // nor the destructor of Scratch, which belongs to the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user id is given up, the process may no longer change its
        // group.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(10);
        TZabalko z;
        z.SetArchiveFile(scratch / "a.zlb");
        z.SetFilesToCompress({scratch / "small.txt"});
        std::vector<std::pair<int, int>> seen;
        z.SetOnCompress([&](auto&&...) { seen = WorkerPriorities(); });
        // Goes up as well as down: from idle to normal, and from nice 10 to nice 5, are the steps
        // an unprivileged thread may be denied. Exit status 31 would mean that the second start,
        // tpNormal, packed but was seen at another priority.
        const TThreadPriority levels[] = {tpIdle, tpNormal, tpLowest, tpLower};
        const std::pair<int, int> expected[] = {{SCHED_IDLE, 0}, {SCHED_OTHER, 0}, {SCHED_OTHER, 10}, {SCHED_OTHER, 5}};
        for (int i = 0; i < 4; ++i) {
            z.SetThreadPriority(levels[i]);
            if (Pack(z) != crOK)
                ::_exit(20 + i);
            if (seen != std::vector<std::pair<int, int>>{expected[i]})
                ::_exit(30 + i);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: cannot become an ordinary user; 2x: a pack failed; "
                                         "3x: the worker of start x ran at the wrong priority";
}

TEST_F(Worker, ControlsOnAnIdleComponentDoNothing)
{
    int events = 0;
    z.SetOnCompressFinish([&](auto&&...) { ++events; });
    z.Pause();
    EXPECT_FALSE(z.Paused());
    z.Resume();
    z.Stop();
    EXPECT_EQ(events, 0);
    EXPECT_EQ(Pack(z), crOK) << "a Stop while idle does not carry over into the next run";
}

TEST_F(Worker, AStopDuringAnExtractionAbortsIt)
{
    ASSERT_EQ(Pack(z), crOK);
    z.SetOnDeCompress([](TZabalko& sender, auto&&...) { sender.Stop(); });
    EXPECT_EQ(Unpack(z), drAborted);
    EXPECT_FALSE(std::filesystem::exists(scratch / "out/big.bin"));
}

TEST_F(Worker, AFinishHandlerThatThrowsDoesNotHarmTheWorker)
{
    z.SetOnCompressFinish([](auto&&...) { throw std::runtime_error("host bug"); });
    z.Compress();
    // The handler throws before it could note anything, so the release of the worker is the only
    // sign that the run is over.
    PumpUntil([&] { return !z.Threaded(); });
    z.SetOnCompressFinish({});
    EXPECT_EQ(Pack(z), crOK);
}

TEST_F(Worker, DestroyingDeliversTheAbortedFinishFirst)
{
    struct Row {
        const char* name;
        bool pause;
    } rows[] = {{"running", false}, {"paused", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto comp = std::make_unique<TZabalko>();
        comp->SetThreadPriority(tpNormal);
        comp->SetArchiveFile(scratch / "b.zlb");
        comp->SetFilesToCompress({scratch / "src/big.bin"});
        std::vector<std::pair<TCompressResults, bool>> finishes;
        bool reported = false;
        comp->SetOnCompress([&](TZabalko& sender, auto&&...) {
            reported = true;
            if (r.pause)
                sender.Pause();
        });
        comp->SetOnCompressFinish([&](TZabalko&, TCompressResults res, bool threaded) { finishes.emplace_back(res, threaded); });
        comp->Compress();
        // The paused row waits until the hold is in force, so that the destructor meets a paused
        // run and has to release it itself.
        PumpUntil([&] { return reported && (!r.pause || comp->Paused()); });
        // Nothing pumps events after this line, so the finish must be delivered from within the
        // destructor, while the component and the handler's locals still exist.
        comp.reset();
        ASSERT_EQ(finishes.size(), 1u);
        EXPECT_EQ(finishes[0].first, crAborted);
        EXPECT_TRUE(finishes[0].second);
        EXPECT_FALSE(std::filesystem::exists(scratch / "b.zlb"));
    }
    EXPECT_TRUE(boxes.Shown.empty());
}

TEST_F(Worker, DestroyingRightAfterAStartDropsItOrAbortsIt)
{
    // Whether the worker takes the start up before the destructor's stop is
    // a race that both ways are documented for: dropped without an event,
    // or begun and then delivered once as aborted. Nothing else may happen.
    for (int round = 0; round < 20; ++round) {
        // Declared outside the block because the destructor at its end may still call the handler
        // that fills it.
        std::vector<std::pair<TCompressResults, bool>> finishes;
        {
            TZabalko comp;
            comp.SetThreadPriority(tpNormal);
            comp.SetArchiveFile(scratch / "c.zlb");
            comp.SetFilesToCompress({scratch / "src/big.bin"});
            comp.SetOnCompressFinish([&](TZabalko&, TCompressResults r, bool threaded) { finishes.emplace_back(r, threaded); });
            comp.Compress();
        }
        EXPECT_TRUE(finishes.empty() ||
                    finishes == (std::vector<std::pair<TCompressResults, bool>>{{crAborted, true}}))
            << "round " << round;
        EXPECT_FALSE(std::filesystem::exists(scratch / "c.zlb"));
    }
}

TEST_F(Worker, StressOfStartsPausesStopsAndDestroys)
{
    WriteFile(scratch / "src/small.bin", Bytes(300000, false));
    auto threadCount = [] {
        int threads = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
            ++threads;
        return threads;
    };
    const int threadsBefore = threadCount();
    // A fixed seed, and the same number of draws in each step whatever the worker does, give the
    // same sequence of actions in every run. Only the timing differs. A draw made under a
    // condition on the component's state would lose that.
    std::mt19937 rng(20261215);
    int started = 0;
    int finished = 0;
    for (int round = 0; round < 40; ++round) {
        auto comp = std::make_unique<TZabalko>();
        comp->SetThreadPriority(tpNormal);
        // Three names in turn, so later rounds meet archives that earlier ones left behind, and an
        // extraction may find an archive or none. Either way the run owes one finish event,
        // whatever its result.
        comp->SetArchiveFile(scratch / ("s" + std::to_string(round % 3) + ".zlb"));
        comp->SetFilesToCompress({scratch / (rng() % 2 ? "src/small.bin" : "src/big.bin")});
        comp->SetExtractDir(scratch / "stress-out");
        int thisFinished = 0;
        int thisStarted = 0;
        comp->SetOnCompressFinish([&](TZabalko&, TCompressResults r, bool) { if (r != crBusy) ++thisFinished; });
        comp->SetOnDeCompressFinish([&](TZabalko&, TDeCompressResults r, bool) { if (r != drBusy) ++thisFinished; });
        comp->SetOnCompress([&](auto&&...) {});
        for (int step = 0; step < 12; ++step) {
            switch (rng() % 6) {
            case 0:
                // Only starts made while no run is active are counted, so at most one run is still
                // open at any time.
                if (!comp->Threaded()) {
                    ++thisStarted;
                    comp->Compress();
                }
                break;
            case 1:
                if (!comp->Threaded()) {
                    ++thisStarted;
                    comp->DeCompress();
                }
                break;
            case 2:
                comp->Pause();
                break;
            case 3:
                comp->Resume();
                break;
            case 4:
                comp->Stop();
                break;
            default:
                break;
            }
            CheckSynchronize(static_cast<int>(rng() % 5));
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        }
        if (rng() % 2) {
            // The last control may have been a Pause, and a held run would keep the wait below
            // from ending. On a run that is not paused this is ignored.
            comp->Resume();
            PumpUntil([&] { return !comp->Threaded(); });
            EXPECT_EQ(thisFinished, thisStarted);
            EXPECT_EQ(comp->RunKind(), 0);
            EXPECT_FALSE(comp->Paused());
        }
        comp.reset();  // destroys whatever state it is in
        // Only the last run can still be open here. If it had not begun, it is dropped without an
        // event; otherwise it finishes as aborted. With 4 starts, 3 or 4 finishes are right.
        EXPECT_GE(thisFinished, thisStarted - 1);
        EXPECT_LE(thisFinished, thisStarted) << "no finish event twice";
        started += thisStarted;
        finished += thisFinished;
    }
    // Guards against a stress run that passes because hardly anything was started.
    EXPECT_GT(started, 10);
    // Counted right after the last destructor with no wait, so a destructor that returned before
    // its thread had ended could show up here.
    EXPECT_EQ(threadCount(), threadsBefore) << "no worker is left behind";
}

}  // namespace
