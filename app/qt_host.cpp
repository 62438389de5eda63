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

namespace {

TDemoLanguage GLanguage = TDemoLanguage::Czech;
// The translators in force; each replaces the last.
QPointer<QTranslator> GOwnTexts;
QPointer<QTranslator> GQtTexts;
QPointer<QTranslator> GQtTextsExtra;  // what Qt's Czech lacks

// A translator from `file` in `dir`, installed in place of `slot`'s.
bool Install(QPointer<QTranslator>& slot, const QString& file, const QString& dir)
{
    if (slot) {
        QCoreApplication::removeTranslator(slot);
        delete slot;
    }
    if (file.isEmpty())
        return true;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(file, dir)) {
        delete translator;
        return false;
    }
    slot = translator;
    return QCoreApplication::installTranslator(translator);
}

}  // namespace

TDemoLanguage SystemLanguage(const QStringList& uiLanguages)
{
    const QString first = uiLanguages.value(0);
    return first == QLatin1String("cs") || first.startsWith(QLatin1String("cs-")) ||
                   first.startsWith(QLatin1String("cs_"))
               ? TDemoLanguage::Czech
               : TDemoLanguage::English;
}

bool LanguageNamed(const QString& name, TDemoLanguage& language)
{
    if (name == QLatin1String("cs"))
        language = TDemoLanguage::Czech;
    else if (name == QLatin1String("en"))
        language = TDemoLanguage::English;
    else
        return false;
    return true;
}

bool SetDemoLanguage(TDemoLanguage language)
{
    GLanguage = language;
    const bool czech = language == TDemoLanguage::Czech;
    // The demo's texts are Czech; Qt's own are English.
    const QString ours = QStringLiteral(":/i18n");
    const bool own = Install(GOwnTexts, czech ? QString() : QStringLiteral("zabalko_demo_en"), ours);
    const bool qt = Install(GQtTexts, czech ? QStringLiteral("qtbase_cs") : QString(),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    const bool extra = Install(GQtTextsExtra, czech ? QStringLiteral("qt_cs_extra") : QString(), ours);
    return own && qt && extra;
}

TDemoLanguage DemoLanguage()
{
    return GLanguage;
}

QString DataSize(qint64 bytes)
{
    // Qt's Czech has one form for every count of bytes.
    if (GLanguage == TDemoLanguage::Czech && bytes >= 0 && bytes < 1024) {
        const char* unit = bytes == 1 ? "bajt" : bytes >= 2 && bytes <= 4 ? "bajty" : "bajtů";
        return QStringLiteral("%1 %2").arg(bytes).arg(QString::fromUtf8(unit));
    }
    return QLocale().formattedDataSize(bytes);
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
