#include "qt_host.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QSpacerItem>
#include <QMessageBox>
#include <QPointer>

#include "zabalko/zabalko.h"

void FitCaption(QMessageBox& box)
{
    // The caption in the title bar's font, with room for the bar's own
    // buttons and margins.
    const QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    const int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + 160;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

bool InstallCzechQtTexts()
{
    auto* czech = new QTranslator(QCoreApplication::instance());
    if (!czech->load(QLocale(QLocale::Czech), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete czech;
        return false;
    }
    return QCoreApplication::installTranslator(czech);
}

void InstallQtHost()
{
    // Called on the worker: queue a pump into the main loop (also serviced
    // by the nested loops of modal dialogs).
    zabalko::SetWakeMainThread([] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [] { zabalko::CheckSynchronize(); }, Qt::QueuedConnection);
    });
    zabalko::SetMessagePresenter([](const std::string& caption, const std::string& text) {
        QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption), QString::fromStdString(text),
                        QMessageBox::Ok, QApplication::activeWindow());
        FitCaption(box);
        box.exec();
    });
}
