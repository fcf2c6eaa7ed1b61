/*
 * Checks ReadModeString row by row: each row holds a mode string and the four optional fields
 * expected from it, and ExpectRead does the reading and comparing. Three tests run the tables of
 * mode_string_cases.h, and the fourth brings rows of its own. An empty optional in a row demands
 * that the field stays unset, so a made-up default fails as surely as a wrong value.
 */
#include "mode_string.h"

#include <gtest/gtest.h>

#include <vector>

#include "mode_string_cases.h"

namespace {

using ModeStringCases::Case;

void ExpectRead(const std::vector<Case>& cases) {
    for (const Case& expected : cases) {
        // Every row fails at the same source lines below, so the trace is what tells which mode
        // string was read.
        SCOPED_TRACE(expected.mode);
        const SerialLine::ModeSettings read = SerialLine::ReadModeString(expected.mode);
        EXPECT_EQ(read.baudRate, expected.baudRate);
        EXPECT_EQ(read.parity, expected.parity);
        EXPECT_EQ(read.dataBits, expected.dataBits);
        EXPECT_EQ(read.stopBits, expected.stopBits);
    }
}

TEST(ReadModeString, TakesRateParityDataAndStopBits) {
    ExpectRead(ModeStringCases::kCases);
}

TEST(ReadModeString, LeavesTheRateUnsetWhenTheTextIsNoRate) {
    ExpectRead(ModeStringCases::kWithoutRate);
}

TEST(ReadModeString, SetsNothingWithoutSettings) {
    ExpectRead(ModeStringCases::kNothing);
}

TEST(ReadModeString, LeavesOutFieldsThatAreMissingOrNoValue) {
    using SerialLine::Parity;
    using SerialLine::StopBits;
    // Fields stand or fall alone: 4294967296 is 2^32, one more than 32 bits hold, so the rate
    // stays unset while N, 8 and 1 are still taken.
    ExpectRead({
        {"COM3:9600", 9600, std::nullopt, std::nullopt, std::nullopt},
        {"COM3:9600,n,8", 9600, Parity::None, 8, std::nullopt},
        {"COM3:9600,X,9,3", 9600, std::nullopt, std::nullopt, std::nullopt},
        {"COM3:9600,NN,4,1.0", 9600, std::nullopt, std::nullopt, std::nullopt},
        {"COM3: 9600 , N , 8 , 1 ", 9600, Parity::None, 8, StopBits::One},
        {"COM3:4294967296,N,8,1", std::nullopt, Parity::None, 8, StopBits::One},
        {"COM3:0,N,8,1", std::nullopt, Parity::None, 8, StopBits::One},
        // The device part is no business of the reader.
        {"COM0:9600,N,8,1", 9600, Parity::None, 8, StopBits::One},
        {"COMV:9600,N,8,1", 9600, Parity::None, 8, StopBits::One},
        {"COMV:19200,E,7,2", 19200, Parity::Even, 7, StopBits::Two},
    });
}

}  // namespace
