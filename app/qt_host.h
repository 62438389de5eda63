// Wires the engine into a Qt program: hand-overs run from the event loop,
// error boxes are QMessageBoxes.
#pragma once

// Call once after the QApplication exists.
void InstallQtHost();
#include <QStringList>

// The languages the demo speaks. Czech is the one its texts are written in.
enum class TDemoLanguage { Czech, English };
// Czech when the first of the user's languages is Czech (LANGUAGE, then
// LC_ALL, LC_MESSAGES, LANG), English otherwise.
TDemoLanguage SystemLanguage(const QStringList& uiLanguages);
// "cs" or "en" (--lang); false for anything else.
bool LanguageNamed(const QString& name, TDemoLanguage& language);
// Once a QCoreApplication exists: the demo's texts and Qt's own (file
// choosers, standard buttons, the options' help) in that language, in place
// of those of another. False when a translation was not found: the texts
// stay Czech, Qt's English.
bool SetDemoLanguage(TDemoLanguage language);
// The language last set (Czech before any).
TDemoLanguage DemoLanguage();
// A size as the window's language writes it: "1 bajt", "3 bajty",
// "11 bajtů", "1,21 KiB"; "11 bytes" in English.
QString DataSize(qint64 bytes);

class QMessageBox;

// Widens a box to its caption: a window manager cuts a caption that is
// wider than the window ("Chyb… resi") where the text is short.
void FitCaption(QMessageBox& box);
