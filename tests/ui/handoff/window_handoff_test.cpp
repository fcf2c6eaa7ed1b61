// A window on the virtual board makes the write, reload or run that the real command line
// hands it, and the command line shows the pass and ends as after its own; a window that
// writes already, a peer of another user, a holder without a window and a socket left by a
// window that ended are answered as the board's holder was before.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "flash_store.h"
#include "gui_fixture.h"
#include "handoff_socket.h"
#include "port_settings.h"
#include "run_guard.h"
#include "serial_line.h"
#include "virtual_board.h"

namespace {

namespace fs = std::filesystem;

std::string Fixture(const char* name) {
    return std::string(AVR_FIXTURE_DIR "/") + name;
}

struct CliRun {
    int status = -1;
    std::string out;
    std::vector<std::string> err;  // its lines
};

std::vector<std::string> Lines(const QByteArray& bytes) {
    std::vector<std::string> lines;
    for (const QByteArray& line : bytes.split('\n'))
        if (!line.isEmpty()) lines.push_back(line.toStdString());
    return lines;
}

class WindowHandoffTest : public GuiFixture {
  protected:
    void SetUp() override {
        GuiFixture::SetUp();
        // A board that keeps its flash is held with a lock, as in the user's own run.
        VirtualBoard::ResetForTest({}, true);
        ASSERT_TRUE(locks_.isValid());
        // The command line reaches every COM name through a link to nothing.
        const QString ports = qEnvironmentVariable("XDG_CONFIG_HOME") + "/tworra-mellik/ports";
        QDir().mkpath(ports);
        for (int n = 1; n <= 9; ++n)
            QFile::link(locks_.path() + QStringLiteral("/absent"),
                        ports + QStringLiteral("/COM%1").arg(n));
    }
    void TearDown() override {
        Handoff::PretendPeerUserForTest(-1);
        GuiFixture::TearDown();
        SerialLine::PortClose();
    }

    TForm1& MakeWindowOnBoard() {
        WriteSettingsFile("COMV\r\n");
        TForm1& form = MakeWindow();
        EXPECT_EQ(PortSettings::PortNumber, PortSettings::kVirtualBoardPortNumber);
        return form;
    }

    // The real program, while this process goes on serving its window; started is told the
    // running program.
    CliRun RunCli(const QStringList& arguments,
                  const std::function<void(QProcess&)>& started = {}) {
        QProcess cli;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TM_TEST_LOCK_FOLDER"), locks_.path());
        cli.setProcessEnvironment(environment);
        cli.start(QStringLiteral(TM_CLI), arguments);
        EXPECT_TRUE(cli.waitForStarted());
        if (started) started(cli);
        EXPECT_TRUE(QTest::qWaitFor([&] { return cli.state() == QProcess::NotRunning; }, 60000));
        CliRun run;
        run.status = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
        run.out = cli.readAllStandardOutput().toStdString();
        run.err = Lines(cli.readAllStandardError());
        return run;
    }

    CliRun Write(const std::string& command = "write") {
        return RunCli({"--port", "virtual", QString::fromStdString(command),
                       QString::fromStdString(Fixture("blink.hex"))});
    }

    // A socket file nobody listens on, as a window killed before it removed it leaves.
    static void LeaveStaleSocket() {
        const fs::path path = Handoff::SocketPath();
        fs::create_directories(path.parent_path());
        fs::permissions(path.parent_path(), fs::perms::owner_all);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        close(stale);
    }

    std::string InUseByThisProcess() const {
        return "tworra-mellik-cli: kein Port: virtuelle Platine (COMV): von Prozess " +
               std::to_string(getpid()) + " benutzt – das andere Programm beenden";
    }

    QTemporaryDir locks_;
};

struct HandedCommand {
    const char* command;
    std::vector<std::string> lastLines;  // the command line's last lines on standard error
};

void PrintTo(const HandedCommand& row, std::ostream* out) {
    *out << row.command;
}

class WindowHandoffCommandTest : public WindowHandoffTest,
                                 public ::testing::WithParamInterface<HandedCommand> {};

TEST_P(WindowHandoffCommandTest, TheWindowMakesThePassAndTheCommandLineShowsIt) {
    TForm1& form = MakeWindowOnBoard();
    std::vector<int> shownPages;
    QObject::connect(form.ProgressBar2, &QProgressBar::valueChanged,
                     [&](int value) { shownPages.push_back(value); });
    const CliRun run = Write(GetParam().command);
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> expected{
        "tworra-mellik-cli: das Fenster (Prozess " + std::to_string(getpid()) +
            ") hält die virtuelle Platine und schreibt",
        Fixture("blink.hex") + " geladen, 3 Seiten, Port virtuelle Platine",
        "Vorbereitung der Leitungen",
        "Chip gelöscht, 3 Seiten werden geschrieben",
        "3 von 3 Seiten geschrieben",
    };
    ASSERT_EQ(run.err.size(), expected.size() + GetParam().lastLines.size())
        << ::testing::PrintToString(run.err);
    for (std::size_t line = 0; line < expected.size(); ++line)
        EXPECT_EQ(run.err[line], expected[line]);
    for (std::size_t line = 0; line < GetParam().lastLines.size(); ++line)
        EXPECT_TRUE(std::regex_match(run.err[expected.size() + line],
                                     std::regex(GetParam().lastLines[line])))
            << run.err[expected.size() + line];
    EXPECT_EQ(VirtualBoard::Flash(), ChipFlashOfHexFile(Fixture("blink.hex")));
    // The window shows the pass as after a click of its own.
    EXPECT_EQ(form.Edit6->text().trimmed(), QStringLiteral("ok"));
    EXPECT_EQ(form.ProgressBar2->maximum(), 3);
    const std::vector<int> counted{1, 2, 3};
    EXPECT_NE(std::search(shownPages.begin(), shownPages.end(), counted.begin(), counted.end()),
              shownPages.end())
        << ::testing::PrintToString(shownPages);
    EXPECT_TRUE(messageBoxTexts.empty());
    EXPECT_EQ(HexImage::LastHexFile.name, Fixture("blink.hex"));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, WindowHandoffCommandTest,
    ::testing::Values(
        HandedCommand{"write",
                      {"tworra-mellik-cli: ok: 3 Seiten in 0:0[0-9] geschrieben und geprüft"}},
        HandedCommand{"reload",
                      {"tworra-mellik-cli: ok: 3 Seiten in 0:0[0-9] geschrieben und geprüft"}},
        HandedCommand{"run",
                      {"tworra-mellik-cli: ok: 3 Seiten in 0:0[0-9] geschrieben und geprüft",
                       "tworra-mellik-cli: das Programm läuft im Fenster weiter"}}),
    [](const ::testing::TestParamInfo<HandedCommand>& row) {
        return std::string(row.param.command);
    });

TEST_F(WindowHandoffTest, AWindowThatWritesAlreadySaysItIsBusy) {
    TForm1& form = MakeWindowOnBoard();
    const std::vector<std::uint8_t> before = VirtualBoard::Flash();
    CliRun run;
    {
        // The window's own pass holds it as long as this lives.
        const RunGuard ownPass(&form, {}, {});
        run = Write();
    }
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.err, (std::vector<std::string>{
                           "tworra-mellik-cli: kein Port: virtuelle Platine (COMV): das Fenster "
                           "(Prozess " +
                           std::to_string(getpid()) +
                           ") schreibt gerade selbst – später noch einmal versuchen"}));
    EXPECT_EQ(VirtualBoard::Flash(), before);
    // Once free, the window takes the next one.
    EXPECT_EQ(Write().status, 0);
}

// SIGTERM to the command line stops the window's pass between two bytes, and the command line
// ends as after its own stopped pass.
TEST_F(WindowHandoffTest, AStopSignalToTheCommandLineStopsTheWindowsPass) {
    TForm1& form = MakeWindowOnBoard();
    QProcess* running = nullptr;
    bool stopSeen = false;
    QObject::connect(form.ProgressBar2, &QProgressBar::valueChanged, [&](int value) {
        if (value != 1 || running == nullptr || stopSeen) return;
        running->terminate();
        // The pass goes on only once the window has heard the command line's stop.
        stopSeen = QTest::qWaitFor([] { return RunGuard::StopRequested(); }, 10000);
    });
    const CliRun run =
        RunCli({"--port", "virtual", "write", QString::fromStdString(Fixture("blink.hex"))},
               [&](QProcess& cli) { running = &cli; });
    EXPECT_TRUE(stopSeen);
    EXPECT_EQ(run.status, 143);
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.back(),
              "tworra-mellik-cli: Abbruch: nach 1 von 3 Seiten (SIGTERM); der Chip ist gelöscht "
              "und hält nur die erste Seite des Programms.");
    EXPECT_TRUE(messageBoxTexts.empty()) << "the command line explains it";
    EXPECT_TRUE(form.isVisible());
}

TEST_F(WindowHandoffTest, AProgramOfAnotherUserIsRefusedAsBefore) {
    MakeWindowOnBoard();
    const std::vector<std::uint8_t> before = VirtualBoard::Flash();
    Handoff::PretendPeerUserForTest(static_cast<long>(geteuid()) + 1);
    const CliRun run = Write();
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.err, std::vector<std::string>{InUseByThisProcess()});
    EXPECT_EQ(VirtualBoard::Flash(), before);
}

// A holder without a window, with the socket of a window that ended beside it: the command
// line removes the socket and is refused as before.
TEST_F(WindowHandoffTest, AHolderWithoutAWindowIsRefusedAndTheLeftSocketRemoved) {
    LeaveStaleSocket();
    ASSERT_EQ(SerialLine::PortOpen("COMV:9600,N,8,1"), 1);
    const CliRun run = Write();
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.err, std::vector<std::string>{InUseByThisProcess()});
    EXPECT_FALSE(fs::exists(Handoff::SocketPath()));
}

// A window killed on the board leaves its lock and socket: the command line makes its own
// pass, and the next window listens in the socket's place.
TEST_F(WindowHandoffTest, ASocketAndLockLeftByAKilledWindowLeaveTheCommandLineItsOwnPass) {
    LeaveStaleSocket();
    const fs::path lock = FlashStore::FilePath().parent_path() / "LCK..COMV";
    fs::create_directories(lock.parent_path());
    QFile file(QString::fromStdString(lock.string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("   4194303\n");  // above any process number the kernel hands out
    file.close();
    const CliRun run = Write();
    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(run.err);
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.front(), Fixture("blink.hex") + " geladen, 3 Seiten, Port virtuelle Platine");
    std::string problem;
    bool missing = false;
    const std::optional<IspChip::Flash> stored = FlashStore::Load(problem, missing);
    ASSERT_TRUE(stored) << problem;
    EXPECT_EQ(std::vector<std::uint8_t>(stored->begin(), stored->end()),
              ChipFlashOfHexFile(Fixture("blink.hex")));

    MakeWindowOnBoard();
    const Handoff::Connection connection = Handoff::ConnectToWindow();
    EXPECT_EQ(connection.outcome, Handoff::ConnectOutcome::Connected);
    if (connection.socket >= 0) close(connection.socket);
}

}  // namespace
