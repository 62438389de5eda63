// The integrity test: reads the whole archive the way the extraction does and
// writes nothing: the header and password, every entry's header and data,
// the zlib data to its end with its checksum, and nothing after it.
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

    TArchiveSource source;
    TTestResults outcome = trError;
    try {
        OpenArchiveForReading(source, [this](TCustomZlibStream& sender) { ReaderProgress(FOnTest, sender); });
        outcome = TestEntries(*source.Stream, source.FileSize);
    } catch (...) {
        NoteFailure(true, &source);
        if (Cancelled())
            outcome = trAborted;
        else if (FFailureCause == fcDamagedArchive)
            outcome = trDamagedArchive;
        else
            outcome = trError;
    }
    source.Close();
    if (outcome == trDamagedArchive)
        ShowError(caption, msg::ArchiveDamaged);
    else if (outcome == trError)
        ShowError(caption, msg::TestError);
    return outcome;
}

TTestResults TRunContext::TestEntries(TDecompressionStream& stream, std::int64_t fileSize)
{
    ArchiveHeader header;
    switch (ReadHeader(stream, fileSize, header, STestErrorCaption)) {
    case HeaderCheck::InvalidArchive:
        return trInvalidArchive;
    case HeaderCheck::BadPassword:
        return trBadPassword;
    case HeaderCheck::Ok:
        break;
    }
    FTotalSize = header.Total;
    if (header.Count < 0)
        throw ERunError("the archive declares a negative number of entries");
    FEntries = {0, header.Count};

    for (std::int32_t i = 0; i < header.Count; ++i) {
        EntryHook();
        ControlStep();
        // Attributes and time: any value is an archive's.
        const EntryHeader entry = ReadEntryHeader(stream);
        FCurrentFile = NativeName(entry.Stored, entry.Utf8);
        const std::int64_t size = entry.Size;
        if (size < 0)
            throw ERunError("entry " + std::to_string(i + 1) + " declares a negative size");
        FFileSize = size;
        FDonePos = stream.Position();
        stream.Seek(size, soCurrent);
        FEntries.Done = i + 1;
        if (FOnTest)
            ReportProgress(FOnTest, size, FDonePos + size);
        FDonePos += size;
    }

    // Past the last entry: the stream must end here, its checksum must
    // match, and the file must end with it.
    FCurrentFile.clear();
    const std::int64_t left = stream.ReadToEnd();
    if (left > 0)
        throw ERunError(std::to_string(left) + " bytes of content follow the last entry");
    if (stream.InputFollows())
        throw ERunError("data follows the end of the compressed stream");
    CatchUp();
    return trOK;
}

}  // namespace zabalko
