#include "tform1.h"

void TForm1::ConnectPoll() {}
void TForm1::Timer2Timer() {}
