/*
 * Builds the main window in code and ties its fields to a TArchiveSession, which does the work on
 * the archive. Edits of level, archive name, password and target folder go straight into csZabalko
 * as they happen, so a run started later finds its settings already there. Runs and listings are
 * handed to Session, and their outcome returns through its signals, which rest the panel, fill the
 * contents list or ask for a new listing. Files to pack flow from the disk views, drops or stored
 * settings into FFilesToPack, whose Changed signal copies them to the component. Controls and
 * connections must exist before FormCreate puts in the first values; stored settings follow at the
 * first show.
 */
#include "fMainForm.h"

#include <QApplication>
#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSettings>
#include <QStorageInfo>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive_browser.h"
#include "archive_contents.h"
#include "fPrubeh.h"
#include "qt_host.h"
#include "zabalko/folder_walk.h"

using namespace zabalko;

QString TfmMainForm::NotRequestedText()
{
    return tr("tyto informace zatím nebyly archiv vyžádány");
}

QString TfmMainForm::ReadingText()
{
    return tr("obsah archivu se načítá…");
}

namespace {

// Shared by RestoreSettings and SaveSettings, which must name the same group: if it changes,
// values stored under the former name are no longer found.
const char* const kSettingsGroup = "TfmMainForm";

// The icon is taken from the parent's style and the button belongs to the parent, so the parent
// must exist already and must not be null.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, const QString& hint,
                        QStyle::StandardPixmap glyph)
{
    auto* b = new QPushButton(parent->style()->standardIcon(glyph), caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setToolTip(hint);
    return b;
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here:
// Session must be declared before csZabalko, fmPrubeh and OpenUrl, which read through its pointer.
TfmMainForm::TfmMainForm(TfmPrubeh* progress, QWidget* parent)
    : QWidget(parent),
      Session(new TArchiveSession(progress, this)),
      csZabalko(Session->Component),
      fmPrubeh(Session->Progress),
      OpenUrl(Session->OpenUrl)
{
    setObjectName(QStringLiteral("fmMainForm"));
    setWindowTitle(tr("TZabalko - demo ..."));
    BuildControls();

    // cbLevel already stands at its first item when its signal is connected, so the
    // setCurrentIndex(0) in FormCreate changes nothing and cbLevelChange does not run. The
    // starting level therefore has to be set here.
    csZabalko.SetCompressLevel(clDefault);
    csZabalko.SetThreadPriority(tpIdle);
    csZabalko.SetDisplayMessages(true);
    // A failure's box says what failed and why on a second line.
    csZabalko.SetMessageDetail(true);
    // Czech is the fallback: any demo language other than English gives Czech messages.
    csZabalko.SetMessageLanguage(DemoLanguage() == TDemoLanguage::English ? mlEnglish : mlCzech);
    // What a Linux user's files are beyond their bytes: modes, links as
    // links, empty folders.
    csZabalko.SetStoreUnixFacts(true);
    // A view of the session: its panel rests while a run goes, and the list
    // shows what the archive holds once it has changed.
    connect(Session, &TArchiveSession::RunStarted, this, [this] { pnPodlkad->setEnabled(false); });
    // The panel is enabled again whether the run succeeded or not; the signal's result is dropped
    // here.
    connect(Session, &TArchiveSession::RunEnded, this, [this] { pnPodlkad->setEnabled(true); });
    // A changed archive is read again from the file rather than patched in the list, because an
    // add or delete shifts the rows that later actions pass on as places in the listing.
    connect(Session, &TArchiveSession::ArchiveChanged, this, [this] { bbInformaceClick(); });
    connect(Session, &TArchiveSession::ListingStarted, this, [this] { FContents->ShowLine(ReadingText()); });
    connect(Session, &TArchiveSession::Listed, this,
            [this](TInfoResults result, TEntriesPtr entries) { ListingDone(result, std::move(entries)); });
    Session->PasswordAsked = [this] { return PasswordAsked(); };
    FormCreate();

    // The size comes first, as rect().center() below must be that of the final size. On a free
    // screen area of 1920 x 1080 at 0,0 the centre is (959, 539), the window's own centre (399,
    // 200), so it moves to (560, 339).
    resize(800, 401);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfmMainForm::~TfmMainForm() = default;

// Makes the controls group by group, lays them out, then sets tab order and connections.
// Connections to a view's selectionModel() must come after its setModel(), which gives the view a
// new selection model.
void TfmMainForm::BuildControls()
{
    // The whole content sits on this one panel, so that a single setEnabled(false) rests all the
    // controls during a run while the window itself stays enabled.
    pnPodlkad = new QWidget(this);
    pnPodlkad->setObjectName(QStringLiteral("pnPodlkad"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(pnPodlkad);

    // Controls.
    GroupBox1 = new QGroupBox(tr("O&vládání"), pnPodlkad);
    bbCompress = MakeButton(GroupBox1, "bbCompress", tr("&Komprimovat"),
                            tr("Zkomprimovat vybrané soubory do zvoleného archívu"), QStyle::SP_DialogSaveButton);
    bbDeCompress = MakeButton(GroupBox1, "bbDeCompress", tr("&Dekomprimovat"),
                              tr("Dekomprimovat zvolený archív do vybraného cílového adresáře"),
                              QStyle::SP_DialogOpenButton);
    bbInformace = MakeButton(GroupBox1, "bbInformace", tr("&Informace"),
                             tr("Zobrazit obsah zadaného archívu"), QStyle::SP_FileDialogContentsView);
    auto* controls = new QVBoxLayout(GroupBox1);
    controls->addWidget(bbCompress);
    controls->addWidget(bbDeCompress);
    controls->addWidget(bbInformace);
    controls->addStretch(1);

    // Settings.
    GroupBox2 = new QGroupBox(tr("Nastav&ení"), pnPodlkad);
    cbLevel = new QComboBox(GroupBox2);
    cbLevel->setObjectName(QStringLiteral("cbLevel"));
    // The order is a contract with the levels array in cbLevelChange, which is indexed by the
    // item's position: the third item, index 2, gives clMax. Add or move an item in both places.
    cbLevel->addItems({tr("Volitelná"), tr("Nejrychlejší"), tr("Nejlepší"),
                       tr("Žádná")});
    cbLevel->setEditable(false);
    cbLevel->setToolTip(tr("Potřebné pro kompresy"));
    feArchiv = new TPathEdit(TPathEdit::Kind::File, GroupBox2);
    feArchiv->setObjectName(QStringLiteral("feArchiv"));
    feArchiv->setNameFilters(QtNameFilters(tr("Archivy (*.zlb)|*.zlb|Všechny soubory (*.*)|*.*")));
    feArchiv->setToolTip(tr("Potřebné pro kompresy i dekompresy"));
    feArchiv->lineEdit()->setToolTip(feArchiv->toolTip());
    edPassword = new QLineEdit(GroupBox2);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    edPassword->setToolTip(tr("Potřebné pro kompresy i dekompresy"));
    // Encryption starts chosen, but ShowEncryption keeps the action hidden and the component's
    // setting off until a password is typed.
    acSifrovat = new QAction(edPassword);
    acSifrovat->setObjectName(QStringLiteral("acSifrovat"));
    acSifrovat->setCheckable(true);
    acSifrovat->setChecked(true);
    edPassword->addAction(acSifrovat, QLineEdit::TrailingPosition);
    deExtractDir = new TPathEdit(TPathEdit::Kind::Directory, GroupBox2);
    deExtractDir->setObjectName(QStringLiteral("deExtractDir"));
    deExtractDir->setToolTip(tr("Potřebné pro dekompresy"));
    deExtractDir->lineEdit()->setToolTip(deExtractDir->toolTip());
    Label4 = new QLabel(tr("&Míra komprese:"), GroupBox2);
    Label2 = new QLabel(tr("&Soubor s archivem:"), GroupBox2);
    Label3 = new QLabel(tr("&Heslo:"), GroupBox2);
    Label1 = new QLabel(tr("&Cílový adresář:"), GroupBox2);
    Label4->setBuddy(cbLevel);
    Label2->setBuddy(feArchiv->lineEdit());
    Label3->setBuddy(edPassword);
    Label1->setBuddy(deExtractDir->lineEdit());
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2->setObjectName(QStringLiteral("Label2"));
    Label3->setObjectName(QStringLiteral("Label3"));
    Label4->setObjectName(QStringLiteral("Label4"));
    auto* settings = new QFormLayout(GroupBox2);
    settings->addRow(Label4, cbLevel);
    settings->addRow(Label2, feArchiv);
    settings->addRow(Label3, edPassword);
    settings->addRow(Label1, deExtractDir);
    GroupBox2->setMinimumWidth(330);

    // Archive contents.
    GroupBox5 = new QGroupBox(tr("Obsah vybraného &archivu"), pnPodlkad);
    lbObsah = new QListView(GroupBox5);
    lbObsah->setObjectName(QStringLiteral("lbObsah"));
    FContents = new TArchiveContents(lbObsah);
    FContents->PrepareDrag = [this](const QList<int>& rows) { return DragOut(rows); };
    lbObsah->setModel(FContents);
    // A million entries: every line has one height, and the lines are laid
    // out a slice per turn of the event loop, so the window answers between.
    lbObsah->setUniformItemSizes(true);
    lbObsah->setLayoutMode(QListView::Batched);
    lbObsah->setBatchSize(50000);
    lbObsah->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lbObsah->setDragEnabled(true);
    lbObsah->setDragDropMode(QAbstractItemView::DragOnly);
    lbObsah->setDefaultDropAction(Qt::CopyAction);
    (new QVBoxLayout(GroupBox5))->addWidget(lbObsah);

    // Files on disk.
    GroupBox4 = new QGroupBox(tr("Souboroy &na disku (pro přidání mezi soubory pro kompresy)"), pnPodlkad);
    // Two models, since a filter holds for a whole model: this one feeds the tree with folders,
    // the other feeds the list with the files of one folder, hidden ones included.
    FDirModel = new QFileSystemModel(this);
    FDirModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    FDirModel->setRootPath(QDir::rootPath());
    FFileModel = new QFileSystemModel(this);
    FFileModel->setFilter(QDir::Files | QDir::Hidden | QDir::System);
    dlAdresare = new QTreeView(GroupBox4);
    dlAdresare->setObjectName(QStringLiteral("dlAdresare"));
    dlAdresare->setModel(FDirModel);
    dlAdresare->setHeaderHidden(true);
    // Column 0 holds the name; the further columns, such as size and date, are hidden so that the
    // tree shows names alone.
    for (int column = 1; column < FDirModel->columnCount(); ++column)
        dlAdresare->hideColumn(column);
    cbDisky = new QComboBox(GroupBox4);
    cbDisky->setObjectName(QStringLiteral("cbDisky"));
    fbSoubory = new QListView(GroupBox4);
    fbSoubory->setObjectName(QStringLiteral("fbSoubory"));
    fbSoubory->setModel(FFileModel);
    fbSoubory->setSelectionMode(QAbstractItemView::ExtendedSelection);
    fbSoubory->setEditTriggers(QAbstractItemView::NoEditTriggers);
    bbPridat = MakeButton(GroupBox4, "bbPridat", tr("&Přidat ->"),
                          tr("Přidat vybrané soubory mezi soubory vybrané pro kompresi "
                                         "(Ctrl a Shift vybírají více souborů)"),
                          QStyle::SP_ArrowRight);
    bbOdebrat = MakeButton(GroupBox4, "bbOdebrat", tr("<- &Odebrat"),
                           tr("Odebrat vybrané soubory ze souborů vybraných pro kompresi"),
                           QStyle::SP_ArrowLeft);
    auto* disk = new QGridLayout(GroupBox4);
    disk->addWidget(dlAdresare, 0, 0);
    disk->addWidget(fbSoubory, 0, 1);
    disk->addWidget(cbDisky, 1, 0);
    auto* addRemove = new QHBoxLayout;
    addRemove->addWidget(bbPridat);
    addRemove->addWidget(bbOdebrat);
    disk->addLayout(addRemove, 1, 1);
    disk->setRowStretch(0, 1);
    GroupBox4->setFixedWidth(470);

    // Files to pack.
    GroupBox3 = new QGroupBox(tr("Sou&bory pro kompresi"), pnPodlkad);
    lbSoubory = new QListView(GroupBox3);
    lbSoubory->setObjectName(QStringLiteral("lbSoubory"));
    FFilesToPack = new TPackList(lbSoubory);
    lbSoubory->setModel(FFilesToPack);
    lbSoubory->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lbSoubory->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One line each, laid out as they are seen: a list of 200,000 files
    // costs no more than the lines in view.
    lbSoubory->setUniformItemSizes(true);
    (new QVBoxLayout(GroupBox3))->addWidget(lbSoubory);

    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    GroupBox4->setObjectName(QStringLiteral("GroupBox4"));
    GroupBox5->setObjectName(QStringLiteral("GroupBox5"));

    // Top row keeps its height; the right column and the bottom row grow.
    auto* grid = new QGridLayout(pnPodlkad);
    grid->addWidget(GroupBox1, 0, 0, Qt::AlignTop);
    grid->addWidget(GroupBox2, 0, 1, Qt::AlignTop);
    grid->addWidget(GroupBox5, 0, 2);
    grid->addWidget(GroupBox4, 1, 0, 1, 2);
    grid->addWidget(GroupBox3, 1, 2);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(1, 1);
    for (QGroupBox* box : {GroupBox1, GroupBox2})
        box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    GroupBox5->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The height is copied from the settings box, so this must stay after the rows of that box are
    // added: an empty box would give a smaller hint and the contents list would be squeezed.
    GroupBox5->setFixedHeight(GroupBox2->sizeHint().height());

    // A chain: each call places its second control after its first, and the next call goes on from
    // there. A control put in between has to split its pair into two calls, in sequence.
    setTabOrder(bbCompress, bbDeCompress);
    setTabOrder(bbDeCompress, bbInformace);
    setTabOrder(bbInformace, cbLevel);
    setTabOrder(cbLevel, feArchiv->lineEdit());
    setTabOrder(feArchiv->lineEdit(), feArchiv->button());
    setTabOrder(feArchiv->button(), edPassword);
    setTabOrder(edPassword, deExtractDir->lineEdit());
    setTabOrder(deExtractDir->lineEdit(), deExtractDir->button());
    setTabOrder(deExtractDir->button(), lbObsah);
    setTabOrder(lbObsah, dlAdresare);
    setTabOrder(dlAdresare, fbSoubory);
    setTabOrder(fbSoubory, cbDisky);
    setTabOrder(cbDisky, bbPridat);
    setTabOrder(bbPridat, bbOdebrat);
    setTabOrder(bbOdebrat, lbSoubory);

    connect(cbLevel, &QComboBox::currentIndexChanged, this, &TfmMainForm::cbLevelChange);
    connect(feArchiv, &TPathEdit::textChanged, this, &TfmMainForm::feArchivChange);
    connect(feArchiv, &TPathEdit::returnPressed, this, &TfmMainForm::bbInformaceClick);
    // textChanged comes for typed text and for setText alike; PasswordAsked relies on that to get
    // the password into the component.
    connect(edPassword, &QLineEdit::textChanged, this, [this](const QString& text) {
        csZabalko.SetPassWord(text.toStdString());
        ShowEncryption();
    });
    connect(acSifrovat, &QAction::toggled, this, &TfmMainForm::ShowEncryption);
    // The calls above came before the signals were connected, so the action's icon, text and
    // visibility are set once by hand.
    ShowEncryption();
    connect(deExtractDir, &TPathEdit::textChanged, this,
            [this](const QString& text) { csZabalko.SetExtractDir(text.toStdString()); });
    connect(bbPridat, &QPushButton::clicked, this, &TfmMainForm::bbPridatClick);
    connect(bbOdebrat, &QPushButton::clicked, this, &TfmMainForm::bbOdebratClick);
    connect(bbInformace, &QPushButton::clicked, this, &TfmMainForm::bbInformaceClick);
    connect(bbCompress, &QPushButton::clicked, this, &TfmMainForm::bbCompressClick);
    connect(bbDeCompress, &QPushButton::clicked, this, [this] { StartRun(false); });
    connect(fbSoubory, &QListView::doubleClicked, this, &TfmMainForm::bbPridatClick);
    connect(lbSoubory, &QListView::doubleClicked, this, &TfmMainForm::bbOdebratClick);
    // Adding() tells that paths are still being taken in. Until that is over bbCompress stays
    // disabled, so that the button cannot start a pack with half a list.
    connect(FFilesToPack, &TPackList::Changed, this, [this] {
        CopyFilesToComponent();
        bbCompress->setEnabled(!FFilesToPack->Adding());
    });
    connect(FFilesToPack, &TPackList::FolderFailed, this, [this](const QString& dir, const QString& where, int error) {
        // The three values go into one arg call, which fills the places in a single pass: a path
        // that itself contains "%2" is shown as it is, not filled in by the next value.
        QMessageBox box(QMessageBox::Critical, tr("Chyba"),
                        tr("Složku '%1' se nepodařilo celou přečíst.\n%2: %3")
                            .arg(dir, where, QString::fromLocal8Bit(std::strerror(error))),
                        QMessageBox::Ok, this);
        FitCaption(box);
        box.exec();
    });
    // Also comes when SetCurrentDirectory itself moves the tree, which leads back into
    // SetCurrentDirectory; the comparison of indexes there ends the circle.
    connect(dlAdresare->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid())
                    SetCurrentDirectory(FDirModel->filePath(current));
            });
    // activated comes for the user's choice only, not for the setCurrentIndex in FillDrives, so
    // filling the box does not narrow the tree to one drive. The root path is read from the item's
    // data, where FillDrives put it.
    connect(cbDisky, &QComboBox::activated, this, [this](int index) {
        const QString root = cbDisky->itemData(index).toString();
        dlAdresare->setRootIndex(FDirModel->index(root));
        SetCurrentDirectory(root);
    });
    // The tree fills in as folders load: keep the current folder in view.
    connect(FDirModel, &QFileSystemModel::directoryLoaded, this, [this] {
        if (dlAdresare->currentIndex().isValid())
            dlAdresare->scrollTo(dlAdresare->currentIndex());
    });
    // Keys arrive at the view itself, drags and drops at its viewport, so eventFilter is installed
    // on the one, the other or both, according to what it has to catch.
    fbSoubory->installEventFilter(this);
    lbSoubory->installEventFilter(this);

    // Names for screen readers, where a caption does not name the control.
    lbObsah->setAccessibleName(tr("Obsah vybraného archivu"));
    dlAdresare->setAccessibleName(tr("Složky na disku"));
    fbSoubory->setAccessibleName(tr("Soubory ve zvolené složce"));
    cbDisky->setAccessibleName(tr("Disk"));
    lbSoubory->setAccessibleName(tr("Soubory pro kompresi"));

    // A whole folder: from the tree's context menu.
    dlAdresare->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* addFolder = new QAction(tr("Přidat &složku se všemi soubory"), dlAdresare);
    addFolder->setObjectName(QStringLiteral("acPridatSlozku"));
    addFolder->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Plus));
    // The shortcut acts only while the tree has the focus, since it means the tree's current
    // folder.
    addFolder->setShortcutContext(Qt::WidgetShortcut);
    dlAdresare->addAction(addFolder);
    dlAdresare->setToolTip(tr("Celou složku přidáte pravým tlačítkem (nebo Ctrl++)"));
    connect(addFolder, &QAction::triggered, this, [this] {
        const QModelIndex index = dlAdresare->currentIndex();
        if (index.isValid())
            AddFolder(FDirModel->filePath(index));
    });
    // The archive's entries: unpack the selected ones, or open them.
    lbObsah->setContextMenuPolicy(Qt::ActionsContextMenu);
    acRozbalitVybrane = new QAction(tr("&Rozbalit vybrané"), lbObsah);
    acRozbalitVybrane->setObjectName(QStringLiteral("acRozbalitVybrane"));
    acOtevrit = new QAction(tr("&Otevřít"), lbObsah);
    acOtevrit->setObjectName(QStringLiteral("acOtevrit"));
    acOtevrit->setShortcut(QKeySequence(Qt::Key_Return));
    acOtevrit->setShortcutContext(Qt::WidgetShortcut);
    acPridatDoArchivu = new QAction(tr("&Přidat do archivu…"), lbObsah);
    acPridatDoArchivu->setObjectName(QStringLiteral("acPridatDoArchivu"));
    acOdstranit = new QAction(tr("O&dstranit z archivu"), lbObsah);
    acOdstranit->setObjectName(QStringLiteral("acOdstranit"));
    acOdstranit->setShortcut(QKeySequence(Qt::Key_Delete));
    acOdstranit->setShortcutContext(Qt::WidgetShortcut);
    lbObsah->addAction(acRozbalitVybrane);
    lbObsah->addAction(acOtevrit);
    lbObsah->addAction(acPridatDoArchivu);
    lbObsah->addAction(acOdstranit);
    acProchazet = new QAction(tr("Pro&cházet archiv…"), lbObsah);
    acProchazet->setObjectName(QStringLiteral("acProchazet"));
    acProchazet->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    acProchazet->setShortcutContext(Qt::WindowShortcut);
    lbObsah->addAction(acProchazet);
    // The actions follow the selection. modelReset is connected too, because a reset clears the
    // selection without a selectionChanged signal, and the actions would stay enabled for rows
    // that are gone. The call after the connections sets the first state.
    auto selectionChanged = [this] {
        const bool any = !SelectedEntries().isEmpty();
        acRozbalitVybrane->setEnabled(any);
        acOtevrit->setEnabled(any);
        acOdstranit->setEnabled(any);
    };
    connect(FContents, &QAbstractItemModel::modelReset, this, selectionChanged);
    connect(lbObsah->selectionModel(), &QItemSelectionModel::selectionChanged, this, selectionChanged);
    selectionChanged();
    connect(acRozbalitVybrane, &QAction::triggered, this, [this] {
        const QList<int> rows = SelectedEntries();
        if (!rows.isEmpty())
            Session->ExtractEntries(rows, deExtractDir->text(), true);
    });
    connect(acOtevrit, &QAction::triggered, this, &TfmMainForm::OpenSelected);
    // The field decides the wording: empty means that no password was given yet, otherwise the one
    // in it was refused. nullopt marks a cancelled dialog. The dialog goes over the active window,
    // as the listing may have been asked for from the browser.
    AskPassword = [this](const QString& archive) -> std::optional<QString> {
        bool ok = false;
        const QString text = edPassword->text().isEmpty()
                                 ? tr("Archiv '%1' je chráněn heslem. Zadejte heslo:").arg(archive)
                                 : tr("Heslo k archivu '%1' není správné. Zadejte ho znovu:").arg(archive);
        const QString password =
            QInputDialog::getText(QApplication::activeWindow() ? QApplication::activeWindow() : this, tr("Heslo"),
                                  text, QLineEdit::Password, {}, &ok);
        return ok ? std::optional(password) : std::nullopt;
    };
    // FCurrentDir is read when the dialog opens, so it starts in the folder then shown. A
    // cancelled dialog gives an empty list, handed to AddToArchive as it is.
    PickFilesToAdd = [this] {
        return QFileDialog::getOpenFileNames(this, tr("Přidat do archivu"), FCurrentDir);
    };
    connect(acPridatDoArchivu, &QAction::triggered, this, [this] { Session->AddToArchive(PickFilesToAdd(), this); });
    connect(acOdstranit, &QAction::triggered, this, &TfmMainForm::DeleteSelected);
    connect(acProchazet, &QAction::triggered, this, &TfmMainForm::ShowBrowser);
    // Files and folders dropped from a file manager onto the contents are
    // added to the archive (not entries dragged out of the list itself).
    lbObsah->viewport()->setAcceptDrops(true);
    lbObsah->viewport()->installEventFilter(this);
    lbObsah->installEventFilter(this);
    // A double click on the list's title line opens the browser too.
    GroupBox5->installEventFilter(this);
    // The list also shows single lines of text, such as the one while reading; HasEntries keeps a
    // double click on those from being taken for an entry.
    connect(lbObsah, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        if (FContents->HasEntries() && index.isValid())
            OpenSelected();
    });
    // Files and folders dropped from a file manager.
    lbSoubory->setAcceptDrops(true);
    lbSoubory->viewport()->setAcceptDrops(true);
    // No drop mark between the lines: eventFilter does not use the position of a drop.
    lbSoubory->setDropIndicatorShown(false);
    lbSoubory->viewport()->installEventFilter(this);
}

// Gives the window its state before any stored settings: no listing, the drives filled in, the
// home folder shown. It needs the connections made by BuildControls, since moving the tree sends
// signals.
void TfmMainForm::FormCreate()
{
    cbLevel->setCurrentIndex(0);
    FContents->ShowLine(NotRequestedText());
    FillDrives();
    SetCurrentDirectory(QDir::homePath());
}

// Lists the mounted volumes that are ready and preselects the one holding the home folder: of the
// roots that lead to it, the longest wins. With "/" and "/home" mounted and the home "/home/user",
// both match, and "/home" with 5 characters beats "/" with 1. With no match the box keeps its own
// choice.
void TfmMainForm::FillDrives()
{
    cbDisky->clear();
    const QString home = QDir::homePath();
    int best = -1;
    int bestLength = -1;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady())
            continue;
        const QString root = volume.rootPath();
        cbDisky->addItem(style()->standardIcon(QStyle::SP_DriveHDIcon), root, root);
        // The slash at the end makes the comparison go by whole folder names: "/home/us" would
        // otherwise count as a parent of "/home/user". Home gets one too, so that a home which is
        // itself a mount point matches.
        const QString withSlash = root.endsWith(u'/') ? root : root + u'/';
        if ((home + u'/').startsWith(withSlash) && root.size() > bestLength) {
            // The place is taken from the box, not from the loop, as volumes skipped above have no
            // item.
            best = cbDisky->count() - 1;
            bestLength = static_cast<int>(root.size());
        }
    }
    if (best >= 0)
        cbDisky->setCurrentIndex(best);
}

// The one place where the shown folder changes: FCurrentDir, the file list and the tree move
// together. Called by the tree, by the drive box and at the start.
void TfmMainForm::SetCurrentDirectory(const QString& dir)
{
    FCurrentDir = dir;
    // The model must be given the folder before its index is asked for below: setting the root
    // path is what makes it load the folder and watch it for changes.
    FFileModel->setRootPath(dir);
    // A selection made in the folder shown before belongs to that folder.
    fbSoubory->selectionModel()->clear();
    fbSoubory->setRootIndex(FFileModel->index(dir));
    const QModelIndex index = FDirModel->index(dir);
    // Moving the tree sends currentChanged, which calls this method once more with the same
    // folder; by then the current index equals this one, so the second call stops here. Without
    // the comparison each call would move the tree again.
    if (index.isValid() && dlAdresare->currentIndex() != index) {
        dlAdresare->setCurrentIndex(index);
        dlAdresare->scrollTo(index);
    }
}

// The range check matters because a combo box reports -1 when nothing is chosen, which must not
// index the array.
void TfmMainForm::cbLevelChange(int index)
{
    static const TCompressionLevel levels[] = {clDefault, clFastest, clMax, clNone};
    if (index >= 0 && index < 4)
        csZabalko.SetCompressLevel(levels[index]);
}

// Each edit makes the shown contents those of another archive. The running listing is stopped
// before the line is put back, so that its result does not appear under the new name. No new
// listing starts here: that takes Enter, the button or OpenArchive.
void TfmMainForm::feArchivChange(const QString& text)
{
    csZabalko.SetArchiveFile(text.toStdString());
    Session->StopListing();
    FContents->ShowLine(NotRequestedText());
}

namespace {

// A padlock, closed or open, drawn in the palette's text colour: the
// icon themes do not all have one.
QIcon LockIcon(bool closed, const QColor& color)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 3));
    // The shackle: down into the body when closed, lifted and turned when open.
    QPainterPath shackle;
    // The x of the right leg is the left one plus the arc's width of 14: 9 + 14 = 23 closed, 15 +
    // 14 = 29 open. The body spans x from 5 to 27, so the open shackle's right leg hangs outside
    // it.
    const double right = closed ? 23 : 29;
    shackle.moveTo(closed ? 9 : 15, 15);
    shackle.lineTo(closed ? 9 : 15, 10);
    // Half a circle from its left end (180 degrees) clockwise over the top to its right end. Both
    // ends lie at y = 10, the middle of the 14 high box that starts at 3, so the arc joins the two
    // straight legs without a step.
    shackle.arcTo(closed ? 9 : 15, 3, 14, 14, 180, -180);
    // Closed, the leg runs to 15, just inside the body, whose top is at 14; open, it stops at 11,
    // above it.
    shackle.lineTo(right, closed ? 15 : 11);
    painter.drawPath(shackle);
    // The body is filled without an outline: the 3 wide pen would make it larger than its
    // rectangle.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(5, 14, 22, 16), 3, 3);
    return QIcon(pixmap);
}

}  // namespace

// Works out the component's encryption from the password and the action together, and makes the
// action show it. Runs after an edit of the password, after a click on the padlock and once at the
// start.
void TfmMainForm::ShowEncryption()
{
    const bool password = !edPassword->text().isEmpty();
    // The user's choice outlives an empty password: with the field cleared the action is hidden
    // and encryption is off, though still checked; typing a password again brings back what was
    // chosen.
    const bool encrypt = acSifrovat->isChecked();
    // Encryption is a choice of a new archive's: with a password only.
    csZabalko.SetEncrypt(password && encrypt);
    acSifrovat->setVisible(password);
    acSifrovat->setIcon(LockIcon(encrypt, edPassword->palette().color(QPalette::Text)));
    acSifrovat->setText(encrypt ? tr("Šifrovat archiv") : tr("Nešifrovat archiv"));
    acSifrovat->setToolTip(
        encrypt ? tr("Nový archiv se zašifruje celý (názvy, velikosti, časy i obsah): bez hesla z něj nikdo nic "
                     "nepřečte, otevře ho jen tento program. Klepnutím šifrování vypnete.")
                : tr("Heslo archiv nešifruje: jen brání jeho rozbalení tímto programem. Názvy i obsah si kdokoli "
                     "přečte jiným nástrojem pro zlib. Klepnutím šifrování zapnete."));
}

// Passes the whole list each time, not the change, so the component's files match what
// FFilesToPack holds after an add and after a removal alike.
void TfmMainForm::CopyFilesToComponent()
{
    csZabalko.SetFilesToCompress(FFilesToPack->NativePaths());
}

void TfmMainForm::bbPridatClick()
{
    // Every selected file of the folder shown, in the list's order; with
    // nothing selected nothing changes.
    const QModelIndex root = fbSoubory->rootIndex();
    QModelIndexList selected;
    for (const QModelIndex& index : fbSoubory->selectionModel()->selectedIndexes())
        if (index.parent() == root && index.column() == 0)
            selected.append(index);
    // selectedIndexes promises no order: rows clicked as 5, then 2 may come in that order, and are
    // put back to 2, 5.
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList paths;
    for (const QModelIndex& index : selected)
        paths.append(FFileModel->filePath(index));
    AddFiles(paths);
}

// Adding() is asked straight after Add, so the button is disabled at once when the list goes on
// taking paths in; the handler of Changed asks again later.
void TfmMainForm::AddFiles(const QStringList& paths)
{
    FFilesToPack->Add(paths);
    bbCompress->setEnabled(!FFilesToPack->Adding());
}

// A relative name is made absolute, so that the field and the stored setting do not depend on the
// working folder: "a.zlb" given in /tmp becomes "/tmp/a.zlb". An empty path stays empty, as
// absoluteFilePath is not defined for it. The field is set first, since its change hands the name
// to the component before the listing is asked for.
void TfmMainForm::OpenArchive(const QString& path)
{
    feArchiv->setText(path.isEmpty() ? path : QFileInfo(path).absoluteFilePath());
    bbInformaceClick();
}

void TfmMainForm::AddFolder(const QString& dir)
{
    // The folders below it too (an empty one comes back) and its links as
    // links: the component keeps them (StoreUnixFacts).
    FFilesToPack->AddFolder(dir);
    bbCompress->setEnabled(!FFilesToPack->Adding());
}

// Turns a drop into clean local paths, for both drop targets of eventFilter. An empty result means
// refusal: no data, no URLs, or one that is not a local file. cleanPath also takes off the slash
// some file managers put after a folder, so "/tmp/a/" becomes "/tmp/a".
QStringList TfmMainForm::DroppedLocalPaths(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};  // a drop with anything else in it is refused whole
        paths.append(QDir::cleanPath(url.toLocalFile()));
    }
    return paths;
}

void TfmMainForm::bbOdebratClick()
{
    // The rows are collected first and removed in one call: taken out singly, removing row 1 would
    // turn the former row 3 into row 2, and the wrong file would go.
    QList<int> rows;
    for (const QModelIndex& index : lbSoubory->selectionModel()->selectedIndexes())
        rows.append(index.row());
    FFilesToPack->Remove(rows);
}

void TfmMainForm::bbInformaceClick()
{
    // Read in the background by the session, for this window and the
    // browser: the window answers meanwhile, and a new request or a closed
    // window stops it.
    Session->List();
}

bool TfmMainForm::ListingActive() const
{
    return Session->ListingActive();
}

// Called by the session through its PasswordAsked. True means that the component has a password to
// read the archive again with; a cancelled dialog and an empty answer both give false.
bool TfmMainForm::PasswordAsked()
{
    // An archive that needs a password, opened without it or with a wrong
    // one: asked for, as the desktop's archivers do.
    const std::optional<QString> password = AskPassword(feArchiv->text());
    if (!password || password->isEmpty())
        return false;
    // Setting the field is what hands the password over: its textChanged calls SetPassWord before
    // this returns, so the repeated listing already uses it. The field also keeps it for later
    // runs.
    edPassword->setText(*password);
    return true;
}

void TfmMainForm::ListingDone(TInfoResults result, TEntriesPtr entries)
{
    if (result == irOK)
        FContents->ShowEntries(std::move(entries));
    else
        FContents->ShowLine(TArchiveSession::ListingText(result));
}

// The question comes before the run starts, since StartRun(true) asks nothing itself. An empty
// name or a file that does not exist yet goes on without a question.
void TfmMainForm::bbCompressClick()
{
    // As a file dialog does: an existing archive is replaced only when the
    // user says so.
    const QString archive = feArchiv->text();
    if (!archive.isEmpty() && QFileInfo::exists(archive)) {
        // A file that is no archive is said to be one: arguments mixed up
        // would otherwise lose it.
        const QString text = IsFileButNoArchive(QFile::encodeName(archive).toStdString())
                                 ? tr("Soubor '%1' již existuje a není archivem. Přepsat ho archivem?")
                                 : tr("Archiv '%1' již existuje. Přepsat?");
        QMessageBox question(QMessageBox::Question, tr("Potvrzení"), text.arg(archive),
                             QMessageBox::Yes | QMessageBox::No, this);
        // Enter, Escape and closing the box all mean No, so the existing file is lost only after a
        // deliberate Yes.
        question.setDefaultButton(QMessageBox::No);
        question.setEscapeButton(QMessageBox::No);
        FitCaption(question);
        if (question.exec() != QMessageBox::Yes)
            return;
    }
    StartRun(true);
}

// The selected rows in ascending order, which are also the entries' places in the listing that the
// session works with. While the list shows a line of text the result is empty, as that line is no
// entry.
QList<int> TfmMainForm::SelectedEntries() const
{
    QList<int> rows;
    if (!FContents->HasEntries())
        return rows;
    for (const QModelIndex& index : lbObsah->selectionModel()->selectedIndexes())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool TfmMainForm::IsLinkEntry(int row) const
{
    return FContents->Entry(row).Kind == ekLink;
}

// names runs parallel to rows: the name at place i belongs to the row at place i, so both must be
// built in the same order. The call returns only after the unpacking has ended, because the drag
// needs files that exist.
QList<QUrl> TfmMainForm::DragOut(const QList<int>& rows)
{
    QStringList names;
    for (int row : rows)
        names << QString::fromStdString(FContents->Entry(row).FullName);
    return Session->UnpackForDrag(rows, names, [this](int row) { return IsLinkEntry(row); }, this);
}

// Returns while the unpacking still runs; the files are opened from the callback, once they are
// there. With several entries selected each gets its own OpenUrl call. The true asks for a box
// naming the links left out.
void TfmMainForm::OpenSelected()
{
    const QList<int> rows = SelectedEntries();
    QStringList names;
    for (int row : rows)
        names << QString::fromStdString(FContents->Entry(row).FullName);
    Session->UnpackForUse(rows, names, [this](int row) { return IsLinkEntry(row); }, true, this,
                          [this](const QList<QUrl>& urls) {
                              for (const QUrl& url : urls)
                                  OpenUrl(url);
                          });
}

// Packing is passed to Run as a call of the component's; unpacking goes through the session's
// Unpack, which brings the question before a file is replaced.
void TfmMainForm::StartRun(bool compress)
{
    if (compress)
        Session->Run([this] { csZabalko.Compress(); });
    else
        Session->Unpack();
}

// --- Changing the archive ------------------------------------------------------------

TArchiveBrowser* TfmMainForm::Browser()
{
    // Made at the first use and kept, so opening the browser again shows the same window.
    if (!FBrowser)
        FBrowser = new TArchiveBrowser(Session, this);
    return FBrowser;
}

// Browser() has to come first, as the lines below use FBrowser directly. Raising and activating
// matter when the browser is already open behind another window, and the reload brings its
// contents up to date.
void TfmMainForm::ShowBrowser()
{
    Browser()->show();
    FBrowser->raise();
    FBrowser->activateWindow();
    FBrowser->Reload();
}

void TfmMainForm::DeleteSelected()
{
    // The rows are taken once, before the question, so the number the user confirms is the number
    // deleted.
    const QList<int> rows = SelectedEntries();
    if (rows.isEmpty())
        return;
    if (!Session->ConfirmDelete(rows.size()))
        return;
    Session->DeleteEntries(rows);
}

// --- Persistence -----------------------------------------------------------------------

void TfmMainForm::showEvent(QShowEvent* event)
{
    // Show events come again, for instance after the window was hidden, and reading the settings
    // then would overwrite what the user has typed since. What is in the fields before the first
    // show gives way to stored values.
    if (!FRestored) {
        FRestored = true;
        RestoreSettings();
    }
    QWidget::showEvent(event);
}

// The listing is stopped first, so that it does not deliver to windows that are closing; the
// browser, a view of the same session, goes along with the main window.
void TfmMainForm::closeEvent(QCloseEvent* event)
{
    Session->StopListing();
    if (FBrowser)
        FBrowser->close();
    SaveSettings();
    QWidget::closeEvent(event);
}

// A value that was never stored comes back invalid and leaves its field as it is. Setting the two
// path fields runs their change handlers, which pass the values on to the component.
void TfmMainForm::RestoreSettings()
{
    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    const QVariant archive = settings.value(QStringLiteral("feArchiv.Text"));
    if (archive.canConvert<QString>() && archive.isValid())
        feArchiv->setText(archive.toString());
    const QVariant dir = settings.value(QStringLiteral("deExtractDir.Text"));
    if (dir.canConvert<QString>() && dir.isValid())
        deExtractDir->setText(dir.toString());
    const QVariant files = settings.value(QStringLiteral("lbSoubory.Items"));
    // The conversion test is wider than a test for a list: one single path may be read back from a
    // settings file as a plain string, which converts to a list of one.
    if (files.isValid() && files.canConvert<QStringList>()) {
        FFilesToPack->Clear();
        FFilesToPack->Add(files.toStringList());
    }
    fsPamatovakRestorePlacement();
}

// Restores no window placement: it hands the file list to the component once more, after the
// stored files were put in.
void TfmMainForm::fsPamatovakRestorePlacement()
{
    CopyFilesToComponent();
}

// The keys must stay the same as in RestoreSettings. Password, level and the encryption choice are
// not stored, so they start afresh each time.
void TfmMainForm::SaveSettings()
{
    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    settings.setValue(QStringLiteral("feArchiv.Text"), feArchiv->text());
    settings.setValue(QStringLiteral("deExtractDir.Text"), deExtractDir->text());
    settings.setValue(QStringLiteral("lbSoubory.Items"), FFilesToPack->Paths());
}

// --- Keys ---------------------------------------------------------------------------------

bool TfmMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lbObsah->viewport() && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove ||
                                          event->type() == QEvent::Drop)) {
        // One cast serves the three types tested above, since Qt derives the drag enter and drag
        // move events from QDropEvent.
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList paths = DroppedLocalPaths(drop->mimeData());
        // Entries dragged out of the list are no files to add to it.
        if (paths.isEmpty() || drop->source() == lbObsah || !FContents->HasEntries()) {
            // ignore() tells the source that the drop is refused; returning true as well keeps the
            // view, set to DragOnly, from handling the event itself.
            drop->ignore();
            return true;
        }
        // Accepted on enter and move too, as without that no drop would follow. The files are
        // added at the drop itself, after it has been accepted, because AddToArchive puts a
        // question first.
        drop->acceptProposedAction();
        if (event->type() == QEvent::Drop)
            Session->AddToArchive(paths, this);
        return true;
    }
    if (watched == lbSoubory->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!DroppedLocalPaths(drag->mimeData()).isEmpty())
                drag->acceptProposedAction();
            else
                drag->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QStringList paths = DroppedLocalPaths(drop->mimeData());
            if (paths.isEmpty()) {
                drop->ignore();
                return true;
            }
            // Paths are passed on one at a time to keep the order of the drop between files and
            // folders. QFileInfo follows links, so a link to a folder counts as a folder here;
            // what is neither, such as a path that has vanished, is left out.
            for (const QString& path : paths) {
                if (QFileInfo(path).isDir())
                    AddFolder(path);
                else if (QFileInfo(path).isFile())
                    AddFiles({path});
            }
            drop->acceptProposedAction();
            return true;
        }
        default:
            break;
        }
    }
    // Position and geometry are both in the group box's coordinates, so they compare directly:
    // with the list's top at 24, a double click at y = 10 is on the title and opens the browser.
    if (watched == GroupBox5 && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->position().y() < lbObsah->geometry().top()) {
        ShowBrowser();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (watched == lbSoubory && key->key() == Qt::Key_Delete) {
            bbOdebratClick();
            return true;
        }
        // The enabled delete action normally takes this key as its shortcut before it gets here. A
        // press that does arrive goes the same way, and DeleteSelected does nothing without a
        // selection.
        if (watched == lbObsah && key->key() == Qt::Key_Delete) {
            DeleteSelected();
            return true;
        }
        // Key_Return is the main key and Key_Enter the one on the keypad; both add the selected
        // files, as a double click does.
        if (watched == fbSoubory && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            bbPridatClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
