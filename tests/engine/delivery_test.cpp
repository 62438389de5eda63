// A delivery of its own: two components on two threads, each given its own
// delivery and pumping only that one, each get every event, box and finish
// event of theirs on their own thread, through their own wake hook and
// presenter, and nothing of the other's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "test_support.h"

using namespace zabalko;
using namespace ztest;

namespace {

struct TOwnDelivery {
    int events = 0;
    int foreignEvents = 0;  // events or finishes that ran on another thread
    int wakes = 0;
    std::vector<std::string> boxes;
    std::optional<TCompressResults> packed;
    std::optional<TCompressResults> refused;
};

// Packs `files` with a component of its own delivery, then starts a pack
// that fails (no archive) for a box; pumps only its own delivery. A hang
// (nothing delivered for two minutes) fails.
void PackOnThisThread(const Scratch& s, int k, TOwnDelivery& out)
{
    const std::thread::id me = std::this_thread::get_id();
    auto delivery = std::make_shared<TDelivery>();
    std::atomic<int> wakes{0};
    delivery->SetWake([&] { ++wakes; });
    delivery->SetPresenter([&](const std::string&, const std::string& text) { out.boxes.push_back(text); });
    TZabalko z;
    z.SetDelivery(delivery);
    z.SetThreadPriority(tpNormal);
    TStrings files;
    for (int i = 0; i < 40; ++i) {
        files.push_back(s / ("src" + std::to_string(k) + "/f" + std::to_string(i)));
        WriteFile(files.back(), Bytes(20000, false, static_cast<unsigned>(i)));
    }
    z.SetArchiveFile(s / ("a" + std::to_string(k) + ".zlb"));
    z.SetFilesToCompress(files);
    z.SetOnCompress([&](TZabalko&, const std::string&, auto...) {
        ++out.events;
        if (std::this_thread::get_id() != me)
            ++out.foreignEvents;
    });
    const auto pumpUntil = [&](const std::optional<TCompressResults>& done) {
        auto last = std::chrono::steady_clock::now();
        int seen = -1;
        while (!done || z.Threaded()) {
            delivery->Pump(50);
            if (out.events != seen || done) {
                seen = out.events;
                last = std::chrono::steady_clock::now();
            }
            ASSERT_LT(std::chrono::steady_clock::now() - last, std::chrono::minutes(2)) << "nothing delivered";
        }
    };
    z.SetOnCompressFinish([&](TZabalko&, TCompressResults r, bool) {
        if (std::this_thread::get_id() != me)
            ++out.foreignEvents;
        (out.packed ? out.refused : out.packed) = r;
    });
    z.Compress();
    pumpUntil(out.packed);
    z.SetArchiveFile({});
    z.Compress();
    pumpUntil(out.refused);
    out.wakes = wakes.load();
}

TEST_F(EngineTest, TwoComponentsWithDeliveriesOfTheirOwnDeliverOnTheirOwnThreads)
{
    TOwnDelivery first, second;
    std::vector<std::pair<std::string, std::string>> processBoxes;
    const TMessagePresenter previous =
        SetMessagePresenter([&](const std::string& c, const std::string& t) { processBoxes.emplace_back(c, t); });
    std::thread a([&] { PackOnThisThread(scratch, 1, first); });
    std::thread b([&] { PackOnThisThread(scratch, 2, second); });
    a.join();
    b.join();
    SetMessagePresenter(previous);
    for (const TOwnDelivery* d : {&first, &second}) {
        EXPECT_EQ(d->packed, crOK);
        EXPECT_EQ(d->refused, crNoArchive);
        EXPECT_GT(d->events, 0);
        EXPECT_EQ(d->foreignEvents, 0);
        EXPECT_GT(d->wakes, 0) << "its own wake hook";
        EXPECT_EQ(d->boxes, std::vector<std::string>{"Není zadán cílový soubor."});
    }
    EXPECT_TRUE(processBoxes.empty()) << "nothing went to the process-wide presenter";
    EXPECT_FALSE(CheckSynchronize()) << "nothing waits in the process-wide delivery";
}

}  // namespace

namespace {

// A delivery given while a run is active is for the next run: the run
// ends on the one it started with (pumping only that one finds every event
// and its finish), and the next run uses the new one.
TEST_F(EngineTest, ADeliveryGivenDuringARunIsForTheNextRun)
{
    auto first = std::make_shared<TDelivery>();
    auto second = std::make_shared<TDelivery>();
    std::vector<std::string> secondBoxes;
    second->SetPresenter([&](const std::string&, const std::string& text) { secondBoxes.push_back(text); });
    TZabalko z;
    z.SetDelivery(first);
    TStrings files;
    for (int i = 0; i < 8; ++i) {
        files.push_back(scratch / ("src/f" + std::to_string(i)));
        WriteFile(files.back(), Bytes(20000, false, static_cast<unsigned>(i)));
    }
    z.SetArchiveFile(scratch / "a.zlb");
    z.SetFilesToCompress(files);
    int events = 0;
    z.SetOnCompress([&](TZabalko& sender, const std::string&, auto...) {
        if (events++ == 0)
            sender.SetDelivery(second);
    });
    std::optional<TCompressResults> packed, refused;
    z.SetOnCompressFinish([&](TZabalko&, TCompressResults r, bool) { (packed ? refused : packed) = r; });
    const auto pumpUntil = [&](TDelivery& delivery, const std::optional<TCompressResults>& done) {
        auto last = std::chrono::steady_clock::now();
        int seen = -1;
        while (!done || z.Threaded()) {
            delivery.Pump(50);
            if (events != seen || done) {
                seen = events;
                last = std::chrono::steady_clock::now();
            }
            ASSERT_LT(std::chrono::steady_clock::now() - last, std::chrono::minutes(2)) << "nothing delivered";
        }
    };
    z.Compress();
    pumpUntil(*first, packed);
    EXPECT_EQ(packed, crOK);
    EXPECT_GT(events, 1);
    z.SetArchiveFile({});
    z.Compress();
    pumpUntil(*second, refused);
    EXPECT_EQ(refused, crNoArchive);
    EXPECT_EQ(secondBoxes, std::vector<std::string>{"Není zadán cílový soubor."});
}

}  // namespace
