/*
 * Shows the contents of an archive as a folder tree and a filterable, sortable table, and passes
 * unpacking, adding, renaming and deleting on to the session. A listing read by the session goes
 * through Listed and AskView to TViewMaker, whose thread builds a TBrowserListing and picks and
 * sorts the rows; the result returns queued to ViewReady, which fills the table and the tree.
 * Clicks in the tree, typing in the filter and header sorting change only FView and ask again. Row
 * numbers are places in the current listing or codes for folder rows, so they mean nothing for
 * another listing.
 */
#include "archive_browser.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLocale>
#include <QApplication>
#include <QMimeData>
#include <QRegularExpression>
#include <QStyle>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>
#include <map>
#include <set>
#include <unordered_map>

#include "archive_contents.h"
#include "archive_session.h"
#include "fMainForm.h"
#include "qt_host.h"

using namespace zabalko;

namespace {

// The stored name with "/" between folders.
QString Slashed(const std::string& stored)
{
    QString name = QString::fromStdString(stored);
    name.replace(u'\\', u'/');
    return name;
}

// The folder that holds an entry ("" at the top), and its own last part.
QString FolderOf(const QString& name)
{
    // For "docs/a.txt" the slash is at 4 and the folder is "docs"; for "a.txt" it is -1 and the
    // folder is "".
    const qsizetype at = name.lastIndexOf(u'/');
    return at < 0 ? QString() : name.left(at);
}

QString LastPart(const QString& name)
{
    // With no slash lastIndexOf gives -1, so mid starts at 0 and the whole name comes back.
    return name.mid(name.lastIndexOf(u'/') + 1);
}

// Four fixed places, a dash where the bit is off: read-only and archive together give "R--A".
QString AttrLetters(std::int32_t attr)
{
    QString text;
    text += attr & faReadOnly ? u'R' : u'-';
    text += attr & faHidden ? u'H' : u'-';
    text += attr & faSysFile ? u'S' : u'-';
    text += attr & faArchive ? u'A' : u'-';
    return text;
}

// The mode column: a mode as ls shows it, or a classic entry's attributes.
QString ModeColumnText(const TFileSpec& e)
{
    // A negative Mode on a plain file means there is no mode to show; folders and links go through
    // ModeText whatever their Mode.
    return e.Mode >= 0 || e.Kind != ekFile ? QString::fromStdString(ModeText(e)) : AttrLetters(e.Attr);
}

// Tree items keep their full folder path under this role. The row for all entries has none, which
// is how it differs from the top folder, whose path is "".
constexpr int kFolderPathRole = Qt::UserRole + 1;
constexpr const char* kSettingsGroup = "fmProchazet";

}  // namespace

// --- The listing and its views ------------------------------------------------------------

std::shared_ptr<const TBrowserListing> TBrowserListing::Make(TEntriesPtr entries)
{
    // Built once on the worker thread and then shared as const, so the window can read it without
    // a lock while the worker makes further views from it. Names, NameStarts, NameKeys and
    // FolderPlaces run parallel to Entries: the same index means the same entry in each.
    auto listing = std::make_shared<TBrowserListing>();
    TBrowserListing& l = *listing;
    // A null pointer becomes an empty list, so code that uses a listing can dereference Entries
    // without a check.
    l.Entries = entries ? std::move(entries) : std::make_shared<const TFilesSpec>();
    const TFilesSpec& all = *l.Entries;
    const std::size_t count = all.size();
    l.Names.reserve(count);
    l.NameStarts.reserve(count);
    l.NameKeys.reserve(count);
    // Collation is paid for once per name here; sorting by name then only compares ready keys.
    // With numeric mode off, "file10" comes before "file2".
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(false);
    // Every folder that holds an entry, and every folder entry, once.
    std::map<QString, int> folders{{QString(), 0}};
    std::vector<QString> entryFolders;
    entryFolders.reserve(count);
    for (const TFileSpec& e : all) {
        QString name = Slashed(e.FullName);
        QString folder = FolderOf(name);
        // A folder entry starts the climb from its own name, others from the folder that holds
        // them. "a/b/c.txt" adds "a/b" and then "a"; a later "a/b/d.txt" stops at once on "a/b".
        for (QString f = e.Kind == ekFolder ? name : folder; !f.isEmpty(); f = FolderOf(f))
            if (!folders.emplace(f, 0).second)
                break;  // its parents are there already
        // Where the last part begins: 5 for "docs/a.txt", 0 for a name without a slash. The filter
        // and the table cut names here without searching again.
        l.NameStarts.push_back(static_cast<int>(name.lastIndexOf(u'/') + 1));
        l.NameKeys.push_back(collator.sortKey(name));
        l.Names.push_back(std::move(name));
        entryFolders.push_back(std::move(folder));
        l.HasLinks = l.HasLinks || e.Kind == ekLink;
    }
    l.Folders.reserve(folders.size());
    for (auto& [folder, place] : folders) {  // sorted: "" first, parents before their folders
        // The place is written back into the map, so the loop below can turn each entry's folder
        // name into its index in Folders.
        place = static_cast<int>(l.Folders.size());
        l.Folders.push_back(folder);
    }
    // The find below needs no check for a miss: the loop above put each entry's folder into the
    // map, and "" was there from the start.
    l.FolderPlaces.reserve(count);
    for (const QString& folder : entryFolders)
        l.FolderPlaces.push_back(folders.find(folder)->second);
    return listing;
}

namespace {

// The whole listing in the order of a column, ties in archive order.
std::vector<int> SortedRows(const TBrowserListing& l, int column, Qt::SortOrder order)
{
    // Sorts row numbers rather than entries, which stay in archive order because the numbers are
    // places in them.
    std::vector<int> rows(l.Entries->size());
    std::iota(rows.begin(), rows.end(), 0);
    const auto entry = [&l](int row) -> const TFileSpec& { return (*l.Entries)[static_cast<std::size_t>(row)]; };
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // -1, 0 or 1 as a's value comes before, with or after b's.
    const auto compare = [&](int a, int b) -> int {
        const TFileSpec& x = entry(a);
        const TFileSpec& y = entry(b);
        switch (column) {
        case TBrowserModel::cnSize: {
            // Folders and links count as -1, so in ascending order they come before files of zero
            // length.
            const std::int64_t sx = x.Kind == ekFile ? x.Size : -1;
            const std::int64_t sy = y.Kind == ekFile ? y.Size : -1;
            return sx < sy ? -1 : sx > sy;
        }
        case TBrowserModel::cnModified:
            return x.Time < y.Time ? -1 : x.Time > y.Time;
        case TBrowserModel::cnMode:
            return collator.compare(ModeColumnText(x), ModeColumnText(y));
        case TBrowserModel::cnLink:
            return collator.compare(QString::fromStdString(x.LinkTarget), QString::fromStdString(y.LinkTarget));
        default:
            return l.NameKeys[static_cast<std::size_t>(a)].compare(l.NameKeys[static_cast<std::size_t>(b)]);
        }
    };
    // Descending order has its own comparison instead of a reversed ascending result, since
    // reversing would also turn round the archive order of equal values.
    if (order == Qt::AscendingOrder)
        std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) { return compare(a, b) < 0; });
    else
        std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) { return compare(a, b) > 0; });
    return rows;
}

}  // namespace

// Picks the rows to show in three steps: bring the sorted order up to date, list the folder's own
// subfolders, then filter the sorted entries. The sorted argument is a cache the caller keeps
// between calls for the same listing.
TBrowserRows MakeRows(const TBrowserListing& listing, const TBrowserView& view, TSortedOrder& sorted)
{
    // A change of folder or filter text alone leaves the sort as it is and only filters again. The
    // size check can't tell two listings of equal length apart, so the caller must clear the cache
    // when the listing changes, as TViewMaker::Run does.
    if (sorted.Column != view.Column || sorted.Order != view.Order || sorted.Rows.size() != listing.Entries->size()) {
        sorted.Rows = SortedRows(listing, view.Column, view.Order);
        sorted.Column = view.Column;
        sorted.Order = view.Order;
    }
    // Three kinds of value: -1 shows every entry, -2 matches no entry, and 0 or more is a place in
    // listing.Folders, where 0 is the top folder.
    int folder = -1;  // every entry
    if (view.Folder) {
        // The binary search needs Folders in QString order, which they have from the map in Make.
        const auto at = std::lower_bound(listing.Folders.begin(), listing.Folders.end(), *view.Folder);
        folder = at != listing.Folders.end() && *at == *view.Folder ? static_cast<int>(at - listing.Folders.begin())
                                                                    : -2;  // none: no rows
    }
    // The filter: a part of the name, or with "*" or "?" a pattern the
    // whole last part matches, case aside ("*.jpg", "file0?").
    const bool pattern = view.Text.contains(u'*') || view.Text.contains(u'?');
    // Compiled once here, outside the lambda, because the lambda runs for each candidate row.
    const QRegularExpression whole =
        pattern ? QRegularExpression::fromWildcard(view.Text, Qt::CaseInsensitive) : QRegularExpression();
    const auto passes = [&](QStringView last) {
        if (view.Text.isEmpty())
            return true;
        return pattern ? whole.match(last).hasMatch() : last.contains(view.Text, Qt::CaseInsensitive);
    };
    TBrowserRows result;
    // A folder shows its folders first, by name, as rows of their own.
    if (folder >= 0) {
        std::vector<int> children;
        const QString& parent = listing.Folders[static_cast<std::size_t>(folder)];
        for (std::size_t f = static_cast<std::size_t>(folder) + 1; f < listing.Folders.size(); ++f) {
            const QString& candidate = listing.Folders[f];
            if (!parent.isEmpty() && !candidate.startsWith(parent + u'/'))
                break;  // sorted: a folder's descendants follow it
            // Direct children only: under "a", "a/b" has the folder "a" and is taken, while
            // "a/b/c" has the folder "a/b" and is not.
            if (FolderOf(candidate) == parent && passes(LastPart(candidate)))
                children.push_back(static_cast<int>(f));
        }
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        // Only sorting by name turns the folder rows round; under other columns they stay in
        // ascending name order whatever the direction.
        const bool descending = view.Column == TBrowserModel::cnName && view.Order == Qt::DescendingOrder;
        std::stable_sort(children.begin(), children.end(), [&](int a, int b) {
            const int c = collator.compare(LastPart(listing.Folders[static_cast<std::size_t>(a)]),
                                           LastPart(listing.Folders[static_cast<std::size_t>(b)]));
            return descending ? c > 0 : c < 0;
        });
        for (int f : children)
            result.Rows.push_back(TBrowserModel::FolderRow(f));
    }
    for (int row : sorted.Rows) {
        // The entries are walked in sorted order and only skipped, never moved, so the rows that
        // remain need no sort of their own.
        const auto r = static_cast<std::size_t>(row);
        if (folder != -1 && listing.FolderPlaces[r] != folder)
            continue;
        // A folder entry is its folder's row.
        if (folder >= 0 && (*listing.Entries)[r].Kind == ekFolder)
            continue;
        if (!passes(QStringView(listing.Names[r]).mid(listing.NameStarts[r])))
            continue;
        result.Rows.push_back(row);
        const TFileSpec& e = (*listing.Entries)[r];
        // The total covers just the files shown as rows; what lies inside the folder rows is not
        // counted.
        if (e.Kind == ekFile)
            result.Total += e.Size;
    }
    return result;
}

// The thread starts in the constructor's body, when all the members it uses have been constructed.
TViewMaker::TViewMaker(TReady ready, QObject* parent) : QObject(parent), FReady(std::move(ready))
{
    FThread = std::thread([this] { Run(); });
}

// Ends the thread before the members go away. A request still waiting is dropped, one being worked
// on is finished first, and results still queued for this object are removed by Qt with it.
TViewMaker::~TViewMaker()
{
    {
        std::lock_guard lock(FLock);
        FEnding = true;
    }
    FWake.notify_one();
    FThread.join();
}

// Keeps at most one request waiting: a newer one replaces it, so fast typing doesn't build up a
// queue. No entries means a new view of the current listing; entries holding a null pointer mean
// an empty archive.
void TViewMaker::Ask(std::uint64_t generation, TBrowserView view, std::optional<TEntriesPtr> entries)
{
    {
        // If request 1 with entries is still waiting when request 2 comes with only a view, the
        // result is request 2 carrying the entries of 1. Without that the new listing would be
        // lost.
        std::lock_guard lock(FLock);
        // Entries not yet made into a listing stay asked for with the view
        // that replaces theirs.
        if (!entries && FPending && FPending->Entries)
            entries = std::move(FPending->Entries);
        FPending = TRequest{generation, std::move(view), std::move(entries)};
    }
    FWake.notify_one();
}

// Gives a listing up to the worker, so that freeing a large one, if this was the last reference,
// doesn't hold up the window.
void TViewMaker::Discard(std::shared_ptr<const TBrowserListing> listing)
{
    if (!listing)
        return;
    {
        std::lock_guard lock(FLock);
        FDiscarded.push_back(std::move(listing));
    }
    FWake.notify_one();
}

// The worker's loop. FListing and FSorted are touched on this thread alone and need no lock;
// FPending, FDiscarded and FEnding are shared and are used under FLock.
void TViewMaker::Run()
{
    for (;;) {
        TRequest request;
        std::vector<std::shared_ptr<const TBrowserListing>> discarded;
        {
            std::unique_lock lock(FLock);
            FWake.wait(lock, [this] { return FEnding || FPending || !FDiscarded.empty(); });
            if (FEnding)
                return;
            // Only swapped out under the lock; the freeing happens after it is released, so Ask
            // and Discard don't wait for it.
            discarded.swap(FDiscarded);
            if (!FPending)
                continue;  // freed as it goes
            request = std::move(*FPending);
            FPending.reset();
        }
        // Old listings go before a new one is built, which keeps fewer of them in memory at once.
        discarded.clear();
        if (request.Entries) {
            // A new listing makes the cached order meaningless, even one with the same number of
            // entries, so both are replaced together.
            FListing = TBrowserListing::Make(std::move(*request.Entries));
            FSorted = {};
        }
        // A view can be asked for before any listing has been read, for instance by typing in the
        // filter; it then gets an empty one.
        if (!FListing)
            FListing = TBrowserListing::Make({});
        TBrowserRows rows = MakeRows(*FListing, request.View, FSorted);
        // FReady runs on the thread this object lives in, not here, so it may touch widgets. The
        // shared pointer is copied because the worker keeps its own reference for the next view.
        QMetaObject::invokeMethod(
            this,
            [this, generation = request.Generation, listing = FListing, rows = std::move(rows)]() mutable {
                FReady(generation, std::move(listing), std::move(rows));
            },
            Qt::QueuedConnection);
    }
}

// --- The table --------------------------------------------------------------------------

std::shared_ptr<const TBrowserListing> TBrowserModel::Show(std::shared_ptr<const TBrowserListing> listing,
                                                           std::vector<int> rows, bool flat)
{
    // The listing and the rows must change inside one reset, as the row numbers index that
    // listing. The previous listing is returned so the caller can choose where it is freed.
    beginResetModel();
    std::swap(FListing, listing);
    FRows.swap(rows);
    FFlat = flat;
    endResetModel();
    return listing;
}

const TFilesSpec& TBrowserModel::Entries() const
{
    // A static empty list, so the returned reference stays valid even before the first listing is
    // shown.
    static const TFilesSpec kNone;
    return FListing ? *FListing->Entries : kNone;
}

int TBrowserModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TBrowserModel::columnCount(const QModelIndex& parent) const
{
    // The link's column once the archive holds a link.
    return parent.isValid() ? 0 : HasLinks() ? 5 : 4;
}

QVariant TBrowserModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // The number is either a place in the archive or a code for a folder row, and must be tested
    // with IsFolderRow before it is used as an index into Entries.
    const int at = FRows[static_cast<std::size_t>(index.row())];
    // A folder row has only a name and a word in the mode column; its size, time and link cells
    // stay empty, even when the archive holds an entry for that folder.
    if (IsFolderRow(at)) {
        const QString& folder = FListing->Folders[static_cast<std::size_t>(FolderPlace(at))];
        if (index.column() == cnName && role == Qt::DisplayRole)
            return LastPart(folder);
        if (index.column() == cnName && role == Qt::ToolTipRole)
            return folder + u'/';
        if (index.column() == cnName && role == Qt::DecorationRole)
            return QApplication::style()->standardIcon(QStyle::SP_DirIcon);
        if (index.column() == cnMode && role == Qt::DisplayRole)
            return tr("složka");
        return {};
    }
    const auto place = static_cast<std::size_t>(at);
    const TFileSpec& e = (*FListing->Entries)[place];
    const QString& name = FListing->Names[place];
    const bool file = e.Kind == ekFile;
    std::int64_t seconds = 0;
    switch (index.column()) {
    case cnName:
        // With every entry shown at once the folder is part of the text, as equal last parts would
        // otherwise look the same; inside a folder the last part is enough.
        if (role == Qt::DisplayRole)
            return FFlat ? name : name.mid(FListing->NameStarts[place]);
        if (role == Qt::ToolTipRole)
            return name;
        break;
    case cnSize:
        if (role == Qt::DisplayRole)
            return file ? DataSize(e.Size) : QString();
        if (role == Qt::ToolTipRole)
            return file ? QLocale().toString(static_cast<qlonglong>(e.Size)) + QStringLiteral(" B") : QString();
        if (role == Qt::TextAlignmentRole)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        break;
    case cnModified:
        // A time that can't be converted leaves the cell blank.
        if (role == Qt::DisplayRole && OleDateToUnixTime(e.Time, seconds))
            return QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds), QLocale::ShortFormat);
        break;
    case cnMode:
        if (role == Qt::DisplayRole)
            return ModeColumnText(e);
        break;
    case cnLink:
        if (role == Qt::DisplayRole)
            return QString::fromStdString(e.LinkTarget);
        break;
    default:
        break;
    }
    return {};
}

QVariant TBrowserModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case cnName: return tr("Název");
    case cnSize: return tr("Velikost");
    case cnModified: return tr("Změněno");
    case cnMode: return tr("Atributy");
    case cnLink: return tr("Odkaz");
    default: return {};
    }
}

Qt::ItemFlags TBrowserModel::flags(const QModelIndex& index) const
{
    return QAbstractTableModel::flags(index) | (index.isValid() ? Qt::ItemIsDragEnabled : Qt::NoItemFlags);
}

QStringList TBrowserModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

QMimeData* TBrowserModel::mimeData(const QModelIndexList& indexes) const
{
    // Qt passes one index per selected cell, so a selected row comes several times; the set keeps
    // each row once.
    std::set<int> entries;  // places in the archive, and folder rows
    for (const QModelIndex& index : indexes)
        if (index.isValid() && index.row() < rowCount())
            entries.insert(EntryAt(index.row()));
    const QList<QUrl> urls = PrepareDrag ? PrepareDrag(QList<int>(entries.begin(), entries.end())) : QList<QUrl>();
    // With a null result the view starts no drag, which is what happens when nothing could be
    // prepared.
    if (urls.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// --- The window -------------------------------------------------------------------------

TArchiveBrowser::TArchiveBrowser(TArchiveSession* session, QWidget* parent)
    : QWidget(parent, Qt::Window), FSession(session)
{
    setObjectName(QStringLiteral("fmProchazet"));
    // Closing only hides the window, so it can be shown again with its model and connections in
    // place.
    setAttribute(Qt::WA_DeleteOnClose, false);
    FModel = new TBrowserModel(this);
    FViews = new TViewMaker(
        [this](std::uint64_t generation, std::shared_ptr<const TBrowserListing> listing, TBrowserRows rows) {
            ViewReady(generation, std::move(listing), std::move(rows));
        },
        this);
    FFolders = new QStandardItemModel(this);

    edFiltr = new QLineEdit(this);
    edFiltr->setObjectName(QStringLiteral("edFiltr"));
    edFiltr->setPlaceholderText(tr("Filtr názvů"));
    edFiltr->setClearButtonEnabled(true);
    edFiltr->setAccessibleName(tr("Filtr názvů"));
    tvSlozky = new QTreeView(this);
    tvSlozky->setObjectName(QStringLiteral("tvSlozky"));
    tvSlozky->setModel(FFolders);
    tvSlozky->setHeaderHidden(true);
    tvSlozky->setAccessibleName(tr("Složky archivu"));
    tvPolozky = new QTableView(this);
    tvPolozky->setObjectName(QStringLiteral("tvPolozky"));
    tvPolozky->setModel(FModel);
    tvPolozky->setSortingEnabled(true);
    tvPolozky->sortByColumn(TBrowserModel::cnName, Qt::AscendingOrder);
    tvPolozky->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvPolozky->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tvPolozky->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvPolozky->setDragEnabled(true);
    tvPolozky->setDragDropMode(QAbstractItemView::DragOnly);
    tvPolozky->verticalHeader()->hide();
    tvPolozky->setWordWrap(false);
    tvPolozky->horizontalHeader()->setDefaultSectionSize(150);
    tvPolozky->horizontalHeader()->setStretchLastSection(true);
    tvPolozky->setAccessibleName(tr("Položky archivu"));
    // Files dropped from a file manager are added to the archive.
    tvPolozky->viewport()->setAcceptDrops(true);
    // The view itself is set to drag only, so drops are handled in eventFilter, which as the
    // filter installed last sees the viewport's events before the view does.
    tvPolozky->viewport()->installEventFilter(this);
    lbStav = new QLabel(this);
    lbStav->setObjectName(QStringLiteral("lbStav"));

    auto* split = new QSplitter(this);
    split->addWidget(tvSlozky);
    split->addWidget(tvPolozky);
    split->setStretchFactor(1, 3);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edFiltr);
    layout->addWidget(split, 1);
    layout->addWidget(lbStav);
    setTabOrder(edFiltr, tvSlozky);
    setTabOrder(tvSlozky, tvPolozky);

    // The actions belong to the table with a widget shortcut: Delete, Return and F2 work only
    // while the table has the focus, so pressing Delete in the filter box removes a letter and not
    // an entry.
    const auto action = [this](const char* name, const QString& text, QKeySequence key = {}) {
        auto* a = new QAction(text, tvPolozky);
        a->setObjectName(QLatin1String(name));
        a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetShortcut);
        tvPolozky->addAction(a);
        return a;
    };
    tvPolozky->setContextMenuPolicy(Qt::ActionsContextMenu);
    acRozbalit = action("acRozbalit", tr("&Rozbalit do…"));
    acOtevrit = action("acOtevrit", tr("&Otevřít"), QKeySequence(Qt::Key_Return));
    acTestovat = action("acTestovat", tr("&Testovat archiv"));
    acPrejmenovat = action("acPrejmenovat", tr("&Přejmenovat…"), QKeySequence(Qt::Key_F2));
    acOdstranit = action("acOdstranit", tr("O&dstranit"), QKeySequence(Qt::Key_Delete));
    // Into the folder shown (the top when every entry is shown).
    acPridatSoubory = action("acPridatSoubory", tr("Přidat &soubory…"));
    acPridatSlozku = action("acPridatSlozku", tr("Přidat s&ložku…"));
    // The dialogs are called through replaceable members. For the folder pickers an empty string
    // means cancelled, and AskNewName returns no value for it.
    PickFilesToAdd = [this] { return QFileDialog::getOpenFileNames(this, tr("Přidat soubory")); };
    PickFolderToAdd = [this] { return QFileDialog::getExistingDirectory(this, tr("Přidat složku")); };
    connect(acPridatSoubory, &QAction::triggered, this, [this] {
        FSession->AddToArchive(PickFilesToAdd(), this, FView.Folder.value_or(QString()));
    });
    connect(acPridatSlozku, &QAction::triggered, this, [this] {
        const QString folder = PickFolderToAdd();
        if (!folder.isEmpty())
            FSession->AddToArchive({folder}, this, FView.Folder.value_or(QString()));
    });

    PickFolder = [this] { return QFileDialog::getExistingDirectory(this, tr("Rozbalit do")); };
    AskNewName = [this](const QString& name) -> std::optional<QString> {
        bool ok = false;
        const QString text = QInputDialog::getText(this, tr("Přejmenovat"),
                                                   tr("Nový název položky '%1':").arg(name),
                                                   QLineEdit::Normal, name, &ok);
        return ok ? std::optional(text) : std::nullopt;
    };
    // A dragged folder leaves as its folder, with everything below it.
    FModel->PrepareDrag = [this](const QList<int>& chosen) {
        // IsFolderRow has to be asked before IsLink, which would use a folder row's code as an
        // index into the entries. Links are left out of the names shown, and folder rows are named
        // once however much they hold.
        QStringList shown;
        for (int at : chosen)
            if (TBrowserModel::IsFolderRow(at) || !IsLink(at))
                shown << NameOf(at);
        const QList<int> entries = EntriesOf(chosen);
        return FSession->UnpackForDrag(entries, NamesOf(entries), [this](int row) { return IsLink(row); }, this,
                                       shown);
    };
    connect(acRozbalit, &QAction::triggered, this, [this] { UnpackTo(SelectedEntries()); });
    connect(acOtevrit, &QAction::triggered, this, [this] {
        const QList<int> chosen = SelectedRows();
        // A folder opens in the browser itself.
        if (chosen.size() == 1 && TBrowserModel::IsFolderRow(chosen.front())) {
            // Goes through the tree, so the tree, FView and the table change together.
            ShowFolder(NameOf(chosen.front()));
            return;
        }
        const QList<int> entries = EntriesOf(chosen);
        FSession->UnpackForUse(entries, NamesOf(entries), [this](int row) { return IsLink(row); }, true, this,
                               [this](const QList<QUrl>& urls) {
                                   for (const QUrl& url : urls)
                                       FSession->OpenUrl(url);
                               });
    });
    connect(tvPolozky, &QTableView::doubleClicked, acOtevrit, &QAction::trigger);
    connect(acTestovat, &QAction::triggered, this, [this] { FSession->TestArchive(); });
    // A view of the session: it shows every listing the session reads, so
    // whatever window changed the archive, what it holds now.
    connect(FSession, &TArchiveSession::Listed, this, [this](TInfoResults result, TEntriesPtr entries) {
        if (isVisible())
            Listed(result, std::move(entries));
    });
    connect(FSession, &TArchiveSession::ListingStarted, this, [this] {
        if (isVisible())
            lbStav->setText(tr("Čte se obsah archivu…"));
    });
    connect(acOdstranit, &QAction::triggered, this, [this] { Delete(SelectedEntries()); });
    connect(acPrejmenovat, &QAction::triggered, this, [this] {
        const QList<int> chosen = SelectedRows();
        if (chosen.size() == 1)
            Rename(NameOf(chosen.front()));
    });
    // Used for three occasions: a change of selection, a model reset and the initial state. The
    // reset needs its own connection because it clears the selection without emitting
    // selectionChanged.
    auto selectionChanged = [this] {
        const qsizetype count = SelectedRows().size();
        acRozbalit->setEnabled(count > 0);
        acOtevrit->setEnabled(count > 0);
        acOdstranit->setEnabled(count > 0);
        acPrejmenovat->setEnabled(count == 1);
    };
    // The tree's folder has the same menu: what it holds, or every entry.
    const auto treeAction = [this](const char* name, const QString& text) {
        auto* a = new QAction(text, tvSlozky);
        a->setObjectName(QLatin1String(name));
        tvSlozky->addAction(a);
        return a;
    };
    tvSlozky->setContextMenuPolicy(Qt::ActionsContextMenu);
    acSlozkaRozbalit = treeAction("acSlozkaRozbalit", tr("&Rozbalit do…"));
    acSlozkaPrejmenovat = treeAction("acSlozkaPrejmenovat", tr("&Přejmenovat…"));
    acSlozkaOdstranit = treeAction("acSlozkaOdstranit", tr("O&dstranit"));
    connect(acSlozkaRozbalit, &QAction::triggered, this, [this] { UnpackTo(EntriesBelow(TreeFolder())); });
    connect(acSlozkaPrejmenovat, &QAction::triggered, this, [this] {
        if (const std::optional<QString> folder = TreeFolder(); folder && !folder->isEmpty())
            Rename(*folder);
    });
    connect(acSlozkaOdstranit, &QAction::triggered, this, [this] { Delete(EntriesBelow(TreeFolder())); });
    // Ctrl+F: the filter, as in a file manager.
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        edFiltr->setFocus(Qt::ShortcutFocusReason);
        edFiltr->selectAll();
    });
    connect(tvPolozky->selectionModel(), &QItemSelectionModel::selectionChanged, this, selectionChanged);
    connect(FModel, &QAbstractItemModel::modelReset, this, selectionChanged);
    // Connected after the sortByColumn call above, so setting up the header asks for no view.
    connect(FModel, &TBrowserModel::SortAsked, this, [this](int column, Qt::SortOrder order) {
        FView.Column = column;
        FView.Order = order;
        AskView();
    });
    selectionChanged();
    connect(edFiltr, &QLineEdit::textChanged, this, [this](const QString& text) {
        FView.Text = text;
        AskView();
    });
    connect(tvSlozky->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
        // Three cases: no path is every entry, an empty path is the top folder alone, and any
        // other is that folder. Only the last kind can be renamed.
        const QVariant path = index.data(kFolderPathRole);
        // The first row is every entry at once.
        std::optional<QString> folder =
            index.isValid() && path.isValid() ? std::optional(path.toString()) : std::nullopt;
        acSlozkaPrejmenovat->setEnabled(folder && !folder->isEmpty());
        // FillFolders sets the current row again after each new listing, which lands here; without
        // this check each listing would ask for a second, identical view.
        if (folder == FView.Folder)
            return;  // as shown (the tree filled again)
        FView.Folder = std::move(folder);
        AskView();
    });

    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    // With nothing stored the value is an empty array, restoreGeometry fails and the default size
    // is used.
    if (!restoreGeometry(settings.value(QStringLiteral("Geometry")).toByteArray()))
        resize(760, 480);
}

bool TArchiveBrowser::IsLink(int row) const
{
    return FModel->Entries()[static_cast<std::size_t>(row)].Kind == ekLink;
}

// The view maker is a child object, so it is deleted along with the window, and its destructor
// waits for the worker to end.
TArchiveBrowser::~TArchiveBrowser() = default;

void TArchiveBrowser::closeEvent(QCloseEvent* event)
{
    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    settings.setValue(QStringLiteral("Geometry"), saveGeometry());
    QWidget::closeEvent(event);
}

bool TArchiveBrowser::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tvPolozky->viewport() && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove ||
                                            event->type() == QEvent::Drop)) {
        // Valid for all three event types, since the drag enter and drag move events derive from
        // QDropEvent.
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList paths = TfmMainForm::DroppedLocalPaths(drop->mimeData());
        // A drag that began in this table is refused, so entries dragged out can't be dropped back
        // into their own archive. Returning true keeps the event from the view in either case.
        if (paths.isEmpty() || drop->source() == tvPolozky) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        if (event->type() == QEvent::Drop)
            FSession->AddToArchive(paths, this, FView.Folder.value_or(QString()));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Only asks the session to read; the result arrives later through the Listed signal, and is taken
// up only if the window is visible by then.
void TArchiveBrowser::Reload()
{
    // The session lists the archive for both windows; the browser shows
    // what it reads (Listed).
    const std::string archive = FSession->Component.ArchiveFile();
    setWindowTitle(tr("Archiv %1").arg(QString::fromStdString(archive)));
    lbStav->setText(tr("Čte se obsah archivu…"));
    FSession->List();
}

bool TArchiveBrowser::ListingActive() const
{
    // Until the table shows what was read.
    return FSession->ListingActive() || ViewPending();
}

void TArchiveBrowser::Listed(TInfoResults result, TEntriesPtr entries)
{
    // Kept until the next listing. When it isn't empty, ViewReady shows it in place of the counts.
    FResultLine = TArchiveSession::ListingText(result);
    // The folder shown stays, when the archive still has it; the listing
    // and its view are made off this thread.
    AskView(std::move(entries));
}

void TArchiveBrowser::AskView(std::optional<TEntriesPtr> entries)
{
    // Each request gets a higher number and its own copy of FView, so later changes to the filter
    // or folder don't reach a request already made.
    FViews->Ask(++FAsked, FView, std::move(entries));
}

void TArchiveBrowser::ViewReady(std::uint64_t generation, std::shared_ptr<const TBrowserListing> listing,
                                TBrowserRows rows)
{
    // If "a" was request 5 and "ab" request 6, the rows for 5 are dropped when they come. Nothing
    // is lost even if 5 brought a new listing: the worker keeps it and delivers it again with 6.
    if (generation != FAsked)
        return;  // a newer view is on its way
    FShown = generation;
    // The selected entries stay selected where the new view shows them.
    const QList<int> selected = listing == FListing ? SelectedRows() : QList<int>();
    const bool newListing = listing != FListing;
    // Only Rows is moved out here; rows.Total is still needed for the status line below.
    FViews->Discard(FModel->Show(listing, std::move(rows.Rows), !FView.Folder));
    if (newListing) {
        FViews->Discard(std::exchange(FListing, listing));
        FillFolders(*listing);
    }
    if (!selected.isEmpty()) {
        // Entry to row, so a large selection is restored with one pass over the rows instead of a
        // search for each entry. Entries the new view leaves out simply drop from the selection.
        std::unordered_map<int, int> at;  // an entry or a folder row, by where it is now
        for (int row = 0; row < FModel->rowCount(); ++row)
            at.emplace(FModel->EntryAt(row), row);
        QItemSelection selection;
        for (int entry : selected) {
            const auto found = at.find(entry);
            if (found != at.end())
                selection.select(FModel->index(found->second, 0),
                                 FModel->index(found->second, FModel->columnCount() - 1));
        }
        tvPolozky->selectionModel()->select(selection, QItemSelectionModel::Select);
    }
    // Each arg call fills the lowest number left, so the calls go rows, size, entries although %3
    // stands before %2 in the sentence. The row count includes folder rows.
    lbStav->setText(!FResultLine.isEmpty() ? FResultLine
                                            : tr("Položek: %1 z %3 v archivu, celkem %2")
                                                  .arg(FModel->rowCount())
                                                  .arg(DataSize(rows.Total))
                                                  .arg(listing->Entries->size()));
}

void TArchiveBrowser::FillFolders(const TBrowserListing& listing)
{
    FFolders->clear();
    // This row gets no kFolderPathRole data, and that absence is what marks it as every entry.
    auto* all = new QStandardItem(tr("(všechny položky)"));
    all->setEditable(false);
    FFolders->appendRow(all);
    auto* top = new QStandardItem(QStringLiteral("/"));
    top->setData(QString(), kFolderPathRole);
    top->setEditable(false);
    FFolders->appendRow(top);
    // Sorted: parents come first.
    std::map<QString, QStandardItem*> items{{QString(), top}};
    for (const QString& f : listing.Folders) {
        if (f.isEmpty())
            continue;
        auto* item = new QStandardItem(LastPart(f));
        item->setData(f, kFolderPathRole);
        item->setEditable(false);
        // The parent is already in the map: Make adds every ancestor of a folder, and "a" sorts
        // before "a/b".
        items[FolderOf(f)]->appendRow(item);
        items[f] = item;
    }
    tvSlozky->expand(FFolders->indexFromItem(top));
    // When the folder is still there, selecting it changes nothing in FView. When it has gone,
    // selecting the first row resets FView.Folder and asks for a view of every entry.
    const auto shown = FView.Folder ? items.find(*FView.Folder) : items.end();
    if (shown == items.end()) {
        tvSlozky->setCurrentIndex(FFolders->indexFromItem(all));  // every entry
        return;
    }
    tvSlozky->setCurrentIndex(FFolders->indexFromItem(shown->second));
    tvSlozky->scrollTo(tvSlozky->currentIndex());
}

// Returns the model's numbers, not table positions: places in the archive and folder row codes
// mixed. EntriesOf turns them into entries alone.
QList<int> TArchiveBrowser::SelectedRows() const
{
    QList<int> rows;
    for (const QModelIndex& index : tvPolozky->selectionModel()->selectedRows())
        rows.append(FModel->EntryAt(index.row()));
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<int> TArchiveBrowser::SelectedEntries() const
{
    return EntriesOf(SelectedRows());
}

QString TArchiveBrowser::NameOf(int at) const
{
    if (!FListing)
        return {};
    return TBrowserModel::IsFolderRow(at) ? FListing->Folders[static_cast<std::size_t>(TBrowserModel::FolderPlace(at))]
                                          : FListing->Names[static_cast<std::size_t>(at)];
}

// The names exactly as the archive stores them, backslashes included, unlike NameOf, which gives
// them with "/". It takes places of entries only, not folder rows.
QStringList TArchiveBrowser::NamesOf(const QList<int>& entries) const
{
    QStringList names;
    for (int entry : entries)
        names << QString::fromStdString(FModel->Entries()[static_cast<std::size_t>(entry)].FullName);
    return names;
}

QList<int> TArchiveBrowser::EntriesBelow(const std::optional<QString>& folder) const
{
    QList<int> entries;
    if (!FListing)
        return entries;
    // The slash at the end keeps "docs2/a.txt" out of "docs". No folder and the top folder both
    // give an empty prefix, which takes every entry; *folder below is reached only when a folder
    // is set.
    const QString prefix = folder && !folder->isEmpty() ? *folder + u'/' : QString();
    for (std::size_t i = 0; i < FListing->Names.size(); ++i) {
        const QString& name = FListing->Names[i];
        if (prefix.isEmpty() || name.startsWith(prefix) || name == *folder)
            entries.append(static_cast<int>(i));
    }
    return entries;
}

QList<int> TArchiveBrowser::EntriesOf(const QList<int>& rows) const
{
    // A set, so an entry chosen both by itself and through its folder is counted once, and the
    // result comes in archive order.
    std::set<int> entries;
    std::vector<QString> folders;  // the folder rows', each with its "/"
    for (int at : rows) {
        if (TBrowserModel::IsFolderRow(at))
            folders.push_back(NameOf(at) + u'/');
        else
            entries.insert(at);
    }
    // One pass over the listing for every folder row chosen.
    if (FListing && !folders.empty()) {
        // Looks at the whole listing, not the rows shown, so a folder row stands for everything
        // below it, including entries the filter hides.
        for (std::size_t i = 0; i < FListing->Names.size(); ++i) {
            // Besides what lies below, the folder's own entry is taken: "docs" has 4 characters
            // and "docs/" has 5, and the longer starts with the shorter.
            const QString& name = FListing->Names[i];
            for (const QString& folder : folders)
                if (name.startsWith(folder) || (name.size() + 1 == folder.size() && folder.startsWith(name))) {
                    entries.insert(static_cast<int>(i));
                    break;
                }
        }
    }
    return QList<int>(entries.begin(), entries.end());
}

std::optional<QString> TArchiveBrowser::TreeFolder() const
{
    // No value for the first row, and also when no row is current; EntriesBelow then gives every
    // entry, so the tree's unpack and delete actions cover the whole archive.
    const QVariant path = tvSlozky->currentIndex().data(kFolderPathRole);
    return path.isValid() ? std::optional(path.toString()) : std::nullopt;
}

void TArchiveBrowser::ShowFolder(const QString& folder)
{
    // Starts at the "/" row and goes down through its children. A folder not found leaves the view
    // as it is.
    const QModelIndexList found =
        FFolders->match(FFolders->index(1, 0), kFolderPathRole, folder, 1, Qt::MatchExactly | Qt::MatchRecursive);
    if (!found.isEmpty())
        tvSlozky->setCurrentIndex(found.front());
}

void TArchiveBrowser::UnpackTo(const QList<int>& entries)
{
    // The dialog isn't opened when there is nothing to unpack; an empty folder name means it was
    // cancelled.
    const QString dir = entries.isEmpty() ? QString() : PickFolder();
    if (!dir.isEmpty())
        FSession->ExtractEntries(entries, dir, true);
}

void TArchiveBrowser::Delete(const QList<int>& entries)
{
    // The question is asked only when there is something to delete, with the number of entries, so
    // that a folder counts with all it holds.
    if (entries.isEmpty() || !FSession->ConfirmDelete(static_cast<int>(entries.size()), this))
        return;
    FSession->DeleteEntries(entries);
}

void TArchiveBrowser::Rename(const QString& name)
{
    const std::optional<QString> to = AskNewName(name);
    if (!to || to->isEmpty() || *to == name)
        return;
    // The folder shown, renamed: the view follows it.
    if (FView.Folder == name && !to->endsWith(u'/'))
        FView.Folder = *to;
    // FView.Folder is changed before this call and no view is asked for here: the listing now
    // shown doesn't know the new name, so MakeRows would find no folder and give no rows. The next
    // listing is viewed with the new name.
    FSession->RenameEntry(name, *to);
}
