/*
 * Starts the window program. The command line is read first with a short-lived core application; a
 * help, version or faulty call ends there with its exit status. Otherwise the QApplication is
 * built, then the serial port platform is installed, and only then is the window created on the
 * chosen start port. A requested GDB server must be running before the window is shown and the
 * event loop takes over.
 */
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "desktop_settings.h"
#include "native_platform.h"
#include "process_start.h"
#include "program_name.h"
#include "tform1.h"
#include "window_usage.h"
#ifdef TM_VIRTUAL_BOARD
#include "virtual_board.h"
#endif

namespace {

constexpr const char* kProgram = ProgramName::kWindow;

// Read before the window system is reached, so that --help and --version need no display.
// The texts are the program's own German ones, not the parser's English.
// No start port when the program ends at once, with exitStatus.
struct Start {
    TForm1::StartPort port = TForm1::StartPort::Remembered;
    // Filled only in builds with both TM_VIRTUAL_BOARD and TM_GDB_SERVER; 0 is a valid value and
    // differs from empty.
    std::optional<std::uint16_t> gdbPort;  // --gdb
};

std::optional<Start> ParseCommandLine(int argc, char* argv[], int& exitStatus) {
    // Qt allows one application object at a time. This one dies on return, before main builds the
    // QApplication.
    QCoreApplication commandLine(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("V"), QStringLiteral("version")});
    parser.addOption(help);
    parser.addOption(version);
#ifdef TM_VIRTUAL_BOARD
    const QCommandLineOption virtualBoard(QStringLiteral("virtual-board"));
    parser.addOption(virtualBoard);
#ifdef TM_GDB_SERVER
    const QCommandLineOption gdb(QStringLiteral("gdb"), QString(), QStringLiteral("PORT"));
    parser.addOption(gdb);
#endif
#endif
    // Unlike process(), parse() neither prints nor exits, so the texts and the status stay in this
    // function's hands. A parse error wins over --help in the same call.
    if (!parser.parse(QCoreApplication::arguments())) {
        const QStringList unknown = parser.unknownOptionNames();
        // The parser gives names without dashes, so they are put back by length: x becomes -x, foo
        // becomes --foo. Only the first unknown option is named.
        const QString option =
            unknown.isEmpty()
                ? QString()
                : (unknown.front().size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) +
                      unknown.front();
        std::fprintf(stderr, "%s: Unbekannte Option %s. Hilfe mit %s --help\n", kProgram,
                     qUtf8Printable(option), kProgram);
        exitStatus = WindowUsage::kUsageStatus;
        return std::nullopt;
    }
    if (parser.isSet(help)) {
        std::fputs(Usage::HelpText(WindowUsage::UsagePage()).c_str(), stdout);
        exitStatus = EXIT_SUCCESS;
        return std::nullopt;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", kProgram, TM_VERSION);
        exitStatus = EXIT_SUCCESS;
        return std::nullopt;
    }
    Start start;
#ifdef TM_VIRTUAL_BOARD
    if (parser.isSet(virtualBoard)) start.port = TForm1::StartPort::VirtualBoard;
#ifdef TM_GDB_SERVER
    if (parser.isSet(gdb)) {
        bool number = false;
        const uint port = parser.value(gdb).toUInt(&number);
        // Text such as abc clears number; 70000 converts but exceeds the range. What passes fits
        // 16 bits, so the cast below loses nothing.
        if (!number || port > 65535) {
            std::fprintf(stderr,
                         "%s: Die Option --gdb braucht einen Port von 1 bis 65535 (0: ein "
                         "freier). Hilfe mit %s --help\n",
                         kProgram, kProgram);
            exitStatus = WindowUsage::kUsageStatus;
            return std::nullopt;
        }
        // The server debugs the virtual board: the run starts on it.
        start.port = TForm1::StartPort::VirtualBoard;
        start.gdbPort = static_cast<std::uint16_t>(port);
    }
#endif
#endif
    return start;
}

}  // namespace

int main(int argc, char* argv[]) {
    ProcessStart::Prepare();
    // These setters are static: they work before an application object exists and hold for both of
    // them.
    QCoreApplication::setApplicationName(QString::fromLatin1(ProgramName::kWindow));
    QCoreApplication::setApplicationVersion(QStringLiteral(TM_VERSION));
    int exitStatus = EXIT_SUCCESS;
    const std::optional<Start> start = ParseCommandLine(argc, argv, exitStatus);
    if (!start) return exitStatus;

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
    // Declared after application, so it is destroyed before it, as Qt requires of widgets.
    TForm1 window(start->port);
#ifdef TM_GDB_SERVER
    // Tests whether a port was given, not its value: --gdb=0 must start the server too.
    if (start->gdbPort) {
        // An empty string means success; otherwise the program ends before the window was ever
        // shown.
        const std::string error = window.ServeGdb(*start->gdbPort);
        if (!error.empty()) {
            std::fprintf(stderr, "%s: GDB-Server: %s\n", kProgram, error.c_str());
            return WindowUsage::kGdbPortTakenStatus;
        }
    }
#endif
    window.show();
    return application.exec();
}
