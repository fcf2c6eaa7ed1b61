// The window "Chip", made with the main window so that it counts changes from the first halt,
// and shown from the Datei menu.

#include <QAction>

#include "chip_window.h"
#include "tform1.h"

void TForm1::ConnectChip() {
    ChipWindow1 = new ChipWindow(this);
    connect(Chip1, &QAction::triggered, this, &TForm1::Chip1Click);
}

void TForm1::Chip1Click() {
    ChipWindow1->show();
    ChipWindow1->raise();
    ChipWindow1->activateWindow();
}
