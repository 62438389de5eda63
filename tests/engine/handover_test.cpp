// The pieces that cross between threads, on their own: the event pipe
// between a worker and the main thread, and the commit queue.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runs/run_support.h"
#include "handover/commit_queue.h"
#include "handover/event_pipe.h"
#include "handover/synchronize.h"
#include "test_support.h"

namespace ztest {
namespace {

using zabalko::TCommitQueue;
using zabalko::TEventPipe;
namespace platform = zabalko::platform;

// A worker posts events 1..kCount, each after a control point of its own,
// and notes its position after each; the handler of event `At` does what
// the case says. What was delivered, and what the pipe takes as undone
// afterwards, must be what a worker that waited for each event would have.
TEST(EventPipeTest, WhatEndsTheRunAtAnEventEndsItThereWhateverTheWorkerDidMeanwhile)
{
    constexpr int kCount = 100;
    enum class Does { Nothing, Throws, Stops };
    struct Case {
        const char* Name;
        Does What;
        int At;
        int Delivered;     // events 1..Delivered reach the handler
        int FirstUndone;   // work noted after event FirstUndone.. is undone
    };
    const Case cases[] = {
        {"every_event_delivered", Does::Nothing, 0, kCount, kCount + 1},
        // A handler's exception ends the run at its own event.
        {"a_handler_throws", Does::Throws, 40, 40, 40},
        // A stop takes hold at the next control point: the work done after
        // event 40 and before that point stays.
        {"a_handler_stops", Does::Stops, 40, 40, 41},
        {"the_first_handler_stops", Does::Stops, 1, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TZabalko z;
        std::atomic<bool> stopped{false};
        const auto pipe = std::make_shared<TEventPipe>(z, [&] { return stopped.load(); }, [] { return false; });
        std::vector<int> delivered;
        const std::thread::id mainThread = std::this_thread::get_id();
        const zabalko::TOnProgressEvent handler = [&](TZabalko&, const std::string&, std::int32_t event, auto...) {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            delivered.push_back(event);
            if (event == c.At && c.What == Does::Throws)
                throw std::runtime_error("the handler's own failure");
            if (event == c.At && c.What == Does::Stops)
                stopped = true;
        };

        std::vector<TEventPipe::TPosition> positions;
        std::vector<bool> undone;
        std::string ended;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            for (int i = 1; i <= kCount; ++i) {
                pipe->PassControl();
                pipe->Post(handler, "f", i, 0, 0, 0);
                positions.push_back(pipe->Here());
            }
            pipe->Await(pipe->Here().Posted);
            pipe->NoteStop();
            for (const TEventPipe::TPosition& at : positions)
                undone.push_back(pipe->Undone(at));
            try {
                pipe->ThrowEnd();
                ended = "nothing";
            } catch (const zabalko::EAbort&) {
                ended = "stop";
            } catch (const std::runtime_error& e) {
                ended = e.what();
            }
            done = true;
            zabalko::sync::Notify(*zabalko::TDelivery::Process());
        });
        zabalko::sync::PumpUntil(*zabalko::TDelivery::Process(), [&] { return done.load(); });
        worker.join();

        std::vector<int> expected;
        for (int i = 1; i <= c.Delivered; ++i)
            expected.push_back(i);
        EXPECT_EQ(delivered, expected);
        ASSERT_EQ(undone.size(), std::size_t(kCount));
        for (int i = 1; i <= kCount; ++i)
            EXPECT_EQ(undone[static_cast<std::size_t>(i - 1)], i >= c.FirstUndone) << "work after event " << i;
        EXPECT_EQ(ended, c.What == Does::Nothing  ? "nothing"
                         : c.What == Does::Stops ? "stop"
                                                 : "the handler's own failure");
        pipe->Close();
    }
}

class CommitQueueTest : public EngineTest {
protected:
    ~CommitQueueTest() override { platform::SetCommitFaultForTesting({}); }
};

// Twenty files through a queue eight deep (so that the worker waits for
// room): in place in order, up to the first that fails, and none after it.
TEST_F(CommitQueueTest, FilesGoInPlaceInOrderUpToTheFirstThatFails)
{
    constexpr int kFiles = 20;
    struct Case {
        const char* Name;
        int Fails;  // the entry whose file cannot go in place, or -1
    };
    for (const Case& c : {Case{"none_fails", -1}, Case{"the_third_fails", 2}, Case{"the_first_fails", 0},
                          Case{"the_last_fails", kFiles - 1}}) {
        SCOPED_TRACE(c.Name);
        const std::string dir = scratch / c.Name;
        std::filesystem::create_directory(dir);
        const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dirFd, 0);
        const std::string failing = "f" + std::to_string(c.Fails);
        platform::SetCommitFaultForTesting([failing](const std::string& name) { return name == failing; });
        std::optional<TCommitQueue::TFailure> failure;
        bool failed = false;
        std::int64_t last = -2;
        {
            std::array<platform::TTempFile, kFiles> files;
            TCommitQueue queue(8);
            for (int i = 0; i < kFiles; ++i) {
                platform::TTempFile& file = files[static_cast<std::size_t>(i)];
                const std::string name = "f" + std::to_string(i);
                ASSERT_TRUE(file.CreateAt(dirFd, name));
                file.Content().assign(name.begin(), name.end());
                queue.Push(file, i, name);
            }
            failure = queue.Drain();
            failed = queue.Failed();
            last = queue.LastCommitted();
        }
        ::close(dirFd);

        const int inPlace = c.Fails < 0 ? kFiles : c.Fails;
        std::vector<std::string> found, expected;
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "f" + std::to_string(i);
            found.push_back(Exists(dir + "/" + name) ? ReadFile(dir + "/" + name) : "(none)");
            expected.push_back(i < inPlace ? name : "(none)");
        }
        EXPECT_EQ(found, expected);
        EXPECT_EQ(last, inPlace - 1);
        EXPECT_EQ(failed, c.Fails >= 0);
        ASSERT_EQ(failure.has_value(), c.Fails >= 0);
        const TCommitQueue::TFailure told = failure.value_or(TCommitQueue::TFailure{});
        EXPECT_EQ(told.Entry, c.Fails);
        EXPECT_EQ(told.Path, c.Fails < 0 ? "" : failing);
        EXPECT_EQ(static_cast<bool>(told.Error), c.Fails >= 0);
    }
}

}  // namespace
}  // namespace ztest
