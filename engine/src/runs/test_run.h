// The integrity test: the whole archive read through the one reader, with
// every check, and nothing written.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 5
#error "runs/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include "runs/run_context.h"

namespace zabalko {

class TTestRun final : public TRun {
public:
    using TRun::TRun;
    TOutcomeKind Execute() override;

private:
    TOutcomeKind TestEntries(TArchiveReader& reader);
};

}  // namespace zabalko
