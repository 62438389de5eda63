// The hand-over queue between the worker and the main thread (private):
// each delivery (zabalko/handover.h) has its own.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 4
#error "handover/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <functional>
#include <string>

#include "zabalko/handover.h"

namespace zabalko::sync {

// Worker: runs `operation` on the delivering thread and waits until it has
// run; an exception it throws there is rethrown here.
void Synchronize(TDelivery& delivery, const std::function<void()>& operation);
// Any thread: queues `operation` to run on the delivering thread like a
// hand-over and returns at once. It must not throw.
void Post(TDelivery& delivery, std::function<void()> operation);
// Any thread: wakes whoever waits in the delivery's Pump or PumpUntil.
void Notify(TDelivery& delivery);
// The delivering thread: runs hand-overs until `done` is true (tested after
// each wake-up; Notify must follow any change that makes it true).
void PumpUntil(TDelivery& delivery, const std::function<bool()>& done);
// Shows an error box through the delivery's presenter (or the process's),
// on this thread.
void Present(TDelivery& delivery, const std::string& caption, const std::string& text);

}  // namespace zabalko::sync
