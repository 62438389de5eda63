// What a run asks of its component, and nothing more: the control point,
// catching up, the cancelled bit, a box, whether it is on the worker, and
// the component to name as the events' sender. The component (core/)
// answers; no run reaches its claim, its worker or its locks.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 5
#error "runs/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <functional>
#include <string>
#include <string_view>

#include "zabalko/vocabulary.h"

namespace zabalko {

class TRunControl {
public:
    // A control point: holds while paused, throws when stopped or when a
    // handler's event ended the run.
    virtual void ControlStep() = 0;
    // Every event delivered, the pending files settled, and what ended the
    // run thrown. Before a box, an archive put in place, or an outcome.
    virtual void CatchUp() = 0;
    virtual bool Cancelled() const = 0;
    // Stops the run as the host's Stop does; the next control step ends it.
    virtual void StopRun() = 0;
    // Shows an error box (after CatchUp, on the main thread), when boxes are on.
    virtual void ShowError(std::string_view caption, const std::string& text) = 0;
    // Runs a question of the host's on the delivering thread once every
    // event before it is delivered, and waits for it (a run on the caller's
    // thread asks there). What it throws is thrown here.
    virtual void AskHost(const std::function<void()>& question) = 0;
    // The calling thread is this component's worker.
    virtual bool OnWorker() const = 0;
    // The component, as the events name it.
    virtual TZabalko& Sender() = 0;

protected:
    ~TRunControl() = default;
};

}  // namespace zabalko
