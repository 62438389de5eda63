// The hand-over of a component's events and boxes to its host's main
// thread, and the presenter of its error boxes.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 4
#error "zabalko/handover.h lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <functional>
#include <memory>
#include <string>

namespace zabalko {

// Shows one error (caption, text) modally; returns when the user has closed
// it. Called on the main thread.
using TMessagePresenter = std::function<void(const std::string& caption, const std::string& text)>;

// --- Hand-over to the main thread ----------------------------------------------
// A background run hands every event and error box to the main thread; it
// waits until a box or a finish event has been carried out, and runs ahead
// of its progress events (see the events above). The host runs pending hand-overs with
// CheckSynchronize from its main thread: from its event loop (after the wake
// hook has asked for it) or, with no event loop, in a loop of its own.
//
// That is the process-wide delivery, which every component uses unless it
// is given one of its own (TDelivery below).

// Any thread; set it before the first run. Called on the worker each time a
// hand-over is posted: a GUI host queues a call to CheckSynchronize into its
// event loop. It must not block.
void SetWakeMainThread(std::function<void()> hook);
// Main thread. Runs every pending hand-over; with timeoutMs > 0 first waits
// up to that long for one (or for a run's end). True when something ran.
bool CheckSynchronize(int timeoutMs = 0);
// The error boxes' presenter. The default writes "caption: text" to
// standard error. Returns the presenter it replaces.
TMessagePresenter SetMessagePresenter(TMessagePresenter presenter);

// A delivery of its own: the hand-over queue, wake hook and presenter of
// the components given it (TZabalko::SetDelivery), apart from every other
// component of the process. A library that embeds Zabalko gives its
// components one, so that another user of Zabalko in the same process
// neither runs its events nor replaces its hooks; two components on two
// threads, each with its own, each deliver on their own thread.
class TDelivery {
public:
    TDelivery();
    ~TDelivery();
    TDelivery(const TDelivery&) = delete;
    TDelivery& operator=(const TDelivery&) = delete;

    // Any thread; set it before the first run. As SetWakeMainThread, for
    // this delivery's hand-overs.
    void SetWake(std::function<void()> hook);
    // The thread that delivers (the "main thread" of its components): as
    // CheckSynchronize, for this delivery's hand-overs only.
    bool Pump(int timeoutMs = 0);
    // This delivery's presenter; empty (the default) shows its boxes
    // through the process-wide one. Returns the one it replaces.
    TMessagePresenter SetPresenter(TMessagePresenter presenter);

    // The process-wide delivery, on which the three functions above act.
    static const std::shared_ptr<TDelivery>& Process();

    struct TState;  // the queue and its locks
    TState& State() { return *FState; }

private:
    std::unique_ptr<TState> FState;
};

}  // namespace zabalko
