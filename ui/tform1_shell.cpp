#include <QCloseEvent>

#include "tform1.h"

void TForm1::ConnectShell() {}
void TForm1::FormCreate() {}
void TForm1::TabControl1Change() {}
void TForm1::beenden1Click() { close(); }
void TForm1::ber1Click() {}
int TForm1::SelectPort() { return 0; }
void TForm1::ComClick(int) {}
void TForm1::closeEvent(QCloseEvent* event) { event->accept(); }
