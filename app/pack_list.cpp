/*
 * Holds the paths to pack as a flat list model and feeds it from a queue of batches. Add queues
 * paths that are ready at once; AddFolder queues an unready batch and fills it when a walk on the
 * thread pool ends. AddSlice moves paths from the front batch into the rows and calls itself again
 * through a zero timer while ready work is left. FPaths and FNative run parallel, row by row, and
 * FListed holds the same paths for the duplicate test, so a change to one must reach all three.
 */
#include "pack_list.h"

#include <QFile>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "zabalko/folder_walk.h"

// Paths on their way into the list: given at once, or a folder's walk that
// gives them when it ends.
struct TPackList::TBatch {
    QStringList Paths;
    qsizetype Next = 0;   // the first path not yet in the list
    bool Ready = true;    // false while the walk runs
    bool Dropped = false;  // taken out before it was listed
};

namespace {

// Result of one walk: when Whole is false, Paths is empty, and Where and Error tell what failed.
struct TWalked {
    QStringList Paths;
    bool Whole = true;
    QString Where;
    int Error = 0;
};

// Runs on a pool thread and touches no member of the model; the result comes back through the
// future.
TWalked Walk(const QString& dir)
{
    TWalked walked;
    std::vector<std::string> found;
    zabalko::TWalkFailure failure;
    // The component keeps folders and links as they are (StoreUnixFacts).
    if (zabalko::EntriesBelow(QFile::encodeName(dir).toStdString(), found, failure,
                              {.Folders = true, .LinksAsLinks = true}) != zabalko::wrOK) {
        walked.Whole = false;
        walked.Where = QFile::decodeName(failure.Where.c_str());
        walked.Error = failure.Error;
        return walked;
    }
    walked.Paths.reserve(static_cast<qsizetype>(found.size()));
    for (const std::string& path : found)
        walked.Paths.append(QFile::decodeName(path.c_str()));
    return walked;
}

}  // namespace

TPackList::TPackList(QObject* parent) : QAbstractListModel(parent) {}

TPackList::~TPackList() = default;

int TPackList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FPaths.size());
}

QVariant TPackList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= FPaths.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)
        return FPaths[index.row()];
    return {};
}

void TPackList::Add(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    auto batch = std::make_shared<TBatch>();
    batch->Paths = paths;
    Queue(std::move(batch));
}

void TPackList::AddFolder(const QString& dir)
{
    auto batch = std::make_shared<TBatch>();
    batch->Ready = false;
    // Queued before the walk starts, so the folder keeps its place: paths added meanwhile wait
    // behind it.
    Queue(batch);
    auto* watcher = new QFutureWatcher<TWalked>(this);
    connect(watcher, &QFutureWatcher<TWalked>::finished, this, [this, watcher, batch, dir] {
        TWalked walked = watcher->result();
        watcher->deleteLater();
        // Remove or Clear may have emptied the queue during the walk; the lambda's own shared_ptr
        // keeps the batch alive to tell.
        if (batch->Dropped)
            return;
        // Ready even after a failure: the batch then has no paths, and AddSlice pops it so that
        // those behind it can go on.
        batch->Ready = true;
        if (walked.Whole)
            batch->Paths = std::move(walked.Paths);
        else
            emit FolderFailed(dir, walked.Where, walked.Error);
        AddSlice();
    });
    // Started after the connect, so that a walk that ends at once is not missed.
    watcher->setFuture(QtConcurrent::run(Walk, dir));
}

void TPackList::Queue(std::shared_ptr<TBatch> batch)
{
    FQueue.push_back(std::move(batch));
    AddSlice();
}

void TPackList::AddSlice()
{
    FSliceQueued = false;
    qsizetype budget = kSlice;
    QStringList fresh;
    while (!FQueue.empty() && FQueue.front()->Ready && budget > 0) {
        TBatch& batch = *FQueue.front();
        // Room for the whole batch at its start: the set grows once, not
        // in steps inside later slices.
        if (batch.Next == 0)
            FListed.reserve(FListed.size() + batch.Paths.size());
        // Duplicates use up budget too, which bounds the work of a turn and not just the rows
        // added. With kSlice at 5000, 12,000 paths take turns of 5000, 5000 and 2000.
        for (; batch.Next < batch.Paths.size() && budget > 0; ++batch.Next, --budget) {
            const QString& path = batch.Paths[batch.Next];
            if (!FListed.contains(path)) {
                FListed.insert(path);
                fresh.append(path);
            }
        }
        if (batch.Next == batch.Paths.size())
            FQueue.pop_front();
    }
    if (!fresh.isEmpty()) {
        const int first = static_cast<int>(FPaths.size());
        // The last row is inclusive: 2 fresh paths after 3 rows give 3 to 4. With none it would
        // fall before the first, hence the test above.
        beginInsertRows({}, first, first + static_cast<int>(fresh.size()) - 1);
        FPaths.append(fresh);
        for (const QString& path : fresh)
            FNative.push_back(QFile::encodeName(path).toStdString());
        endInsertRows();
    }
    // A front batch still being walked gets no timer; the walk's finished handler calls AddSlice.
    if (!FQueue.empty() && FQueue.front()->Ready) {
        // More to add: after the window's own events.
        if (!FSliceQueued) {
            FSliceQueued = true;
            QTimer::singleShot(0, this, &TPackList::AddSlice);
        }
        return;
    }
    if (FQueue.empty() || !fresh.isEmpty())
        emit Changed();
}

void TPackList::Remove(const QList<int>& rows)
{
    for (const auto& batch : FQueue)
        batch->Dropped = true;
    FQueue.clear();
    QList<int> sorted;
    for (int row : rows)
        if (row >= 0 && row < FPaths.size())
            sorted.append(row);
    std::sort(sorted.begin(), sorted.end());
    // A row given twice would count twice below and take out a neighbour as well.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (sorted.size() == FPaths.size()) {
        beginResetModel();
        LetGo();
        endResetModel();
    } else if (sorted.size() > 64) {
        // Many lines at once (all of them, say): the rest in one pass.
        beginResetModel();
        QStringList kept;
        std::vector<std::string> keptNative;
        kept.reserve(FPaths.size() - sorted.size());
        keptNative.reserve(FNative.size() - static_cast<std::size_t>(sorted.size()));
        for (qsizetype row = 0, next = 0; row < FPaths.size(); ++row) {
            if (next < sorted.size() && sorted[next] == row) {
                FListed.remove(FPaths[row]);
                ++next;
            } else {
                kept.append(FPaths[row]);
                keptNative.push_back(std::move(FNative[static_cast<std::size_t>(row)]));
            }
        }
        FPaths = std::move(kept);
        FNative = std::move(keptNative);
        endResetModel();
    } else {
        // From the highest row down: taking out row 2 before row 5 would move the latter to 4.
        for (auto it = sorted.crbegin(); it != sorted.crend(); ++it) {
            beginRemoveRows({}, *it, *it);
            FListed.remove(FPaths[*it]);
            FPaths.removeAt(*it);
            FNative.erase(FNative.begin() + *it);
            endRemoveRows();
        }
    }
    emit Changed();
}

void TPackList::Clear()
{
    for (const auto& batch : FQueue)
        batch->Dropped = true;
    FQueue.clear();
    beginResetModel();
    LetGo();
    endResetModel();
    emit Changed();
}

// Call between beginResetModel and endResetModel. The exchange leaves the members empty at once,
// and the lambda owns the old containers.
void TPackList::LetGo()
{
    // 200,000 paths take tens of milliseconds to free: the pool does it.
    QThreadPool::globalInstance()->start(
        [paths = std::exchange(FPaths, {}), native = std::exchange(FNative, {}),
         listed = std::exchange(FListed, {})]() mutable {
            paths.clear();
            native.clear();
            listed.clear();
        });
}
