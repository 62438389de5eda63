// The integrity test: reads the whole archive through the reader that every
// job reads with, and writes nothing: the same bytes get the same verdict.
#include <string>

#include "format/archive_format.h"
#include "runs/run_context.h"
#include "runs/messages.h"
#include "runs/run_support.h"

namespace zabalko {

int TRunContext::ExecuteTest()
{
    const std::string_view caption = STestErrorCaption;
    switch (CheckArchiveName(caption)) {
    case ReaderCheck::NoArchive:
        return trNoArchive;
    case ReaderCheck::ArchiveNotFound:
        return trArchiveNotFound;
    case ReaderCheck::Ok:
        break;
    }
    FCurrentFile.clear();

    TArchiveReader reader;
    TTestResults outcome = trError;
    try {
        switch (OpenArchive(reader, caption, [this](TCustomZlibStream& sender) { ReaderProgress(FOnTest, sender); })) {
        case HeaderCheck::InvalidArchive:
            return trInvalidArchive;
        case HeaderCheck::BadPassword:
            return trBadPassword;
        case HeaderCheck::Ok:
            break;
        }
        outcome = TestEntries(reader);
    } catch (...) {
        NoteFailure(true, &reader);
        if (Cancelled())
            outcome = trAborted;
        else if (FFailureCause == fcDamagedArchive)
            outcome = trDamagedArchive;
        else
            outcome = trError;
    }
    reader.Close();
    if (outcome == trDamagedArchive)
        ShowError(caption, msg::ArchiveDamaged);
    else if (outcome == trError)
        ShowError(caption, msg::TestError);
    return outcome;
}

TTestResults TRunContext::TestEntries(TArchiveReader& reader)
{
    TDecompressionStream& stream = reader.Content();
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
    return trOK;
}

}  // namespace zabalko
