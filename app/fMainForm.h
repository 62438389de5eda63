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
#include <QListWidget>
#include <QPushButton>
#include <QTreeView>
#include <QWidget>

#include "path_edits.h"
#include "zabalko/zabalko.h"

class TfmPrubeh;

class QMimeData;

class TfmMainForm : public QWidget {
    Q_OBJECT
public:
    // `progress` is the progress window, created hidden beside this one.
    explicit TfmMainForm(TfmPrubeh* progress, QWidget* parent = nullptr);
    ~TfmMainForm() override;

    zabalko::TZabalko csZabalko;
    TfmPrubeh* fmPrubeh;

    QWidget* pnPodlkad;
    QGroupBox *GroupBox1, *GroupBox2, *GroupBox3, *GroupBox4, *GroupBox5;
    QPushButton *bbCompress, *bbDeCompress, *bbInformace, *bbPridat, *bbOdebrat;
    QLabel *Label1, *Label2, *Label3, *Label4;
    QComboBox* cbLevel;
    TPathEdit* feArchiv;
    QLineEdit* edPassword;
    TPathEdit* deExtractDir;
    QListWidget* lbObsah;
    QListWidget* lbSoubory;
    QTreeView* dlAdresare;
    QComboBox* cbDisky;
    QListView* fbSoubory;

    // Shows the archive `path` as typing it into the archive field and
    // pressing Enter does: its entries, or the line that says why not.
    void OpenArchive(const QString& path);
    // Adds files to the list to pack, each once; a folder adds every
    // regular file below it, in sorted order, walked as the command line
    // walks it: a folder that cannot be read in full adds nothing and says
    // so in a box.
    void AddFiles(const QStringList& paths);
    void AddFolder(const QString& dir);
    // The drop of files and folders from a file manager onto the list.
    static QStringList DroppedLocalPaths(const QMimeData* data);

    // The folder whose files fbSoubory shows.
    QString CurrentDirectory() const { return FCurrentDir; }
    void SetCurrentDirectory(const QString& dir);

    static const QString kNotRequested;  // lbObsah before the first listing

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
    void StartRun(bool compress);
    void csZabalkoWork(const std::string& fileName, qint64 filePos, qint64 fileSize, qint64 archivePos, qint64 archiveSize);
    void RunFinished(bool ok, const QString& successText);
    void fsPamatovakRestorePlacement();
    void RestoreSettings();
    void SaveSettings();
    void CopyFilesToComponent();
    void FillDrives();

    QFileSystemModel* FDirModel;
    QFileSystemModel* FFileModel;
    QString FCurrentDir;
    bool FRestored = false;
    bool FRunFinished = false;
};
