// The window's GDB server on the virtual board, headless: the Datei menu's entry with its
// port and state, a debugger's packets answered in the window's event loop, a breakpoint
// reached on the display's tick, the chip running on once the debugger has gone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <string>
#include <vector>

#include "chip_debug.h"
#include "gdb_link.h"
#include "gdb_packet.h"
#include "gui_fixture.h"
#include "port_settings.h"
#include "serial_line.h"
#include "virtual_board.h"

namespace {

// ldi r16, 1; loop: inc r17; rjmp loop
std::vector<std::uint8_t> Counting() {
    // Unused flash stays 0xFF, the value erased cells read as.
    std::vector<std::uint8_t> flash(1024, 0xFF);
    const std::uint16_t words[] = {0xE001, 0x9513, 0xCFFE};
    for (std::size_t i = 0; i < 3; ++i) {
        // Low byte first, as the AVR stores its words: 0xE001 becomes 01 E0. The words therefore
        // start at byte addresses 0, 2 and 4.
        flash[2 * i] = static_cast<std::uint8_t>(words[i]);
        flash[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    return flash;
}

// Plays the debugger over a real TCP socket in the same thread as the window. A blocking wait for
// a reply would hang, because the window answers only while its events are handled.
class GdbWindowTest : public GuiFixture {
  protected:
    void SetUp() override {
        GuiFixture::SetUp();
        VirtualBoard::ResetForTest(Counting());
    }
    void TearDown() override {
        if (client_ >= 0) close(client_);
        GuiFixture::TearDown();
        SerialLine::PortClose();
    }

    // The kernel completes the connection from the listen queue, so this returns before the window
    // has handled any event. A failed ASSERT leaves only this helper, not the test.
    void Connect(std::uint16_t port) {
        client_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    void Send(const std::string& payload) {
        const std::string frame = GdbRemote::Frame(payload);
        ASSERT_EQ(write(client_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }
    // What has come so far, the window's events handled meanwhile.
    std::string& Received() {
        QCoreApplication::processEvents();
        pollfd waiting{client_, POLLIN, 0};
        // The zero time-out takes only what is already there. After the peer closes, poll keeps
        // reporting the socket readable, so the break on a count of 0 is what ends the loop.
        while (poll(&waiting, 1, 0) > 0) {
            char buffer[512];
            const ssize_t count = read(client_, buffer, sizeof buffer);
            if (count <= 0) break;
            received_.append(buffer, static_cast<std::size_t>(count));
        }
        return received_;
    }

    int client_ = -1;
    // Grows over all calls, so a reply split between two reads is still found; a test clears it
    // before waiting for a second, equal reply.
    std::string received_;
};

TEST_F(GdbWindowTest, TheMenuShowsThePortAndADebuggerStopsTheChipAtABreakpoint) {
    WriteSettingsFile("COMV\r\n");
    TForm1& form = MakeWindow();
    ASSERT_EQ(form.ServeGdb(0), "");
    const std::uint16_t port = form.GdbLink1->Port();
    const QString address = QStringLiteral("localhost:%1").arg(port);
    const QList<QAction*> file = form.MainMenu1->actions().front()->menu()->actions();
    const auto at = file.indexOf(form.GdbServer1);
    // A missing entry gives -1, and the next line would then look at the first entry.
    ASSERT_GE(at, 0);
    EXPECT_EQ(file[at + 1], form.beenden1);
    EXPECT_EQ(form.GdbServer1->text(), QStringLiteral("GDB-Server: %1 (frei)").arg(address));

    Connect(port);
    Send("?");
    // Each retry calls Received() again, which lets the window accept the connection and answer.
    QTRY_VERIFY(Received().find("$T05") != std::string::npos);
    EXPECT_TRUE(ChipDebug::Halted());
    EXPECT_EQ(form.GdbServer1->text(), QStringLiteral("GDB-Server: %1 (verbunden)").arg(address));
    WhenMessageBox();
    form.GdbServer1->trigger();
    ASSERT_EQ(messageBoxTexts.size(), 1u);
    EXPECT_NE(messageBoxTexts[0].find("avr-gdb PROGRAMM.elf -ex 'target remote " +
                                      address.toStdString() + "'"),
              std::string::npos)
        << messageBoxTexts[0];
    EXPECT_NE(messageBoxTexts[0].find("Ein Debugger ist verbunden."), std::string::npos);

    // The display's tick runs the chip into the breakpoint; the stop reply follows at once.
    Send("Z0,4,2");
    Send("c");
    // The first stop reply is still in here and would end the loop at once. Nothing has been read
    // since the two sends, so no new answer is lost.
    received_.clear();
    for (int tick = 0; tick < 10 && Received().find("$T05") == std::string::npos; ++tick) {
        SerialLine::WaitMillis(30);
        form.BoardTimerTimer();
    }
    EXPECT_NE(Received().find("$T05"), std::string::npos) << Received();
    // Register 0x22 is the program counter, sent low byte first: 04000000 is byte address 4, the
    // rjmp.
    EXPECT_NE(Received().find("22:04000000;"), std::string::npos) << Received();

    close(client_);
    // Keeps TearDown from closing the descriptor a second time.
    client_ = -1;
    QTRY_COMPARE(form.GdbServer1->text(), QStringLiteral("GDB-Server: %1 (frei)").arg(address));
    EXPECT_FALSE(ChipDebug::Halted());
    // A breakpoint left behind would halt the chip again with no debugger to continue it.
    EXPECT_TRUE(ChipDebug::Breakpoints().empty());
}

}  // namespace
