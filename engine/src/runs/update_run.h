// The update: files added to an existing archive, entries deleted and
// renamed; the new archive written beside the old one and put in its place
// once whole.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 5
#error "runs/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include "format/appendable.h"
#include "runs/pack_run.h"

namespace zabalko {

class TUpdateRun final : public TPackRun {
public:
    using TPackRun::TPackRun;
    // Adds FilesToCompress, deletes what FilesToDelete chooses, renames by
    // Renames.
    TOutcomeKind Execute() override;

private:
    // The update's two ways: the new files after the old entries' bytes as
    // they are, or the archive written again from the first entry that
    // changes.
    struct TUpdatePlan;
    TOutcomeKind AppendFiles(const TPackPlan& adds, const TAppendableArchive& old);
    TOutcomeKind RewriteArchive(const TPackPlan& adds);
};

}  // namespace zabalko
