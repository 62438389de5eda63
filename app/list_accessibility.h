// Screen readers learn from a list whether more than one line can be
// selected: Qt 6.4's own interface for item views does not say so. This
// wraps it and adds the states.
#pragma once

// Call once after the QApplication exists, before the first list is asked
// for its accessible interface.
void InstallListAccessibility();
