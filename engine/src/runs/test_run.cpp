// The integrity test: reads the whole archive through the reader that every
// job reads with, and writes nothing: the same bytes get the same verdict.
#include <string>

#include "format/archive_format.h"
#include "runs/test_run.h"
#include "codec/sealed_stream.h"
#include "handover/event_pipe.h"
#include "zabalko/name_patterns.h"
#include "platform/platform.h"
#include "runs/messages.h"
#include "runs/run_support.h"

namespace zabalko {

TOutcomeKind TTestRun::Execute()
{
    if (const TOutcomeKind checked = CheckArchiveName(); checked != ocDone)
        return checked;
    FCurrentFile.clear();

    TArchiveReader reader;
    TOutcomeKind outcome = ocFailed;
    // A file with a catalogue is inflated on every core the Threads
    // property allows.
    reader.SetThreads(EffectiveThreads(FThreads));
    try {
        if (const TOutcomeKind opened =
                OpenArchive(reader, [this](TStream& sender) { ReaderProgress(FOnTest, sender); });
            opened != ocDone)
            return opened;
        reader.CheckNames();
        outcome = TestEntries(reader);
    } catch (...) {
        NoteFailure(true, &reader);
        outcome = ReaderFailure();
    }
    reader.Close();
    if (outcome == ocDamaged)
        Tell(miArchiveDamaged);
    else if (outcome == ocFailed)
        Tell(miTestError);
    return outcome;
}

TOutcomeKind TTestRun::TestEntries(TArchiveReader& reader)
{
    TContentStream& stream = reader.Content();
    FEntries = {0, reader.Header().Count};
    while (reader.HasNext()) {
        EntryHook();
        ControlStep();
        reader.Next();
        // Attributes and time: any value is an archive's.
        const EntryHeader& entry = reader.Entry();
        FCurrentFile = NativeName(entry.Stored, entry.Utf8);
        const std::int64_t size = entry.Size;
        FFileSize = size;
        FDonePos = stream.Position();
        stream.Seek(size, soCurrent);
        FEntries.Done = reader.Index() + 1;
        if (FOnTest)
            ReportProgress(FOnTest, size, FDonePos + size);
        FDonePos += size;
    }
    FCurrentFile.clear();
    reader.Finish();
    CatchUp();
    return ocDone;
}

}  // namespace zabalko
