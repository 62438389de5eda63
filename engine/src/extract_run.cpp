// The extraction run: checks the settings and the target folder, opens the
// archive, checks magic, password and free space, then writes every entry
// under a temporary name beside its target and renames it into place.
#include "messages.h"
#include "platform/platform.h"
#include "run_support.h"
#include "zabalko/zabalko.h"

namespace zabalko {

namespace {


}  // namespace

void TZabalko::DeCompressProgress(TCustomZlibStream& sender)
{
    ControlStep();
    const std::int64_t p = sender.Position();
    ReportProgress(FOnDeCompress, static_cast<std::int32_t>(p - FDonePos), static_cast<std::int32_t>(p));
}

TDeCompressResults TZabalko::ExecuteDeCompress()
{
    const std::string_view caption = SDeCompressErrorCaption;
    if (!ClaimRun(2)) {
        ShowError(caption, msg::DeCompressBusy);
        return drBusy;
    }
    TRunRelease release([this] { ReleaseRun(); });

    switch (CheckArchiveName()) {
    case ReaderCheck::NoArchive:
        return drNoArchive;
    case ReaderCheck::ArchiveNotFound:
        return drArchiveNotFound;
    case ReaderCheck::Ok:
        break;
    }
    if (FExtractDir.empty()) {
        ShowError(caption, msg::NoExtractDir);
        return drNoExtractDir;
    }
    if (!platform::DirectoryExists(FExtractDir) && !platform::ForceDirectories(FExtractDir)) {
        ShowError(caption, msg::CannotCreateDir);
        return drCannotCreateDir;
    }
    if (!platform::ProbeFileCreate(FExtractDir + "_Test_.qwx")) {
        ShowError(caption, msg::DirNotWritable);
        return drDirNotWritable;
    }
    FCurrentFile.clear();

    // The entry being written; destroying it uncommitted deletes it, and it
    // is the only file a failed run deletes.
    platform::TTempFile partial;
    try {
        // Leaving this block releases the stream, then closes the archive.
        std::int64_t fileSize = 0;
        const auto file = OpenArchiveForReading(fileSize);
        TDecompressionStream stream(*file);
        FDecompressStream = &stream;
        FDeCompressHook = [this](TCustomZlibStream& sender) { DeCompressProgress(sender); };
        stream.SetOnProgress(FDeCompressHook);
        const TDeCompressResults outcome = ExtractEntries(stream, fileSize, partial);
        FDecompressStream = nullptr;
        return outcome;
    } catch (...) {
        // Stream and archive file are released by now.
    }
    FDecompressStream = nullptr;
    partial.Discard();
    if (Cancelled())
        return drAborted;
    ShowError(caption, msg::DeCompressError);
    return drError;
}

}  // namespace zabalko

namespace zabalko {

TDeCompressResults TZabalko::ExtractEntries(TDecompressionStream& stream, std::int64_t fileSize,
                                            platform::TTempFile& partial)
{
    const std::string_view caption = SDeCompressErrorCaption;
    ArchiveHeader header;
    switch (ReadHeader(stream, fileSize, header)) {
    case HeaderCheck::InvalidArchive:
        return drInvalidArchive;
    case HeaderCheck::BadPassword:
        return drBadPassword;
    case HeaderCheck::Ok:
        break;
    }
    FTotalSize = header.Total;
    if (platform::DriveFreeSpace(FExtractDir) < header.Total) {
        ShowError(caption, msg::DiskFull);
        return drDiskFull;
    }

    for (std::int32_t i = 0; i < header.Count; ++i) {
        const std::string stored = ReadStoredName(stream);
        FCurrentFile = FExtractDir + NativeName(stored);
        const std::int32_t attr = ReadInt32(stream);
        const double time = ReadDouble(stream);
        const std::int32_t size = ReadInt32(stream);
        if (size < 0)
            throw ERunError("damaged entry size");
        FFileSize = size;
        FDonePos = static_cast<std::int32_t>(stream.Position());

        // A name may not climb out of the target, nor hide a NUL that would
        // cut the path short.
        if (HasParentComponent(stored) || stored.find('\0') != std::string::npos) {
            ShowError(caption, Format(msg::CannotCreateFile, FCurrentFile));
            return drCannotCreateFile;
        }
        platform::ForceDirectories(DirectoryPart(FCurrentFile));
        if (!platform::MayReplace(FCurrentFile) || !partial.Create(FCurrentFile)) {
            ShowError(caption, Format(msg::CannotCreateFile, FCurrentFile));
            return drCannotCreateFile;
        }
        partial.Stream().CopyFrom(stream, size);
        if (FOnDeCompress)
            ReportProgress(FOnDeCompress, size, FDonePos + size);
        FDonePos += size;
        partial.Commit();
        platform::SetFileDateTime(FCurrentFile, time);
        platform::FileSetAttr(FCurrentFile, attr);
    }
    return drOK;
}

}  // namespace zabalko
