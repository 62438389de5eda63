// The placement on its own: files on their way into place, the folders made
// for them, and where a run ends when one of them fails to go in place.
#include "runs/placement.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "handover/commit_queue.h"
#include "handover/event_pipe.h"
#include "test_support.h"

namespace ztest {
namespace {

using zabalko::TCommitQueue;
using zabalko::TEventPipe;
using zabalko::TPlacement;
namespace platform = zabalko::platform;

// An extraction's side of the placement over the scratch folder: entries
// d0/f0, d1/f1, ..., each in a folder that the target makes for it. No
// event is posted, so no file waits for one.
struct Extraction {
    Extraction(TZabalko& z, const std::string& dir, bool commitThread)
        : events(std::make_shared<TEventPipe>(z, [] { return false; }, [] { return false; })),
          placement(*events, current)
    {
        EXPECT_TRUE(target.Open(dir));
        if (commitThread)
            commits.emplace(partials.size());
        placement.Begin(target, partials, commits ? &*commits : nullptr, !commitThread);
    }
    ~Extraction()
    {
        placement.Detach();
        commits.reset();
    }

    // Makes entry `i`'s folder and its complete file, and hands the file to
    // the placement: to the commit thread when there is one, else pending.
    void Add(int i)
    {
        const std::string rel = "d" + std::to_string(i);
        const int folder = target.Folder(rel, {}, [&](platform::TTargetDir::TFolderId made) { placement.NoteMadeFolder(made, i); });
        ASSERT_GE(folder, 0);
        platform::TTempFile& file = partials[static_cast<std::size_t>(i)];
        const std::string name = "f" + std::to_string(i);
        ASSERT_TRUE(file.CreateAt(folder, name));
        file.Stream().WriteBuffer(name.data(), static_cast<std::int64_t>(name.size()));
        if (placement.HasCommitThread())
            placement.QueueCommit(file, i, rel + "/" + name);
        else
            placement.SetPending(file, i, rel + "/" + name);
    }

    std::shared_ptr<TEventPipe> events;
    std::string current;
    TPlacement placement;
    platform::TTargetDir target;
    std::array<platform::TTempFile, 4> partials;
    std::optional<TCommitQueue> commits;  // stops before the partials go
};

class PlacementTest : public EngineTest {
protected:
    ~PlacementTest() override { platform::SetCommitFaultForTesting({}); }
};

TEST_F(PlacementTest, AFileThatFailsToGoInPlaceEndsTheRunAtItsEntry)
{
    struct Case {
        const char* Name;
        bool CommitThread;
    };
    for (const Case& c : {Case{"pending, put in place by the worker", false}, Case{"queued for the commit thread", true}}) {
        SCOPED_TRACE(c.Name);
        platform::SetCommitFaultForTesting([](const std::string& name) { return name == "f1"; });
        {
            Extraction run(z, scratch.Dir(), c.CommitThread);
            for (int i = 0; i < 4; ++i)
                run.Add(i);
            // The worker's own commit throws; the commit thread's failure
            // is kept, for ThrowFailure.
            bool told = false;
            try {
                run.placement.Settle();
                run.placement.ThrowFailure();
            } catch (const zabalko::EWriteError&) {
                told = true;
            }
            EXPECT_TRUE(told);
            EXPECT_EQ(run.current, "d1/f1");
        }
        // As one entry at a time: d0/f0 in place; d1 made, its file failed;
        // nothing of the later entries.
        EXPECT_EQ(ReadFile(scratch / "d0/f0"), "f0");
        EXPECT_TRUE(Exists(scratch / "d1"));
        EXPECT_FALSE(Exists(scratch / "d1/f1"));
        EXPECT_FALSE(Exists(scratch / "d2"));
        EXPECT_FALSE(Exists(scratch / "d3"));
        std::filesystem::remove_all(scratch / "d0");
        std::filesystem::remove_all(scratch / "d1");
    }
}

TEST_F(PlacementTest, EveryFileGoesInPlaceAndAPendingNameIsKnownUntilThen)
{
    Extraction run(z, scratch.Dir(), false);
    run.Add(0);
    run.Add(1);
    const int d1 = run.target.Folder("d1");
    EXPECT_TRUE(run.placement.IsPending(d1, "f1"));
    // On a case-insensitive target "F1" is the same name.
    EXPECT_TRUE(run.placement.IsPending(d1, "F1"));
    EXPECT_FALSE(run.placement.IsPending(d1, "f0"));
    EXPECT_FALSE(Exists(scratch / "d1/f1"));

    run.placement.Settle();
    run.placement.ThrowFailure();
    EXPECT_FALSE(run.placement.IsPending(d1, "f1"));
    EXPECT_EQ(ReadFile(scratch / "d0/f0"), "f0");
    EXPECT_EQ(ReadFile(scratch / "d1/f1"), "f1");
}

}  // namespace
}  // namespace ztest
