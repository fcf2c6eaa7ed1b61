#include "status_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct MessageCase {
    const char* name;
    WriteOutcome outcome;
    double dtrOnMillis, lineCallMillis;
    const char* separator;
    const char* says;  // empty: no message
};

void PrintTo(const MessageCase& message, std::ostream* out) {
    *out << message.name;
}

class ResultMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ResultMessageTest, ExplainsOnlyTimingFaultsWithTheUsersDecimalSeparator) {
    WriteResult result;
    result.outcome = GetParam().outcome;
    result.dtrOnMillis = GetParam().dtrOnMillis;
    result.lineCallMillis = GetParam().lineCallMillis;
    const std::string message = ResultMessage(result, GetParam().separator);
    if (*GetParam().says == '\0') {
        EXPECT_EQ(message, "");
        return;
    }
    EXPECT_NE(message.find(GetParam().says), std::string::npos) << message;
    EXPECT_NE(message.find(std::string("Nach 2") + GetParam().separator + "0 ms"),
              std::string::npos)
        << "the board's limit: " << message;
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ResultMessageTest,
    ::testing::Values(
        MessageCase{"StallComma", WriteOutcome::Stalled, 4.0249, 0.001, ",", "DTR blieb 4,0 ms"},
        MessageCase{"StallPoint", WriteOutcome::Stalled, 2.05, 0.001, ".", "DTR blieb 2.0 ms"},
        MessageCase{"SlowPort", WriteOutcome::LinesTooSlow, 4.47, 1.004, ",",
                    "braucht 1,00 ms für jede Leitungsänderung, und so blieb DTR für ein "
                    "Datenbit 4,5 ms"},
        MessageCase{"Written", WriteOutcome::Written, 0, 0, ",", ""},
        MessageCase{"NoPort", WriteOutcome::NoPort, 0, 0, ",", ""},
        MessageCase{"PortFailed", WriteOutcome::PortFailed, 0, 0, ",", ""}),
    [](const ::testing::TestParamInfo<MessageCase>& message) {
        return std::string(message.param.name);
    });

}  // namespace
