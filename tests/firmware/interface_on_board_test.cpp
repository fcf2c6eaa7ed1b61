// The interface firmware as a new virtual board holds it, reached through the port seam as
// "COMV" at 9600 baud on the simulated board's virtual counter: the board's drivers carry
// the bytes bit by bit to the chip's pins and back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "serial_line.h"
#include "sim_board.h"
#include "virtual_board.h"

namespace {

class InterfaceOnBoard : public ::testing::Test {
  protected:
    void SetUp() override {
        SimBoard::Reset();
        SimBoard::UseVirtualClock();
        SerialLine::ClockStart();
        std::filesystem::remove_all(std::getenv("XDG_DATA_HOME"));
        VirtualBoard::RestartForTest();  // nothing stored: the board's first program
        ASSERT_EQ(SerialLine::PortOpen("COMV:9600,N,8,1"), 1);
        SerialLine::LineRts(0);
        SerialLine::LineDtr(1);
        SerialLine::PortSetTimeouts(30);
        SerialLine::WaitMillis(5);
    }
    void TearDown() override { SerialLine::PortClose(); }

    // Every byte but the commands, twice over.
    static std::vector<int> Stream() {
        std::vector<int> bytes;
        for (int round = 0; round < 2; ++round) {
            for (int value = 0; value < 256; ++value) {
                if (value != 0x20 && value != 0x38 && value != 0x39) bytes.push_back(value);
            }
        }
        return bytes;
    }
};

TEST_F(InterfaceOnBoard, AnswersThePollsCommandsWithTheirLengths) {
    struct Case {
        int command;
        unsigned answerBytes;
    };
    const Case cases[] = {{0x20, 1}, {0x38, 2}, {0x39, 2}, {'H', 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << c.command);
        SerialLine::PortWriteByte(c.command);
        SerialLine::WaitMillis(5);
        EXPECT_EQ(SerialLine::PortPendingInput(), c.answerBytes);
        while (SerialLine::PortReadByte() >= 0) {
        }
    }
}

TEST_F(InterfaceOnBoard, EchoesBytesWrittenFasterThanTheLineTakesThem) {
    const std::vector<int> sent = Stream();
    for (const int value : sent) SerialLine::PortWriteByte(value);
    std::vector<int> received;
    for (int value; (value = SerialLine::PortReadByte()) >= 0;) received.push_back(value);
    EXPECT_EQ(received, sent);
}

// Written at the line rate one by one, the bytes start at every phase of the chip's bit
// clock while the echo of the one before is going out.
TEST_F(InterfaceOnBoard, EchoesBytesWrittenOneByOneAtTheLineRate) {
    const std::vector<int> sent = Stream();
    const double period = 10 * 1000.0 / 9600 * 1.003;
    std::vector<int> received;
    double next = SerialLine::ClockMillis();
    for (const int value : sent) {
        SerialLine::WaitUntilMillis(next);
        SerialLine::PortWriteByte(value);
        next += period;
        while (SerialLine::PortPendingInput() > 0) received.push_back(SerialLine::PortReadByte());
    }
    for (int value; (value = SerialLine::PortReadByte()) >= 0;) received.push_back(value);
    EXPECT_EQ(received, sent);
}

}  // namespace
