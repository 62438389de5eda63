// The contents list of the demo: the archive's entries (or one line saying
// why there are none), listed on a thread of their own so that the window
// answers while a large archive is read.
#pragma once

#include <QAbstractListModel>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "zabalko/zabalko.h"

// An archive's entries as the session lists them once, for every view.
using TEntriesPtr = std::shared_ptr<const zabalko::TFilesSpec>;

class TArchiveContents : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // One line instead of entries: why there are none, or that they are
    // being read. It cannot be selected or dragged.
    void ShowLine(const QString& line);
    void ShowEntries(TEntriesPtr entries);
    bool HasEntries() const { return FLine.isNull(); }
    const zabalko::TFileSpec& Entry(int row) const { return (*FEntries)[static_cast<std::size_t>(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Dragged entries leave as the URLs of their files, which PrepareDrag
    // unpacks first; no drag when it gives none.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
    std::function<QList<QUrl>(const QList<int>& rows)> PrepareDrag;

private:
    QString FLine;
    TEntriesPtr FEntries = std::make_shared<const zabalko::TFilesSpec>();
};

// Lists an archive with a component of its own on a thread of its own.
// Start stops a listing still running; its result is then never delivered.
class TArchiveLister : public QObject {
    Q_OBJECT
public:
    using TDone = std::function<void(zabalko::TInfoResults result, zabalko::TFilesSpec entries)>;
    explicit TArchiveLister(QObject* parent = nullptr);
    ~TArchiveLister() override;

    // Main thread. `done` runs on the main thread, from its event loop.
    void Start(const std::string& archive, const std::string& password, TDone done);
    // Main thread. Ends a running listing and waits for its thread; its
    // result is dropped.
    void Stop();
    // A listing runs, or its result waits for the event loop.
    bool Active() const { return FThread.joinable(); }

private:
    zabalko::TZabalko FComponent;
    std::thread FThread;
    std::uint64_t FGeneration = 0;
};
