// TArchiveBrowser: the archive named in the main window as a browser, as the
// desktop's archivers show one: a tree of its folders beside a table of the
// chosen folder's entries (or of all of them), sortable by every column and
// narrowed by a filter as one types, with the main window's actions on what
// is selected. It lists in the background and answers all the while.
#pragma once

#include <QAbstractTableModel>
#include <QLabel>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>
#include <QWidget>

#include <functional>
#include <optional>

#include "zabalko/zabalko.h"

class TfmMainForm;
class TArchiveLister;

// The entries as a table: name, size, modified, attributes or mode, and a
// link's text when the archive holds a link. Display texts are built when
// shown; SortRole gives each column's value to sort by.
class TBrowserModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { cnName, cnSize, cnModified, cnMode, cnLink };
    static constexpr int SortRole = Qt::UserRole + 1;
    static constexpr int FolderRole = Qt::UserRole + 2;  // the entry's folder, "/"-separated, "" at the top

    using QAbstractTableModel::QAbstractTableModel;
    void SetEntries(zabalko::TFilesSpec entries);
    const zabalko::TFilesSpec& Entries() const { return FEntries; }
    bool HasLinks() const { return FHasLinks; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
    // Dragged entries leave as their unpacked files' URLs.
    std::function<QList<QUrl>(const QList<int>& rows)> PrepareDrag;

private:
    zabalko::TFilesSpec FEntries;
    bool FHasLinks = false;
};

// The table's rows of one folder (or all), whose names hold the filter's
// text, sorted by SortRole.
class TBrowserFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit TBrowserFilter(QObject* parent = nullptr);
    // The folder shown ("" the top); nothing: every entry.
    void SetFolder(std::optional<QString> folder);
    void SetText(const QString& text);
    // In the flat view of every entry, a name shows its folders too.
    QVariant data(const QModelIndex& index, int role) const override;

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

private:
    std::optional<QString> FFolder;
    QString FText;
};

class TArchiveBrowser : public QWidget {
    Q_OBJECT
public:
    explicit TArchiveBrowser(TfmMainForm* main, QWidget* parent = nullptr);
    ~TArchiveBrowser() override;

    // Lists the main window's archive again.
    void Reload();
    bool ListingActive() const;

    QTreeView* tvSlozky;
    QTableView* tvPolozky;
    QLineEdit* edFiltr;
    QLabel* lbStav;
    QAction *acRozbalit, *acOtevrit, *acTestovat, *acOdstranit, *acPrejmenovat;
    TBrowserModel* Model() const { return FModel; }
    TBrowserFilter* Filter() const { return FFilter; }
    // The entries selected in the table, as places in the archive.
    QList<int> SelectedEntries() const;
    // Seams: the folder to unpack into, and a new name (nothing: cancelled).
    std::function<QString()> PickFolder;
    std::function<std::optional<QString>(const QString& name)> AskNewName;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Listed(zabalko::TInfoResults result, zabalko::TFilesSpec entries);
    void FillFolders();
    void UpdateStatus();

    TfmMainForm* FMain;
    TBrowserModel* FModel;
    TBrowserFilter* FFilter;
    QStandardItemModel* FFolders;
    TArchiveLister* FLister;
};
