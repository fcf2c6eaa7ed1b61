#include "tform1.h"

void TForm1::ConnectUpload() {}
void TForm1::UploadClick() {}
void TForm1::Button7Click() {}
