// A stop, as one table: every background run × every place a stop can come
// from. It ends the run with the aborted outcome, no box, no failure and no
// event after it, and loses nothing: the earlier archive and the user's
// file of an entry's name stay.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <tuple>

#include "runs/run_support.h"
#include "test_support.h"

namespace ztest {
namespace {

// Twenty tiny files, then one of 4 MiB of noise: many entries for the
// entry hook, many buffers for the events.
constexpr int kTinyFiles = 20;

struct Run {
    const char* Name;
    void (TZabalko::*SetHandler)(TOnProgressEvent);
    // Runs it to its finish and gives its outcome, as an int.
    std::function<int(TZabalko&)> RunToEnd;
    int Aborted;
};

void PackSource(const Scratch& s, TZabalko& z)
{
    TStrings files;
    for (int i = 0; i < kTinyFiles; ++i) {
        files.push_back(s / ("src/t" + std::to_string(i)));
        WriteFile(files.back(), "tiny " + std::to_string(i));
    }
    files.push_back(s / "src/big.bin");
    WriteFile(files.back(), Bytes(4 << 20, false, 9));
    z.SetFilesToCompress(files);
}

const Run kRuns[] = {
    {"pack", &TZabalko::SetOnCompress, [](TZabalko& z) { return int(Pack(z)); }, crAborted},
    {"unpack", &TZabalko::SetOnDeCompress, [](TZabalko& z) { return int(Unpack(z)); }, drAborted},
    {"test", &TZabalko::SetOnTest, [](TZabalko& z) { return int(TestArchive(z)); }, trAborted},
};

enum class From { AHandler, AHandlerThatPausedFirst, TheWorkerBetweenEntries, ACallerBeforeTheWorkerTakesTheRun };

struct StopPoint {
    const char* Name;
    From What;
};

const StopPoint kStopPoints[] = {
    {"from_a_handler", From::AHandler},
    // The worker, held by the pause, is stopped from its own thread.
    {"while_paused_by_a_handler", From::AHandlerThatPausedFirst},
    {"on_the_worker_between_entries", From::TheWorkerBetweenEntries},
    // The start has returned; the worker has not claimed the run yet.
    {"before_the_worker_takes_the_run", From::ACallerBeforeTheWorkerTakesTheRun},
};

class StopTable : public EngineTest, public ::testing::WithParamInterface<std::tuple<Run, StopPoint>> {
protected:
    void TearDown() override
    {
        SetEntryHookForTesting({});
        SetHeldHookForTesting({});
        SetStartHookForTesting({});
        EngineTest::TearDown();
    }
};

TEST_P(StopTable, EndsTheRunThereAndLosesNothing)
{
    const auto& [run, stop] = GetParam();
    const bool packing = std::string(run.Name) == "pack";
    const std::string archive = scratch / "a.zlb";
    z.SetArchiveFile(archive);
    z.SetExtractDir(scratch / "out");
    PackSource(scratch, z);
    if (packing)
        WriteFile(archive, "the earlier archive");
    else
        ASSERT_EQ(Pack(z), crOK);
    WriteFile(scratch / "out/big.bin", "the user's own");

    bool stopped = false;
    int events = 0, afterStop = 0, entries = 0;
    (z.*run.SetHandler)([&](TZabalko& sender, auto&&...) {
        afterStop += stopped;
        ++events;
        if (stop.What == From::AHandler && events == 3) {
            sender.Stop();
            stopped = true;
        }
        if (stop.What == From::AHandlerThatPausedFirst && events == 3)
            sender.Pause();
    });
    SetHeldHookForTesting([&] { z.Stop(); });
    SetStartHookForTesting([&] {
        if (stop.What == From::ACallerBeforeTheWorkerTakesTheRun)
            std::thread([&] { z.Stop(); }).join();
    });
    SetEntryHookForTesting([&] {
        if (stop.What == From::TheWorkerBetweenEntries && ++entries == kTinyFiles / 2)
            z.Stop();
    });

    EXPECT_EQ(run.RunToEnd(z), run.Aborted);
    EXPECT_TRUE(boxes.Shown.empty());
    EXPECT_EQ(z.LastFailureCause(), fcNone);
    EXPECT_FALSE(z.Paused());
    EXPECT_EQ(z.RunKind(), 0);
    EXPECT_EQ(afterStop, 0) << "an event after the one whose handler stopped";
    EXPECT_EQ(ReadFile(archive) == "the earlier archive", packing);
    EXPECT_EQ(ReadFile(scratch / "out/big.bin"), "the user's own");
}

INSTANTIATE_TEST_SUITE_P(RunsAndPoints, StopTable, ::testing::Combine(::testing::ValuesIn(kRuns),
                                                                      ::testing::ValuesIn(kStopPoints)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) + "_" +
                                    std::get<1>(info.param).Name;
                         });

}  // namespace
}  // namespace ztest
