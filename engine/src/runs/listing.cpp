// The archive listing: synchronous, on the caller's thread; reads every entry
// header, and the content past, through the one reader, or the catalogue
// in an archive's tail.
#include <stdexcept>
#include <string>

#include "format/archive_format.h"
#include "runs/list_run.h"
#include "codec/sealed_stream.h"
#include "handover/event_pipe.h"
#include "zabalko/name_patterns.h"
#include "runs/messages.h"
#include "platform/platform.h"
#include "runs/run_support.h"

namespace zabalko {

TOutcomeKind TListRun::ListEntries(TFilesSpec& list)
{
    if (const TOutcomeKind checked = CheckArchiveName(); checked != ocDone)
        return checked;
    FCurrentFile.clear();

    TArchiveReader reader;
    try {
        // On the worker (List) with the pause and stop of every run; on the
        // caller's thread with the stop test alone.
        const TOutcomeKind opened = OnWorker() ? OpenArchive(reader, [this](TStream&) { ControlStep(); })
                                               : OpenOnCaller(reader);
        if (opened != ocDone)
            return opened;
        // The array grows as entries are read: a count read from the archive
        // never decides an allocation, and what the listing holds is bounded.
        // The listing alone holds every name at once: its bound on their
        // bytes is its own.
        std::int64_t nameBytes = 0;
        const auto add = [&](const EntryHeader& entry) {
            TFileSpec spec = ListedSpec(entry);
            nameBytes += static_cast<std::int64_t>(spec.FullName.size() + entry.Link.size());
            if (nameBytes > kMaxListedNameBytes)
                throw std::length_error("the archive's names are longer in all than a listing holds (" +
                                        std::to_string(kMaxListedNameBytes >> 20) + " MiB)");
            FCurrentFile = spec.FullName;
            FFileSize = spec.Size;
            list.push_back(std::move(spec));
        };
        if (const TCatalogue* catalogue = reader.Catalogue()) {
            // The catalogue says it all, checked as the tail was read: no
            // entry is inflated. What it holds is in memory already: the
            // listing is sized by it.
            const std::vector<EntryHeader>& facts = reader.CataloguedFacts();
            list.reserve(list.size() + catalogue->Entries.size() + facts.size());
            for (const TCatalogueEntry& entry : catalogue->Entries) {
                EntryHook();
                if (OnWorker())
                    ControlStep();
                else if (Cancelled())
                    throw EAbort();
                add(entry.Header);
            }
            for (const EntryHeader& fact : facts)
                add(fact);
            FCurrentFile.clear();
            return ocDone;
        }
        while (reader.HasNext()) {
            EntryHook();
            if (OnWorker())
                ControlStep();
            else if (Cancelled())
                throw EAbort();
            reader.Next();
            add(reader.Entry());
        }
        // The folders and links that the archive keeps, after the files.
        while (reader.NextFact())
            add(reader.Entry());
        // Read to its end as every reader does: the same bytes get the same
        // verdict from a listing as from a test or an unpack.
        FCurrentFile.clear();
        reader.Finish();
        return ocDone;
    } catch (...) {
        NoteFailure(true, &reader);
    }
    reader.Close();
    // A listing on the caller's thread that was stopped shows its box as
    // well, as it always has; on the worker, as every run, it does not.
    const TOutcomeKind failed = ReaderFailure();
    if (failed != ocStopped || !OnWorker())
        Tell(miDeCompressError);
    return failed;
}

}  // namespace zabalko
