// Zabalko_demo: start-up. The main window and the hidden progress window,
// then the event loop; closing the main window ends the program.
#include <QApplication>
#include <QCommandLineParser>
#include <QLocale>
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


// The program's options. Built once to learn the language and whether a
// window is wanted, and again, in that language, to answer without one.
struct TOptions {
    QCommandLineParser Parser;
    QCommandLineOption Help;
    QCommandLineOption Version;
    QCommandLineOption Lang;

    TOptions()
        : Help(Parser.addHelpOption()),
          Version(Parser.addVersionOption()),
          Lang(QStringLiteral("lang"),
               QCoreApplication::translate("main", "Jazyk oken: cs (čeština) nebo en (angličtina). "
                                                   "Bez volby jazyk systému."),
               QStringLiteral("cs|en"))
    {
        Parser.setApplicationDescription(QCoreApplication::translate(
            "main", "Ukázka komponenty TZabalko: balí soubory do archivu, rozbaluje, testuje a vypisuje jeho obsah."));
        Parser.addOption(Lang);
        Parser.addPositionalArgument(QCoreApplication::translate("main", "archiv"),
                                     QCoreApplication::translate("main", "Archiv, jehož obsah okno ukáže."),
                                     QCoreApplication::translate("main", "[archiv]"));
    }

    // What is wrong with the arguments, or nothing; the language they ask
    // for into `language`.
    QString Read(const QStringList& arguments, TDemoLanguage& language)
    {
        if (!Parser.parse(arguments))
            return Parser.errorText();
        if (Parser.positionalArguments().size() > 1)
            return QCoreApplication::translate("main", "Nejvýše jeden archiv.");
        if (Parser.isSet(Lang) && !LanguageNamed(Parser.value(Lang), language))
            return QCoreApplication::translate("main", "Neznámý jazyk '%1': cs nebo en.").arg(Parser.value(Lang));
        return {};
    }

    bool WantsWindow() const
    {
        return !Parser.isSet(Help) && !Parser.isSet(QStringLiteral("help-all")) && !Parser.isSet(Version);
    }
};

// --help, --version or a usage error, answered in `language` with no
// display: the exit status.
int AnswerWithoutWindow(int argc, char* argv[], const QStringList& arguments, TDemoLanguage language)
{
    QCoreApplication app(argc, argv);
    SetDemoLanguage(language);
    TOptions options;
    const QString error = options.Read(arguments, language);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "Zabalko_demo: %s\n", error.toLocal8Bit().constData());
        return 2;
    }
    if (options.Parser.isSet(options.Version)) {
        std::printf("Zabalko_demo %s\n", zabalko::Version());
        return 0;
    }
    std::fputs(options.Parser.helpText().toLocal8Bit().constData(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    // The options before the window: --help and --version answer without a
    // display, and "--help" is never taken for an archive's name.
    QCoreApplication::setOrganizationName(QStringLiteral("Zabalko"));
    QCoreApplication::setApplicationName(QStringLiteral("Zabalko_demo"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(zabalko::Version()));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    TDemoLanguage language = SystemLanguage(QLocale::system().uiLanguages());
    QStringList archives;
    {
        TOptions options;
        if (!options.Read(arguments, language).isEmpty() || !options.WantsWindow())
            return AnswerWithoutWindow(argc, argv, arguments, language);
        archives = options.Parser.positionalArguments();
    }

    QApplication app(argc, argv);
    QApplication::setWindowIcon(ProgramIcon());
    InstallQtHost();
    SetDemoLanguage(language);
    InstallListAccessibility();

    TfmMainForm mainForm(nullptr);
    mainForm.fmPrubeh = new TfmPrubeh(&mainForm);  // hidden until a run
    mainForm.show();
    // Zabalko_demo ARCHIVE (a file manager's "open with"): the archive's
    // contents, once the window has its saved settings back.
    if (!archives.isEmpty())
        QTimer::singleShot(0, &mainForm, [&mainForm, archive = archives.front()] { mainForm.OpenArchive(archive); });
    return app.exec();
}
