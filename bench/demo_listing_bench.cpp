// How long the demo's window stops answering while it lists a large
// archive: a timer ticks every 5 ms on the main thread, and the longest gap
// between two ticks is the longest freeze. The archive (1,000,000 empty
// entries by default) is written with zlib directly.
// Usage: demo_listing_bench [entries] [repeats, default 5]
#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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
    const std::string path = "/tmp/zabalko-listing-bench.zlb";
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
    std::sort(freezes.begin(), freezes.end());
    std::printf("%d entries: longest freeze median %lld ms [%lld-%lld] over %d listings\n", entries,
                static_cast<long long>(freezes[freezes.size() / 2]), static_cast<long long>(freezes.front()),
                static_cast<long long>(freezes.back()), repeats);
    std::remove(path.c_str());
    return 0;
}
