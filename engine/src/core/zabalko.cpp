// TZabalko's public surface: every call goes to the implementation object.
#include "zabalko/zabalko.h"

#include "core/component.h"
#include "format/archive_reader.h"
#include "platform/platform.h"

namespace zabalko {

// Forwards the host's calls to one TZabalkoImpl, which holds the properties, the worker and the
// last run. Setters write plain values there, mostly into FSettings, without a lock. An operation
// gathers the properties into a request, SettingsOf turns the request into a run's settings, and
// StartRun hands those to the worker; the calls that answer directly take the same path but end in
// ReadArchiveInfo or DeCompressToStream. A run works from its own snapshot, so a property changed
// after a start counts for the next one. Results are read back from the last run's record.
TZabalko::TZabalko() : FImpl(std::make_unique<TZabalkoImpl>(*this)) {}

// Must run on the main thread: Shutdown pumps the worker's hand-overs here, so the host's handlers
// can still be called from inside this destructor.
TZabalko::~TZabalko()
{
    // While the runs end, their events still reach handlers that may look
    // at this component: the implementation stays whole until they have.
    FImpl->Shutdown();
}

const std::string& TZabalko::ArchiveFile() const { return FImpl->FSettings.ArchiveFile; }
void TZabalko::SetArchiveFile(std::string value) { FImpl->FSettings.ArchiveFile = std::move(value); }
const std::shared_ptr<TStream>& TZabalko::ArchiveStream() const { return FImpl->FSettings.ArchiveStream; }
// The stream is shared, not copied: a run's snapshot holds its own reference, so replacing the
// property during a run neither ends the old stream nor moves the run to the new one.
void TZabalko::SetArchiveStream(std::shared_ptr<TStream> stream) { FImpl->FSettings.ArchiveStream = std::move(stream); }
TCompressionLevel TZabalko::CompressLevel() const { return FImpl->FSettings.CompressLevel; }
void TZabalko::SetCompressLevel(TCompressionLevel value) { FImpl->FSettings.CompressLevel = value; }
int TZabalko::Threads() const { return FImpl->FSettings.Threads; }
// A negative count is stored as 0, so -3 reads back as 0; there is no upper limit at this point.
void TZabalko::SetThreads(int value) { FImpl->FSettings.Threads = value < 0 ? 0 : value; }
TThreadPriority TZabalko::ThreadPriority() const { return FImpl->FThreadPriority; }
// Kept beside FSettings rather than in it: the priority belongs to the worker thread, which is
// given it with each start, and not to the job's settings.
void TZabalko::SetThreadPriority(TThreadPriority value) { FImpl->FThreadPriority = value; }
std::string TZabalko::PassWord() const { return FImpl->FSettings.PassWord(); }
void TZabalko::SetPassWord(std::string_view value) { FImpl->FSettings.SetPassWord(value); }
bool TZabalko::Encrypt() const { return FImpl->FSettings.Encrypt; }
void TZabalko::SetEncrypt(bool value) { FImpl->FSettings.Encrypt = value; }
const std::string& TZabalko::ExtractDir() const { return FImpl->FSettings.ExtractDir; }

void TZabalko::SetExtractDir(std::string value)
{
    // The getter returns the folder form, which may differ from what was set: "out" reads back as
    // "out/", while an empty path stays empty.
    FImpl->FSettings.ExtractDir = AsFolder(std::move(value));
}

// Gives the host the live list to edit in place. The edits go straight into FSettings and are
// picked up when the next request is made.
TStrings& TZabalko::FilesToCompress() { return FImpl->FSettings.FilesToCompress; }
const TStrings& TZabalko::FilesToCompress() const { return FImpl->FSettings.FilesToCompress; }
void TZabalko::SetFilesToCompress(const TStrings& value) { FImpl->FSettings.FilesToCompress = value; }
const std::string& TZabalko::BaseDir() const { return FImpl->FSettings.BaseDir; }
void TZabalko::SetBaseDir(std::string value)
{
    FImpl->FSettings.BaseDir = AsFolder(std::move(value));
}
TStrings& TZabalko::FilesToExtract() { return FImpl->FSettings.FilesToExtract; }
const TStrings& TZabalko::FilesToExtract() const { return FImpl->FSettings.FilesToExtract; }
void TZabalko::SetFilesToExtract(const TStrings& value) { FImpl->FSettings.FilesToExtract = value; }
TStrings& TZabalko::FilesToExclude() { return FImpl->FSettings.FilesToExclude; }
const TStrings& TZabalko::FilesToExclude() const { return FImpl->FSettings.FilesToExclude; }
void TZabalko::SetFilesToExclude(const TStrings& value) { FImpl->FSettings.FilesToExclude = value; }
const std::vector<std::int32_t>& TZabalko::EntriesToExtract() const { return FImpl->FSettings.EntriesToExtract; }
void TZabalko::SetEntriesToExtract(std::vector<std::int32_t> value) { FImpl->FSettings.EntriesToExtract = std::move(value); }
TStrings& TZabalko::FilesToDelete() { return FImpl->FSettings.FilesToDelete; }
const TStrings& TZabalko::FilesToDelete() const { return FImpl->FSettings.FilesToDelete; }
void TZabalko::SetFilesToDelete(const TStrings& value) { FImpl->FSettings.FilesToDelete = value; }
const std::vector<std::int32_t>& TZabalko::EntriesToDelete() const { return FImpl->FSettings.EntriesToDelete; }
void TZabalko::SetEntriesToDelete(std::vector<std::int32_t> value) { FImpl->FSettings.EntriesToDelete = std::move(value); }
const std::vector<TRename>& TZabalko::Renames() const { return FImpl->FSettings.Renames; }
void TZabalko::SetRenames(std::vector<TRename> value) { FImpl->FSettings.Renames = std::move(value); }
bool TZabalko::KeepExistingFiles() const { return FImpl->FSettings.KeepExisting; }
void TZabalko::SetKeepExistingFiles(bool value) { FImpl->FSettings.KeepExisting = value; }
// The list belongs to the last run, and the next claim replaces that run's object. Copy the list
// if it has to outlive another start.
const TStrings& TZabalko::NotFoundInArchive() const { return FImpl->NotFoundInArchive(); }
// True just for a regular, non-empty file whose beginning is not that of an archive. False
// therefore does not mean "an archive": it is also the answer when no file was opened, for
// anything not regular and for a file of 0 bytes.
bool IsFileButNoArchive(const std::string& path)
{
    platform::TFileFacts facts;
    const std::unique_ptr<platform::TFileStream> file = platform::OpenToPack(path, facts);
    // The order matters: the pointer is tested before it is dereferenced, and the content is
    // looked at last, once the facts have shown a regular file with something in it.
    return file && facts.Regular && facts.Size > 0 && !StartsAsArchive(*file);
}

const TStrings& TZabalko::KeptFiles() const { return FImpl->KeptFiles(); }
const TStrings& TZabalko::LeftOutFiles() const { return FImpl->LeftOutFiles(); }
const std::vector<TSkippedFile>& TZabalko::SkippedFiles() const { return FImpl->SkippedFiles(); }
bool TZabalko::StoreUnixFacts() const { return FImpl->FSettings.StoreUnixFacts; }
void TZabalko::SetStoreUnixFacts(bool value) { FImpl->FSettings.StoreUnixFacts = value; }
bool TZabalko::FollowLinks() const { return FImpl->FSettings.FollowLinks; }
void TZabalko::SetFollowLinks(bool value) { FImpl->FSettings.FollowLinks = value; }
bool TZabalko::SkipUnreadableFiles() const { return FImpl->FSettings.SkipUnreadable; }
void TZabalko::SetSkipUnreadableFiles(bool value) { FImpl->FSettings.SkipUnreadable = value; }
bool TZabalko::MessageDetail() const { return FImpl->FSettings.MessageDetail; }
void TZabalko::SetMessageDetail(bool value) { FImpl->FSettings.MessageDetail = value; }
TMessageLanguage TZabalko::MessageLanguage() const { return FImpl->FSettings.MessageLanguage; }
void TZabalko::SetMessageLanguage(TMessageLanguage value) { FImpl->FSettings.MessageLanguage = value; }
bool TZabalko::DisplayMessages() const { return FImpl->FDisplayMessages.load(); }
// An atomic outside FSettings, so a change is well defined even while another thread reads it,
// unlike the plain members written by the setters above.
void TZabalko::SetDisplayMessages(bool value) { FImpl->FDisplayMessages.store(value); }

const TOnProgressEvent& TZabalko::OnCompress() const { return FImpl->FSettings.OnCompress; }
// The progress handlers are part of FSettings and so go with the run's settings; the finish
// handlers further down are members of the component itself.
void TZabalko::SetOnCompress(TOnProgressEvent handler) { FImpl->FSettings.OnCompress = std::move(handler); }
const TOnProgressEvent& TZabalko::OnDeCompress() const { return FImpl->FSettings.OnDeCompress; }
void TZabalko::SetOnDeCompress(TOnProgressEvent handler) { FImpl->FSettings.OnDeCompress = std::move(handler); }
const TOnProgressEvent& TZabalko::OnTest() const { return FImpl->FSettings.OnTest; }
void TZabalko::SetOnTest(TOnProgressEvent handler) { FImpl->FSettings.OnTest = std::move(handler); }

// Tries the sources in a fixed order. An event being delivered from the pipe carries its own
// counts, and these win because the worker may already be further on than the event the handler is
// looking at.
TEntryProgress TZabalko::EventEntries() const
{
    if (const std::optional<TEntryProgress> delivering = FImpl->FEvents->Delivering())
        return *delivering;
    // A run on the caller's thread calls its handler directly.
    if (FImpl->RunKind() != 0 && !FImpl->FThreaded.load())
        return FImpl->RunEntries();
    // Reached when idle, and also during a background run with no event in delivery: the worker's
    // live counts are not read from here, the caller gets default values.
    return {};
}
const TOnCompressFinish& TZabalko::OnCompressFinish() const { return FImpl->FOnCompressFinish; }
void TZabalko::SetOnCompressFinish(TOnCompressFinish handler) { FImpl->FOnCompressFinish = std::move(handler); }
const TOnDeCompressFinish& TZabalko::OnDeCompressFinish() const { return FImpl->FOnDeCompressFinish; }
void TZabalko::SetOnDeCompressFinish(TOnDeCompressFinish handler) { FImpl->FOnDeCompressFinish = std::move(handler); }
const TOnTestFinish& TZabalko::OnTestFinish() const { return FImpl->FOnTestFinish; }
void TZabalko::SetOnTestFinish(TOnTestFinish handler) { FImpl->FOnTestFinish = std::move(handler); }

// The properties are requests: each job's operation makes its request of
// them and runs that.
TPackRequest TZabalko::PackRequest() const
{
    const TRunSettings& s = FImpl->FSettings;
    // Designated initializers have to follow the order in which the request declares its fields,
    // so a new field goes in at its own place. PassWord is an empty optional, which SettingsOf can
    // tell apart from a password that is an empty string.
    return {.Archive = s.ArchiveFile,
            .Stream = s.ArchiveStream,
            .Files = s.FilesToCompress,
            .BaseDir = s.BaseDir,
            .Level = s.CompressLevel,
            .Encrypt = s.Encrypt,
            .StoreUnixFacts = s.StoreUnixFacts,
            .FollowLinks = s.FollowLinks,
            .SkipUnreadable = s.SkipUnreadable,
            .PassWord = std::nullopt};
}

TUnpackRequest TZabalko::UnpackRequest() const
{
    const TRunSettings& s = FImpl->FSettings;
    // OnExisting stays empty, so in a request made of the properties KeepExisting is the one word
    // on files that are already there.
    return {.Archive = s.ArchiveFile,
            .Stream = s.ArchiveStream,
            .Target = s.ExtractDir,
            .Names = s.FilesToExtract,
            .Exclude = s.FilesToExclude,
            .Entries = s.EntriesToExtract,
            .KeepExisting = s.KeepExisting,
            .OnExisting = {},
            .PassWord = std::nullopt};
}

TTestRequest TZabalko::TestRequest() const
{
    const TRunSettings& s = FImpl->FSettings;
    return {.Archive = s.ArchiveFile, .Stream = s.ArchiveStream, .PassWord = std::nullopt};
}

TListRequest TZabalko::ListRequest() const
{
    const TRunSettings& s = FImpl->FSettings;
    // The same three fields as in TestRequest, but a type of its own: the type is what makes Start
    // choose a listing rather than a test.
    return {.Archive = s.ArchiveFile, .Stream = s.ArchiveStream, .PassWord = std::nullopt};
}

TUpdateRequest TZabalko::UpdateRequest() const
{
    const TRunSettings& s = FImpl->FSettings;
    // Add takes the same list that Compress packs, so names left in FilesToCompress from an
    // earlier pack are added by an update too. ArchiveStream, Encrypt and SkipUnreadable are not
    // passed on in this request, unlike in PackRequest.
    return {.Archive = s.ArchiveFile,
            .Add = s.FilesToCompress,
            .BaseDir = s.BaseDir,
            .Level = s.CompressLevel,
            .StoreUnixFacts = s.StoreUnixFacts,
            .FollowLinks = s.FollowLinks,
            .Delete = s.FilesToDelete,
            .DeleteEntries = s.EntriesToDelete,
            .Renames = s.Renames,
            .Into = {},
            .PassWord = std::nullopt};
}

void TZabalko::Compress() { Start(PackRequest()); }
void TZabalko::DeCompress() { Start(UnpackRequest()); }
void TZabalko::Test() { Start(TestRequest()); }
void TZabalko::List() { Start(ListRequest()); }
void TZabalko::Update() { Start(UpdateRequest()); }
// The request's type picks both the SettingsOf overload and the job, so the two cannot disagree. A
// new kind of request needs an overload here and a row in the table of jobs.
void TZabalko::Start(const TPackRequest& r) { FImpl->StartRun(TJob::Compress, FImpl->SettingsOf(r)); }
void TZabalko::Start(const TUnpackRequest& r) { FImpl->StartRun(TJob::DeCompress, FImpl->SettingsOf(r)); }
void TZabalko::Start(const TTestRequest& r) { FImpl->StartRun(TJob::Test, FImpl->SettingsOf(r)); }
// ListOnWorker, not List: this listing runs in the background and reports through its finish
// event, while ListNow returns its result to the caller.
void TZabalko::Start(const TListRequest& r) { FImpl->StartRun(TJob::ListOnWorker, FImpl->SettingsOf(r)); }
void TZabalko::Start(const TUpdateRequest& r) { FImpl->StartRun(TJob::Update, FImpl->SettingsOf(r)); }
const TOnUpdateFinish& TZabalko::OnUpdateFinish() const { return FImpl->FOnUpdateFinish; }
void TZabalko::SetOnUpdateFinish(TOnUpdateFinish handler) { FImpl->FOnUpdateFinish = std::move(handler); }
const TOnListFinish& TZabalko::OnListFinish() const { return FImpl->FOnListFinish; }
void TZabalko::SetOnListFinish(TOnListFinish handler) { FImpl->FOnListFinish = std::move(handler); }
TInfoResults TZabalko::ReadArchiveInfo(TFilesSpec& list) { return ListNow(ListRequest(), list); }
TDeCompressResults TZabalko::DeCompressToStream(TStream& destination)
{
    return UnpackToStream(UnpackRequest(), destination);
}
TInfoResults TZabalko::ListNow(const TListRequest& r, TFilesSpec& list)
{
    return FImpl->ReadArchiveInfo(FImpl->SettingsOf(r), list);
}
TDeCompressResults TZabalko::UnpackToStream(const TUnpackRequest& r, TStream& destination)
{
    return FImpl->DeCompressToStream(FImpl->SettingsOf(r), destination);
}
void TZabalko::Pause() { FImpl->Pause(); }
void TZabalko::Resume() { FImpl->Resume(); }
void TZabalko::Stop() { FImpl->Stop(); }

// This and the next four getters read one record, so they describe the same run as long as no new
// run is claimed between the calls.
TFailureCause TZabalko::LastFailureCause() const { return FImpl->LastOutcome().Cause; }
const std::string& TZabalko::LastFailureText() const { return FImpl->LastOutcome().Detail; }
int TZabalko::LastFailureSystemError() const { return FImpl->LastOutcome().SystemError; }
int TZabalko::LastFailureLibraryCode() const { return FImpl->LastOutcome().LibraryCode; }
const TOutcome& TZabalko::LastOutcome() const { return FImpl->LastOutcome(); }
void TZabalko::SetDelivery(std::shared_ptr<TDelivery> delivery)
{
    FImpl->SetDelivery(std::move(delivery));
}

const char* Version()
{
    return ZABALKO_VERSION_STRING;
}
// Shows the low byte of the state word, so a stop request does not disturb it: with the cancelled
// bit set, 0x101 still gives 1.
std::uint8_t TZabalko::RunKind() const { return FImpl->RunKind(); }
bool TZabalko::Paused() const { return FImpl->FPaused.load(); }
// Stays true while the finish handler of a background run is called, although RunKind is already 0
// by then: RunJob releases the claim before the event, and ReleaseWorker clears this flag after
// it.
bool TZabalko::Threaded() const { return FImpl->FThreaded.load(); }

}  // namespace zabalko
