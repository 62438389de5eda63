#include "archive_contents.h"

#include <QMimeData>
#include <QThreadPool>

#include <algorithm>
#include <utility>

using namespace zabalko;

// --- The list's model -------------------------------------------------------------------

namespace {

// A listing let go of: a million entries take tens of milliseconds to free,
// which a thread of the pool spends, not the window.
void Release(TEntriesPtr entries)
{
    if (entries && entries.use_count() == 1 && entries->size() > 10000)
        QThreadPool::globalInstance()->start([entries = std::move(entries)]() mutable { entries.reset(); });
}

}  // namespace

void TArchiveContents::ShowLine(const QString& line)
{
    beginResetModel();
    FLine = line.isNull() ? QStringLiteral("") : line;
    Release(std::exchange(FEntries, std::make_shared<const TFilesSpec>()));
    endResetModel();
}

void TArchiveContents::ShowEntries(TEntriesPtr entries)
{
    beginResetModel();
    FLine = QString();
    Release(std::exchange(FEntries, std::move(entries)));
    endResetModel();
}

int TArchiveContents::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return HasEntries() ? static_cast<int>(FEntries->size()) : 1;
}

QVariant TArchiveContents::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    if (!HasEntries())
        return role == Qt::DisplayRole ? QVariant(FLine) : QVariant();
    const TFileSpec& e = Entry(index.row());
    const QString name = QString::fromStdString(e.FullName);
    if (role == Qt::ToolTipRole)
        return name;
    // Built when shown: a million entries cost nothing until scrolled to.
    // A file of a classic archive as it always was; the Unix file facts
    // (kind, mode, a link's text) after it when the archive keeps them.
    const QString facts = QString::fromStdString(ModeText(e));
    switch (e.Kind) {
    case ekFolder:
        return name + QLatin1String("     ") + facts;
    case ekLink:
        return name + QLatin1String(" -> ") + QString::fromStdString(e.LinkTarget) + QLatin1String("     ") + facts;
    case ekFile:
        break;
    }
    const QString line = name + QLatin1String("     ") + QString::number(e.Size) + QLatin1String(" B");
    return e.Mode < 0 ? line : line + QLatin1String("     ") + facts;
}

Qt::ItemFlags TArchiveContents::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (!HasEntries())
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QStringList TArchiveContents::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

QMimeData* TArchiveContents::mimeData(const QModelIndexList& indexes) const
{
    if (!HasEntries() || !PrepareDrag)
        return nullptr;
    QList<int> rows;
    for (const QModelIndex& index : indexes)
        if (index.isValid())
            rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    const QList<QUrl> urls = PrepareDrag(rows);
    if (urls.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// --- The listing -----------------------------------------------------------------------

TArchiveLister::TArchiveLister(QObject* parent) : QObject(parent)
{
    FComponent.SetThreadPriority(tpNormal);
    // Its boxes would interrupt the window: the list says why instead.
    FComponent.SetDisplayMessages(false);
    FComponent.SetOnListFinish([this](TZabalko&, TInfoResults result, TFilesSpec& entries, bool) {
        Listed(result, entries);
    });
}

TArchiveLister::~TArchiveLister()
{
    // The component's end stops a listing and waits for it.
    FNext.reset();
    FDone = nullptr;
    FNextDone = nullptr;
}

void TArchiveLister::Stop()
{
    FNext.reset();
    FNextDone = nullptr;
    FDone = nullptr;
    if (FRunning)
        FComponent.Stop();
}

void TArchiveLister::Start(const std::string& archive, const std::string& password, TDone done)
{
    FNext = TListRequest{.Archive = archive, .Stream = nullptr, .PassWord = password};
    FNextDone = std::move(done);
    if (FRunning) {
        // Its end starts the one asked for now.
        FDone = nullptr;
        FComponent.Stop();
        return;
    }
    if (FInFinish)
        QueueNext();
    else
        StartNext();
}

void TArchiveLister::QueueNext()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (FNext && !FRunning)
                StartNext();
        },
        Qt::QueuedConnection);
}

void TArchiveLister::StartNext()
{
    const TListRequest request = std::move(*FNext);
    FNext.reset();
    FDone = std::move(FNextDone);
    FNextDone = nullptr;
    FRunning = true;
    FComponent.Start(request);
}

void TArchiveLister::Listed(TInfoResults result, TFilesSpec& entries)
{
    // A refused start ends here too, inside Start: not running then.
    FRunning = false;
    if (FNext) {
        // Stopped for another: the new one goes.
        QueueNext();
        return;
    }
    if (TDone done = std::exchange(FDone, nullptr)) {
        FInFinish = true;
        done(result, std::move(entries));
        FInFinish = false;
    }
}
