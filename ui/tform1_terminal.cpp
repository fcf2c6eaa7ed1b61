#include "tform1.h"

void TForm1::ConnectTerminal() {}
void TForm1::EnterTerminal() {}
void TForm1::Timer1Timer() {}
void TForm1::Memo1OnkeyPress(unsigned char) {}
void TForm1::Memo3OnkeyPress(unsigned char) {}
void TForm1::ClearClick() {}
void TForm1::BaudSelChange() {}
void TForm1::DTRselClick() {}
void TForm1::RTSselClick() {}
void TForm1::TXDselClick() {}
