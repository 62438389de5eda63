// Wires the engine into a Qt program: hand-overs run from the event loop,
// error boxes are QMessageBoxes.
#pragma once

// Call once after the QApplication exists.
void InstallQtHost();
