// The hand-over queue between the worker and the main thread (private).
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 4
#error "handover/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <functional>
#include <string>

namespace zabalko::sync {

// Worker: runs `operation` on the main thread and waits until it has run;
// an exception it throws there is rethrown here.
void Synchronize(const std::function<void()>& operation);
// Any thread: queues `operation` to run on the main thread like a hand-over
// and returns at once. It must not throw.
void Post(std::function<void()> operation);
// Any thread: wakes whoever waits in CheckSynchronize or PumpUntil.
void Notify();
// Main thread: runs hand-overs until `done` is true (tested after each
// wake-up; Notify must follow any change that makes it true).
void PumpUntil(const std::function<bool()>& done);
// Shows an error box through the current presenter, on this thread.
void Present(const std::string& caption, const std::string& text);

}  // namespace zabalko::sync
