// The hand-over of a component's events and boxes to its host's main
// thread, and the presenter of its error boxes.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 4
#error "zabalko/handover.h lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <functional>
#include <string>

namespace zabalko {

// --- Hand-over to the main thread ----------------------------------------------
// A background run hands every event and error box to the main thread; it
// waits until a box or a finish event has been carried out, and runs ahead
// of its progress events (see the events above). The host runs pending hand-overs with
// CheckSynchronize from its main thread: from its event loop (after the wake
// hook has asked for it) or, with no event loop, in a loop of its own.

// Any thread; set it before the first run. Called on the worker each time a
// hand-over is posted: a GUI host queues a call to CheckSynchronize into its
// event loop. It must not block.
void SetWakeMainThread(std::function<void()> hook);
// Main thread. Runs every pending hand-over; with timeoutMs > 0 first waits
// up to that long for one (or for a run's end). True when something ran.
bool CheckSynchronize(int timeoutMs = 0);

// --- Error boxes ------------------------------------------------------------------
// Shows one error (caption, text) modally; returns when the user has closed
// it. Called on the main thread. The default writes "caption: text" to
// standard error. Returns the presenter it replaces.
using TMessagePresenter = std::function<void(const std::string& caption, const std::string& text)>;
TMessagePresenter SetMessagePresenter(TMessagePresenter presenter);

}  // namespace zabalko
