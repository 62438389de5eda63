// The session: the component, its runs with the progress window, and the
// actions on the archive. Its texts are the main window's (the translations
// keep them under its name).
#include "archive_session.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <optional>
#include <utility>

#include "fMainForm.h"
#include "fPrubeh.h"
#include "qt_host.h"
#include "zabalko/folder_walk.h"

using namespace zabalko;

namespace {

// A question whose answer changes the archive: Ano or Ne, `no` the default
// when it is.
bool Confirmed(QWidget* parent, const QString& text, bool noIsDefault)
{
    // Any way of closing the box without a button counts as No, because the escape button is set
    // to it, so the caller goes ahead only on an explicit Yes.
    QMessageBox question(QMessageBox::Question, TfmMainForm::tr("Potvrzení"), text,
                         QMessageBox::Yes | QMessageBox::No, parent);
    question.setDefaultButton(noIsDefault ? QMessageBox::No : QMessageBox::Yes);
    question.setEscapeButton(QMessageBox::No);
    FitCaption(question);
    return question.exec() == QMessageBox::Yes;
}

// Escape or the window's close button makes clickedButton() return the escape button, so both end
// as Cancel. The chain falls back to Cancel as well, which leaves the file in place.
TArchiveSession::TReplaceAnswer ReplaceQuestion(QWidget* parent, const QString& path)
{
    using TAnswer = TArchiveSession::TReplaceAnswer;
    QMessageBox question(QMessageBox::Question, TfmMainForm::tr("Potvrzení"),
                         TfmMainForm::tr("Soubor '%1' již existuje. Nahradit ho souborem z archivu?").arg(path),
                         QMessageBox::NoButton, parent);
    QPushButton* replace = question.addButton(TfmMainForm::tr("&Nahradit"), QMessageBox::YesRole);
    QPushButton* skip = question.addButton(TfmMainForm::tr("&Přeskočit"), QMessageBox::NoRole);
    QPushButton* replaceAll = question.addButton(TfmMainForm::tr("Nahradit &vše"), QMessageBox::YesRole);
    QPushButton* skipAll = question.addButton(TfmMainForm::tr("Př&eskočit vše"), QMessageBox::NoRole);
    QPushButton* cancel = question.addButton(TfmMainForm::tr("&Zrušit"), QMessageBox::RejectRole);
    // What is there stays unless the user says otherwise.
    question.setDefaultButton(skip);
    question.setEscapeButton(cancel);
    FitCaption(question);
    question.exec();
    const QAbstractButton* clicked = question.clickedButton();
    return clicked == replace      ? TAnswer::Replace
           : clicked == skip       ? TAnswer::Skip
           : clicked == replaceAll ? TAnswer::ReplaceAll
           : clicked == skipAll    ? TAnswer::SkipAll
                                   : TAnswer::Cancel;
}

}  // namespace

// Sets the default hooks and ties the component's events to the session: progress goes straight to
// the progress window, and every finish event goes through Finished, which closes the run that Run
// opened.
TArchiveSession::TArchiveSession(TfmPrubeh* progress, QWidget* window)
    : QObject(window), Progress(progress), FWindow(window)
{
    OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    // The parent is chosen when the question comes up, not here: the progress window while it is
    // visible, since it is the modal window on top, and the main window otherwise.
    AskReplace = [this](const QString& path) { return ReplaceQuestion(Progress->isVisible() ? Progress : FWindow, path); };
    // Until another handler is set, a wrong password is reported at once without a second try.
    PasswordAsked = [] { return false; };
    FLister = new TArchiveLister(this);
    auto work = [this](TZabalko& sender, const std::string& f, std::int64_t fp, std::int64_t fs, std::int64_t ap,
                       std::int64_t as) {
        Progress->ShowProgress(QString::fromStdString(f), fp, fs, ap, as, sender.EventEntries());
    };
    Component.SetOnCompress(work);
    Component.SetOnDeCompress(work);
    Component.SetOnTest(work);
    Component.SetOnTestFinish([this](TZabalko&, TTestResults result, bool) {
        Finished(result == trOK, TfmMainForm::tr("Archiv je v pořádku."));
    });
    Component.SetOnCompressFinish([this](TZabalko&, TCompressResults result, bool) {
        // When a success box is shown, Finished returns while it is still open, so ArchiveChanged
        // then comes before RunEnded. Without a box the run has already ended by the time the
        // signal goes out.
        Finished(result == crOK, TfmMainForm::tr("Komprese byla úspěšně dokončena."));
        // The list shows what was just written, not the archive it replaced.
        if (result == crOK)
            emit ArchiveChanged();
    });
    Component.SetOnDeCompressFinish([this](TZabalko&, TDeCompressResults result, bool) {
        Finished(result == drOK, TfmMainForm::tr("Dekomprese byla úspěšně dokončena."));
    });
    // An archive changed: the lists show what it holds now.
    Component.SetOnUpdateFinish([this](TZabalko&, TOutcomeKind result, bool) {
        Finished(result == ocDone, TfmMainForm::tr("Archiv byl úspěšně změněn."));
        // ocNotInArchive is a failed run for Finished, yet it still signals a change: the entry
        // asked for is not in the archive, so a list that shows it is out of step.
        if (result == ocDone || result == ocNotInArchive)
            emit ArchiveChanged();
    });
}

TArchiveSession::~TArchiveSession() = default;

QString TArchiveSession::ListingText(TInfoResults result)
{
    // The switch has no default label, so a compiler that checks enumerations can point out a
    // result left unhandled. A value outside the enumeration falls to the general text below.
    switch (result) {
    case irOK:
        return {};
    case irError:
        return TfmMainForm::tr("obsah archivu se nepodařilo přečíst");
    case irNoArchive:
        return TfmMainForm::tr("není vybrán žádný archív");
    case irArchiveNotFound:
        return TfmMainForm::tr("zadaný archiv neexistuje");
    case irInvalidArchive:
        return TfmMainForm::tr("zadaný archiv není platný");
    case irBadPassword:
        return TfmMainForm::tr("špatné heslo");
    case irBusy:
        return TfmMainForm::tr("archív je právě používán");
    }
    return TfmMainForm::tr("obsah archivu se nepodařilo přečíst");
}

// Resets the password count for a new request. Retries go through ListOnce directly, because a
// reset there would let the questions go on without end.
void TArchiveSession::List()
{
    FPasswordsAsked = 0;
    ListOnce();
}

void TArchiveSession::ListOnce()
{
    emit ListingStarted();
    // The archive and password are read from the component on each call, so a retry uses a
    // password changed while PasswordAsked ran. Were kPasswordTries 3, the first listing and three
    // retries could run before irBadPassword is passed on.
    FLister->Start(Component.ArchiveFile(), Component.PassWord(), [this](TInfoResults result, TFilesSpec entries) {
        // A wrong password is asked for again, a few times at most.
        if (result == irBadPassword && FPasswordsAsked < kPasswordTries && PasswordAsked()) {
            ++FPasswordsAsked;
            // This runs inside the lister's finish callback, so the lister queues the new listing
            // to the event loop instead of starting it here. ListingStarted is emitted again for
            // each retry, Listed only for the final result.
            ListOnce();
            return;
        }
        // Receivers get a list even on failure, an empty one and never a null pointer, so they
        // must look at the result to tell a failure from an empty archive.
        emit Listed(result, std::make_shared<const TFilesSpec>(result == irOK ? std::move(entries) : TFilesSpec{}));
    });
}

// The stopped listing's result is dropped, so no Listed follows the ListingStarted already sent. A
// view that shows a waiting state has to leave it by itself.
void TArchiveSession::StopListing()
{
    FLister->Stop();
}

bool TArchiveSession::ListingActive() const
{
    return FLister->Active();
}

QWidget* TArchiveSession::Over(QWidget* asking) const
{
    return asking ? asking : FWindow;
}

// One run at a time: a request made during another is not queued, its `then` gets false and
// `start` is never called. Otherwise `start` is called before Run returns, so it may refer to the
// caller's locals, while `then` may come much later and has to own what it uses, unless the caller
// waits.
void TArchiveSession::Run(const std::function<void()>& start, bool announce, TThen then)
{
    if (FRunning) {
        if (then)
            then(false);
        return;
    }
    // All run state is set before start(), since a refused start reports its end from inside that
    // call and Finished ignores an end that belongs to no run.
    FRunning = true;
    FFinished = false;
    FAnnounce = announce;
    FThen = std::move(then);
    emit RunStarted();
    Progress->Archiver = &Component;
    // Over the window that asked (the browser, say), which stays where it
    // is: a dialog comes up over its parent and raises it.
    QWidget* asking = QApplication::activeWindow();
    // The window flags are passed along because setParent without them would turn the progress
    // window into a child widget inside the other window. setParent also hides it, so show() has
    // to come afterwards.
    if (asking && asking != FWindow && asking != Progress && !qobject_cast<QDialog*>(asking))
        Progress->setParent(asking, Progress->windowFlags());
    // Modal, without an event loop of its own: the main loop serves the
    // run's events and the window alike.
    Progress->show();
    start();  // a refused start has already finished (its handler ran inside the call)
}

// Waits in a nested event loop, so the window keeps answering and other events are handled before
// this returns.
bool TArchiveSession::RunAndWait(const std::function<void()>& start, bool announce)
{
    QEventLoop loop;
    bool ended = false;
    bool succeeded = false;
    Run(start, announce, [&](bool ok) {
        ended = true;
        succeeded = ok;
        loop.quit();
    });
    // A refused or very quick run may have called back already. quit() has no effect on a loop
    // that is not yet running, so exec() would then wait for an end that has passed.
    if (!ended)
        loop.exec();
    return succeeded;
}

// Ends the run at most once: FRunning rejects an event outside a run, and FFinished rejects a
// second one while the success box is still open. A failure gets no box here, only Ended(false).
void TArchiveSession::Finished(bool ok, const QString& successText)
{
    if (!FRunning || FFinished)
        return;
    FFinished = true;
    if (!(ok && FAnnounce)) {
        Ended(ok);
        return;
    }
    // The success box over the progress window; the run has ended once it
    // is answered.
    auto* box = new QMessageBox(QMessageBox::Information, TfmMainForm::tr("Informace"), successText, QMessageBox::Ok,
                                Progress->isVisible() ? static_cast<QWidget*>(Progress) : FWindow);
    box->setAttribute(Qt::WA_DeleteOnClose);
    FitCaption(*box);
    // open() returns at once, so the run's end hangs on the box's finished signal, which comes
    // however the box is closed. Until then FRunning stays true and new runs are refused.
    connect(box, &QMessageBox::finished, this, [this] { Ended(true); });
    box->open();
}

// FRunning is cleared before `then` is called, so `then` may start the next run. FThen is emptied
// before that call, so a continuation stored by the new run is not lost.
void TArchiveSession::Ended(bool ok)
{
    FRunning = false;
    Progress->close();
    // Back under the main window, because Qt deletes children with their parent: closing a browser
    // that deletes itself would otherwise take the progress window along.
    if (Progress->parentWidget() != FWindow)
        Progress->setParent(FWindow, Progress->windowFlags());
    emit RunEnded(ok);
    if (TThen then = std::exchange(FThen, {}))
        then(ok);
}

TUnpackRequest TArchiveSession::EntriesRequest(const QList<int>& rows, const QString& dir)
{
    // Exactly the entries selected, by their places in the archive (a row
    // is an entry's place): two entries of one name, or names such as "\\"
    // and ".", choose no other.
    TUnpackRequest request = Component.UnpackRequest();
    request.Entries.assign(rows.begin(), rows.end());
    request.Target = dir.toStdString();
    return request;
}

void TArchiveSession::ExtractEntries(const QList<int>& rows, const QString& dir, bool announce, TThen then)
{
    // The request is built before Run is called and held by value, so it keeps the settings of
    // this moment.
    Run([this, request = Asking(EntriesRequest(rows, dir))] { Component.Start(request); }, announce, std::move(then));
}

void TArchiveSession::Unpack()
{
    Run([this, request = Asking(Component.UnpackRequest())] { Component.Start(request); });
}

// Makes the request ask about files that already exist. The answer for all lives in a shared
// object, so copies of the handler agree, and it is new for each request. With three existing
// files answered Skip, then ReplaceAll, the first is kept, the second replaced, and the third
// replaced without a question.
TUnpackRequest TArchiveSession::Asking(TUnpackRequest request)
{
    auto all = std::make_shared<std::optional<TExistingChoice>>();
    request.OnExisting = [this, all](const std::string& path, const std::string&) -> TExistingChoice {
        if (*all)
            return **all;
        switch (AskReplace(QFile::decodeName(path.c_str()))) {
        case TReplaceAnswer::Replace:
            return ecReplace;
        case TReplaceAnswer::Skip:
            return ecKeep;
        case TReplaceAnswer::ReplaceAll:
            *all = ecReplace;
            return ecReplace;
        case TReplaceAnswer::SkipAll:
            *all = ecKeep;
            return ecKeep;
        case TReplaceAnswer::Cancel:
            break;
        }
        return ecStop;
    };
    return request;
}

// Gives a new numbered folder on each call, "1" and then "2" below one temporary folder made at
// first use. A null string means failure; if the outer folder failed, the next call tries again.
QString TArchiveSession::TemporaryFolder()
{
    if (!FTemporary) {
        // Private to this user (0700), removed with the session.
        FTemporary = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/Zabalko_demo-XXXXXX"));
        if (!FTemporary->isValid()) {
            FTemporary.reset();
            return {};
        }
    }
    // A folder per use: a file still open in an application is not replaced.
    const QString folder = FTemporary->path() + u'/' + QString::number(++FTemporaryCount);
    return QDir().mkpath(folder) ? folder : QString();
}

// Rows and names are matched by position, up to the shorter list, and links are left out. Rows 4,
// 7 and 9 with 7 a link give Rows 4 and 9. Folder stays empty both when nothing is left and when
// no folder could be made, so callers need to test only that.
TArchiveSession::TForUse TArchiveSession::ForUse(const QList<int>& rows, const QStringList& names,
                                                 const std::function<bool(int row)>& isLink, bool tell,
                                                 QWidget* asking)
{
    TForUse use;
    QStringList links;
    for (qsizetype i = 0; i < rows.size() && i < names.size(); ++i) {
        if (isLink(rows[i])) {
            links << names[i];
        } else {
            use.Rows << rows[i];
            use.Names << names[i];
        }
    }
    if (tell && !links.isEmpty()) {
        QMessageBox box(QMessageBox::Information, TfmMainForm::tr("Informace"),
                        TfmMainForm::tr("Odkaz se neotevírá, vede mimo archiv: %1").arg(links.join(QStringLiteral(", "))),
                        QMessageBox::Ok, Over(asking));
        FitCaption(box);
        box.exec();
    }
    if (!use.Rows.isEmpty())
        use.Folder = TemporaryFolder();
    return use;
}

QList<QUrl> TArchiveSession::TForUse::Urls() const
{
    QList<QUrl> urls;
    for (QString name : Names) {
        // Stored names may separate folders with backslashes, while a local file URL needs
        // slashes: "docs\a.txt" becomes "docs/a.txt" below Folder. The loop works on a copy, so
        // Names keeps the stored form.
        name.replace(u'\\', u'/');
        urls.append(QUrl::fromLocalFile(Folder + u'/' + name));
    }
    return urls;
}

void TArchiveSession::UnpackForUse(const QList<int>& rows, const QStringList& names,
                                   const std::function<bool(int row)>& isLink, bool tell, QWidget* asking,
                                   const std::function<void(const QList<QUrl>&)>& then)
{
    const TForUse use = ForUse(rows, names, isLink, tell, asking);
    if (use.Folder.isEmpty()) {
        then({});
        return;
    }
    // `use` is captured by value because the run normally ends after this function has returned.
    // `then` gets an empty list on failure, and also when another run is active.
    ExtractEntries(use.Rows, use.Folder, false, [use, then](bool ok) { then(ok ? use.Urls() : QList<QUrl>()); });
}

// A drag needs its URLs before mimeData returns, so this waits for the run where UnpackForUse
// calls back.
QList<QUrl> TArchiveSession::UnpackForDrag(const QList<int>& rows, const QStringList& names,
                                           const std::function<bool(int row)>& isLink, QWidget* asking,
                                           const QStringList& shown)
{
    TForUse use = ForUse(rows, names, isLink, false, asking);
    if (use.Folder.isEmpty())
        return {};
    // Only the URLs change, the entries unpacked stay the same. One folder name in `shown` can
    // thus stand for many entries below it.
    if (!shown.isEmpty())
        use.Names = shown;
    const TUnpackRequest request = EntriesRequest(use.Rows, use.Folder);
    return RunAndWait([&] { Component.Start(request); }, false) ? use.Urls() : QList<QUrl>();
}

void TArchiveSession::AddToArchive(const QStringList& paths, QWidget* asking, const QString& into)
{
    const QString archive = QFile::decodeName(Component.ArchiveFile().c_str());
    if (paths.isEmpty() || archive.isEmpty())
        return;
    QStringList names;
    for (const QString& path : paths)
        names << QFileInfo(path).fileName();
    // All texts go in with one arg() call, which replaces the markers in a single pass, so a "%2"
    // inside a file name is left as it is.
    const QString question =
        into.isEmpty()
            ? TfmMainForm::tr("Přidat do archivu '%1': %2?").arg(archive, names.join(QStringLiteral(", ")))
            : TfmMainForm::tr("Přidat do složky '%3' archivu '%1': %2?")
                  .arg(archive, names.join(QStringLiteral(", ")), into);
    if (!Confirmed(Over(asking), question, false))
        return;
    // Each folder keeps its name: the names are relative to the folder
    // that holds everything dropped.
    TStrings files;
    QString base = QFileInfo(paths.front()).absolutePath();
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // Moves base up until it holds this path too; earlier paths stay below it. For /data/a/x
        // and /data/b/y it goes from /data/a to /data. The added slash keeps /data/a from matching
        // /data/ab/z. The root needs its own test: "//" would match nothing, and its parent is
        // itself, so the loop would not end.
        while (base != QStringLiteral("/") && !info.absoluteFilePath().startsWith(base + u'/'))
            base = QFileInfo(base).absolutePath();
        const std::string native = QFile::encodeName(info.absoluteFilePath()).toStdString();
        files.push_back(native);
        // isDir() follows links, so the second test keeps a link to a folder from being walked;
        // the link's own path is already in the list.
        if (info.isDir() && !info.isSymLink()) {
            TWalkFailure failure;
            if (EntriesBelow(native, files, failure, {.Folders = true, .LinksAsLinks = true}) != wrOK) {
                // One unreadable folder gives up the whole addition. No request has been started
                // yet, so the archive is unchanged.
                QMessageBox box(QMessageBox::Critical, TfmMainForm::tr("Chyba"),
                                TfmMainForm::tr("Složku '%1' se nepodařilo celou přečíst.").arg(path),
                                QMessageBox::Ok, Over(asking));
                FitCaption(box);
                box.exec();
                return;
            }
        }
    }
    TUpdateRequest request;
    request.Archive = Component.ArchiveFile();
    request.Add = files;
    request.BaseDir = QFile::encodeName(base).toStdString();
    request.Level = Component.CompressLevel();
    request.StoreUnixFacts = Component.StoreUnixFacts();
    request.FollowLinks = Component.FollowLinks();
    request.Into = into.toStdString();
    Run([&] { Component.Start(request); }, false);
}

bool TArchiveSession::ConfirmDelete(int count, QWidget* asking)
{
    // Without an asking window the active one is taken, so the question comes up over the window
    // in use, and the main window serves when none is active.
    QWidget* parent = asking ? asking : QApplication::activeWindow() ? QApplication::activeWindow() : FWindow;
    return Confirmed(parent,
                     TfmMainForm::tr("Odstranit vybrané položky (%1) z archivu '%2'?")
                         .arg(count)
                         .arg(QFile::decodeName(Component.ArchiveFile().c_str())),
                     true);
}

// The entry is chosen by its stored name, not by its place as in DeleteEntries, so fullName has to
// be exactly as the archive keeps it, separators included.
void TArchiveSession::RenameEntry(const QString& fullName, const QString& newName)
{
    TUpdateRequest request;
    request.Archive = Component.ArchiveFile();
    request.Level = Component.CompressLevel();
    request.Renames = {{fullName.toStdString(), newName.toStdString()}};
    Run([&] { Component.Start(request); }, false);
}

void TArchiveSession::TestArchive()
{
    Run([this] { Component.Test(); });
}

// Asks nothing itself; ConfirmDelete is a separate call. The rows are places in the archive, so
// they must come from a listing of its present state: once entry 2 is gone, the former entry 3 may
// take its place.
void TArchiveSession::DeleteEntries(const QList<int>& rows)
{
    TUpdateRequest request;
    request.Archive = Component.ArchiveFile();
    request.Level = Component.CompressLevel();
    request.DeleteEntries.assign(rows.begin(), rows.end());
    Run([&] { Component.Start(request); }, false);
}
