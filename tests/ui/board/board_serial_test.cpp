// The virtual board's serial line through the real widgets, on the virtual counter: the
// start-up poll answered by the interface firmware, text and bytes echoed in the terminal,
// a purge during traffic, a baud rate the firmware does not use, CTS following PB4.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "gui_fixture.h"
#include "hex_image.h"
#include "port_settings.h"
#include "serial_line.h"
#include "sim_board.h"
#include "virtual_board.h"

namespace {

constexpr int kStartTab = 0;
constexpr int kTerminalTab = 2;

std::vector<std::uint8_t> Program(std::initializer_list<std::uint16_t> words) {
    std::vector<std::uint8_t> flash(1024, 0xFF);
    std::size_t address = 0;
    for (const std::uint16_t word : words) {
        flash[address++] = static_cast<std::uint8_t>(word & 0xFF);
        flash[address++] = static_cast<std::uint8_t>(word >> 8);
    }
    return flash;
}

double NowMillis() {
    return SimBoard::CounterToMillis(SimBoard::Now());
}

class BoardSerialTest : public GuiFixture {
  protected:
    // The window on the virtual board, which runs the given program from its reset.
    TForm1& MakeWindowRunning(const std::vector<std::uint8_t>& flash) {
        VirtualBoard::ResetForTest(flash);
        return MakeWindowOnTheBoard();
    }
    TForm1& MakeWindowOnTheBoard() {
        WriteSettingsFile("COMV\r\n");
        TForm1& form = MakeWindow();
        EXPECT_EQ(PortSettings::PortNumber, PortSettings::kVirtualBoardPortNumber);
        // RES follows DTR on once it has held its level for a while.
        SerialLine::WaitMillis(50);
        VirtualBoard::CatchUp();
        const VirtualBoard::ChipState state = VirtualBoard::State();
        EXPECT_TRUE(state == VirtualBoard::ChipState::Running ||
                    state == VirtualBoard::ChipState::Sleeping)
            << static_cast<int>(state);
        return form;
    }

    void ShowTab(int index) {
        QTest::mouseClick(window->TabControl1Tabs, Qt::LeftButton, {},
                          window->TabControl1Tabs->tabRect(index).center());
    }

    // The terminal's receive ticks over the given simulated time.
    void Receive(double milliseconds) {
        const double until = NowMillis() + milliseconds;
        while (NowMillis() < until) {
            SerialLine::WaitMillis(10);
            window->Timer1Timer();
        }
    }

    std::string TextIn() const { return window->MemoTextIn->toPlainText().toStdString(); }
    std::string BinIn() const { return window->MemoBinIn->toPlainText().toStdString(); }
};

// A new board holds the interface firmware: the poll's read-outs come from its answers, and a
// tick lasts about the 12 ms of a board that answers at once.
TEST_F(BoardSerialTest, StartUpPollIsAnsweredByTheInterfaceFirmware) {
    // As at the program's first start: nothing stored in the test's own data folder.
    VirtualBoard::RestartForTest();
    ASSERT_EQ(VirtualBoard::Flash(), ChipFlashOfHexFile(EXAMPLES_DIR "/interface.hex"));
    TForm1& form = MakeWindowOnTheBoard();
    const double tickStart = NowMillis();
    form.Timer2Timer();
    const double tickMillis = NowMillis() - tickStart;
    EXPECT_GT(tickMillis, 12.0);
    EXPECT_LT(tickMillis, 20.0) << "a read waited for an answer that did not come";

    // DTR on drives PB0 high; PB3 (the LED's pin, an input) and PB4 (the idle serial output)
    // are low.
    EXPECT_TRUE(form.CheckBox7->isChecked());
    EXPECT_FALSE(form.CheckBox8->isChecked());
    EXPECT_FALSE(form.CheckBox9->isChecked());
    // ADC2 reads PB4 driving low, ADC3 the open input's fixed 1 V.
    EXPECT_EQ(form.Edit2->text(), QStringLiteral(" 0 V"));
    const QString adc3 = form.Edit3->text().trimmed().section(QLatin1Char(' '), 0, 0);
    EXPECT_NEAR(adc3.toDouble(), 1.0, 0.02) << form.Edit3->text().toStdString();
}

TEST_F(BoardSerialTest, TextTypedInTheTerminalComesBack) {
    TForm1& form = MakeWindowRunning(ChipFlashOfHexFile(EXAMPLES_DIR "/interface.hex"));
    ShowTab(kTerminalTab);
    QTest::keyClicks(form.MemoTextOut, QStringLiteral("Hallo"));
    Receive(50);
    EXPECT_EQ(TextIn(), "Hallo");
}

TEST_F(BoardSerialTest, SerialExampleAnswersSixtyFiveWithSixtySix) {
    TForm1& form = MakeWindowRunning(ChipFlashOfHexFile(EXAMPLES_DIR "/plus_one.hex"));
    ShowTab(kTerminalTab);
    QTest::keyClicks(form.MemoBinOut, QStringLiteral("65"));
    QTest::keyClick(form.MemoBinOut, Qt::Key_Return);
    Receive(30);
    EXPECT_EQ(QString::fromStdString(BinIn()).trimmed(), QStringLiteral("66"));
}

// Entering the Terminal tab again purges both queues while the text goes out and comes back:
// the bytes not yet sent are dropped, and of the echo only the bytes on their way at the purge
// come in, whole and in order.
TEST_F(BoardSerialTest, PurgeDuringTrafficKeepsOnlyWholeBytesThatCameAfterIt) {
    TForm1& form = MakeWindowRunning(ChipFlashOfHexFile(EXAMPLES_DIR "/interface.hex"));
    ShowTab(kTerminalTab);
    const std::string text = "Hallo Welt, hier kommt ein langer Text";
    QTest::keyClicks(form.MemoTextOut, QString::fromStdString(text));
    // Half of the echo is in; then the tab is left and entered again.
    SerialLine::WaitMillis(1.04 * static_cast<double>(text.size()) / 2);
    ShowTab(kStartTab);
    ShowTab(kTerminalTab);
    Receive(100);
    const std::string after = TextIn();
    EXPECT_FALSE(after.empty());
    EXPECT_LT(after.size(), text.size());
    EXPECT_NE(text.find(after), std::string::npos) << after;
}

// A baud change reopens the port, which leaves DTR off and the chip in reset until the DTR box
// lets it run again; at a rate the firmware does not use, the text does not come back.
TEST_F(BoardSerialTest, BaudRateTheFirmwareDoesNotUseGivesNoEcho) {
    TForm1& form = MakeWindowRunning(ChipFlashOfHexFile(EXAMPLES_DIR "/interface.hex"));
    ShowTab(kTerminalTab);
    const auto changeBaudAndRun = [&](const char* rate) {
        form.BaudSel->setCurrentIndex(form.BaudSel->findText(QLatin1String(rate)));
        Receive(20);
        EXPECT_EQ(VirtualBoard::State(), VirtualBoard::ChipState::InReset);
        QTest::mouseClick(form.DTRsel, Qt::LeftButton);
        QTest::mouseClick(form.DTRsel, Qt::LeftButton);  // unticked: DTR on
        Receive(100);
        // The firmware sleeps while nothing comes in.
        ASSERT_EQ(VirtualBoard::State(), VirtualBoard::ChipState::Sleeping);
        QTest::mouseClick(form.Clear, Qt::LeftButton);
    };

    changeBaudAndRun("2400");
    ASSERT_TRUE(SimBoard::ConfiguredModes().empty()) << "no simulated COM port is involved";
    QTest::keyClicks(form.MemoTextOut, QStringLiteral("Hallo"));
    Receive(100);
    EXPECT_EQ(TextIn().find("Hallo"), std::string::npos) << TextIn();

    changeBaudAndRun("9600");
    QTest::keyClicks(form.MemoTextOut, QStringLiteral("Hallo"));
    Receive(50);
    EXPECT_EQ(TextIn(), "Hallo");
}

// A program that sets PB4 shows it in the CTS box; held in reset, the pin lets go.
TEST_F(BoardSerialTest, CtsBoxFollowsPb4) {
    // sbi DDRB,4; sbi PORTB,4; rjmp .-2
    TForm1& form = MakeWindowRunning(Program({0x9ABC, 0x9AC4, 0xCFFF}));
    ShowTab(kTerminalTab);
    Receive(20);
    EXPECT_TRUE(form.CTSin->isChecked());
    QTest::mouseClick(form.DTRsel, Qt::LeftButton);  // ticked: DTR off
    Receive(100);
    EXPECT_EQ(VirtualBoard::State(), VirtualBoard::ChipState::InReset);
    EXPECT_FALSE(form.CTSin->isChecked());
}

}  // namespace
