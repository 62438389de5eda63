// The demo's windows driven as a user drives them: buttons, keys, boxes
// answered by the test, settings in a scratch location.
#include <QAccessible>
#include <QApplication>
#include <QAbstractButton>
#include <QTreeView>
#include <QTableView>
#include <QLineEdit>
#include <QLabel>
#include <QGroupBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "archive_contents.h"
#include "archive_browser.h"
#include "fMainForm.h"
#include "fPrubeh.h"
#include "list_accessibility.h"
#include "minimize_name.h"
#include "path_edits.h"
#include "qt_host.h"
#include "runs/run_support.h"
#include "stall_watch.h"

using namespace zabalko;

// Waits for a condition while the program works, then checks it: a wait
// fails when no thread but this one has spent CPU time for two minutes (a
// hang), never because a loaded machine is slow.
#define WAIT_VERIFY(cond)                                    \
    do {                                                     \
        ztest::StallWatch working_;                          \
        while (!(cond) && !working_.Stalled())               \
            QTest::qWait(10);                                \
        QVERIFY(cond);                                       \
    } while (false)
// Like WAIT_VERIFY, but ends in QCOMPARE, so a failure prints both values. Both arguments are
// evaluated again on each round and once more at the end, so they must be harmless to repeat. A
// failure returns from the enclosing function, which therefore has to return void.
#define WAIT_COMPARE(actual, expected)                       \
    do {                                                     \
        ztest::StallWatch working_;                          \
        while (!((actual) == (expected)) && !working_.Stalled()) \
            QTest::qWait(10);                                \
        QCOMPARE(actual, expected);                          \
    } while (false)

// These stand outside the unnamed namespace because the macro specialises a Qt template. The
// answer type needs it for the test table of anUnpackAsksBeforeItReplacesAFile, whose column is a
// QList of such answers and is carried through QVariant.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(TArchiveSession::TReplaceAnswer)

namespace {

// Makes the missing parent folders first and replaces a file already there, which the tests use to
// cut an archive short in place. The file is closed when the function returns. A failed check
// leaves this helper alone; the calling test goes on, already marked as failed.
void WriteBytes(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Gives the same bytes on each call, since the start value is fixed. They hardly compress, so a
// packed file stays about as long as its source and a run has many buffers to report. The start
// value must not be zero: shifts and exclusive ors would then give zeros for ever.
QByteArray Noise(int size)
{
    QByteArray b(size, '\0');
    quint32 x = 2463534242u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = static_cast<char>(x);
    }
    return b;
}

// Runs `act` once `when` holds, checking every 10 ms from the event loop
// (also from inside modal dialogs). Gives up after 20 s.
// Runs `seen` each time `target` receives an event of `type`.
class TEventSpy : public QObject {
public:
    // Hooks itself into the target for as long as the spy lives. The target is held as a plain
    // pointer and used again in the destructor, so it has to outlive the spy.
    TEventSpy(QObject* target, QEvent::Type type, std::function<void()> seen)
        : FTarget(target), FType(type), FSeen(std::move(seen))
    {
        target->installEventFilter(this);
    }
    ~TEventSpy() override { FTarget->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == FType)
            FSeen();
        // False lets the event go on to the target. The callback has run before the target handles
        // the event, so it sees the state just before that.
        return false;
    }

private:
    QObject* FTarget;
    QEvent::Type FType;
    std::function<void()> FSeen;
};

// Returns at once; the condition is looked at later, from whichever event loop is running. Tests
// therefore call it before the click that opens a box. What the two functions capture by reference
// must still exist when the timer fires, because the timer belongs to no test object.
void WhenThen(std::function<bool()> when, std::function<void()> act)
{
    auto* timer = new QTimer;
    // It gives up when the program has stopped working, not after a time.
    auto working = std::make_shared<ztest::StallWatch>();
    QObject::connect(timer, &QTimer::timeout, [timer, when, act, working] {
        if (when()) {
            // Stopped before `act` runs: a click made there may enter another event loop, in which
            // a timer still running would fire again and act twice.
            timer->stop();
            timer->deleteLater();
            act();
        } else if (working->Stalled()) {
            // Giving up is only a warning. The test then fails by its own later checks, or by a
            // wait that finds the program stalled.
            timer->stop();
            timer->deleteLater();
            qWarning("condition never came");
        }
    });
    timer->start(10);
}

// Runs `act` from the event loop right after the first report of a run
// reaches the progress window: the run is then at its start, however fast
// the machine.
void AtFirstReport(TfmPrubeh* p, std::function<void()> act)
{
    // The handler has to cut its own connection, which does not exist until connect returns. The
    // shared pointer gives the handler a place to find it in, and keeps that place alive after
    // this function has returned.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(p->pbComplet, &QProgressBar::valueChanged, [connection, act](int value) {
        // The bar going back to zero is no report; the first value above zero is taken.
        if (value <= 0)
            return;
        QObject::disconnect(*connection);
        // Runs after the report's signal has returned, not inside it, so `act` may open a modal
        // question without holding that report's delivery.
        QTimer::singleShot(0, act);
    });
}

QMessageBox* ModalBox(const QString& text)
{
    // Gives the box only when it is the active modal window and its whole text matches, else null.
    // Callers use it both as the condition to wait for and to get the box afresh when they act, so
    // no pointer to a closed box is kept.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box && box->isVisible() && box->text() == text ? box : nullptr;
}

// Answers the box with `text` by clicking `button` (or pressing Esc).
void Answer(const QString& text, QMessageBox::StandardButton button, QStringList* log = nullptr)
{
    // Has to be called before the step that opens the box. Several answers may wait at the same
    // time, since each one looks for its own text; with a question and then a result, the order of
    // the boxes decides which is answered first.
    WhenThen([text] { return ModalBox(text) != nullptr; },
             [text, button, log] {
                 QMessageBox* box = ModalBox(text);
                 // Logged as title and text, for example "Informace|Komprese byla úspěšně
                 // dokončena.", so a test can check the title and the number of boxes together.
                 if (log)
                     *log << box->windowTitle() + u'|' + text;
                 // Escape stands for the key, not for a button of the box, so it is not looked up
                 // among the buttons.
                 if (button == QMessageBox::Escape)
                     QTest::keyClick(box, Qt::Key_Escape);
                 else
                     box->button(button)->click();
             });
}

// ModalBox compares the whole text, so these must match the program's boxes to the letter. They
// are the Czech texts: a test that uses them relies on the language that init() sets.
const QString kQuestion = QStringLiteral("Skutečně si přejete přerušit operaci před jejím dokončením?");
const QString kPackDone = QStringLiteral("Komprese byla úspěšně dokončena.");
const QString kUnpackDone = QStringLiteral("Dekomprese byla úspěšně dokončena.");

}  // namespace

// Each test slot runs between init() and cleanup(), with its own scratch folder and a new main
// window; the settings folder is shared by the run and emptied in init(). A slot whose name ends
// in _data fills the table for the slot of the same name, which then runs once for each row.
class DemoTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir FSettingsDir;
    std::unique_ptr<QTemporaryDir> FScratch;
    // Declared last, so it is destroyed first, while the scratch and settings folders it works in
    // still exist.
    std::unique_ptr<TfmMainForm> FForm;

    QString Scratch(const QString& rel) const { return FScratch->path() + u'/' + rel; }
    TfmMainForm& Form() { return *FForm; }

    // Adds a file as a user does: goes to its folder, picks it in the file list and presses the
    // add button.
    void AddFile(const QString& path)
    {
        Form().SetCurrentDirectory(QFileInfo(path).absolutePath());
        auto* model = static_cast<QFileSystemModel*>(Form().fbSoubory->model());
        QModelIndex index;
        // The file system model reads folders in the background. Both the file's index and the
        // rows of the folder shown have to be there before the file can be picked; the index is
        // looked up again on each round.
        WAIT_VERIFY((index = model->index(path)).isValid() && model->rowCount(Form().fbSoubory->rootIndex()) > 0);
        Form().fbSoubory->setCurrentIndex(index);
        Form().bbPridat->click();
    }

    // A run started from a window goes on in the event loop: its end.
    void AwaitRun() { WAIT_VERIFY(!Form().Session->Running()); }
    // A folder's walk and a long list join the files to pack in the
    // background: their end.
    void AwaitAdding() { WAIT_VERIFY(!Form().FilesToPack()->Adding()); }

    // Selects these lines of the files to pack, and only them.
    void SelectToPack(const QList<int>& rows)
    {
        // Clears first, so lines selected earlier do not take part in the next removal.
        QItemSelectionModel* selection = Form().lbSoubory->selectionModel();
        selection->clear();
        for (int row : rows)
            selection->select(Form().FilesToPack()->index(row), QItemSelectionModel::Select);
        selection->setCurrentIndex(Form().FilesToPack()->index(rows.value(0)), QItemSelectionModel::NoUpdate);
    }

    QStringList Lines(QListWidget* list)
    {
        QStringList lines;
        for (int i = 0; i < list->count(); ++i)
            lines << list->item(i)->text();
        return lines;
    }
    // Reads the first column of whatever model the view has, so it works for the files to pack as
    // well as for the contents, and gives a single status line in place of entries just as it is
    // shown.
    QStringList Lines(QAbstractItemView* view)
    {
        QStringList lines;
        for (int i = 0; i < view->model()->rowCount(); ++i)
            lines << view->model()->index(i, 0).data().toString();
        return lines;
    }

    // A folder with one large file, ready to pack, with progress slow enough
    // to act on.
    // The progress window shown with no run behind it: the test writes the
    // reports into it.
    TfmPrubeh* ProgressWindowAlone()
    {
        TfmPrubeh* p = Form().fmPrubeh;
        // With no component behind the window, what it shows comes from the ShowProgress calls of
        // the test alone.
        p->Archiver = nullptr;
        p->show();
        return p;
    }

    void PrepareLongRun()
    {
        // 48 MiB of noise. The line put in directly is taken out again, so AddFile adds the file
        // to an empty list and it stands there once.
        WriteBytes(Scratch("src/big.bin"), Noise(48 << 20));
        Form().FilesToPack()->Add({Scratch("src/big.bin")});
        SelectToPack({0});
        Form().bbOdebrat->click();
        AddFile(Scratch("src/big.bin"));
        Form().feArchiv->setText(Scratch("big.zlb"));
        // Index 3 is clNone, as levelMapping checks. Stored data is as long as its source, so the
        // run passes through many buffers, each of them a chance to pause or stop it.
        Form().cbLevel->setCurrentIndex(3);  // stored: many buffers
    }

    // An archive of `files` (relative names below "in/"), packed with the
    // component; the paths are stored below "in".
    void MakeArchive(const QString& archive, const QList<QPair<QString, QByteArray>>& files,
                     const std::string& password = {})
    {
        // Uses a component of its own, so the settings of the window's component stay as the test
        // left them.
        TZabalko maker;
        maker.SetThreadPriority(tpNormal);
        maker.SetPassWord(password);
        TStrings paths;
        for (const auto& [name, content] : files) {
            WriteBytes(Scratch(u"in/"_qs + name), content);
            // The base folder below is cut off the stored names: in/docs/b.txt goes into the
            // archive as docs/b.txt.
            paths.push_back(Scratch(u"in/"_qs + name).toStdString());
        }
        maker.SetFilesToCompress(paths);
        maker.SetBaseDir(Scratch(QStringLiteral("in")).toStdString());
        maker.SetArchiveFile(Scratch(archive).toStdString());
        bool done = false;
        // The finish event arrives through the event loop that the wait below runs. If the result
        // is not crOK, QCOMPARE leaves the handler before `done` is set, and the wait then fails
        // as well.
        maker.SetOnCompressFinish([&](TZabalko&, TCompressResults r, bool) {
            QCOMPARE(r, crOK);
            done = true;
        });
        maker.Compress();
        // The event alone is not enough: the worker still has to let go of the component, which is
        // destroyed when this function returns.
        WAIT_VERIFY(done && !maker.Threaded());
    }

    void ListArchive(const QString& archive)
    {
        // Goes through the window's own field and button, and returns once the listing has ended,
        // whether it shows entries or a status line.
        Form().feArchiv->setText(Scratch(archive));
        Form().bbInformace->click();
        WAIT_VERIFY(!Form().ListingActive());
    }

    void Select(const QList<int>& rows)
    {
        // Clears before it selects, so exactly the rows given are selected, in the contents list
        // of the main window.
        QItemSelectionModel* selection = Form().lbObsah->selectionModel();
        selection->clear();
        for (int row : rows)
            selection->select(Form().Contents()->index(row), QItemSelectionModel::Select);
    }

    QByteArray Read(const QString& path)
    {
        // A file that cannot be opened gives "(missing)", which tells it apart from an empty one
        // and shows in the message of a failed comparison.
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    }

private slots:
    void initTestCase()
    {
        // The names, the format and the path together decide where a plain QSettings() writes.
        // They are set before the first window is made, so the tests keep to the scratch folder
        // and leave the user's own settings alone. The format has to be the default one, as the
        // path is set for that format only.
        QCoreApplication::setOrganizationName(QStringLiteral("ZabalkoTest"));
        QCoreApplication::setApplicationName(QStringLiteral("Zabalko_demo"));
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, FSettingsDir.path());
        InstallQtHost();
        InstallListAccessibility();
    }

    void init()
    {
        // The order matters: the window takes its fields from the settings and its texts from the
        // language, so both are settled before NewForm() makes it.
        FScratch = std::make_unique<QTemporaryDir>();
        QSettings().clear();
        // Czech, as the demo on a Czech system; a test of English sets it.
        SetDemoLanguage(TDemoLanguage::Czech);
        NewForm();
    }

    // The main window (and its progress window) as the demo makes them, in
    // the language set.
    void NewForm()
    {
        // The old window goes first, so there is never a moment with two main windows. Pointers to
        // it or to its progress window are dead after this call and have to be fetched again.
        FForm.reset();
        FForm = std::make_unique<TfmMainForm>(nullptr);
        // The progress window is a child of the main window and is deleted with it.
        FForm->fmPrubeh = new TfmPrubeh(FForm.get());
        FForm->csZabalko.SetThreadPriority(tpNormal);
        // No dialog waits for a user: a test that wants the password asked
        // answers it itself.
        FForm->AskPassword = [](const QString&) { return std::optional<QString>(); };
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
    }

    void cleanup()
    {
        // Closing the main window also takes down the windows it owns, so a window still visible
        // after this was left open by the test.
        FForm.reset();
        QVERIFY2(QApplication::topLevelWidgets().isEmpty() ||
                     std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                                  [](QWidget* w) { return w->isVisible(); }),
                 "a window was left open");
    }

    void startsAsTheWindowSays()
    {
        // These are the values of a first start, since init() has emptied the settings. The
        // contents list holds one status line, not zero lines, until a listing is asked for.
        QCOMPARE(Form().windowTitle(), QStringLiteral("TZabalko - demo ..."));
        QCOMPARE(Form().size(), QSize(800, 401));
        QCOMPARE(Form().cbLevel->currentText(), QStringLiteral("Volitelná"));
        QCOMPARE(Form().csZabalko.CompressLevel(), clDefault);
        QCOMPARE(Lines(Form().lbObsah), QStringList{TfmMainForm::NotRequestedText()});
        QCOMPARE(Form().edPassword->echoMode(), QLineEdit::Password);
        QVERIFY(!Form().acSifrovat->isVisible());  // no password, nothing to encrypt with
        QVERIFY(Form().findChild<QPushButton*>(QStringLiteral("bbCompress")));
        QCOMPARE(Form().bbCompress->toolTip(), QStringLiteral("Zkomprimovat vybrané soubory do zvoleného archívu"));
        QCOMPARE(Form().fmPrubeh->windowTitle(), QStringLiteral("Průběh..."));
        QVERIFY(!Form().fmPrubeh->isVisible());
    }

    // The position in the box is not the numeric order of the levels: the strongest compression
    // stands at 2 and none at 3. The last row checks that the default can be chosen again after
    // another level.
    void levelMapping_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("level");
        QTest::newRow("Zadna_is_clNone") << 3 << int(clNone);
        QTest::newRow("Nejrychlejsi_is_clFastest") << 1 << int(clFastest);
        QTest::newRow("Nejlepsi_is_clMax") << 2 << int(clMax);
        QTest::newRow("Volitelna_again_is_clDefault") << 0 << int(clDefault);
    }
    void levelMapping()
    {
        QFETCH(int, index);
        QFETCH(int, level);
        // Moves to a different entry first, because a combo box signals nothing when the index set
        // is the one it already has. Row 0 comes from 3, the others come from 0.
        Form().cbLevel->setCurrentIndex(index == 0 ? 3 : 0);
        Form().cbLevel->setCurrentIndex(index);
        QCOMPARE(int(Form().csZabalko.CompressLevel()), level);
    }

    void archiveFilterIsRenderedForQt()
    {
        // Checks the filter in the form Qt's file dialogs take: a label with its pattern in
        // brackets, one string for each filter.
        QCOMPARE(Form().feArchiv->nameFilters(),
                 (QStringList{QStringLiteral("Archivy (*.zlb)"), QStringLiteral("Všechny soubory (*)")}));
    }

    void addingIsExactAndRemovingWorksByKeyAndButton()
    {
        // Two names that differ in case alone are two files here, while the same path given twice
        // is kept once.
        WriteBytes(Scratch("dir/a.txt"), "a");
        WriteBytes(Scratch("dir/A.txt"), "A");
        AddFile(Scratch("dir/a.txt"));
        AddFile(Scratch("dir/a.txt"));
        QCOMPARE(Lines(Form().lbSoubory), QStringList{Scratch("dir/a.txt")});
        AddFile(Scratch("dir/A.txt"));  // another file on Linux
        QCOMPARE(Form().FilesToPack()->rowCount(), 2);
        // The component's list has to follow the window's: a run packs what the component holds,
        // not what the list shows.
        QCOMPARE(Form().csZabalko.FilesToCompress().size(), std::size_t{2});

        SelectToPack({0});
        // Removal works from the selection, by Shift+Delete here and by the button below. With
        // nothing selected the button must leave the list alone, though a current line may still
        // exist.
        QTest::keyClick(Form().lbSoubory, Qt::Key_Delete, Qt::ShiftModifier);
        QCOMPARE(Lines(Form().lbSoubory), QStringList{Scratch("dir/A.txt")});
        Form().lbSoubory->clearSelection();
        Form().bbOdebrat->click();  // nothing selected: no change
        QCOMPARE(Form().FilesToPack()->rowCount(), 1);
        SelectToPack({0});
        Form().bbOdebrat->click();
        QCOMPARE(Form().FilesToPack()->rowCount(), 0);
        QVERIFY(Form().csZabalko.FilesToCompress().empty());

        // Enter in the file list adds.
        Form().fbSoubory->setFocus();
        auto* model = static_cast<QFileSystemModel*>(Form().fbSoubory->model());
        Form().fbSoubory->setCurrentIndex(model->index(Scratch("dir/a.txt")));
        QTest::keyClick(Form().fbSoubory, Qt::Key_Return);
        QCOMPARE(Lines(Form().lbSoubory), QStringList{Scratch("dir/a.txt")});
    }

    void addingInAnotherFolderWithNothingSelectedChangesNothing()
    {
        WriteBytes(Scratch("one/a.txt"), "a");
        WriteBytes(Scratch("two/b.txt"), "b");
        // The file picked in the first folder stays in the same model after the view moves to the
        // second. The add button must go by what is selected in the folder shown, so it adds
        // nothing here.
        Form().SetCurrentDirectory(Scratch("one"));
        auto* model = static_cast<QFileSystemModel*>(Form().fbSoubory->model());
        QModelIndex a;
        WAIT_VERIFY((a = model->index(Scratch("one/a.txt"))).isValid());
        Form().fbSoubory->setCurrentIndex(a);  // selected in the first folder
        // The user picks the other folder in the tree: its file list shows
        // with nothing selected.
        auto* dirs = static_cast<QFileSystemModel*>(Form().dlAdresare->model());
        Form().dlAdresare->setCurrentIndex(dirs->index(Scratch("two")));
        // The file list follows the tree through signals and the model's loading, so the test
        // waits for its root to change before it presses the button.
        WAIT_COMPARE(Form().fbSoubory->rootIndex(), model->index(Scratch("two")));
        Form().bbPridat->click();
        QCOMPARE(Lines(Form().lbSoubory), QStringList{});
        QVERIFY(Form().csZabalko.FilesToCompress().empty());
    }

    void everySelectedFileIsAddedAndEverySelectedLineRemoved()
    {
        for (const char* name : {"c.txt", "a.txt", "b.txt", "d.txt"})
            WriteBytes(Scratch(QStringLiteral("sel/") + name), name);
        Form().SetCurrentDirectory(Scratch("sel"));
        auto* model = static_cast<QFileSystemModel*>(Form().fbSoubory->model());
        // The four files have to be loaded before they can be selected; the sort then fixes the
        // order that the comparison below relies on.
        WAIT_COMPARE(model->rowCount(Form().fbSoubory->rootIndex()), 4);
        model->sort(0);
        auto* selection = Form().fbSoubory->selectionModel();
        // Selected as d, a, c but expected as a, c, d: files join in the order the list shows
        // them, not in the order they were picked.
        for (const char* name : {"d.txt", "a.txt", "c.txt"})
            selection->select(model->index(Scratch(QStringLiteral("sel/") + name)), QItemSelectionModel::Select);
        Form().bbPridat->click();
        QCOMPARE(Lines(Form().lbSoubory),
                 (QStringList{Scratch("sel/a.txt"), Scratch("sel/c.txt"), Scratch("sel/d.txt")}));

        SelectToPack({0, 2});
        Form().bbOdebrat->click();
        QCOMPARE(Lines(Form().lbSoubory), QStringList{Scratch("sel/c.txt")});
        QCOMPARE(Form().csZabalko.FilesToCompress(), (TStrings{Scratch("sel/c.txt").toStdString()}));
    }

    // Its files, folders (an empty one comes back) and links, which the
    // component keeps as links.
    void aFolderAddsEverythingBelowItSorted()
    {
        // Covers what a walk can meet: nested folders, a hidden file and a link whose target does
        // not exist. z.txt is added by hand first, so it keeps its place at the head and is not
        // repeated by the folder.
        WriteBytes(Scratch("tree/z.txt"), "z");
        WriteBytes(Scratch("tree/sub/b.txt"), "b");
        WriteBytes(Scratch("tree/sub/deeper/.hidden"), "h");
        WriteBytes(Scratch("tree/a.txt"), "a");
        QVERIFY(QFile::link(Scratch("nowhere"), Scratch("tree/dangling")));
        AddFile(Scratch("tree/z.txt"));
        auto* dirs = static_cast<QFileSystemModel*>(Form().dlAdresare->model());
        // The action works on the tree's current folder, so that is set before it is triggered.
        Form().dlAdresare->setCurrentIndex(dirs->index(Scratch("tree")));
        auto* action = Form().dlAdresare->findChild<QAction*>(QStringLiteral("acPridatSlozku"));
        QVERIFY(action);
        QVERIFY(Form().dlAdresare->actions().contains(action));  // in the tree's context menu
        action->trigger();
        AwaitAdding();
        // A name ending in a slash is a folder of its own, placed before what it holds. The folder
        // that was chosen, tree/, is not listed itself.
        QCOMPARE(Lines(Form().lbSoubory),
                 (QStringList{Scratch("tree/z.txt"), Scratch("tree/a.txt"), Scratch("tree/dangling"), Scratch("tree/sub/"),
                              Scratch("tree/sub/b.txt"), Scratch("tree/sub/deeper/"), Scratch("tree/sub/deeper/.hidden")}));
    }

    // A folder is walked in the background and its files join in slices:
    // what is added after it still comes after it, each path once, Komprimovat
    // waits meanwhile, and a removal drops what has not joined yet.
    void theFilesToPackJoinInTheOrderGiven()
    {
        // Seven files more than three full slices, so the last slice is a short one. The numbers
        // are padded to five digits, which makes the order by name the order of creation: f00009
        // comes before f00010.
        const int many = 3 * TPackList::kSlice + 7;  // more than one slice
        QStringList files;
        for (int i = 0; i < many; ++i) {
            const QString path = Scratch(QStringLiteral("big/f%1").arg(i, 5, 10, QLatin1Char('0')));
            WriteBytes(path, "x");
            files << path;
        }
        WriteBytes(Scratch("after.txt"), "a");
        Form().AddFolder(Scratch("big"));
        // The event loop has not run since AddFolder, so the files are still on their way, and
        // packing now would take an incomplete list.
        QVERIFY(!Form().bbCompress->isEnabled());
        // files[3] is also in the folder still being walked. It must appear once, in its place
        // among the folder's files, while after.txt comes behind the last of them although it was
        // ready sooner.
        Form().AddFiles({Scratch("after.txt"), files[3]});
        AwaitAdding();
        QVERIFY(Form().bbCompress->isEnabled());
        QStringList expected = files;
        expected << Scratch("after.txt");
        QCOMPARE(Form().FilesToPack()->Paths(), expected);
        QCOMPARE(Form().csZabalko.FilesToCompress().size(), std::size_t(expected.size()));
        QCOMPARE(QString::fromStdString(Form().csZabalko.FilesToCompress().back()), Scratch("after.txt"));

        // Taking lines out while a folder is still on its way drops it.
        Form().lbSoubory->selectAll();
        // The folder is walked again while its lines are selected. The removal has to empty the
        // list and also call off the walk, or the files would come back a moment later.
        Form().AddFolder(Scratch("big"));
        Form().bbOdebrat->click();
        AwaitAdding();
        QCOMPARE(Form().FilesToPack()->rowCount(), 0);
        QVERIFY(Form().csZabalko.FilesToCompress().empty());
    }

    void aFolderThatCannotBeReadInFullAddsNothingAndSaysSo()
    {
        // Folders nested deeper than a path may be long: nobody, not even
        // root, reads that tree whole.
        WriteBytes(Scratch("toodeep/a.txt"), "a");
        // 25 folders of 200 characters, each with a slash, make a path of 5025 bytes, beyond the
        // 4096 that Linux takes in one call. They are made relative to the open parent folder, so
        // no single call needs the long path.
        const std::string part(200, 'd');
        std::vector<int> levels{::open(QFile::encodeName(Scratch("toodeep")).constData(), O_RDONLY | O_DIRECTORY)};
        // The tree goes the way it was made, through its folders, whatever
        // the test finds.
        const std::shared_ptr<void> removeTree(nullptr, [&](void*) {
            ::unlinkat(levels.back(), "f.txt", 0);
            // A shared pointer runs its deleter even for a null pointer, so this serves as a
            // clean-up on each way out of the test, a failed check included. It goes from the
            // deepest folder up, because a folder has to be empty before it can be removed.
            for (std::size_t i = levels.size() - 1; i > 0; --i) {
                ::close(levels[i]);
                ::unlinkat(levels[i - 1], part.c_str(), AT_REMOVEDIR);
            }
            ::close(levels.front());
        });
        for (int depth = 0; depth < 25 && levels.back() >= 0; ++depth) {
            QCOMPARE(::mkdirat(levels.back(), part.c_str(), 0755), 0);
            levels.push_back(::openat(levels.back(), part.c_str(), O_RDONLY | O_DIRECTORY));
        }
        QVERIFY(levels.back() >= 0);
        const int file = ::openat(levels.back(), "f.txt", O_WRONLY | O_CREAT, 0644);
        QVERIFY(file >= 0);
        ::close(file);

        WriteBytes(Scratch("z.txt"), "z");
        AddFile(Scratch("z.txt"));
        const QStringList before = Lines(Form().lbSoubory);
        QString shown;
        // Takes any message box, not one known text, because the message contains a path that the
        // walk decides; the text is kept and checked afterwards.
        WhenThen([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            shown = box->windowTitle() + u'|' + box->text();
            box->button(QMessageBox::Ok)->click();
        });
        Form().AddFolder(Scratch("toodeep"));
        AwaitAdding();
        // The first line names the folder chosen and the next one begins with the path that failed
        // below it. The end is the system's own wording for a path that is too long.
        QVERIFY2(shown.startsWith(QStringLiteral("Chyba|Složku '%1' se nepodařilo celou přečíst.\n%1/")
                                      .arg(Scratch("toodeep"))),
                 qPrintable(shown));
        QVERIFY2(shown.endsWith(QString::fromLocal8Bit(std::strerror(ENAMETOOLONG))), qPrintable(shown));
        // Nothing of the tree was added, not even a.txt, which could be read: a folder joins whole
        // or not at all.
        QCOMPARE(Lines(Form().lbSoubory), before);
    }

    void droppedFilesAndFoldersAreAddedAndAnythingElseRefused()
    {
        WriteBytes(Scratch("drop/one.txt"), "1");
        WriteBytes(Scratch("drop/dir/two.txt"), "2");
        // Sends the two events a real drop consists of straight to the viewport, which is where an
        // item view receives them. It gives true only when both were accepted.
        auto drop = [&](const QList<QUrl>& urls) {
            QMimeData data;
            data.setUrls(urls);
            QWidget* target = Form().lbSoubory->viewport();
            const QPoint at = target->rect().center();
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &enter);
            QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &dropped);
            return enter.isAccepted() && dropped.isAccepted();
        };
        QVERIFY(!drop({QUrl(QStringLiteral("https://example.org/x.txt"))}));
        // One address that is not a local file refuses the whole drop; the good file beside it is
        // not added either.
        QVERIFY(!drop({QUrl::fromLocalFile(Scratch("drop/one.txt")), QUrl(QStringLiteral("https://example.org/x"))}));
        QCOMPARE(Lines(Form().lbSoubory), QStringList{});
        QVERIFY(drop({QUrl::fromLocalFile(Scratch("drop/one.txt")), QUrl::fromLocalFile(Scratch("drop/dir"))}));
        AwaitAdding();
        // A dropped folder gives the files below it. The file dropped again after this is refused
        // as a line but accepted as a drop.
        QCOMPARE(Lines(Form().lbSoubory), (QStringList{Scratch("drop/one.txt"), Scratch("drop/dir/two.txt")}));
        QVERIFY(drop({QUrl::fromLocalFile(Scratch("drop/one.txt"))}));  // once only
        QCOMPARE(Form().FilesToPack()->rowCount(), 2);
    }

    void aLongFileNameLosesItsMiddleToAnEllipsis()
    {
        const QString name = QStringLiteral("/tmp/") + QString(200, u'x') + QStringLiteral("-end.txt");
        Form().fmPrubeh->ShowProgress(name, 0, 1, 0, 1);
        // The label has to keep the end of the name, where the file name itself stands, and still
        // fit its fixed width in pixels.
        const QString shown = Form().fmPrubeh->llSoubor->text();
        QVERIFY(shown.contains(QChar(0x2026)));
        QVERIFY(shown.endsWith(QStringLiteral("-end.txt")));
        QVERIFY(Form().fmPrubeh->llSoubor->fontMetrics().horizontalAdvance(shown) <= TfmPrubeh::kLabelWidth);
    }

    void aBoxIsAsWideAsItsCaption()
    {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Chyba při dekompresi"), QStringLiteral("Špatné heslo."),
                        QMessageBox::Ok);
        FitCaption(box);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // Measured in the font Qt uses for window titles. The extra 100 pixels are room beside the
        // caption's text.
        const int caption = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(box.windowTitle());
        QVERIFY2(box.width() >= caption + 100, qPrintable(QString::number(box.width())));
        box.close();
    }

    void qtsOwnButtonsSpeakCzech()
    {
        // The language is already Czech from init(), so this also checks that setting the same
        // language again succeeds. The button texts are Qt's own and come from its translation,
        // not from the demo.
        QVERIFY(SetDemoLanguage(TDemoLanguage::Czech));
        QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), QStringLiteral("?"),
                        QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Ano"));
        QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("&Ne"));
    }

    void screenReadersGetNamesAndPercentages()
    {
        struct Row {
            QWidget* widget;
            QString name;
        } rows[] = {
            {Form().lbObsah, QStringLiteral("Obsah vybraného archivu")},
            {Form().dlAdresare, QStringLiteral("Složky na disku")},
            {Form().fbSoubory, QStringLiteral("Soubory ve zvolené složce")},
            {Form().lbSoubory, QStringLiteral("Soubory pro kompresi")},
            {Form().fmPrubeh->pbSoubor, QStringLiteral("Průběh souboru")},
            {Form().fmPrubeh->pbComplet, QStringLiteral("Průběh celého archivu")},
            {Form().feArchiv->button(), QStringLiteral("Vybrat soubor")},
            {Form().deExtractDir->button(), QStringLiteral("Vybrat adresář")},
        };
        // The names are asked for through the accessibility interface, as a screen reader asks,
        // not read back from the widgets' properties.
        for (const Row& r : rows) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(r.widget);
            QVERIFY(a);
            QCOMPARE(a->text(QAccessible::Name), r.name);
        }
        // Whether more than one line can be selected, and the lines
        // themselves, as a screen reader asks for them.
        struct Selectable {
            QWidget* list;
            bool multi;
        } lists[] = {{Form().fbSoubory, true}, {Form().lbSoubory, true}, {Form().lbObsah, true}};
        for (const Selectable& l : lists) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(l.list);
            QCOMPARE(a->role(), QAccessible::List);
            // The state's flags are one-bit fields of an integer type; the casts give QCOMPARE two
            // plain bools.
            QCOMPARE(bool(a->state().multiSelectable), l.multi);
            QCOMPARE(bool(a->state().extSelectable), l.multi);
        }
        Form().FilesToPack()->Clear();
        Form().FilesToPack()->Add({QStringLiteral("/tmp/a.txt"), QStringLiteral("/tmp/b.txt")});
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(Form().lbSoubory);
        QCOMPARE(list->childCount(), 2);
        QCOMPARE(list->child(1)->text(QAccessible::Name), QStringLiteral("/tmp/b.txt"));
        // Child, parent and index have to agree, or a screen reader that goes from a line to its
        // list and back would lose its place.
        QCOMPARE(list->child(1)->parent(), list);
        QCOMPARE(list->indexOfChild(list->child(1)), 1);
        Form().FilesToPack()->Clear();
        // The same interface object is asked again after the list was emptied, so the count has to
        // come from the model and not from a copy made earlier.
        QCOMPARE(list->childCount(), 0);

        // The files of the folder shown, each a line with its name and
        // whether it is selected.
        WriteBytes(Scratch("lines/a.txt"), "a");
        WriteBytes(Scratch("lines/b.txt"), "b");
        WriteBytes(Scratch("lines/sub/c.txt"), "c");
        Form().SetCurrentDirectory(Scratch("lines"));
        auto* model = static_cast<QFileSystemModel*>(Form().fbSoubory->model());
        // Two waits, as the view first changes its folder and the model then loads it. Two rows
        // are right although the folder holds three things: the sub folder is not shown among the
        // files.
        WAIT_COMPARE(Form().fbSoubory->rootIndex(), model->index(Scratch("lines")));
        WAIT_COMPARE(model->rowCount(Form().fbSoubory->rootIndex()), 2);
        Form().fbSoubory->selectionModel()->select(model->index(Scratch("lines/b.txt")), QItemSelectionModel::Select);
        QAccessibleInterface* files = QAccessible::queryAccessibleInterface(Form().fbSoubory);
        QCOMPARE(files->childCount(), 2);
        QStringList names;
        for (int i = 0; i < files->childCount(); ++i)
            names << files->child(i)->text(QAccessible::Name);
        // Sorted here because the order in which the model has loaded the files is not what this
        // checks.
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
        for (int i = 0; i < 2; ++i) {
            QAccessibleInterface* line = files->child(i);
            QCOMPARE(line->role(), QAccessible::ListItem);
            QCOMPARE(bool(line->state().selected), line->text(QAccessible::Name) == QStringLiteral("b.txt"));
        }
        // A bar's percentage, as its text shows it.
        Form().fmPrubeh->ShowProgress(QStringLiteral("/tmp/a.txt"), 50, 200, 300, 400);
        // 50 of 200 bytes. The value is read out as a bare 25, while the bar's visible text adds
        // the percent sign.
        QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(Form().fmPrubeh->pbSoubor);
        QCOMPARE(bar->text(QAccessible::Value), QStringLiteral("25"));  // read as a percentage
        // A run of 5 GiB: the figures are 64-bit, the bars still percent.
        constexpr qint64 kGiB = qint64(1) << 30;
        // 3 of 4 GiB is 75 % for the file and 4 of 5 GiB is 80 % for the run. Figures of this size
        // do not fit into 32 bits, so they must not be handed to the bars as they are.
        Form().fmPrubeh->ShowProgress(QStringLiteral("/tmp/a.bin"), 3 * kGiB, 4 * kGiB, 4 * kGiB, 5 * kGiB);
        QCOMPARE(Form().fmPrubeh->pbSoubor->value(), 75);
        QCOMPARE(Form().fmPrubeh->pbComplet->value(), 80);
        // The browse buttons are in the tab chain, after their fields.
        QCOMPARE(Form().feArchiv->lineEdit()->nextInFocusChain(), static_cast<QWidget*>(Form().feArchiv->button()));
        QVERIFY(Form().feArchiv->button()->focusPolicy() & Qt::TabFocus);
    }

    // The progress window alone, on a clock the test moves.
    TfmPrubeh* ProgressWindowOnAClock(qint64& nowMs)
    {
        TfmPrubeh* p = Form().fmPrubeh;
        // Hidden first, so that showing it again is a fresh start on the test's clock, from which
        // the first second counts. The clock reads the caller's variable by reference and has to
        // be taken out before that variable goes.
        p->hide();
        p->SetClockForTesting([&nowMs] { return nowMs; });
        return ProgressWindowAlone();
    }

    void theRateAndTimeLeftShowAfterTheFirstSecond()
    {
        // Reports as a run sends them, 2 MB every 100 ms of a 100 MB archive:
        // nothing for the first second since the window showed, then
        // 20 MB/s and the time the rest takes at that pace, both as of the
        // last sample (a quarter of a second apart at least).
        qint64 now = 5000;
        TfmPrubeh* p = ProgressWindowOnAClock(now);
        QString early;
        // One report for each 100 ms of clock time, 2,000,000 bytes apart; the last one, at 1600
        // ms, stands at 32,000,000 of 100,000,000 bytes, which is the 32 % expected below.
        for (int ms = 0; ms <= 1600; ms += 100) {
            now = 5000 + ms;
            p->ShowProgress(QStringLiteral("/tmp/a.bin"), ms * 20000, 100000000, ms * 20000, 100000000);
            if (ms < 1000)
                early += p->pbComplet->text();
        }
        // Put back before the first check, because a failed check returns at once and would leave
        // the window with a clock that reads a dead variable.
        p->SetClockForTesting({});
        // The texts gathered cover the reports at 0 to 900 ms. In the comparison after this, 70 MB
        // at 20 MB/s take 3.5 seconds, which is shown rounded up as 0:04.
        QVERIFY2(!early.contains(QStringLiteral("MB/s")), qPrintable(early));
        // The rate was last sampled at 1.5 s (every 300 ms here): 70 MB left.
        QCOMPARE(p->pbComplet->text(), QStringLiteral("32 %  ·  20 MB/s  ·  zbývá 0:04"));
        p->hide();
    }

    // A rate below 10 MB/s has a decimal, written as the window's language
    // writes it.
    void theRateIsWrittenInTheWindowsLanguage()
    {
        for (const auto& [language, expected] : {std::pair{TDemoLanguage::Czech, QStringLiteral("1,5 MB/s")},
                                                 std::pair{TDemoLanguage::English, QStringLiteral("1.5 MB/s")}}) {
            SetDemoLanguage(language);
            // The windows are made anew after the language is set, so the progress window has to
            // be fetched from the new form.
            NewForm();
            qint64 now = 0;
            TfmPrubeh* p = ProgressWindowOnAClock(now);
            for (int ms = 0; ms <= 1600; ms += 100) {
                now = ms;
                // 1500 bytes for each millisecond are 1.5 MB/s, below the limit under which the
                // decimal is shown: a comma in Czech, a point in English.
                p->ShowProgress(QStringLiteral("/tmp/a.bin"), ms * 1500, 100000000, ms * 1500, 100000000);
            }
            p->SetClockForTesting({});
            QVERIFY2(p->pbComplet->text().contains(expected), qPrintable(p->pbComplet->text()));
            p->hide();
        }
    }

    void theRateLineHoldsThroughAPause()
    {
        // Reports at 20 MB/s of run time, a pause of two seconds with none,
        // then the same pace again: the line says the run is paused, and
        // the pause does not pull the rate down when it goes on.
        qint64 now = 0;
        TfmPrubeh* p = ProgressWindowOnAClock(now);
        qint64 runMs = 0;
        // Moves the clock and the run's own time together in steps of 50 ms. The position follows
        // the run's time alone, so a pause can move the clock without moving the data.
        auto runFor = [&](qint64 ms) {
            for (const qint64 until = runMs + ms; runMs < until;) {
                runMs += 50;
                now += 50;
                const int pos = static_cast<int>(runMs) * 20000;
                p->ShowProgress(QStringLiteral("/tmp/a.bin"), pos, 400000000, pos, 400000000);
            }
        };
        runFor(1600);
        // After 1600 ms the run stands at 32,000,000 of 400,000,000 bytes, the 8 % that the paused
        // line shows.
        const QString before = p->pbComplet->text();
        QVERIFY2(before.contains(QStringLiteral("·  20 MB/s  ·")), qPrintable(before));

        p->ShowPaused(true);
        QCOMPARE(p->pbComplet->text(), QStringLiteral("8 %  ·  pozastaveno"));
        // Two seconds pass on the clock with no report. If they counted, the next 400 ms with
        // their 8 MB would look like 8 MB in 2.4 seconds, some 3 MB/s in place of 20.
        now += 2000;
        p->ShowPaused(false);
        // The former line comes back at once, before any new report arrives.
        QCOMPARE(p->pbComplet->text(), before);

        runFor(400);  // one sample or more after the pause
        const QString after = p->pbComplet->text();
        p->SetClockForTesting({});
        QVERIFY2(after.contains(QStringLiteral("·  20 MB/s  ·")), qPrintable(after));
        p->hide();
    }

    void barsShowTheirPercentage()
    {
        // The arguments are the position and size within the file, then within the whole run: 50
        // of 200 is 25 %, 300 of 400 is 75 %.
        Form().fmPrubeh->ShowProgress(QStringLiteral("/tmp/a.txt"), 50, 200, 300, 400);
        QCOMPARE(Form().fmPrubeh->pbSoubor->text(), QStringLiteral("25 %"));
        QVERIFY(Form().fmPrubeh->pbComplet->text().startsWith(QStringLiteral("75 %")));
        // Empty files move the overall bar by their count, to 100 % only with the last.
        Form().fmPrubeh->ShowProgress(QStringLiteral("/tmp/e5"), 0, 0, 0, 0, {5, 10});
        QCOMPARE(Form().fmPrubeh->pbComplet->value(), 50);
        Form().fmPrubeh->ShowProgress(QStringLiteral("/tmp/e9"), 0, 0, 0, 0, {9999, 10000});
        // 9999 of 10000 files is 99.99 %, which has to be rounded down: the bar may show 100 only
        // when the last file is done. With sizes of zero there are no bytes to divide by, so the
        // counts decide.
        QCOMPARE(Form().fmPrubeh->pbComplet->value(), 99);
        Form().fmPrubeh->ShowProgress(QStringLiteral("/tmp/e10"), 0, 0, 0, 0, {10000, 10000});
        QCOMPARE(Form().fmPrubeh->pbComplet->value(), 100);
    }

    // A protected archive listed without its password, or with a wrong one,
    // asks for it, and asks again after a wrong answer, three times at most.
    void aProtectedArchiveListedWithoutAPasswordAsksForIt_data()
    {
        QTest::addColumn<QStringList>("answers");  // "" cancels
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("asks");
        QTest::newRow("right") << QStringList{QStringLiteral("tajné")} << QStringList{QStringLiteral("a.txt     5 B")}
                               << QStringLiteral("tajné") << 1;
        QTest::newRow("wrong_then_right") << QStringList{QStringLiteral("jiné"), QStringLiteral("tajné")}
                                          << QStringList{QStringLiteral("a.txt     5 B")} << QStringLiteral("tajné") << 2;
        // Three wrong answers are the limit: the list then shows the failure, and the password
        // tried last stays in the field.
        QTest::newRow("wrong") << QStringList{QStringLiteral("jiné"), QStringLiteral("jiné"), QStringLiteral("jiné")}
                               << QStringList{QStringLiteral("špatné heslo")} << QStringLiteral("jiné") << 3;
        // The empty string stands for a cancelled question: it is not asked again and the field
        // stays empty.
        QTest::newRow("cancelled") << QStringList{QString()} << QStringList{QStringLiteral("špatné heslo")}
                                   << QString() << 1;
    }
    void aProtectedArchiveListedWithoutAPasswordAsksForIt()
    {
        QFETCH(QStringList, answers);
        QFETCH(QStringList, lines);
        QFETCH(QString, field);
        QFETCH(int, asks);
        MakeArchive(QStringLiteral("pw.zlb"), {{QStringLiteral("a.txt"), "alpha"}}, "tajné");
        QStringList asked;
        Form().AskPassword = [&](const QString& archive) -> std::optional<QString> {
            asked << archive;
            // Past the end of the list the last answer is repeated, so asking too often does not
            // run out of answers but shows as a wrong count.
            const QString answer = answers.value(asked.size() - 1, answers.last());
            return answer.isEmpty() ? std::nullopt : std::optional(answer);
        };
        // The archive's path once for each question expected, which checks both the number of
        // questions and the name shown in them.
        const QStringList expected(asks, Scratch(QStringLiteral("pw.zlb")));
        Form().edPassword->clear();
        Form().OpenArchive(Scratch(QStringLiteral("pw.zlb")));
        // A new password starts a new listing, so a moment without a listing is not taken as the
        // end while the list still shows its reading line.
        WAIT_VERIFY(!Form().ListingActive() && Lines(Form().lbObsah) != QStringList{TfmMainForm::ReadingText()});
        WAIT_VERIFY(!Form().ListingActive());
        QCOMPARE(Lines(Form().lbObsah), lines);
        QCOMPARE(asked, expected);
        QCOMPARE(Form().edPassword->text(), field);

        // The browser opened with the field empty asks the same way.
        Form().edPassword->clear();
        asked.clear();
        Form().ShowBrowser();
        TArchiveBrowser* b = Form().Browser();
        WAIT_VERIFY(!b->ListingActive());
        QCOMPARE(asked, expected);
        // After a failure the browser has no rows at all, where the main window shows a status
        // line; with the right password it has the one entry.
        QCOMPARE(b->Model()->rowCount(), lines.front() == QStringLiteral("špatné heslo") ? 0 : 1);
        QCOMPARE(Form().edPassword->text(), field);
        b->close();

        // A wrong password typed in the field is asked for again.
        Form().edPassword->setText(QStringLiteral("špatně"));
        asked.clear();
        // The question handler holds `answers` by reference, so the next question already uses
        // this list.
        answers = QStringList{QStringLiteral("tajné")};
        Form().bbInformace->click();
        WAIT_VERIFY(!Form().ListingActive() && Lines(Form().lbObsah) != QStringList{TfmMainForm::ReadingText()});
        WAIT_VERIFY(!Form().ListingActive());
        QCOMPARE(asked.size(), 1);
        QCOMPARE(Lines(Form().lbObsah), QStringList{QStringLiteral("a.txt     5 B")});
    }

    void aFailedUnpacksBoxSaysWhatFailedAndWhy()
    {
        MakeArchive(QStringLiteral("a.zlb"), {{QStringLiteral("a.txt"), QByteArray(300000, 'a')},
                                              {QStringLiteral("b.txt"), "b"}});
        QByteArray bytes = Read(Scratch(QStringLiteral("a.zlb")));
        // Half of the packed stream is missing, so reading has to run out of data before the
        // archive's end.
        WriteBytes(Scratch(QStringLiteral("a.zlb")), bytes.left(bytes.size() / 2));  // cut short
        Form().feArchiv->setText(Scratch(QStringLiteral("a.zlb")));
        Form().deExtractDir->setText(Scratch(QStringLiteral("out")));
        QString shown;
        // The box is taken whatever its text, since its second line is what the test wants to see.
        WhenThen([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            shown = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        Form().bbDeCompress->click();
        AwaitRun();
        const QStringList lines = shown.split(u'\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("Při dekompresi došlo k chybě."));
        // The first line is the demo's own, in the window's language. The second has to be the
        // component's text word for word, so the cause is not lost in a general message.
        QCOMPARE(lines[1], QString::fromStdString(Form().csZabalko.LastFailureText()));
        QVERIFY(lines[1].contains(QStringLiteral("damaged or cut short")));
    }

    // The browser's table as shown, once it shows what was last asked for
    // (a listing, a sort, a folder, a filter): each row's name column, in
    // order.
    QStringList BrowserNames()
    {
        // Waits by hand, because the wait macros return nothing and cannot stand in a function
        // that gives a value. If the program stalls, the names found so far are returned and the
        // caller's comparison fails.
        TArchiveBrowser* b = Form().Browser();
        ztest::StallWatch working;
        while (b->ListingActive() && !working.Stalled())
            QTest::qWait(10);
        QStringList names;
        // This is the model the view shows, with its order and filter, so the row numbers are
        // those that selectRow() takes.
        const QAbstractItemModel* model = Form().Browser()->tvPolozky->model();
        for (int row = 0; row < model->rowCount(); ++row)
            names << model->index(row, TBrowserModel::cnName).data().toString();
        return names;
    }

    // b.zlb: three files of three sizes and three times, a link, an empty
    // folder.
    void MakeBrowsedArchive()
    {
        // Name, size and time each give a different order: by name a, b, c; by size from the
        // largest c, b, a; by time from the oldest b, c, a. A sort by the wrong column therefore
        // cannot pass.
        const QList<std::tuple<QString, QByteArray, int>> files = {
            {QStringLiteral("a.txt"), "alpha", 3}, {QStringLiteral("docs/b.txt"), QByteArray(1234, 'b'), 1},
            {QStringLiteral("docs/sub/c.md"), QByteArray(3000, 'c'), 2}};
        TStrings paths;
        for (const auto& [name, content, day] : files) {
            WriteBytes(Scratch(u"in/"_qs + name), content);
            QFile file(Scratch(u"in/"_qs + name));
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Qt sets the time through an open file, hence the file opened again after it was
            // written.
            QVERIFY(file.setFileTime(QDateTime(QDate(2026, 1, day), QTime(12, 0)), QFileDevice::FileModificationTime));
            paths.push_back(Scratch(u"in/"_qs + name).toStdString());
        }
        QVERIFY(QFile::link(QStringLiteral("a.txt"), Scratch(QStringLiteral("in/ln"))));
        QVERIFY(QDir().mkpath(Scratch(QStringLiteral("in/empty"))));
        paths.push_back(Scratch(QStringLiteral("in/ln")).toStdString());
        // The trailing slash names the folder itself as an entry; it is empty, so no file's path
        // would bring it in.
        paths.push_back(Scratch(QStringLiteral("in/empty/")).toStdString());
        TZabalko maker;
        maker.SetThreadPriority(tpNormal);
        // Without this the archive would lack what the browser's mode and link columns are checked
        // against.
        maker.SetStoreUnixFacts(true);
        maker.SetFilesToCompress(paths);
        maker.SetBaseDir(Scratch(QStringLiteral("in")).toStdString());
        maker.SetArchiveFile(Scratch(QStringLiteral("b.zlb")).toStdString());
        std::optional<TCompressResults> packed;
        maker.SetOnCompressFinish([&](TZabalko&, TCompressResults r, bool) { packed = r; });
        maker.Compress();
        // Waits for the worker to let go as well as for the event, since `maker` ends with this
        // function; the result is compared after that, outside the handler.
        WAIT_VERIFY(packed && !maker.Threaded());
        QCOMPARE(*packed, crOK);

    }

    // Every text a user or a screen reader meets in `windows`: captions,
    // labels, buttons, group titles, tooltips, names, placeholders, menus,
    // list choices, column titles and the browser's folder lines.
    static QStringList ShownTexts(const QList<QWidget*>& windows)
    {
        // Collects texts only and leaves empty ones out, so the caller can search them without
        // knowing which widget each came from.
        QStringList texts;
        const auto add = [&texts](const QString& text) {
            if (!text.isEmpty())
                texts << text;
        };
        for (QWidget* window : windows) {
            QList<QWidget*> widgets = window->findChildren<QWidget*>();
            // findChildren gives the descendants and not the window itself, whose title is wanted
            // too.
            widgets.prepend(window);
            for (QWidget* w : widgets) {
                add(w->isWindow() ? w->windowTitle() : QString());
                add(w->toolTip());
                add(w->accessibleName());
                for (QAction* a : w->actions())
                    add(a->text());
                if (auto* l = qobject_cast<QLabel*>(w))
                    add(l->text());
                if (auto* b = qobject_cast<QAbstractButton*>(w))
                    add(b->text());
                if (auto* g = qobject_cast<QGroupBox*>(w))
                    add(g->title());
                if (auto* e = qobject_cast<QLineEdit*>(w))
                    add(e->placeholderText());
                if (auto* c = qobject_cast<QComboBox*>(w))
                    for (int i = 0; i < c->count(); ++i)
                        add(c->itemText(i));
                // Column titles are painted by the view and are not widgets, so they are taken
                // from the model, and for tables alone.
                if (auto* v = qobject_cast<QAbstractItemView*>(w); v && v->model() &&
                                                                   qobject_cast<QTableView*>(w)) {
                    for (int i = 0; i < v->model()->columnCount(); ++i)
                        add(v->model()->headerData(i, Qt::Horizontal).toString());
                }
                // The tree's first row is a text of the program's own; the rows below it are
                // folder names of the archive and need no translation.
                if (auto* t = qobject_cast<QTreeView*>(w); t && t->model())
                    add(t->model()->index(0, 0).data().toString());
            }
        }
        return texts;
    }

    // The windows as a Czech and as an English user get them: every text
    // in the language set (a Czech letter left in an English window is a
    // text that escaped the translation), the names a screen reader reads,
    // the browser's tab order, Qt's own buttons and the component's boxes.
    // Each window is grabbed into ZABALKO_SCREENSHOTS (under Xvfb in
    // ctest's demo_english_under_xvfb) to be looked at.
    void theWindowsSpeakCzechOrEnglish()
    {
        MakeBrowsedArchive();
        // Without the variable the pictures go into the scratch folder and are removed with it.
        const QString shots = qEnvironmentVariable("ZABALKO_SCREENSHOTS", Scratch(QStringLiteral("shots")));
        QVERIFY(QDir().mkpath(shots));
        const QRegularExpression czechLetter(QStringLiteral("[áčďéěíňóřšťúůýžÁČĎÉĚÍŇÓŘŠŤÚŮÝŽ]"));
        for (const TDemoLanguage language : {TDemoLanguage::Czech, TDemoLanguage::English}) {
            const bool english = language == TDemoLanguage::English;
            const QString suffix = english ? QStringLiteral("en") : QStringLiteral("cs");
            QVERIFY(SetDemoLanguage(language));
            NewForm();
            Form().feArchiv->setText(Scratch(QStringLiteral("b.zlb")));
            Form().acProchazet->trigger();
            TArchiveBrowser* b = Form().Browser();
            // Five entries: three files, the link and the empty folder. The windows have to be
            // filled before their texts are gathered and their pictures taken.
            WAIT_VERIFY(!b->ListingActive() && b->Model()->rowCount() == 5);
            Form().fmPrubeh->show();

            struct Row {
                QWidget* widget;
                QAccessible::Role role;
                const char* czech;
                const char* english;
            } rows[] = {
                {Form().lbObsah, QAccessible::List, "Obsah vybraného archivu", "Contents of the selected archive"},
                {Form().dlAdresare, QAccessible::Tree, "Složky na disku", "Folders on disk"},
                {Form().fbSoubory, QAccessible::List, "Soubory ve zvolené složce", "Files in the chosen folder"},
                {Form().lbSoubory, QAccessible::List, "Soubory pro kompresi", "Files to pack"},
                {Form().fmPrubeh->pbSoubor, QAccessible::ProgressBar, "Průběh souboru", "File progress"},
                {Form().fmPrubeh->pbComplet, QAccessible::ProgressBar, "Průběh celého archivu",
                 "Whole archive progress"},
                {Form().feArchiv->button(), QAccessible::Button, "Vybrat soubor", "Choose file"},
                {Form().deExtractDir->button(), QAccessible::Button, "Vybrat adresář", "Choose folder"},
                {Form().bbCompress, QAccessible::Button, "Komprimovat", "Pack"},
                {b->edFiltr, QAccessible::EditableText, "Filtr názvů", "Filter names"},
                {b->tvSlozky, QAccessible::Tree, "Složky archivu", "Archive folders"},
                {b->tvPolozky, QAccessible::Table, "Položky archivu", "Archive entries"},
            };
            // Looks each widget up as a screen reader does. The name has to begin with the
            // expected text and may go on after it, whereas the role has to match exactly.
            for (const Row& r : rows) {
                QAccessibleInterface* a = QAccessible::queryAccessibleInterface(r.widget);
                QVERIFY(a);
                QVERIFY2(a->text(QAccessible::Name).startsWith(QString::fromUtf8(english ? r.english : r.czech)),
                         qPrintable(a->text(QAccessible::Name)));
                QCOMPARE(a->role(), r.role);
            }
            QVERIFY2(b->windowTitle().startsWith(english ? QStringLiteral("Archive /") : QStringLiteral("Archiv /")),
                     qPrintable(b->windowTitle()));
            QCOMPARE(b->Model()->headerData(TBrowserModel::cnSize, Qt::Horizontal, Qt::DisplayRole).toString(),
                     english ? QStringLiteral("Size") : QStringLiteral("Velikost"));
            QCOMPARE(b->lbStav->text().startsWith(english ? QStringLiteral("Entries: 5") : QStringLiteral("Položek: 5")),
                     true);

            // The browser is worked from the keyboard: the filter, the
            // folders, then the entries.
            b->edFiltr->setFocus();
            // Tab is pressed in the widget that has the focus, and the window is then asked where
            // the focus went, so this checks the order itself and not just that a field can be
            // reached.
            QTest::keyClick(b->edFiltr, Qt::Key_Tab);
            QCOMPARE(b->focusWidget(), static_cast<QWidget*>(b->tvSlozky));
            QTest::keyClick(b->tvSlozky, Qt::Key_Tab);
            QCOMPARE(b->focusWidget(), static_cast<QWidget*>(b->tvPolozky));

            QStringList czechTexts;
            for (const QString& text : ShownTexts({&Form(), Form().fmPrubeh, b}))
                if (text.contains(czechLetter))
                    czechTexts << text;
            // Works both ways. English has to have no text with a Czech letter, and Czech at least
            // one, which shows that the search really sees the windows' texts.
            QVERIFY2(czechTexts.isEmpty() == english, qPrintable(czechTexts.join(QStringLiteral(" | "))));

            // Qt's own buttons, and the component's boxes.
            QMessageBox box(QMessageBox::Question, QStringLiteral("?"), QStringLiteral("?"),
                            QMessageBox::Yes | QMessageBox::No);
            QCOMPARE(box.button(QMessageBox::No)->text(), english ? QStringLiteral("&No") : QStringLiteral("&Ne"));
            QCOMPARE(Form().csZabalko.MessageLanguage(), english ? mlEnglish : mlCzech);

            for (QWidget* window : QList<QWidget*>{&Form(), b}) {
                // Looks at every fourth pixel in both directions. More than eight colours means
                // that something was drawn, as an empty window would show fewer.
                const QImage image = window->grab().toImage();
                QSet<QRgb> colours;
                for (int y = 0; y < image.height(); y += 4)
                    for (int x = 0; x < image.width(); x += 4)
                        colours.insert(image.pixel(x, y));
                QVERIFY2(colours.size() > 8, "the window drew nothing");
                // The file is named after the window and the language, so the two rounds do not
                // overwrite each other's pictures.
                QVERIFY(image.save(shots + u'/' + window->objectName() + u'-' + suffix + QStringLiteral(".png")));
            }
            Form().fmPrubeh->hide();
        }
    }

    // The browser opens from the contents list: its menu, Ctrl+B, or a
    // double click on its title line (not one below it, on the list's
    // frame).
    void theBrowserOpensFromTheContentsList()
    {
        MakeBrowsedArchive();
        Form().feArchiv->setText(Scratch(QStringLiteral("b.zlb")));
        QGroupBox* box = Form().GroupBox5;
        // Two points on the group box outside the list: half-way down the strip above it, where
        // the title is, and two pixels below its lower edge. The check after them makes sure that
        // the lower point still lies on the box.
        const int titleY = Form().lbObsah->geometry().top() / 2;
        const int belowY = Form().lbObsah->geometry().bottom() + 2;
        QVERIFY(belowY < box->height());
        const struct {
            const char* way;
            std::function<void()> act;
            bool opens;
        } ways[] = {
            {"menu", [this] { Form().acProchazet->trigger(); }, true},
            {"Ctrl+B", [this] { QTest::keyClick(Form().lbObsah, Qt::Key_B, Qt::ControlModifier); }, true},
            {"title line", [&] { QTest::mouseDClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, titleY)); }, true},
            {"frame below", [&] { QTest::mouseDClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, belowY)); }, false},
        };
        // A keyboard shortcut works only in an active window, so the Ctrl+B way would fail without
        // this.
        QApplication::setActiveWindow(&Form());
        QVERIFY(QTest::qWaitForWindowActive(&Form()));
        for (const auto& w : ways) {
            // Closed before each try, so a visible browser can only come from the way just used.
            // The last way must leave it closed.
            if (Form().Browser())
                Form().Browser()->close();
            w.act();
            QVERIFY2((Form().Browser() && Form().Browser()->isVisible()) == w.opens, w.way);
        }
        // The last opened browser may still be reading; the test must not end in the middle of
        // that.
        WAIT_VERIFY(!Form().Browser()->ListingActive());
    }

    void theBrowserShowsFoldersColumnsSortingAndTheFilter()
    {
        MakeBrowsedArchive();
        Form().feArchiv->setText(Scratch(QStringLiteral("b.zlb")));
        Form().acProchazet->trigger();
        TArchiveBrowser* b = Form().Browser();
        QVERIFY(b->isVisible());
        WAIT_VERIFY(!b->ListingActive() && b->Model()->rowCount() == 5);

        // The folders: every entry, the top, docs below it and sub below that.
        const QAbstractItemModel* tree = b->tvSlozky->model();
        // Row 0 is the view of all entries and row 1 the top folder; the real folders hang below
        // row 1.
        QCOMPARE(tree->rowCount(), 2);
        const QModelIndex top = tree->index(1, 0);
        QCOMPARE(top.data().toString(), QStringLiteral("/"));
        QStringList below;
        for (int i = 0; i < tree->rowCount(top); ++i)
            below << tree->index(i, 0, top).data().toString();
        QCOMPARE(below, (QStringList{QStringLiteral("docs"), QStringLiteral("empty")}));
        QCOMPARE(tree->index(0, 0, tree->index(0, 0, top)).data().toString(), QStringLiteral("sub"));

        // Every column, and the link's once there is a link.
        QCOMPARE(b->Model()->columnCount(), 5);
        const auto row = [&](const QString& name) {
            // Finds an entry by its full name, which the first column gives as its tooltip. An
            // unknown name gives -1, an invalid row, whose empty data then fails the comparison.
            for (int r = 0; r < b->Model()->rowCount(); ++r)
                if (b->Model()->index(r, 0).data(Qt::ToolTipRole).toString() == name)
                    return r;
            return -1;
        };
        const int big = row(QStringLiteral("docs/b.txt"));
        // The column shows a short size and its tooltip the exact number of bytes, both written as
        // the locale writes them.
        QCOMPARE(b->Model()->index(big, TBrowserModel::cnSize).data().toString(), QLocale().formattedDataSize(1234));
        QCOMPARE(b->Model()->index(big, TBrowserModel::cnSize).data(Qt::ToolTipRole).toString(),
                 QLocale().toString(1234) + QStringLiteral(" B"));
        // Czech counts bytes in three forms, which Qt's Czech has one of.
        QCOMPARE(b->Model()->index(row(QStringLiteral("a.txt")), TBrowserModel::cnSize).data().toString(),
                 QStringLiteral("5 bajtů"));
        QCOMPARE(DataSize(1), QStringLiteral("1 bajt"));
        QCOMPARE(DataSize(3), QStringLiteral("3 bajty"));
        // The time set on the file in MakeBrowsedArchive, 1 January 2026 at noon, comes back
        // through the archive's stamp unchanged.
        QCOMPARE(b->Model()->index(big, TBrowserModel::cnModified).data().toString(),
                 QLocale().toString(QDateTime(QDate(2026, 1, 1), QTime(12, 0)), QLocale::ShortFormat));
        QCOMPARE(b->Model()->index(row(QStringLiteral("ln")), TBrowserModel::cnLink).data().toString(),
                 QStringLiteral("a.txt"));
        QVERIFY(b->Model()->index(row(QStringLiteral("empty")), TBrowserModel::cnMode).data().toString().startsWith(u'd'));

        // Sorted by each column, both ways.
        // (The view of every entry names each with its folders.)
        b->tvPolozky->sortByColumn(TBrowserModel::cnName, Qt::AscendingOrder);
        QCOMPARE(BrowserNames(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("docs/b.txt"),
                                              QStringLiteral("docs/sub/c.md"), QStringLiteral("empty"),
                                              QStringLiteral("ln")}));
        b->tvPolozky->sortByColumn(TBrowserModel::cnName, Qt::DescendingOrder);
        QCOMPARE(BrowserNames().front(), QStringLiteral("ln"));
        // A dot without wildcards keeps the names that contain one, here the three files; "ln" and
        // "empty" have none.
        b->edFiltr->setText(QStringLiteral("."));  // the files alone
        b->tvPolozky->sortByColumn(TBrowserModel::cnSize, Qt::DescendingOrder);
        // 3000, 1234 and 5 bytes. The next sort, by time, has to give the days 1, 2 and 3.
        QCOMPARE(BrowserNames(), (QStringList{QStringLiteral("docs/sub/c.md"), QStringLiteral("docs/b.txt"),
                                              QStringLiteral("a.txt")}));
        b->tvPolozky->sortByColumn(TBrowserModel::cnModified, Qt::AscendingOrder);
        QCOMPARE(BrowserNames(), (QStringList{QStringLiteral("docs/b.txt"), QStringLiteral("docs/sub/c.md"),
                                              QStringLiteral("a.txt")}));
        // What is selected stays selected through a sort.
        b->tvPolozky->selectRow(0);
        // docs/b.txt is the oldest and so was selected in row 0. By size it is the second, so the
        // selection has to move with it to row 1.
        b->tvPolozky->sortByColumn(TBrowserModel::cnSize, Qt::DescendingOrder);
        QCOMPARE(BrowserNames()[1], QStringLiteral("docs/b.txt"));
        const QModelIndexList selected = b->tvPolozky->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.front().row(), 1);
        b->tvPolozky->sortByColumn(TBrowserModel::cnMode, Qt::AscendingOrder);
        // Only the number of rows is checked: the three files are made the same way, so their
        // modes give no order to compare.
        QCOMPARE(BrowserNames().size(), 3);
        // The filter narrows as one types; a folder shows its own entries.
        b->edFiltr->setText(QStringLiteral("B."));
        // Case is ignored: "B." finds docs/b.txt.
        QCOMPARE(BrowserNames(), QStringList{QStringLiteral("docs/b.txt")});
        b->edFiltr->clear();
        b->tvSlozky->setCurrentIndex(tree->index(0, 0, top));
        // Inside a folder the names are short, without the path that the view of all entries
        // shows.
        QCOMPARE(BrowserNames(), (QStringList{QStringLiteral("sub"), QStringLiteral("b.txt")}));  // its folders first
        QVERIFY(b->lbStav->text().startsWith(QStringLiteral("Položek: 2 z ")));
        b->tvSlozky->setCurrentIndex(tree->index(0, 0));
        QCOMPARE(BrowserNames().size(), 5);
    }

    // A folder's view shows the folders it holds as rows, which open (the
    // view goes there), unpack, drag out and delete with everything below
    // them; the tree's folders have the same menu; the filter takes
    // wildcards; Ctrl+F reaches it; a change keeps the folder shown.
    void theBrowserKnowsFolders()
    {
        // The four files are the only entries. The folders "only", "deeper" and "other" are not
        // stored, so the browser has to work them out from the files' paths.
        MakeArchive(QStringLiteral("f.zlb"), {{QStringLiteral("top.txt"), "t"},
                                              {QStringLiteral("only/deeper/x.jpg"), "x"},
                                              {QStringLiteral("only/deeper/y.txt"), "y"},
                                              {QStringLiteral("only/other/z.jpg"), "z"}});
        Form().feArchiv->setText(Scratch(QStringLiteral("f.zlb")));
        Form().ShowBrowser();
        TArchiveBrowser* b = Form().Browser();
        WAIT_VERIFY(!b->ListingActive() && b->Model()->rowCount() == 4);
        // A folder that holds only folders shows them.
        b->ShowFolder(QStringLiteral("only"));
        QCOMPARE(BrowserNames(), (QStringList{QStringLiteral("deeper"), QStringLiteral("other")}));
        QVERIFY(b->lbStav->text().startsWith(QStringLiteral("Položek: 2 z ")));
        // Open on a folder row goes into it.
        b->tvPolozky->selectRow(0);
        // Opening a folder row changes the folder shown and starts no program; deeper is the first
        // of the two rows.
        b->acOtevrit->trigger();
        QCOMPARE(BrowserNames(), (QStringList{QStringLiteral("x.jpg"), QStringLiteral("y.txt")}));
        // Wildcards: the whole name, case aside; Ctrl+F reaches the filter.
        b->tvPolozky->setFocus();
        QTest::keySequence(b, QKeySequence::Find);
        QVERIFY(b->edFiltr->hasFocus());
        // A pattern with a wildcard has to match the whole name, so "*.JPG" does not find y.txt;
        // without a wildcard any part of the name would do.
        b->edFiltr->setText(QStringLiteral("*.JPG"));
        QCOMPARE(BrowserNames(), QStringList{QStringLiteral("x.jpg")});
        b->edFiltr->setText(QStringLiteral("?.txt"));
        QCOMPARE(BrowserNames(), QStringList{QStringLiteral("y.txt")});
        b->edFiltr->clear();

        // A folder row unpacks with everything below it, and drags out as
        // the folder itself.
        b->ShowFolder(QStringLiteral("only"));
        // Asking for the names also waits until the view is up to date, so the row number selected
        // next refers to the new rows.
        QCOMPARE(BrowserNames().size(), 2);
        b->tvPolozky->selectRow(0);
        b->PickFolder = [&] { return Scratch(QStringLiteral("picked")); };
        // The progress window comes over the browser, which asked.
        QWidget* progressOver = nullptr;
        // The parent is noted while the result box is still open, because the progress window goes
        // back to the main window once the run is over.
        WhenThen([] { return ModalBox(kUnpackDone) != nullptr; }, [&] {
            progressOver = Form().fmPrubeh->parentWidget();
            ModalBox(kUnpackDone)->button(QMessageBox::Ok)->click();
        });
        // The progress window goes over the window that asked, so the browser has to be the active
        // one when the run starts.
        b->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(b));
        b->acRozbalit->trigger();
        AwaitRun();
        QCOMPARE(progressOver, static_cast<QWidget*>(b));
        QCOMPARE(Form().fmPrubeh->parentWidget(), static_cast<QWidget*>(&Form()));  // and goes back after
        // The files keep their path below the folder picked, and the neighbouring folder "other"
        // is not unpacked.
        QCOMPARE(Read(Scratch(QStringLiteral("picked/only/deeper/x.jpg"))), QByteArray("x"));
        QVERIFY(!QFileInfo::exists(Scratch(QStringLiteral("picked/only/other"))));
        // A model's mimeData() hands a new object to its caller, so the pointer owns it here.
        const std::unique_ptr<QMimeData> dragged(b->tvPolozky->model()->mimeData({b->tvPolozky->model()->index(0, 0)}));
        QVERIFY(dragged);
        QCOMPARE(dragged->urls().size(), 1);
        // One address for the folder itself, not one for each file, so a file manager would copy
        // it with its content.
        QVERIFY(dragged->urls()[0].toLocalFile().endsWith(QStringLiteral("/only/deeper")));
        QCOMPARE(Read(dragged->urls()[0].toLocalFile() + QStringLiteral("/y.txt")), QByteArray("y"));

        // The tree's menu acts on its folder; the folder shown stays after
        // the change.
        QCOMPARE(b->tvSlozky->actions(),
                 (QList<QAction*>{b->acSlozkaRozbalit, b->acSlozkaPrejmenovat, b->acSlozkaOdstranit}));
        b->ShowFolder(QStringLiteral("only/other"));
        QCOMPARE(BrowserNames(), QStringList{QStringLiteral("z.jpg")});
        b->ShowFolder(QStringLiteral("only"));
        QCOMPARE(BrowserNames(), (QStringList{QStringLiteral("deeper"), QStringLiteral("other")}));
        b->tvPolozky->clearSelection();
        b->tvPolozky->selectRow(0);

        // One row is selected but the question counts two, the entries x.jpg and y.txt below that
        // folder.
        Answer(QStringLiteral("Odstranit vybrané položky (2) z archivu '%1'?").arg(Scratch(QStringLiteral("f.zlb"))),
               QMessageBox::Yes);
        b->acOdstranit->trigger();
        AwaitRun();
        WAIT_VERIFY(!b->ListingActive() && b->Model()->rowCount() == 1);
        QCOMPARE(BrowserNames(), QStringList{QStringLiteral("other")});  // still in "only"
        b->ShowFolder(QStringLiteral("only/other"));
        // The name asked about is the folder's full path. Any other name is answered with nothing,
        // which cancels, and the test then fails.
        b->AskNewName = [](const QString& name) {
            return name == QStringLiteral("only/other") ? std::optional(QStringLiteral("only/renamed"))
                                                       : std::nullopt;
        };
        b->acSlozkaPrejmenovat->trigger();
        AwaitRun();
        WAIT_VERIFY(!b->ListingActive() && b->Model()->rowCount() == 1);
        // The folder shown no longer exists under its old name, so the view has to go to the new
        // one and not fall back to the top.
        QCOMPARE(BrowserNames(), QStringList{QStringLiteral("z.jpg")});  // the folder followed
        QCOMPARE(b->tvSlozky->currentIndex().data().toString(), QStringLiteral("renamed"));

        // Files added, by the menu or dropped, go into the folder shown.
        WriteBytes(Scratch(QStringLiteral("new.txt")), "n");
        WriteBytes(Scratch(QStringLiteral("dropped/d.txt")), "d");
        // Stands in for the file dialog, so no dialog waits for a user.
        b->PickFilesToAdd = [&] { return QStringList{Scratch(QStringLiteral("new.txt"))}; };
        Answer(QStringLiteral("Přidat do složky 'only/renamed' archivu '%1': new.txt?").arg(Scratch(QStringLiteral("f.zlb"))),
               QMessageBox::Yes);
        b->acPridatSoubory->trigger();
        AwaitRun();
        WAIT_VERIFY(!b->ListingActive() && b->Model()->rowCount() == 2);
        QCOMPARE(BrowserNames(), (QStringList{QStringLiteral("new.txt"), QStringLiteral("z.jpg")}));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(Scratch(QStringLiteral("dropped")))});
        QWidget* target = b->tvPolozky->viewport();
        QDragEnterEvent enter(target->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        // Set up before the drop is sent, because the drop itself brings up the question.
        Answer(QStringLiteral("Přidat do složky 'only/renamed' archivu '%1': dropped?").arg(Scratch(QStringLiteral("f.zlb"))),
               QMessageBox::Yes);
        QDropEvent dropped(target->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        AwaitRun();
        WAIT_VERIFY(!b->ListingActive() && b->Model()->rowCount() == 3);
        // The dropped folder arrives as a folder row, before the files, while new.txt and z.jpg
        // stay sorted by name.
        QCOMPARE(BrowserNames(), (QStringList{QStringLiteral("dropped"), QStringLiteral("new.txt"), QStringLiteral("z.jpg")}));
        b->close();
    }

    void theBrowsersActionsWorkOnItsSelection()
    {
        MakeArchive(QStringLiteral("a.zlb"), {{QStringLiteral("a.txt"), "alpha"}, {QStringLiteral("docs/b.txt"), "beta"}});
        Form().feArchiv->setText(Scratch(QStringLiteral("a.zlb")));
        Form().ShowBrowser();
        TArchiveBrowser* b = Form().Browser();
        WAIT_VERIFY(!b->ListingActive() && b->Model()->rowCount() == 2);
        b->tvPolozky->sortByColumn(TBrowserModel::cnName, Qt::AscendingOrder);
        // The rows are picked by number below, so the sort has to be finished first: a.txt is row
        // 0 and docs/b.txt row 1.
        WAIT_VERIFY(!b->ViewPending());
        const auto select = [&](int row) {
            b->tvPolozky->clearSelection();
            b->tvPolozky->selectRow(row);
        };
        QVERIFY(!b->acOdstranit->isEnabled());
        // Unpack into the folder picked.
        select(1);
        b->PickFolder = [&] { return Scratch(QStringLiteral("picked")); };
        Answer(kUnpackDone, QMessageBox::Ok);
        b->acRozbalit->trigger();
        AwaitRun();
        // The unselected a.txt must not come along; the next check makes sure of that.
        QCOMPARE(Read(Scratch(QStringLiteral("picked/docs/b.txt"))), QByteArray("beta"));
        QVERIFY(!QFileInfo::exists(Scratch(QStringLiteral("picked/a.txt"))));
        // Dragged out: the files' URLs, unpacked first.
        const std::unique_ptr<QMimeData> dragged(b->tvPolozky->model()->mimeData({b->tvPolozky->model()->index(0, 0)}));
        QVERIFY(dragged);
        QCOMPARE(Read(dragged->urls().value(0).toLocalFile()), QByteArray("alpha"));
        // Open.
        QList<QUrl> opened;
        // Stands in for the desktop, so no program is started. The addresses are kept and the
        // files behind them read below.
        Form().OpenUrl = [&](const QUrl& url) {
            opened << url;
            return true;
        };
        select(0);
        b->acOtevrit->trigger();
        AwaitRun();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(Read(opened[0].toLocalFile()), QByteArray("alpha"));
        // Test.
        Answer(QStringLiteral("Archiv je v pořádku."), QMessageBox::Ok);
        b->acTestovat->trigger();
        AwaitRun();
        // The window is usable again once the result box is answered.
        QVERIFY(Form().pnPodlkad->isEnabled());
        // Rename (F2's action), then delete after the question.
        select(1);
        // Answers for the expected name only; nothing for another name cancels the rename, which
        // the list would then show.
        b->AskNewName = [](const QString& name) {
            return name == QStringLiteral("docs/b.txt") ? std::optional(QStringLiteral("docs/c.txt")) : std::nullopt;
        };
        b->acPrejmenovat->trigger();
        AwaitRun();
        WAIT_VERIFY(!b->ListingActive());
        // The sort chosen before the change still holds after the new listing, so the row numbers
        // used next are known.
        QCOMPARE(BrowserNames(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("docs/c.txt")}));
        QCOMPARE(b->acPrejmenovat->shortcut(), QKeySequence(Qt::Key_F2));
        select(0);
        Answer(QStringLiteral("Odstranit vybrané položky (1) z archivu '%1'?").arg(Scratch(QStringLiteral("a.zlb"))),
               QMessageBox::Yes);
        b->acOdstranit->trigger();
        AwaitRun();
        WAIT_VERIFY(!b->ListingActive());
        QCOMPARE(BrowserNames(), QStringList{QStringLiteral("docs/c.txt")});
    }

    void listingShowsEntriesOrOneLineAndNoBox_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("no_archive") << QString() << QString() << QStringList{QStringLiteral("není vybrán žádný archív")};
        // Each failing row expects one status line in place of the entries, and a different one
        // for each cause. The last row shows the normal case, with the size behind the name and a
        // backslash between folder and file.
        QTest::newRow("missing") << "missing.zlb" << QString() << QStringList{QStringLiteral("zadaný archiv neexistuje")};
        QTest::newRow("invalid") << "short.zlb" << QString() << QStringList{QStringLiteral("zadaný archiv není platný")};
        // No zlib stream starts so: not an archive at all.
        QTest::newRow("not_zlib") << "junk.zlb" << QString() << QStringList{QStringLiteral("zadaný archiv není platný")};
        // The password is right here, so the failure has to come from the missing bytes and not be
        // taken for a wrong password.
        QTest::newRow("damaged") << "damaged.zlb" << "tajné"
                                 << QStringList{QStringLiteral("obsah archivu se nepodařilo přečíst")};
        QTest::newRow("bad_password") << "pw.zlb" << "wrong" << QStringList{QStringLiteral("špatné heslo")};
        QTest::newRow("entries") << "pw.zlb" << "tajné"
                                 << QStringList{QStringLiteral("a.txt     5 B"), QStringLiteral("docs\\b.txt     1234 B")};
    }
    void listingShowsEntriesOrOneLineAndNoBox()
    {
        QFETCH(QString, archive);
        QFETCH(QString, password);
        QFETCH(QStringList, lines);
        WriteBytes(Scratch("short.zlb"), "GRAVUL arch");
        WriteBytes(Scratch("junk.zlb"), QByteArray(500, 'j'));
        {
            MakeArchive(QStringLiteral("pw.zlb"),
                        {{QStringLiteral("a.txt"), "alpha"}, {QStringLiteral("docs/b.txt"), QByteArray(1234, 'b')}},
                        "tajné");
            QFile whole(Scratch("pw.zlb"));
            QVERIFY(whole.open(QIODevice::ReadOnly));
            const QByteArray bytes = whole.readAll();
            // 20 bytes short: the beginning of the archive is whole and the listing gets as far as
            // the last entry before it fails. No partial list may be shown.
            WriteBytes(Scratch("damaged.zlb"), bytes.left(bytes.size() - 20));  // cut inside the last entry
        }
        int boxes = 0;
        // Counts the component's message boxes in place of showing them. The former presenter is
        // put back before the checks, since a failed one returns at once and would leave a handler
        // that writes to a dead counter.
        const TMessagePresenter previous = SetMessagePresenter([&](const std::string&, const std::string&) { ++boxes; });
        Form().feArchiv->setText(archive.isEmpty() ? QString() : Scratch(archive));
        Form().edPassword->setText(password);
        Form().bbInformace->click();
        WAIT_VERIFY(!Form().ListingActive());
        SetMessagePresenter(previous);
        QCOMPARE(Lines(Form().lbObsah), lines);
        QCOMPARE(boxes, 0);
        // The listing shows no boxes without having switched them off for good: later runs still
        // report.
        QVERIFY(Form().csZabalko.DisplayMessages());

        // Any change of the archive's name makes the shown entries wrong for it, so the list goes
        // back to its first line.
        Form().feArchiv->lineEdit()->setText(Form().feArchiv->text() + u'x');
        QCOMPARE(Lines(Form().lbObsah), QStringList{TfmMainForm::NotRequestedText()});  // the archive changed
        // Enter in the archive edit lists again.
        Form().feArchiv->setText(archive.isEmpty() ? QString() : Scratch(archive));
        QTest::keyClick(Form().feArchiv->lineEdit(), Qt::Key_Return);
        WAIT_VERIFY(!Form().ListingActive());
        QCOMPARE(Lines(Form().lbObsah), lines);
        // So does an archive given on the command line (a file manager's
        // "open with"), also by a relative name.
        Form().feArchiv->setText(QStringLiteral("other"));
        const QString cwd = QDir::currentPath();
        // The current folder is changed for the one call and then put back; the name has to be
        // made absolute during that call, since the listing goes on afterwards. An empty name
        // stays empty.
        QDir::setCurrent(FScratch->path());
        Form().OpenArchive(archive);
        QDir::setCurrent(cwd);
        QCOMPARE(Form().feArchiv->text(), archive.isEmpty() ? QString() : Scratch(archive));
        WAIT_VERIFY(!Form().ListingActive());
        QCOMPARE(Lines(Form().lbObsah), lines);
    }

    void theSelectedEntriesAreUnpackedIntoTheTarget()
    {
        MakeArchive(QStringLiteral("a.zlb"), {{QStringLiteral("a.txt"), "alpha"},
                                               {QStringLiteral("docs/žluťoučký.txt"), "kůň"},
                                               {QStringLiteral("docs/b.txt"), "beta"},
                                               {QStringLiteral("a[1].txt"), "set"},
                                               {QStringLiteral("a1.txt"), "one"}});
        ListArchive(QStringLiteral("a.zlb"));
        // "kůň" is three letters but five bytes, because sizes count the UTF-8 content: one for k
        // and two for each of the others.
        QCOMPARE(Lines(Form().lbObsah), (QStringList{QStringLiteral("a.txt     5 B"),
                                                     QStringLiteral("docs\\žluťoučký.txt     5 B"),
                                                     QStringLiteral("docs\\b.txt     4 B"),
                                                     QStringLiteral("a[1].txt     3 B"),
                                                     QStringLiteral("a1.txt     3 B")}));
        // Nothing selected: nothing to act on.
        QVERIFY(!Form().acRozbalitVybrane->isEnabled());
        QVERIFY(!Form().acOtevrit->isEnabled());
        QCOMPARE(Form().lbObsah->actions(), (QList<QAction*>{Form().acRozbalitVybrane, Form().acOtevrit,
                                                             Form().acPridatDoArchivu, Form().acOdstranit,
                                                             Form().acProchazet}));
        QCOMPARE(Form().lbObsah->contextMenuPolicy(), Qt::ActionsContextMenu);

        Form().deExtractDir->setText(Scratch(QStringLiteral("target")));
        // Rows 0, 1 and 3: one of the two entries in docs and one of the two similar names, so an
        // entry taken by mistake would show as a file in the target.
        Select({0, 1, 3});  // an extended selection
        QVERIFY(Form().acRozbalitVybrane->isEnabled());
        QStringList log;
        Answer(kUnpackDone, QMessageBox::Ok, &log);
        Form().acRozbalitVybrane->trigger();
        AwaitRun();
        QCOMPARE(log.size(), 1);
        QCOMPARE(Read(Scratch(QStringLiteral("target/a.txt"))), QByteArray("alpha"));
        QCOMPARE(Read(Scratch(QStringLiteral("target/docs/žluťoučký.txt"))), QByteArray("kůň"));
        QVERIFY(!QFile::exists(Scratch(QStringLiteral("target/docs/b.txt"))));
        // "a[1].txt" is taken by its name, not as a pattern that "a1.txt" matches too.
        QCOMPARE(Read(Scratch(QStringLiteral("target/a[1].txt"))), QByteArray("set"));
        QVERIFY(!QFile::exists(Scratch(QStringLiteral("target/a1.txt"))));
        // The component is left to unpack everything, into the target set.
        QVERIFY(Form().csZabalko.FilesToExtract().empty());
        // The component keeps the folder with a slash at its end, although it was typed without
        // one.
        QCOMPARE(QString::fromStdString(Form().csZabalko.ExtractDir()), Scratch(QStringLiteral("target/")));
    }

    void anEntryOpensFromAPrivateFolderAndDragsOutAsItsFile()
    {
        MakeArchive(QStringLiteral("a.zlb"), {{QStringLiteral("a.txt"), "alpha"},
                                               {QStringLiteral("docs/kůň.txt"), "kůň"},
                                               {QStringLiteral("docs/b.txt"), "beta"}});
        ListArchive(QStringLiteral("a.zlb"));
        QList<QUrl> opened;
        Form().OpenUrl = [&](const QUrl& url) {
            opened.append(url);
            return true;
        };
        // A double click opens the entry under it, with no box.
        Select({1});
        // The rectangle is in the viewport's coordinates, and the viewport is also where the mouse
        // events go.
        const QRect line = Form().lbObsah->visualRect(Form().Contents()->index(1));
        // As a hand does it: a press before the double click's own events.
        QTest::mousePress(Form().lbObsah->viewport(), Qt::LeftButton, {}, line.center());
        QTest::mouseRelease(Form().lbObsah->viewport(), Qt::LeftButton, {}, line.center());
        QTest::mouseDClick(Form().lbObsah->viewport(), Qt::LeftButton, {}, line.center());
        AwaitRun();
        QCOMPARE(opened.size(), 1);
        const QString file = opened[0].toLocalFile();
        QVERIFY2(file.endsWith(QStringLiteral("/docs/kůň.txt")), qPrintable(file));
        QCOMPARE(Read(file), QByteArray("kůň"));
        // Drops the last three parts of the path. From /tmp/p/1/docs/kůň.txt this gives /tmp/p,
        // one level above the folder made for the single opening.
        const QString folder = file.section(u'/', 0, -4);  // the private folder
        // Neither the group nor others may read the folder, since it holds unpacked content in a
        // place that other users may share.
        QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions{});
        // The menu's Otevřít opens each selected entry.
        opened.clear();
        Select({0, 2});
        Form().acOtevrit->trigger();
        AwaitRun();
        QCOMPARE(opened.size(), 2);
        QCOMPARE(Read(opened[0].toLocalFile()), QByteArray("alpha"));
        QCOMPARE(Read(opened[1].toLocalFile()), QByteArray("beta"));

        // A drag carries the selected entries' files, unpacked, together.
        std::unique_ptr<QMimeData> dragged(Form().Contents()->mimeData(
            {Form().Contents()->index(0), Form().Contents()->index(1)}));
        QVERIFY(dragged);
        // The one type offered is a list of addresses, which is what file managers take in a drop.
        QCOMPARE(Form().Contents()->mimeTypes(), QStringList{QStringLiteral("text/uri-list")});
        QCOMPARE(dragged->urls().size(), 2);
        QCOMPARE(Read(dragged->urls()[0].toLocalFile()), QByteArray("alpha"));
        QCOMPARE(Read(dragged->urls()[1].toLocalFile()), QByteArray("kůň"));
        QVERIFY(Form().Contents()->flags(Form().Contents()->index(0)) & Qt::ItemIsDragEnabled);
        QCOMPARE(Form().lbObsah->dragDropMode(), QAbstractItemView::DragOnly);

        // The private folder goes with the program's window.
        QVERIFY(QFileInfo::exists(folder));
        // From here on Form() must not be used in this test. cleanup() resets the empty pointer
        // again, which does nothing.
        FForm.reset();
        QVERIFY(!QFileInfo::exists(folder));
    }

    void anEntryIsOpenedAndDeletedByItsPlaceNotByItsName()
    {
        // Two entries of one name, as an archive written elsewhere may hold.
        QByteArray content("GRAVUL archive");
        // Writes the lowest byte first: 11 becomes the bytes 11, 0, 0, 0.
        const auto int32 = [&](qint32 v) {
            for (int i = 0; i < 4; ++i)
                content.append(static_cast<char>((static_cast<quint32>(v) >> (8 * i)) & 0xFF));
        };
        int32(0);   // no verifier
        int32(2);   // entries
        // "first" has 5 bytes and "second" 6, which makes the 11.
        int32(11);  // their sizes
        for (const QByteArray& data : {QByteArray("first"), QByteArray("second")}) {
            // The length of "dup.txt", which stands before the name just as the data's length
            // stands before the data.
            int32(7);
            content.append("dup.txt");
            int32(0x20);
            content.append(8, '\0');  // no time
            int32(static_cast<qint32>(data.size()));
            content.append(data);
        }
        QFile archive(Scratch(QStringLiteral("dup.zlb")));
        QVERIFY(archive.open(QIODevice::WriteOnly));
        archive.write(qCompress(content).mid(4));  // the zlib stream without Qt's length
        archive.close();
        ListArchive(QStringLiteral("dup.zlb"));
        QList<QUrl> opened;
        Form().OpenUrl = [&](const QUrl& url) {
            opened.append(url);
            return true;
        };
        for (int row : {0, 1}) {
            opened.clear();
            // The name is the same for both rows, so the content tells whether the selected place
            // was used: row 0 must give "first" and row 1 "second".
            Select({row});
            Form().acOtevrit->trigger();
            AwaitRun();
            QCOMPARE(opened.size(), 1);
            QCOMPARE(Read(opened[0].toLocalFile()), row == 0 ? QByteArray("first") : QByteArray("second"));
        }
        // The component's choice of entries is empty again after the run, so a later full unpack
        // is not narrowed by it.
        QVERIFY(Form().csZabalko.EntriesToExtract().empty());

        // Delete takes the selected row alone: the other entry of its name stays.
        Select({0});
        Answer(QStringLiteral("Odstranit vybrané položky (1) z archivu '%1'?").arg(Scratch(QStringLiteral("dup.zlb"))),
               QMessageBox::Yes);
        Form().lbObsah->setFocus();
        QTest::keyClick(Form().lbObsah, Qt::Key_Delete);
        AwaitRun();
        // The change starts a new listing after the run, so the wait looks for its result and not
        // only for the end of the run.
        WAIT_VERIFY(!Form().ListingActive() && Names().size() == 1);
        opened.clear();
        Select({0});
        Form().acOtevrit->trigger();
        AwaitRun();
        QCOMPARE(opened.size(), 1);
        // What is left is the second entry. A delete by name would have taken both.
        QCOMPARE(Read(opened[0].toLocalFile()), QByteArray("second"));
        QVERIFY(Form().csZabalko.EntriesToDelete().empty());
    }

    void aLineInsteadOfEntriesIsNeitherSelectedNorDragged()
    {
        Form().feArchiv->setText(Scratch(QStringLiteral("none.zlb")));
        Form().bbInformace->click();
        WAIT_VERIFY(!Form().ListingActive());
        QCOMPARE(Lines(Form().lbObsah), QStringList{QStringLiteral("zadaný archiv neexistuje")});
        // The status line sits in the same model as entries would, so it is the model that has to
        // refuse to select or drag it.
        QCOMPARE(Form().Contents()->flags(Form().Contents()->index(0)) & (Qt::ItemIsSelectable | Qt::ItemIsDragEnabled),
                 Qt::ItemFlags{});
        QVERIFY(!Form().Contents()->mimeData({Form().Contents()->index(0)}));
    }

    void theWindowAnswersWhileALongListingRuns()
    {
        MakeArchive(QStringLiteral("a.zlb"), {{QStringLiteral("a.txt"), "alpha"}});
        MakeArchive(QStringLiteral("b.zlb"), {{QStringLiteral("b.txt"), "beta"}});
        // The listing's thread holds at its first entry until the test lets it go.
        std::mutex mutex;
        std::condition_variable cv;
        bool reached = false;
        bool released = false;
        // Runs on the listing's thread, which says it has arrived and then sleeps until released.
        // Both flags are guarded by the mutex, and the condition variable wakes both sides.
        SetEntryHookForTesting([&] {
            std::unique_lock lock(mutex);
            reached = true;
            cv.notify_all();
            cv.wait(lock, [&] { return released; });
        });
        // Blocks the window's own thread, which works because the listing reaches its first entry
        // without needing the event loop.
        auto awaitHeld = [&] {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return reached; });
        };
        auto release = [&] {
            std::lock_guard lock(mutex);
            released = true;
            cv.notify_all();
        };
        // Asks again, and lets the new listing go once it is held.
        auto listAgainAndLetGo = [&] {
            {
                // Both flags are cleared before the new request, so the wait below cannot be
                // satisfied by the previous listing.
                std::lock_guard lock(mutex);
                reached = released = false;
            }
            Form().bbInformace->click();
            awaitHeld();
            release();
        };
        Form().feArchiv->setText(Scratch(QStringLiteral("a.zlb")));
        // If the button waited for the listing, the test would hang on this line, since the thread
        // is released only further down.
        Form().bbInformace->click();  // returns while the listing is held
        awaitHeld();
        QVERIFY(Form().ListingActive());
        QCOMPARE(Lines(Form().lbObsah), QStringList{TfmMainForm::ReadingText()});
        // The event loop runs: a timer fires, a typed password arrives.
        bool fired = false;
        QTimer::singleShot(0, [&] { fired = true; });
        // The timer can fire only if the event loop runs while the listing is still held.
        WAIT_VERIFY(fired);
        QTest::keyClicks(Form().edPassword, QStringLiteral("x"));
        QCOMPARE(Form().edPassword->text(), QStringLiteral("x"));
        Form().edPassword->clear();
        release();
        WAIT_VERIFY(!Form().ListingActive());
        QCOMPARE(Lines(Form().lbObsah), QStringList{QStringLiteral("a.txt     5 B")});

        // A second request stops the first; only its own entries show.
        listAgainAndLetGo();
        Form().feArchiv->setText(Scratch(QStringLiteral("b.zlb")));
        // The flag stays released, so the second listing passes the hook without stopping. Nothing
        // of a.zlb may remain in the list, even if the first listing got to its end.
        Form().bbInformace->click();
        WAIT_VERIFY(!Form().ListingActive());
        QCOMPARE(Lines(Form().lbObsah), QStringList{QStringLiteral("b.txt     4 B")});

        // A closed window stops it too.
        listAgainAndLetGo();
        Form().close();
        // No wait here: once close() returns, the listing has to be over already, as the window's
        // data would otherwise vanish under its thread.
        QVERIFY(!Form().ListingActive());
        // The hook refers to local variables and has to be removed before they go.
        SetEntryHookForTesting({});
    }

    void packingOntoAnExistingArchiveAsksFirst()
    {
        MakeArchive(QStringLiteral("a.zlb"), {{QStringLiteral("old.txt"), "old"}});
        ListArchive(QStringLiteral("a.zlb"));
        WriteBytes(Scratch(QStringLiteral("src/new.txt")), "new");
        QFile::setPermissions(Scratch(QStringLiteral("src/new.txt")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        AddFile(Scratch(QStringLiteral("src/new.txt")));
        const QByteArray before = Read(Scratch(QStringLiteral("a.zlb")));
        const QString question = QStringLiteral("Archiv '%1' již existuje. Přepsat?").arg(Scratch(QStringLiteral("a.zlb")));
        bool noIsTheDefault = false;
        // Not done through Answer(), because the box's default button and title have to be read
        // before it is closed.
        WhenThen([&] { return ModalBox(question) != nullptr; },
                 [&] {
                     QMessageBox* box = ModalBox(question);
                     noIsTheDefault = box->defaultButton() == box->button(QMessageBox::No) &&
                                      box->windowTitle() == QStringLiteral("Potvrzení");
                     box->button(QMessageBox::No)->click();
                 });
        Form().bbCompress->click();
        AwaitRun();
        QVERIFY(noIsTheDefault);
        // The refusal has to leave the file as it was, byte for byte, and the list with its old
        // entry.
        QCOMPARE(Read(Scratch(QStringLiteral("a.zlb"))), before);
        QCOMPARE(Lines(Form().lbObsah), QStringList{QStringLiteral("old.txt     3 B")});

        // Two answers wait side by side; the question about replacing comes first, the result box
        // after the run.
        Answer(question, QMessageBox::Yes);
        Answer(kPackDone, QMessageBox::Ok);
        Form().bbCompress->click();
        AwaitRun();
        QVERIFY(Read(Scratch(QStringLiteral("a.zlb"))) != before);
        // The list shows what is now in the archive, with the file's mode.
        WAIT_VERIFY(!Form().ListingActive());
        // A pack from the window is listed again by itself and stores the mode, here the one set
        // on the source file above. The archive from MakeArchive showed a size alone.
        QCOMPARE(Lines(Form().lbObsah), QStringList{QStringLiteral("new.txt     3 B     -rw-r--r--")});
    }

    void packingOntoAFileThatIsNoArchiveSaysSo()
    {
        WriteBytes(Scratch(QStringLiteral("run.sh")), "#!/bin/sh\n");
        WriteBytes(Scratch(QStringLiteral("src/a.txt")), "a");
        AddFile(Scratch(QStringLiteral("src/a.txt")));
        Form().feArchiv->setText(Scratch(QStringLiteral("run.sh")));
        // A different question from the one for an archive, since here another kind of file would
        // be lost. No is the default again.
        const QString question =
            QStringLiteral("Soubor '%1' již existuje a není archivem. Přepsat ho archivem?").arg(Scratch(QStringLiteral("run.sh")));
        bool noIsTheDefault = false;
        WhenThen([&] { return ModalBox(question) != nullptr; },
                 [&] {
                     QMessageBox* box = ModalBox(question);
                     noIsTheDefault = box->defaultButton() == box->button(QMessageBox::No);
                     box->button(QMessageBox::No)->click();
                 });
        Form().bbCompress->click();
        AwaitRun();
        QVERIFY(noIsTheDefault);
        // The content is still the script's, so a refused pack does not even empty the file.
        QCOMPARE(Read(Scratch(QStringLiteral("run.sh"))), QByteArray("#!/bin/sh\n"));
    }

    // The names the contents list shows, without sizes and modes.
    QStringList Names()
    {
        // A line separates its parts with five spaces, so the first part of "new.txt     3 B
        // -rw-r--r--" is the name. A single space inside a name does no harm.
        QStringList names;
        for (const QString& line : Lines(Form().lbObsah))
            names << line.section(QStringLiteral("     "), 0, 0);
        return names;
    }

    // The main window and the browser are views of one session: a change
    // made in the main window shows in the open browser, from the one
    // listing both are given.
    void aChangeInTheMainWindowShowsInTheOpenBrowser()
    {
        MakeArchive(QStringLiteral("v.zlb"), {{QStringLiteral("a.txt"), "a"}, {QStringLiteral("b.txt"), "b"}});
        ListArchive(QStringLiteral("v.zlb"));
        Form().ShowBrowser();
        QCOMPARE(BrowserNames(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
        Answer(QStringLiteral("Odstranit vybrané položky (1) z archivu '%1'?").arg(Scratch(QStringLiteral("v.zlb"))),
               QMessageBox::Yes);
        Form().lbObsah->setFocus();
        // Makes row 1, b.txt, the current and selected line, which the Delete key then acts on.
        Form().lbObsah->setCurrentIndex(Form().Contents()->index(1));
        QTest::keyClick(Form().lbObsah, Qt::Key_Delete);
        AwaitRun();
        WAIT_VERIFY(!Form().ListingActive() && Names().size() == 1);
        // Nothing was asked of the browser itself; its rows have to follow the main window's
        // change.
        QCOMPARE(BrowserNames(), QStringList{QStringLiteral("a.txt")});
        Form().Browser()->close();
    }

    void filesDroppedOnTheContentsAreAddedAndDeleteTakesEntriesOut()
    {
        WriteBytes(Scratch("src/a.txt"), "a");
        AddFile(Scratch("src/a.txt"));
        Form().feArchiv->setText(Scratch("u.zlb"));
        Answer(kPackDone, QMessageBox::Ok);
        Form().bbCompress->click();
        AwaitRun();
        WAIT_VERIFY(!Form().ListingActive() && Names() == QStringList{QStringLiteral("a.txt")});

        // Dropped from a file manager: a file, and a folder with its name.
        WriteBytes(Scratch("drop/b.txt"), "bb");
        WriteBytes(Scratch("drop/dir/c.txt"), "ccc");
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(Scratch("drop/b.txt")), QUrl::fromLocalFile(Scratch("drop/dir"))});
        QWidget* target = Form().lbObsah->viewport();
        QDragEnterEvent enter(target->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        Answer(QStringLiteral("Přidat do archivu '%1': b.txt, dir?").arg(Scratch("u.zlb")), QMessageBox::Yes);
        QDropEvent dropped(target->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        AwaitRun();
        WAIT_VERIFY(!Form().ListingActive() && Names().size() == 3);
        // The new entries are put after the old one. The contents list writes a folder's name with
        // a backslash.
        QCOMPARE(Names(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("dir\\c.txt")}));

        // Delete on the selection asks first, Ne the default: Ne keeps it.
        const QString question = QStringLiteral("Odstranit vybrané položky (1) z archivu '%1'?").arg(Scratch("u.zlb"));
        // Kept to show that the answer No leaves the archive unchanged to the last byte.
        const QByteArray before = Read(Scratch("u.zlb"));
        Form().lbObsah->setFocus();
        Form().lbObsah->setCurrentIndex(Form().Contents()->index(1));
        bool noIsTheDefault = false;
        WhenThen([&] { return ModalBox(question) != nullptr; },
                 [&] {
                     QMessageBox* box = ModalBox(question);
                     noIsTheDefault = box->defaultButton() == box->button(QMessageBox::No);
                     box->button(QMessageBox::No)->click();
                 });
        QTest::keyClick(Form().lbObsah, Qt::Key_Delete);
        AwaitRun();
        QVERIFY(noIsTheDefault);
        QCOMPARE(Read(Scratch("u.zlb")), before);
        Answer(question, QMessageBox::Yes);
        QTest::keyClick(Form().lbObsah, Qt::Key_Delete);
        AwaitRun();
        WAIT_VERIFY(!Form().ListingActive() && Names().size() == 2);
        QCOMPARE(Names(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("dir\\c.txt")}));

        // And through the menu, files picked in a dialog.
        WriteBytes(Scratch("drop/d.txt"), "d");
        Form().PickFilesToAdd = [&] { return QStringList{Scratch("drop/d.txt")}; };
        Answer(QStringLiteral("Přidat do archivu '%1': d.txt?").arg(Scratch("u.zlb")), QMessageBox::Yes);
        Form().acPridatDoArchivu->trigger();
        AwaitRun();
        WAIT_VERIFY(!Form().ListingActive() && Names().size() == 3);
        QCOMPARE(Names().back(), QStringLiteral("d.txt"));
        // Adding to an archive uses files of its own, so the list prepared for packing is the same
        // as before.
        QCOMPARE(Form().csZabalko.FilesToCompress(), (zabalko::TStrings{Scratch("src/a.txt").toStdString()}));
    }

    void theContentsListShowsFoldersLinksAndModesAndNeverHandsOutALink()
    {
        WriteBytes(Scratch(QStringLiteral("src/run.sh")), "x");
        // Owner may do everything, group and others read and run: -rwxr-xr-x in the list. The
        // folder gets rights for its owner alone, drwx------.
        QFile::setPermissions(Scratch(QStringLiteral("src/run.sh")), QFile::ReadOwner | QFile::WriteOwner |
                                                                         QFile::ExeOwner | QFile::ReadGroup |
                                                                         QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        QVERIFY(QDir().mkpath(Scratch(QStringLiteral("src/empty"))));
        QFile::setPermissions(Scratch(QStringLiteral("src/empty")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(QFile::link(QStringLiteral("/etc/passwd"), Scratch(QStringLiteral("src/pw"))));
        auto* dirs = static_cast<QFileSystemModel*>(Form().dlAdresare->model());
        Form().dlAdresare->setCurrentIndex(dirs->index(Scratch(QStringLiteral("src"))));
        Form().dlAdresare->findChild<QAction*>(QStringLiteral("acPridatSlozku"))->trigger();
        AwaitAdding();
        Form().feArchiv->setText(Scratch(QStringLiteral("facts.zlb")));
        Answer(kPackDone, QMessageBox::Ok);
        Form().bbCompress->click();
        AwaitRun();
        WAIT_VERIFY(!Form().ListingActive());
        // A folder shows no size and a link shows its text in place of one. The link is stored as
        // a link, so the file it leads to is not read.
        QCOMPARE(Lines(Form().lbObsah), (QStringList{QStringLiteral("run.sh     1 B     -rwxr-xr-x"),
                                                     QStringLiteral("empty     drwx------"),
                                                     QStringLiteral("pw -> /etc/passwd     lrwxrwxrwx")}));

        // A link is neither opened nor dragged out: what the desktop would
        // open, or a drop copy, is what its text leads to.
        QList<QUrl> opened;
        Form().OpenUrl = [&](const QUrl& url) {
            opened.append(url);
            return true;
        };
        Answer(QStringLiteral("Odkaz se neotevírá, vede mimo archiv: pw"), QMessageBox::Ok);
        Select({2});
        Form().acOtevrit->trigger();
        AwaitRun();
        QVERIFY(opened.isEmpty());
        // Both rows are asked for, but only run.sh is handed out; the link is left out without
        // spoiling the rest of the drag.
        const QList<QUrl> dragged = Form().DragOut({0, 2});
        QCOMPARE(dragged.size(), 1);
        QVERIFY(dragged[0].toLocalFile().endsWith(QStringLiteral("/run.sh")));
    }

    // A password given for a new archive encrypts it, unless the lock at
    // the end of the password field is opened; the lock shows only with a
    // password, and says what each choice does.
    void aPasswordEncryptsANewArchiveUnlessTheLockIsOpened()
    {
        WriteBytes(Scratch("src/a.txt"), "obsah");
        AddFile(Scratch("src/a.txt"));
        Form().edPassword->setText(QStringLiteral("heslo"));
        QVERIFY(Form().acSifrovat->isVisible());
        QVERIFY(Form().acSifrovat->isChecked());
        QVERIFY(Form().edPassword->actions().contains(Form().acSifrovat));
        // Begins with the state the lock has as soon as a password is typed; the second round
        // opens it with one click.
        for (const bool encrypt : {true, false}) {
            if (Form().acSifrovat->isChecked() != encrypt)
                Form().acSifrovat->trigger();  // as a click on the lock
            QVERIFY(Form().acSifrovat->toolTip().contains(encrypt ? QStringLiteral("zašifruje celý")
                                                                   : QStringLiteral("Heslo archiv nešifruje")));
            const QString archive = Scratch(encrypt ? QStringLiteral("e.zlb") : QStringLiteral("p.zlb"));
            Form().feArchiv->setText(archive);
            Answer(kPackDone, QMessageBox::Ok);
            Form().bbCompress->click();
            AwaitRun();
            const QByteArray bytes = Read(archive);
            // Tells the two kinds apart by their first bytes: the encrypted archive has a mark of
            // its own, the other begins as a zlib stream does, and exactly one of the two may
            // hold.
            QCOMPARE(bytes.startsWith("ZBKCRYPT"), encrypt);
            QCOMPARE(bytes.startsWith('\x78'), !encrypt);  // a zlib stream any tool reads
        }
        Form().edPassword->clear();
        QVERIFY(!Form().acSifrovat->isVisible());
        // Without a password there is nothing to encrypt with, so clearing the field also switches
        // the component's setting off.
        QVERIFY(!Form().csZabalko.Encrypt());
    }

    // Unpacking over files already there asks about each: its answers
    // replace, skip, hold for the rest, or end the run with what came
    // before in place.
    void anUnpackAsksBeforeItReplacesAFile_data()
    {
        using A = TArchiveSession::TReplaceAnswer;
        QTest::addColumn<QList<A>>("answers");
        QTest::addColumn<int>("asked");
        QTest::addColumn<QStringList>("after");  // a.txt, b.txt, c.txt
        QTest::newRow("replace") << QList<A>{A::Replace, A::Replace, A::Replace} << 3
                                 << QStringList{"A", "B", "C"};
        // Single answers hold for one file: all three are asked about, and only b.txt is replaced.
        QTest::newRow("skip") << QList<A>{A::Skip, A::Replace, A::Skip} << 3 << QStringList{"mine", "B", "mine"};
        // The first file is skipped, the answer for the second also holds for the third, so there
        // are two questions and a.txt keeps its old content.
        QTest::newRow("replace_all") << QList<A>{A::Skip, A::ReplaceAll} << 2 << QStringList{"mine", "B", "C"};
        QTest::newRow("skip_all") << QList<A>{A::SkipAll} << 1 << QStringList{"mine", "mine", "mine"};
        // The file replaced before the cancel stays replaced; the one asked about and the one
        // after it stay as they were.
        QTest::newRow("cancel") << QList<A>{A::Replace, A::Cancel} << 2 << QStringList{"A", "mine", "mine"};
    }
    void anUnpackAsksBeforeItReplacesAFile()
    {
        using A = TArchiveSession::TReplaceAnswer;
        QFETCH(QList<A>, answers);
        QFETCH(int, asked);
        QFETCH(QStringList, after);
        MakeArchive(QStringLiteral("r.zlb"), {{QStringLiteral("a.txt"), "A"}, {QStringLiteral("b.txt"), "B"},
                                              {QStringLiteral("c.txt"), "C"}});
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            WriteBytes(Scratch(QStringLiteral("out/") + name), "mine");
        Form().feArchiv->setText(Scratch(QStringLiteral("r.zlb")));
        Form().deExtractDir->setText(Scratch(QStringLiteral("out")));
        QStringList questions;
        Form().Session->AskReplace = [&](const QString& path) {
            questions << path;
            // A question too many is answered with Cancel, so the run ends and the count compared
            // below shows the surplus.
            return answers.value(questions.size() - 1, A::Cancel);
        };
        QStringList log;
        // A cancelled unpack shows no result box. An answer prepared for it would wait for a box
        // that does not come.
        if (answers.last() != A::Cancel)
            Answer(kUnpackDone, QMessageBox::Ok, &log);
        Form().bbDeCompress->click();
        AwaitRun();
        QCOMPARE(questions.size(), asked);
        // The question names the file in the target folder, with its full path, not the entry in
        // the archive.
        QCOMPARE(questions.first(), Scratch(QStringLiteral("out/a.txt")));
        QStringList found;
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            found << QString::fromUtf8(Read(Scratch(QStringLiteral("out/") + name)));
        QCOMPARE(found, after);
        QCOMPARE(log.size(), answers.last() == A::Cancel ? 0 : 1);
        QVERIFY(Form().pnPodlkad->isEnabled());
    }

    // The question itself: over the progress window, its five answers,
    // keeping what is there the default; in the window's language.
    void theReplaceQuestionOffersFiveAnswers()
    {
        MakeArchive(QStringLiteral("r.zlb"), {{QStringLiteral("a.txt"), "A"}});
        WriteBytes(Scratch(QStringLiteral("out/a.txt")), "mine");
        for (const TDemoLanguage language : {TDemoLanguage::Czech, TDemoLanguage::English}) {
            SetDemoLanguage(language);
            // Made anew after the language is set, as in the other tests that use both languages.
            NewForm();
            Form().feArchiv->setText(Scratch(QStringLiteral("r.zlb")));
            Form().deExtractDir->setText(Scratch(QStringLiteral("out")));
            const bool czech = language == TDemoLanguage::Czech;
            const QString text = czech ? QStringLiteral("Soubor '%1' již existuje. Nahradit ho souborem z archivu?")
                                       : QStringLiteral("File '%1' already exists. Replace it with the file from the archive?");
            QStringList buttons;
            QString byDefault;
            bool overProgress = false;
            // The box is inspected while it is open: its buttons, the default one and the window
            // it stands over. Escape then closes it and counts as the cancel answer.
            WhenThen([&] { return ModalBox(text.arg(Scratch(QStringLiteral("out/a.txt")))) != nullptr; }, [&] {
                QMessageBox* box = ModalBox(text.arg(Scratch(QStringLiteral("out/a.txt"))));
                for (QAbstractButton* b : box->buttons())
                    buttons << b->text();
                byDefault = box->defaultButton()->text();
                overProgress = box->parentWidget() == Form().fmPrubeh;
                QTest::keyClick(box, Qt::Key_Escape);  // Zrušit
            });
            Form().bbDeCompress->click();
            AwaitRun();
            const QStringList expected = czech ? QStringList{"&Nahradit", "&Přeskočit", "Nahradit &vše", "Př&eskočit vše", "&Zrušit"}
                                               : QStringList{"&Replace", "&Skip", "Replace &all", "S&kip all", "&Cancel"};
            // The order in which a box returns its buttons is not what is checked here, so both
            // lists are sorted. The expected one is sorted as a copy, since its second item still
            // has to name the default button, skip.
            std::sort(buttons.begin(), buttons.end());
            QStringList sorted = expected;
            std::sort(sorted.begin(), sorted.end());
            QCOMPARE(buttons, sorted);
            QCOMPARE(byDefault, expected[1]);
            QVERIFY(overProgress);
            // Escape must not replace anything.
            QCOMPARE(Read(Scratch(QStringLiteral("out/a.txt"))), QByteArray("mine"));
        }
    }

    void packAndUnpackThroughTheButtons()
    {
        // Letters outside ASCII in both the name and the content, and 3 MiB of noise that takes
        // more than one buffer.
        WriteBytes(Scratch("src/žluťoučký kůň.txt"), "Příliš žluťoučký kůň");
        WriteBytes(Scratch("src/data.bin"), Noise(3 << 20));
        AddFile(Scratch("src/žluťoučký kůň.txt"));
        AddFile(Scratch("src/data.bin"));
        Form().feArchiv->setText(Scratch("out/archive.zlb"));
        QDir().mkpath(Scratch("out"));
        Form().deExtractDir->setText(Scratch("unpacked"));

        QStringList seen;
        bool progressShown = false;
        WhenThen([&] { return ModalBox(kPackDone) != nullptr; },
                 [&] {
                     // Read while the result box is open: the progress window stays up until the
                     // box is answered, and shows the last file packed, data.bin.
                     progressShown = Form().fmPrubeh->isVisible();
                     seen << Form().fmPrubeh->llSoubor->text();
                     ModalBox(kPackDone)->button(QMessageBox::Ok)->click();
                 });
        Form().bbCompress->click();
        AwaitRun();
        QVERIFY(progressShown);
        QVERIFY(!Form().fmPrubeh->isVisible());
        QVERIFY(Form().pnPodlkad->isEnabled());
        QVERIFY(QFile::exists(Scratch("out/archive.zlb")));
        QVERIFY(seen.first().endsWith(QStringLiteral("data.bin")));
        // A finished run has to end with a full bar, not just near it.
        QVERIFY(Form().fmPrubeh->pbComplet->value() == Form().fmPrubeh->pbComplet->maximum());

        QStringList log;
        Answer(kUnpackDone, QMessageBox::Ok, &log);
        Form().bbDeCompress->click();
        AwaitRun();
        QCOMPARE(log, QStringList{QStringLiteral("Informace|") + kUnpackDone});
        QFile back(Scratch("unpacked/žluťoučký kůň.txt"));
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(back.readAll()), QStringLiteral("Příliš žluťoučký kůň"));
        // 3 shifted left by 20 bits, 3,145,728 bytes, the size the file had before it was packed.
        QCOMPARE(QFileInfo(Scratch("unpacked/data.bin")).size(), qint64(3 << 20));
    }

    void aFailedPackShowsTheComponentsBoxAndNoSuccessBox()
    {
        Form().feArchiv->setText(Scratch("a.zlb"));
        // Puts a line in and takes it out again, which leaves both the window's list and the
        // component's empty; the run then has nothing to pack.
        Form().FilesToPack()->Add({Scratch("missing.txt")});
        SelectToPack({0});
        Form().bbOdebrat->click();  // the list and the component agree again
        QStringList log;
        Answer(QStringLiteral("Nejsou zadány žádné soubory pro kompresi."), QMessageBox::Ok, &log);
        Form().bbCompress->click();
        AwaitRun();
        // One box and no more: the log would hold a second line if the prepared answer had met
        // another box. The title names the failed operation.
        QCOMPARE(log, QStringList{QStringLiteral("Chyba při kompresi|Nejsou zadány žádné soubory pro kompresi.")});
        QVERIFY(Form().pnPodlkad->isEnabled());
        QVERIFY(!Form().fmPrubeh->isVisible());
    }

    void pauseAndContinue()
    {
        PrepareLongRun();
        TfmPrubeh* p = Form().fmPrubeh;
        bool checked = false;
        // Pausing inside a report, while the worker waits for it, holds the
        // run before its next report: the bar cannot move after this.
        int held = -1;
        // Atomic, because the hook sets it on the worker's thread while the test reads it on the
        // window's.
        std::atomic<bool> workerHeld{false};
        zabalko::SetHeldHookForTesting([&] { workerHeld = true; });
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(p->pbComplet, &QProgressBar::valueChanged, [&, connection](int value) {
            // Takes the first real report only: a bar at zero is skipped, and so is anything after
            // the pause has been noted.
            if (value <= 0 || held >= 0)
                return;
            // Cut before the click, so a report that comes in during the click does not pause the
            // run a second time.
            QObject::disconnect(*connection);
            p->bbPauza->click();
            held = value;
        });
        WhenThen([&] { return held >= 0; },
                 [&] {
                     QCOMPARE(p->bbPauza->text(), QStringLiteral("Pokračovat"));
                     QVERIFY(Form().csZabalko.Paused());
                     // Once the worker holds, whatever it posted before
                     // has come through: no report may move the bar.
                     WAIT_VERIFY(workerHeld.load());
                     // Works through the calls that the worker queued before it stopped, until
                     // none is left. Only then does an unchanged bar prove that the pause holds.
                     while (zabalko::CheckSynchronize(0))
                         QCoreApplication::processEvents();
                     QCoreApplication::processEvents();
                     QCOMPARE(p->pbComplet->value(), held);
                     // The same button goes on with the run, and its caption says each time what
                     // the next click will do.
                     p->bbPauza->click();
                     QCOMPARE(p->bbPauza->text(), QStringLiteral("Pauza"));
                     checked = true;
                 });
        Answer(kPackDone, QMessageBox::Ok);
        Form().bbCompress->click();
        AwaitRun();
        // Taken out before the checks, as it refers to a local variable and a failed check returns
        // at once.
        zabalko::SetHeldHookForTesting({});
        QVERIFY(checked);
        QVERIFY(QFile::exists(Scratch("big.zlb")));
    }

    void cancelQuestion_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("viaCloseButton");
        QTest::addColumn<bool>("aborted");
        // The window's close button has to act just like Escape: both ask, and only Yes ends the
        // run. Escape pressed in the question itself counts as No.
        QTest::newRow("yes_aborts") << int(QMessageBox::Yes) << false << true;
        QTest::newRow("no_continues") << int(QMessageBox::No) << false << false;
        QTest::newRow("esc_continues") << int(QMessageBox::Escape) << false << false;
        QTest::newRow("close_button_yes") << int(QMessageBox::Yes) << true << true;
        QTest::newRow("close_button_no") << int(QMessageBox::No) << true << false;
    }
    void cancelQuestion()
    {
        QFETCH(int, answer);
        QFETCH(bool, viaCloseButton);
        QFETCH(bool, aborted);
        PrepareLongRun();
        TfmPrubeh* p = Form().fmPrubeh;
        bool stayedAfterAnswer = false;
        QStringList log;
        AtFirstReport(p, [&] {
            // Prepared before the question is opened, because closing the window or pressing
            // Escape does not return until the question has been answered.
            Answer(kQuestion, static_cast<QMessageBox::StandardButton>(answer), &log);
            if (viaCloseButton)
                p->close();
            else
                QTest::keyClick(p, Qt::Key_Escape);
            // The window stays while the run is active; a stop that ends
            // the run at once (it was held by the question) may close it.
            stayedAfterAnswer = p->isVisible() || Form().csZabalko.RunKind() == 0;
            // The question holds the run while it is open, so with either answer the run must not
            // be left paused.
            QVERIFY(!Form().csZabalko.Paused());
        });
        // Only a run that goes on reaches its success box.
        if (!aborted)
            Answer(kPackDone, QMessageBox::Ok, &log);
        Form().bbCompress->click();
        AwaitRun();
        QVERIFY(stayedAfterAnswer);
        QCOMPARE(log.first(), QStringLiteral("Potvrzení|") + kQuestion);
        // An aborted pack leaves no archive behind, not even a partial one.
        QCOMPARE(QFile::exists(Scratch("big.zlb")), !aborted);
        QCOMPARE(log.size(), aborted ? 1 : 2);  // aborted runs show no box
        QVERIFY(!p->isVisible());
        QVERIFY(Form().pnPodlkad->isEnabled());
        QCOMPARE(Form().csZabalko.RunKind(), std::uint8_t{0});
    }

    void aRunThatFinishesWhileTheQuestionIsOpen()
    {
        PrepareLongRun();
        TfmPrubeh* p = Form().fmPrubeh;
        QStringList log;
        AtFirstReport(p, [&] {
            // The run was paused by the user; the question leaves it paused,
            // and the test resumes it while the question is open.
            WhenThen([&] { return ModalBox(kQuestion) != nullptr; },
                     [&] {
                         // The answer to the result box is prepared after this, which is early
                         // enough: the run's end reaches the window through the event loop, and
                         // that has to go on first.
                         Form().csZabalko.Resume();
                         Answer(kPackDone, QMessageBox::Ok, &log);
                         // The run is over and the main window usable, yet the question is still
                         // open. This waits for just that state.
                         WhenThen([&] { return Form().csZabalko.RunKind() == 0 && Form().pnPodlkad->isEnabled(); },
                                  [&] {
                                      QVERIFY(p->isVisible());  // closes only once answered
                                      ModalBox(kQuestion)->button(QMessageBox::No)->click();
                                  });
                     });
            // Paused as a user would, before the question is asked; the answers above are already
            // waiting, since the click on the next line opens the question.
            Form().csZabalko.Pause();
            p->bbZrusit->click();
        });
        Form().bbCompress->click();
        AwaitRun();
        QCOMPARE(log, QStringList{QStringLiteral("Informace|") + kPackDone});
        QVERIFY(!p->isVisible());
        QVERIFY(QFile::exists(Scratch("big.zlb")));
    }

    void aNewRunStartsFromAResetWindow()
    {
        PrepareLongRun();
        TfmPrubeh* p = Form().fmPrubeh;
        // End one run while paused: pause, then stop through the question.
        AtFirstReport(p, [&] {
            p->bbPauza->click();
            Answer(kQuestion, QMessageBox::Yes);
            p->bbZrusit->click();
        });
        Form().bbCompress->click();
        AwaitRun();
        // Makes the check below worth something: if the first run had left the bars at zero, a
        // window that is not reset would look the same.
        QVERIFY2(p->pbComplet->value() > 0, "the stopped run left its figures behind");
        // The window's state as it is shown, before the event loop can
        // deliver any report of the new run.
        QString label = QStringLiteral("?");
        int bars = -1;
        QString pause;
        // ShowToParent comes when the window is shown explicitly, and the spy runs before the
        // window handles it, so this is the state the user first sees.
        TEventSpy spy(p, QEvent::ShowToParent, [&] {
            label = p->llSoubor->text();
            bars = p->pbSoubor->value() + p->pbComplet->value();
            pause = p->bbPauza->text();
        });
        // The second run is stopped as soon as its window is up; only the state at its start
        // matters.
        WhenThen([&] { return p->isVisible(); },
                 [&] {
                     Answer(kQuestion, QMessageBox::Yes);
                     p->bbZrusit->click();
                 });
        Form().cbLevel->setCurrentIndex(1);
        Form().bbCompress->click();
        AwaitRun();
        QCOMPARE(pause, QStringLiteral("Pauza"));
        // Neither bar goes below zero, so a sum of 0 means that both were reset. The start value
        // -1 would show that the window was never seen.
        QCOMPARE(bars, 0);
        QCOMPARE(label, QString());
    }

    void settingsComeBackAfterARestart()
    {
        WriteBytes(Scratch("keep/a.txt"), "a");
        AddFile(Scratch("keep/a.txt"));
        Form().feArchiv->setText(Scratch("kept.zlb"));
        Form().deExtractDir->setText(Scratch("target"));
        Form().edPassword->setText(QStringLiteral("tajné"));
        Form().cbLevel->setCurrentIndex(2);
        // The settings have to be written by close(): the next line builds the new window before
        // the old one is destroyed, so anything saved in the destructor would come too late to be
        // read.
        Form().close();
        FForm = std::make_unique<TfmMainForm>(nullptr);
        FForm->fmPrubeh = new TfmPrubeh(FForm.get());
        FForm->show();
        QCOMPARE(Form().feArchiv->text(), Scratch("kept.zlb"));
        QCOMPARE(Form().deExtractDir->text(), Scratch("target"));
        QCOMPARE(Lines(Form().lbSoubory), QStringList{Scratch("keep/a.txt")});
        // The component gets the restored values too, not just the fields, so a run right after
        // the start uses them.
        QCOMPARE(Form().csZabalko.FilesToCompress(), TStrings{Scratch("keep/a.txt").toStdString()});
        QCOMPARE(QString::fromStdString(Form().csZabalko.ArchiveFile()), Scratch("kept.zlb"));
        QCOMPARE(QString::fromStdString(Form().csZabalko.ExtractDir()), Scratch("target/"));
        // The password and the level are not brought back: the field is empty and the level is the
        // default again, although 2 was chosen before.
        QCOMPARE(Form().edPassword->text(), QString());
        QCOMPARE(Form().cbLevel->currentText(), QStringLiteral("Volitelná"));
        QVERIFY(!QSettings().allKeys().join(u' ').contains(QStringLiteral("tajn")));
    }

    void minimizeName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("shown");
        // 27 characters. The rows narrow the width step by step: "/.../Dir/file.txt" needs 17 and
        // fits into 22, "/.../file.txt" needs 13 and fits into 14, ".../file.txt" needs exactly
        // the 12 given.
        const QString p = QStringLiteral("/Program Files/Dir/file.txt");
        QTest::newRow("fits_whole") << p << 100 << p;
        QTest::newRow("first_dir_gives_way") << p << 22 << QStringLiteral("/.../Dir/file.txt");
        QTest::newRow("then_the_next") << p << 14 << QStringLiteral("/.../file.txt");
        QTest::newRow("root_gives_way") << p << 12 << QStringLiteral(".../file.txt");
        QTest::newRow("only_the_name") << p << 8 << QStringLiteral("file.txt");
        // The file name is the least that is shown, even where its 8 characters do not fit into 3.
        QTest::newRow("name_never_cut") << p << 3 << QStringLiteral("file.txt");
        // "ab/b/c.txt" has 10 characters, one too many; ".../c.txt" has the 9 allowed.
        QTest::newRow("relative") << QStringLiteral("ab/b/c.txt") << 9 << QStringLiteral(".../c.txt");
        QTest::newRow("no_directory") << QStringLiteral("name.txt") << 2 << QStringLiteral("name.txt");
        QTest::newRow("empty") << QString() << 5 << QString();
    }
    void minimizeName()
    {
        QFETCH(QString, path);
        QFETCH(int, width);
        QFETCH(QString, shown);
        // The measure counts characters in place of pixels, so the widths in the table do not
        // depend on the fonts of the machine.
        QCOMPARE(MinimizeName(path, width, [](const QString& s) { return static_cast<int>(s.size()); }), shown);
    }
};

QTEST_MAIN(DemoTest)
#include "demo_test.moc"
