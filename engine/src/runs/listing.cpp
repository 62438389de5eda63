// The archive listing: synchronous, on the caller's thread; reads every entry
// header and skips the data. Shares the header reader with the extraction.
#include <stdexcept>
#include <string>

#include "format/archive_format.h"
#include "runs/run_context.h"
#include "runs/messages.h"
#include "platform/platform.h"
#include "runs/run_support.h"

namespace zabalko {

TInfoResults TRunContext::ListEntries(TFilesSpec& list)
{
    const std::string_view caption = SDeCompressErrorCaption;
    switch (CheckArchiveName(caption)) {
    case ReaderCheck::NoArchive:
        return irNoArchive;
    case ReaderCheck::ArchiveNotFound:
        return irArchiveNotFound;
    case ReaderCheck::Ok:
        break;
    }
    FCurrentFile.clear();

    TArchiveSource source;
    try {
        ArchiveHeader header;
        const HeaderCheck check = OpenOnCaller(source, header, caption);
        TDecompressionStream& stream = *source.Stream;
        switch (check) {
        case HeaderCheck::InvalidArchive:
            return irInvalidArchive;
        case HeaderCheck::BadPassword:
            return irBadPassword;
        case HeaderCheck::Ok:
            break;
        }
        FTotalSize = header.Total;
        if (header.Count < 0)
            throw ERunError("negative entry count");
        // The array grows as entries are read: a count read from the archive
        // never decides an allocation, and what the listing holds is bounded.
        std::int64_t nameBytes = 0;
        for (std::int32_t i = 0; i < header.Count; ++i) {
            EntryHook();
            if (Cancelled())
                throw EAbort();
            if (i >= kMaxListedEntries)
                throw std::length_error("the archive has more entries than a listing holds (" +
                                        std::to_string(kMaxListedEntries) + ")");
            const EntryHeader entry = ReadEntryHeader(stream);
            TFileSpec spec;
            spec.FullName = ShownName(entry.Stored, entry.Utf8);
            nameBytes += static_cast<std::int64_t>(spec.FullName.size());
            if (nameBytes > kMaxListedNameBytes)
                throw std::length_error("the archive's names are longer in all than a listing holds (" +
                                        std::to_string(kMaxListedNameBytes >> 20) + " MiB)");
            FCurrentFile = spec.FullName;
            SplitStoredName(spec);
            spec.Attr = entry.Attr;
            spec.Time = entry.Time;
            spec.Size = entry.Size;
            if (spec.Size < 0)
                throw ERunError("damaged entry size");
            FFileSize = spec.Size;
            const std::int64_t skip = spec.Size;
            list.push_back(std::move(spec));
            stream.Seek(skip, soCurrent);
        }
        return irOK;
    } catch (...) {
        NoteFailure(true, &source);
    }
    source.Close();
    ShowError(caption, msg::DeCompressError);
    return irError;
}

}  // namespace zabalko
