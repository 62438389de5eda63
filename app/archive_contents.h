// The contents list of the demo: the archive's entries (or one line saying
// why there are none), listed in the background by the component's worker
// so that the window answers while a large archive is read.
#pragma once

#include <QAbstractListModel>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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

// Lists an archive in the background with a component of its own: its
// List() on its worker, the entries handed over on the main thread. Start
// stops a listing still running; its result is then never delivered, and
// the new one starts once the stopped one has ended. No thread of its own,
// and nothing waits.
class TArchiveLister : public QObject {
    Q_OBJECT
public:
    using TDone = std::function<void(zabalko::TInfoResults result, zabalko::TFilesSpec entries)>;
    explicit TArchiveLister(QObject* parent = nullptr);
    ~TArchiveLister() override;

    // Main thread. `done` runs on the main thread, from its event loop.
    void Start(const std::string& archive, const std::string& password, TDone done);
    // Main thread. Ends a running listing; its result is dropped.
    void Stop();
    // A listing whose result is wanted runs or waits to start. One that
    // was stopped may still be ending: its result is dropped, and a new
    // one starts after it.
    bool Active() const { return (FRunning && FDone) || FNext.has_value(); }

private:
    // The listing asked for starts from the event loop, once the one before
    // it has ended, or when it is asked for from a finish event (a start
    // there would find the component still busy).
    void QueueNext();
    void StartNext();
    void Listed(zabalko::TInfoResults result, zabalko::TFilesSpec& entries);

    zabalko::TZabalko FComponent;
    bool FRunning = false;
    // The listing asked for while another was still ending, and whose
    // result goes to `done`.
    std::optional<zabalko::TListRequest> FNext;
    TDone FNextDone;
    TDone FDone;  // of the listing running; empty once it was stopped
    bool FInFinish = false;  // its result is being handed over
};
