// Renders the program's window on each tab into PNG files, on the simulated board.
// Usage: screenshot OUTPUT_FOLDER (run it in an empty working directory).

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTabBar>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim_board.h"
#include "tform1.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: screenshot OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir output(QString::fromLocal8Bit(argv[1]));
    // The start-up poll must not wait for a board that never answers.
    SimBoard::UseVirtualClock();

    TForm1 window;
    window.show();
    const char* files[] = {"start.png", "upload.png", "terminal.png"};
    for (int tab = 0; tab < 3; ++tab) {
        window.TabControl1Tabs->setCurrentIndex(tab);
        if (tab == 2) {
            // A greeting from the board, shown by one receive tick.
            const std::string greeting = "Hallo Welt";
            SimBoard::SendFromBoard(std::vector<std::uint8_t>(greeting.begin(), greeting.end()));
            window.Timer1Timer();
        }
        QApplication::processEvents();
        const QString path = output.filePath(QString::fromLatin1(files[tab]));
        if (!window.grab().save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
