#include "qt_host.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include "zabalko/zabalko.h"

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
        box.exec();
    });
}
