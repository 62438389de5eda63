// How long the demo's windows stop answering while they list a large
// archive: a timer ticks every 5 ms on the main thread, and the longest gap
// between two ticks is the longest freeze. First the main window's contents
// list; then the browser window: its listing, a sort by size, the choice of
// a folder and a filter typed a letter at a time. The archive (1,000,000
// empty entries by default, 1,000 to a folder) is written with zlib
// directly. Last, the list of files to pack: a folder of a fifth as many
// files added, and taken out again.
// Usage: demo_listing_bench [entries] [repeats, default 5] [ARCHIVE: list it instead]
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>
#include <QtTest/QTest>
#include <QElapsedTimer>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <functional>
#include <vector>

#include "archive_browser.h"
#include "archive_contents.h"
#include "empty_archive.h"
#include "fMainForm.h"
#include "fPrubeh.h"
#include "qt_host.h"

int main(int argc, char* argv[])
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("ZabalkoBench"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    InstallQtHost();
    const int entries = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    // An archive given (the catalogue benchmark's 100,000 entries, say) is
    // listed as it is.
    const std::string path = argc > 3 ? argv[3] : "/tmp/zabalko-listing-bench.zlb";
    if (argc <= 3)
        std::ofstream(path, std::ios::binary) << zbench::EmptyEntriesArchive(zbench::FolderedNames(entries), 45000.5);

    TfmMainForm form(nullptr);
    form.fmPrubeh = new TfmPrubeh(&form);
    form.show();
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    qint64 longestAt = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (now - last > longest) {
            longest = now - last;
            longestAt = now;
        }
        last = now;
    });
    ticker.start(5);
    form.feArchiv->setText(QString::fromStdString(path));
    std::vector<qint64> freezes, totals;
    for (int i = 0; i < repeats; ++i) {
        const qint64 begin = clock.elapsed();
        last = begin;
        longest = 0;
        form.bbInformace->click();  // the second and later ones replace a full list
        while (form.ListingActive())
            app.processEvents(QEventLoop::WaitForMoreEvents);
        const qint64 listed = clock.elapsed();
        form.lbObsah->scrollToBottom();
        const qint64 until = clock.elapsed() + 50;
        while (clock.elapsed() < until)
            app.processEvents(QEventLoop::WaitForMoreEvents);
        freezes.push_back(longest);
        totals.push_back(clock.elapsed() - begin - 50);
        std::printf("listing %d: %d rows, longest freeze %lld ms (ending %lld ms after the list was filled), "
                    "listed in %lld ms\n",
                    i + 1, form.Contents()->rowCount(), static_cast<long long>(longest),
                    static_cast<long long>(longestAt - listed), static_cast<long long>(listed - begin));
    }
    // The median and range of the longest freezes, over `count` of what is
    // measured (entries, or files).
    const auto reportOf = [&](int count, const char* unit, const char* what, std::vector<qint64> values) {
        std::sort(values.begin(), values.end());
        std::printf("%d %s, %s: longest freeze median %lld ms [%lld-%lld] over %d rounds\n", count, unit, what,
                    static_cast<long long>(values[values.size() / 2]), static_cast<long long>(values.front()),
                    static_cast<long long>(values.back()), repeats);
    };
    const auto report = [&](const char* what, std::vector<qint64> values) {
        reportOf(entries, "entries", what, std::move(values));
    };
    report("contents list", freezes);

    // The browser. Each step runs until its work is done and the window
    // has had 50 ms more to catch up; the freeze is the longest gap in it.
    const auto step = [&](const std::function<void()>& act, const std::function<bool()>& done) {
        last = clock.elapsed();
        longest = 0;
        act();
        while (!done())
            app.processEvents(QEventLoop::WaitForMoreEvents);
        const qint64 until = clock.elapsed() + 50;
        while (clock.elapsed() < until)
            app.processEvents(QEventLoop::WaitForMoreEvents);
        return longest;
    };
    std::vector<qint64> listing, sorting, folder, filter;
    for (int i = 0; i < repeats; ++i) {
        TArchiveBrowser* b = form.Browser();
        const auto settled = [b, entries] { return !b->ListingActive() && !b->ViewPending(); };
        listing.push_back(step([&] { form.acProchazet->trigger(); }, [&] {
            return settled() && b->Model()->rowCount() == entries;
        }));
        sorting.push_back(step([&] { b->tvPolozky->horizontalHeader()->setSortIndicator(
                                         TBrowserModel::cnSize, i % 2 ? Qt::AscendingOrder : Qt::DescendingOrder); },
                               settled));
        // The folder "folder7" under "/", then back to every entry.
        const QModelIndex top = b->tvSlozky->model()->index(1, 0);
        folder.push_back(step([&] { b->tvSlozky->setCurrentIndex(b->tvSlozky->model()->index(7, 0, top)); },
                              [&] { return settled() && b->Model()->rowCount() == 1000; }));
        b->tvSlozky->setCurrentIndex(b->tvSlozky->model()->index(0, 0));
        filter.push_back(step([&] { QTest::keyClicks(b->edFiltr, QStringLiteral("file99")); }, settled));
        b->edFiltr->clear();
        std::printf("browser %d: listing %lld ms, sort %lld ms, folder %lld ms, filter %lld ms (%d rows)\n", i + 1,
                    static_cast<long long>(listing.back()), static_cast<long long>(sorting.back()),
                    static_cast<long long>(folder.back()), static_cast<long long>(filter.back()),
                    b->Model()->rowCount());
    }
    report("browser listing", listing);
    report("browser sort", sorting);
    report("browser folder", folder);
    report("browser filter", filter);
    std::remove(path.c_str());

    // The list of files to pack: a folder of a fifth as many files added
    // from the folder tree's menu (walked, then listed), then all of them
    // selected and taken out.
    const int files = std::max(1, entries / 5);
    const QString tree = QStringLiteral("/tmp/zabalko-pack-list-bench");
    QDir(tree).removeRecursively();
    for (int folder = 0; folder * 1000 < files; ++folder) {
        const QString dir = tree + QStringLiteral("/folder%1").arg(folder);
        QDir().mkpath(dir);
        for (int i = folder * 1000; i < std::min(files, (folder + 1) * 1000); ++i)
            QFile(dir + QStringLiteral("/file%1").arg(i)).open(QIODevice::WriteOnly);
    }
    std::vector<qint64> adding, removing;
    for (int i = 0; i < repeats; ++i) {
        adding.push_back(step([&] { form.AddFolder(tree); }, [&] { return !form.FilesToPack()->Adding(); }));
        const int rows = form.FilesToPack()->rowCount();
        removing.push_back(step(
            [&] {
                form.lbSoubory->selectAll();
                form.bbOdebrat->click();
            },
            [] { return true; }));
        std::printf("pack list %d: added %d lines, longest freeze %lld ms; removed, %lld ms\n", i + 1, rows,
                    static_cast<long long>(adding.back()), static_cast<long long>(removing.back()));
    }
    reportOf(files, "files", "pack list add folder", adding);
    reportOf(files, "files", "pack list remove all", removing);
    QDir(tree).removeRecursively();
    return 0;
}
