// TPackList: the files and folders to pack, as the main window's list
// shows them: each path once, in the order added. A folder's tree is walked
// off the main thread, and a long run of paths joins the list a slice at a
// time between the window's events, so adding a folder of 200,000 files
// never holds the window.
#pragma once

#include <QAbstractListModel>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <string>
#include <vector>

class TPackList : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TPackList(QObject* parent = nullptr);
    ~TPackList() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const QStringList& Paths() const { return FPaths; }
    // The same paths in the file system's encoding, as the component
    // takes them: made a slice at a time as the paths join.
    const std::vector<std::string>& NativePaths() const { return FNative; }
    // Adds the paths not listed yet (Linux names differ by letter case: the
    // test is exact), after whatever is still being added.
    void Add(const QStringList& paths);
    // Adds `dir`'s files, folders (an empty one comes back) and links, as
    // links, below it, in the order of the walk. A tree that cannot be
    // read whole adds nothing and is told by FolderFailed: an archive must
    // not silently miss part of it.
    void AddFolder(const QString& dir);
    // Takes out the rows given, and whatever is still being added.
    void Remove(const QList<int>& rows);
    void Clear();
    // Paths are still being added (a walk, or slices not yet in the list).
    bool Adding() const { return !FQueue.empty(); }

    // How many paths join the list in one turn of the event loop.
    static constexpr qsizetype kSlice = 5000;

signals:
    // The list holds its new paths: after each addition ends, and after a
    // removal.
    void Changed();
    void FolderFailed(const QString& dir, const QString& where, int error);

private:
    struct TBatch;
    void Queue(std::shared_ptr<TBatch> batch);
    void AddSlice();
    void LetGo();  // empties the list, freeing it off the main thread

    QStringList FPaths;
    std::vector<std::string> FNative;
    QSet<QString> FListed;
    std::deque<std::shared_ptr<TBatch>> FQueue;  // in the order given
    bool FSliceQueued = false;
};
