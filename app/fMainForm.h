// TfmMainForm: the demo's main window. Files are picked from the disk into a
// list, the archive, target folder, level and password are set, and the
// component packs, unpacks or lists with them.
#pragma once

#include <QComboBox>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTreeView>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "archive_session.h"
#include "pack_list.h"
#include "path_edits.h"
#include "zabalko/zabalko.h"

class TfmPrubeh;
class TArchiveContents;
class TArchiveBrowser;

class QMimeData;

class TfmMainForm : public QWidget {
    Q_OBJECT
public:
    // `progress` is the progress window, created hidden beside this one.
    explicit TfmMainForm(TfmPrubeh* progress, QWidget* parent = nullptr);
    ~TfmMainForm() override;

    // The session this window and the browser are views of, and its
    // component and progress window.
    TArchiveSession* const Session;
    zabalko::TZabalko& csZabalko;
    TfmPrubeh*& fmPrubeh;

    QWidget* pnPodlkad;
    QGroupBox *GroupBox1, *GroupBox2, *GroupBox3, *GroupBox4, *GroupBox5;
    QPushButton *bbCompress, *bbDeCompress, *bbInformace, *bbPridat, *bbOdebrat;
    QLabel *Label1, *Label2, *Label3, *Label4;
    QComboBox* cbLevel;
    TPathEdit* feArchiv;
    QLineEdit* edPassword;
    // The lock at the end of the password field, while it holds a
    // password: closed (the default), a new archive is encrypted whole;
    // open, the password only guards unpacking.
    QAction* acSifrovat;
    TPathEdit* deExtractDir;
    QListView* lbObsah;
    QAction* acRozbalitVybrane;  // the contents list's menu
    QAction* acOtevrit;
    QAction* acPridatDoArchivu;  // add files to the archive shown
    QAction* acOdstranit;        // delete the selected entries (Delete)
    QAction* acProchazet;        // the archive in the browser window (Ctrl+B)
    QListView* lbSoubory;  // the files to pack: FilesToPack()
    QTreeView* dlAdresare;
    QComboBox* cbDisky;
    QListView* fbSoubory;

    // Shows the archive `path` as typing it into the archive field and
    // pressing Enter does: its entries, or the line that says why not.
    void OpenArchive(const QString& path);
    // Adds files to the list to pack, each once; a folder adds every
    // regular file below it, in sorted order, walked as the command line
    // walks it, off the main thread: a folder that cannot be read in full
    // adds nothing and says so in a box. The list fills in between the
    // window's events (FilesToPack()->Adding()); Komprimovat waits for it.
    void AddFiles(const QStringList& paths);
    void AddFolder(const QString& dir);
    TPackList* FilesToPack() const { return FFilesToPack; }
    // The drop of files and folders from a file manager onto the list.
    static QStringList DroppedLocalPaths(const QMimeData* data);

    // The folder whose files fbSoubory shows.
    QString CurrentDirectory() const { return FCurrentDir; }
    void SetCurrentDirectory(const QString& dir);

    static QString NotRequestedText();  // lbObsah before the first listing
    static QString ReadingText();       // lbObsah while the archive is read

    // The contents list: its model, and whether its listing still runs.
    TArchiveContents* Contents() const { return FContents; }
    bool ListingActive() const;
    // The selected rows of the contents list, in order.
    QList<int> SelectedEntries() const;
    // "Otevřít": the selected entries unpacked into the private temporary
    // folder, then each opened through OpenUrl.
    void OpenSelected();
    // The drag of entries out of the contents list: unpacked into the
    // private temporary folder, their files' URLs.
    QList<QUrl> DragOut(const QList<int>& rows);
    // The entry at `row` of the contents list is a link.
    bool IsLinkEntry(int row) const;
    // Opens a file with the desktop's application for it: the session's,
    // which a test replaces.
    std::function<bool(const QUrl&)>& OpenUrl;
    // Deletes the selected entries from the archive after a question (Ne
    // the default); the list is read again afterwards.
    void DeleteSelected();
    // Asks for the password of a protected or encrypted archive listed with
    // an empty password field or a wrong password in it, over the window
    // that listed it; nothing when the user cancels. A test replaces it.
    std::function<std::optional<QString>(const QString& archive)> AskPassword;
    // A listing answered "wrong password": asks for the password
    // (AskPassword); true when the field now holds one, to list again with.
    bool PasswordAsked();
    // The browser window of the archive named here, opened (and listed)
    // on request; created when first needed.
    TArchiveBrowser* Browser();
    void ShowBrowser();
    // Picks files for "Přidat do archivu…"; a test replaces it.
    std::function<QStringList()> PickFilesToAdd;
    // The private temporary folder of the process (created when first
    // needed, removed with the window).

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void FormCreate();
    void cbLevelChange(int index);
    void feArchivChange(const QString& text);
    void bbPridatClick();
    void bbOdebratClick();
    void bbInformaceClick();
    void ListingDone(zabalko::TInfoResults result, TEntriesPtr entries);
    void bbCompressClick();
    void StartRun(bool compress);
    void fsPamatovakRestorePlacement();
    void RestoreSettings();
    void SaveSettings();
    void CopyFilesToComponent();
    void ShowEncryption();  // the lock and the component's Encrypt
    void FillDrives();

    QFileSystemModel* FDirModel;
    QFileSystemModel* FFileModel;
    QString FCurrentDir;
    bool FRestored = false;
    TArchiveContents* FContents;
    TPackList* FFilesToPack;
    TArchiveBrowser* FBrowser = nullptr;
};
