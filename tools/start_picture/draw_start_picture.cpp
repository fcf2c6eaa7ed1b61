// Writes the start picture as the 417 x 291 bitmap of 24 bits per pixel that the window's
// tests hold its drawing to.

#include <QGuiApplication>
#include <QImage>
#include <cstdio>

#include "start_picture_drawing.h"

int main(int argc, char* argv[]) {
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw-start-picture OUTPUT.bmp\n");
        return 2;
    }
    if (!DrawStartPicture(1.0).save(QString::fromLocal8Bit(argv[1]), "BMP")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
