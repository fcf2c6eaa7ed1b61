#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>

#include "desktop_settings.h"
#include "native_platform.h"
#include "tform1.h"
#ifdef TM_VIRTUAL_BOARD
#include "virtual_board.h"
#endif

namespace {

// Read before the window system is reached, so that --help and --version need no display.
TForm1::StartPort ParseCommandLine(int argc, char* argv[]) {
    QCoreApplication commandLine(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Programs and talks to the ATtiny13 learning board on a serial port."));
    parser.addHelpOption();
    parser.addVersionOption();
#ifdef TM_VIRTUAL_BOARD
    const QCommandLineOption virtualBoard(
        QStringLiteral("virtual-board"),
        QStringLiteral("Start on the virtual board for this run; the remembered port stays."));
    parser.addOption(virtualBoard);
#endif
    parser.process(commandLine);
#ifdef TM_VIRTUAL_BOARD
    if (parser.isSet(virtualBoard)) return TForm1::StartPort::VirtualBoard;
#endif
    return TForm1::StartPort::Remembered;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("tworra-mellik"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TM_VERSION));
    const TForm1::StartPort startPort = ParseCommandLine(argc, argv);

    QApplication application(argc, argv);
    // The task bar finds the menu entry, its name and icon, by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral(TM_APP_ID));
    DesktopSettings::InstallQtGermanTexts(application);
#ifdef TM_VIRTUAL_BOARD
    PortPlatform::Install(VirtualBoard::InFrontOf(PortPlatform::Native()));
    VirtualBoard::Install();
#else
    PortPlatform::Install(PortPlatform::Native());
#endif
    TForm1 window(startPort);
    window.show();
    return application.exec();
}
