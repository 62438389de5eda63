// Zabalko_demo: start-up. The main window and the hidden progress window,
// then the event loop; closing the main window ends the program.
#include <QApplication>
#include <QCommandLineParser>
#include <QPainter>
#include <QTimer>

#include <cstdio>

#include "fMainForm.h"
#include "fPrubeh.h"
#include "list_accessibility.h"
#include "qt_host.h"

namespace {

// A parcel tied with a band: the program's icon, drawn so no file ships.
QIcon ProgramIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal m = size / 10.0;
        p.setPen(QPen(QColor(0x6b, 0x45, 0x1f), size / 24.0 + 0.5));
        p.setBrush(QColor(0xd9, 0xa4, 0x5b));
        p.drawRoundedRect(QRectF(m, m * 2, size - 2 * m, size - 3 * m), m / 2, m / 2);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2f, 0x6f, 0xb3));
        p.drawRect(QRectF(size / 2.0 - m / 1.5, m * 2, m * 1.33, size - 3 * m));
        p.drawRect(QRectF(m, size / 2.0 - m / 3, size - 2 * m, m * 1.33));
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

int main(int argc, char* argv[])
{
    // The options before the window: --help and --version answer without a
    // display, and "--help" is never taken for an archive's name.
    QCoreApplication::setOrganizationName(QStringLiteral("Zabalko"));
    QCoreApplication::setApplicationName(QStringLiteral("Zabalko_demo"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(zabalko::Version()));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Ukázka komponenty TZabalko: balí soubory do archívu, "
                                                    "rozbaluje, testuje a vypisuje jeho obsah."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("archiv"), QStringLiteral("Archív, jehož obsah okno ukáže."),
                                 QStringLiteral("[archiv]"));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (!parser.parse(arguments) || parser.positionalArguments().size() > 1) {
        const QString error =
            parser.errorText().isEmpty() ? QStringLiteral("Nejvýše jeden archív.") : parser.errorText();
        std::fprintf(stderr, "Zabalko_demo: %s\n", error.toLocal8Bit().constData());
        return 2;
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // Before the application exists, Qt names no program in the text.
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QStringLiteral("Zabalko_demo"));
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("Zabalko_demo %s\n", zabalko::Version());
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setWindowIcon(ProgramIcon());
    InstallQtHost();
    InstallCzechQtTexts();
    InstallListAccessibility();

    TfmMainForm mainForm(nullptr);
    mainForm.fmPrubeh = new TfmPrubeh(&mainForm);  // hidden until a run
    mainForm.show();
    // Zabalko_demo ARCHIVE (a file manager's "open with"): the archive's
    // contents, once the window has its saved settings back.
    const QStringList archives = parser.positionalArguments();
    if (!archives.isEmpty())
        QTimer::singleShot(0, &mainForm, [&mainForm, archive = archives.front()] { mainForm.OpenArchive(archive); });
    return app.exec();
}
