// TArchiveSession: the demo's session with the archive named in its main
// window. It owns the component, runs its jobs with the progress window,
// keeps the private temporary folder, and offers the actions on the archive
// that the main window and the browser both give: unpack chosen entries,
// unpack them for use (open, drag out), add, delete, rename, test. The two
// windows are views of it: they ask it to act, and hear through its signals
// when a run starts and ends and when the archive has changed.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>

#include "archive_contents.h"
#include "zabalko/zabalko.h"

class QWidget;
class TfmPrubeh;

class TArchiveSession : public QObject {
    Q_OBJECT
public:
    // `progress` is the progress window; `window` the main window, over
    // which its questions and boxes come when no other window asks.
    TArchiveSession(TfmPrubeh* progress, QWidget* window);
    ~TArchiveSession() override;

    zabalko::TZabalko Component;
    // The progress window of its runs; the host may give another one before
    // a run.
    TfmPrubeh* Progress;

    // What a listing that did not succeed shows, in the window's language;
    // both views say it alike.
    static QString ListingText(zabalko::TInfoResults result);

    // The question before an unpack replaces a file that is already there,
    // over the window that asked. A test answers it.
    enum class TReplaceAnswer { Replace, Skip, ReplaceAll, SkipAll, Cancel };
    std::function<TReplaceAnswer(const QString& path)> AskReplace;

    // Opens a file with the desktop's application for it; a test replaces it.
    std::function<bool(const QUrl&)> OpenUrl;
    // An archive listed without its password needs it: asks for it; true
    // when there is one to list again with. The main window sets it.
    std::function<bool()> PasswordAsked;

    // What the end of a run hands on: true when it succeeded.
    using TThen = std::function<void(bool ok)>;

    // Starts `start` (a call of the component's) with the progress window
    // and returns: the event loop goes on while it runs, and `then` is
    // called once it has ended (after its success box, with `announce`).
    // A start refused at once has ended before Run returns. While a run is
    // active, another is not started: `then` hears false.
    void Run(const std::function<void()>& start, bool announce = true, TThen then = {});
    // The same, returning once the run has ended (a drag needs its files
    // before it starts): a local event loop that quits at the end.
    bool RunAndWait(const std::function<void()>& start, bool announce);
    bool Running() const { return FRunning; }
    // Dekomprimovat: the archive into the folder of the main window, asking
    // before a file there is replaced.
    void Unpack();
    // Unpacks the entries at these places of the listing into `dir`, as
    // Dekomprimovat does; `then` hears whether all came out.
    void ExtractEntries(const QList<int>& rows, const QString& dir, bool announce, TThen then = {});
    // Entries unpacked into the private temporary folder, for use: `then`
    // gets the URLs of their files once they are there (`names` their
    // stored names, `isLink` says which rows are links). A link is left
    // out: its text may lead anywhere, and what the desktop opens or a drop
    // copies is what it leads to. With `tell`, a box over `asking` names
    // the links left out.
    void UnpackForUse(const QList<int>& rows, const QStringList& names, const std::function<bool(int row)>& isLink,
                      bool tell, QWidget* asking, const std::function<void(const QList<QUrl>&)>& then);
    // Unpacked for a drag, which needs the files before it starts. With
    // `shown`, the URLs are of those names below the folder (a folder
    // dragged leaves as itself, not as its files).
    QList<QUrl> UnpackForDrag(const QList<int>& rows, const QStringList& names,
                              const std::function<bool(int row)>& isLink, QWidget* asking,
                              const QStringList& shown = {});
    // The archive's one listing, read in the background for both views: a
    // new request or a stop drops the one running. An archive that needs a
    // password listed without it, or with a wrong one, asks for it
    // (PasswordAsked) and is read again with it, kPasswordTries times at
    // most.
    void List();
    void StopListing();
    bool ListingActive() const;

    // The private temporary folder of the process (created when first
    // needed, removed with the session): a new folder below it per use.
    QString TemporaryFolder();
    // Adds files and folders (each folder keeping its name, with everything
    // below it) to the archive after a question over `asking`; below the
    // archive's folder `into` ("/" between its parts) when given.
    void AddToArchive(const QStringList& paths, QWidget* asking = nullptr, const QString& into = {});
    // The question before a delete of `count` entries (Ne the default).
    bool ConfirmDelete(int count, QWidget* asking = nullptr);
    // Deletes the entries at these places of the listing (those rows
    // alone: another entry of the same name stays), renames an entry or a
    // folder, tests the archive.
    void DeleteEntries(const QList<int>& rows);
    void RenameEntry(const QString& fullName, const QString& newName);
    void TestArchive();

signals:
    void ListingStarted();
    // What the listing read: the entries after irOK, none otherwise.
    void Listed(zabalko::TInfoResults result, TEntriesPtr entries);
    void RunStarted();
    void RunEnded(bool ok);
    // A pack or a change of the archive succeeded: the views list it again.
    void ArchiveChanged();

private:
    // The files of chosen entries and the folder they go to, for use.
    struct TForUse {
        QList<int> Rows;
        QStringList Names;
        QString Folder;
        QList<QUrl> Urls() const;
    };
    TForUse ForUse(const QList<int>& rows, const QStringList& names, const std::function<bool(int row)>& isLink,
                   bool tell, QWidget* asking);
    zabalko::TUnpackRequest EntriesRequest(const QList<int>& rows, const QString& dir);
    // The request asks AskReplace before it replaces a file; "all" answers
    // hold for the rest of its run.
    zabalko::TUnpackRequest Asking(zabalko::TUnpackRequest request);
    void ListOnce();
    void Finished(bool ok, const QString& successText);
    void Ended(bool ok);
    QWidget* Over(QWidget* asking) const;

    QWidget* FWindow;
    TArchiveLister* FLister;
    static constexpr int kPasswordTries = 3;
    int FPasswordsAsked = 0;  // for the listing asked for last
    bool FRunning = false;   // from Run until the run's end has been handed on
    bool FFinished = false;  // the run's finish event came
    bool FAnnounce = true;   // the success box of the run
    TThen FThen;
    std::unique_ptr<QTemporaryDir> FTemporary;
    int FTemporaryCount = 0;
};
