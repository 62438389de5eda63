// What the run bodies share: the password as held, the failure mapping,
// the progress reports, the readers' checks and opening of an archive, the
// texts' formatting, and the test seams the bodies call.
#include "runs/run_context.h"

#include <system_error>
#include <utility>

#include "codec/zlib_result.h"
#include "runs/messages.h"

namespace zabalko {

TRunContext::TRunContext(TZabalko& owner, std::shared_ptr<TEventPipe> events)
    : FOwner(owner), FEvents(std::move(events)), FPlacement(*FEvents, FCurrentFile)
{
}

void TRunContext::ClearFailure()
{
    FFailureCause = fcNone;
    FFailureText.clear();
    FFailureError = 0;
    FFailureCode = 0;
    FNotFound.clear();
    FKept.clear();
    FReadingPast = false;
    FEntries = {};
}

std::string TRunContext::PassWord() const
{
    std::string plain = FPassWord;
    for (char& c : plain)
        c = static_cast<char>(static_cast<unsigned char>(c) ^ kPassWordKey);
    return plain;
}

void TRunContext::SetPassWord(std::string_view value)
{
    FPassWord.assign(value);
    for (char& c : FPassWord)
        c = static_cast<char>(static_cast<unsigned char>(c) ^ kPassWordKey);
}

void TRunContext::NoteFileFailure(const std::string& path, int error)
{
    FFailureCause = fcFile;
    FFailureError = error;
    FFailureCode = 0;
    FFailureText = path + ": " + std::generic_category().message(error);
}

void TRunContext::NoteFileFailure(const std::string& path, int error, const char* reason)
{
    NoteFileFailure(path, error);
    if (reason)
        FFailureText = path + ": " + reason;
}

void TRunContext::NoteFailure(bool readingArchive, const TArchiveReader* reader)
{
    FFailureCause = fcOther;
    FFailureText.clear();
    FFailureError = 0;
    FFailureCode = 0;
    // A handler's exception ends the run at its event, whatever the worker
    // met after it while running ahead.
    std::exception_ptr handlerFailure;
    if (OnWorker()) {
        FEvents->Await(FEvents->Here().Posted);
        handlerFailure = FEvents->TakeEnd();
    }
    if (Cancelled() && !handlerFailure) {
        // A stop unwinds by whatever the run was doing: no failure of its own.
        FFailureCause = fcNone;
        return;
    }
    // So does a file that failed to go in place while the worker read on.
    const std::exception_ptr commitFailure = FPlacement.TakeFailure();
    const std::exception_ptr earlier = handlerFailure ? handlerFailure : commitFailure;
    try {
        if (earlier)
            std::rethrow_exception(earlier);
        throw;
    } catch (const EWriteError& e) {
        // What is written is never the archive being read: a file's or the
        // host's stream's failure.
        FFailureCause = fcFile;
        FFailureText = e.Detail().empty() ? std::string(e.what()) : e.Detail();
        FFailureError = e.Error();
    } catch (const EZlibError& e) {
        FFailureCode = e.Code();
        FFailureCause = readingArchive ? fcDamagedArchive : fcOther;
        FFailureText = readingArchive ? "the archive's compressed data is damaged or cut short" : "zlib failed";
    } catch (const EStreamError& e) {
        if (!e.Detail().empty()) {
            FFailureCause = fcFile;
            FFailureText = e.Detail();
            FFailureError = e.Error();
        } else if (readingArchive) {
            // A source that ended early under the inflater is cut short.
            FFailureCause = fcDamagedArchive;
            FFailureText = "the archive ends before its content does";
        } else {
            FFailureText = std::string("a file ended before its size was read: ") + FCurrentFile;
            FFailureCause = fcFile;
        }
    } catch (const ERunError& e) {
        FFailureCause = readingArchive ? fcDamagedArchive : fcOther;
        FFailureText = e.what();
    } catch (const ESealedError& e) {
        FFailureCause = fcDamagedArchive;
        FFailureText = e.what();
    } catch (const std::exception& e) {
        FFailureText = e.what();
    } catch (...) {
        FFailureText = "unknown failure";
    }
    if (FFailureCause == fcDamagedArchive && reader)
        FFailureText += reader->Where(FCurrentFile);
}

void TRunContext::ReportProgress(const TOnProgressEvent& handler, std::int64_t filePos,
                              std::int64_t archivePos)
{
    if (!handler)
        return;
    if (OnWorker())
        FEvents->Post(handler, FCurrentFile, filePos, FFileSize, archivePos, FTotalSize, FEntries);  // the event's own copy
    else
        handler(FOwner, FCurrentFile, filePos, FFileSize, archivePos, FTotalSize);
}

void TRunContext::ReaderProgress(const TOnProgressEvent& handler, TCustomZlibStream& sender)
{
    ControlStep();
    const std::int64_t p = sender.Position();
    ReportProgress(handler, FReadingPast ? 0 : p - FDonePos, p);
}

std::string Format(const char* message, const std::string& arg)
{
    std::string text(message);
    const auto at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, arg);
    return text;
}

ReaderCheck TRunContext::CheckArchiveName(std::string_view caption)
{
    if (FArchiveFile.empty()) {
        ShowError(caption, msg::NoArchive);
        return ReaderCheck::NoArchive;
    }
    if (!platform::IsRegularFile(FArchiveFile)) {
        ShowError(caption, msg::ArchiveNotFound);
        return ReaderCheck::ArchiveNotFound;
    }
    return ReaderCheck::Ok;
}

HeaderCheck TRunContext::OpenArchive(TArchiveReader& reader, std::string_view caption,
                                     TCustomZlibStream::TNotifyEvent progress)
{
    std::unique_ptr<platform::TFileStream> file = platform::OpenRead(FArchiveFile);
    if (!file)
        throw EReadError(platform::SystemError(FArchiveFile));
    const std::int64_t size = file->Size();
    FTotalSize = size;
    const HeaderCheck check = reader.Open(std::move(file), size, PassWord(), std::move(progress));
    if (check == HeaderCheck::InvalidArchive)
        ShowError(caption, msg::InvalidArchive);
    else if (check == HeaderCheck::BadPassword)
        ShowError(caption, msg::BadPassword);
    else
        FTotalSize = reader.Header().Total;
    return check;
}

HeaderCheck TRunContext::OpenOnCaller(TArchiveReader& reader, std::string_view caption)
{
    return OpenArchive(reader, caption, [this](TCustomZlibStream&) {
        if (Cancelled())
            throw EAbort();
    });
}

namespace {
platform::TTestSeam<void()> gEntryHook;
platform::TTestSeam<void()> gHeldHook;
platform::TTestSeam<void()> gStartHook;
}  // namespace

void SetStartHookForTesting(std::function<void()> hook)
{
    gStartHook.Set(std::move(hook));
}

void StartHook()
{
    gStartHook.CallIfSet();
}

void SetHeldHookForTesting(std::function<void()> hook)
{
    gHeldHook.Set(std::move(hook));
}

void HeldHook()
{
    gHeldHook.CallIfSet();
}

void SetEntryHookForTesting(std::function<void()> hook)
{
    gEntryHook.Set(std::move(hook));
}

void EntryHook()
{
    gEntryHook.CallIfSet();
}

}  // namespace zabalko
