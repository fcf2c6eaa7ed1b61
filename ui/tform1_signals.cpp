// The window "Signale", made with the main window so that it records from the start, and
// shown from the Datei menu.

#include <QAction>

#include "signal_window.h"
#include "tform1.h"

void TForm1::ConnectSignals() {
    SignalWindow1 = new SignalWindow(this);
    connect(Signale1, &QAction::triggered, this, &TForm1::Signale1Click);
}

void TForm1::Signale1Click() {
    SignalWindow1->show();
    SignalWindow1->raise();
    SignalWindow1->activateWindow();
}
