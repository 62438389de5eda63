// The listing: an archive's entries as TFileSpecs, from its catalogue and
// tail when it has them, else read through.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 5
#error "runs/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include "runs/run_context.h"

namespace zabalko {

class TListRun final : public TRun {
public:
    using TRun::TRun;
    // The listing as a background run, into Listed().
    TOutcomeKind Execute() override { return ListEntries(FListed); }
    // The listing after its claim: on the caller's thread, or on the worker.
    TOutcomeKind ListEntries(TFilesSpec& list);
    TFilesSpec& Listed() { return FListed; }

private:
    // What a listing on the worker read, handed to the host in its finish
    // event.
    TFilesSpec FListed;
};

}  // namespace zabalko
