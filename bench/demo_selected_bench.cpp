// The demo's "Rozbalit vybrané" with every entry of a large archive
// selected, against "Dekomprimovat" of the same archive into the same kind
// of folder: choosing by place should cost little beside making the files.
// Each pair runs both, in turns that alternate which goes first; the boxes
// at the end are answered as a user would. The archive (200,000 empty
// entries by default) is written with zlib directly.
// Usage: demo_selected_bench [entries] [repeats, default 5]
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "archive_contents.h"
#include "empty_archive.h"
#include "fMainForm.h"
#include "fPrubeh.h"
#include "qt_host.h"

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char* argv[])
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("ZabalkoBench"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    InstallQtHost();
    const int entries = argc > 1 ? std::atoi(argv[1]) : 200'000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string path = "/tmp/zabalko-selected-bench.zlb";
    const std::string target = "/tmp/zabalko-selected-bench-out";
    std::ofstream(path, std::ios::binary) << zbench::EmptyEntriesArchive(zbench::FolderedNames(entries));

    TfmMainForm form(nullptr);
    form.fmPrubeh = new TfmPrubeh(&form);
    form.show();
    form.feArchiv->setText(QString::fromStdString(path));
    form.deExtractDir->setText(QString::fromStdString(target));
    form.bbInformace->click();
    while (form.ListingActive())
        app.processEvents(QEventLoop::WaitForMoreEvents);

    // The success box at a run's end is answered as soon as it shows.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Ok)->click();
    });
    answer.start(5);

    QElapsedTimer clock;
    auto timed = [&](const std::function<void()>& run) {
        std::filesystem::remove_all(target);
        clock.start();
        run();  // returns when the run and its box are over
        return static_cast<double>(clock.nsecsElapsed()) / 1e9;
    };
    auto selected = [&] {
        form.lbObsah->selectAll();
        form.acRozbalitVybrane->trigger();
    };
    auto everything = [&] { form.bbDeCompress->click(); };
    std::vector<double> ratios, ours, theirs;
    for (int i = 0; i < repeats; ++i) {
        double a = 0, b = 0;
        if (i % 2 == 0) {
            a = timed(selected);
            b = timed(everything);
        } else {
            b = timed(everything);
            a = timed(selected);
        }
        ours.push_back(a);
        theirs.push_back(b);
        ratios.push_back(a / b);
        std::printf("pair %d: Rozbalit vybrané %.2f s, Dekomprimovat %.2f s\n", i + 1, a, b);
    }
    std::printf("%d entries, every one selected: Rozbalit vybrané / Dekomprimovat median %.3f [%.3f-%.3f] "
                "(%.2f s against %.2f s at the median) over %d pairs\n",
                entries, Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), Median(ours), Median(theirs), repeats);
    std::filesystem::remove_all(target);
    std::remove(path.c_str());
    return 0;
}
