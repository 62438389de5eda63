// TArchiveBrowser: the archive named in the main window as a browser, as the
// desktop's archivers show one: a tree of its folders beside a table of the
// chosen folder's entries (or of all of them), sortable by every column and
// narrowed by a filter as one types, with the main window's actions on what
// is selected. It lists in the background and answers all the while.
#pragma once

#include <QAbstractTableModel>
#include <QLabel>
#include <QLineEdit>
#include <QCollator>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>
#include <QWidget>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "archive_contents.h"
#include "zabalko/zabalko.h"

class TArchiveSession;

// An archive's listing as the browser works with it, made once per listing
// off the main thread: each entry's name with "/" between its folders,
// where its last part starts, its folder, and its name's key in the
// locale's order (case aside); the folders, sorted, the top ("") first.
struct TBrowserListing {
    TEntriesPtr Entries;  // shared with the main window's list
    std::vector<QString> Names;
    std::vector<int> NameStarts;
    std::vector<int> FolderPlaces;  // each entry's folder, a place in Folders
    std::vector<QString> Folders;
    std::vector<QCollatorSortKey> NameKeys;
    bool HasLinks = false;

    static std::shared_ptr<const TBrowserListing> Make(TEntriesPtr entries);
};

// What the table shows: the entries of one folder (nothing: of all), whose
// last name part holds a text (case aside), in the order of a column.
struct TBrowserView {
    std::optional<QString> Folder;
    QString Text;
    int Column = 0;
    Qt::SortOrder Order = Qt::AscendingOrder;
};

// The rows of a view (places in the listing, in table order) and the bytes
// of their files.
struct TBrowserRows {
    std::vector<int> Rows;
    std::int64_t Total = 0;
};

// The view's rows. `sorted` keeps the whole listing's order by the view's
// column from one call to the next (with the column and order it is for),
// so that a folder or a filter costs one pass over it.
struct TSortedOrder {
    int Column = -1;
    Qt::SortOrder Order = Qt::AscendingOrder;
    std::vector<int> Rows;
};
TBrowserRows MakeRows(const TBrowserListing& listing, const TBrowserView& view, TSortedOrder& sorted);

// The entries of a view as a table: name, size, modified, attributes or
// mode, and a link's text when the archive holds a link. Display texts are
// built when shown. Sorting (a click on a column's title) asks for a new
// view (SortAsked); rows come with Show.
class TBrowserModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { cnName, cnSize, cnModified, cnMode, cnLink };

    using QAbstractTableModel::QAbstractTableModel;
    // The rows to show; `flat` (every entry) names each with its folders.
    // The listing shown before is given back.
    std::shared_ptr<const TBrowserListing> Show(std::shared_ptr<const TBrowserListing> listing, std::vector<int> rows,
                                                bool flat);
    const zabalko::TFilesSpec& Entries() const;
    // The entry a row shows, as its place in the archive; or, in a
    // folder's view, a folder it holds (IsFolderRow), a place in Folders.
    int EntryAt(int row) const { return FRows[static_cast<std::size_t>(row)]; }
    static int FolderRow(int folderPlace) { return -1 - folderPlace; }
    static bool IsFolderRow(int at) { return at < 0; }
    static int FolderPlace(int at) { return -1 - at; }
    bool HasLinks() const { return FListing && FListing->HasLinks; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
    void sort(int column, Qt::SortOrder order) override { emit SortAsked(column, order); }
    // Dragged entries leave as their unpacked files' URLs (places in the
    // archive).
    std::function<QList<QUrl>(const QList<int>& entries)> PrepareDrag;

signals:
    void SortAsked(int column, Qt::SortOrder order);

private:
    std::shared_ptr<const TBrowserListing> FListing;
    std::vector<int> FRows;
    bool FFlat = true;
};

// Makes listings and views on a thread of its own, the latest asked for
// first: a request that a newer one replaces before its turn is never
// made. Ready comes on the main thread.
class TViewMaker : public QObject {
    Q_OBJECT
public:
    using TReady = std::function<void(std::uint64_t generation, std::shared_ptr<const TBrowserListing> listing,
                                      TBrowserRows rows)>;
    explicit TViewMaker(TReady ready, QObject* parent = nullptr);
    ~TViewMaker() override;
    // A view of the listing last made (or of `entries`, made first).
    void Ask(std::uint64_t generation, TBrowserView view, std::optional<TEntriesPtr> entries = {});
    // Frees a listing no longer shown on the maker's thread: a million
    // names take longer to free than the window may stand still.
    void Discard(std::shared_ptr<const TBrowserListing> listing);

private:
    void Run();

    TReady FReady;
    std::mutex FLock;
    std::condition_variable FWake;
    struct TRequest {
        std::uint64_t Generation;
        TBrowserView View;
        std::optional<TEntriesPtr> Entries;
    };
    std::optional<TRequest> FPending;
    std::vector<std::shared_ptr<const TBrowserListing>> FDiscarded;
    bool FEnding = false;
    // The worker's own.
    std::shared_ptr<const TBrowserListing> FListing;
    TSortedOrder FSorted;
    std::thread FThread;
};

class TArchiveBrowser : public QWidget {
    Q_OBJECT
public:
    explicit TArchiveBrowser(TArchiveSession* session, QWidget* parent = nullptr);
    ~TArchiveBrowser() override;

    // Lists the main window's archive again.
    void Reload();
    bool ListingActive() const;

    QTreeView* tvSlozky;
    QTableView* tvPolozky;
    QLineEdit* edFiltr;
    QLabel* lbStav;
    QAction *acRozbalit, *acOtevrit, *acTestovat, *acOdstranit, *acPrejmenovat, *acPridatSoubory, *acPridatSlozku;
    TBrowserModel* Model() const { return FModel; }
    // A view asked for (a listing, a folder, a filter, a sort) that the
    // table does not show yet.
    bool ViewPending() const { return FShown != FAsked; }
    // What is selected in the table: entries as places in the archive, and
    // folder rows (TBrowserModel::IsFolderRow).
    QList<int> SelectedRows() const;
    // The entries selected, a folder row standing for everything below it,
    // as places in the archive.
    QList<int> SelectedEntries() const;
    // The tree's folder menu.
    QAction *acSlozkaRozbalit, *acSlozkaPrejmenovat, *acSlozkaOdstranit;
    // Shows the folder (its path with "/" between parts) in the table.
    void ShowFolder(const QString& folder);
    // The entry at `row` of the listing is a link.
    bool IsLink(int row) const;
    // Seams: the folder to unpack into, and a new name (nothing: cancelled).
    std::function<QString()> PickFolder;
    std::function<std::optional<QString>(const QString& name)> AskNewName;
    // Seams: the files, and the folder, to add to the folder shown.
    std::function<QStringList()> PickFilesToAdd;
    std::function<QString()> PickFolderToAdd;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Listed(zabalko::TInfoResults result, TEntriesPtr entries);
    void AskView(std::optional<TEntriesPtr> entries = {});
    void ViewReady(std::uint64_t generation, std::shared_ptr<const TBrowserListing> listing, TBrowserRows rows);
    void FillFolders(const TBrowserListing& listing);
    QString NameOf(int at) const;  // an entry's name or a folder row's path, "/" between parts
    QStringList NamesOf(const QList<int>& entries) const;  // as stored
    QList<int> EntriesBelow(const std::optional<QString>& folder) const;  // nothing: every entry
    QList<int> EntriesOf(const QList<int>& rows) const;
    std::optional<QString> TreeFolder() const;  // the tree's current folder; nothing: every entry
    void UnpackTo(const QList<int>& entries);
    void Delete(const QList<int>& entries);
    void Rename(const QString& name);

    TArchiveSession* FSession;  // what the browser is a view of
    TBrowserModel* FModel;
    QStandardItemModel* FFolders;
    TViewMaker* FViews;
    TBrowserView FView;
    std::shared_ptr<const TBrowserListing> FListing;  // the one shown
    std::uint64_t FAsked = 0;
    std::uint64_t FShown = 0;
    QString FResultLine;  // a listing's failure, in place of the counts
};
