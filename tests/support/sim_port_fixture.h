#pragma once

#include <gtest/gtest.h>

#include "serial_line.h"
#include "sim_board.h"

// A fresh simulated board on its virtual counter, the clock started, COM3 open and the
// board's records cleared, so that a test sees only its own line changes and bytes.
class SimPortFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        SimBoard::Reset();
        SimBoard::UseVirtualClock();
        SerialLine::ClockStart();
        ASSERT_EQ(SerialLine::PortOpen("COM3:9600,N,8,1"), 1);
        SimBoard::ClearRecords();
    }
    void TearDown() override { SerialLine::PortClose(); }
};
