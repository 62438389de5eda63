#include "archive_browser.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLocale>
#include <QMimeData>
#include <QSettings>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <set>

#include "archive_contents.h"
#include "fMainForm.h"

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
    const qsizetype at = name.lastIndexOf(u'/');
    return at < 0 ? QString() : name.left(at);
}

QString LastPart(const QString& name)
{
    return name.mid(name.lastIndexOf(u'/') + 1);
}

QString AttrLetters(std::int32_t attr)
{
    QString text;
    text += attr & faReadOnly ? u'R' : u'-';
    text += attr & faHidden ? u'H' : u'-';
    text += attr & faSysFile ? u'S' : u'-';
    text += attr & faArchive ? u'A' : u'-';
    return text;
}

constexpr int kFolderPathRole = Qt::UserRole + 1;
constexpr const char* kSettingsGroup = "fmProchazet";

}  // namespace

// --- The table --------------------------------------------------------------------------

void TBrowserModel::SetEntries(TFilesSpec entries)
{
    beginResetModel();
    FEntries = std::move(entries);
    FHasLinks = std::any_of(FEntries.begin(), FEntries.end(), [](const TFileSpec& e) { return e.Kind == ekLink; });
    endResetModel();
}

int TBrowserModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FEntries.size());
}

int TBrowserModel::columnCount(const QModelIndex& parent) const
{
    // The link's column once the archive holds a link.
    return parent.isValid() ? 0 : FHasLinks ? 5 : 4;
}

QVariant TBrowserModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const TFileSpec& e = FEntries[static_cast<std::size_t>(index.row())];
    const QString name = Slashed(e.FullName);
    if (role == FolderRole)
        return FolderOf(name);
    const bool file = e.Kind == ekFile;
    std::int64_t seconds = 0;
    const bool dated = OleDateToUnixTime(e.Time, seconds);
    switch (index.column()) {
    case cnName:
        if (role == Qt::DisplayRole)
            return LastPart(name);
        if (role == Qt::ToolTipRole || role == SortRole)
            return name;
        break;
    case cnSize:
        if (role == Qt::DisplayRole)
            return file ? QLocale().formattedDataSize(e.Size) : QString();
        if (role == Qt::ToolTipRole)
            return file ? QLocale().toString(static_cast<qlonglong>(e.Size)) + QStringLiteral(" B") : QString();
        if (role == SortRole)
            return static_cast<qlonglong>(file ? e.Size : -1);
        if (role == Qt::TextAlignmentRole)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        break;
    case cnModified:
        if (role == Qt::DisplayRole)
            return dated ? QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds), QLocale::ShortFormat) : QString();
        if (role == SortRole)
            return e.Time;
        break;
    case cnMode:
        if (role == Qt::DisplayRole || role == SortRole)
            return e.Mode >= 0 || !file ? QString::fromStdString(ModeText(e)) : AttrLetters(e.Attr);
        break;
    case cnLink:
        if (role == Qt::DisplayRole || role == SortRole)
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
    std::set<int> rows;
    for (const QModelIndex& index : indexes)
        rows.insert(index.row());
    const QList<QUrl> urls = PrepareDrag ? PrepareDrag(QList<int>(rows.begin(), rows.end())) : QList<QUrl>();
    if (urls.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// --- Folder and filter ------------------------------------------------------------------

TBrowserFilter::TBrowserFilter(QObject* parent) : QSortFilterProxyModel(parent)
{
    setSortRole(TBrowserModel::SortRole);
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setSortLocaleAware(true);
}

void TBrowserFilter::SetFolder(std::optional<QString> folder)
{
    FFolder = std::move(folder);
    invalidateFilter();
}

void TBrowserFilter::SetText(const QString& text)
{
    FText = text;
    invalidateFilter();
}

QVariant TBrowserFilter::data(const QModelIndex& index, int role) const
{
    if (!FFolder && role == Qt::DisplayRole && index.column() == TBrowserModel::cnName)
        return QSortFilterProxyModel::data(index, Qt::ToolTipRole);
    return QSortFilterProxyModel::data(index, role);
}

bool TBrowserFilter::filterAcceptsRow(int row, const QModelIndex& parent) const
{
    const QModelIndex name = sourceModel()->index(row, TBrowserModel::cnName, parent);
    if (FFolder && sourceModel()->data(name, TBrowserModel::FolderRole).toString() != *FFolder)
        return false;
    return FText.isEmpty() || sourceModel()->data(name, Qt::DisplayRole).toString().contains(FText, Qt::CaseInsensitive);
}

// --- The window -------------------------------------------------------------------------

TArchiveBrowser::TArchiveBrowser(TfmMainForm* main, QWidget* parent) : QWidget(parent, Qt::Window), FMain(main)
{
    setObjectName(QStringLiteral("fmProchazet"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    FModel = new TBrowserModel(this);
    FFilter = new TBrowserFilter(this);
    FFilter->setSourceModel(FModel);
    FFolders = new QStandardItemModel(this);
    FLister = new TArchiveLister(this);

    edFiltr = new QLineEdit(this);
    edFiltr->setObjectName(QStringLiteral("edFiltr"));
    edFiltr->setPlaceholderText(tr("Filtr názvů"));
    edFiltr->setClearButtonEnabled(true);
    edFiltr->setAccessibleName(tr("Filtr názvů"));
    tvSlozky = new QTreeView(this);
    tvSlozky->setObjectName(QStringLiteral("tvSlozky"));
    tvSlozky->setModel(FFolders);
    tvSlozky->setHeaderHidden(true);
    tvSlozky->setAccessibleName(tr("Složky archívu"));
    tvPolozky = new QTableView(this);
    tvPolozky->setObjectName(QStringLiteral("tvPolozky"));
    tvPolozky->setModel(FFilter);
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
    tvPolozky->setAccessibleName(tr("Položky archívu"));
    // Files dropped from a file manager are added to the archive.
    tvPolozky->viewport()->setAcceptDrops(true);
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
    acTestovat = action("acTestovat", tr("&Testovat archív"));
    acPrejmenovat = action("acPrejmenovat", tr("&Přejmenovat…"), QKeySequence(Qt::Key_F2));
    acOdstranit = action("acOdstranit", tr("O&dstranit"), QKeySequence(Qt::Key_Delete));

    PickFolder = [this] { return QFileDialog::getExistingDirectory(this, tr("Rozbalit do")); };
    AskNewName = [this](const QString& name) -> std::optional<QString> {
        bool ok = false;
        const QString text = QInputDialog::getText(this, tr("Přejmenovat"),
                                                   tr("Nový název položky '%1':").arg(name),
                                                   QLineEdit::Normal, name, &ok);
        return ok ? std::optional(text) : std::nullopt;
    };
    FModel->PrepareDrag = [this](const QList<int>& rows) {
        QStringList names;
        for (int row : rows)
            names << QString::fromStdString(FModel->Entries()[static_cast<std::size_t>(row)].FullName);
        return FMain->UnpackForUse(rows, names);
    };
    const auto names = [this] {
        QStringList list;
        for (int row : SelectedEntries())
            list << QString::fromStdString(FModel->Entries()[static_cast<std::size_t>(row)].FullName);
        return list;
    };
    connect(acRozbalit, &QAction::triggered, this, [this] {
        const QList<int> rows = SelectedEntries();
        const QString dir = rows.isEmpty() ? QString() : PickFolder();
        if (!dir.isEmpty())
            FMain->ExtractEntries(rows, dir, true);
    });
    connect(acOtevrit, &QAction::triggered, this, [this, names] {
        for (const QUrl& url : FMain->UnpackForUse(SelectedEntries(), names()))
            FMain->OpenUrl(url);
    });
    connect(tvPolozky, &QTableView::doubleClicked, acOtevrit, &QAction::trigger);
    connect(acTestovat, &QAction::triggered, this, [this] { FMain->TestArchive(); });
    connect(acOdstranit, &QAction::triggered, this, [this, names] {
        const QStringList chosen = names();
        if (chosen.isEmpty() || !FMain->ConfirmDelete(static_cast<int>(chosen.size())))
            return;
        FMain->DeleteEntries(chosen);
        Reload();
    });
    connect(acPrejmenovat, &QAction::triggered, this, [this, names] {
        const QStringList chosen = names();
        if (chosen.size() != 1)
            return;
        const QString name = Slashed(chosen.front().toStdString());
        const std::optional<QString> to = AskNewName(name);
        if (!to || to->isEmpty() || *to == name)
            return;
        FMain->RenameEntry(chosen.front(), *to);
        Reload();
    });
    auto selectionChanged = [this] {
        const qsizetype count = SelectedEntries().size();
        acRozbalit->setEnabled(count > 0);
        acOtevrit->setEnabled(count > 0);
        acOdstranit->setEnabled(count > 0);
        acPrejmenovat->setEnabled(count == 1);
    };
    connect(tvPolozky->selectionModel(), &QItemSelectionModel::selectionChanged, this, selectionChanged);
    connect(FFilter, &QAbstractItemModel::modelReset, this, selectionChanged);
    selectionChanged();
    connect(edFiltr, &QLineEdit::textChanged, this, [this](const QString& text) {
        FFilter->SetText(text);
        UpdateStatus();
    });
    connect(tvSlozky->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
        const QVariant path = index.data(kFolderPathRole);
        // The first row is every entry at once.
        FFilter->SetFolder(index.isValid() && path.isValid() ? std::optional(path.toString()) : std::nullopt);
        UpdateStatus();
    });

    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    if (!restoreGeometry(settings.value(QStringLiteral("Geometry")).toByteArray()))
        resize(760, 480);
}

TArchiveBrowser::~TArchiveBrowser()
{
    FLister->Stop();
}

void TArchiveBrowser::closeEvent(QCloseEvent* event)
{
    FLister->Stop();
    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    settings.setValue(QStringLiteral("Geometry"), saveGeometry());
    QWidget::closeEvent(event);
}

bool TArchiveBrowser::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tvPolozky->viewport() && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove ||
                                            event->type() == QEvent::Drop)) {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList paths = TfmMainForm::DroppedLocalPaths(drop->mimeData());
        if (paths.isEmpty() || drop->source() == tvPolozky) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        if (event->type() == QEvent::Drop) {
            FMain->AddToArchive(paths);
            Reload();
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TArchiveBrowser::Reload()
{
    const std::string archive = FMain->csZabalko.ArchiveFile();
    setWindowTitle(tr("Archív %1").arg(QString::fromStdString(archive)));
    lbStav->setText(tr("Čte se obsah archívu…"));
    FLister->Start(archive, FMain->csZabalko.PassWord(),
                   [this](TInfoResults result, TFilesSpec entries) { Listed(result, std::move(entries)); });
}

bool TArchiveBrowser::ListingActive() const
{
    return FLister->Active();
}

void TArchiveBrowser::Listed(TInfoResults result, TFilesSpec entries)
{
    FModel->SetEntries(result == irOK ? std::move(entries) : TFilesSpec{});
    FillFolders();
    if (result != irOK)
        lbStav->setText(tr("Obsah archívu se nepodařilo přečíst: %1")
                            .arg(QString::fromLatin1(ResultText(result))));
    else
        UpdateStatus();
}

void TArchiveBrowser::FillFolders()
{
    FFolders->clear();
    auto* all = new QStandardItem(tr("(všechny položky)"));
    all->setEditable(false);
    FFolders->appendRow(all);
    auto* top = new QStandardItem(QStringLiteral("/"));
    top->setData(QString(), kFolderPathRole);
    top->setEditable(false);
    FFolders->appendRow(top);
    // Every folder that holds an entry, and every folder entry, once, under
    // its parent.
    std::set<QString> folders;
    for (const TFileSpec& e : FModel->Entries()) {
        const QString name = Slashed(e.FullName);
        for (QString f = e.Kind == ekFolder ? name : FolderOf(name); !f.isEmpty(); f = FolderOf(f))
            folders.insert(f);
    }
    std::map<QString, QStandardItem*> items{{QString(), top}};
    for (const QString& f : folders) {  // sorted: parents come first
        auto* item = new QStandardItem(LastPart(f));
        item->setData(f, kFolderPathRole);
        item->setEditable(false);
        items[FolderOf(f)]->appendRow(item);
        items[f] = item;
    }
    tvSlozky->expand(FFolders->indexFromItem(top));
    tvSlozky->setCurrentIndex(FFolders->indexFromItem(all));
    FFilter->SetFolder(std::nullopt);
}

void TArchiveBrowser::UpdateStatus()
{
    std::int64_t total = 0;
    for (int row = 0; row < FFilter->rowCount(); ++row) {
        const QModelIndex source = FFilter->mapToSource(FFilter->index(row, 0));
        total += FModel->Entries()[static_cast<std::size_t>(source.row())].Size;
    }
    lbStav->setText(tr("Položek: %1, celkem %2 (v archívu %3)")
                        .arg(FFilter->rowCount())
                        .arg(QLocale().formattedDataSize(total))
                        .arg(FModel->rowCount()));
}

QList<int> TArchiveBrowser::SelectedEntries() const
{
    QList<int> rows;
    for (const QModelIndex& index : tvPolozky->selectionModel()->selectedRows())
        rows.append(FFilter->mapToSource(index).row());
    std::sort(rows.begin(), rows.end());
    return rows;
}
