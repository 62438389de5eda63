// Wires the engine into a Qt program: hand-overs run from the event loop,
// error boxes are QMessageBoxes.
#pragma once

// Call once after the QApplication exists.
void InstallQtHost();
// Qt's own texts (file choosers, standard buttons) in Czech, as the rest of
// the program; true when Qt's Czech translation was found and installed.
bool InstallCzechQtTexts();

class QMessageBox;

// Widens a box to its caption: a window manager cuts a caption that is
// wider than the window ("Chyb… resi") where the text is short.
void FitCaption(QMessageBox& box);
